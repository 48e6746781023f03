/*
 * Checks bounds-checked reading and writing of big-endian integers, texts and fixed-size records
 * in a byte frame, and the conversion of received bytes to printable text. A reader or writer gets
 * a pointer and a size; an access beyond them yields zeros or drops the bytes and sets an overrun
 * flag that the caller asks for afterwards. Records are smaller views into the frame, and an
 * overrun in one also shows in the view it came from. The tables mostly probe edges: the last
 * byte, a field crossing the end, and offsets so large that adding to them would wrap to zero.
 * Each test makes its own reader or writer, so the flag starts clear.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sharedHelpers.h"
#include "wireAccess.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 10-byte frame: 12 34 56 78 'a' 'b' 00 'c' 'd' 'e'.
const Bytes kFrame = {0x12, 0x34, 0x56, 0x78, 'a', 'b', 0, 'c', 'd', 'e'};

// Lets one table cover all four integer reads; readField turns the value into the matching call.
enum class Field { U8, U16, U32, Raw16 };

struct IntCase {
    const char* name;
    Field field;
    size_t offset;
    uint32_t value;
    // The flag expected after this single read.
    bool overran;
};
std::ostream& operator<<(std::ostream& os, const IntCase& c) { return os << c.name; }

// Takes the reader by const reference, yet the caller sees the overrun afterwards: reads set the
// flag even on a const reader.
uint32_t readField(const wire::Reader& in, Field field, size_t offset)
{
    switch (field) {
    case Field::U8: return in.u8(offset);
    case Field::U16: return in.u16(offset);
    case Field::U32: return in.u32(offset);
    case Field::Raw16: return in.raw16(offset);
    }
    // Reached only with a value outside the enum, since each listed field returns from the switch.
    return 0;
}

class WireReaderIntegers : public ::testing::TestWithParam<IntCase> {};

TEST_P(WireReaderIntegers, ReadBigEndianAndGiveZeroPastTheFrame)
{
    const IntCase& c = GetParam();
    wire::Reader in(kFrame.data(), kFrame.size());
    // The read has to come before the flag is checked, because the read is what sets it.
    EXPECT_EQ(readField(in, c.field, c.offset), c.value);
    EXPECT_EQ(in.overran(), c.overran);
}

// Copies the two bytes in memory order, so the expected value is right on any host: raw(0x12,
// 0x34) is 0x3412 on a little-endian machine and 0x1234 on a big-endian one.
uint16_t raw(uint8_t first, uint8_t second)
{
    const uint8_t b[2] = {first, second};
    uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
}

// A field crossing the end keeps the bytes it has and takes zero for the rest: u16 at offset 9
// finds only 'e' (0x65) and gives 0x6500. With wrapping offsets, u32 at SIZE_MAX - 1 would take
// its last two bytes from offsets 0 and 1 and give 0x1234 instead of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireReaderIntegers,
    ::testing::Values(IntCase{"u8First", Field::U8, 0, 0x12, false}, IntCase{"u8Last", Field::U8, 9, 'e', false},
                      IntCase{"u8PastEnd", Field::U8, 10, 0, true},
                      IntCase{"u8FarPastEnd", Field::U8, SIZE_MAX, 0, true},
                      IntCase{"u16", Field::U16, 0, 0x1234, false}, IntCase{"u16Last", Field::U16, 8, 0x6465, false},
                      IntCase{"u16CrossesEnd", Field::U16, 9, 0x6500, true},
                      IntCase{"u32", Field::U32, 0, 0x12345678, false},
                      IntCase{"u32CrossesEnd", Field::U32, 8, 0x64650000, true},
                      IntCase{"u32PastEnd", Field::U32, 12, 0, true},
                      IntCase{"raw16KeepsWireOrder", Field::Raw16, 0, raw(0x12, 0x34), false},
                      // the field's later bytes must not wrap round to the frame's first bytes
                      IntCase{"u16AtTopOfAddressRange", Field::U16, SIZE_MAX, 0, true},
                      IntCase{"u32AtTopOfAddressRange", Field::U32, SIZE_MAX - 1, 0, true},
                      IntCase{"raw16AtTopOfAddressRange", Field::Raw16, SIZE_MAX, 0, true}),
    [](const ::testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    size_t offset;
    // The room the field takes in the frame, which may be more than the frame still has.
    size_t fieldSize;
    std::string text;
    bool overran;
};
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

class WireReaderTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(WireReaderTexts, StopAtTheNulTheFieldOrTheFrame)
{
    const TextCase& c = GetParam();
    wire::Reader in(kFrame.data(), kFrame.size());
    EXPECT_EQ(in.text(c.offset, c.fieldSize), c.text);
    EXPECT_EQ(in.overran(), c.overran);
}

// What counts for the flag is the field, not the text found: offset 7 with size 3 ends exactly at
// 10 and is fine, while size 8 gives the same "cde" but reports an overrun. A field of size 0
// reads nothing and reports none.
INSTANTIATE_TEST_SUITE_P(Cases, WireReaderTexts,
                         ::testing::Values(TextCase{"endsAtNul", 4, 3, "ab", false},
                                           TextCase{"noNulEndsAtField", 4, 1, "a", false},
                                           TextCase{"noNulEndsAtFrame", 7, 3, "cde", false},
                                           TextCase{"fieldCrossesEnd", 7, 8, "cde", true},
                                           TextCase{"fieldPastEnd", 10, 4, "", true},
                                           TextCase{"emptyField", 2, 0, "", false}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct RecordCase {
    const char* name;
    size_t index;
    size_t size;  // of the record seen
    // The first two bytes of the record as a big-endian number, or 0 when the record is empty.
    uint16_t first;
    bool overran;
};
std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.name; }

class WireReaderRecords : public ::testing::TestWithParam<RecordCase> {};

// Records of 4 bytes from offset 2: 56 78 'a' 'b' | 00 'c' 'd' 'e' | (none).
TEST_P(WireReaderRecords, AreCutAtTheFrameAndReportOverrunsToIt)
{
    const RecordCase& c = GetParam();
    wire::Reader in(kFrame.data(), kFrame.size());
    wire::Reader record = in.record(2, 4, c.index);
    EXPECT_EQ(record.size(), c.size);
    EXPECT_EQ(record.u16(0), c.first);
    // Must be checked before the deliberate overrun below, which sets the flag in every case.
    EXPECT_EQ(in.overran(), c.overran);
    // Offset 4 may still lie inside the frame, as it does for the first record, but the record's
    // own size is the limit. The overrun is then read from the outer reader.
    record.u8(4);  // one past the record
    EXPECT_TRUE(in.overran());
}

// Record 2 would start at 2 + 2 * 4 = 10, the end of the frame, so it is empty. For SIZE_MAX / 2
// the product with 4 wraps to SIZE_MAX - 3, and SIZE_MAX / 4 reaches that value without wrapping;
// adding 2 gives SIZE_MAX - 1 for both, from where a four-byte record would wrap onto the first
// frame bytes.
INSTANTIATE_TEST_SUITE_P(Cases, WireReaderRecords,
                         ::testing::Values(RecordCase{"first", 0, 4, 0x5678, false},
                                           RecordCase{"last", 1, 4, 0x0063, false},
                                           RecordCase{"pastEnd", 2, 0, 0, true},
                                           RecordCase{"indexOverflows", SIZE_MAX / 2, 0, 0, true},
                                           RecordCase{"indexAtTopOfAddressRange", SIZE_MAX / 4, 0, 0, true}),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Only two of the four bytes exist at offset 8. The cut alone sets the flag, before anything is
// read, and the two bytes left stay readable.
TEST(WireReader, RecordCutAtTheFrameKeepsItsBytesInside)
{
    wire::Reader in(kFrame.data(), kFrame.size());
    wire::Reader record = in.record(8, 4, 0);
    EXPECT_EQ(record.size(), 2u);
    EXPECT_TRUE(in.overran());
    EXPECT_EQ(record.u16(0), 0x6465);
}

TEST(WireReader, NullFrameIsEmpty)
{
    // The size 10 is ignored for a null pointer, so the reads give zero and empty text instead of
    // touching memory.
    wire::Reader in(nullptr, 10);
    EXPECT_EQ(in.size(), 0u);
    EXPECT_EQ(in.u32(0), 0u);
    EXPECT_EQ(in.text(0, 4), "");
    EXPECT_TRUE(in.overran());
}

// The four values lie back to back at offsets 0, 1, 3 and 7, so they also cover odd addresses.
// Bytes 12 to 15 belong to the buffer but not to the writer and show any write past its end.
TEST(WireWriter, WritesReadBackAndNothingLandsPastTheFrame)
{
    Bytes buffer(16, 0xee);
    wire::Writer out(buffer.data(), 12);  // the last 4 bytes are not the frame's
    out.u8(0, 0x01);
    out.u16(1, 0xbeef);
    out.u32(3, 0xcafef00d);
    out.raw16(7, raw(0xab, 0xcd));
    EXPECT_FALSE(out.overran());
    EXPECT_EQ(out.u8(0), 0x01);
    EXPECT_EQ(out.u16(1), 0xbeef);
    EXPECT_EQ(out.u32(3), 0xcafef00du);
    // Looked up in the buffer itself, because a raw value must keep the order its bytes have in
    // memory.
    EXPECT_EQ(buffer[7], 0xab);
    EXPECT_EQ(buffer[8], 0xcd);

    out.u32(10, 0x11223344);  // crosses the end: two bytes kept
    EXPECT_TRUE(out.overran());
    EXPECT_EQ(buffer[10], 0x11);
    EXPECT_EQ(buffer[11], 0x22);
    EXPECT_EQ(buffer[12], 0xee);
    EXPECT_EQ(buffer[13], 0xee);

    // At the top of the address range nothing wraps round onto the frame's first bytes.
    const Bytes before(buffer);
    // With wrapping offsets these calls would change the frame's start: the integer would put 0x77
    // and 0x88 at offsets 0 and 1, the text its 'p' at offset 0, and the fill 0x99 at offsets 0 to
    // 2.
    out.u32(SIZE_MAX - 1, 0x55667788);
    out.text(SIZE_MAX - 2, 6, "wrap");
    out.fill(SIZE_MAX, 4, 0x99);
    EXPECT_EQ(buffer, before);
}

struct WriteTextCase {
    const char* name;
    std::string text;
    size_t fieldSize;
    // The text expected from the field, at most fieldSize - 1 characters because the last byte is
    // kept for the NUL.
    std::string readBack;
};
std::ostream& operator<<(std::ostream& os, const WriteTextCase& c) { return os << c.name; }

class WireWriterTexts : public ::testing::TestWithParam<WriteTextCase> {};

TEST_P(WireWriterTexts, AlwaysEndInANulAndZeroTheRestOfTheField)
{
    const WriteTextCase& c = GetParam();
    // The extra byte lies within the writer's frame, so only the field size can keep the text from
    // reaching it.
    Bytes buffer(c.fieldSize + 1, 0xee);
    wire::Writer out(buffer.data(), buffer.size());
    out.text(0, c.fieldSize, c.text);
    EXPECT_EQ(out.text(0, c.fieldSize), c.readBack);
    // Starts at the NUL and runs to the end of the field, so no old 0xee byte may remain behind a
    // short text.
    for (size_t i = c.readBack.size(); i < c.fieldSize; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
    EXPECT_EQ(buffer[c.fieldSize], 0xee);
}

// Seven characters and the NUL fill a field of 8 exactly; ten characters are cut to the same
// seven.
INSTANTIATE_TEST_SUITE_P(Cases, WireWriterTexts,
                         ::testing::Values(WriteTextCase{"fits", "abc", 8, "abc"},
                                           WriteTextCase{"exactlyFull", "abcdefg", 8, "abcdefg"},
                                           WriteTextCase{"tooLongIsCut", "abcdefghij", 8, "abcdefg"},
                                           WriteTextCase{"empty", "", 4, ""}),
                         [](const ::testing::TestParamInfo<WriteTextCase>& info) {
                             return std::string(info.param.name);
                         });

// What a peer sends is kept as printable text: control bytes, stray bytes and
// malformed UTF-8 become \xNN, well-formed characters stay, and the result is
// cut at a whole character or escape so that it fits where the field fits.
struct StoredCase {
    const char* name;
    // A std::string, because one case holds a NUL in the middle. The NUL it keeps after its last
    // byte ends the reading when the size is larger than the text.
    std::string field;
    // Limits both the bytes read and the length of the stored text, in which one escaped byte
    // takes four characters.
    size_t size;
    std::string stored;
};
std::ostream& operator<<(std::ostream& os, const StoredCase& c) { return os << c.name; }

class StoredTexts : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredTexts, KeepPrintableCharactersOnly)
{
    const StoredCase& c = GetParam();
    EXPECT_EQ(storedText(c.field.data(), c.size), c.stored);
    // The readers of wire fields give the same text; the raw forms the bytes.
    wire::Reader in(reinterpret_cast<const unsigned char*>(c.field.data()), c.field.size());
    // The frame ends with the string, so for many cases the field reaches past it; the text must
    // still be the same as from storedText.
    EXPECT_EQ(in.text(0, c.size), c.stored);
    // The expected bytes are built with the same two limits, the first NUL and the field size, but
    // with no escaping.
    EXPECT_EQ(in.rawText(0, c.size), std::string(c.field.c_str(), strnlen(c.field.c_str(), c.size)));
}

// An escape is stored whole or left out: with room for 4, "ab" leaves two places and the four
// characters for byte 01 do not fit, so "ab" remains. A three-byte invisible character needs 12
// characters, so after "ab" it fits in 14 but not in 8. Some literals are split, as in "a\x01"
// "b", because a hex escape takes in every hex digit that follows and would swallow the 'b'.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredTexts,
    ::testing::Values(StoredCase{"plain", "Plan A-1", 16, "Plan A-1"},
                      StoredCase{"controlBytes", "a\x01" "b\x1b[2J\x7f", 32, "a\\x01b\\x1b[2J\\x7f"},
                      StoredCase{"stopsAtNul", std::string("ab\0cd", 5), 16, "ab"},
                      StoredCase{"utf8Kept", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb", 32,
                                 "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb"},
                      StoredCase{"strayByte", "a\xff" "b", 16, "a\\xffb"},
                      StoredCase{"c1Control", "a\xc2\x85", 16, "a\\xc2\\x85"},
                      StoredCase{"overlong", "\xc0\xaf", 16, "\\xc0\\xaf"},
                      StoredCase{"surrogate", "\xed\xa0\x80", 16, "\\xed\\xa0\\x80"},
                      StoredCase{"cutSequence", "ab\xc3", 16, "ab\\xc3"},
                      StoredCase{"cutAtTheField", "abcdefgh", 4, "abcd"},
                      StoredCase{"escapeNotSplit", "ab\x01" "c", 4, "ab"},
                      StoredCase{"characterNotSplit", "abc\xc3\xa9", 4, "abc"},
                      // Invisible characters (controls, format characters,
                      // private use, unassigned, separators and whatever is
                      // default-ignorable) are escaped byte by byte; their
                      // neighbours in the same block stay.
                      StoredCase{"rightToLeftOverride", "a\xe2\x80\xae" "b", 32, "a\\xe2\\x80\\xaeb"},
                      StoredCase{"zeroWidthSpace", "\xe2\x80\x8b", 16, "\\xe2\\x80\\x8b"},
                      StoredCase{"rightToLeftMark", "\xe2\x80\x8f", 16, "\\xe2\\x80\\x8f"},
                      StoredCase{"leftToRightEmbedding", "\xe2\x80\xaa", 16, "\\xe2\\x80\\xaa"},
                      StoredCase{"wordJoiner", "\xe2\x81\xa0", 16, "\\xe2\\x81\\xa0"},
                      StoredCase{"popDirectionalIsolate", "\xe2\x81\xa9", 16, "\\xe2\\x81\\xa9"},
                      StoredCase{"byteOrderMark", "\xef\xbb\xbf" "x", 16, "\\xef\\xbb\\xbfx"},
                      StoredCase{"softHyphen", "a\xc2\xad" "b", 16, "a\\xc2\\xadb"},
                      StoredCase{"lineSeparator", "a\xe2\x80\xa8" "b", 16, "a\\xe2\\x80\\xa8b"},
                      StoredCase{"arabicLetterMark", "\xd8\x9c", 16, "\\xd8\\x9c"},
                      StoredCase{"interlinearAnchor", "\xef\xbf\xb9", 16, "\\xef\\xbf\\xb9"},
                      StoredCase{"tagCharacter", "\xf3\xa0\x80\x81", 32, "\\xf3\\xa0\\x80\\x81"},
                      StoredCase{"leftToRightIsolate", "a\xe2\x81\xa6" "b", 32, "a\\xe2\\x81\\xa6b"},
                      StoredCase{"nominalDigitShapes", "\xe2\x81\xaf", 16, "\\xe2\\x81\\xaf"},
                      StoredCase{"arabicNumberSign", "\xd8\x80" "1", 16, "\\xd8\\x801"},
                      StoredCase{"arabicEndOfAyah", "\xdb\x9d", 16, "\\xdb\\x9d"},
                      StoredCase{"syriacAbbreviationMark", "\xdc\x8f", 16, "\\xdc\\x8f"},
                      StoredCase{"arabicDisputedEndOfAyah", "\xe0\xa3\xa2", 16, "\\xe0\\xa3\\xa2"},
                      StoredCase{"musicalBeginBeam", "\xf0\x9d\x85\xb3", 32, "\\xf0\\x9d\\x85\\xb3"},
                      StoredCase{"egyptianHieroglyphJoiner", "\xf0\x93\x90\xb0", 32,
                                 "\\xf0\\x93\\x90\\xb0"},
                      StoredCase{"combiningGraphemeJoiner", "a\xcd\x8f" "b", 16, "a\\xcd\\x8fb"},
                      StoredCase{"variationSelector16", "\xe2\x9d\xa4\xef\xb8\x8f", 32,
                                 "\xe2\x9d\xa4\\xef\\xb8\\x8f"},
                      StoredCase{"hangulFiller", "\xe3\x85\xa4", 16, "\\xe3\\x85\\xa4"},
                      StoredCase{"unassigned", "\xcd\xb8", 16, "\\xcd\\xb8"},
                      StoredCase{"nonCharacter", "\xef\xbf\xbf", 16, "\\xef\\xbf\\xbf"},
                      StoredCase{"privateUse", "\xee\x80\x80", 16, "\\xee\\x80\\x80"},
                      StoredCase{"paragraphSeparator", "a\xe2\x80\xa9" "b", 16, "a\\xe2\\x80\\xa9b"},
                      // An invisible character's escapes are kept whole or not at all.
                      StoredCase{"invisibleNotSplit", "ab\xe2\x81\xa6" "c", 8, "ab"},
                      StoredCase{"invisibleFillsTheRoom", "ab\xe2\x81\xa6", 14, "ab\\xe2\\x81\\xa6"},
                      StoredCase{"printableKept", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xc2\xa0" "e\xcc\x81", 32,
                                 "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xc2\xa0" "e\xcc\x81"},
                      StoredCase{"besideTheFormatBlocks",
                                 "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0\xef\xbb\xbc", 32,
                                 "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0\xef\xbb\xbc"}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

TEST(WireWriter, RecordsRoundTrip)
{
    // Two bytes for the count and three records of five bytes make 17, with records at offsets 2,
    // 7 and 12.
    Bytes buffer(2 + 3 * 5, 0);
    wire::Writer out(buffer.data(), buffer.size());
    out.u16(0, 3);
    for (size_t r = 0; r < 3; ++r) {
        wire::Writer record = out.record(2, 5, r);
        record.u8(0, static_cast<uint8_t>(r + 1));
        // A text such as "r0" takes two of the four bytes, and the writer zeroes the other two.
        record.text(1, 4, "r" + std::to_string(r));
    }
    EXPECT_FALSE(out.overran());
    // This record would start at 17, right at the end of the buffer, so it is empty and the write
    // is dropped and reported.
    out.record(2, 5, 3).u8(0, 9);  // no fourth record
    EXPECT_TRUE(out.overran());

    wire::Reader in(buffer.data(), buffer.size());
    // The number of records comes from the frame itself, as the first two bytes written above.
    for (size_t r = 0; r < in.u16(0); ++r) {
        wire::Reader record = in.record(2, 5, r);
        EXPECT_EQ(record.u8(0), r + 1);
        EXPECT_EQ(record.text(1, 4), "r" + std::to_string(r));
    }
    EXPECT_FALSE(in.overran());
}

}  // namespace
