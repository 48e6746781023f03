/*
 * Exercises a SqlFunctiond against a live local database: opening, checking and reopening its
 * session, turning failures into Cerror, counting table writes, and masking literals in statement
 * text. The connection tests work on the fixture's db_ or on objects of their own, while the error
 * tests open a ProbeDb that raises real failures and hands them to the inherited handlers. The
 * fixture's exec and number act from a different session, so they can kill the tested one and see
 * only what it has committed. The probe tables are emptied before each error test and hold a
 * single parent row, on which the expected counts rest.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <thread>

#include "Cerror.h"
#include "sqlTestFixture.h"
#include "statementTables.h"

namespace {

// A probe with access to the error styles, run around real failing statements.
class ProbeDb : public SqlFunctiond {
public:
    using SqlFunctiond::SqlFunctiond;

    // Selects the inherited handler that receives the failure. Translating and WithRollback end in
    // a Cerror for the caller, while Logging writes a line and returns normally.
    enum Style { Translating, WithRollback, Logging };

    // Runs the statements in order on one query (inside a SqlTransaction in
    // the WithRollback style); the failure leaves in `style`.
    void run(Style style, std::initializer_list<std::string> statements)
    {
        // Declared outside the try block so that the transaction still exists when the catch
        // handler runs; inside the block it would be destroyed before the handler is entered. It
        // is started inside the block so that a failing start takes the same path.
        std::optional<SqlTransaction> transaction;
        try {
            if (style == WithRollback) transaction.emplace(*this);
            // Every statement gets a new Query on the same session. The first failure leaves the
            // loop, so the statements after it do not run.
            for (const std::string& s : statements) {
                mysqlpp::Query q = connection().query();
                q << s;
                runStored(q);
            }
            if (transaction) transaction->commit();
        } catch (...) {
            // The handlers receive only a line number and must find the exception as the one being
            // handled, so they have to be called from within a catch block. The two translating
            // ones leave by throwing, and only Logging gets as far as logException.
            if (style == Translating) translateException(__LINE__);
            if (style == WithRollback) translateTransactionException(__LINE__);
            logException(__FILE__, __LINE__);
        }
    }
    // Like run, but takes a callable, so that errors that do not come from a statement can be sent
    // through the handlers. The callable is expected to throw: no commit follows it.
    template <typename F>
    void runThrowing(Style style, F&& f)
    {
        std::optional<SqlTransaction> transaction;
        try {
            if (style == WithRollback) transaction.emplace(*this);
            f();
        } catch (...) {
            if (style == Translating) translateException(__LINE__);
            translateTransactionException(__LINE__);
        }
    }
};

class Connection : public SqlTest {};

TEST_F(Connection, AFreshObjectIsUnconnectedWithItsCountersReset)
{
    SqlFunctiond fresh(&common_);
    for (int i = 0; i < SqlFunctiond::kTalkPathCountCount; ++i) EXPECT_EQ(fresh.talkPathCount(i), -1);
    EXPECT_EQ(fresh.getStatisticsSince(), 0);
    // No session was ever opened, so the check has to answer false without failing.
    EXPECT_FALSE(fresh.checkConnection());
}

TEST_F(Connection, WrongPasswordIsAnErrorWithItsNumberAndText)
{
    SqlFunctiond other(&common_);
    try {
        other.OpenDBConnection("wexl", "127.0.0.1", "wexl", "not-the-password");
        FAIL() << "connected with a wrong password";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 1045);
        // Matched only up to the user name, because the host that follows depends on how the
        // server resolves the client's address.
        EXPECT_NE(e.getText().find("Access denied for user 'wexl'"), std::string::npos) << e.getText();
        EXPECT_EQ(e.getFile(), SqlFunctiond::kErrorFile);
    }
    EXPECT_FALSE(other.checkConnection());
}

// The reopen path during an outage: many failed opens on one object, then the
// database is back and the same object opens its session.
TEST_F(Connection, FailedOpensCanBeRetriedOnTheSameObject)
{
    SqlFunctiond retrying(&common_);
    for (int i = 0; i < 50; ++i) {
        EXPECT_THROW(retrying.OpenDBConnection("wexl", "127.0.0.1", "wexl", "not-the-password"), Cerror);
        // ASSERT ends the test at the first round that leaves a session behind, since further
        // rounds would say nothing about retrying.
        ASSERT_FALSE(retrying.checkConnection());
    }
    retrying.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    EXPECT_TRUE(retrying.checkConnection());
}

TEST_F(Connection, ReopeningEndsTheOldSessionAndPinsTheNewOne)
{
    ASSERT_TRUE(db_.checkConnection());
    const std::string firstId = db_.connection().query("select connection_id()").store()[0][0].c_str();
    db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    const std::string secondId = db_.connection().query("select connection_id()").store()[0][0].c_str();
    EXPECT_NE(firstId, secondId);

    // Starts at 1 so that the list is read at least once. The server drops a closed session's
    // entry with some delay, hence up to 50 tries 20 ms apart, about one second.
    long left = 1;
    for (int i = 0; i < 50 && left != 0; ++i) {
        left = number("select count(*) from information_schema.processlist where id = " + firstId);
        if (left) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(left, 0) << "the old session is closed";

    // These are session variables, so they are lost with the old session and each open has to set
    // them again.
    mysqlpp::StoreQueryResult r =
        db_.connection().query("select @@session.sql_mode, @@session.time_zone, @@session.wait_timeout").store();
    // Compared as a whole, so an additional mode such as STRICT_TRANS_TABLES would fail here.
    // Without strict mode the server adjusts many unfitting values with a warning instead of
    // refusing them.
    EXPECT_STREQ(r[0][0].c_str(), "NO_ENGINE_SUBSTITUTION");
    EXPECT_STREQ(r[0][1].c_str(), "+00:00");
    // The value is in seconds: 28800 is eight hours.
    EXPECT_GT(std::stol(r[0][2].c_str()), 28800L) << "idle sessions are kept open far longer than the default";
}

TEST_F(Connection, CheckTestsTheObjectsOwnSession)
{
    ASSERT_TRUE(db_.checkConnection());
    const std::string id = db_.connection().query("select connection_id()").store()[0][0].c_str();
    exec("kill " + id);
    // KILL returns before the session has ended, so the server gets a moment to drop it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(db_.checkConnection()) << "a copy would open a fresh session and hide this";
    db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    EXPECT_TRUE(db_.checkConnection());
    db_.closeConnection();
    EXPECT_FALSE(db_.checkConnection());
}

// --- error styles on real failing statements ---

class ErrorStyles : public SqlTest {
protected:
    // The parent table comes first because the child's foreign key refers to it, and the clearing
    // goes the other way round so that no child row holds a parent. Clearing also covers tables
    // left by an interrupted run.
    void SetUp() override
    {
        SqlTest::SetUp();
        exec("create table if not exists probe_parent (id int primary key, name varchar(10) unique) engine=InnoDB");
        exec("create table if not exists probe_child (id int primary key, parent_id int, "
             "foreign key (parent_id) references probe_parent(id)) engine=InnoDB");
        clear({"probe_child", "probe_parent"});
        exec("insert into probe_parent values (1, 'one')");
        probe_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    }
    // The child goes first because a table that a foreign key refers to cannot be dropped. The
    // probe's session is still open here, so a transaction it left unfinished on these tables
    // would block the drop.
    void TearDown() override
    {
        exec("drop table if exists probe_child");
        exec("drop table if exists probe_parent");
        SqlTest::TearDown();
    }
    // Unconnected until SetUp opens it. It shares common_ with the fixture, which is how a test
    // can read the write counters this session advances.
    ProbeDb probe_{&common_};
};

// textStart is only the beginning of the expected message, as the rest names values, keys and
// constraints.
struct StyleCase {
    const char* name;
    ProbeDb::Style style;
    const char* statement;
    int code;
    const char* textStart;
    friend void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }
};

class FailingStatement : public ErrorStyles, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(FailingStatement, ReachesTheCallerWithTheMySqlNumberAndText)
{
    const StyleCase c = GetParam();
    try {
        probe_.run(c.style, {c.statement});
        FAIL() << "no Cerror";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), c.code);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(e.getText().rfind(c.textStart, 0), 0u) << e.getText();
        EXPECT_EQ(e.getFile(), SqlFunctiond::kErrorFile);
        // Only required to be positive, so that code may move without breaking the test.
        EXPECT_GT(e.getLine(), 0);
    }
}

// Row 1 is named 'one' from SetUp. The first case repeats its id and hits the primary key, while
// the last uses the free id 2 but repeats the name and hits the unique key; both give 1062. Parent
// 99 does not exist, which gives 1452.
INSTANTIATE_TEST_SUITE_P(
    Styles, FailingStatement,
    ::testing::Values(
        StyleCase{"duplicate", ProbeDb::Translating, "insert into probe_parent values (1, 'x')", 1062, "Duplicate entry"},
        StyleCase{"missingParent", ProbeDb::Translating, "insert into probe_child values (1, 99)", 1452,
                  "Cannot add or update a child row"},
        StyleCase{"noTable", ProbeDb::Translating, "select * from no_such_table", 1146, "Table 'wexl.no_such_table'"},
        StyleCase{"duplicateRollback", ProbeDb::WithRollback, "insert into probe_parent values (2, 'one')", 1062,
                  "Duplicate entry"}));

TEST_F(ErrorStyles, StillReferencedParentCannotChange)
{
    exec("insert into probe_child values (1, 1)");
    try {
        probe_.run(ProbeDb::Translating, {"delete from probe_parent where id = 1"});
        FAIL();
    } catch (const Cerror& e) {
        // 1451 is the parent's side of a foreign key violation, where 1452 is the child's.
        EXPECT_EQ(e.getCode(), 1451);
    }
}

TEST_F(ErrorStyles, IntegrityViolationIsLoggedUnderFlagFour)
{
    set_log_level(4);
    ::testing::internal::CaptureStdout();
    // The failure is both logged to standard output and thrown to the caller; logging does not
    // replace the Cerror.
    EXPECT_THROW(probe_.run(ProbeDb::WithRollback, {"insert into probe_child values (1, 99)"}), Cerror);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("data base integrity violation error"), std::string::npos);
}

TEST_F(ErrorStyles, RollbackStyleUndoesTheRowsSinceBegin)
{
    try {
        // Row 2 goes in, then row 3 repeats its name and fails. The server undoes only the failing
        // statement for a duplicate key, so row 2 disappears only if the handler or the
        // transaction object rolls back.
        probe_.run(ProbeDb::WithRollback,
                   {"begin", "insert into probe_parent values (2, 'two')", "insert into probe_parent values (3, 'two')"});
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 1062);
    }
    EXPECT_EQ(number("select count(*) from probe_parent"), 1) << "row 2 was rolled back";
    // The object's session has no transaction left open.
    probe_.run(ProbeDb::Translating, {"insert into probe_parent values (4, 'four')"});
    // Rows 1 and 4. The count is taken from another session, so row 4 shows only because its
    // insert was committed at once; in a transaction left open it would be missing and the count
    // would be 1.
    EXPECT_EQ(number("select count(*) from probe_parent"), 2);
}

TEST_F(ErrorStyles, ConversionFailuresNameTheValue)
{
    try {
        // The select itself succeeds. It is the cast of 'one' to a number that throws in the
        // client library, so this failure carries no server error number.
        probe_.runThrowing(ProbeDb::Translating, [&] {
            mysqlpp::Query q = probe_.connection().query("select name from probe_parent");
            mysqlpp::StoreQueryResult r = q.store();
            (void)static_cast<long>(r[0][0]);
        });
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getText(), "BadConversion: one");
    }
}

TEST_F(ErrorStyles, ACerrorPassesUnchangedAnotherErrorKeepsItsTextAndOnlyAnUnknownOneIsUnknown)
{
    // Its file and line differ from anything the handlers would fill in, so the checks below show
    // that the original place of the error survives.
    const Cerror nested(-87, "nested", "elsewhere", 5);
    for (ProbeDb::Style style : {ProbeDb::Translating, ProbeDb::WithRollback}) {
        try {
            probe_.runThrowing(style, [&] { throw nested; });
            FAIL();
        } catch (const Cerror& e) {
            EXPECT_EQ(e.getCode(), -87);
            EXPECT_EQ(e.getFile(), "elsewhere");
            EXPECT_EQ(e.getLine(), 5);
        }
    }
    try {
        // A standard exception has a text but no database number, so the Cerror takes its what()
        // and the code 0.
        probe_.runThrowing(ProbeDb::Translating, [] { throw std::runtime_error("x"); });
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 0);
        EXPECT_EQ(e.getText(), "x");
    }
    try {
        probe_.runThrowing(ProbeDb::WithRollback, [] { throw std::runtime_error("x"); });
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 0);
        EXPECT_EQ(e.getText(), "x");
    }
    try {
        // An int carries no text at all, so each handler falls back on a fixed one of its own. The
        // trailing space belongs to the compared text.
        probe_.runThrowing(ProbeDb::Translating, [] { throw 5; });
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 0);
        EXPECT_EQ(e.getText(), "Unknown DB ERROR ");
    }
    try {
        probe_.runThrowing(ProbeDb::WithRollback, [] { throw 5; });
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 0);
        EXPECT_EQ(e.getText(), "Database has a problem to get All Active Connections ");
    }
}

TEST_F(ErrorStyles, LoggingStyleWritesTheCriticalLineAndThrowsNothing)
{
    // Critical lines are looked for on standard error, unlike the integrity message above, which
    // goes to standard output.
    set_log_level(1);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(probe_.run(ProbeDb::Logging, {"select * from no_such_table"}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CRITICAL_ERROR"), std::string::npos);
    // An untranslated library error says what the database refused.
    EXPECT_NE(err.find("the database refused a statement: "), std::string::npos) << err;
    EXPECT_NE(err.find("no_such_table"), std::string::npos) << err;
    // The server's error number follows the message text, so the log alone is enough to identify
    // the failure.
    EXPECT_NE(err.find(", 1146"), std::string::npos) << err;
    EXPECT_EQ(err.find("Unknown exception"), std::string::npos) << err;
}

TEST_F(ErrorStyles, AKilledSessionIsReportedAsGoneAway)
{
    // Asked through the probe, because the id must be that of the session about to be killed.
    const std::string id = probe_.connection().query("select connection_id()").store()[0][0].c_str();
    exec("kill " + id);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
        probe_.run(ProbeDb::Translating, {"select 1"});
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_TRUE(e.getCode() == 2006 || e.getCode() == 2013) << e.getCode() << " " << e.getText();
    }
    // The owner reopens the session after 2006.
    probe_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    EXPECT_NO_THROW(probe_.run(ProbeDb::Translating, {"select 1"}));
}

// The session counts its writes per table in the shared state before they
// run and again before their transaction commits; while watched, it
// collects the tables its reads name; a transaction that wrote says so
// until it ends.
TEST_F(ErrorStyles, WritesAreCountedPerTableAndReadsCollectedWhileWatched)
{
    TableWrites& writes = common_.tableWrites;
    const TableWrites::Mask parent = TableWrites::slotOf("probe_parent");
    const TableWrites::Mask child = TableWrites::slotOf("probe_child");
    // Counting works by slot. If both tables had the same one, a write to the parent would also
    // show as a change of the child, and the checks below would mean nothing.
    ASSERT_NE(parent, child);
    TableWrites::Snapshot before = writes.snapshot();
    {
        // The transaction is held here and the statements run in the Translating style, so that
        // run does not start a second one on the same session.
        SqlTransaction work(probe_);
        EXPECT_FALSE(probe_.writesPending());
        probe_.run(ProbeDb::Translating, {"update probe_parent set name='uno' where id=1"});
        EXPECT_TRUE(probe_.writesPending());
        EXPECT_FALSE(writes.unchangedSince(before, parent));
        EXPECT_TRUE(writes.unchangedSince(before, child));
        // A new snapshot between the write and the commit leaves the commit's own count as the
        // only thing that can make the next comparison differ.
        before = writes.snapshot();
        work.commit();
        EXPECT_FALSE(writes.unchangedSince(before, parent)) << "counted again as the commit makes it seen";
        EXPECT_FALSE(probe_.writesPending());
    }
    probe_.watchReads(true);
    // Both tables are named through aliases and one only in a join, yet both have to be collected.
    probe_.run(ProbeDb::Translating, {"select p.name from probe_parent p left join probe_child c on c.parent_id=p.id"});
    EXPECT_EQ(probe_.tablesRead(), parent | child);
    probe_.watchReads(false);
    probe_.run(ProbeDb::Translating, {"select name from probe_parent"});
    // Neither the new read nor those collected earlier remain once watching is switched off.
    EXPECT_TRUE(probe_.tablesRead().none());
}

// The rows a delete takes with it (foreign keys on delete cascade) are
// counted as written: the list of them is the schema's own.
TEST_F(Connection, TheCascadesCountedAreTheSchemasOwn)
{
    // Read from the live schema, so adding or removing a cascading foreign key fails this test
    // until cascadingTables is changed to match.
    mysqlpp::Query q = raw_.query(
        "select referenced_table_name, table_name from information_schema.referential_constraints "
        "where constraint_schema='wexl' and delete_rule='CASCADE' order by 1, 2");
    std::set<std::pair<std::string, std::string>> schema;
    for (const mysqlpp::Row& row : q.store()) schema.insert({row[0].c_str(), row[1].c_str()});
    std::set<std::pair<std::string, std::string>> counted;
    // Flattens each parent's children into pairs of the same shape as the schema's rows. Comparing
    // sets catches an entry missing on either side and ignores order, and two cascading keys
    // between the same tables count as one pair.
    for (const auto& [parent, children] : cascadingTables())
        for (const std::string& child : children) counted.insert({parent, child});
    EXPECT_EQ(counted, schema);
}

TEST(StatementTrace, SecretLiteralsAreMasked)
{
    // Neither the backslash-escaped quote in the first literal nor the doubled quote in the second
    // ends it. Both shrink to three stars whatever their length, their outer quotes stay, and the
    // unquoted 2 is kept.
    EXPECT_EQ(redactStatementLiterals("update vault set pw='s3cr\\'et', x=\"a\"\"b\" where id=2"),
              "update vault set pw='***', x=\"***\" where id=2");
    EXPECT_EQ(redactStatementLiterals("select 1"), "select 1");
}

}  // namespace
