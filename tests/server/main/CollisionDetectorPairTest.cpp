// The redundancy link against the protocol client playing the other server.
// Runs inside the first of two network namespaces (scripts/lib/pair.sh): this
// server is "self" with its own MariaDB; the other server's address exists
// only in the second namespace, where the test's peer listens.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "COMCPerformanceMonitor.h"
#include "CcollisionDetector.h"
#include "ComcManager.h"
#include "SqlFunctiond.h"
#include "dbSession.h"
#include "linkProof.h"
#include "pairSupport.h"
#include "protoClient.h"
#include "serverRole.h"
#include "systemParamsRecords.h"
#include "childProcess.h"
#include "transmitHandler.h"
#include "trapReceiverWatch.h"

namespace {

using protoclient::Bytes;
using protoclient::Connection;

using pairsupport::env;
using pairsupport::kAdminPassword;
using pairsupport::peerNamespace;

constexpr uint32_t kSwitched = 1700000000;

// A listener on the peer's address, made inside the peer's namespace.
protoclient::Listener listenAsPeer(const std::string& peer, uint16_t port = 0)
{
    protoclient::Listener listener;
    pairsupport::inPeerNamespace([&] { listener = protoclient::Listener::listenOn(peer, port); });
    return listener;
}

// Log lines are copied to standard error, where the tests read them.
const bool g_foreground = setenv("FELDRUND_FOREGROUND", "1", 1) == 0;

const ::testing::Environment* const g_adminPassword =
    ::testing::AddGlobalTestEnvironment(new pairsupport::AdminPassword);

// How the other server answers the mode request: sealed as it should, a
// frame of another length, nothing, the right answer not sealed, or the
// right answer with one bit changed on the way.
enum class Reply { Mode, Length40, Silent, Plain, Altered };

class LinkPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        self_ = env("FELDRUND_PAIR_SELF");
        peer_ = env("FELDRUND_PAIR_PEER");
        ASSERT_FALSE(self_.empty()) << "run through scripts/lib/pair.sh";
        ASSERT_FALSE(peerNamespace().empty());
        listener_ = listenAsPeer(peer_);
        ASSERT_TRUE(listener_.open());

        // The test's own set-up and checks run as the database's root (the
        // administration account may not keep its statements out of the log).
        wexldb::connectPinned(admin_, "wexl", env("FELDRUND_PAIR_SELF_SOCKET"), "root", "");
        run("set session sql_log_bin = 0");
        resetReplication();

        CconfServerData& s = common_.confServerData;
        s.databasePassword = env("FELDRUND_TEST_WEXL_PASSWORD");
        s.ownIp = protoclient::address(self_);
        s.listeningPort = listener_.port();
        std::strncpy(common_.adminPassword, kAdminPassword, sizeof(common_.adminPassword) - 1);
        db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", s.databasePassword.c_str());
        storeActiveVersion();
        ASSERT_EQ(db_.FillActiveSystemParameters(common_.systemParameters), 0);

