// The text of the one alarm a message raises for a kind of its records: the
// first record's own text, and with more than one record the count at its
// end, cut from the record's text (at a whole character) so that the count
// always fits the alarm's room.
#include <gtest/gtest.h>

#include <string>

#include "msgAlarm.h"
#include "recordAlarms.h"

namespace {

constexpr size_t kRoom = MAX_ALARM_COMMENT_LEN - 1;
const std::string kUnknown = "GU name <gu-seven>: Unknown system configuration file id <100>";

struct TextCase {
    const char* name;
    std::string text;
    unsigned count;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << c.name; }

class CountedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CountedText, KeepsTheStartAndTheCountFits)
{
    const TextCase& c = GetParam();
    const std::string text = RecordAlarms::countedText(c.text, c.count, kRoom);
    EXPECT_EQ(text, c.expected);
    EXPECT_LE(text.size(), kRoom);
}

const std::string kSuffix80 = " (80 such records in this message)";

INSTANTIATE_TEST_SUITE_P(
    Texts, CountedText,
    ::testing::Values(
        TextCase{"oneRecordAsItWas", kUnknown, 1, kUnknown},
        TextCase{"manyRecordsCounted", kUnknown, 80, kUnknown + kSuffix80},
        TextCase{"twoRecordsCounted", kUnknown, 2, kUnknown + " (2 such records in this message)"},
        // A long text gives way to the count.
        TextCase{"longTextCut", std::string(190, 'x'), 80, std::string(kRoom - kSuffix80.size(), 'x') + kSuffix80},
        // An invisible character at the cut goes whole, its escapes with it.
        TextCase{"invisibleAtTheCutGoesWhole", std::string(kRoom - kSuffix80.size() - 4, 'y') + "\xe2\x80\x8b" + "z",
                 80, std::string(kRoom - kSuffix80.size() - 4, 'y') + kSuffix80},
        // Kept in the stored form, so the builder's own rule changes nothing more.
        TextCase{"strayByteEscaped", "name <a\xff>", 3, "name <a\\xff> (3 such records in this message)"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
