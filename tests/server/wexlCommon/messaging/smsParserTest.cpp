// The SMS command grammar: one table of texts and the records they give, the
// error texts bounded by the caller's buffer, and parsers on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "log.h"
#include "smsParser.h"

namespace {

// The expected contents of one resource in the parsed record; an empty string means the field was
// left unset.
struct Part {
    const char* psap;
    const char* name;
    const char* token;
    const char* alias;
};

struct SmsCase {
    const char* name;
    std::string text;
    // 0 for a parsed text, -1 for an unknown command, -2 for a text that breaks the grammar.
    int result;
    uint8_t command;         // 0: not set
    const char* errorText;   // what the buffer starts with afterwards; nullptr: no error text
    // The fields from here on default to empty, so a case names only what the parser fills in.
    // Failing cases also list what was stored before the parser gave up.
    const char* user = "";
    const char* password = "";
    Part first = {"", "", "", ""};
    Part second = {"", "", "", ""};
    friend void PrintTo(const SmsCase& c, std::ostream* os) { *os << c.name; }
};

class SmsTexts : public ::testing::TestWithParam<SmsCase> {};

void expectPart(const SMSResourcePart& got, const Part& want)
{
    EXPECT_STREQ(got.psapName, want.psap);
    EXPECT_STREQ(got.resourceName, want.name);
    EXPECT_STREQ(got.token, want.token);
    EXPECT_STREQ(got.logicalAlias, want.alias);
}

TEST_P(SmsTexts, ParseIntoTheRecord)
{
    const SmsCase& c = GetParam();
    // Zeroed and larger than the texts in the table, so the copied text ends in a NUL without one
    // being copied.
    char buffer[512] = {};
    std::memcpy(buffer, c.text.data(), c.text.size());
    // Zeroed because the checks expect empty strings in fields the parser did not reach.
    SMSmsgData data{};
    EXPECT_EQ(SMSMsgParser(buffer, sizeof(buffer), &data), c.result);
    EXPECT_EQ(data.command, c.command);
    // Without an error text the buffer may differ only where a '#' ending a token became a NUL.
    // Read as a string it then ends after "mb": "##mb##l##op#pw#" leaves "##mb", with the leading
    // separators still there.
    if (c.errorText != nullptr)
        EXPECT_STREQ(buffer, c.errorText);
    else
        EXPECT_EQ(std::string(buffer), c.text.substr(0, c.text.find("mb#") + 2));  // split in place only
    EXPECT_STREQ(data.userName, c.user);
    EXPECT_STREQ(data.password, c.password);
    expectPart(data.first, c.first);
    expectPart(data.second, c.second);
}

// Five characters of "PSAP." and 55 or 56 letters give 60 and 61, either side of the longest token
// accepted. They live at namespace scope because a case keeps only a pointer to the characters.
const std::string kToken60 = "PSAP." + std::string(55, 'r');
const std::string kToken61 = "PSAP." + std::string(56, 'r');

// A resource is split at its first two dots, and the rest is the alias, so "c.d.e.f" has the alias
// "e.f". Names are cut to 19 characters and the alias, user and password to 15, but a token over
// 60 is refused, not cut. The whole token is stored before it is split, which is why ".r1" fails
// with only the token set, and "P.r." fails with the first two names set as well.
INSTANTIATE_TEST_SUITE_P(
    Grammar, SmsTexts,
    ::testing::Values(
        SmsCase{"loginWithPassword", "mb#l#operator#secret", 0, kSmsLogin, nullptr, "operator", "secret"},
        SmsCase{"loginUpperCaseCutsTo15", "mb#L#abcdefghijklmnopq#0123456789abcdefXYZ", 0, kSmsLogin, nullptr,
                "abcdefghijklmno", "0123456789abcde"},
        SmsCase{"loginWithoutPassword", "mb#l#operator", -2, kSmsLogin, nullptr, "operator"},
        SmsCase{"loginWithoutUser", "mb#l#", -2, kSmsLogin, nullptr},
        SmsCase{"emptyTokensSkipped", "##mb##l##op#pw#", 0, kSmsLogin, nullptr, "op", "pw"},
        SmsCase{"longerFirstToken", "xmb#l#operator#secret", -2, 0, "Invalid SMS message"},
        SmsCase{"mbWithoutHash", "mb", -2, 0, "Invalid SMS message"},
        SmsCase{"mbHashLater", "l#mb#x", -2, 0, "Invalid SMS message"},
        SmsCase{"emptyText", "", -2, 0, "Invalid SMS message"},
        SmsCase{"unknownCommand", "mb#x#a.b#c.d", -1, 0, "Unknown SMS message command"},
        SmsCase{"commandOfTwoLetters", "mb#cc#a.b#c.d", -1, 0, "Unknown SMS message command"},
        SmsCase{"missingCommand", "mb#", -1, 0, "Unknown SMS message command"},
        SmsCase{"connectOneDotEach", "mb#c#North.radio1#South.radio2", 0, kSmsConnect, nullptr, "", "",
                {"North", "radio1", "North.radio1", ""}, {"South", "radio2", "South.radio2", ""}},
        SmsCase{"disconnectTwoDotsEach", "mb#D#P1.r1.al1#P2.r2.al2", 0, kSmsDisconnect, nullptr, "", "",
                {"P1", "r1", "P1.r1.al1", "al1"}, {"P2", "r2", "P2.r2.al2", "al2"}},
        SmsCase{"connectUpperCase", "mb#C#a.b#c.d", 0, kSmsConnect, nullptr, "", "", {"a", "b", "a.b", ""},
                {"c", "d", "c.d", ""}},
        SmsCase{"disconnectLowerCase", "mb#d#a.b#c.d.e.f", 0, kSmsDisconnect, nullptr, "", "", {"a", "b", "a.b", ""},
                {"c", "d", "c.d.e.f", "e.f"}},
        SmsCase{"leadingDot", "mb#c#.r1#P2.r2", -2, kSmsConnect, nullptr, "", "", {"", "", ".r1", ""}},
        SmsCase{"noDot", "mb#c#PSAPradio#P2.r2", -2, kSmsConnect, nullptr, "", "", {"", "", "PSAPradio", ""}},
        SmsCase{"emptyNameAfterTheDot", "mb#c#P.#Q.r", -2, kSmsConnect, nullptr, "", "", {"P", "", "P.", ""}},
        SmsCase{"emptyNameBetweenTheDots", "mb#c#P..a#Q.r", -2, kSmsConnect, nullptr, "", "", {"P", "", "P..a", ""}},
        SmsCase{"emptyAlias", "mb#c#P.r.#Q.r", -2, kSmsConnect, nullptr, "", "", {"P", "r", "P.r.", ""}},
        SmsCase{"secondResourceMissing", "mb#c#P.r", -2, kSmsConnect, nullptr, "", "", {"P", "r", "P.r", ""}},
        SmsCase{"token60Characters", "mb#c#" + kToken60 + "#Q.s", 0, kSmsConnect, nullptr, "", "",
                {"PSAP", "rrrrrrrrrrrrrrrrrrr", kToken60.c_str(), ""}, {"Q", "s", "Q.s", ""}},
        SmsCase{"token61Characters", "mb#c#" + kToken61 + "#Q.s", -2, kSmsConnect, nullptr},
        SmsCase{"fieldsCut", "mb#c#ABCDEFGHIJKLMNOPQRST.abcdefghijklmnopqrst.0123456789abcdef#Q.s", 0, kSmsConnect,
                nullptr, "", "",
                {"ABCDEFGHIJKLMNOPQRS", "abcdefghijklmnopqrs", "ABCDEFGHIJKLMNOPQRST.abcdefghijklmnopqrst.0123456789abcdef",
                 "0123456789abcde"},
                {"Q", "s", "Q.s", ""}}),
    [](const ::testing::TestParamInfo<SmsCase>& info) { return std::string(info.param.name); });

// The error text never runs past the buffer the caller gave.
TEST(SmsErrorText, IsCutToTheCallersBuffer)
{
    // The second array lies right behind the text, so an error message written too far would
    // change it.
    struct {
        char text[8];
        char after[8];
    } buffer;
    std::memset(&buffer, '#', sizeof(buffer));
    // Seven bytes: six characters and the NUL. The parser finds the first token "xmb" and replaces
    // the text with its message, of which seven characters and a NUL fit.
    std::memcpy(buffer.text, "xmb#l#", 7);
    SMSmsgData data{};
    EXPECT_EQ(SMSMsgParser(buffer.text, sizeof(buffer.text), &data), -2);
    EXPECT_STREQ(buffer.text, "Invalid");
    EXPECT_EQ(std::string(buffer.after, sizeof(buffer.after)), std::string(8, '#'));

    // Uses the same buffer again for the other message. The literal's own \0 is the seventh byte
    // copied, so the text is terminated.
    std::memcpy(buffer.text, "mb#zz#\0", 7);
    EXPECT_EQ(SMSMsgParser(buffer.text, sizeof(buffer.text), &data), -1);
    EXPECT_STREQ(buffer.text, "Unknown");
    EXPECT_EQ(std::string(buffer.after, sizeof(buffer.after)), std::string(8, '#'));
}

// A text with no NUL inside its buffer is not read past the buffer.
TEST(SmsErrorText, AnUnterminatedTextIsInvalid)
{
    struct {
        char text[10];
        char after[4];
    } buffer;
    // Exactly ten characters and no NUL. Reading on would find "xyz" and take "pwxyz" as the
    // password, so the whole text must be refused and the password stay empty.
    std::memcpy(buffer.text, "mb#l#us#pw", 10);
    std::memcpy(buffer.after, "xyz", 4);
    SMSmsgData data{};
    EXPECT_EQ(SMSMsgParser(buffer.text, sizeof(buffer.text), &data), -2);
    EXPECT_STREQ(buffer.text, "Invalid S");
    EXPECT_STREQ(data.password, "");
}

// The tokenising position belongs to each call: two threads parsing at once
// each get their own record.
TEST(SmsThreads, TwoParsersAtOnceKeepTheirOwnTexts)
{
    // Both threads add to this counter, so it has to be atomic. The threads only count, and the
    // one expectation runs after they have ended.
    std::atomic<int> wrong{0};
    auto run = [&wrong](const char* text, auto check) {
        for (int i = 0; i < 20000; ++i) {
            char buffer[64] = {};
            // Copied afresh in each round, because the parser puts NULs into the text it splits.
            std::strcpy(buffer, text);
            SMSmsgData data{};
            if (SMSMsgParser(buffer, sizeof(buffer), &data) != 0 || !check(data)) ++wrong;
        }
    };
    // The two texts differ in command and fields, so a position shared between the calls would
    // show as a wrong command, a wrong field or a failed parse.
    std::thread connect(run, "mb#c#North.radio1#South.radio2.al", [](const SMSmsgData& d) {
        return d.command == kSmsConnect && std::strcmp(d.first.resourceName, "radio1") == 0 &&
               std::strcmp(d.second.logicalAlias, "al") == 0;
    });
    std::thread login(run, "mb#l#operator#secret", [](const SMSmsgData& d) {
        return d.command == kSmsLogin && std::strcmp(d.userName, "operator") == 0 &&
               std::strcmp(d.password, "secret") == 0;
    });
    // Both joins must come before the count is read, and before the counter the threads refer to
    // goes out of scope.
    connect.join();
    login.join();
    EXPECT_EQ(wrong.load(), 0);
}

// With the parser's trace switched on, neither the password nor the text
// carrying it shows in the log.
TEST(SmsTrace, NeverShowsThePassword)
{
    // The trace switch is global to the process, so its old value is put back after the call for
    // the tests that follow.
    const int saved = printingArray[50];
    printingArray[50] = 1;
    char buffer[64] = "mb#l#operator#Xy7-secret";
    SMSmsgData data{};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc = SMSMsgParser(buffer, sizeof(buffer), &data);
    // Both streams are joined, so the check holds whichever of them the log writes to.
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    printingArray[50] = saved;
    EXPECT_EQ(rc, 0);
    // Shows that the trace was really on; with no output at all the two checks below would pass
    // without proving anything.
    EXPECT_NE(out.find("SMSmsgParser start"), std::string::npos);
    EXPECT_EQ(out.find("Xy7-secret"), std::string::npos);
    // The user name stands in the same text as the password, so it must not appear either.
    EXPECT_EQ(out.find("operator"), std::string::npos);
}

}  // namespace