        monitor_ = std::make_unique<COMCPerformanceMonitor>(common_);
        manager_ = std::make_unique<ComcManager>(nullptr, common_, transmitSignal_);
        transmit_ = std::make_unique<CtransmitHandler>(nullptr, common_, *monitor_, transmitSignal_);
        detector_ = std::make_unique<CcollisionDetector>(db_, common_);
        common_.collisionDetector = detector_.get();
    }

    void TearDown() override
    {
        if (peerThread_.joinable()) peerThread_.join();
        common_.collisionDetector = nullptr;
        detector_.reset();
        transmit_.reset();
        manager_.reset();
        monitor_.reset();
        resetReplication();
    }

    void run(const std::string& sql) { admin_.query(sql).exec(); }
    std::string value(const std::string& sql)
    {
        mysqlpp::StoreQueryResult r = admin_.query(sql).store();
        return r.empty() || r[0][0].is_null() ? "" : std::string(r[0][0].c_str());
    }
    std::string masterHost() { return pairsupport::masterHost(admin_); }
    void resetReplication() { pairsupport::resetReplication(admin_); }
    void storeActiveVersion() { pairsupport::storeActiveVersion(db_, admin_, self_, peer_); }

    // The link's proof, answered as the peer server does; `sealed` then
    // holds the peer's end of the link's seals.
    bool proveAsPeer(Connection& link, linkproof::Answer how = linkproof::Answer::Right,
                     linkproof::Sealed* sealed = nullptr)
    {
        return linkproof::answer(link, how, sealed);
    }

    // The next connection that proves itself, as the peer answers it: a
    // look at whether the port answers (a connection closed at once) is
    // passed over.
    bool acceptProven(Connection& link, linkproof::Sealed& sealed)
    {
        for (int tries = 0; tries < 3; ++tries) {
            link = listener_.accept(10000);
            if (!link.open()) return false;
            if (proveAsPeer(link, linkproof::Answer::Right, &sealed)) return true;
        }
        return false;
    }

    // One pass of the link while this server is `ownMode`, switched
    // `ownTimeOffset` seconds from the peer, and the peer answers that it is
    // `peerMode`: the pass opens the link and reports `events` besides; what
    // it logged.
    std::string passAgainstPeer(uint8_t ownMode, int ownTimeOffset, uint8_t peerMode, int events)
    {
        common_.confServerData.siteMode = ownMode;
        common_.confServerData.switchTime = htonl(static_cast<uint32_t>(kSwitched + ownTimeOffset));
        playPeer(Reply::Mode, peerMode, kSwitched);

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(detector_->handleLinkBetweenServers(), CcollisionDetector::kLinkOpened | events);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        peerThread_.join();
        return logged;
    }
    // This server's site row: its status and whether a switch time is stored.
    std::string ownSiteRow()
    {
        return value("select concat(omc_server_status, ' ', last_switch_time > 0) from omc_server_sites where "
                     "site_id = 2000 and sys_params_version = 1");
    }

    // The other server: answers the one mode request of the link as told.
    void playPeer(Reply reply, uint8_t mode, uint32_t switchTime)
    {
        peerThread_ = std::thread([=] {
            Connection link;
            linkproof::Sealed sealed;
            if (!acceptProven(link, sealed)) return;
            Bytes request;
            if (sealed.read(link, request, 10000) != protoclient::ReadResult::Frame) return;
            peerGotRequest_ = protoclient::isSiteModeRequest(request);
            const Bytes answer = protoclient::siteModeReply(protoclient::address(peer_), 2, mode, switchTime);
            if (reply == Reply::Mode) {
                sealed.send(link, answer);
            } else if (reply == Reply::Length40) {
                sealed.send(link, Bytes(40, 0));
            } else if (reply == Reply::Plain) {
                link.sendFrame(answer);
            } else if (reply == Reply::Altered) {
                Bytes altered = sealed.seal(answer);
                altered[4] ^= 0x01;
                link.sendFrame(altered);
            }
            // The link must end after a bad or missing answer; after a good
            // one it stays open until this side ends it.
            peerSawLinkEnd_ = link.waitClosed(reply == Reply::Mode ? 0 : 15000);
        });
    }

    std::string self_, peer_;
    protoclient::Listener listener_;
    mysqlpp::Connection admin_{true};
    CCommonData common_;
    SqlFunctiond db_{&common_};
    CMutexedSignal transmitSignal_;
    std::unique_ptr<COMCPerformanceMonitor> monitor_;
    std::unique_ptr<ComcManager> manager_;
    std::unique_ptr<CtransmitHandler> transmit_;
    std::unique_ptr<CcollisionDetector> detector_;
    std::thread peerThread_;
    bool peerGotRequest_ = false;
    bool peerSawLinkEnd_ = false;
};

struct DecisionCase {
    const char* name;
    uint8_t ownMode;
    int ownTimeOffset;   // own switch time relative to the peer's
    uint8_t peerMode;
    uint8_t expectedMode;
    const char* readOnly;  // this database's read_only afterwards
    bool peerRecorded;     // the peer's server site is stored (and reloaded) as standby
    bool ownRecorded;      // this server's site is stored as active, with a switch time
    int events;            // what the pass reports besides the opened link
    friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};
class Decision : public LinkPair, public ::testing::WithParamInterface<DecisionCase> {};

