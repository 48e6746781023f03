// The rules the tool's commands share, without database or files: the NTP
// configuration rewrite (only the tool's own blocks change), the one address
// rule, the area box, and how values are counted and shown.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "comcConfig.h"
#include "consoleInput.h"
#include "geographicArea.h"
#include "ntpConf.h"

namespace {

std::string block(const std::string& kind, const std::string& address)
{
    return "#" + kind + "_SOURCE " + address + "\nrestrict " + address + " noquery nopeer notrap nomodify\nserver " +
           address + " maxpoll 12 version 3 prefer\n#END_" + kind + "_SOURCE " + address + "\n";
}

// The operator's file: its other time sources go while a source is
// configured; the local clock's server line and every other line stay.
const std::string kOperator =
    "driftfile /var/lib/ntpsec/ntp.drift\nserver 127.127.1.0\nserver 0.debian.pool.ntp.org iburst\n"
    "pool 2.debian.pool.ntp.org iburst\nrestrict default kod nomodify\n";
const std::string kKept = "driftfile /var/lib/ntpsec/ntp.drift\nserver 127.127.1.0\nrestrict default kod nomodify\n";

struct RewriteCase {
    const char* name;
    std::string before;
    const char* primary;
    const char* secondary;
    std::string after;  // the rewritten file
    bool primaryFound, secondaryFound;
};

class NtpRewriteCase : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(NtpRewriteCase, LeavesTheConfiguredSourcesAndTheOperatorsOtherLines)
{
    const RewriteCase& c = GetParam();
    const NtpRewrite r = rewriteNtpConf(c.before, c.primary, c.secondary);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(r.text, c.after);
    EXPECT_EQ(r.primaryFound, c.primaryFound);
    EXPECT_EQ(r.secondaryFound, c.secondaryFound);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NtpRewriteCase,
    ::testing::Values(
        RewriteCase{"OtherSourcesLeftOutBlockAppended", kOperator, "10.0.0.1", "0.0.0.0",
                    kKept + block("PRIMARY", "10.0.0.1"), false, false},
        RewriteCase{"BothBlocksAppended", kOperator, "10.0.0.1", "10.0.0.2",
                    kKept + block("PRIMARY", "10.0.0.1") + block("SECONDARY", "10.0.0.2"), false, false},
        RewriteCase{"CurrentBlocksKeptInPlace", block("PRIMARY", "10.0.0.1") + kOperator + block("SECONDARY", "10.0.0.2"),
                    "10.0.0.1", "10.0.0.2",
                    block("PRIMARY", "10.0.0.1") + kKept + block("SECONDARY", "10.0.0.2"), true, true},
        RewriteCase{"StaleBlockReplaced", kOperator + block("PRIMARY", "10.0.0.10"), "10.0.0.1", "0.0.0.0",
                    kKept + block("PRIMARY", "10.0.0.1"), false, false},
        // A server or pool line is one by its first word, whatever its
        // indent; the local clock is the server's address, not a mention.
        RewriteCase{"ServerAndPoolLinesByTheirFirstWord",
                    "  server 10.9.9.9 iburst\n\tpool 3.debian.pool.ntp.org\nserver 10.8.8.8 # not 127.127.1.0\n"
                    "server 127.127.1.0 iburst\nfudge 127.127.1.0 stratum 10\n# server 10.7.7.7\nserverless yes\n"
                    "peer 10.6.6.6\n",
                    "0.0.0.0", "10.0.0.2",
                    "server 127.127.1.0 iburst\nfudge 127.127.1.0 stratum 10\n# server 10.7.7.7\nserverless yes\n" +
                        block("SECONDARY", "10.0.0.2"),
                    false, false},
        // Without any configured source the file's own sources stay its time.
        RewriteCase{"BothClearedRemovesBothBlocks",
                    block("PRIMARY", "10.0.0.1") + kOperator + block("SECONDARY", "10.0.0.2"), "0.0.0.0", "0.0.0.0",
                    kOperator, false, false},
        RewriteCase{"BothClearedWithoutBlocksKeepsTheFile", kOperator, "0.0.0.0", "0.0.0.0", kOperator, false, false},
        RewriteCase{"SecondaryClearedRemovesItsBlock",
                    kOperator + block("PRIMARY", "10.0.0.1") + block("SECONDARY", "10.0.0.2"), "10.0.0.1", "0.0.0.0",
                    kKept + block("PRIMARY", "10.0.0.1"), true, false},
        // A block the operator edited is the tool's no longer as written: it is replaced whole.
        RewriteCase{"EditedBlockReplaced",
                    kOperator + "#PRIMARY_SOURCE 10.0.0.1\nserver 10.0.0.1 iburst\n#END_PRIMARY_SOURCE 10.0.0.1\n",
                    "10.0.0.1", "0.0.0.0", kKept + block("PRIMARY", "10.0.0.1"), false, false},
        RewriteCase{"DuplicateBlockDropped",
                    block("PRIMARY", "10.0.0.1") + kOperator + block("PRIMARY", "10.0.0.1"), "10.0.0.1", "0.0.0.0",
                    block("PRIMARY", "10.0.0.1") + kKept, true, false},
        RewriteCase{"LastLineWithoutItsEndIsNoChange", "server 0.debian.pool.ntp.org iburst", "0.0.0.0", "0.0.0.0",
                    "server 0.debian.pool.ntp.org iburst", false, false}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

TEST(NtpRewrite, NamesTheLinesItLeavesOut)
{
    const NtpRewrite r = rewriteNtpConf(kOperator, "10.0.0.1", "0.0.0.0");
    EXPECT_EQ(r.dropped,
              (std::vector<std::string>{"server 0.debian.pool.ntp.org iburst", "pool 2.debian.pool.ntp.org iburst"}));
    EXPECT_TRUE(rewriteNtpConf(kOperator, "0.0.0.0", "0.0.0.0").dropped.empty());
}

// Every way the daemon takes time from elsewhere goes while a source is set,
// and the sources of a stale block (an operator's line inside it too) are
// named with the rest.
TEST(NtpRewrite, EveryOtherTimeSourceGoesAndIsNamed)
{
    const std::string others = "peer 10.6.6.6\nmanycastclient 224.0.1.1\nbroadcastclient\nmulticastclient 224.0.1.1\n";
    const std::string stale = "#PRIMARY_SOURCE 7.7.7.7\nserver 7.7.7.7 maxpoll 12 version 3 prefer\nserver 7.7.7.8\n"
                              "#END_PRIMARY_SOURCE 7.7.7.7\n";
    const NtpRewrite r = rewriteNtpConf(kKept + others + stale, "10.0.0.1", "0.0.0.0");
    EXPECT_EQ(r.text, kKept + block("PRIMARY", "10.0.0.1"));
    EXPECT_EQ(r.dropped, (std::vector<std::string>{"peer 10.6.6.6", "manycastclient 224.0.1.1", "broadcastclient",
                                                   "multicastclient 224.0.1.1",
                                                   "server 7.7.7.7 maxpoll 12 version 3 prefer", "server 7.7.7.8"}));
    // With both sources cleared the file's own sources stay; the tool's
    // blocks go, named.
    const NtpRewrite cleared = rewriteNtpConf(kKept + others + stale, "0.0.0.0", "0.0.0.0");
    EXPECT_EQ(cleared.text, kKept + others);
    EXPECT_EQ(cleared.dropped,
              (std::vector<std::string>{"server 7.7.7.7 maxpoll 12 version 3 prefer", "server 7.7.7.8"}));
}

TEST(NtpRewrite, ABlockWithoutItsEndLineLeavesTheFileAsItIs)
{
    const std::string before = "server 127.127.1.0\n#PRIMARY_SOURCE 10.0.0.1\nserver 10.0.0.1\n" + kOperator;
    const NtpRewrite r = rewriteNtpConf(before, "10.0.0.2", "0.0.0.0");
    EXPECT_EQ(r.fault, "the block begun on line 2 has no #END_PRIMARY_SOURCE line");
    EXPECT_EQ(r.text, before);
    EXPECT_TRUE(r.dropped.empty());
}

struct AddressCase {
    const char* text;
    int expected;
};

class AddressRule : public ::testing::TestWithParam<AddressCase> {};

// One rule: what inet_pton reads. Leading zeros are refused, not stored as
// typed (a resolver may read 010 as octal 8) nor rewritten.
TEST_P(AddressRule, AcceptsOnlyTheCanonicalDottedForm)
{
    EXPECT_EQ(COMCConfig::isIp_v4(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, AddressRule,
                         ::testing::Values(AddressCase{"10.0.0.1", 1}, AddressCase{"0.0.0.0", 1},
                                           AddressCase{"255.255.255.255", 1}, AddressCase{"010.000.000.001", 0},
                                           AddressCase{"10.0.0.01", 0}, AddressCase{"00.1.1.1", 0},
                                           AddressCase{" 10.0.0.1", 0}, AddressCase{"10.0.0.1 ", 0},
                                           AddressCase{"10.0.0.1\n", 0}, AddressCase{"1..2.3.4", 0},
                                           AddressCase{"0x0a.0.0.1", 0}, AddressCase{"10.0.1", 0}));

struct BoxCase {
    const char* name;
    double upper, left, lower, right;
    const char* fault;
};

class AreaBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(AreaBox, IsStoredOnlyInRangeAndTheRightWayUp)
{
    const BoxCase& c = GetParam();
    EXPECT_EQ(boxFault(c.upper, c.left, c.lower, c.right), c.fault);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, AreaBox,
    ::testing::Values(BoxCase{"Florida", 31.1, -87.7, 23, -79.5, ""}, BoxCase{"Flat", 10, 0, 10, 1, ""},
                      BoxCase{"Poles", 90, -180, -90, 180, ""},
                      BoxCase{"UpperTooFar", 95, 0, 0, 0, "Upper-Latitude must be a number from -90 to 90, not 95"},
                      BoxCase{"LeftTooFar", 10, -180.5, 0, 0,
                              "Left-Longitude must be a number from -180 to 180, not -180.5"},
                      BoxCase{"UpsideDown", 23, -87.7, 31.1, -79.5,
                              "Lower-Latitude 31.1 lies above Upper-Latitude 23 (the box would be upside down)"}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST(AreaBox, EveryMenuEntryIsAValidBox)
{
    for (const StateBox& s : kStateBoxes)
        EXPECT_EQ(boxFault(s.upperLatitude, s.leftLongitude, s.lowerLatitude, s.rightLongitude), "") << s.name;
    EXPECT_STREQ(kStateBoxes[42].name, "Texas");
}

TEST(ShownValues, NumbersInTheirShortestFormAndControlCharactersEscaped)
{
    EXPECT_EQ(shortestNumber(31.3), "31.3");
    EXPECT_EQ(shortestNumber(-124.65), "-124.65");
    EXPECT_EQ(shortestNumber(90), "90");
    EXPECT_EQ(shortestNumber(42.123456789), "42.123456789");
    EXPECT_EQ(shownText("pub\tlic\n\\x\x01"), "pub\\tlic\\n\\\\x\\x01");
    EXPECT_EQ(shownText("Württemberg"), "Württemberg");
}

struct LengthCase {
    const char* text;
    size_t limit;
    LineRead read;
};

class CountedAnswer : public ::testing::TestWithParam<LengthCase> {};

// Limits count characters, not bytes; a line that is no UTF-8 is refused.
TEST_P(CountedAnswer, IsTakenRefusedOrSaidTooLong)
{
    std::istringstream in(std::string(GetParam().text) + "\nnext\n");
    std::string line;
    EXPECT_EQ(readTextLine(in, line, GetParam().limit), GetParam().read);
    if (GetParam().read == LineRead::Line) EXPECT_EQ(line, GetParam().text);
    else EXPECT_EQ(line, "");
    EXPECT_EQ(readTextLine(in, line, 15), LineRead::Line);  // the whole line was taken
    EXPECT_EQ(line, "next");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CountedAnswer,
    ::testing::Values(LengthCase{"fifteen-chars-x", 15, LineRead::Line},
                      LengthCase{"sixteen-chars-xx", 15, LineRead::TooLong},
                      LengthCase{"äöüäöüäöüäöüäöü", 15, LineRead::Line},  // 15 characters, 30 bytes
                      LengthCase{"äöüäöüäöüäöüäöüä", 15, LineRead::TooLong},
                      LengthCase{"bad\xff", 15, LineRead::NotText}, LengthCase{"\xc3", 15, LineRead::NotText},
                      LengthCase{"\xc0\xaf", 15, LineRead::NotText},           // overlong '/'
                      LengthCase{"\xed\xa0\x80", 15, LineRead::NotText}));     // a surrogate

}  // namespace
