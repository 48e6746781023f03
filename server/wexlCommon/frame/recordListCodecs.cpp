/*
 * Turns arrays of fixed-size records into length-prefixed lists and back, packing each text down
 * to the bytes it uses. The list routines own the element prefixes and the position in the buffer;
 * the codec they are handed sees one element and one record, and a negative result from it stops
 * the walk. Four record types share a pair of templates that differ only in type and text offset,
 * while the record with three texts and the plain string have codecs of their own.
 */
#include "recordListCodecs.h"

#include <cstddef>
#include <cstring>

#include "msgBSI.h"
#include "msgPhToRadio.h"
#include "wireAccess.h"

namespace {

// The four BSI records: a head copied as it stands, then a text that ends the record.
template <class Record, std::size_t Head>
short serializeHeadAndText(char* out, uint16_t room, char* record, uint16_t recordSize)
{
    // The text must be the record's last member and reach its end: the NUL set at size - 1 is what
    // stops strlen. With a Head of 8 and the text "abc", n is 8 + 3 + 1 = 12 however large the
    // record is.
    constexpr std::size_t size = sizeof(Record);
    if (recordSize != size) return RECORD_WRONG_TYPE;
    record[size - 1] = '\0';
    const std::size_t n = Head + std::strlen(record + Head) + 1;
    if (n > room) return RECORD_DOES_NOT_FIT;
    std::memcpy(out, record, n);
    return static_cast<short>(n);
}

// Undoes serializeHeadAndText: head and text are copied in one piece, since the element's length
// alone tells where the text ends.
template <class Record, std::size_t Head>
short deserializeHeadAndText(const char* in, uint16_t length, char* record, uint16_t recordSize)
{
    constexpr std::size_t size = sizeof(Record);
    if (recordSize != size) return RECORD_WRONG_TYPE;
    // A packed record always holds its head and at least the text's NUL.
    if (length > size || length < Head + 1) return RECORD_DOES_NOT_FIT;
    // No byte of the record's earlier content survives behind a short text.
    std::memset(record, 0, size);
    std::memcpy(record, in, length);
    // An element of the full record size leaves no zeroed byte behind it; this ends its text even
    // when its last byte was not NUL.
    record[size - 1] = '\0';
    return 0;
}

// Everything ahead of callId is packed as one block: a member added there joins the wire form by
// itself, one added behind it does not.
constexpr std::size_t kPhHead = offsetof(sPhToRadioConData, callId);
constexpr std::size_t kPhTime = sizeof(sPhToRadioConData::creationTime);

}  // namespace

// Each encoder writes two bytes past `used`, leaving a gap for the prefix that is filled in once
// the packed length is known. With outSize 12 and two strings "abc", the first takes 2 + 4 bytes,
// the second gets a room of 12 - 6 - 2 = 4 and just fits.
short SerializeInfoRoutine(char* out, uint16_t outSize, char* records, uint16_t count, uint16_t recordSize,
                           RecordEncoder encoder, uint16_t* usedBytes)
{
    if (count == 0 || outSize <= 2) {
        *usedBytes = 0;
        return 0;
    }
    wire::Writer list(out, outSize);
    unsigned int used = 0;
    short packed = 0;
    short failure = 0;
    for (unsigned int i = 0; i < count; ++i) {
        // used + 2 < outSize holds at the start of each pass, by the test before the loop and the
        // one ending it, so this room is at least 1 and cannot wrap.
        const short r = encoder(out + used + 2, static_cast<uint16_t>(outSize - used - 2),
                                records + static_cast<std::size_t>(i) * recordSize, recordSize);
        // A failed record adds nothing to `used`, so *usedBytes covers only whole elements, even
        // when -2 is returned.
        if (r < 0) {
            failure = r;
            break;
        }
        list.u16(used, static_cast<uint16_t>(r));
        used += static_cast<unsigned int>(r) + 2;
        ++packed;
        if (used + 2 >= outSize) break;
    }
    *usedBytes = static_cast<uint16_t>(used);
    // A record that does not fit only ends the list early.
    return failure <= RECORD_WRONG_TYPE ? failure : packed;
}

// A single byte left behind the last whole element is ignored, as are elements beyond maxCount. On
// a failure the records already decoded stay in the array, but their number is not returned.
short DeserializeInfoRoutine(const char* in, uint16_t inLength, char* records, uint16_t maxCount,
                             uint16_t recordSize, RecordDecoder decoder)
{
    if (maxCount == 0 || inLength <= 1) return 0;
    const wire::Reader list(in, inLength);
    unsigned int pos = 0;
    short decoded = 0;
    for (unsigned int i = 0; i < maxCount && pos + 2 <= inLength; ++i) {
        const uint16_t length = list.u16(pos);
        pos += 2;
        // An element that runs past the input is malformed: going on would take
        // bytes of its data as the next prefix.
        if (length > inLength - pos) return RECORD_DOES_NOT_FIT;
        const short r = decoder(in + pos, length, records + static_cast<std::size_t>(i) * recordSize, recordSize);
        if (r < 0) return r;
        pos += length;
        ++decoded;
    }
    return decoded;
}

// The next eight functions only fix the record type and the offset of its closing text, giving the
// templates the plain signatures that RecordEncoder and RecordDecoder require.
short serializeBSIResourceDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize)
{
    return serializeHeadAndText<BSIResourceData, offsetof(BSIResourceData, uri)>(out, room, record, recordSize);
}

short serializeBSIExternalResourceDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize)
{
    return serializeHeadAndText<BSIExternalResourceData, offsetof(BSIExternalResourceData, uri)>(out, room, record,
                                                                                                 recordSize);
}

short serializeBSIConDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize)
{
    return serializeHeadAndText<sBSIConData, offsetof(sBSIConData, resourceUri)>(out, room, record, recordSize);
}

short serializeBSIPatchMinInfoDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize)
{
    return serializeHeadAndText<BSIPatchMinInfoData, offsetof(BSIPatchMinInfoData, uri)>(out, room, record,
                                                                                          recordSize);
}

short deserializeBSIResourceDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize)
{
    return deserializeHeadAndText<BSIResourceData, offsetof(BSIResourceData, uri)>(in, length, record, recordSize);
}

short deserializeBSIExternalResourceDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize)
{
    return deserializeHeadAndText<BSIExternalResourceData, offsetof(BSIExternalResourceData, uri)>(in, length, record,
                                                                                                   recordSize);
}

short deserializeBSIConDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize)
{
    return deserializeHeadAndText<sBSIConData, offsetof(sBSIConData, resourceUri)>(in, length, record, recordSize);
}

short deserializeBSIPatchMinInfoDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize)
{
    return deserializeHeadAndText<BSIPatchMinInfoData, offsetof(BSIPatchMinInfoData, uri)>(in, length, record,
                                                                                           recordSize);
}

// Packs the head, then each text behind a u16 length that counts its NUL, then creationTime
// without a prefix. The texts "12", "345" and "" add 5 + 6 + 3 = 14 bytes to the head and the
// time.
short serializePhToRadioConDataFunc(char* out, uint16_t room, char* record, uint16_t recordSize)
{
    if (recordSize != sizeof(sPhToRadioConData)) return RECORD_WRONG_TYPE;
    sPhToRadioConData& con = *reinterpret_cast<sPhToRadioConData*>(record);
    con.callId[sizeof(con.callId) - 1] = '\0';
    con.phoneNumber[sizeof(con.phoneNumber) - 1] = '\0';
    con.userName[sizeof(con.userName) - 1] = '\0';

    const char* texts[] = {con.callId, con.phoneNumber, con.userName};
    std::size_t n = kPhHead + kPhTime;
    for (const char* text : texts) n += 2 + std::strlen(text) + 1;
    if (n > room) return RECORD_DOES_NOT_FIT;

    wire::Writer element(out, room);
    std::size_t pos = 0;
    std::memcpy(out, record, kPhHead);
    pos += kPhHead;
    for (const char* text : texts) {
        const std::size_t withNul = std::strlen(text) + 1;
        element.u16(pos, static_cast<uint16_t>(withNul));
        std::memcpy(out + pos + 2, text, withNul);
        pos += 2 + withNul;
    }
    std::memcpy(out + pos, record + offsetof(sPhToRadioConData, creationTime), kPhTime);
    return static_cast<short>(n);
}

short deserializePhToRadioConDataFunc(const char* in, uint16_t length, char* record, uint16_t recordSize)
{
    if (recordSize != sizeof(sPhToRadioConData)) return RECORD_WRONG_TYPE;
    if (length > sizeof(sPhToRadioConData) || length < kPhHead) return RECORD_DOES_NOT_FIT;

    struct TextField {
        std::size_t offset;
        std::size_t size;
    };
    const TextField fields[] = {{offsetof(sPhToRadioConData, callId), sizeof(sPhToRadioConData::callId)},
                                {offsetof(sPhToRadioConData, phoneNumber), sizeof(sPhToRadioConData::phoneNumber)},
                                {offsetof(sPhToRadioConData, userName), sizeof(sPhToRadioConData::userName)}};

    // Check every inner prefix against its field and the element before writing anything.
    const wire::Reader element(in, length);
    std::size_t pos = kPhHead;
    std::size_t textAt[3];
    std::size_t textLength[3];
    for (int i = 0; i < 3; ++i) {
        if (pos + 2 > length) return RECORD_DOES_NOT_FIT;
        const uint16_t n = element.u16(pos);
        pos += 2;
        // Zero is refused because the length counts the NUL. `length - pos` cannot wrap, as the
        // test above has shown that the prefix lies inside the element.
        if (n == 0 || n > fields[i].size || n > length - pos) return RECORD_DOES_NOT_FIT;
        textAt[i] = pos;
        textLength[i] = n;
        pos += n;
    }
    if (pos + kPhTime > length) return RECORD_DOES_NOT_FIT;

    std::memset(record, 0, sizeof(sPhToRadioConData));
    std::memcpy(record, in, kPhHead);
    for (int i = 0; i < 3; ++i) {
        std::memcpy(record + fields[i].offset, in + textAt[i], textLength[i]);
        // Ends a text that fills its field without a NUL; a shorter one is ended by the zeroes set
        // above.
        record[fields[i].offset + fields[i].size - 1] = '\0';
    }
    std::memcpy(record + offsetof(sPhToRadioConData, creationTime), in + pos, kPhTime);
    return 0;
}

short serializeStringFunc(char* out, uint16_t room, char* record, uint16_t recordSize)
{
    if (recordSize == 0) return RECORD_WRONG_TYPE;
    record[recordSize - 1] = '\0';
    const std::size_t n = std::strlen(record) + 1;
    // The packed length must also be representable in the result.
    if (n > room || n > 0x7fff) return RECORD_DOES_NOT_FIT;
    std::memcpy(out, record, n);
    return static_cast<short>(n);
}

short deserializeStringFunc(const char* in, uint16_t length, char* record, uint16_t recordSize)
{
    // The packed form always holds the NUL, so an empty element is malformed.
    if (length == 0 || length > recordSize) return RECORD_DOES_NOT_FIT;
    std::memcpy(record, in, length);
    // A last byte other than NUL is overwritten: the element "abcd" of length 4 is kept as "abc".
    record[length - 1] = '\0';
    return 0;
}