// This server is the main site (2000); the peer answers as the secondary.
TEST_P(Decision, SettlesWhichServerIsActive)
{
    const DecisionCase c = GetParam();
    run("update omc_server_sites set omc_server_status = 1, last_switch_time = 0 where site_id = 2000");
    const std::string logged = passAgainstPeer(c.ownMode, c.ownTimeOffset, c.peerMode, c.events);
    EXPECT_TRUE(peerGotRequest_);
    EXPECT_GE(detector_->getSyncLinkSockfd(), 0) << "the link stays open after a decision";
    EXPECT_EQ(detector_->getSyncLinkSockfdForSwitches(), 1);

    EXPECT_EQ(common_.confServerData.siteMode, c.expectedMode);
    if (c.ownMode == 1 && c.expectedMode == 0) {
        EXPECT_EQ(common_.confServerData.previousSiteMode, 1);
        EXPECT_EQ(common_.confServerData.switchTime, 0u);
    }
    // Whatever the roles, each database replicates the other's.
    EXPECT_EQ(masterHost(), peer_);
    EXPECT_EQ(value("select @@global.read_only"), c.readOnly);
    const std::string peerStatus =
        value("select omc_server_status from omc_server_sites where site_id = 2001 and sys_params_version = 1");
    EXPECT_EQ(peerStatus, c.peerRecorded ? "Idle" : "Active");
    EXPECT_EQ(common_.systemParameters.sitesParameters.secondarySite.activestatus, c.peerRecorded ? 0 : 1);
    EXPECT_EQ(ownSiteRow(), c.ownRecorded ? "Active 1" : "Idle 0");
    // What it found and what it decided, in one line.
    EXPECT_NE(logged.find("redundancy: "), std::string::npos) << logged;
}
INSTANTIATE_TEST_SUITE_P(
    Table, Decision,
    ::testing::Values(DecisionCase{"StandbyPeerActive", 0, 0, 1, 0, "1", false, false, 0},
                      DecisionCase{"BothStandbyEqualTimesMainTurnsActive", 0, 0, 0, 1, "0", false, true,
                                   CcollisionDetector::kTurnedActive},
                      DecisionCase{"BothStandbyPeerLongerStaysStandby", 0, 60, 0, 0, "1", false, false, 0},
                      DecisionCase{"BothActiveEqualTimesMainStays", 1, 0, 1, 1, "0", true, false, 0},
                      DecisionCase{"BothActiveOwnEarlier", 1, -60, 1, 0, "1", false, false,
                                   CcollisionDetector::kTurnedStandby},
                      DecisionCase{"BothActiveOwnLater", 1, 60, 1, 1, "0", true, false, 0},
                      DecisionCase{"ActivePeerStandby", 1, 0, 0, 1, "0", true, false, 0}));

struct FailedReplicaCase {
    const char* name;
    uint8_t ownMode;
    int ownTimeOffset;  // own switch time relative to the peer's
    uint8_t peerMode;
    uint8_t expectedMode;
    const char* readOnly;  // this database's read_only afterwards
    int events;            // what the pass reports besides the opened link
    friend void PrintTo(const FailedReplicaCase& c, std::ostream* os) { *os << c.name; }
};
class FailedReplica : public LinkPair, public ::testing::WithParamInterface<FailedReplicaCase> {};

// The peer's address is no server site of this database any more (its row
// names another host), so replication cannot follow it and says so. The role
// the rule gives this server still has its read_only flag: an active server
// takes the clients' writes (and records itself as active), a standby takes
// none.
TEST_P(FailedReplica, TheRoleTakenStillSetsReadOnly)
{
    const FailedReplicaCase c = GetParam();
    run("update omc_server_sites set omc_server_status = 1, last_switch_time = 0 where site_id = 2000");
    run("update omc_server_sites set omc_server_ip = '10.213.77.9' where site_id = 2001");
    run(std::string("set global read_only = ") + (c.ownMode == 1 ? "0" : "1"));
    const std::string logged = passAgainstPeer(c.ownMode, c.ownTimeOffset, c.peerMode, c.events);

    EXPECT_EQ(common_.confServerData.siteMode, c.expectedMode);
    EXPECT_EQ(value("select @@global.read_only"), c.readOnly);
    EXPECT_EQ(masterHost(), "") << "no replica of an address that is no server site";
    EXPECT_NE(logged.find("is not a server site"), std::string::npos) << logged;
    if (c.expectedMode == 1) EXPECT_EQ(ownSiteRow(), "Active 1");
}
INSTANTIATE_TEST_SUITE_P(
    Table, FailedReplica,
    ::testing::Values(FailedReplicaCase{"BothStandbyMainTurnsActive", 0, 0, 0, 1, "0",
                                        CcollisionDetector::kTurnedActive},
                      FailedReplicaCase{"BothActiveOwnEarlierTurnsStandby", 1, -60, 1, 0, "1",
                                        CcollisionDetector::kTurnedStandby}));

