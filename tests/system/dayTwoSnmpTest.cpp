// Day two with the trap receivers: a receiver the operator adds with the tool
// while the server runs gets the next alarm's trap at a real snmptrapd, and
// one the operator deletes gets none.
#include "dayTwo.h"
#include "snmpTrapReceiver.h"

namespace {

constexpr const char* kSnmpCommunity = "d2-Trap-Secret";

class DayTwoSnmp : public DayTwo {
protected:
    // A wrong login of `user` from an address of its own (no limit on one
    // address's wrong logins holds its alarm back): the server raises an
    // alarm that names the user, and sends it as a trap.
    void wrongLogin(const std::string& user, int address)
    {
        Connection c = Connection::connectTo("127.0.0.1", kServerPort, kReadMs, "127.0.0." + std::to_string(address));
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(c.sendFrame(protoclient::login(kAcpSession, user, "Wrong-pw1!")));
        Bytes reply;
        while (c.readFrame(reply, kReadMs) == ReadResult::Frame)
            if (reply.size() > protoclient::kLoginResultAt && reply[0] == 12 && reply[1] == 0) return;
        FAIL() << "no login answer for " << user;
    }
    std::vector<std::string> addArgs(long id, unsigned short port)
    {
        return {"add_snmp",      "-manager_id",          std::to_string(id), "-manager_ip",       "127.0.0.1",
                "-community_string", kSnmpCommunity, "-manager_port", std::to_string(port), "-manager_enable", "1"};
    }
    long freeId()
    {
        return std::stol(scalar(f_, "select coalesce(max(snmp_trap_manager_id), 0) + 1 from snmp_trap_manager"));
    }
};

TEST_F(DayTwoSnmp, AReceiverAddedWithTheToolGetsTheNextTrapAndOnceDeletedNone)
{
    testsnmp::TrapReceiver receiver, witness;
    ASSERT_TRUE(receiver.start()) << receiver.error();
    ASSERT_TRUE(witness.start()) << witness.error();
    const std::string rowsBefore = scalar(f_, "select count(*) from snmp_trap_manager");
    const long id = freeId();
    const std::string address = "127.0.0.1:" + std::to_string(receiver.port());

    const Outcome added = tool(addArgs(id, receiver.port()), "daytwo-snmp-add.out");
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_NE(added.output.find("Trap receiver " + std::to_string(id) + " added: " + address + ", enabled\n"
                                "The running server reloaded the trap receivers: it uses the change now.\n"),
              std::string::npos)
        << added.output;
    ASSERT_NO_FATAL_FAILURE(wrongLogin("snmpd2-first", 71));
    EXPECT_NE(receiver.waitFor({"snmpd2-first"}, 20).find("snmpd2-first"), std::string::npos)
        << receiver.output() << serverLog();

    const Outcome deleted = tool({"delete_snmp", "-dtrap", std::to_string(id)}, "daytwo-snmp-delete.out");
    EXPECT_EQ(deleted.status, 0) << deleted.output;
    EXPECT_NE(deleted.output.find("Trap receiver " + std::to_string(id) + " deleted (was " + address + ", enabled)\n"
                                  "The running server reloaded the trap receivers: it uses the change now.\n"),
              std::string::npos)
        << deleted.output;
    ASSERT_NO_FATAL_FAILURE(wrongLogin("snmpd2-second", 72));

    // The server sends an alarm's trap before it answers the next message:
    // once a receiver added now has the trap of a later alarm, any trap of
    // the earlier one has come too.
    const long witnessId = freeId();
    const Outcome watching = tool(addArgs(witnessId, witness.port()), "daytwo-snmp-witness.out");
    EXPECT_EQ(watching.status, 0) << watching.output;
    ASSERT_NO_FATAL_FAILURE(wrongLogin("snmpd2-third", 73));
    EXPECT_NE(witness.waitFor({"snmpd2-third"}, 20).find("snmpd2-third"), std::string::npos) << witness.output();
    const std::string got = receiver.output();
    EXPECT_EQ(got.find("snmpd2-second"), std::string::npos) << got;
    EXPECT_EQ(got.find("snmpd2-third"), std::string::npos) << got;
    EXPECT_EQ(witness.output().find("snmpd2-second"), std::string::npos) << witness.output();

    // As it was: the witness goes too (the receivers stop with the test).
    const Outcome last = tool({"delete_snmp", "-dtrap", std::to_string(witnessId)}, "daytwo-snmp-cleanup.out");
    EXPECT_EQ(last.status, 0) << last.output;
    if (scalar(f_, "select count(*) from snmp_trap_manager") != rowsBefore)
        tool({"delete_snmp", "-dtrap", std::to_string(id)}, "daytwo-snmp-cleanup-again.out");
    EXPECT_EQ(scalar(f_, "select count(*) from snmp_trap_manager"), rowsBefore);
    for (const Outcome* o : {&added, &deleted, &watching, &last})
        EXPECT_EQ(o->output.find(kSnmpCommunity), std::string::npos) << o->output;
}

}  // namespace
