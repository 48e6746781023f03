// Server mode changes and relayed alarms between the two servers of a pair.
// Runs inside the first of two network namespaces (scripts/lib/pair.sh): this
// server's threads run in this process with their own MariaDB; the other
// server is played by the protocol client from the second namespace, on the
// address that exists only there. The ACP and card connections are made in
// this namespace; the fixture records their kinds (a login or a registration
// would).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <vector>
#include <memory>
#include <string>
#include <thread>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "COMCPerformanceMonitor.h"
#include "CcollisionDetector.h"
#include "ComcManager.h"
#include "SqlFunctiond.h"
#include "databaseHandler.h"
#include "clientMessages.h"
#include "dbSession.h"
#include "linkProof.h"
#include "omcMsgHandler.h"
#include "otherAccount.h"
#include "pairSupport.h"
#include "protoClient.h"
#include "receiveHandler.h"
#include "systemParamsRecords.h"
#include "transmitHandler.h"
#include "wireAccess.h"

namespace {

using protoclient::Bytes;
using protoclient::Connection;

constexpr uint32_t kSwitched = 1700000000;

using pairsupport::env;
using pairsupport::kAdminPassword;
using pairsupport::peerNamespace;

void asPeer(const std::function<void()>& work)
{
    pairsupport::inPeerNamespace(work);
}

bool signalled(const CMutexedSignal& signal, int ms)
{
    pollfd p{signal.GetWaitFD(), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

const ::testing::Environment* const g_adminPassword =
    ::testing::AddGlobalTestEnvironment(new pairsupport::AdminPassword);

class ModePair : public ::testing::Test {
protected:
    void SetUp() override
    {
        self_ = env("FELDRUND_PAIR_SELF");
        peer_ = env("FELDRUND_PAIR_PEER");
        ASSERT_FALSE(self_.empty()) << "run through scripts/lib/pair.sh";
        ASSERT_FALSE(peerNamespace().empty());
        asPeer([&] { listener_ = protoclient::Listener::listenOn(peer_, 0); });
        ASSERT_TRUE(listener_.open());

        // The test's own set-up and checks run as the database's root (the
        // administration account may not keep its statements out of the log).
        wexldb::connectPinned(admin_, "wexl", env("FELDRUND_PAIR_SELF_SOCKET"), "root", "");
        run("set session sql_log_bin = 0");
        resetReplication();
        run("delete from wexl_alarms");

        CconfServerData& s = common_.confServerData;
        s.databasePassword = env("FELDRUND_TEST_WEXL_PASSWORD");
        s.ownIp = protoclient::address(self_);
        // Both servers listen on one port: the peer's listener chose it.
        s.listeningPort = listener_.port();
        s.siteMode = 0;
        s.switchTime = htonl(kSwitched);
        std::strncpy(common_.adminPassword, kAdminPassword, sizeof(common_.adminPassword) - 1);
        db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", s.databasePassword.c_str());
        storeActiveVersion();
        ASSERT_EQ(db_.FillActiveSystemParameters(common_.systemParameters), 0);

        monitor_ = std::make_unique<COMCPerformanceMonitor>(common_);
        detector_ = std::make_unique<CcollisionDetector>(db_, common_);
        common_.collisionDetector = detector_.get();
        handler_ = std::make_unique<CdatabaseHandler>(nullptr, &switchSignal_, common_, *monitor_);
        manager_ = std::make_unique<ComcManager>(nullptr, common_, transmitSignal_);
        transmit_ = std::make_unique<CtransmitHandler>(nullptr, common_, *monitor_, transmitSignal_);
        receive_ = std::make_unique<CreceiveHandler>(nullptr, common_, *monitor_, s.listeningPort);
        processor_ = std::make_unique<COMCMsgHandler>(common_, db_, *monitor_);
    }

    void TearDown() override
    {
        if (peerThread_.joinable()) peerThread_.join();
        // The gate a switch to active shut, opened as the supervisor's reload would.
        common_.modeGate.open();
        receive_.reset();
        manager_.reset();
        transmit_.reset();
        handler_.reset();
        processor_.reset();
        common_.collisionDetector = nullptr;
        detector_.reset();
        monitor_.reset();
        for (auto& entry : common_.clientMap) ::close(entry.first);
        common_.clientMap.clear();
        resetReplication();
    }

    void run(const std::string& sql) { admin_.query(sql).exec(); }
    std::string value(const std::string& sql)
    {
        mysqlpp::StoreQueryResult r = admin_.query(sql).store();
        return r.empty() || r[0][0].is_null() ? "" : std::string(r[0][0].c_str());
    }
    std::string masterHost() { return pairsupport::masterHost(admin_); }
    // "Yes" while replication from the peer runs.
    std::string replicating()
    {
        mysqlpp::StoreQueryResult r = admin_.query("show slave status").store();
        return r.empty() ? "No" : std::string(r[0]["Slave_SQL_Running"].c_str());
    }
    void resetReplication() { pairsupport::resetReplication(admin_); }
    void storeActiveVersion() { pairsupport::storeActiveVersion(db_, admin_, self_, peer_); }

    // The peer answers the link's mode request as an active server and keeps
    // the link; whatever reaches it over the link afterwards lands in
    // `linkFrames_` until `keepLinkMs` has passed.
    void playActivePeer(int keepLinkMs)
    {
        std::promise<void> answered;
        auto done = answered.get_future();
        peerThread_ = std::thread([this, keepLinkMs, p = std::move(answered)]() mutable {
            Connection link = listener_.accept(10000);
            linkproof::Sealed sealed;
            Bytes request;
            if (!link.open() || !linkproof::answer(link, linkproof::Answer::Right, &sealed) ||
                sealed.read(link, request, 10000) != protoclient::ReadResult::Frame) {
                p.set_value();
                return;
            }
            sealed.send(link, protoclient::siteModeReply(protoclient::address(peer_), 2, 1, kSwitched + 60));
            p.set_value();
            Bytes frame;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(keepLinkMs);
            while (std::chrono::steady_clock::now() < until)
                if (sealed.read(link, frame, 100) == protoclient::ReadResult::Frame) linkFrames_.push_back(frame);
        });
        EXPECT_EQ(detector_->handleLinkBetweenServers(), CcollisionDetector::kLinkOpened);
        done.wait();
        ASSERT_EQ(detector_->getSyncLinkSockfdForSwitches(), 1) << "the link is up";
    }

    // A connection of this namespace known to the server with a recorded kind.
    int connectAs(Connection& c, uint8_t loginKind)
    {
        for (int i = 0; i < 100 && !c.open(); ++i) {
            c = Connection::connectTo(self_, common_.confServerData.listeningPort, 2000);
            if (!c.open()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &length);
        for (int i = 0; i < 500; ++i) {
            {
                CTimedLockGuard guard(common_.clientMapLock);
                for (auto& entry : common_.clientMap) {
                    sockaddr_in remote{};
                    socklen_t rl = sizeof(remote);
                    if (getpeername(entry.first, reinterpret_cast<sockaddr*>(&remote), &rl) == 0 &&
                        remote.sin_port == local.sin_port) {
                        entry.second.loginKind = loginKind;
                        return entry.first;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "connection not accepted";
        return -1;
    }
    static Bytes modeChange(uint8_t mode)
    {
        Bytes body(12, 0);
        body[5] = mode;
        return protoclient::message(18, 0, 6, 1, body.data(), body.size());
    }
    static Bytes expectFrame(Connection& c, uint8_t group, uint8_t id)
    {
        Bytes m;
        for (int i = 0; i < 10; ++i) {
            if (c.readFrame(m, 5000) != protoclient::ReadResult::Frame) break;
            if (m.size() >= 2 && m[0] == group && m[1] == id) return m;
        }
        ADD_FAILURE() << "no " << int(group) << "/" << int(id);
        return {};
    }

    std::string self_, peer_;
    protoclient::Listener listener_;
    mysqlpp::Connection admin_{true};
    CCommonData common_;
    SqlFunctiond db_{&common_};
    CMutexedSignal transmitSignal_, switchSignal_;
    std::unique_ptr<COMCPerformanceMonitor> monitor_;
    std::unique_ptr<CcollisionDetector> detector_;
    std::unique_ptr<CdatabaseHandler> handler_;
    std::unique_ptr<ComcManager> manager_;
    std::unique_ptr<CtransmitHandler> transmit_;
    std::unique_ptr<CreceiveHandler> receive_;
    std::unique_ptr<COMCMsgHandler> processor_;
    std::thread peerThread_;
    std::vector<Bytes> linkFrames_;
};

// While the active peer answers, a standby refuses to become active.
TEST_F(ModePair, AStandbyStaysStandbyWhileTheActivePeerIsReachable)
{
    playActivePeer(3000);
    ASSERT_EQ(common_.confServerData.siteMode, 0);
    Connection acp;
    connectAs(acp, 6);
    ASSERT_TRUE(acp.sendFrame(modeChange(1)));
    const Bytes reply = expectFrame(acp, 18, 0);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(static_cast<int8_t>(reply[19]), -95);
    EXPECT_EQ(common_.confServerData.siteMode, 0);
    EXPECT_FALSE(signalled(switchSignal_, 200));
}

// With the peer gone the standby becomes active: the asker gets 0, the other
// ACP 18/4, a card the new mode; the database is writable and still a
// replica of the peer's, so that what the peer wrote meanwhile arrives once
// it is back; the live data is reloaded.
TEST_F(ModePair, WithThePeerGoneTheStandbyBecomesActive)
{
    playActivePeer(0);
    peerThread_.join();
    listener_ = protoclient::Listener();  // nothing answers at the peer's address now
    ASSERT_EQ(masterHost(), peer_);
    ASSERT_EQ(replicating(), "Yes");
    ASSERT_EQ(value("select @@global.read_only"), "1");

    Connection acp, other, card;
    connectAs(acp, 6);
    const int otherSock = connectAs(other, 6);
    const int cardSock = connectAs(card, ClientData::kNoLogin);
    processor_->insertOmcClientSock(otherSock, {});
    processor_->insertCardsClientSock(cardSock);
    common_.cardMap[7].cardId = htons(7);
    common_.cardMap[7].socket = cardSock;
    common_.cardMap[7].onlineStatus = 1;
    common_.cardsBySocket[cardSock] = &common_.cardMap[7];

    ASSERT_TRUE(acp.sendFrame(modeChange(1)));
    const Bytes reply = expectFrame(acp, 18, 0);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply[19], 0);
    EXPECT_EQ(common_.confServerData.siteMode, 1);
    const Bytes told = expectFrame(other, 18, 4);
    EXPECT_EQ(told[3], 6);
    const Bytes mode = expectFrame(card, 18, 0);
    ASSERT_EQ(mode.size(), 56u);
    EXPECT_EQ(mode[13], 1);
    EXPECT_EQ(replicating(), "Yes");
    EXPECT_EQ(masterHost(), peer_);
    EXPECT_EQ(value("select @@global.read_only"), "0");
    EXPECT_TRUE(signalled(switchSignal_, 5000)) << "the thread asks for the reload";
    EXPECT_EQ(value("select count(*) from wexl_alarms where alarm_type = 72"), "1");
}

// A standby's alarms go to the active server over the link as 11/28.
TEST_F(ModePair, AStandbysAlarmsReachTheActiveOverTheLink)
{
    playActivePeer(3000);
    // A standby renumbers the alarms it passes on (63 -> 133); those it does
    // not pass on become code 0 and stay here.
    processor_->targetConfigDetector().fillWEXLAlarm(63, 0, 0, 2, 3, "raised on the standby");
    processor_->targetConfigDetector().fillWEXLAlarm(10, 0, 0, 2, 3, "not for the active server");
    processor_->sendAllAlarmMsgs(-1);
    peerThread_.join();
    ASSERT_EQ(linkFrames_.size(), 1u);
    const Bytes& relayed = linkFrames_[0];
    EXPECT_EQ(relayed[0], 11);
    EXPECT_EQ(relayed[1], 28);
    EXPECT_EQ(relayed[3], 1);
    EXPECT_EQ(wire::Reader(relayed.data(), relayed.size()).u16(8), 133);
    EXPECT_EQ(value("select count(*) from wexl_alarms"), "0") << "a standby stores none";
}

// The active server stores an alarm the peer relays over its proven link,
// once; the same message from anyone else, or from the peer's address before
// its link is proven, is refused.
TEST_F(ModePair, TheActiveStoresAlarmsOnlyFromThePeer)
{
    common_.confServerData.siteMode = 1;
    Bytes alarm(22 + 5, 0);
    alarm[9] = 10;  // code
    alarm[11] = 2;  // level
    alarm[21] = 5;  // comment length
    std::memcpy(alarm.data() + 22, "peer", 5);
    const Bytes message = protoclient::message(11, 28, 1, 1, alarm.data() + 8, alarm.size() - 8);

    Connection local;
    connectAs(local, 6);
    ASSERT_TRUE(local.sendFrame(message));
    asPeer([&] {
        Connection unproven = Connection::connectTo(self_, common_.confServerData.listeningPort, 5000);
        ASSERT_TRUE(unproven.open());
        ASSERT_TRUE(unproven.sendFrame(message));
        Connection fromPeer = Connection::connectTo(self_, common_.confServerData.listeningPort, 5000);
        ASSERT_TRUE(fromPeer.open());
        linkproof::Opening opening;
        ASSERT_EQ(linkproof::open(fromPeer, linkproof::installedKey(), protoclient::address(self_),
                                  protoclient::address(peer_), &opening),
                  1);
        ASSERT_TRUE(opening.sealed.send(fromPeer, message));
        // Held open until the server has handled it.
        for (int i = 0; i < 500 && value("select count(*) from wexl_alarms") == "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Time for a wrongly taken copy to land too.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(value("select count(*) from wexl_alarms"), "1");
}

// The peer's link has room of its own here. Strangers on the peer's host
// (an unprivileged account: it binds ordinary ports only) hold every
// connection the peer's address may hold; the peer server's real opener,
// which leaves from a privileged port, still proves its link, and forms it
// again at once after it is dropped. Privileged connections that never
// prove themselves are ended, the oldest first, so the real link still forms.
TEST_F(ModePair, ThePeersLinkFormsAgainWhileStrangersHoldItsAddressShare)
{
    // Limits small enough to fill, taken by a receive thread started anew.
    constexpr unsigned kShare = 8;
    CconfServerData& s = common_.confServerData;
    receive_.reset();
    s.maxConnections = 40;
    s.maxConnectionsPerAddress = kShare;
    s.connectionReserve = 5;
    receive_ = std::make_unique<CreceiveHandler>(nullptr, common_, *monitor_, s.listeningPort);

    // The peer server's opener, with the peer's own settings.
    CCommonData peerCommon;
    peerCommon.confServerData.ownIp = protoclient::address(peer_);
    peerCommon.confServerData.listeningPort = s.listeningPort;
    peerCommon.systemParameters = common_.systemParameters;
    SqlFunctiond peerDb{&peerCommon};
    CcollisionDetector opener(peerDb, peerCommon);

    // The records here of connections from the peer's address: source port
    // and whether it proved itself the peer's link.
    const auto fromPeer = [&] {
        std::vector<std::pair<uint16_t, bool>> found;
        CTimedLockGuard guard(common_.clientMapLock);
        for (const auto& entry : common_.clientMap) {
            sockaddr_in remote{};
            socklen_t length = sizeof(remote);
            if (entry.second.clientIp == protoclient::address(peer_) &&
                getpeername(entry.first, reinterpret_cast<sockaddr*>(&remote), &length) == 0)
                found.emplace_back(ntohs(remote.sin_port), entry.second.peerProven);
        }
        return found;
    };
    const auto provenLinks = [&] {
        unsigned proven = 0;
        for (const auto& record : fromPeer()) proven += record.second && record.first < 1024;
        return proven;
    };
    const auto eventually = [](const std::function<bool()>& done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    const auto msSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };

    std::vector<Connection> strangers;
    Connection refused;
    asPeer([&] {
        for (unsigned i = 0; i <= kShare; ++i) {
            std::string why;
            int fd = -1;
            for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
                fd = testaccount::connectAs(testaccount::kNobody, testaccount::kNogroup, self_, s.listeningPort,
                                            peer_, why);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_GE(fd, 0) << why;
            if (i < kShare)
                strangers.emplace_back(fd);
            else
                refused = Connection(fd);
            if (i < kShare) ASSERT_TRUE(eventually([&] { return fromPeer().size() == i + 1; }, 5000));
        }
    });
    ASSERT_EQ(strangers.size(), kShare);
    ASSERT_TRUE(refused.waitClosed(3000)) << "the share of the peer's address is full";

    // The link forms beside them, from a privileged port, and again at once
    // after it is dropped.
    long long firstMs = 0, againMs = 0;
    asPeer([&] {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(opener.openSyncLinkSockfd(), 0);
        firstMs = msSince(start);
        opener.closeSyncLinkSockfd();
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(opener.openSyncLinkSockfd(), 0);
        againMs = msSince(start);
    });
    EXPECT_LT(firstMs, 3000);
    EXPECT_LT(againMs, 3000);
    EXPECT_TRUE(eventually([&] { return provenLinks() == 1; }, 5000)) << "one proven link, the earlier one ended";
    for (Connection& c : strangers) EXPECT_FALSE(c.waitClosed(0)) << "the strangers keep their share";

    // Privileged connections from the peer's host that never prove
    // themselves: each newer one ends the oldest; the real link, opened
    // after them, still forms, and the unproven are ended within their time.
    opener.closeSyncLinkSockfd();
    std::vector<Connection> pretenders;
    long long pretendedMs = 0;
    asPeer([&] {
        for (unsigned i = 0; pretenders.size() < CpeerLinkRoom::kSlots + 2 && i < 324; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(static_cast<uint16_t>(700 + i));
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_addr.s_addr = protoclient::address(self_);
            remote.sin_port = htons(s.listeningPort);
            if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
                connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0)
                pretenders.emplace_back(fd);
            else
                ::close(fd);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(opener.openSyncLinkSockfd(), 0);
        pretendedMs = msSince(start);
    });
    ASSERT_EQ(pretenders.size(), CpeerLinkRoom::kSlots + 2);
    EXPECT_LT(pretendedMs, 3000);
    EXPECT_TRUE(pretenders[0].waitClosed(2000)) << "the oldest unproven made room";
    EXPECT_TRUE(pretenders[1].waitClosed(2000));
    for (Connection& c : pretenders)
        EXPECT_TRUE(c.waitClosed(static_cast<int>(CpeerLinkRoom::kProofMs + CpeerLinkRoom::kProofGraceMs)))
            << "an unproven connection is ended";
    EXPECT_TRUE(eventually([&] { return provenLinks() == 1; }, 5000)) << "the proven link stays";
    for (Connection& c : strangers) EXPECT_FALSE(c.waitClosed(0));
    RecordProperty("link_ms", std::to_string(firstMs));
    RecordProperty("link_again_ms", std::to_string(againMs));
    RecordProperty("link_past_pretenders_ms", std::to_string(pretendedMs));
    std::printf("link formed in %lld ms, again in %lld ms, past %u pretenders in %lld ms\n", firstMs, againMs,
                static_cast<unsigned>(pretenders.size()), pretendedMs);
    opener.closeSyncLinkSockfd();
}

// An update of a pair from an earlier release, in the order the operator's
// notes give: the standby (this server) is updated first, then made active by
// the operator, then the other host is updated. The other server is a
// stand-in that speaks the earlier release's link exactly: it answers no
// challenge of this release (the release before the proof has no row for
// 18/5, the release before the sealed link takes no challenge of its
// length), answers 18/1 with its mode, asks this server's mode over a link of
// its own (the release before the sealed link proves itself there first, in
// its own form) and applies the same rule to whatever answers. At no step are
// both active once the rule has run, and the pair always has its active
// server.
enum class Earlier { BeforeTheProof, BeforeTheSealedLink };

class UpdatePair : public ModePair, public ::testing::WithParamInterface<Earlier> {};

TEST_P(UpdatePair, AnUpdateFromTheEarlierReleaseNeverEndsWithTwoActiveServers)
{
    const bool provesFirst = GetParam() == Earlier::BeforeTheSealedLink;
    CconfServerData& s = common_.confServerData;
    // The earlier release at the peer's address, active since kSwitched.
    CcollisionDetector::SiteState earlier{protoclient::address(peer_), 2, 1, kSwitched};
    std::atomic<bool> askedByThisServer{false};
    std::atomic<bool> stop{false};
    peerThread_ = std::thread([&] {
        Connection link = listener_.accept(10000);
        Bytes frame;
        while (!stop && link.open()) {
            const protoclient::ReadResult got = link.readFrame(frame, 100);
            if (got == protoclient::ReadResult::Closed) break;
            if (got != protoclient::ReadResult::Frame) continue;
            if (!protoclient::isSiteModeRequest(frame)) continue;  // 18/5: no answer
            askedByThisServer = true;
            link.sendFrame(protoclient::siteModeReply(earlier.ip, 2, earlier.mode, earlier.switchTime));
        }
    });
    // The earlier release's own pass: asks this server's mode and decides;
    // its relayed alarm goes over the same link.
    auto earlierPass = [&](bool relayAlarm) {
        CcollisionDetector::SiteState here{};
        here.mode = 0xFF;  // no answer
        asPeer([&] {
            Connection link = Connection::connectTo(self_, s.listeningPort, 5000);
            ASSERT_TRUE(link.open());
            if (provesFirst) {
                linkproof::Opening opening;
                opening.form = peerproof::Form::Earlier;
                ASSERT_EQ(linkproof::open(link, linkproof::installedKey(), protoclient::address(self_),
                                          protoclient::address(peer_), &opening),
                          1)
                    << "this server answers the earlier form";
            }
            if (relayAlarm) {
                Bytes alarm(22 + 5, 0);
                alarm[9] = 10;
                alarm[11] = 2;
                alarm[21] = 5;
                std::memcpy(alarm.data() + 22, "peer", 5);
                ASSERT_TRUE(link.sendFrame(protoclient::message(11, 28, 1, 1, alarm.data() + 8, alarm.size() - 8)));
            }
            ASSERT_TRUE(link.sendFrame(protoclient::modeQuery(MSG_PEER_SERVER)));
            const Bytes reply = expectFrame(link, 18, 1);
            ASSERT_EQ(reply.size(), 56u);
            here.ip = protoclient::address(self_);
            here.siteType = reply[12];
            here.mode = reply[13];
            here.switchTime = wire::Reader(reply.data(), reply.size()).u32(15);
        });
        std::string why;
        if (CcollisionDetector::decide(earlier, here, why) == CcollisionDetector::Decision::TurnStandby) {
            earlier.mode = 0;
            earlier.switchTime = 0;
        }
        return here.mode;
    };

    // 1. This server updated, standby: the earlier release cannot prove
    //    itself, so it is never asked; each keeps its role, and its relay is
    //    a stranger's.
    EXPECT_EQ(detector_->handleLinkBetweenServers(), 0);
    EXPECT_EQ(detector_->getSyncLinkSockfdForSwitches(), -1);
    EXPECT_FALSE(askedByThisServer);
    EXPECT_EQ(s.siteMode, 0);
    EXPECT_EQ(earlierPass(true), 0) << "it hears standby";
    EXPECT_EQ(earlier.mode, 1) << "and stays active";
    EXPECT_EQ(value("select count(*) from wexl_alarms where alarm_description = 'peer'"), "0");

    // 2. The operator makes this server active: its unproven peer does not
    //    hold it back. The earlier release finds both active, this one
    //    switched later, and turns standby.
    Connection acp;
    connectAs(acp, 6);
    ASSERT_TRUE(acp.sendFrame(modeChange(1)));
    const Bytes reply = expectFrame(acp, 18, 0);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply[19], 0);
    EXPECT_EQ(s.siteMode, 1);
    // The gate opens once the handler asked for the reload, as the
    // supervisor's reload would open it.
    EXPECT_TRUE(signalled(switchSignal_, 5000));
    common_.modeGate.open();
    EXPECT_EQ(earlierPass(false), 1);
    EXPECT_EQ(earlier.mode, 0) << "the earlier release turned standby";
    EXPECT_EQ(detector_->handleLinkBetweenServers(), 0) << "not tried again before its time";
    EXPECT_EQ(s.siteMode, 1);
    EXPECT_FALSE(askedByThisServer) << "an earlier release is never asked";
    stop = true;
    peerThread_.join();

    // 3. The other host updated and restarted standby: its server proves its
    //    own link here, so this server proves its link to it at its next
    //    pass (not after the pause), and the pair settles with this server
    //    active.
    peerThread_ = std::thread([&] {
        // Looks at whether its port answered (connections closed at once)
        // may wait before the link.
        Connection link;
        linkproof::Sealed sealed;
        bool proven = false;
        for (int tries = 0; tries < 5 && !proven; ++tries) {
            link = listener_.accept(10000);
            if (!link.open()) return;
            proven = linkproof::answer(link, linkproof::Answer::Right, &sealed);
        }
        if (!proven) return;
        Bytes request;
        if (sealed.read(link, request, 10000) == protoclient::ReadResult::Frame)
            sealed.send(link, protoclient::siteModeReply(protoclient::address(peer_), 2, 0, 0));
        link.waitClosed(3000);
    });
    Connection updatedPeer;
    asPeer([&] {
        updatedPeer = Connection::connectTo(self_, s.listeningPort, 5000);
        ASSERT_EQ(linkproof::open(updatedPeer, linkproof::installedKey(), protoclient::address(self_),
                                  protoclient::address(peer_)),
                  1);
    });
    // Its answer to the proof left the handler once it had said so.
    EXPECT_EQ(detector_->handleLinkBetweenServers(), CcollisionDetector::kLinkOpened)
        << "proven at once once the updated peer proved itself here";
    EXPECT_EQ(detector_->getSyncLinkSockfdForSwitches(), 1);
    EXPECT_EQ(s.siteMode, 1);
}
INSTANTIATE_TEST_SUITE_P(Releases, UpdatePair,
                         ::testing::Values(Earlier::BeforeTheProof, Earlier::BeforeTheSealedLink),
                         [](const auto& info) {
                             return info.param == Earlier::BeforeTheProof ? std::string("BeforeTheProof")
                                                                          : std::string("BeforeTheSealedLink");
                         });

}  // namespace