// The link stays open and is asked again on every pass: a peer that turns
// active while the link never broke (a partition shorter than its
// keep-alive) is found at the next pass, without a new connection.
TEST_F(LinkPair, AnOpenLinkIsAskedOnEveryPass)
{
    CconfServerData& s = common_.confServerData;
    s.siteMode = 1;
    s.switchTime = htonl(kSwitched);
    std::atomic<bool> release{false};
    std::atomic<int> requests{0};
    peerThread_ = std::thread([&] {
        Connection link = listener_.accept(10000);
        linkproof::Sealed sealed;
        if (!proveAsPeer(link, linkproof::Answer::Right, &sealed)) return;
        Bytes request;
        for (int i = 0; i < 3 && sealed.read(link, request, 10000) == protoclient::ReadResult::Frame; ++i) {
            ++requests;
            // Standby first; then made active by an operator, later than this server.
            sealed.send(link, i == 0 ? protoclient::siteModeReply(protoclient::address(peer_), 2, 0, 0)
                                     : protoclient::siteModeReply(protoclient::address(peer_), 2, 1, kSwitched + 60));
        }
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } releaseAtEnd{release};

    EXPECT_EQ(detector_->handleLinkBetweenServers(), CcollisionDetector::kLinkOpened);
    const int sock = detector_->getSyncLinkSockfd();
    EXPECT_EQ(s.siteMode, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detector_->handleLinkBetweenServers(), CcollisionDetector::kTurnedStandby);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(detector_->getSyncLinkSockfd(), sock) << "the same link";
    EXPECT_EQ(s.siteMode, 0);
    EXPECT_EQ(value("select @@global.read_only"), "1");
    EXPECT_NE(logged.find("redundancy: both servers are active"), std::string::npos) << logged;
    EXPECT_NE(logged.find("the peer switched later and stays active; this server turns standby"), std::string::npos)
        << logged;
    // A steady state is asked, but not acted on or logged again.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detector_->handleLinkBetweenServers(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("redundancy: "), std::string::npos);
    release = true;
    peerThread_.join();
    EXPECT_EQ(requests, 3);
}

// The link leaves from a privileged port (the peer counts it in its link's
// room, apart from this address's share there); when none can be bound it
// leaves from an ordinary port and says so once, and from a privileged port
// again once one is free.
TEST_F(LinkPair, TheLinkLeavesFromAPrivilegedPortOrSaysWhyNot)
{
    CconfServerData& s = common_.confServerData;
    s.siteMode = 1;
    s.switchTime = htonl(kSwitched);
    constexpr int kLinks = 3;
    std::atomic<int> ports[kLinks] = {};
    peerThread_ = std::thread([&] {
        for (int i = 0; i < kLinks; ++i) {
            Connection link;
            linkproof::Sealed sealed;
            if (!acceptProven(link, sealed)) return;
            sockaddr_in opener{};
            socklen_t length = sizeof(opener);
            getpeername(link.fd(), reinterpret_cast<sockaddr*>(&opener), &length);
            Bytes request;
            if (sealed.read(link, request, 10000) != protoclient::ReadResult::Frame) return;
            sealed.send(link, protoclient::siteModeReply(protoclient::address(peer_), 2, 0, 0));
            ports[i] = ntohs(opener.sin_port);
            link.waitClosed(15000);
        }
    });
    const auto pass = [&](int link) {
        EXPECT_EQ(detector_->handleLinkBetweenServers() & CcollisionDetector::kLinkOpened,
                  CcollisionDetector::kLinkOpened);
        for (int i = 0; i < 500 && ports[link] == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        detector_->closeSyncLinkSockfd();
        return static_cast<unsigned>(ports[link]);
    };

    const unsigned first = pass(0);
    EXPECT_GE(first, CcollisionDetector::kFirstLinkPort);
    EXPECT_LE(first, CcollisionDetector::kLastLinkPort);

    // Every port of the range held by others.
    std::vector<int> held;
    for (unsigned port = CcollisionDetector::kFirstLinkPort; port <= CcollisionDetector::kLastLinkPort; ++port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0)
            held.push_back(fd);
        else
            ::close(fd);
    }
    ::testing::internal::CaptureStderr();
    const unsigned ordinary = pass(1);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(ordinary, 1024u);
    EXPECT_NE(logged.find("redundancy: no privileged port from 600 to 1023 could be bound for the link to the peer "
                          "server (Address already in use): it leaves from an ordinary port"),
              std::string::npos)
        << logged;

    for (const int fd : held) ::close(fd);
    ::testing::internal::CaptureStderr();
    const unsigned again = pass(2);
    logged = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(again, CcollisionDetector::kFirstLinkPort);
    EXPECT_LE(again, CcollisionDetector::kLastLinkPort);
    EXPECT_NE(logged.find("the link to the peer server leaves from a privileged port again"), std::string::npos)
        << logged;
    peerThread_.join();
}

struct BadReplyCase {
    const char* name;
    Reply reply;
    friend void PrintTo(const BadReplyCase& c, std::ostream* os) { *os << c.name; }
};
class BadReply : public LinkPair, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadReply, ClosesTheLinkAndChangesNothing)
{
    common_.confServerData.siteMode = 1;
    common_.confServerData.switchTime = htonl(kSwitched);
    playPeer(GetParam().reply, 1, kSwitched + 60);

