/*
 * Checks ParseArgs from outside: the return value and filled buffers for command lines it accepts,
 * and the exit status and standard error for those that end the process. CommandLine holds the
 * words, the argv built from them and the three output buffers, so a test builds one and calls
 * parse() on it. Cases that exit run in a death test's child process, which leaves the test
 * program itself running. The limit cases take their lengths from the ARG constants and so follow
 * the buffer sizes.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "parseArgs.h"

namespace {

// argv from a list of words; the buffers ParseArgs fills.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char*> argv;
    char confFile[ARG_CONF_FILE_LEN] = {};
    char userName[ARG_USER_NAME_LEN] = {};
    char password[ARG_PASSWORD_LEN] = {};
    // The pointers go to the member's strings, not to the moved-from parameter, and hold only
    // while words is left unchanged. A copy of this struct would still point into the original.
    explicit CommandLine(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string& word : words) argv.push_back(word.data());
        // argv ends with a null pointer, as it does for main; argc comes from words and does not
        // count it.
        argv.push_back(nullptr);
    }
    int parse() { return ParseArgs(static_cast<int>(words.size()), argv.data(), confFile, userName, password, "4.8"); }
};

TEST(ParseArgs, OptionsFillTheBuffersAndNothingIsPrinted)
{
    CommandLine line({"tool", "-c", "/etc/module.conf", "-u", "admin", "-p", "s3cret-pw"});
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // An accepted line returns its full word count: the program name and three pairs give 1 + 3 *
    // 2 = 7.
    EXPECT_EQ(line.parse(), 7);
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(line.confFile, "/etc/module.conf");
    EXPECT_STREQ(line.userName, "admin");
    EXPECT_STREQ(line.password, "s3cret-pw");
    EXPECT_EQ(out.find("s3cret-pw"), std::string::npos);
}

TEST(ParseArgs, OneOptionIsEnough)
{
    CommandLine line({"tool", "-u", "admin"});
    EXPECT_EQ(line.parse(), 3);
    EXPECT_STREQ(line.userName, "admin");
    EXPECT_STREQ(line.confFile, "");
}

struct ExitCase {
    const char* name;
    std::vector<std::string> words;
    int status;
    const char* output;  // a regular expression over standard error
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
class ParseArgsExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ParseArgsExit, EndsTheProcess)
{
    const ExitCase& c = GetParam();
    // The command line is built and parsed in the child, so a parse() that returns fails the case.
    // The pattern is searched for anywhere in standard error unless it is anchored with ^ and $.
    EXPECT_EXIT(CommandLine(c.words).parse(), ::testing::ExitedWithCode(c.status), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ParseArgsExit,
    ::testing::Values(
        ExitCase{"help", {"tool", "-h"}, 0,
                 "-h: help\n-v: version\n-n: version name\n-c <conf file>: use <conf file>\n"
                 "-u <user name>: use <user name>\n-p <password>: use <password>\n"},
        ExitCase{"versionName", {"tool", "-n"}, 255, "^4\\.8\n$"},
        ExitCase{"version", {"tool", "-v"}, 255, "Module version: 4\\.8\nCompilation time "},
        ExitCase{"unknownOption", {"tool", "-x"}, 255, "use -h for help\n"},
        ExitCase{"noOption", {"tool"}, 255, "use -h for help\n"},
        ExitCase{"argumentLeftOver", {"tool", "-c", "a.conf", "extra"}, 255, "use -h for help\n"},
        ExitCase{"missingArgument", {"tool", "-c"}, 255, "use -h for help\n"},
        ExitCase{"passwordTooLong", {"tool", "-p", std::string(ARG_PASSWORD_LEN, 'p')}, 255,
                 "^argument of -p is too long\nuse -h for help\n$"},
        ExitCase{"userNameTooLong", {"tool", "-u", std::string(ARG_USER_NAME_LEN, 'u')}, 255,
                 "argument of -u is too long"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST(ParseArgs, LongestArgumentsThatFit)
{
    // One character below the limit leaves room for the closing NUL; a password of the full
    // ARG_PASSWORD_LEN is refused in the passwordTooLong case.
    CommandLine line({"tool", "-p", std::string(ARG_PASSWORD_LEN - 1, 'p'), "-c", std::string(ARG_CONF_FILE_LEN - 1, 'c')});
    EXPECT_EQ(line.parse(), 5);
    EXPECT_EQ(std::string(line.password), std::string(ARG_PASSWORD_LEN - 1, 'p'));
    EXPECT_EQ(std::string(line.confFile).size(), ARG_CONF_FILE_LEN - 1);
}

}  // namespace
