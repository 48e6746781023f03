/*
 * Checks how fixed-size records are packed into a list of length-prefixed elements and unpacked
 * again. An element is a two-byte big-endian length followed by that many body bytes, and the
 * small helpers at the top build such lists by hand. Round-trip cases fill records, pack them,
 * unpack over dirty memory and compare; other cases look at exact bytes, at output that runs out
 * of room and at damaged input. A result of zero or more counts records, -1 means a bad list and
 * -2 a record size the codec does not take. Multi-byte record fields are already in network order,
 * so their bytes appear unchanged in the list.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "msgBSI.h"
#include "msgPhToRadio.h"
#include "recordListCodecs.h"
#include "wireAccess.h"

namespace {

using Bytes = std::vector<unsigned char>;

// `value` big-endian at the end of `bytes`.
void appendU16(Bytes& bytes, uint16_t value)
{
    // Grow first: the writer only covers bytes that already exist, and the value then fills the
    // last two.
    bytes.resize(bytes.size() + 2);
    wire::Writer(bytes.data(), bytes.size()).u16(bytes.size() - 2, value);
}

// The NUL belongs to the packed text and counts in the element length, so "abc" adds four bytes.
void appendText(Bytes& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

// A packed phone-to-radio element body with the given inner prefixes.
Bytes phToRadioBody(uint16_t a, uint16_t b, uint16_t u, std::size_t textBytes)
{
    // The fixed head is four bytes: the flag 1, the two-byte id 7 and the line index 2.
    Bytes body = {1, 0x00, 0x07, 2};
    // A prefix may promise more than follows: prefix 300 with textBytes 2 writes the length 300
    // and only two characters. That is how the malformed cases get prefixes that do not match
    // their texts.
    for (uint16_t prefix : {a, b, u}) {
        appendU16(body, prefix);
        body.insert(body.end(), std::min<std::size_t>(prefix, textBytes), 'p');
    }
    // The four-byte creation time closes the body, directly after the last text.
    body.insert(body.end(), {0, 0, 0, 9});
    return body;
}

// The length counts the body alone, so a 17-byte body gives a 19-byte list. It is taken from the
// real size, which keeps the outer element consistent even when the prefixes inside are wrong.
Bytes element(const Bytes& body)
{
    Bytes list;
    appendU16(list, static_cast<uint16_t>(body.size()));
    list.insert(list.end(), body.begin(), body.end());
    return list;
}

// ---- Round trips: records packed into a list and back give the same records.

struct RoundTripCase {
    const char* name;
    // Serves both as the distance between records in the arrays and as the size handed to the
    // codecs.
    uint16_t recordSize;
    RecordEncoder encode;
    RecordDecoder decode;
    // Called on zeroed memory, so it sets only the fields of interest. The index makes the records
    // differ, which shows up a record that is repeated or out of place.
    void (*fill)(char* record, int index);
};
// GoogleTest finds this by argument type and prints the case name instead of the bytes of the
// struct.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

void fillBSIResource(char* record, int i)
{
    auto* r = reinterpret_cast<BSIResourceData*>(record);
    // Index 2 gives -2, stored as the bytes FF FE, so the sign has to survive the trip too.
    r->result = static_cast<int16_t>(htons(static_cast<uint16_t>(-i)));
    std::snprintf(r->uri, sizeof(r->uri), "sip:resource%d@bsi.example", i);
}
void fillBSIExternal(char* record, int i)
{
    auto* r = reinterpret_cast<BSIExternalResourceData*>(record);
    r->bsiSystemId = htons(static_cast<uint16_t>(100 + i));
    r->reserved[7] = static_cast<uint8_t>(i);
    // No NUL is written here; the text ends because the record was zeroed beforehand.
    std::memset(r->uri, 'u', 1024);  // the longest text
}
void fillBSICon(char* record, int i)
{
    auto* r = reinterpret_cast<sBSIConData*>(record);
    r->resId = htons(static_cast<uint16_t>(i));
    r->logicalIndex = 3;
    r->creationTime = htonl(1700000000u + static_cast<uint32_t>(i));
    std::strcpy(r->userName, "operator");
    r->lineIx = 1;
    // The middle record has an empty text, so its neighbours show whether an empty text shifts
    // what follows.
    std::strcpy(r->resourceUri, i == 1 ? "" : "sip:x");
}
void fillBSIPatch(char* record, int i)
{
    auto* r = reinterpret_cast<BSIPatchMinInfoData*>(record);
    r->head = static_cast<uint8_t>(i);
    std::strcpy(r->uri, "patch");
}
void fillPhToRadio(char* record, int i)
{
    auto* r = reinterpret_cast<sPhToRadioConData*>(record);
    r->entryFlag = 1;
    r->resId = htons(static_cast<uint16_t>(40 + i));
    r->lineIndex = static_cast<uint8_t>(i);
    std::snprintf(r->callId, sizeof(r->callId), "call-%d", i);
    if (i == 2) std::memset(r->phoneNumber, '5', 1024);
    // Fifteen characters and the NUL make 16 bytes, the most this field takes: a user prefix of 17
    // is refused further down.
    std::strcpy(r->userName, i == 0 ? "" : "fifteen-chars-x");
    r->creationTime = htonl(12345u);
}
void fillString(char* record, int i)
{
    // The 32 must agree with the record size given for the string case.
    std::snprintf(record, 32, "text number %d", i);
}

class RecordListRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RecordListRoundTrip, DecodedRecordsEqualThePackedOnes)
{
    const auto& c = GetParam();
    constexpr int kCount = 3;
    // Zeroed so that bytes a fill function leaves alone have a known value for the comparison
    // after decoding.
    std::vector<char> records(static_cast<std::size_t>(c.recordSize) * kCount, 0);
    for (int i = 0; i < kCount; ++i) c.fill(&records[static_cast<std::size_t>(i) * c.recordSize], i);

    std::vector<char> list(4700);
    uint16_t used = 0;
    ASSERT_EQ(SerializeInfoRoutine(list.data(), 4700, records.data(), kCount, c.recordSize, c.encode, &used), kCount);

    // Decode over records that hold other bytes: none of them may survive.
    std::vector<char> decoded(records.size(), 'Z');
    ASSERT_EQ(DeserializeInfoRoutine(list.data(), used, decoded.data(), kCount, c.recordSize, c.decode), kCount);
    if (c.recordSize == sizeof(sPhToRadioConData)) {
        // The trailing field is not carried by the list.
        for (int i = 0; i < kCount; ++i) {
            const std::size_t at = static_cast<std::size_t>(i) * c.recordSize;
            EXPECT_EQ(0, std::memcmp(&decoded[at], &records[at], offsetof(sPhToRadioConData, reserved))) << i;
        }
    } else if (c.recordSize == 32) {
        // Plain strings are compared only up to the NUL. The branch is chosen by size, so another
        // record type of 32 bytes would also be compared as text.
        for (int i = 0; i < kCount; ++i) EXPECT_STREQ(&decoded[i * 32u], &records[i * 32u]);
    } else {
        // Whole-record equality means the decoder must also zero what follows each text, since the
        // target was full of 'Z'.
        EXPECT_EQ(decoded, records);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordListRoundTrip,
    ::testing::Values(
        RoundTripCase{"BSIResourceData", sizeof(BSIResourceData), serializeBSIResourceDataFunc,
                      deserializeBSIResourceDataFunc, fillBSIResource},
        RoundTripCase{"BSIExternalResourceData", sizeof(BSIExternalResourceData),
                      serializeBSIExternalResourceDataFunc, deserializeBSIExternalResourceDataFunc, fillBSIExternal},
        RoundTripCase{"sBSIConData", sizeof(sBSIConData), serializeBSIConDataFunc, deserializeBSIConDataFunc,
                      fillBSICon},
        RoundTripCase{"BSIPatchMinInfoData", sizeof(BSIPatchMinInfoData), serializeBSIPatchMinInfoDataFunc,
                      deserializeBSIPatchMinInfoDataFunc, fillBSIPatch},
        RoundTripCase{"sPhToRadioConData", sizeof(sPhToRadioConData), serializePhToRadioConDataFunc,
                      deserializePhToRadioConDataFunc, fillPhToRadio},
        RoundTripCase{"string", 32, serializeStringFunc, deserializeStringFunc, fillString}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Packing.

TEST(SerializeInfoRoutine, BSIResourceWithTextAbcPacksToTenBytes)
{
    BSIResourceData record{};
    record.result = htons(0x0102);
    record.reserved[0] = 3;
    record.reserved[1] = 4;
    std::strcpy(record.uri, "abc");
    char out[64];
    uint16_t used = 0;
    ASSERT_EQ(SerializeInfoRoutine(out, sizeof(out), reinterpret_cast<char*>(&record), 1, sizeof(record),
                                   serializeBSIResourceDataFunc, &used),
              1);
    // The length 8 covers two result bytes, two reserved bytes and "abc" with its NUL; with the
    // prefix itself that makes ten.
    const unsigned char expected[] = {0x00, 0x08, 0x01, 0x02, 3, 4, 'a', 'b', 'c', 0};
    ASSERT_EQ(used, sizeof(expected));
    EXPECT_EQ(0, std::memcmp(out, expected, sizeof(expected)));
}

// Four head bytes, three empty texts of three bytes each (a prefix of 1 and the NUL) and four time
// bytes make 17. The encoder is called directly, so the outer length is not included.
TEST(SerializeInfoRoutine, EmptyPhoneToRadioRecordPacksTo17Bytes)
{
    sPhToRadioConData record{};
    char out[64];
    EXPECT_EQ(serializePhToRadioConDataFunc(out, sizeof(out), reinterpret_cast<char*>(&record), sizeof(record)), 17);
}

struct PackCase {
    const char* name;
    uint16_t outSize;
    uint16_t recordSize;
    short result;
    uint16_t used;
};
void PrintTo(const PackCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackBounds : public ::testing::TestWithParam<PackCase> {};

// Five resources with texts of 10 bytes pack to 17-byte elements (2 + 15).
TEST_P(PackBounds, ReportsWhatWasPacked)
{
    const auto& c = GetParam();
    std::vector<BSIResourceData> records(5);
    for (auto& r : records) {
        std::memset(&r, 0, sizeof(r));
        std::strcpy(r.uri, "0123456789");
    }
    std::vector<char> out(c.outSize + 1u);
    // Starts at a value no case expects, so the routine must set it even when it packs nothing or
    // returns an error.
    uint16_t used = 0xffff;
    EXPECT_EQ(SerializeInfoRoutine(out.data(), c.outSize, reinterpret_cast<char*>(records.data()), 5, c.recordSize,
                                   serializeBSIResourceDataFunc, &used),
              c.result);
    EXPECT_EQ(used, c.used);
}

// With 44 bytes of room, two elements take 34 and the 10 left cannot hold a third, so packing
// stops at a whole element and reports 2. A refused record size reports zero bytes used.
INSTANTIATE_TEST_SUITE_P(
    Bounds, PackBounds,
    ::testing::Values(PackCase{"room_of_2_packs_nothing", 2, sizeof(BSIResourceData), 0, 0},
                      PackCase{"third_of_five_does_not_fit", 17 * 2 + 10, sizeof(BSIResourceData), 2, 34},
                      PackCase{"all_five_fit", 17 * 5, sizeof(BSIResourceData), 5, 85},
                      PackCase{"wrong_record_size", 200, 1028, -2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Malformed lists fail cleanly: an error, and nothing written past a field.

struct MalformedCase {
    const char* name;
    Bytes list;
    uint16_t recordSize;
    RecordDecoder decode;
    short result;
};
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Writes every element in full and then cuts bytesAfter bytes off the end: length 20 with 5 cut
// leaves the prefix 20 and only 15 body bytes.
Bytes bsiList(std::initializer_list<uint16_t> lengths, std::size_t bytesAfter)
{
    Bytes list;
    for (uint16_t length : lengths) {
        appendU16(list, length);
        list.insert(list.end(), length, 'a');
    }
    list.resize(list.size() - bytesAfter);
    return list;
}

Bytes prefixPastEnd()
{
    // The first element is valid, so the expected -1 shows that an error in a later element fails
    // the whole call instead of returning a count of 1.
    Bytes list = element({0, 0, 0, 0, 'o', 'k', 0});
    appendU16(list, 50);  // only 3 bytes follow
    list.insert(list.end(), {'a', 'b', 0});
    return list;
}

class MalformedList : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedList, DecodeStopsWithAnError)
{
    const auto& c = GetParam();
    constexpr std::size_t kRecords = 4;
    // The 16 extra bytes behind the fourth record are a guard that must still hold 'g' after
    // decoding.
    std::vector<char> records(c.recordSize * kRecords + 16, 'g');
    const short r = DeserializeInfoRoutine(reinterpret_cast<const char*>(c.list.data()),
                                           static_cast<uint16_t>(c.list.size()), records.data(), kRecords,
                                           c.recordSize, c.decode);
    EXPECT_EQ(r, c.result);
    for (std::size_t i = c.recordSize * kRecords; i < records.size(); ++i) ASSERT_EQ(records[i], 'g');
}

// The inner-prefix cases each break one rule: a prefix must not exceed its field, must not run
// past the element, and must be at least 1 because it counts the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lists, MalformedList,
    ::testing::Values(
        MalformedCase{"prefix_runs_past_input", prefixPastEnd(), sizeof(BSIResourceData),
                      deserializeBSIResourceDataFunc, -1},
        MalformedCase{"truncated_element", bsiList({20}, 5), sizeof(BSIResourceData), deserializeBSIResourceDataFunc,
                      -1},
        MalformedCase{"second_element_of_2000", bsiList({40, 2000}, 0), sizeof(sBSIConData),
                      deserializeBSIConDataFunc, -1},
        MalformedCase{"bsi_element_shorter_than_head", bsiList({3}, 0), sizeof(BSIResourceData),
                      deserializeBSIResourceDataFunc, -1},
        MalformedCase{"zero_length_string", bsiList({4, 0}, 0), 16, deserializeStringFunc, -1},
        MalformedCase{"string_longer_than_field", bsiList({17}, 0), 16, deserializeStringFunc, -1},
        MalformedCase{"wrong_record_size", bsiList({8}, 0), 1000, deserializeBSIResourceDataFunc, -2},
        MalformedCase{"call_id_prefix_above_field", element(phToRadioBody(1026, 1, 1, 0)),
                      sizeof(sPhToRadioConData), deserializePhToRadioConDataFunc, -1},
        MalformedCase{"user_prefix_above_field", element(phToRadioBody(1, 1, 17, 17)), sizeof(sPhToRadioConData),
                      deserializePhToRadioConDataFunc, -1},
        MalformedCase{"phone_prefix_past_element", element(phToRadioBody(2, 300, 1, 2)),
                      sizeof(sPhToRadioConData), deserializePhToRadioConDataFunc, -1},
        MalformedCase{"zero_inner_prefix", element(phToRadioBody(0, 1, 1, 1)), sizeof(sPhToRadioConData),
                      deserializePhToRadioConDataFunc, -1},
        MalformedCase{"time_missing", [] {
                          // Cuts the 17-byte body to 15, leaving half of the time. The element
                          // length is computed after the cut, so only the inner layout is short.
                          Bytes body = phToRadioBody(1, 1, 1, 1);
                          body.resize(body.size() - 2);
                          return element(body);
                      }(),
                      sizeof(sPhToRadioConData), deserializePhToRadioConDataFunc, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Reaching the record limit is a success: the call returns 2 and ignores the bytes of "three".
TEST(DeserializeInfoRoutine, StopsAtMaxCountWhenBytesRemain)
{
    Bytes list;
    for (const char* text : {"one", "two", "three"}) {
        Bytes body = {0, 0, 0, 0};
        appendText(body, text);
        const Bytes e = element(body);
        list.insert(list.end(), e.begin(), e.end());
    }
    std::vector<BSIResourceData> records(3);
    std::memset(records.data(), 'g', sizeof(BSIResourceData) * 3);
    EXPECT_EQ(DeserializeInfoRoutine(reinterpret_cast<const char*>(list.data()), static_cast<uint16_t>(list.size()),
                                     reinterpret_cast<char*>(records.data()), 2, sizeof(BSIResourceData),
                                     deserializeBSIResourceDataFunc),
              2);
    EXPECT_STREQ(records[1].uri, "two");
    EXPECT_EQ(records[2].uri[0], 'g') << "the third slot stays untouched";
}

TEST(DeserializeInfoRoutine, TextWithoutNulEndsAtTheRecordsLastByte)
{
    Bytes body = {0, 0, 0, 0};
    body.insert(body.end(), BSI_URI_LEN, 'q');  // a full field with no NUL
    const Bytes list = element(body);
    // Left uninitialised on purpose of the check below: the terminating NUL has to come from the
    // decoder.
    BSIResourceData record;
    ASSERT_EQ(DeserializeInfoRoutine(reinterpret_cast<const char*>(list.data()), static_cast<uint16_t>(list.size()),
                                     reinterpret_cast<char*>(&record), 1, sizeof(record),
                                     deserializeBSIResourceDataFunc),
              1);
    // The element is accepted, but the last 'q' gives way to the NUL, so one character fewer than
    // the field size remains.
    EXPECT_EQ(strnlen(record.uri, sizeof(record.uri)), BSI_URI_LEN - 1);
}

}  // namespace