    // A silent peer cannot hold the supervisor: the call comes back.
    EXPECT_EQ(detector_->handleLinkBetweenServers(), 0);
    EXPECT_EQ(detector_->getSyncLinkSockfd(), -1);
    EXPECT_EQ(detector_->getSyncLinkSockfdForSwitches(), -1);
    peerThread_.join();
    EXPECT_TRUE(peerGotRequest_);
    EXPECT_TRUE(peerSawLinkEnd_);
    EXPECT_EQ(common_.confServerData.siteMode, 1);
    EXPECT_EQ(masterHost(), "");
}
INSTANTIATE_TEST_SUITE_P(Replies, BadReply,
                         ::testing::Values(BadReplyCase{"Length40", Reply::Length40},
                                           BadReplyCase{"Silent", Reply::Silent},
                                           BadReplyCase{"NotSealed", Reply::Plain},
                                           BadReplyCase{"AlteredOnTheWay", Reply::Altered}));

struct UnprovenCase {
    const char* name;
    linkproof::Answer answer;
    uint8_t ownMode;
    const char* why;  // in the log line
    friend void PrintTo(const UnprovenCase& c, std::ostream* os) { *os << c.name; }
};
class Unproven : public LinkPair, public ::testing::WithParamInterface<UnprovenCase> {};

// Whatever answers at the peer's address without proving that it holds the
// pair's link key (a release before the proof, a pretender, another pair, a
// recording of an earlier proof) is never asked its mode and never sent the
// link's frames: it would say it is active and switched later, and this
// server keeps its role, its replica and its database as they were. It is
// not tried again on the next pass.
TEST_P(Unproven, APeerThatDoesNotProveItselfChangesNoRole)
{
    const UnprovenCase c = GetParam();
    CconfServerData& s = common_.confServerData;
    s.siteMode = c.ownMode;
    s.switchTime = htonl(kSwitched);
    run(std::string("set global read_only = ") + (c.ownMode == 1 ? "0" : "1"));
    std::atomic<bool> asked{false};
    std::atomic<bool> proven{true};
    peerThread_ = std::thread([&] {
        Connection link = listener_.accept(10000);
        proven = proveAsPeer(link, c.answer);
        // What it would say if it were asked.
        Bytes request;
        if (link.readFrame(request, 1000) == protoclient::ReadResult::Frame) {
            asked = protoclient::isSiteModeRequest(request);
            link.sendFrame(protoclient::siteModeReply(protoclient::address(peer_), 1, 1, kSwitched + 60));
        }
        link.waitClosed(10000);
    });

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detector_->handleLinkBetweenServers(), 0);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    peerThread_.join();
    EXPECT_FALSE(proven);
    EXPECT_FALSE(asked) << "an unproven server is never asked its mode";
    EXPECT_EQ(detector_->getSyncLinkSockfd(), -1);
    EXPECT_EQ(detector_->getSyncLinkSockfdForSwitches(), -1);
    EXPECT_EQ(s.siteMode, c.ownMode);
    EXPECT_EQ(s.switchTime, htonl(kSwitched));
    EXPECT_EQ(masterHost(), "");
    EXPECT_EQ(value("select @@global.read_only"), c.ownMode == 1 ? "0" : "1");
    EXPECT_NE(logged.find("did not prove itself as the peer"), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.why), std::string::npos) << logged;
    EXPECT_NE(logged.find(std::string("this server keeps its role (") + (c.ownMode == 1 ? "active" : "standby")),
              std::string::npos)
        << logged;

    // The next pass leaves it alone: no challenge, no line (only a look at
    // whether its port still answers).
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detector_->handleLinkBetweenServers(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("redundancy: "), std::string::npos);
    Connection look = listener_.accept(300);
    Bytes challenge;
    EXPECT_TRUE(!look.open() || look.readFrame(challenge, 300) != protoclient::ReadResult::Frame)
        << "tried again at once";
}
INSTANTIATE_TEST_SUITE_P(
    Answers, Unproven,
    ::testing::Values(
        UnprovenCase{"BeforeTheProofSilent", linkproof::Answer::Silent, 1, "no answer to the link's challenge"},
        UnprovenCase{"BeforeTheSealedLink", linkproof::Answer::Earlier, 1, "no answer to the link's challenge"},
        UnprovenCase{"ProvesButSealsNothing", linkproof::Answer::Unsealed, 1,
                     "is not sealed (a server of a release before the sealed link)"},
        UnprovenCase{"RefusesThisServer", linkproof::Answer::Refused, 1, "it refused the link's challenge"},
        UnprovenCase{"AnotherPairsKey", linkproof::Answer::WrongKey, 1, "does not carry this pair's link key"},
        UnprovenCase{"ReplayedAnswer", linkproof::Answer::Replayed, 1, "does not carry this pair's link key"},
        UnprovenCase{"StandbyBesideAPretender", linkproof::Answer::WrongKey, 0,
                     "does not carry this pair's link key"}));

