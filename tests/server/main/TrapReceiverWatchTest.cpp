// The trap receivers' watch on the throwaway database: the receivers follow
// the enabled rows of snmp_trap_manager however they changed (replication
// on a standby), and an unchanged table reads them no more.
#include <gtest/gtest.h>

#include <string>

#include "sqlTestFixture.h"
#include "trapReceiverWatch.h"

namespace {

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

}  // namespace
