// SqlTransaction on the throwaway database: what it keeps, what it undoes,
// the error a failed roll-back leaves alone, and how it nests in a SqlWork.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Cerror.h"
#include "sqlTestFixture.h"

namespace {

// A database method's shape: its statements in one transaction, a failure
// translated in the catch clause, the roll-back when the error leaves.
class TransactionProbe : public SqlFunctiond {
public:
    using SqlFunctiond::SqlFunctiond;

    void insertGroups(std::initializer_list<const char*> names)
    {
        std::optional<SqlTransaction> transaction;
        try {
            transaction.emplace(*this);
            for (const char* name : names) insertGroup(name);
            transaction->commit();
        } catch (...) {
            translateTransactionException(__LINE__);
        }
    }
    // The same with `lose` run on the session before the next statement.
    template <typename Lose>
    void insertGroupAfter(const char* first, const char* second, Lose lose)
    {
        std::optional<SqlTransaction> transaction;
        try {
            transaction.emplace(*this);
            insertGroup(first);
            lose();
            insertGroup(second);
            transaction->commit();
        } catch (...) {
            translateTransactionException(__LINE__);
        }
    }
    void insertGroup(const char* name)
    {
        mysqlpp::Query query = newQuery();  // never escapes on a closed handle
        query << "insert into wexl_group set group_name=" << mysqlpp::quote << name;
        runStored(query);
    }
};

class Transactions : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        probe_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    }
    // Read on the fixture's own session: only committed rows are seen.
    long groups(const std::string& name)
    {
        return number("select count(*) from wexl_group where group_name='" + name + "'");
    }
    TransactionProbe probe_{&common_};
};

TEST_F(Transactions, CommittedRowsStayAndAnUncommittedOneGoes)
{
    {
        SqlTransaction transaction(probe_);
        probe_.insertGroup("kept");
        EXPECT_EQ(groups("kept"), 0) << "not visible before the commit";
        transaction.commit();
        EXPECT_FALSE(transaction.open());
    }
    EXPECT_EQ(groups("kept"), 1) << "the destructor does not undo a commit";

    EXPECT_THROW(
        {
            SqlTransaction transaction(probe_);
            probe_.insertGroup("dropped");
            throw std::runtime_error("before the commit");
        },
        std::runtime_error);
    EXPECT_EQ(groups("dropped"), 0);
    // The session is back in autocommit: a plain statement is kept at once.
    probe_.insertGroup("after");
    EXPECT_EQ(groups("after"), 1);
}

TEST_F(Transactions, AFailedStatementKeepsItsNumberThroughTheRollback)
{
    try {
        probe_.insertGroups({"first", "twice", "twice"});
        FAIL() << "no Cerror";
    } catch (const Cerror& e) {
        // The roll-back runs after the translation: it would have reset the number to 0.
        EXPECT_EQ(e.getCode(), 1062);
        EXPECT_EQ(e.getText().rfind("Duplicate entry", 0), 0u) << e.getText();
    }
    EXPECT_EQ(groups("first"), 0) << "rolled back";
    EXPECT_EQ(groups("twice"), 0);
}

TEST_F(Transactions, ARollbackOnALostSessionDoesNotReplaceTheError)
{
    // Closed: the roll-back cannot even be sent; the error thrown is the one
    // of the statement, and the failed roll-back is only traced.
    printingArray[22] = 1;
    ::testing::internal::CaptureStdout();
    try {
        probe_.insertGroupAfter("closed", "never", [this] { probe_.closeConnection(); });
        FAIL() << "no Cerror";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 2006);
        EXPECT_EQ(e.getText(), "MySQL server has gone away");
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SqlFunctiond::rollback failed"), std::string::npos) << out;
    printingArray[22] = 0;

    // Killed by the server: the next statement fails with the loss, and that
    // number is what the caller sees, not whatever the roll-back met.
    probe_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    const std::string id = probe_.connection().query("select connection_id()").store()[0][0].c_str();
    try {
        probe_.insertGroupAfter("killed", "never", [&] {
            exec("kill " + id);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        FAIL() << "no Cerror";
    } catch (const Cerror& e) {
        EXPECT_TRUE(e.getCode() == 2006 || e.getCode() == 2013) << e.getCode() << " " << e.getText();
    }
    EXPECT_EQ(groups("closed"), 0);
    EXPECT_EQ(groups("killed"), 0);
}

// A handler's SqlWork holds one transaction; a method's own transaction
// inside it commits the work so far with its begin, ends with its own commit
// or roll-back, and the work goes on in autocommit.
TEST_F(Transactions, InsideAnOpenWorkTheBeginCommitsTheWorkSoFar)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        const std::string tag = commit ? "c" : "r";
        {
            SqlWork work(probe_);
            probe_.insertGroup(("work-" + tag).c_str());
            EXPECT_EQ(groups("work-" + tag), 0) << "held by the work";
            {
                SqlTransaction transaction(probe_);
                EXPECT_EQ(groups("work-" + tag), 1) << "the begin committed the work's rows";
                probe_.insertGroup(("own-" + tag).c_str());
                if (commit) transaction.commit();
            }
            EXPECT_EQ(groups("own-" + tag), commit ? 1 : 0);
            probe_.insertGroup(("later-" + tag).c_str());
            EXPECT_EQ(groups("later-" + tag), 1) << "no transaction left open until the work ends";
        }
        EXPECT_EQ(groups("work-" + tag), 1);
    }
}

TEST_F(Transactions, ItsStatementsAreTracedInOrder)
{
    printingArray[29] = 1;
    ::testing::internal::CaptureStdout();
    {
        SqlTransaction kept(probe_);
        kept.commit();
    }
    {
        SqlTransaction undone(probe_);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const size_t begin = out.find("begin;");
    const size_t commit = out.find("commit;");
    const size_t again = out.find("begin;", commit);
    const size_t rollback = out.find("rollback");
    ASSERT_NE(rollback, std::string::npos) << out;
    EXPECT_LT(begin, commit);
    EXPECT_LT(commit, again);
    EXPECT_LT(again, rollback);
}

}  // namespace