// After a failed proof the peer is asked again after the pause, or at once
// when it comes back: its own link proved itself here, or its port answers
// again after it did not (a restart with this release).
TEST_F(LinkPair, APeerThatComesBackIsProvenAtOnce)
{
    CconfServerData& s = common_.confServerData;
    s.siteMode = 1;
    s.switchTime = htonl(kSwitched);
    for (const char* how : {"its own link proved itself", "its port answers again"}) {
        SCOPED_TRACE(how);
        const bool byLink = std::string(how) == "its own link proved itself";
        peerThread_ = std::thread([&] {
            Connection link = listener_.accept(10000);
            proveAsPeer(link, linkproof::Answer::Refused);
            link.waitClosed(10000);
        });
        EXPECT_EQ(detector_->handleLinkBetweenServers(), 0);
        peerThread_.join();
        ASSERT_EQ(detector_->getSyncLinkSockfd(), -1);
        if (byLink) {
            detector_->peerCameBack();
        } else {
            // Gone for a pass (its port refuses), then back on the same port.
            const uint16_t port = listener_.port();
            listener_ = protoclient::Listener();
            EXPECT_EQ(detector_->handleLinkBetweenServers(), 0);
            listener_ = listenAsPeer(peer_, port);
            ASSERT_TRUE(listener_.open());
        }
        playPeer(Reply::Mode, 0, 0);
        EXPECT_EQ(detector_->handleLinkBetweenServers(), CcollisionDetector::kLinkOpened);
        peerThread_.join();
        EXPECT_TRUE(peerGotRequest_);
        EXPECT_GE(detector_->getSyncLinkSockfd(), 0);
        detector_->closeSyncLinkSockfd();
    }
}

// A silent peer never holds the supervisor while a reload or a stop waits:
// the wait ends as soon as a wake-up descriptor becomes readable, the link is
// closed for the next pass and nothing is logged as lost.
TEST_F(LinkPair, AWaitOnASilentPeerGivesWayToTheSupervisor)
{
    common_.confServerData.siteMode = 1;
    common_.confServerData.switchTime = htonl(kSwitched);
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    detector_->setInterruptFds(wake[0], -1);
    playPeer(Reply::Silent, 1, kSwitched);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(wake[1], "x", 1), 1);
    });
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detector_->handleLinkBetweenServers(), 0);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const auto took = std::chrono::steady_clock::now() - start;
    waker.join();
    EXPECT_LT(took, std::chrono::seconds(2)) << "the reply wait is 5 s; the wake-up ended it";
    EXPECT_EQ(detector_->getSyncLinkSockfd(), -1);
    EXPECT_EQ(logged.find("is lost"), std::string::npos) << logged;
    EXPECT_EQ(common_.confServerData.siteMode, 1);
    peerThread_.join();
    close(wake[0]);
    close(wake[1]);
}

