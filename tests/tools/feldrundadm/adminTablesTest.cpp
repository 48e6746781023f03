// The trap receiver and geographic area commands on the throwaway database,
// through the real program with piped answers.
#include <gtest/gtest.h>

#include <mysql++.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "consoleInput.h"
#include "dbSession.h"
#include "testDatabase.h"
#include "toolRun.h"

using tooltest::adm;
using tooltest::env;

namespace {

// Fixture for the tests in this file. It holds its own connection to the database the tool writes
// to, so a test can seed rows with SQL, run the tool through adm(tree, ...) and read the result
// back. SetUp and TearDown run around each test, which means no test may rely on rows left by
// another.
class AdminTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        wexldb::connectPinned(db, "wexl", "127.0.0.1", "wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD"));
        // Whatever the database tests before this one left (regions on the
        // state row, say) goes: the run starts from a fresh installation,
        // and then the vault the tool reads.
        testdb::resetDatabase(db);
        // A failure here ends SetUp at once and skips the test body, but TearDown still runs, with
        // saved left empty.
        ASSERT_TRUE(tooltest::installVault(tree));
        db.query("delete from snmp_trap_manager").execute();
        // TearDown reads these columns by position, so the order here and the indexes 0 to 5 there
        // must change together. The abbreviation is not fetched; TearDown writes the literal FL
        // for it.
        saved = db.query("select state_name, l_latitude, l_longitude, r_latitude, r_longitude, user_id from state "
                         "where state_id=1").store();
    }
    void TearDown() override
    {
        db.query("delete from snmp_trap_manager").execute();
        // Row 1 is deleted and inserted again rather than updated, because a test may have removed
        // it and an update would then match nothing.
        db.query("delete from state where state_id=1").execute();
        // saved is empty when SetUp stopped at its assertion or found no row 1; saved[0] would
        // then be out of range.
        if (!saved.empty()) {
            // quote applies to the next item alone, here the name, and escapes it for SQL. The
            // coordinates go back as the text the server returned, so restoring them involves no
            // conversion through double.
            mysqlpp::Query q = db.query();
            q << "insert into state set state_id=1, state_abbriviation='FL', state_name=" << mysqlpp::quote
              << std::string(saved[0][0].c_str()) << ", l_latitude=" << saved[0][1] << ", l_longitude=" << saved[0][2]
              << ", r_latitude=" << saved[0][3] << ", r_longitude=" << saved[0][4] << ", user_id=" << saved[0][5];
            q.execute();
        }
    }
    std::string trapRow(int id)
    {
        mysqlpp::Query q = db.query();
        q << "select concat_ws(',', snmp_trap_manager_ip, snmp_trap_manager_community_string, snmp_trap_manager_port, "
             "snmp_trap_manager_enable) from snmp_trap_manager where snmp_trap_manager_id=" << id;
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? std::string("none") : std::string(rows[0][0].c_str());
    }
    mysqlpp::Row area()
    {
        return db.query("select state_name, l_latitude, l_longitude, r_latitude, r_longitude, user_id from state "
                        "where state_id=1").store()[0];
    }
    // "name|abbreviation|upper|left|lower|right|user" of row 1.
    std::string areaRecord()
    {
        // Needs row 1 to exist, since [0] is applied to the result unchecked. The row is held by
        // value because the result set is a temporary that dies at the end of this statement.
        const mysqlpp::Row row =
            db.query("select state_name, state_abbriviation, l_latitude, l_longitude, r_latitude, r_longitude, "
                     "user_id from state where state_id=1").store()[0];
        std::string text = std::string(row[0].c_str()) + "|" + row[1].c_str();
        // Columns 2 to 5 are the four coordinates. Passing them through shortestNumber keeps the
        // expected strings free of the server's number format: 40 is compared as "40", not with
        // trailing zeros.
        for (int i = 2; i < 6; ++i) text += "|" + shortestNumber(static_cast<double>(row[i]));
        return text + "|" + row[6].c_str();
    }
    // The numbers are upper latitude, left longitude, lower latitude and right longitude, the
    // order in which areaRecord prints them. user_id is set to 0 on purpose: a completed update by
    // the tool leaves 1 there, so the last field of areaRecord tells whether the row was written
    // even when every other value is unchanged. Row 1 must exist, as an update without a match
    // changes nothing.
    void setArea(const char* name, double a, double b, double c, double d)
    {
        mysqlpp::Query q = db.query();
        q << "update state set state_name=" << mysqlpp::quote << std::string(name) << ", l_latitude=" << a
          << ", l_longitude=" << b << ", r_latitude=" << c << ", r_longitude=" << d
          << ", state_abbriviation='FL', user_id=0 where state_id=1";
        q.execute();
    }

    TempTree tree;
    // The true turns on exceptions, so a failed query throws and fails the running test. That is
    // why the seeding statements have no checks of their own.
    mysqlpp::Connection db{true};
    mysqlpp::StoreQueryResult saved;
};

