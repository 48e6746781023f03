// The trap receiver and geographic area commands on the throwaway database,
// through the real program with piped answers.
#include <gtest/gtest.h>

#include <mysql++.h>

#include <cmath>
#include <cstdlib>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "dbSession.h"
#include "testDatabase.h"
#include "toolRun.h"

using tooltest::adm;
using tooltest::env;

namespace {

class AdminTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        wexldb::connectPinned(db, "wexl", "127.0.0.1", "wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD"));
        // Whatever the database tests before this one left (regions on the
        // state row, say) goes: the run starts from a fresh installation,
        // and then the vault the tool reads.
        testdb::resetDatabase(db);
        ASSERT_TRUE(tooltest::installVault(tree));
        db.query("delete from snmp_trap_manager").execute();
        saved = db.query("select state_name, l_latitude, l_longitude, r_latitude, r_longitude, user_id from state "
                         "where state_id=1").store();
    }
    void TearDown() override
    {
        db.query("delete from snmp_trap_manager").execute();
        db.query("delete from state where state_id=1").execute();
        if (!saved.empty()) {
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
    void setArea(const char* name, double a, double b, double c, double d)
    {
        mysqlpp::Query q = db.query();
        q << "update state set state_name=" << mysqlpp::quote << std::string(name) << ", l_latitude=" << a
          << ", l_longitude=" << b << ", r_latitude=" << c << ", r_longitude=" << d << ", user_id=0 where state_id=1";
        q.execute();
    }

    TempTree tree;
    mysqlpp::Connection db{true};
    mysqlpp::StoreQueryResult saved;
};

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

    const auto again = adm(tree, addArgs("7", "10.9.9.9", "163", "0"));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("Entry with snmp_trap_manager_id=7 already exist!!"), std::string::npos) << again.out;
    EXPECT_EQ(trapRow(7), "10.1.2.3,pub'lic,162,1");

    // The server's own load takes the enabled row.
    CCommonData common;
    {
        SqlFunctiond server(&common);
        server.OpenDBConnection("wexl", "127.0.0.1", "wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD").c_str());
        server.LoadSnmpDefinitions(common);
    }
    EXPECT_EQ(common.snmpHandler.trapSinkCount(), 1u);

    const auto removed = adm(tree, {"delete_snmp", "-dtrap", "7"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(trapRow(7), "none");
}

struct BadAdd {
    const char *name, *id, *ip, *port, *enable;
};

class AdminTablesBadAdd : public AdminTables, public ::testing::WithParamInterface<BadAdd> {};

TEST_P(AdminTablesBadAdd, IsRefusedWithStatusTwoAndNoRow)
{
    const BadAdd& c = GetParam();
    const auto outcome = adm(tree, addArgs(c.id, c.ip, c.port, c.enable));
    EXPECT_EQ(outcome.status, 2) << outcome.out << outcome.err;
    EXPECT_EQ(static_cast<long>(db.query("select count(*) from snmp_trap_manager").store()[0][0]), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AdminTablesBadAdd,
    ::testing::Values(BadAdd{"IdNotNumber", "x1", "10.0.0.1", "162", "1"}, BadAdd{"IdZero", "0", "10.0.0.1", "162", "1"},
                      BadAdd{"PortZero", "3", "10.0.0.1", "0", "1"}, BadAdd{"PortTooBig", "3", "10.0.0.1", "65536", "1"},
                      BadAdd{"PortText", "3", "10.0.0.1", "abc", "1"}, BadAdd{"EnableFive", "3", "10.0.0.1", "162", "5"},
                      BadAdd{"AddressShort", "3", "10.0.1", "162", "1"},
                      BadAdd{"AddressQuote", "3", "10.0.0.1'", "162", "1"}),
    [](const ::testing::TestParamInfo<BadAdd>& info) { return std::string(info.param.name); });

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
                      UpdateCase{"EndOfInputChangesNothing", "10.2.2.2\nnew\n", 1, "10.1.1.1,pub'lic,162,1"}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST_F(AdminTables, UpdateOfAMissingIdAsksNothing)
{
    const auto outcome = adm(tree, {"update_snmp", "-manager_id", "9"}, "10.2.2.2\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.out.find("Entry with snmp_trap_manager_id=9 doesn't exist!!"), std::string::npos);
    EXPECT_EQ(outcome.out.find("trap_manager_ip=("), std::string::npos);
}

struct MenuCase {
    const char* name;
    const char* input;
    int status;
    const char* stateName;  // afterwards
};

class AdminTablesMenu : public AdminTables, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(AdminTablesMenu, WritesOnlyAValidEntry)
{
    setArea("Before", 1, 2, 3, 4);
    const MenuCase& c = GetParam();
    const auto outcome = adm(tree, {"update_geographic_area", "-gname", "all"}, c.input);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    const mysqlpp::Row row = area();
    EXPECT_EQ(std::string(row[0].c_str()), c.stateName);
    if (std::string(c.stateName) == "California") {
        EXPECT_EQ(static_cast<double>(row[1]), 42.0);
        EXPECT_EQ(static_cast<double>(row[2]), -124.65);
        EXPECT_EQ(static_cast<double>(row[3]), 32.5);
        EXPECT_EQ(static_cast<double>(row[4]), -114.3);
        EXPECT_EQ(static_cast<int>(row[5]), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AdminTablesMenu,
    ::testing::Values(MenuCase{"Five", "5\n", 0, "California"},
                      MenuCase{"OutOfRangeAndTextAskedAgain", "0\n51\nabc\n5\n", 0, "California"},
                      MenuCase{"QuitChangesNothing", "0\nq\n", 0, "Before"},
                      MenuCase{"EndOfInput", "51\n", 1, "Before"}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

TEST_F(AdminTables, TypedValuesKeepSeventeenDigitsAndIgnoreOutOfRange)
{
    setArea("Before", 10, 20, 5, 30);
    const auto outcome = adm(tree, {"update_geographic_area", "-gname", "typed"},
                             "Somewhere\n95\nabc\n42.123456789\n-91\n-179.5\n");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const mysqlpp::Row row = area();
    EXPECT_EQ(std::string(row[0].c_str()), "Somewhere");
    EXPECT_EQ(static_cast<double>(row[1]), 10.0);  // 95 ignored
    EXPECT_EQ(static_cast<double>(row[2]), 42.123456789);  // "abc" asked again
    EXPECT_EQ(static_cast<double>(row[3]), 5.0);  // -91 ignored
    EXPECT_EQ(static_cast<double>(row[4]), -179.5);
    EXPECT_EQ(static_cast<int>(row[5]), 1);
}

TEST_F(AdminTables, WithoutRowOneNothingIsWritten)
{
    db.query("delete from state where state_id=1").execute();
    for (const char* name : {"all", "typed"}) {
        const auto outcome = adm(tree, {"update_geographic_area", "-gname", name}, "5\nX\n\n\n\n\n");
        EXPECT_EQ(outcome.status, 1) << name;
        EXPECT_NE(outcome.err.find("Table state is empty!"), std::string::npos) << name << outcome.err;
        EXPECT_EQ(static_cast<long>(db.query("select count(*) from state where state_id=1").store()[0][0]), 0);
    }
}

// Deleting a receiver that is not there is said, with status 1; one that is
// there still goes, and a community string longer than its column is refused
// whole rather than stored cut.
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
    args[6] = std::string(88, 'c');  // the community string's value
    const auto longCommunity = adm(tree, args);
    EXPECT_EQ(longCommunity.status, 2) << longCommunity.out << longCommunity.err;
    EXPECT_NE(longCommunity.err.find("-community_string holds at most 64 characters, not 88"), std::string::npos)
        << longCommunity.err;
    EXPECT_EQ(trapRow(9), "none");
    args[6] = std::string(64, 'c');
    EXPECT_EQ(adm(tree, args).status, 0);
    EXPECT_EQ(trapRow(9), "10.1.2.3," + std::string(64, 'c') + ",162,1");
}

}  // namespace