// The supervisor's database session is shared by the detector, the trap
// receivers' watch and the replication watch, and owned by the server: a
// link that forms after this server started (the peer started later,
// restarted, or the link blipped) and finds the peer standby leaves it open,
// so a receiver added to the table afterwards is followed within the
// watch's 10 s.
TEST_F(LinkPair, TheTrapReceiversAreFollowedAfterTheLinkFormsLate)
{
    struct Rows {
        mysqlpp::Connection& admin;
        ~Rows() { admin.query("delete from snmp_trap_manager").exec(); }
    } rows{admin_};
    run("delete from snmp_trap_manager");
    run("insert into snmp_trap_manager values (1, '127.0.0.1', 'public', 16201, 1)");
    CtrapReceiverWatch watch(common_, db_);
    long long now = 1000000;
    ASSERT_TRUE(watch.check(now));
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 1u);

    common_.confServerData.siteMode = 1;
    common_.confServerData.switchTime = htonl(kSwitched);
    playPeer(Reply::Mode, 0, 0);
    EXPECT_EQ(detector_->handleLinkBetweenServers(), CcollisionDetector::kLinkOpened);
    peerThread_.join();
    ASSERT_TRUE(peerGotRequest_);
    EXPECT_EQ(common_.systemParameters.sitesParameters.secondarySite.activestatus, 0) << "the peer stored as standby";
    EXPECT_TRUE(db_.checkConnection()) << "the supervisor's session was closed under the watch";

    run("insert into snmp_trap_manager values (2, '127.0.0.1', 'public', 16202, 1)");
    now += CtrapReceiverWatch::kGapMs;
    EXPECT_TRUE(watch.check(now)) << "the added receiver was not read within 10 s";
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 2u);
}

// Whichever path replaces the system parameters, the link follows the peer
// they name. Here the detector's own reading of them after a decision (the
// peer found standby beside this active server) brings a record whose
// secondary site moved to another host: the link to the former peer is
// closed and formed to the new one at the next pass, which asks the new
// peer's mode.
TEST_F(LinkPair, ParametersThatNameAnotherPeerMoveTheLink)
{
    const std::string moved = env("FELDRUND_PAIR_STRANGER");
    ASSERT_FALSE(moved.empty());
    // The new peer listens on this namespace's second address, on the same port.
    protoclient::Listener next = protoclient::Listener::listenOn(moved, listener_.port());
    ASSERT_TRUE(next.open());
    CconfServerData& s = common_.confServerData;
    s.siteMode = 1;
    s.switchTime = htonl(kSwitched);
    // The stored record names the new host; the loaded one still the former.
    run("update omc_server_sites set omc_server_ip = '" + moved + "' where site_id = 2001 and sys_params_version = 1");
    playPeer(Reply::Mode, 0, 0);
    EXPECT_EQ(detector_->handleLinkBetweenServers(), CcollisionDetector::kLinkOpened);
    peerThread_.join();
    ASSERT_TRUE(peerGotRequest_);
    SystemParameters now = common_.systemParametersCopy();
    ASSERT_EQ(getSecondOmcIP(now, s.ownIp), protoclient::address(moved)) << "the record was read again";

    std::atomic<bool> askedNew{false};
    peerThread_ = std::thread([&] {
        for (int tries = 0; tries < 3; ++tries) {
            Connection link = next.accept(10000);
            if (!link.open()) return;
            linkproof::Sealed sealed;
            if (!proveAsPeer(link, linkproof::Answer::Right, &sealed)) continue;
            Bytes request;
            if (sealed.read(link, request, 10000) != protoclient::ReadResult::Frame) return;
            askedNew = protoclient::isSiteModeRequest(request);
            sealed.send(link, protoclient::siteModeReply(protoclient::address(moved), 2, 0, 0));
            link.waitClosed(15000);
            return;
        }
    });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detector_->handleLinkBetweenServers() & CcollisionDetector::kLinkOpened, CcollisionDetector::kLinkOpened);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const int sock = detector_->getSyncLinkSockfd();
    ASSERT_GE(sock, 0);
    sockaddr_in other{};
    socklen_t length = sizeof(other);
    ASSERT_EQ(getpeername(sock, reinterpret_cast<sockaddr*>(&other), &length), 0);
    EXPECT_EQ(other.sin_addr.s_addr, protoclient::address(moved)) << "the link still leads to the former peer";
    detector_->closeSyncLinkSockfd();
    peerThread_.join();
    EXPECT_TRUE(askedNew);
    EXPECT_NE(logged.find("redundancy: the system parameters name " + moved + " as the peer server, no longer " +
                          peer_ + ": the link to the former peer is closed"),
              std::string::npos)
        << logged;
}

