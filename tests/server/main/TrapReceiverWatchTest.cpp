// The trap receivers' watch on the throwaway database: the receivers follow
// the enabled rows of snmp_trap_manager however they changed (replication
// on a standby), and an unchanged table reads them no more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sqlTestFixture.h"
#include "trapReceiverWatch.h"

namespace {

// Log lines are copied to standard error, where the tests read them.
const bool g_foreground = setenv("FELDRUND_FOREGROUND", "1", 1) == 0;

class TrapReceiverWatch : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"snmp_trap_manager"});
    }
    void TearDown() override
    {
        clear({"snmp_trap_manager"});
        SqlTest::TearDown();
    }
};

TEST_F(TrapReceiverWatch, ReloadsWhenTheEnabledRowsChangeAndOnlyThen)
{
    exec("insert into snmp_trap_manager values (1, '127.0.0.1', 'public', 16201, 1)");
    CtrapReceiverWatch watch(common_, db_, 1000);
    struct Step {
        const char* name;
        const char* sql;   // the change before the check, or null
        long long nowMs;   // the check's clock
        bool reloads;
        unsigned receivers;
    };
    const Step steps[] = {
        {"the first check reads them", nullptr, 0, true, 1},
        {"unchanged", nullptr, 2000, false, 1},
        {"a second enabled row", "insert into snmp_trap_manager values (2, '127.0.0.1', 'pub', 16202, 1)", 4000,
         true, 2},
        {"within the gap nothing is read", "delete from snmp_trap_manager where snmp_trap_manager_id=2", 4500, false,
         2},
        {"after it the deletion is taken", nullptr, 5000, true, 1},
        {"a disabled row changes nothing", "insert into snmp_trap_manager values (3, '127.0.0.1', 'p', 16203, 0)",
         7000, false, 1},
        {"a changed community string is a change",
         "update snmp_trap_manager set snmp_trap_manager_community_string='other' where snmp_trap_manager_id=1", 9000,
         true, 1},
        {"a row disabled is a change", "update snmp_trap_manager set snmp_trap_manager_enable=0", 11000, true, 0},
    };
    for (const Step& step : steps) {
        if (step.sql != nullptr) exec(step.sql);
        EXPECT_EQ(watch.check(step.nowMs), step.reloads) << step.name;
        EXPECT_EQ(common_.snmpHandler.trapSinkCount(), step.receivers) << step.name;
    }
}

// The watch shares the supervisor's session: one that was lost under it (the
// database restarted, another user of it closed it) is opened again at the
// next check, which still takes the change, with one line while it cannot.
TEST_F(TrapReceiverWatch, ALostSessionIsOpenedAgainAndTheChangeTaken)
{
    CconfServerData& settings = common_.confServerData;
    settings.databaseName = "wexl";
    settings.databaseAddress = "127.0.0.1";
    settings.databaseUser = "wexl";
    settings.databasePassword = testdb::settings().wexlPassword;
    exec("insert into snmp_trap_manager values (1, '127.0.0.1', 'public', 16201, 1)");
    CtrapReceiverWatch watch(common_, db_, 1000);
    ASSERT_TRUE(watch.check(0));
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 1u);

    db_.closeConnection();
    exec("insert into snmp_trap_manager values (2, '127.0.0.1', 'pub', 16202, 1)");
    EXPECT_TRUE(watch.check(1000)) << "the change after the lost session was not taken";
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 2u);
    EXPECT_TRUE(db_.checkConnection());

    // A session that cannot be opened: the receivers stay, one line says so,
    // and the next check that can read takes the change.
    db_.closeConnection();
    settings.databasePassword = "not-the-password";
    exec("delete from snmp_trap_manager where snmp_trap_manager_id = 2");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(watch.check(2000));
    EXPECT_FALSE(watch.check(3000));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 2u);
    const std::string line = "the trap receivers cannot be read from snmp_trap_manager";
    const size_t first = logged.find(line);
    EXPECT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << "logged more than once:\n" << logged;
    settings.databasePassword = testdb::settings().wexlPassword;
    EXPECT_TRUE(watch.check(4000));
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 1u);
}

}  // namespace
