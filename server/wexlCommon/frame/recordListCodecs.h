#pragma once
// Lists of variable-length records: on the wire each element is a big-endian u16
// length followed by the packed record; in memory each record has its fixed
// form. The list routines walk a list and call one per-record codec per element.
//
// Every codec returns >= 0 on success (an encoder: the packed length), -1 when a
// record does not fit or an element is malformed, -2 when the record size is not
// the codec's fixed size.
#include <cstdint>

constexpr short RECORD_DOES_NOT_FIT = -1;
constexpr short RECORD_WRONG_TYPE = -2;

using RecordEncoder = short (*)(char* out, uint16_t room, char* record, uint16_t recordSize);
using RecordDecoder = short (*)(const char* in, uint16_t length, char* record, uint16_t recordSize);

// Packs `count` fixed records of `recordSize` bytes into `out`. Returns how many
// leading records were packed (a record that does not fit ends the list without
// an error; the caller sends the rest in a further message), or -2. *usedBytes
// gets the bytes written, prefixes included.
short SerializeInfoRoutine(char* out, uint16_t outSize, char* records, uint16_t count, uint16_t recordSize,
                           RecordEncoder encoder, uint16_t* usedBytes);

// Unpacks at most `maxCount` elements into an array of fixed records. Returns the
// number decoded, or the first failure: -1 for an element whose length runs past
// the input or that its decoder refuses, -2 for a wrong record size.
short DeserializeInfoRoutine(const char* in, uint16_t inLength, char* records, uint16_t maxCount,
                             uint16_t recordSize, RecordDecoder decoder);

// Encoders terminate the record's text fields in place before packing.
short serializeBSIResourceDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize);
short serializeBSIExternalResourceDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize);
short serializeBSIConDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize);
short serializeBSIPatchMinInfoDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize);
short serializePhToRadioConDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize);
// A NUL-terminated text in a field of recordSize bytes.
short serializeStringFunc(char* out, uint16_t room, char* record, uint16_t recordSize);

// Decoders clear the whole record, fill it from the element and terminate its
// text fields; they never read past `length` nor write past `recordSize`.
short deserializeBSIResourceDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize);
short deserializeBSIExternalResourceDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize);
short deserializeBSIConDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize);
short deserializeBSIPatchMinInfoDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize);
short deserializePhToRadioConDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize);
short deserializeStringFunc(const char* in, uint16_t length, char* record, uint16_t recordSize);
