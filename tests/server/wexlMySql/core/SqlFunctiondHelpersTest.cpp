/*
 * Checks the small SqlFunctiond helpers for row counts, database clock, last insert id and client
 * header. The fixture keeps a scratch table, probe_county, for the length of a test and fills it
 * through exec, while the helpers run on db_'s own session; the insert id test rests on that
 * split. The header test needs no connection and builds its object from a null pointer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "Cerror.h"
#include "sqlTestFixture.h"

namespace {

class Helpers : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // A table left by an aborted run survives this create, so its rows are cleared next.
        exec("create table if not exists probe_county (county_id int auto_increment primary key, region_id int)");
        clear({"probe_county"});
    }
    void TearDown() override
    {
        exec("drop table if exists probe_county");
        SqlTest::TearDown();
    }
};

TEST_F(Helpers, GetNumberOfCountsTheRowsCarryingTheId)
{
    exec("insert into probe_county (region_id) values (7), (7), (8)");
    EXPECT_EQ(db_.getNumberOf(7, "region_id", "probe_county"), 2);
    EXPECT_EQ(db_.getNumberOf(9, "region_id", "probe_county"), 0);
    EXPECT_EQ(db_.getNumberOf(7, "region_id", "no_such_table"), 0) << "a failure looks like an empty table";
}

TEST_F(Helpers, SelectCountFromTable)
{
    EXPECT_EQ(db_.selectCountFromTable("*", "probe_county"), 0);
    exec("insert into probe_county (region_id) values (1), (2), (3)");
    EXPECT_EQ(db_.selectCountFromTable("*", "probe_county"), 3);
    // Unlike getNumberOf, this helper tells a failed query, -2, from an empty table, 0.
    EXPECT_EQ(db_.selectCountFromTable("*", "no_such_table"), -2);
}

TEST_F(Helpers, DatabaseClockIsInNetworkOrder)
{
    const unsigned long stamp = db_.getUnixTimeStampOfDB();
    // ntohl undoes the network order first; the five seconds below cover the gap between the two
    // clock reads.
    const long seconds = static_cast<long>(ntohl(static_cast<uint32_t>(stamp)));
    EXPECT_LE(std::labs(seconds - static_cast<long>(time(nullptr))), 5L);
}

TEST_F(Helpers, LastInsertIdBelongsToThisSession)
{
    EXPECT_EQ(db_.getLastInsertID(), 0) << "no insert yet on this session";
    exec("insert into probe_county (region_id) values (1)");  // another session
    EXPECT_EQ(db_.getLastInsertID(), 0);
    db_.connection().query("insert into probe_county (region_id) values (2)").exec();
    EXPECT_EQ(db_.getLastInsertID(), number("select max(county_id) from probe_county"));

    // A failed statement carries the session's number and text.
    exec("kill " + std::string(db_.connection().query("select connection_id()").store()[0][0].c_str()));
    try {
        db_.getLastInsertID();
        FAIL();
    } catch (const Cerror& e) {
        // Either number can report a killed session, depending on when the client notices the
        // loss.
        EXPECT_TRUE(e.getCode() == 2006 || e.getCode() == 2013) << e.getCode() << " " << e.getText();
        EXPECT_NE(e.getText().find("server"), std::string::npos) << e.getText();
    }
    db_.closeConnection();
    try {
        db_.getUnixTimeStampOfDB();
        FAIL() << "a closed object must fail, not crash";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 2006);
    }
}

TEST(VersionTimeHeader, LayoutFollowsTheClientVersion)
{
    SqlFunctiond db(nullptr);
    std::string out;
    db.getVersionTimeHeader(out, 4.2f);
    // 3 for the version line, 25 for ctime's text with its newline, 2 for CR LF.
    ASSERT_EQ(out.size(), 30u) << out;
    EXPECT_EQ(out.substr(0, 3), "1\r\n");
    EXPECT_EQ(out.substr(27), "\n\r\n") << "ctime's own newline, then CR LF";

    for (float version : {4.3f, 5.0f}) {
        db.getVersionTimeHeader(out, version);
        ASSERT_EQ(out.substr(0, 3), "2\r\n");
        ASSERT_EQ(out.substr(out.size() - 2), "\r\n");
        const long seconds = std::stol(out.substr(3));
        EXPECT_LE(std::labs(seconds - static_cast<long>(time(nullptr))), 5L);
    }
    // NaN compares false with every bound, and must still give the "1" layout.
    db.getVersionTimeHeader(out, std::nanf(""));
    EXPECT_EQ(out.substr(0, 3), "1\r\n");
}

}  // namespace