// Builds a complete add_snmp command line. The values are text so that a case can pass something
// that is not a number. The community string is fixed and contains an apostrophe, so each
// successful add also shows that the value survives being put into SQL. It sits at index 6, which
// RefusalsSayWhatWasWrong overwrites; keep that position when adding arguments.
std::vector<std::string> addArgs(const char* id, const char* ip, const char* port, const char* enable)
{
    return {"add_snmp", "-manager_id", id, "-manager_ip", ip, "-community_string", "pub'lic",
            "-manager_port", port, "-manager_enable", enable};
}

TEST_F(AdminTables, AddKeepsTheGivenIdSoUpdateAndDeleteFindTheRow)
{
    const auto added = adm(tree, addArgs("7", "10.1.2.3", "162", "1"));
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_EQ(trapRow(7), "10.1.2.3,pub'lic,162,1");

    // The same id with a different address, port and enable value: had the second add replaced the
    // row, trapRow would show it.
    const auto again = adm(tree, addArgs("7", "10.9.9.9", "163", "0"));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("Entry with snmp_trap_manager_id=7 already exist!!"), std::string::npos) << again.out;
    EXPECT_EQ(trapRow(7), "10.1.2.3,pub'lic,162,1");

    // The server's own load takes the enabled row.
    CCommonData common;
    {
        // server is given the address of common, so common is declared outside the block and
        // outlives it. The count is read after server has been destroyed, from what the load left
        // in common.
        SqlFunctiond server(&common);
        server.OpenDBConnection("wexl", "127.0.0.1", "wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD").c_str());
        server.LoadSnmpDefinitions(common);
    }
    // SetUp emptied the table, so row 7 is the one row there is to load.
    EXPECT_EQ(common.snmpHandler.trapSinkCount(), 1u);

    const auto removed = adm(tree, {"delete_snmp", "-dtrap", "7"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(trapRow(7), "none");
}

// One refused add_snmp call. name becomes the suffix of the test's name, so it must be unique
// within the list and made of letters, digits or underscores.
struct BadAdd {
    const char *name, *id, *ip, *port, *enable;
    const char* message;  // after "ERROR: "
};

// WithParamInterface is used instead of TestWithParam because AdminTables already derives from
// testing::Test, and TestWithParam would bring in a second copy of that base.
class AdminTablesBadAdd : public AdminTables, public ::testing::WithParamInterface<BadAdd> {};

TEST_P(AdminTablesBadAdd, IsRefusedWithStatusTwoItsMessageAndNoRow)
{
    const BadAdd& c = GetParam();
    const auto outcome = adm(tree, addArgs(c.id, c.ip, c.port, c.enable));
    EXPECT_EQ(outcome.status, 2) << outcome.out << outcome.err;
    // The newline is part of the search, so the message must end right after the quoted value:
    // "65535: 0" would not be satisfied by a line that goes on with more digits.
    EXPECT_NE(outcome.err.find(std::string("ERROR: ") + c.message + "\n"), std::string::npos) << outcome.err;
    // Counts the whole table rather than looking up the id, since an id such as x1 cannot be
    // looked up, and a row stored under some other id would be noticed too. Zero is right because
    // SetUp cleared the table.
    EXPECT_EQ(static_cast<long>(db.query("select count(*) from snmp_trap_manager").store()[0][0]), 0);
}

// A macro, not a constant, because the cases join it to the literals on either side at compile
// time to form one const char*.
#define IP_RULE "a dotted IPv4 address without leading zeros (as 10.0.0.1)"
// Each case has one wrong value among valid ones, so the message can be about that argument alone.
// 0 and 65536 lie just outside the port range. In AddressWithTab the argument holds a real tab,
// while the message is expected to show a backslash followed by t.
INSTANTIATE_TEST_SUITE_P(
    Values, AdminTablesBadAdd,
    ::testing::Values(
        BadAdd{"IdNotNumber", "x1", "10.0.0.1", "162", "1", "-manager_id must be a number from 1 to 999999999: x1"},
        BadAdd{"IdZero", "0", "10.0.0.1", "162", "1", "-manager_id must be a number from 1 to 999999999: 0"},
        BadAdd{"PortZero", "3", "10.0.0.1", "0", "1", "-manager_port must be 1 to 65535: 0"},
        BadAdd{"PortTooBig", "3", "10.0.0.1", "65536", "1", "-manager_port must be 1 to 65535: 65536"},
        BadAdd{"PortText", "3", "10.0.0.1", "abc", "1", "-manager_port must be 1 to 65535: abc"},
        BadAdd{"EnableFive", "3", "10.0.0.1", "162", "5", "-manager_enable must be 0 or 1: 5"},
        BadAdd{"AddressShort", "3", "10.0.1", "162", "1", "-manager_ip must be " IP_RULE ": 10.0.1"},
        BadAdd{"AddressQuote", "3", "10.0.0.1'", "162", "1", "-manager_ip must be " IP_RULE ": 10.0.0.1'"},
        BadAdd{"AddressLeadingZeros", "3", "010.000.000.001", "162", "1",
               "-manager_ip must be " IP_RULE ": 010.000.000.001"},
        BadAdd{"AddressWithTab", "3", "10.0.0.1\t", "162", "1", "-manager_ip must be " IP_RULE ": 10.0.0.1\\t"}),
    [](const ::testing::TestParamInfo<BadAdd>& info) { return std::string(info.param.name); });

// input is the complete standard input of the run, one line per answer. row is compared with
// trapRow afterwards, whether or not the run succeeded.
struct UpdateCase {
    const char* name;
    const char* input;
    int status;
    const char* row;  // afterwards
};

class AdminTablesUpdate : public AdminTables, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(AdminTablesUpdate, DialogueWritesWhatWasAccepted)
{
    ASSERT_EQ(adm(tree, addArgs("4", "10.1.1.1", "162", "1")).status, 0);
    const UpdateCase& c = GetParam();
    const auto outcome = adm(tree, {"update_snmp", "-manager_id", "4"}, c.input);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    EXPECT_EQ(trapRow(4), c.row) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AdminTablesUpdate,
    ::testing::Values(UpdateCase{"EnterKeepsEverything", "\n\n\n\n", 0, "10.1.1.1,pub'lic,162,1"},
                      UpdateCase{"BadAnswersAskedAgain", "10.0.0\n10.2.2.2\nnew\n12a\n99999\n1162\n10\n0\n", 0,
                                 "10.2.2.2,new,1162,0"},
                      UpdateCase{"LeadingZerosAskedAgain", "010.002.002.002\n10.2.2.2\n\n\n\n", 0,
                                 "10.2.2.2,pub'lic,162,1"},
                      UpdateCase{"LongCommunityAskedAgain", "\n0123456789abcdef\n0123456789abcde\n\n\n", 0,
                                 "10.1.1.1,0123456789abcde,162,1"},
                      UpdateCase{"EndOfInputChangesNothing", "10.2.2.2\nnew\n", 1, "10.1.1.1,pub'lic,162,1"}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// Every refused answer says why before the question comes again; a row
// written before these checks keeps no value they refuse.
TEST_F(AdminTables, RefusedAnswersSaySoAndAStoredBadValueIsNotKept)
{
    ASSERT_EQ(adm(tree, addArgs("4", "10.1.1.1", "162", "1")).status, 0);
    // Eight lines for four questions: a bad answer, then an empty line that keeps the stored
    // value. The row must therefore come out unchanged although each question was asked twice.
    const auto outcome = adm(tree, {"update_snmp", "-manager_id", "4"},
                             "010.1.1.1\n\n0123456789abcdef\n\nx\n\n2\n\n");
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    for (const char* said : {"Not a valid IP (a dotted IPv4 address without leading zeros, as 10.0.0.1)",
                             "An answer holds at most 15 characters; please enter the community string again",
                             "The port must be 1 to 65535", "The enable value must be 0 or 1"})
        EXPECT_NE(outcome.out.find(said), std::string::npos) << said << "\n" << outcome.out;
    EXPECT_EQ(trapRow(4), "10.1.1.1,pub'lic,162,1");

    // Written with SQL because the tool itself refuses both values.
    db.query("update snmp_trap_manager set snmp_trap_manager_ip='010.1.1.1', snmp_trap_manager_port=0 "
             "where snmp_trap_manager_id=4").execute();
    const auto kept = adm(tree, {"update_snmp", "-manager_id", "4"}, "\n10.1.1.9\n\n\n163\n\n");
    EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
    EXPECT_NE(kept.out.find("The current value 010.1.1.1 cannot be kept"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("The current value 0 cannot be kept"), std::string::npos) << kept.out;
    EXPECT_EQ(trapRow(4), "10.1.1.9,pub'lic,163,1");
}

// Stored values with tabs and ends of line are shown escaped: one line per
// row, the columns where the header puts them.
TEST_F(AdminTables, ShowSnmpKeepsItsColumnsWhateverTheValues)
{
    // The C++ escapes put a real tab and a real newline into the SQL text. The insert names no
    // columns, so it depends on the table's order: id, address, community string, port, enable.
    db.query("insert into snmp_trap_manager values (5, '10.0.0.5', 'pub\tli\nc', 162, 1)").execute();
    const auto outcome = adm(tree, {"show_snmp"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The double backslashes expect the two-character forms in the output, while the single \t are
    // the real tabs that lay out the table.
    EXPECT_NE(outcome.out.find("|\t5\t|   10.0.0.5     |\t\tpub\\tli\\nc\t |\t162\t   |\t     1\t       |\n"),
              std::string::npos)
        << outcome.out;
    // Counts all line ends in the output: had the stored newline been printed raw, there would be
    // a sixth.
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 5) << outcome.out;
}

// An answer is piped in although none should be read. The check that the address prompt is absent
// shows that the id is looked up before the first question.
TEST_F(AdminTables, UpdateOfAMissingIdAsksNothing)
{
    const auto outcome = adm(tree, {"update_snmp", "-manager_id", "9"}, "10.2.2.2\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.out.find("Entry with snmp_trap_manager_id=9 doesn't exist!!"), std::string::npos);
    EXPECT_EQ(outcome.out.find("trap_manager_ip=("), std::string::npos);
}

// record is compared with areaRecord after the run, and input holds the lines typed at the menu.
struct MenuCase {
    const char* name;
    const char* input;
    int status;
    const char* record;  // afterwards
    const char* said;    // in standard output; null for nothing in particular
};

// Must stay equal to what areaRecord gives after setArea("Before", 40, 2, 30, 4), which the menu
// test calls first. The final 0 is the user_id set there, so a case expecting this string also
// shows that the row was not written.
constexpr const char* kBefore = "Before|FL|40|2|30|4|0";

class AdminTablesMenu : public AdminTables, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(AdminTablesMenu, WritesTheNameAndBoxOfAValidEntryOnly)
{
    setArea("Before", 40, 2, 30, 4);
    const MenuCase& c = GetParam();
    const auto outcome = adm(tree, {"update_geographic_area", "-gname", "all"}, c.input);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    EXPECT_EQ(areaRecord(), c.record);
    if (c.said != nullptr) {
        EXPECT_NE(outcome.out.find(c.said), std::string::npos) << c.said << "\n" << outcome.out;
    }
}

// Choosing 5 replaces the name and the box and sets user_id to 1, while FL from setArea stays, as
// the Texas case makes plain. A refused entry is followed by 5 to show that the menu asks again.
// Quitting and running out of input both leave the row alone but differ in status: 0 for a
// deliberate q, 1 when the input ends.
INSTANTIATE_TEST_SUITE_P(
    Answers, AdminTablesMenu,
    ::testing::Values(
        MenuCase{"Five", "5\n", 0, "California|FL|42|-124.65|32.5|-114.3|1", nullptr},
        MenuCase{"TexasLeavesTheAbbreviation", "43\n", 0, "Texas|FL|36.5|-106.5|26|-94.2|1", nullptr},
        MenuCase{"ZeroSaysWhy", "0\n5\n", 0, "California|FL|42|-124.65|32.5|-114.3|1",
                 "The state number must be 1 to 50 (or q to quit), not 0\n"},
        MenuCase{"FiftyOneSaysWhy", "51\n5\n", 0, "California|FL|42|-124.65|32.5|-114.3|1",
                 "The state number must be 1 to 50 (or q to quit), not 51\n"},
        MenuCase{"TextSaysWhy", "abc\n5\n", 0, "California|FL|42|-124.65|32.5|-114.3|1",
                 "The state number must be 1 to 50 (or q to quit), not abc\n"},
        MenuCase{"QuitChangesNothing", "0\nq\n", 0, kBefore, "Nothing changed\n"},
        MenuCase{"EndOfInput", "51\n", 1, kBefore, "Input ended; nothing changed"}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// The typed dialogue: one bad answer per case, said and asked again (the
// answers after it make the dialogue end), or the end of the input. The
// stored area is Before|FL|40|2|30|4; the answers in order are the name and
// the four values. The abbreviation is never asked for nor written.
struct TypedCase {
    const char* name;
    const char* gname;
    const char* input;
    int status;
    const char* record;  // afterwards
    const char* said;    // in standard output
};

// Shared by two value lists, Answers and Names, which run the same test body under different
// prefixes.
class AdminTablesTyped : public AdminTables, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(AdminTablesTyped, StoresOnlyValuesInRangeAndSaysWhyElse)
{
    setArea("Before", 40, 2, 30, 4);
    const TypedCase& c = GetParam();
    const auto outcome = adm(tree, {"update_geographic_area", "-gname", c.gname}, c.input);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    // The last field matters here: a finished dialogue leaves user_id 1 even if each value was
    // kept with Enter, and an unfinished one leaves 0.
    EXPECT_EQ(areaRecord(), c.record) << outcome.out;
    EXPECT_NE(outcome.out.find(c.said), std::string::npos) << c.said << "\n" << outcome.out;
}

// The lower latitude is limited by the upper one just entered. In UpsideDownBox the upper becomes
// 10, so 20 is refused with the range -90 to 10 and 5 is taken. In KeptLowerAboveTheNewUpper the
// upper becomes 20, so Enter cannot keep the stored 30 and 19.5 is typed instead. The long name
// has 20 characters, one over the limit, and the byte 0xff cannot occur in UTF-8.
// EndOfInputWritesNothing accepts 10 for the upper latitude, yet 40 stays stored.
INSTANTIATE_TEST_SUITE_P(
    Answers, AdminTablesTyped,
    ::testing::Values(
        TypedCase{"EnterKeepsTheStoredArea", "Before", "\n\n\n\n\n", 0, "Before|FL|40|2|30|4|1",
                  "Please enter Upper-Latitude:[40](-90 - 90):\n"},
        TypedCase{"LatitudeNinetyFive", "Before", "\n95\n41\n\n\n\n", 0, "Before|FL|41|2|30|4|1",
                  "Upper-Latitude must be a number from -90 to 90, not 95\n"},
        TypedCase{"LongitudeNotANumber", "Before", "\n\nabc\n3\n\n\n", 0, "Before|FL|40|3|30|4|1",
                  "Left-Longitude must be a number from -180 to 180, not abc\n"},
        TypedCase{"LongitudeTooFar", "Before", "\n\n\n\n-180.5\n-179.5\n", 0, "Before|FL|40|2|30|-179.5|1",
                  "Right-Longitude must be a number from -180 to 180, not -180.5\n"},
        TypedCase{"UpsideDownBox", "Before", "\n10\n\n20\n5\n\n", 0, "Before|FL|10|2|5|4|1",
                  "Please enter Lower-Latitude:[30](-90 - 90):\n"
                  "Lower-Latitude must be a number from -90 to 10, not 20\n"},
        TypedCase{"KeptLowerAboveTheNewUpper", "Before", "\n20\n\n\n19.5\n\n", 0, "Before|FL|20|2|19.5|4|1",
                  "Lower-Latitude must be a number from -90 to 20; the current 30 is not: type a value\n"},
        TypedCase{"NameTooLong", "Before", "Twenty-characters-xx\nAfter\n\n\n\n\n", 0,
                  "After|FL|40|2|30|4|1", "The state name holds at most 19 characters; type it again\n"},
        TypedCase{"NameNotText", "Before", "Bad\xff\n\n\n\n\n\n", 0, "Before|FL|40|2|30|4|1",
                  "The state name must be UTF-8 text; type it again\n"},
        TypedCase{"EndOfInputWritesNothing", "Before", "\n10\n", 1, "Before|FL|40|2|30|4|0",
                  "Input ended; nothing changed"}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

// Any -gname but "all" opens the dialogue and is not used further: the stored
// name is proposed, and a typed name, a menu state's too, changes only the
// name.
INSTANTIATE_TEST_SUITE_P(
    Names, AdminTablesTyped,
    ::testing::Values(TypedCase{"GnameIsNotTheName", "Somewhere", "\n\n\n\n\n", 0, "Before|FL|40|2|30|4|1",
                                "Please enter state name [Before]:\nPlease enter Upper-Latitude:[40](-90 - 90):\n"},
                      TypedCase{"CapitalAllOpensTheDialogue", "All", "\n\n\n\n\n", 0, "Before|FL|40|2|30|4|1",
                                "Please enter state name [Before]:\n"},
                      TypedCase{"EmptyGnameOpensTheDialogue", "", "Elsewhere\n\n\n\n\n", 0,
                                "Elsewhere|FL|40|2|30|4|1", "Please enter state name [Before]:\n"},
                      TypedCase{"MenuStateTypedKeepsTheBox", "texas", "Texas\n\n\n\n\n", 0,
                                "Texas|FL|40|2|30|4|1",
                                "Please enter state name [Before]:\nPlease enter Upper-Latitude:[40](-90 - 90):\n"}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

// The prompts show what is stored in its shortest form, and what is typed is
// stored exactly.
TEST_F(AdminTables, PromptsShowNumbersAsTypedAndTheRowKeepsThem)
{
    setArea("Florida", 31.3, -87.7, 23, -79.5);
    // Enter keeps the name and the upper latitude, the third line is the left longitude, and the
    // last two keep the rest. Eleven significant digits would expose a value cut to six on its way
    // to the row.
    const auto outcome = adm(tree, {"update_geographic_area", "-gname", "Florida"}, "\n\n42.123456789\n\n\n");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("Please enter Upper-Latitude:[31.3](-90 - 90):"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Please enter Lower-Latitude:[23](-90 - 90):"), std::string::npos) << outcome.out;
    // Catches a prompt that prints the number with a fixed count of decimals, which the searches
    // above would not rule out elsewhere in the output.
    EXPECT_EQ(outcome.out.find("31.30000"), std::string::npos) << outcome.out;
    EXPECT_EQ(areaRecord(), "Florida|FL|31.3|42.123456789|23|-79.5|1");
}

// The listing: the 107-dash lines around the header, one line per row with
// each value right-aligned in its field.
TEST_F(AdminTables, ListingShowsTheHeaderAndEveryRow)
{
    setArea("Before", 40, 2, 30, 4);
    const auto outcome = adm(tree, {"show_geographic_area"});
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const std::string dashes(107, '-');
    // The dashes, header and dashes are searched for as one string, so the three lines must follow
    // each other directly.
    EXPECT_NE(outcome.out.find(dashes + "\n| state_id |  state_name    |state_abbriviation |l_latitude |l_longitude |"
                                        "r_latitude |r_longitude |user_id |\n" + dashes + "\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("|     1    |  Before        |        FL         |      40   |     2      |    30     |"
                               "       4    |    0   |\n"),
              std::string::npos)
        << outcome.out;
}

TEST_F(AdminTables, WithoutRowOneNothingIsWritten)
{
    // TearDown puts the row back from saved, so the deletion does not outlast this test.
    db.query("delete from state where state_id=1").execute();
    // "all" leads to the menu and "typed" to the dialogue. The piped lines would complete either
    // one: 5 picks a state in the menu; in the dialogue it is a name, X is a refused latitude and
    // the four empty lines keep the rest. A run that missed the absent row would thus get as far
    // as writing.
    for (const char* name : {"all", "typed"}) {
        const auto outcome = adm(tree, {"update_geographic_area", "-gname", name}, "5\nX\n\n\n\n\n");
        EXPECT_EQ(outcome.status, 1) << name;
        EXPECT_NE(outcome.err.find("Table state is empty!"), std::string::npos) << name << outcome.err;
        // The tool must not create the row in place of updating it.
        EXPECT_EQ(static_cast<long>(db.query("select count(*) from state where state_id=1").store()[0][0]), 0);
    }
}

// Deleting a receiver that is not there is said, with status 1; one that is
// there still goes, and a community string longer than its limit (the same
// for add_snmp and update_snmp) is refused whole rather than stored cut.
TEST_F(AdminTables, RefusalsSayWhatWasWrong)
{
    const auto missing = adm(tree, {"delete_snmp", "-dtrap", "41"});
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_NE(missing.out.find("Entry with snmp_trap_manager_id=41 doesn't exist!!"), std::string::npos)
        << missing.out;

    ASSERT_EQ(adm(tree, addArgs("8", "10.1.2.3", "162", "1")).status, 0);
    const auto partly = adm(tree, {"delete_snmp", "-dtrap", "8"});
    EXPECT_EQ(partly.status, 0) << partly.out << partly.err;
    EXPECT_EQ(trapRow(8), "none");

    std::vector<std::string> args = addArgs("9", "10.1.2.3", "162", "1");
    args[6] = std::string(16, 'c');  // the community string's value
    const auto longCommunity = adm(tree, args);
    EXPECT_EQ(longCommunity.status, 2) << longCommunity.out << longCommunity.err;
    EXPECT_NE(longCommunity.err.find("-community_string holds at most 15 characters, not 16"), std::string::npos)
        << longCommunity.err;
    // Neither the whole string nor a shortened one was stored, and id 9 stays free for the add
    // below.
    EXPECT_EQ(trapRow(9), "none");
    // The limit counts characters: fifteen of two bytes each are taken whole.
    args[6] = "äöüäöüäöüäöüäöü";
    // Fifteen characters here are 30 bytes in UTF-8, so a limit counted in bytes would refuse
    // them. Reading the row back shows that the text was stored complete and not cut at 15 bytes.
    EXPECT_EQ(adm(tree, args).status, 0);
    EXPECT_EQ(trapRow(9), "10.1.2.3,äöüäöüäöüäöüäöü,162,1");
}

}  // namespace