// This side's end of the link between the two namespaces: the interface
// that carries `self`.
std::string interfaceOf(const std::string& self)
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return "";
    std::string name;
    for (ifaddrs* i = all; i != nullptr; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == protoclient::address(self))
            name = i->ifa_name;
    freeifaddrs(all);
    return name;
}

// A partition: this side's end of the link goes down, so nothing passes
// either way, then comes back.
TEST_F(LinkPair, APartitionClosesTheLinkAndTheHealedLinkSettlesAgain)
{
    const std::string device = interfaceOf(self_);
    ASSERT_FALSE(device.empty());
    CconfServerData& s = common_.confServerData;
    s.linkKeepAliveIdle = 1;
    s.linkKeepAliveInterval = 1;
    s.linkKeepAliveCount = 2;
    s.siteMode = 1;
    s.switchTime = htonl(kSwitched);

    // The peer answers standby and then keeps the link open, silent.
    std::atomic<bool> release{false};
    // Whatever fails, the link comes back and the peer lets go.
    struct Heal {
        std::string device;
        std::atomic<bool>& release;
        ~Heal()
        {
            release = true;
            testproc::runToEnd({"ip", "link", "set", "dev", device, "up"}, "/dev/null");
        }
    } heal{device, release};
    peerThread_ = std::thread([&] {
        Connection link = listener_.accept(10000);
        linkproof::Sealed sealed;
        if (!proveAsPeer(link, linkproof::Answer::Right, &sealed)) return;
        Bytes request;
        if (sealed.read(link, request, 10000) != protoclient::ReadResult::Frame) return;
        sealed.send(link, protoclient::siteModeReply(protoclient::address(peer_), 2, 0, 0));
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    detector_->handleLinkBetweenServers();
    const int sock = detector_->getSyncLinkSockfd();
    ASSERT_GE(sock, 0);
    EXPECT_EQ(s.siteMode, 1);

    ASSERT_EQ(testproc::runToEnd({"ip", "link", "set", "dev", device, "down"}, "/dev/null"), 0);
    // The supervisor watches the link for readability: the kernel makes it
    // readable once the keep-alive gives up (1 + 1 * 2 seconds here).
    const auto cut = std::chrono::steady_clock::now();
    pollfd readable{sock, POLLIN, 0};
    const int ready = poll(&readable, 1, 20000);
    const auto noticed = std::chrono::steady_clock::now() - cut;
    int error = 0;
    socklen_t length = sizeof(error);
    getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length);
    EXPECT_EQ(ready, 1) << "the dead link was not noticed";
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_LT(noticed, std::chrono::seconds(10));
    detector_->closeSyncLinkSockfd();
    // While the partition lasts the reconnect fails and the role stays.
    detector_->handleLinkBetweenServers();
    EXPECT_EQ(detector_->getSyncLinkSockfd(), -1);
    EXPECT_EQ(s.siteMode, 1);

    // Healed; the peer was made active during the partition, later than this
    // server: the next pass reconnects, and the rule makes this one standby.
    ASSERT_EQ(testproc::runToEnd({"ip", "link", "set", "dev", device, "up"}, "/dev/null"), 0);
    release = true;
    peerThread_.join();
    playPeer(Reply::Mode, 1, kSwitched + 60);
    ::testing::internal::CaptureStderr();
    detector_->handleLinkBetweenServers();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    peerThread_.join();
    EXPECT_TRUE(peerGotRequest_);
    EXPECT_EQ(s.siteMode, 0);
    EXPECT_EQ(masterHost(), peer_);
    // Both servers log what they found and what they decided.
    EXPECT_NE(logged.find("redundancy: both servers are active"), std::string::npos) << logged;
    EXPECT_NE(logged.find("this server turns standby"), std::string::npos) << logged;
}

}  // namespace
