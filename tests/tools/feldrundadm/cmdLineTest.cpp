// The tool's command line, on the real program with neither vault nor
// database: every refused line gets its message, a usage hint and status 2,
// and no database connection is tried (a listener on the database port sees
// none).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmdArgs.h"
#include "cmdValidator.h"
#include "tempTree.h"

// Two routes check the command line here. Most tests spawn the real binary and compare its exit
// status and captured output streams; the others hand an argument vector straight to
// CmdArgs::Parse and look at the command, switches and help flag it leaves. The refused and help
// lines are table rows that feed one test body, whose fixture opens a loopback listener before the
// spawn, passes its port to the child and looks for a pending connection once the child has ended.
// The parsing tests have tables of their own or build longer lines by hand.
extern char** environ;

namespace {

// The status stays -1 when the child could not be started or was killed by a signal, so such a run
// can never pass for an expected 0 or 2.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file without newline translation. A file that cannot be opened yields an empty
// string, the same as a child that wrote nothing, so the exit status has to tell those two apart.
std::string content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with `args`, FELDRUND_ROOT an empty folder and the database
// port `dbPort`.
Outcome runTool(const std::vector<std::string>& args, const TempTree& tree, int dbPort)
{
    // The first element is both the path to start and the child's argv[0]. posix_spawn, unlike
    // posix_spawnp, does not search PATH, so the macro has to hold a usable path.
    std::vector<std::string> all = {FELDRUNDADM_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside `all`, so that vector must neither grow nor go away
    // before the spawn. The same holds for `envText` below.
    for (std::string& a : all) argv.push_back(&a[0]);
    // posix_spawn takes no count; the null pointer is what ends the array.
    argv.push_back(nullptr);
    // These three entries are the child's entire environment. A database or tool variable set in
    // the shell that runs the tests therefore cannot change the result. MYSQL_TCP_PORT is the
    // variable from which the MySQL client library takes its default port.
    std::vector<std::string> envText = {"FELDRUND_ROOT=" + tree.root(), "MYSQL_TCP_PORT=" + std::to_string(dbPort),
                                        "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(&e[0]);
    env.push_back(nullptr);
    const std::string out = tree.path("out"), err = tree.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files rather than pipes, so the parent can wait first and read afterwards; a
    // child filling a pipe that nobody reads would block forever. O_TRUNC lets a second run in the
    // same tree start with empty files.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Outcome outcome;
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so anything but 0 means there
    // is no child to wait for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
        int status = 0;
        // Waiting comes before reading: only then is the output complete and any connection
        // attempt already made. There is no time limit, so a tool that hangs also hangs the test.
        waitpid(pid, &status, 0);
        // WEXITSTATUS has a meaning only after a normal exit; death by signal is mapped to -1.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = content(out);
    outcome.err = content(err);
    return outcome;
}

// One command line and the answer it must get. To cover another line, add a row to one of the
// tables; the test body stays as it is.
struct LineCase {
    // Becomes part of the test's name, so it has to be unique within its table and hold only
    // letters, digits and underscores.
    const char* name;
    // Handed over byte for byte with no shell between, so a row can hold a trailing space, an
    // empty value or a byte that is not UTF-8. Sixteen umlauts, for instance, are 32 bytes, yet
    // the expected message counts 16 characters.
    std::vector<std::string> args;
    int status;
    // Matched as a substring, so a row may give just the beginning of a message. A row that ends
    // in a newline also pins the end: "Mandatory switch is missing: -dtrap\n" fails if more text
    // follows the switch.
    const char* message;  // in standard error after "ERROR: "; null for a help line
};

// Each case gets its own folder and its own listener, so a connection made in one case cannot be
// counted in another.
class CommandLine : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing the structure leaves the port at 0, which asks the kernel for any free port;
        // test programs running side by side do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        // Without listen a connection attempt would be refused and leave no trace. With it the
        // kernel completes the handshake by itself and queues the connection, although accept is
        // never called.
        ASSERT_EQ(listen(listener_, 4), 0);
        // The port exists only after bind, so it is read back here; it arrives in network byte
        // order and is converted for the child's environment text.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so the socket is closed on
    // that path too.
    void TearDown() override { close(listener_); }
    // Meaningful only after runTool has returned. A queued connection makes the listener readable,
    // and since the child has already ended, a timeout of 0 is enough: nothing can arrive later.
    bool connectionTried()
    {
        pollfd p{listener_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    TempTree tree_;
    int listener_ = -1;
    int port_ = 0;
};

// Runs for every row of the tables built on this fixture. A null message selects the help branch,
// any other the refusal branch; the status and the absence of a connection are checked for both.
TEST_P(CommandLine, IsAnsweredWithItsMessageAndStatus)
{
    const LineCase& c = GetParam();
    const Outcome o = runTool(c.args, tree_, port_);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.message != nullptr) {
        // The child's standard error is streamed into each failure, so a changed wording shows up
        // in the test log without running the tool by hand.
        EXPECT_NE(o.err.find(std::string("ERROR: ") + c.message), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("feldrundadm --help"), std::string::npos) << o.err;
    } else {
        // Position 0 means the usage text must be the very first thing printed, not merely appear
        // somewhere.
        EXPECT_EQ(o.out.find("Usage: feldrundadm"), 0u) << o.out;
        EXPECT_EQ(o.err, "");
    }
    EXPECT_FALSE(connectionTried());
}

// Several rows rely on abbreviation. "update_g" begins one command only, so it is taken and then
// refused for its missing switch, while "-manager_i" begins both -manager_id and -manager_ip and
// is refused as a switch. In "-pip setip" the switch swallows the command word as its value, which
// leaves no command.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLine,
    ::testing::Values(
        LineCase{"ShortenedCommandWord", {"update_g"}, 2, "Mandatory switch is missing"},
        LineCase{"OneLetterCommandWord", {"a", "-manager_id", "1"}, 2, "Mandatory switch is missing"},
        LineCase{"PrefixOfTwoSwitches", {"update_snmp", "-manager_i", "5"}, 2,
                 "Cmd line parsing error Incorrect command line syntax -manager_i"},
        LineCase{"SwitchLastWithoutValue", {"update_omc_sites", "-pip"}, 2,
                 "Cmd line parsing error Argument value was not supplied -pip"},
        LineCase{"SwitchFollowedBySwitch", {"setip", "-pip", "-bip", "10.0.0.1"}, 2,
                 "Cmd line parsing error Option argument looks like another option -pip"},
        LineCase{"RepeatedSwitch", {"setip", "-pip", "10.0.0.1", "-pip", "10.0.0.2"}, 2,
                 "Two identical arguments specified"},
        LineCase{"TwoCommands", {"db_backup", "ntp"}, 2, "more than one command specified"},
        // A word that is no command is set aside.
        LineCase{"UnknownWordAfterCommand", {"db_pass_update", "foo"}, 2, "Mandatory switch is missing"},
        LineCase{"UnknownWordAlone", {"Db_backup"}, 2, "No command specified"},
        LineCase{"AmbiguousWord", {"update"}, 2,
                 "No command specified (\"update\" begins update_omc_sites, update_geographic_area, update_snmp)"},
        LineCase{"AmbiguousWordBesideACommand", {"update", "db_pass_update"}, 2, "Mandatory switch is missing"},
        LineCase{"DoubleDashOfSingleDashSwitch", {"delete_snmp", "--dtrap", "3"}, 2,
                 "Cmd line parsing error Invalid switch --dtrap"},
        LineCase{"UnknownCombinedSwitch", {"setip", "-x=5"}, 2, "Cmd line parsing error Invalid switch -x"},
        LineCase{"NoArguments", {}, 2, "No command specified"},
        LineCase{"ValueTakesTheCommandWord", {"-pip", "setip"}, 2, "No command specified"},
        LineCase{"MandatorySwitchMissing", {"db_pass_update"}, 2, "Mandatory switch is missing"},
        LineCase{"ForeignSwitch", {"db_pass_update", "-uname", "wexl", "-pip", "10.0.0.1"}, 2,
                 "Unsupported switch is provided -pip"},
        LineCase{"FourOfFiveSwitches",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "10.0.0.1", "-community_string", "c",
                  "-manager_port", "162"},
                 2, "Mandatory switch is missing"},
        LineCase{"ShowSnmpIsAWord", {"show_snmp", "db_backup"}, 2, "more than one command specified"},
        LineCase{"AddSnmpBadPortBeforeAnyConnection",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "10.0.0.1", "-community_string", "c",
                  "-manager_port", "70000", "-manager_enable", "1"},
                 2, "-manager_port must be 1 to 65535: 70000"},
        LineCase{"LongHelp", {"--help"}, 0, nullptr},
        LineCase{"ShortHelp", {"-h"}, 0, nullptr},
        LineCase{"HelpWord", {"help"}, 0, nullptr},
        LineCase{"HelpWithCommand", {"db_pass_update", "--help"}, 0, nullptr}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A command word without a command does nothing and says nothing.
TEST(CommandWord, WithoutACommandDoesNothing)
{
    TempTree tree;
    // This test has no listener, so it judges the run by status and output alone.
    const Outcome o = runTool({"show_primary_omc_server"}, tree, 1);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

TEST(Usage, NamesEveryCommandWordAndItsSwitches)
{
    TempTree tree;
    const Outcome o = runTool({"--help"}, tree, 1);
    // The expected words come from the tool's own option table, so a row added there with id 3
    // must also appear in the help text or this test fails. The one word skipped is the one that
    // does nothing.
    for (const OptionRow& row : optionRows()) {
        if (row.id != 3 || std::string(row.text) == "show_primary_omc_server") continue;
        // The newline and two spaces demand that the word starts an indented line of its own; a
        // mention in the middle of a sentence does not count.
        EXPECT_NE(o.out.find(std::string("\n  ") + row.text), std::string::npos) << row.text;
    }
    for (const char* text : {"db_pass_update -uname <value>", "update_geographic_area -gname <value>",
                             "setip [-bip <value>] [-pip <value>]", "-manager_enable <value>", "Exit status"})
        EXPECT_NE(o.out.find(text), std::string::npos) << text;
}

// What a line that is accepted holds.
struct ParsedCase {
    const char* name;
    std::vector<std::string> args;
    std::string command;
    // In the order given on the line, with abbreviations written out but the dashes kept as typed.
    std::vector<std::pair<std::string, std::string>> switches;
};

// These cases call the parser within the test process: no child, no environment and no check of
// which switches a command needs.
class AcceptedLine : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(AcceptedLine, HoldsItsCommandAndSwitches)
{
    std::vector<std::string> all = {"feldrundadm"};
    all.insert(all.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> argv;
    // No null pointer is appended here, unlike in runTool, so the count passed to Parse is the
    // only bound on the array.
    for (std::string& a : all) argv.push_back(&a[0]);
    CmdArgs args;
    ASSERT_NO_THROW(args.Parse(static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(args.commandName, GetParam().command);
    // Copied into plain pairs so that one comparison covers the number, order, names and values of
    // the switches.
    std::vector<std::pair<std::string, std::string>> got;
    for (const ArgNameValue& s : args.switches) got.emplace_back(s.name, s.value);
    EXPECT_EQ(got, GetParam().switches);
}

// Builds 49 arguments: the command, 14 switches with a value each (28) and 20 help flags. No
// switch is repeated, because the one-dash and two-dash forms count as different names; a true
// repeat would be refused.
std::vector<std::string> manyValues()
{
    std::vector<std::string> args = {"setip"};
    const char* names[] = {"-pip", "--pip", "-bip", "--bip", "-uname", "--uname", "-gname", "--gname", "-dtrap",
                           "-manager_id", "-manager_ip", "-community_string", "-manager_port", "-manager_enable"};
    for (const char* n : names) {
        args.push_back(n);
        args.push_back(std::string(200, 'v'));
    }
    for (int i = 0; i < 20; ++i) args.push_back("--help");  // help is a flag: repeats are harmless
    return args;
}

// "-pi" is completed to -pip because no other switch begins that way. "-bip=" is a switch with an
// empty value, not one lacking its value. -pip beside --pip is kept as two entries, whereas -pip
// given twice is refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, AcceptedLine,
    ::testing::Values(
        ParsedCase{"ShortenedSwitch", {"setip", "-pi", "10.0.0.1"}, "setip", {{"-pip", "10.0.0.1"}}},
        ParsedCase{"CombinedValue", {"setip", "-pip=10.0.0.1", "-bip="}, "setip", {{"-pip", "10.0.0.1"}, {"-bip", ""}}},
        ParsedCase{"BothDashForms", {"update_omc_sites", "-pip", "1.1.1.1", "--pip", "2.2.2.2"}, "update_omc_sites",
                   {{"-pip", "1.1.1.1"}, {"--pip", "2.2.2.2"}}},
        ParsedCase{"CommandAfterSwitches", {"-uname", "wexl", "db_pass_update"}, "db_pass_update", {{"-uname", "wexl"}}}),
    [](const ::testing::TestParamInfo<ParsedCase>& info) { return std::string(info.param.name); });

TEST(AcceptedLine, MoreThanFortyNineArgumentsParseLikeAShortLine)
{
    std::vector<std::string> all = {"feldrundadm"};
    const std::vector<std::string> rest = manyValues();
    all.insert(all.end(), rest.begin(), rest.end());
    // The program name brings the total to 50. Should the list in manyValues shrink, this stops
    // the test instead of letting it pass on a short line.
    ASSERT_GT(all.size(), 49u);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    CmdArgs args;
    ASSERT_NO_THROW(args.Parse(static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(args.commandName, "setip");
    EXPECT_EQ(args.switches.size(), 14u);
    EXPECT_TRUE(args.help);
}

// Compares the whole message, so a name cut at some buffer length would fail. The "=1" is split
// off before the switch is reported and must not appear in the text.
TEST(AcceptedLine, ALongUnknownSwitchIsNamedWhole)
{
    const std::string name = "-" + std::string(300, 'q');
    std::vector<std::string> all = {"feldrundadm", "setip", name + "=1"};
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    CmdArgs args;
    try {
        // The 3 is the size of `all`: program name, command and the long switch.
        args.Parse(3, argv.data());
        // Reached only if Parse returned normally; without it an accepted switch would let the
        // test pass unnoticed.
        FAIL() << "accepted";
    } catch (const ArgException& e) {
        EXPECT_EQ(std::string(e.what()), "Cmd line parsing error Invalid switch " + name);
    }
}

}  // namespace

// The refusals name what was wrong: the switch, or the words an abbreviation
// could mean; a value too long for its column is refused, not cut.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CommandLine,
    ::testing::Values(
        LineCase{"AmbiguousAbbreviationListsItsWords", {"show_s"}, 2,
                 "No command specified (\"show_s\" begins show_server_sites_table, show_snmp)"},
        LineCase{"AmbiguousSwitchListsItsSwitches", {"add_snmp", "-manager_", "1"}, 2,
                 "Cmd line parsing error Incorrect command line syntax -manager_ (it begins -manager_id, -manager_ip, "
                 "-manager_port, -manager_enable)"},
        LineCase{"MissingSwitchIsNamed", {"delete_snmp"}, 2, "Mandatory switch is missing: -dtrap\n"},
        LineCase{"SecondMissingSwitchIsNamed",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "10.0.0.1", "-manager_port", "162", "-manager_enable",
                  "1"},
                 2, "Mandatory switch is missing: -community_string\n"},
        LineCase{"RepeatedSwitchIsNamed", {"update_omc_sites", "-pip", "10.0.0.1", "-pip", "10.0.0.2"}, 2,
                 "Two identical arguments specified: -pip\n"},
        LineCase{"CommunityStringLongerThanItsLimit",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "10.0.0.1", "-community_string",
                  std::string(16, 'c'), "-manager_port", "162", "-manager_enable", "1"},
                 2, "-community_string holds at most 15 characters, not 16\n"},
        LineCase{"BadIdNamesItsSwitch", {"delete_snmp", "-dtrap", "x"}, 2,
                 "-dtrap must be a number from 1 to 999999999: x\n"},
        LineCase{"BadAddressNamesItsSwitch",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "10.0.0", "-community_string", "c", "-manager_port",
                  "162", "-manager_enable", "1"},
                 2, "-manager_ip must be a dotted IPv4 address without leading zeros (as 10.0.0.1): 10.0.0\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A value a command would store wrongly, or a command with nothing to do, is
// refused from the switches alone: status 2, before any connection.
INSTANTIATE_TEST_SUITE_P(
    BadValues, CommandLine,
    ::testing::Values(
        LineCase{"SetIpWithoutSwitches", {"setip"}, 2,
                 "setip has nothing to do: give -pip (the main site's address), -bip (the redundant site's) or both; "
                 "nothing was written\n"},
        LineCase{"SetIpLeadingZeros", {"setip", "-pip", "010.000.000.001"}, 2,
                 "-pip must be a dotted IPv4 address without leading zeros (as 10.0.0.1): 010.000.000.001; nothing "
                 "was written\n"},
        LineCase{"SetIpSecondBadAddress", {"setip", "-pip", "10.0.0.1", "-bip", "10.0.0.2 "}, 2,
                 "-bip must be a dotted IPv4 address without leading zeros (as 10.0.0.1): 10.0.0.2 ; nothing was "
                 "written\n"},
        LineCase{"SetIpOneAddressForBothSites", {"setip", "-pip", "10.0.0.1", "-bip", "10.0.0.1"}, 2,
                 "the main and the redundant server site cannot both be 10.0.0.1; nothing was written\n"},
        LineCase{"UpdateSitesMainAddressNotAnAddress", {"update_omc_sites", "-pip", "notanip"}, 2,
                 "-pip must be a dotted IPv4 address without leading zeros (as 10.0.0.1): notanip; nothing was "
                 "written\n"},
        LineCase{"UpdateSitesMainAddressEmpty", {"update_omc_sites", "-pip="}, 2,
                 "-pip must be a dotted IPv4 address without leading zeros (as 10.0.0.1): ; nothing was written\n"},
        LineCase{"AddSnmpLeadingZeros",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "010.000.000.001", "-community_string", "c",
                  "-manager_port", "162", "-manager_enable", "1"},
                 2, "-manager_ip must be a dotted IPv4 address without leading zeros (as 10.0.0.1): 010.000.000.001\n"},
        LineCase{"AddSnmpCommunityCountsCharacters",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "10.0.0.1", "-community_string",
                  "äöüäöüäöüäöüäöüä", "-manager_port", "162", "-manager_enable", "1"},
                 2, "-community_string holds at most 15 characters, not 16\n"},
        LineCase{"AddSnmpCommunityNotText",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "10.0.0.1", "-community_string", "pub\xfflic",
                  "-manager_port", "162", "-manager_enable", "1"},
                 2, "-community_string must be UTF-8 text\n"},
        LineCase{"AddSnmpEnableTwo",
                 {"add_snmp", "-manager_id", "1", "-manager_ip", "10.0.0.1", "-community_string", "c",
                  "-manager_port", "162", "-manager_enable", "2"},
                 2, "-manager_enable must be 0 or 1: 2\n"},
        LineCase{"UpdateSnmpIdZero", {"update_snmp", "-manager_id", "0"}, 2,
                 "-manager_id must be a number from 1 to 999999999: 0\n"},
        LineCase{"DeleteSnmpOneBadIdOfTwo", {"delete_snmp", "-dtrap", "4", "-dtrap=-1"}, 2,
                 "Two identical arguments specified: -dtrap\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(Usage, SpellsItsWordsAndShowsOneDashSwitches)
{
    TempTree tree;
    const Outcome o = runTool({"--help"}, tree, 1);
    EXPECT_NE(o.out.find("delete snmp entry"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("update snmp entry"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("sys_pass_update -uname <value>"), std::string::npos) << o.out;
    const size_t commands = o.out.find("Commands:");
    // Has to stop the test here: used as a starting offset, npos would make the next search find
    // nothing and succeed for the wrong reason.
    ASSERT_NE(commands, std::string::npos) << o.out;
    // Only the text from the heading onwards is searched, so a two-dash option may still appear
    // above it.
    EXPECT_EQ(o.out.find(" --", commands), std::string::npos) << o.out;
}

TEST(AcceptedLine, TheOldDoubleDashUserSwitchIsStillTaken)
{
    std::vector<std::string> all = {"feldrundadm", "sys_pass_update", "--uname", "wexl"};
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    CmdArgs args;
    ASSERT_NO_THROW(args.Parse(static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(args.commandName, "sys_pass_update");
    // Asserted rather than expected, because the next line indexes the first element.
    ASSERT_EQ(args.switches.size(), 1u);
    // The parser keeps the two-dash spelling and does not turn it into -uname, so code that looks
    // the switch up by name has to know both forms.
    EXPECT_EQ(args.switches[0].name, "--uname");
    // Both spellings are listed though the line holds just one of them, and validation must still
    // accept it.
    EXPECT_NO_THROW(CmdValidator::ValidateSwitches(args, {"-uname", "--uname"}, {}));
}
