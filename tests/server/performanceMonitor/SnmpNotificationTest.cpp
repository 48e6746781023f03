/*
 * Sends one SNMP notification through the handler in CCommonData to a receiver on loopback and
 * checks the printed variables, their types and their order. Further tests check the handler's
 * count of trap sinks and the directory net-snmp uses for its state. Each test gets its own
 * CCommonData from the fixture and opens a trap session before it relies on a sink.
 */
#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <string>

#include "CCommonData.h"
#include "environment.h"
#include "snmpTrapReceiver.h"

namespace {

const std::string kBase = ".1.3.6.1.4.1.32473.6253.1";

class SnmpNotification : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, and before common_ is destroyed.
    void TearDown() override { common_.snmpHandler.freeAllTrapSinks(); }
    CCommonData common_;
};

TEST_F(SnmpNotification, NineVariablesInOrder)
{
    testsnmp::TrapReceiver receiver;
    ASSERT_TRUE(receiver.start()) << receiver.error();
    ASSERT_NE(common_.snmpHandler.createTrapSession("127.0.0.1", receiver.port(), "public"), 0);

    // The GU-offline alarm of card 7.
    common_.snmpHandler.sendNotification(62, "Notification", "Board", "GU Seven", 7, "10.1.2.7", 1700000123,
                                         "GU went offline", "Gulf Coast");

    struct Variable {
        std::string name;
        std::string typedValue;
    };
    const Variable expected[] = {
        {".1.3.6.1.6.3.1.1.4.1.0", "OID: " + kBase},
        {kBase + ".1", "INTEGER: 62"},
        {kBase + ".2", "STRING: \"Notification\""},
        {kBase + ".3", "STRING: \"Board\""},
        {kBase + ".4", "STRING: \"GU Seven\""},
        {kBase + ".5", "INTEGER: 7"},
        {kBase + ".6", "STRING: \"10.1.2.7\""},
        {kBase + ".7", "INTEGER: 1700000123"},
        {kBase + ".8", "STRING: \"GU went offline\""},
        {kBase + ".9", "STRING: \"Gulf Coast\""},
    };
    // Waiting for the last variable's name means the earlier ones should be printed too.
    const std::string out = receiver.waitFor({kBase + ".9 = "});
    // Each match must start after the one before it; starting from 0, even the first must have
    // some text ahead of it.
    size_t previous = 0;
    for (const Variable& v : expected) {
        const std::string printed = v.name + " = " + v.typedValue;
        const size_t at = out.find(printed);
        ASSERT_NE(at, std::string::npos) << "missing " << printed << "\n" << out;
        EXPECT_GT(at, previous) << printed << " out of order\n" << out;
        previous = at;
    }
}

TEST_F(SnmpNotification, WithoutSinksTheHandlerIsEmpty)
{
    EXPECT_TRUE(common_.snmpHandler.isTrapSinksEmpty());
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 0u);

    // No receiver is started for this port: the test sends nothing and needs only the registered
    // sink.
    ASSERT_NE(common_.snmpHandler.createTrapSession("127.0.0.1", 16299, "public"), 0);
    EXPECT_FALSE(common_.snmpHandler.isTrapSinksEmpty());

    common_.snmpHandler.freeAllTrapSinks();
    EXPECT_TRUE(common_.snmpHandler.isTrapSinksEmpty());
}

// The library's state files stay under the root prefix like every file of
// the system (the run command's var/), unless the operator names a folder.
TEST_F(SnmpNotification, TheLibraryKeepsItsStateUnderTheRootPrefix)
{
    ASSERT_NE(common_.snmpHandler.createTrapSession("127.0.0.1", 16299, "public"), 0);
    const char* named = getenv("SNMP_PERSISTENT_DIR");
    // A variable that is set but empty counts as unset, so the prefixed path is expected.
    const std::string expected = named != nullptr && *named != '\0' ? named : feldrundPath("/var/lib/snmp");
    // Stops the test here, because building a std::string from a null pointer is undefined.
    ASSERT_NE(get_persistent_directory(), nullptr);
    EXPECT_EQ(std::string(get_persistent_directory()), expected);
}

}  // namespace
