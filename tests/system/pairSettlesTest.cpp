// Two real servers as a redundant pair (pairSettles.h).
//
// The scenario, sampled every 100 ms: one server active; the active one
// killed and the standby made active by an administrator (18/0); the killed
// one restarted comes back standby, never active together with the other;
// the link cut and the standby made active again: both active, both write;
// the link back: exactly one active, replication running both ways, the ids
// written on both sides distinct and every write on both databases.
#include "pairSettles.h"

namespace {

TEST_F(PairSettles, FailsOverOnlyByHandAndSettlesAfterAPartition)
{
    // 1. One server active within 3 s: the main site; the other standby,
    //    replicating it.
    ASSERT_TRUE(sampleUntil([](int a, int b) { return a == 1 && b == 0; }, 3000)) << logs();
    ASSERT_TRUE(sampleUntil([&](int, int) { return slave(true, "Slave_SQL_Running") == "Yes"; }, 10000))
        << peerSql("show slave status\\G") << logs();
    EXPECT_EQ(slave(true, "Master_Host"), self_);
    const std::string beforeKill = writeTrapReceiver(false, "192.0.2.1");
    ASSERT_TRUE(sampleUntil(
        [&](int, int) { return peerSql("select count(*) from snmp_trap_manager where snmp_trap_manager_id=" +
                                       beforeKill + ";") == "1\n"; },
        10000));

    // 2. The active server dies: the standby stays standby until an
    //    administrator makes it active, then it is active within 1 s.
    kill(selfPid_, SIGKILL);
    waitpid(selfPid_, nullptr, 0);
    selfPid_ = -1;
    EXPECT_FALSE(sampleUntil([](int, int b) { return b == 1; }, 1500)) << "no automatic takeover";
    const auto asked = Clock::now();
    ASSERT_EQ(makeActive(true), 0) << logs();
    ASSERT_TRUE(sampleUntil([](int, int b) { return b == 1; }, 1000)) << logs();
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500));
    EXPECT_EQ(peerSql("select snmp_trap_manager_ip from snmp_trap_manager where snmp_trap_manager_id=" + beforeKill +
                      ";"),
              "192.0.2.1\n");

    // 3. The dead server comes back as standby, never active together with
    //    the other, and replicates from it.
    int bothActive = 0;
    startSelf();
    EXPECT_TRUE(sampleUntil([](int a, int) { return a == 0; }, 20000, &bothActive)) << logs();
    sampleUntil([](int, int) { return false; }, 2000, &bothActive);
    EXPECT_EQ(bothActive, 0) << logs();
    EXPECT_TRUE(sampleUntil([&](int, int) { return slave(false, "Slave_SQL_Running") == "Yes"; }, 10000))
        << selfSql("show slave status\\G");
    EXPECT_EQ(slave(false, "Master_Host"), peer_);

    // 4. The link is cut and the standby is made active as well: the peer
    //    cannot be reached, so both are active, and both take writes.
    linkDevice_ = device();
    ASSERT_FALSE(linkDevice_.empty());
    ASSERT_EQ(testproc::runToEnd({"ip", "link", "set", "dev", linkDevice_, "down"}, "/dev/null"), 0);
    ASSERT_EQ(makeActive(false), 0) << logs();
    EXPECT_TRUE(sampleUntil([](int a, int b) { return a == 1 && b == 1; }, 2000)) << logs();
    const std::string selfId = writeTrapReceiver(false, "192.0.2.2");
    const std::string peerId = writeOnPeer("192.0.2.3");
    // Each side hands out its own ids: site 2000 odd, 2001 even.
    EXPECT_EQ(std::stoi(selfId) % 2, 1);
    EXPECT_EQ(std::stoi(peerId) % 2, 0);
    // Long enough for the link's keep-alive (5 + 2 * 3 s) to end the link.
    std::this_thread::sleep_for(std::chrono::seconds(13));

    // 5. The link is back: within 60 s exactly one is active, the one made
    //    active last (this one); the two databases replicate each other
    //    without a duplicate-key stop, so what each side wrote while both
    //    were active reaches the other; the servers log what they found.
    ASSERT_EQ(testproc::runToEnd({"ip", "link", "set", "dev", linkDevice_, "up"}, "/dev/null"), 0);
    linkDevice_.clear();
    const auto healed = Clock::now();
    ASSERT_TRUE(sampleUntil([](int a, int b) { return a == 1 && b == 0; }, 60000)) << logs();
    std::cout << "settled " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - healed).count()
              << " s after the link came back\n";
    EXPECT_TRUE(sampleUntil(
        [&](int, int) { return peerSql("select count(*) from snmp_trap_manager where snmp_trap_manager_id=" +
                                       selfId + ";") == "1\n"; },
        15000))
        << peerSql("show slave status\\G");
    EXPECT_TRUE(sampleUntil(
        [&](int, int) { return selfSql("select count(*) from snmp_trap_manager where snmp_trap_manager_id=" +
                                       peerId + ";") == "1\n"; },
        15000))
        << "the write the peer took while both were active reaches this side\n"
        << selfSql("show slave status\\G");
    for (bool side : {true, false}) {
        EXPECT_EQ(slave(side, "Master_Host"), side ? self_ : peer_);
        EXPECT_EQ(slave(side, "Slave_IO_Running"), "Yes");
        EXPECT_EQ(slave(side, "Slave_SQL_Running"), "Yes");
        EXPECT_EQ(slave(side, "Last_SQL_Errno"), "0") << (side ? peerSql("show slave status\\G") : "");
    }
    EXPECT_EQ(peerSql("select @@global.read_only;"), "1\n");
    EXPECT_EQ(selfSql("select @@global.read_only;"), "0\n");
    const std::string found = admtest::content(peerLog()) + admtest::content(selfLog());
    EXPECT_NE(found.find("redundancy: both servers are active"), std::string::npos) << logs();
    EXPECT_NE(admtest::content(peerLog()).find("this server turns standby"), std::string::npos) << logs();
    // Once both hold the same transactions the active compares the two
    // databases table by table: they agree.
    EXPECT_TRUE(sampleUntil(
        [&](int, int) { return admtest::content(selfLog()).find("the databases of the pair agree") != std::string::npos; },
        30000))
        << logs();
    EXPECT_EQ(admtest::content(selfLog()).find("the databases of the pair differ"), std::string::npos) << logs();
    EXPECT_EQ(admtest::content(selfLog()).find("agree: 0 tables"), std::string::npos) << logs();
}

}  // namespace
