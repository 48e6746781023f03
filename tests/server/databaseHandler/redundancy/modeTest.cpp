// The server-mode handlers with real clients behind the server's threads, on
// the throwaway database: what the requester, the other ACP client, a
// configuration tool and the gateway cards receive, the mode state, the stored
// alarms and the database's read-only state. The peer server is played by a
// listener on 127.0.0.2 (reachable) or by nothing there (unreachable).
#include <arpa/inet.h>
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CcollisionDetector.h"
#include "linkProof.h"
#include "tempTree.h"
#include "Cerror.h"
#include "handlerThreadsFixture.h"
#include "msgAlarm.h"
#include "msgSystemParams.h"
#include "omcMsgHandler.h"
#include "replicationWatch.h"
#include "serverRole.h"

namespace {

using namespace handlerfixture;
using protoclient::ReadResult;

const char* const kOwn = "127.0.0.1";
const char* const kPeer = "127.0.0.2";
const char* const kNone = "0.0.0.0";
// Kept in host byte order, while the settings and the messages carry it in network order, so each
// use converts it. A switch time still equal to this value shows that no switch was recorded.
constexpr uint32_t kKnownSwitchTime = 1700000000;

// Copies no more than the message holds, so fields beyond the end of a short message read as 0. A
// result of 0 taken from it is therefore no proof of a complete reply; tests that depend on the
// length check the size separately.
WEXLOMCSiteModeMsg modeOf(const Bytes& message)
{
    WEXLOMCSiteModeMsg mode{};
    std::memcpy(&mode, message.data(), std::min(message.size(), sizeof(mode)));
    return mode;
}

// `serverIp`: the server the sender addresses, as it fills byte 8.
Bytes modeRequest(uint8_t id, uint8_t mode, uint8_t source = MSG_PEER_ACP, uint32_t serverIp = 0)
{
    // Zeroed first, so whatever is not set below goes out as 0, the switch time and the result
    // among them.
    WEXLOMCSiteModeMsg m{};
    m.serverIp = serverIp;
    m.header.groupID = MSG_GROUP_SWITCH;
    m.header.MsgID = id;
    m.header.msgSrc = source;
    m.header.msgDest = MSG_PEER_SERVER;
    m.siteMode = mode;
    return protoclient::bytesOf(m);
}

// Matches only the outgoing form of an alarm, message ID 14. The length check comes first because
// it makes the two index reads valid and guarantees that the fixed part, with the alarm number,
// was received.
bool isAlarm(const Bytes& m, int code)
{
    if (m.size() < ALARM_FIXED_LEN || m[0] != MSG_GROUP_INDICATIONS || m[1] != 14) return false;
    WEXLAlarmsMsg alarm{};
    // An alarm on the wire ends after its own comment text, so it is usually shorter than the
    // structure; copying a full structure would read past the buffer.
    std::memcpy(&alarm, m.data(), std::min(m.size(), sizeof(alarm)));
    return ntohs(alarm.alarmNum) == code;
}

// Compares the first four bytes: group, ID, source and destination. The source must be the server,
// so a message that still carries its sender's source byte does not match.
bool isHeader(const Bytes& m, uint8_t group, uint8_t id, uint8_t dest)
{
    return m.size() >= 8 && m[0] == group && m[1] == id && m[2] == MSG_PEER_SERVER && m[3] == dest;
}

// The count includes the entries "." and ".." and the descriptor of the directory scan itself. It
// is too high by the same amount each time, so it only means something when compared with another
// call's result.
int openDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// Fixture for all tests here: it registers five connected clients with the handler under test,
// stores one complete active version and offers helpers to set the two server sites, open the peer
// link and collect what a client got. Tests call setSites before a handler, because the role logic
// needs the sites both in the database and in the shared state.
class ServerMode : public HandlerThreads {
protected:
    // Both ends of one client: the connection the test reads from, and the number of the socket
    // the server holds for it, which is what the handler's calls and the client lists take.
    struct Peer {
        Connection connection;
        int socket = -1;
    };

    void SetUp() override
    {
        // The base comes first: it provides the shared state, the database session, the monitor
        // and the threads that everything below works with.
        HandlerThreads::SetUp();
        std::strncpy(common_.adminPassword, testdb::settings().adminPassword.c_str(),
                     sizeof(common_.adminPassword) - 1);
        common_.confServerData.ownIp = inet_addr(kOwn);
        common_.confServerData.switchTime = htonl(kKnownSwitchTime);
        installActiveVersion();
        processor_ = std::make_unique<COMCMsgHandler>(common_, db_, *monitor_);

        // Connects all five before any is registered, so the socket numbers are known when the
        // lists and the card map are filled.
        for (Peer* p : {&requester_, &otherAcp_, &tool_, &card_, &offlineCard_}) {
            p->connection = connectClient();
            p->socket = serverSocketOf(p->connection);
        }
        // The list a socket is put in decides what it receives: both ACP clients get notices and
        // alarms, the configuration tool gets notices alone, and the cards get their own longer
        // message.
        processor_->insertOmcClientSock(requester_.socket, sMsgsVer{});
        processor_->insertOmcClientSock(otherAcp_.socket, sMsgsVer{});
        processor_->insertConfMakerSock(tool_.socket);
        processor_->insertCardsClientSock(card_.socket);
        processor_->insertCardsClientSock(offlineCard_.socket);
        // Both cards have a live, registered socket and differ only in the online flag, so silence
        // on the second one can only come from that flag.
        addCard(7, card_.socket, 1);
        addCard(8, offlineCard_.socket, 0);
        // The handler answers the socket held here, which makes this client the requester. The
        // user's name reappears in the stored alarm text, "by user alice".
        client_ = ClientData(requester_.socket, inet_addr(kOwn));
        client_.connectedUser.setUserData("alice", 501, 1);

        // The receive thread listens on every address at the fixture's port,
        // so the peer server gets a port of its own; from here on the
        // settings name it as the server's port, as a pair shares one.
        peerPort_ = threadsfixture::freePort();
        common_.confServerData.listeningPort = peerPort_;
    }
    void TearDown() override
    {
        // The flag belongs to the database server, not to a session, so it would outlive the test
        // and refuse the writes of the next one. It is cleared before anything else is taken down.
        exec("set global read_only = 0");
        // The handler was built on the shared state, the session and the monitor of the base
        // fixture, so it goes before the base takes those down.
        processor_.reset();
        HandlerThreads::TearDown();
        // The shared state holds a plain pointer to the object link_ owns; it is cleared before
        // the object is destroyed, so it never points at freed memory.
        common_.collisionDetector = nullptr;
        link_.reset();
    }

    // Version 1, active, complete (sites, SIP timers, sessions); its server
    // sites come from setSites.
    void installActiveVersion()
    {
        // Rows left by an earlier test would add a second active version or extra sites, so every
        // table of a version is emptied before version 1 is written.
        for (const char* t : {"system_parameters_versions", "wexl_system_sites", "omc_server_sites",
                              "system_sip_timer", "system_session_parm"})
            exec(std::string("delete from ") + t);
        exec("insert into system_parameters_versions set sys_params_version=1, version_creation_time=now(), "
             "user_id=0, version_type=1, version_name='1'");
        // Sites 2000 and 2001 are the main and the backup site, matching the IDs setSites uses for
        // the servers. Site 5 is the single region; StoredVersion relies on there being exactly
        // one.
        exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, latitude, "
             "longitude, dns_name) values (1, 2000, 'main', '10.0.0.1', 0, 0, 'm.example'), "
             "(1, 2001, 'backup', '10.0.0.2', 0, 0, 's.example'), (1, 5, 'north', '10.0.5.1', 32.5, -81.25, "
             "'n.example')");
        // The maximum live interval of 64000 is the value StoredVersion looks for when a stored
        // change must not reach the running server.
        exec("insert into system_sip_timer (sys_params_version, first_retransmit_intrv, max_retransmit_intrv, "
             "resp_tm_intrv, resp_tm_after_prov_resp_intrv, resp_tm_after_ring_resp_intrv, live_after_intrv_invite, "
             "live_after_completed_intrv, max_live_intrv, live_after_confirmed_intrv) values "
             "(1, 500, 4000, 32000, 4000, 180000, 32000, 5000, 64000, 9000)");
        exec("insert into system_session_parm (sys_params_version, sessionType, session_format, frame_duration) "
             "values (1, 5, 5, 60), (1, 1, 1, 20), (1, 2, 2, 30), (1, 3, 258, 40), (1, 4, 4, 50)");
    }
    // The two server sites of the active version, in the database and in the
    // shared state. Modes: 1 active, 0 standby.
    void setSites(const char* first, int firstMode, const char* second, int secondMode)
    {
        // Replaces both rows on each call. The status column counts from 1, so the mode is stored
        // plus one: standby 0 becomes 1 and active 1 becomes 2. That is why the tests expect "2"
        // in the row of an active server.
        exec("delete from omc_server_sites");
        exec(std::string("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, "
                         "omc_server_status, last_switch_time, sntp_ip) values (2000, 1, '") +
             first + "', " + std::to_string(firstMode + 1) + ", 0, '0.0.0.0'), (2001, 1, '" + second + "', " +
             std::to_string(secondMode + 1) + ", 0, '0.0.0.0')");
        // Loads the rows into the shared state, so both views agree when a handler runs. A failed
        // assertion here leaves only this helper; the test goes on, already marked as failed.
        ASSERT_EQ(db_.FillActiveSystemParameters(common_.systemParameters), 0);
    }
    void addCard(uint16_t id, int socket, uint8_t online)
    {
        // The map key and the ID field are both in network byte order; a lookup with a host-order
        // ID would miss the card.
        CardData& card = common_.cardMap[htons(id)];
        card.cardId = htons(id);
        card.socket = socket;
        card.onlineStatus = online;
        // Points into the entry of cardMap, which remains the owner, so that entry has to stay in
        // place while the socket index is in use.
        common_.cardsBySocket[socket] = &card;
    }
    // Opens the link to the peer as the supervisor does (the link mark
    // becomes 1): the peer proves itself with the pair's link key.
    void openLinkTo(protoclient::Listener& peer)
    {
        // The listener must be up before the link is opened, since the connection attempt is made
        // inside openSyncLinkSockfd.
        ASSERT_TRUE(peer.open());
        // The key is installed once per test; a second call would find the file tree already
        // there.
        if (!files_) {
            files_ = std::make_unique<TempTree>();
            linkproof::installKey(files_->root());
        }
        link_ = std::make_unique<CcollisionDetector>(db_, common_);
        common_.collisionDetector = link_.get();
        // The peer has to accept and prove itself while openSyncLinkSockfd is still running, so
        // its side needs a thread of its own. It waits at most 5 seconds for the connection.
        std::thread answering([&] {
            peerLink_ = peer.accept(5000);
            linkproof::answer(peerLink_, linkproof::Answer::Right);
        });
        // The result is kept and checked only after the join. An assertion returning from here
        // with the thread still joinable would end the whole test program, and the join also makes
        // peerLink_ ready for this thread to use.
        const int opened = link_->openSyncLinkSockfd();
        answering.join();
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(link_->getSyncLinkSockfdForSwitches(), 1);
    }

    // Everything `p` received until now: a sentinel queued last closes the run.
    std::vector<Bytes> received(Peer& p)
    {
        // Sent through the handler's own send path, so it lines up behind everything already
        // queued for the socket. An empty result is thus a positive finding and needs no waiting
        // for silence. Each call drains the connection, so a later call returns only newer
        // messages.
        const Bytes sentinel = protoclient::message(99, 99, MSG_PEER_SERVER, 0);
        processor_->sendMessage(p.socket, reinterpret_cast<const char*>(sentinel.data()),
                                static_cast<uint16_t>(sentinel.size()), false);
        std::vector<Bytes> got;
        for (;;) {
            Bytes m;
            // Ten seconds is only the limit for a broken run. On a missing sentinel the test is
            // marked as failed and the messages read so far are returned, so the caller can still
            // report on them.
            if (p.connection.readFrame(m, 10000) != ReadResult::Frame) {
                ADD_FAILURE() << "socket " << p.socket << ": no sentinel";
                return got;
            }
            if (m == sentinel) return got;
            got.push_back(m);
        }
    }
    // Runs the handler on the calling thread, as the requester. Its return value, or the Cerror it
    // throws to ask for a reload, reaches the test directly.
    int changeMode(Bytes& request)
    {
        return processor_->HandleChangeOmcMode(client_, reinterpret_cast<char*>(request.data()),
                                               static_cast<unsigned short>(request.size()));
    }
    // Returns the first column of the first row as text. An empty result becomes "<no row>", which
    // matches no expected value, so a missing row shows up in the failure message instead of
    // breaking the access.
    std::string scalar(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    // Reads the global value, which is what a role change sets.
    long readOnly() { return number("select @@global.read_only"); }
    long alarms() { return number("select count(*) from wexl_alarms"); }
    // The gate a switch to active shut, opened as the supervisor's reload would.
    void openGate() { common_.modeGate.open(); }

    // Rebuilt for each test, so client lists never carry over from one test to the next.
    std::unique_ptr<COMCMsgHandler> processor_;
    std::unique_ptr<CcollisionDetector> link_;
    std::unique_ptr<TempTree> files_;  // the link key's file root
    Connection peerLink_;              // the peer's end of the link
    Peer requester_, otherAcp_, tool_, card_, offlineCard_;
    ClientData client_;
    uint16_t peerPort_ = 0;
};

// --- requests that change nothing ---

struct RefusalCase {
    const char* name;
    uint8_t present;     // this server's mode
    const char* first;   // server sites
    const char* second;
    uint8_t requested;
    int8_t result;       // in the reply
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};
// Requests that end without a switch: either the server already has the mode asked for, or its own
// address is in neither site row.
class ModeUnchanged : public ServerMode, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ModeUnchanged, OnlyTheRequesterIsAnsweredAndNothingChanges)
{
    const RefusalCase& c = GetParam();
    // The other site always gets the opposite mode, so the stored pair is a consistent one: with
    // present 1 the rows say active and standby, with present 0 the reverse.
    setSites(c.first, c.present, c.second, 1 - c.present);
    common_.confServerData.siteMode = c.present;
    // 7 is neither mode, so even a handler that stored the present mode as the previous one would
    // be noticed.
    common_.confServerData.previousSiteMode = 7;

    Bytes request = modeRequest(0, c.requested);
    // Only a completed switch to active throws to ask for a reload; a refusal must return
    // normally.
    EXPECT_NO_THROW(changeMode(request));

    const std::vector<Bytes> answer = received(requester_);
    ASSERT_EQ(answer.size(), 1u) << "the reply alone: no alarm";
    EXPECT_EQ(answer[0].size(), 20u);
    EXPECT_TRUE(isHeader(answer[0], MSG_GROUP_SWITCH, 0, MSG_PEER_ACP));
    EXPECT_EQ(modeOf(answer[0]).result, c.result);
    // Each list is asked for separately: a notice to the ACP clients, the tools or the cards would
    // announce a switch that did not happen.
    for (Peer* p : {&otherAcp_, &tool_, &card_}) EXPECT_TRUE(received(*p).empty()) << "socket " << p->socket;
    EXPECT_EQ(common_.confServerData.siteMode, c.present);
    EXPECT_EQ(common_.confServerData.previousSiteMode, 7);
    EXPECT_EQ(ntohl(common_.confServerData.switchTime), kKnownSwitchTime);
    EXPECT_EQ(alarms(), 0);
    EXPECT_EQ(readOnly(), 0);
    EXPECT_FALSE(common_.modeGate.isShut());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ModeUnchanged,
    ::testing::Values(RefusalCase{"ActiveAskedToBeActive", 1, kOwn, kPeer, 1, 0},
                      RefusalCase{"StandbyAskedToBeStandby", 0, kPeer, kOwn, 0, 0},
                      RefusalCase{"ActiveOfNeitherSite", 1, "127.0.0.5", kPeer, 0, -23},
                      RefusalCase{"StandbyOfNeitherSite", 0, kPeer, "127.0.0.5", 1, -23}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Guards against two active servers: as long as the active peer can be reached, a standby refuses
// to take over and answers -95. The listener lives to the end of the test, so the peer stays
// reachable while the handler runs.
TEST_F(ServerMode, AStandbyStaysStandbyWhileItsActivePeerAnswers)
{
    setSites(kOwn, 0, kPeer, 1);
    common_.confServerData.siteMode = 0;
    protoclient::Listener peer = protoclient::Listener::listenOn(kPeer, peerPort_);
    openLinkTo(peer);

    Bytes request = modeRequest(0, 1);
    EXPECT_NO_THROW(changeMode(request));

    const std::vector<Bytes> answer = received(requester_);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(modeOf(answer[0]).result, -95);
    for (Peer* p : {&otherAcp_, &tool_, &card_}) EXPECT_TRUE(received(*p).empty());
    EXPECT_EQ(common_.confServerData.siteMode, 0);
    EXPECT_EQ(ntohl(common_.confServerData.switchTime), kKnownSwitchTime);
    EXPECT_EQ(alarms(), 0);
    EXPECT_FALSE(common_.modeGate.isShut());
}

// --- a standby becomes active ---

struct UnreachableCase {
    const char* name;
    bool linkOpened;  // the link to the peer was up before the peer went away
    friend void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }
};
// Both ways a peer can be out of reach, which must lead to the same switch.
class BecomingActive : public ServerMode, public ::testing::WithParamInterface<UnreachableCase> {};

// Follows a complete takeover: the handler throws the reload request, yet by then the settings,
// the site row, the alarm and all messages must be done. So the test catches the exception first
// and checks everything afterwards.
TEST_P(BecomingActive, WithThePeerUnreachableTheSwitchIsMadeAnnouncedAndReloadAsked)
{
    setSites(kOwn, 0, kPeer, 1);
    common_.confServerData.siteMode = 0;
    // The listener is local to this block. Its end closes the listening socket, while the link
    // opened before still exists in link_ and peerLink_; a link that was once up must not count as
    // a peer that answers.
    if (GetParam().linkOpened) {
        protoclient::Listener peer = protoclient::Listener::listenOn(kPeer, peerPort_);
        openLinkTo(peer);
    }  // the peer stops listening here
    exec("set global read_only = 1");  // as a standby's database is

    // Taken on both sides of the call, because the switch time has whole seconds and the second
    // may change while the handler runs.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    Bytes request = modeRequest(0, 1, MSG_PEER_ACP, inet_addr(kOwn));
    try {
        // A normal return is the failure here. The reload request travels as a Cerror with code
        // -96, and the next line is reached only if it was not raised.
        changeMode(request);
        ADD_FAILURE() << "a switch to active asks for the reload";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), -96);
    }
    const uint32_t after = static_cast<uint32_t>(time(nullptr));
    EXPECT_TRUE(common_.modeGate.isShut()) << "the reload request is raised, its gate shut";
    openGate();

    const CconfServerData& settings = common_.confServerData;
    EXPECT_EQ(settings.siteMode, 1);
    EXPECT_EQ(settings.previousSiteMode, 0);
    const uint32_t switched = ntohl(settings.switchTime);
    EXPECT_GE(switched, before);
    EXPECT_LE(switched, after);
    // The own address was stored as the first site, so its state is found under mainSite. Both
    // switch times are compared as stored, in network order, without conversion.
    EXPECT_EQ(common_.systemParameters.sitesParameters.mainSite.activestatus, 1);
    EXPECT_EQ(static_cast<uint32_t>(common_.systemParameters.sitesParameters.mainSite.switchTime), settings.switchTime);
    EXPECT_EQ(readOnly(), 0) << "replication stopped, the database writable";
    // Adding 0 turns the status into its number; 2 stands for active, the mode plus one.
    EXPECT_EQ(scalar("select omc_server_status+0 from omc_server_sites where omc_server_ip='127.0.0.1'"), "2");
    EXPECT_EQ(scalar("select concat(alarm_type, '|', alarm_source, '|', alarm_description) from wexl_alarms"),
              "72|ACP|OMC server 127.0.0.1 mode was changed from standby to active by user alice");
    EXPECT_EQ(alarms(), 1);

    // For a switch to active the reply comes before the alarm. A switch to standby has the
    // opposite order, because there the alarm must be stored while the database can still be
    // written.
    const std::vector<Bytes> mine = received(requester_);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_TRUE(isHeader(mine[0], MSG_GROUP_SWITCH, 0, MSG_PEER_ACP));
    const WEXLOMCSiteModeMsg reply = modeOf(mine[0]);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.siteType, 1);
    EXPECT_EQ(reply.siteMode, 1);
    EXPECT_EQ(static_cast<uint32_t>(reply.switchTime), settings.switchTime);
    EXPECT_TRUE(isAlarm(mine[1], 72));

    // The other ACP client gets the change as ID 4, a notice, whereas the requester gets ID 0, the
    // answer to its request.
    const std::vector<Bytes> other = received(otherAcp_);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_TRUE(isHeader(other[0], MSG_GROUP_SWITCH, 4, MSG_PEER_ACP));
    EXPECT_EQ(other[0].size(), 20u);
    EXPECT_EQ(modeOf(other[0]).siteMode, 1);
    EXPECT_TRUE(isAlarm(other[1], 72));

    // A configuration tool is told of the new mode but gets no alarm, hence one message where the
    // ACP clients have two.
    const std::vector<Bytes> toolGot = received(tool_);
    ASSERT_EQ(toolGot.size(), 1u);
    EXPECT_TRUE(isHeader(toolGot[0], MSG_GROUP_SWITCH, 4, MSG_PEER_CONFIG_TOOL));

    const std::vector<Bytes> cardGot = received(card_);
    ASSERT_EQ(cardGot.size(), 1u);
    const Bytes& notice = cardGot[0];
    // Cards get a message of 56 bytes instead of 20; the bytes beyond the common part are compared
    // by offset further down.
    ASSERT_EQ(notice.size(), 56u);
    EXPECT_TRUE(isHeader(notice, MSG_GROUP_SWITCH, 0, MSG_PEER_DA_OR_GU));
    EXPECT_EQ(static_cast<uint32_t>(modeOf(notice).serverIp), inet_addr(kOwn));
    EXPECT_EQ(modeOf(notice).siteMode, 1);
    EXPECT_EQ(static_cast<uint32_t>(modeOf(notice).switchTime), settings.switchTime);
    EXPECT_EQ(modeOf(notice).result, 0);
    EXPECT_EQ(Bytes(notice.begin() + 20, notice.begin() + 24), Bytes(4, 0xff)) << "the server value";
    EXPECT_EQ(Bytes(notice.begin() + 24, notice.end()), Bytes(32, 0));
    EXPECT_TRUE(received(offlineCard_).empty()) << "only online cards";
}

// The first case never had a link; in the second it was proven and then lost its listener. Both
// must end in the same switch.
INSTANTIATE_TEST_SUITE_P(Peers, BecomingActive,
                         ::testing::Values(UnreachableCase{"NoLinkToThePeer", false},
                                           UnreachableCase{"PeerGoneSinceTheLinkOpened", true}),
                         [](const ::testing::TestParamInfo<UnreachableCase>& info) {
                             return std::string(info.param.name);
                         });

// A switch whose own site row cannot be written stands on nothing: the reload
// after a switch to active, and every later start, take the role from that
// row. So it is answered as failed (-2), and no notice, card message, alarm
// or reload says otherwise; the settings, the sites, the row and the
// database's read_only flag stay as they were. The row cannot be written
// because the database cannot be made writable (its administration account
// is refused here), or because another session holds the server-site rows
// (an administrator's open transaction) past this session's lock wait.
struct UnrecordedCase {
    const char* name;
    uint8_t present;
    bool adminRefused;
    bool rowsHeld;
    friend void PrintTo(const UnrecordedCase& c, std::ostream* os) { *os << c.name; }
};
// Combines the two directions of a switch with the two reasons the row cannot be written.
class UnrecordedSwitch : public ServerMode, public ::testing::WithParamInterface<UnrecordedCase> {};

// Every value is set up so that a partial switch would show: the opposite mode is requested, the
// previous mode is 7, the switch time is the known one and the read_only flag fits the present
// role.
TEST_P(UnrecordedSwitch, IsAnsweredAsFailedAndChangesNothing)
{
    const UnrecordedCase c = GetParam();
    const uint8_t requested = c.present == 1 ? 0 : 1;
    setSites(kOwn, c.present, kPeer, 1 - c.present);
    CconfServerData& settings = common_.confServerData;
    settings.siteMode = c.present;
    settings.previousSiteMode = 7;
    // An active server's database is writable and a standby's is read-only. The text is used
    // twice: to set the flag and, at the end, to show that it was put back or never touched.
    const std::string flagBefore = c.present == 1 ? "0" : "1";
    exec("set global read_only = " + flagBefore);  // as the role left it
    if (c.adminRefused) {
        // Cleared as a whole first, so nothing of the real password remains behind the shorter
        // wrong one and the text is terminated.
        std::memset(common_.adminPassword, 0, sizeof(common_.adminPassword));
        std::strncpy(common_.adminPassword, "refused-here", sizeof(common_.adminPassword) - 1);
    }
    if (c.rowsHeld) {
        // Applies to the handler's own session: its row write gives up after one second instead of
        // the much longer default, which keeps the test short.
        db_.connection().query("set session innodb_lock_wait_timeout = 1").exec();
        exec("begin");
        // The locks last until the rollback because a transaction was begun; outside one they
        // would end with the select. The count of 2 confirms that both site rows are held, the own
        // one included.
        ASSERT_EQ(scalar("select count(*) from (select site_id from omc_server_sites for update) held"), "2");
    }

    Bytes request = modeRequest(0, requested, MSG_PEER_ACP, inet_addr(kOwn));
    // Starts as 0, so the -2 expected below can only have come from the handler.
    int result = 0;
    EXPECT_NO_THROW(result = changeMode(request)) << "no reload is asked for";
    // Released before the assertions, since a failing one would leave the test with the rows still
    // locked.
    if (c.rowsHeld) exec("rollback");
    EXPECT_EQ(result, -2);
    EXPECT_FALSE(common_.modeGate.isShut());

    const std::vector<Bytes> mine = received(requester_);
    ASSERT_EQ(mine.size(), 1u) << "the reply alone: no alarm";
    EXPECT_TRUE(isHeader(mine[0], MSG_GROUP_SWITCH, 0, MSG_PEER_ACP));
    EXPECT_EQ(modeOf(mine[0]).result, -2);
    for (Peer* p : {&otherAcp_, &tool_, &card_}) EXPECT_TRUE(received(*p).empty()) << "socket " << p->socket;
    EXPECT_EQ(settings.siteMode, c.present);
    EXPECT_EQ(settings.previousSiteMode, 7);
    EXPECT_EQ(ntohl(settings.switchTime), kKnownSwitchTime);
    EXPECT_EQ(common_.systemParameters.sitesParameters.mainSite.activestatus, c.present);
    EXPECT_EQ(std::to_string(readOnly()), flagBefore);
    // The row must still show the old role: 2 for a server that was active, 1 for a standby.
    EXPECT_EQ(scalar("select omc_server_status+0 from omc_server_sites where omc_server_ip='127.0.0.1'"),
              std::to_string(c.present + 1));
    EXPECT_EQ(alarms(), 0);
}
INSTANTIATE_TEST_SUITE_P(
    Switches, UnrecordedSwitch,
    ::testing::Values(UnrecordedCase{"ToActiveOnADatabaseThatCannotBeMadeWritable", 0, true, false},
                      UnrecordedCase{"ToActiveWhileAnotherSessionHoldsTheSiteRows", 0, false, true},
                      UnrecordedCase{"ToStandbyWhileAnotherSessionHoldsTheSiteRows", 1, false, true},
                      UnrecordedCase{"ToStandbyOnADatabaseThatCannotBeMadeReadOnly", 1, true, false}),
    [](const ::testing::TestParamInfo<UnrecordedCase>& info) { return std::string(info.param.name); });

// A switch to standby whose read_only flag is refused only after the account
// was found able to set it (here: the statement waits for another session's
// long statement and is ended) stands: answered 0, the row, notices and alarm
// say standby. The replication watch then sets the flag, as after a restart
// of the database, and says so once.
TEST_F(ServerMode, ASwitchToStandbyWhoseFlagIsRefusedLateStandsAndTheWatchSetsTheFlag)
{
    // With no peer address the handler has no other server to deal with, so only the refused flag
    // shapes the outcome.
    setSites(kOwn, 1, kNone, 0);
    CconfServerData& settings = common_.confServerData;
    settings.siteMode = 1;
    // Another session's statement runs; the flag's statement waits for it
    // and is ended from a third session.
    auto idOf = [](mysqlpp::Connection& c, const std::string& where) {
        const mysqlpp::StoreQueryResult rows =
            c.query("select id from information_schema.processlist where " + where).store();
        return rows.empty() ? std::string() : std::string(rows[0][0].c_str());
    };
    // The update adds 0 times the sleep, so the row keeps its value; its purpose is to keep a
    // write statement running for up to 30 seconds, which holds back the setting of read_only.
    std::thread writer([] {
        mysqlpp::Connection other(true);
        testdb::connectAsRoot(other);
        // Ending the statement from the third session may surface here as an exception. It is
        // swallowed, because one leaving the thread would terminate the program.
        try {
            other.query("update wexl.user set status = status + 0 * sleep(30) where user_id = 501").exec();
        } catch (const std::exception&) {
        }
    });
    std::thread ender([&] {
        mysqlpp::Connection third(true);
        testdb::connectAsRoot(third);
        // Looks every 50 ms, up to 200 times, so about 10 seconds, for the handler's statement
        // that sets the flag, and ends it once it is waiting.
        for (int tries = 0; tries < 200; ++tries) {
            const std::string flag = idOf(third, "user = 'wexladmin' and info like 'set global read_only = 1%'");
            if (!flag.empty()) {
                third.query("kill query " + flag).exec();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Ended only after the flag's statement. In the other order the flag would no longer have
        // to wait and could be set, and the case under test would not occur. Without this step the
        // join would last until the sleep is over.
        const std::string update = idOf(third, "info like 'update wexl.user%'");
        if (!update.empty()) third.query("kill query " + update).exec();
    });
    {
        // The flag's statement must find the update running: wait until the
        // database shows it (a fixed pause was too short on a loaded machine).
        mysqlpp::Connection watcher(true);
        testdb::connectAsRoot(watcher);
        bool running = false;
        // Up to 400 looks 25 ms apart, again about 10 seconds. The state is checked as well as the
        // text, so the update is known to have reached its sleep.
        for (int tries = 0; tries < 400 && !running; ++tries) {
            running = !idOf(watcher, "info like 'update wexl.user%' and state = 'User sleep'").empty();
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(running) << "the other session's statement did not start";
    }

    Bytes request = modeRequest(0, 0, MSG_PEER_ACP, inet_addr(kOwn));
    // Starts as -1, so the expected 0 is the handler's own answer.
    int result = -1;
    EXPECT_NO_THROW(result = changeMode(request));
    // Both threads are joined before the first assertion that can leave the test; a joinable
    // thread destroyed on the way out would end the program.
    ender.join();
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(settings.siteMode, 0);
    EXPECT_EQ(scalar("select omc_server_status+0 from omc_server_sites where omc_server_ip='127.0.0.1'"), "1");
    EXPECT_EQ(readOnly(), 0) << "the flag was refused";
    const std::vector<Bytes> mine = received(requester_);
    ASSERT_EQ(mine.size(), 2u);
    // The alarm precedes the reply, as in any switch to standby, even though the flag was refused
    // in between.
    EXPECT_TRUE(isAlarm(mine[0], 72));
    EXPECT_EQ(modeOf(mine[1]).result, 0);
    const std::vector<Bytes> other = received(otherAcp_);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_TRUE(isHeader(other[1], MSG_GROUP_SWITCH, 4, MSG_PEER_ACP));
    EXPECT_EQ(received(card_).size(), 1u);

    // Set before the watch is built and its output captured, so its log lines reach the stream
    // that is being read.
    setenv("FELDRUND_FOREGROUND", "1", 1);  // log lines to standard error
    CreplicationWatch watch(common_);
    ::testing::internal::CaptureStderr();
    // The first check finds read_only 0, sets it and logs the fact. The pauses exceed the watch's
    // gap, so the later checks really look again; they find 1 and must stay silent.
    for (int check = 0; check < 3; ++check) {
        watch.check(db_);
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // the watch's own gap
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    unsetenv("FELDRUND_FOREGROUND");
    EXPECT_EQ(readOnly(), 1) << log;
    const std::string said = "the database of this standby server was writable (read_only 0): read_only is 1 again";
    size_t count = 0;
    // Counts every place where the text occurs, moving on by one character after each hit, so a
    // repeated message is seen and not just its presence.
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
}

// Another session holds the own site row past the server session's read
// timeout, then lets it go: the switch is answered as failed, and its row
// write ends with it (its lock wait is the shorter) instead of waiting in the
// database and being made once the row is free, which would leave the row
// saying standby under an active server.
TEST_F(ServerMode, ASiteRowHeldPastTheReadTimeoutStaysAsItWas)
{
    setSites(kOwn, 1, kNone, 0);
    common_.confServerData.siteMode = 1;
    exec("begin");
    ASSERT_EQ(scalar("select count(*) from (select site_id from omc_server_sites for update) held"), "2");
    // Taken before the request, so the time the handler itself spends waiting counts towards the
    // period the rows are held.
    const auto start = std::chrono::steady_clock::now();
    Bytes request = modeRequest(0, 0, MSG_PEER_ACP, inet_addr(kOwn));
    int result = 0;
    EXPECT_NO_THROW(result = changeMode(request));
    EXPECT_EQ(result, -2);
    // The rows stay locked until two seconds past the session's read timeout, well after the
    // handler has answered. A write still waiting in the database would therefore get its lock at
    // the rollback.
    std::this_thread::sleep_until(start + std::chrono::seconds(SqlFunctiond::kReadWriteTimeoutSeconds + 2));
    exec("rollback");
    // Gives such a leftover write a second to be made before the row is read; checked at once, the
    // row could look right too early.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(common_.confServerData.siteMode, 1);
    EXPECT_EQ(scalar("select omc_server_status+0 from omc_server_sites where omc_server_ip='127.0.0.1'"), "2");
    EXPECT_EQ(readOnly(), 0);
    EXPECT_EQ(alarms(), 0);
}

// --- an active server becomes standby ---

TEST_F(ServerMode, AnActiveServerWithoutPeerAlarmsFirstThenBecomesReadOnlyStandby)
{
    // Without a peer address no other server takes over, and still the change to standby must go
    // through.
    setSites(kOwn, 1, kNone, 0);
    common_.confServerData.siteMode = 1;

    Bytes request = modeRequest(0, 0);
    // Returns 0 instead of throwing: a standby needs no reload, unlike a server that becomes
    // active.
    EXPECT_EQ(changeMode(request), 0);

    EXPECT_EQ(common_.confServerData.siteMode, 0);
    EXPECT_EQ(common_.confServerData.previousSiteMode, 1);
    EXPECT_FALSE(common_.modeGate.isShut()) << "no reload for a standby";
    // Together with the alarm row checked below this fixes the order of steps: the alarm has to be
    // written first, as the flag would refuse it afterwards.
    EXPECT_EQ(readOnly(), 1);
    EXPECT_EQ(scalar("select omc_server_status+0 from omc_server_sites where omc_server_ip='127.0.0.1'"), "1");
    EXPECT_EQ(scalar("select concat(alarm_type, '|', alarm_description) from wexl_alarms"),
              "72|OMC server 127.0.0.1 mode was changed from active to standby by user alice")
        << "stored while the server was still active";

    const std::vector<Bytes> mine = received(requester_);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_TRUE(isAlarm(mine[0], 72)) << "the alarm goes out before the change";
    EXPECT_TRUE(isHeader(mine[1], MSG_GROUP_SWITCH, 0, MSG_PEER_ACP));
    EXPECT_EQ(modeOf(mine[1]).result, 0);
    EXPECT_EQ(modeOf(mine[1]).siteMode, 0);

    const std::vector<Bytes> other = received(otherAcp_);
    // The notice follows the alarm here, the same order the requester sees and the reverse of a
    // switch to active.
    ASSERT_EQ(other.size(), 2u);
    EXPECT_TRUE(isAlarm(other[0], 72));
    EXPECT_TRUE(isHeader(other[1], MSG_GROUP_SWITCH, 4, MSG_PEER_ACP));
    const std::vector<Bytes> cardGot = received(card_);
    ASSERT_EQ(cardGot.size(), 1u);
    EXPECT_EQ(cardGot[0].size(), 56u);
    EXPECT_EQ(modeOf(cardGot[0]).siteMode, 0);
}

// --- the mode query and the standby's refusal ---

struct QueryCase {
    const char* name;
    uint8_t mode;
    const char* first;
    const char* second;
    bool staleSites;  // the shared state lost the sites; a standby reads them again
    uint8_t source;
    uint8_t siteType;
    friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};
// Varies the role, the place of the own address among the sites and the kind of sender.
class ModeQuery : public ServerMode, public ::testing::WithParamInterface<QueryCase> {};

// The query changes nothing; it reports the mode and switch time from the settings and derives the
// site type from where the own address stands: 1 as the first site, 2 as the second.
TEST_P(ModeQuery, TheAnswerCarriesAddressSiteModeAndSwitchTime)
{
    const QueryCase& c = GetParam();
    setSites(c.first, c.mode, c.second, 1 - c.mode);
    common_.confServerData.siteMode = c.mode;
    // Zeroed, the shared sites no longer contain the own address, so a site type of 2 can be
    // answered only after reading the sites from the database again.
    if (c.staleSites) std::memset(&common_.systemParameters, 0, sizeof(common_.systemParameters));

    Bytes request = modeRequest(1, 0, c.source);
    EXPECT_EQ(processor_->HandleGetOmcMode(requester_.socket, reinterpret_cast<char*>(request.data()),
                                           static_cast<unsigned short>(request.size())),
              0);

    const std::vector<Bytes> got = received(requester_);
    ASSERT_EQ(got.size(), 1u);
    const Bytes& reply = got[0];
    ASSERT_EQ(reply.size(), 56u);
    // The destination of the reply is the source of the request, so an ACP, the peer server and a
    // card are each addressed as what they are.
    EXPECT_TRUE(isHeader(reply, MSG_GROUP_SWITCH, 1, c.source));
    const WEXLOMCSiteModeMsg m = modeOf(reply);
    EXPECT_EQ(static_cast<uint32_t>(m.serverIp), inet_addr(kOwn));
    EXPECT_EQ(m.siteType, c.siteType);
    EXPECT_EQ(m.siteMode, c.mode);
    EXPECT_EQ(ntohl(m.switchTime), kKnownSwitchTime);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(Bytes(reply.begin() + 20, reply.begin() + 24), Bytes(4, 0xff));
    EXPECT_EQ(Bytes(reply.begin() + 24, reply.end()), Bytes(32, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ModeQuery,
    ::testing::Values(QueryCase{"ActivePrimaryToAnAcp", 1, kOwn, kPeer, false, MSG_PEER_ACP, 1},
                      QueryCase{"StandbySecondaryToThePeer", 0, kPeer, kOwn, false, MSG_PEER_SERVER, 2},
                      QueryCase{"StandbyReadsTheStoredSites", 0, kPeer, kOwn, true, MSG_PEER_DA_OR_GU, 2}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// The short answer for limited operation, ID 3, needs no site rows: setSites is not called here,
// and only the mode from the settings is expected in byte 13.
TEST_F(ServerMode, TheLimitedOperationAnswerCarriesTheMode)
{
    for (uint8_t mode : {0, 1}) {
        common_.confServerData.siteMode = mode;
        EXPECT_EQ(processor_->SendOmcModeLimitedOperation(requester_.socket), 0);
        const std::vector<Bytes> got = received(requester_);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), 20u);
        EXPECT_TRUE(isHeader(got[0], MSG_GROUP_SWITCH, 3, MSG_PEER_ACP));
        EXPECT_EQ(got[0][13], mode);
        EXPECT_EQ(got[0][19], 0);
    }
}

// --- the peer's mode report ---

TEST_F(ServerMode, AStandbyToldThatThePeerIsActiveFollowsIt)
{
    // No peer address is stored: following means read-only.
    setSites(kOwn, 0, kNone, 1);
    common_.confServerData.siteMode = 0;
    Bytes report = modeRequest(2, 1, MSG_PEER_SERVER);
    EXPECT_EQ(processor_->HandleAnotherFeldrundModeInfo(tool_.socket, reinterpret_cast<char*>(report.data()),
                                                        static_cast<unsigned short>(report.size())),
              0);
    EXPECT_EQ(readOnly(), 1);
    const std::vector<Bytes> got = received(tool_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 20u);
    EXPECT_TRUE(isHeader(got[0], MSG_GROUP_SWITCH, 2, MSG_PEER_ACP));
    EXPECT_EQ(modeOf(got[0]).result, -84) << "the switch check's word on a report from no ACP";
    EXPECT_EQ(common_.confServerData.siteMode, 0);

    // An active server is not moved by it.
    exec("set global read_only = 0");
    // Same report, but now this server is active too. The flag was cleared just before, so a value
    // of 1 afterwards could only come from following the peer.
    common_.confServerData.siteMode = 1;
    Bytes again = modeRequest(2, 1, MSG_PEER_SERVER);
    processor_->HandleAnotherFeldrundModeInfo(tool_.socket, reinterpret_cast<char*>(again.data()),
                                              static_cast<unsigned short>(again.size()));
    EXPECT_EQ(readOnly(), 0);
    // The report is still answered, although it has no effect.
    EXPECT_EQ(received(tool_).size(), 1u);
}

// --- reaching the peer ---

struct ReachCase {
    const char* name;
    const char* second;  // the peer's site address
    bool listening;
    int expected;
    friend void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }
};
// Covers no address, an answering peer and an address where nothing listens.
class PeerReach : public ServerMode, public ::testing::WithParamInterface<ReachCase> {};

// The check makes a real connection and returns 1 if that succeeds, 0 otherwise. As it may run
// again and again in a long-lived server, each outcome must also give back its descriptor.
TEST_P(PeerReach, AnswersAndLeavesNoDescriptorOpen)
{
    const ReachCase& c = GetParam();
    setSites(kOwn, 0, c.second, 1);
    protoclient::Listener peer;
    if (c.listening) {
        peer = protoclient::Listener::listenOn(kPeer, peerPort_);
        ASSERT_TRUE(peer.open());
    }
    // Counted after the listener is open, so the listener's descriptor is in both counts and only
    // one left by the check would make a difference.
    const int before = openDescriptors();
    EXPECT_EQ(processor_->checkRemoteOMCStatus(), c.expected);
    EXPECT_EQ(openDescriptors(), before);
    if (c.listening) {
        // The connection was completed by the system while the check ran and is waiting in the
        // listener's queue, so it can be accepted after the check has returned.
        Connection probe = peer.accept(5000);
        ASSERT_TRUE(probe.open());
        EXPECT_TRUE(probe.waitClosed(5000)) << "the probe connection is closed once it is made";
    }
}

// A missing address and a refused connection give the same answer, 0, so callers treat both as an
// unreachable peer.
INSTANTIATE_TEST_SUITE_P(Peers, PeerReach,
                         ::testing::Values(ReachCase{"NoPeerAddress", kNone, false, 0},
                                           ReachCase{"PeerListening", kPeer, true, 1},
                                           ReachCase{"NothingListening", kPeer, false, 0}),
                         [](const ::testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

// --- alarms relayed by the peer ---

TEST_F(ServerMode, ARelayedAlarmIsStoredAndSentByTheActiveServerOnly)
{
    // Arrives as ID 28, the form between servers, and must leave as ID 14, which isAlarm insists
    // on. Numbers and time are in network order, as the peer would send them.
    WEXLAlarmsMsg alarm{};
    alarm.header.groupID = MSG_GROUP_INDICATIONS;
    alarm.header.MsgID = 28;
    alarm.header.msgSrc = MSG_PEER_SERVER;
    alarm.header.msgDest = MSG_PEER_SERVER;
    alarm.alarmNum = htons(1040);
    alarm.alarmLevel = 1;
    alarm.failureSrc = 3;
    alarm.timeStamp = htonl(kKnownSwitchTime);
    const char comment[] = "Redundant OMC: card lost";
    std::memcpy(alarm.comment, comment, sizeof(comment));
    alarm.commentLen = htons(sizeof(comment));
    // Only the used part is sent: the fixed fields plus the comment with its terminating zero,
    // here 24 characters and 1, so 25 bytes.
    const unsigned short length = static_cast<unsigned short>(ALARM_FIXED_LEN + sizeof(comment));

    // Standby goes first, so the table must still be empty after that pass; the active pass then
    // brings the count to exactly 1.
    for (uint8_t mode : {0, 1}) {
        common_.confServerData.siteMode = mode;
        // A fresh copy for each pass, since the handler takes a writable buffer and could leave it
        // changed.
        Bytes message(reinterpret_cast<const uint8_t*>(&alarm), reinterpret_cast<const uint8_t*>(&alarm) + length);
        EXPECT_EQ(processor_->HandleRedundantOMCAlarmMsg(client_, reinterpret_cast<char*>(message.data()), length),
                  0);
        EXPECT_EQ(alarms(), mode == 1 ? 1 : 0) << "mode " << int(mode);
        for (Peer* acp : {&requester_, &otherAcp_}) {
            const std::vector<Bytes> got = received(*acp);
            if (mode == 0) {
                EXPECT_TRUE(got.empty()) << "a standby drops it";
                continue;
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(isAlarm(got[0], 1040));
            EXPECT_EQ(got[0].size(), length);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[0].data()) + ALARM_FIXED_LEN), comment);
        }
    }
    // The stored time is the one in the message, not the time of arrival, so the alarm keeps the
    // moment the peer noticed it.
    EXPECT_EQ(scalar("select concat(alarm_type, '|', alarm_description, '|', unix_timestamp(alarm_time)) from "
                     "wexl_alarms"),
              "1040|Redundant OMC: card lost|" + std::to_string(kKnownSwitchTime));
    EXPECT_TRUE(received(tool_).empty());
}

// --- a system-parameters version stored by a configuration client ---

struct StoredVersionCase {
    const char* name;
    uint8_t id;              // 0 install, 9 change
    uint16_t version;        // the version the message names (1 is active)
    const char* secondSite;  // the stored version's other server
    bool taken;              // the running server works with it at once
    bool linkClosed;
    uint16_t clientVersion = 4;  // an older client (below 4) sends the record alone
    friend void PrintTo(const StoredVersionCase& c, std::ostream* os) { *os << c.name; }
};
// Combines changing the active version and installing a new one with current and older clients and
// with a peer address that moves or stays.
class StoredVersion : public ServerMode, public ::testing::WithParamInterface<StoredVersionCase> {};

// The offset of the first byte in which two records differ; -1 when none does.
long firstDifference(const void* a, const void* b, size_t size)
{
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < size; ++i)
        if (x[i] != y[i]) return static_cast<long>(i);
    return -1;
}

// The test compares three things after a store: the tables, the shared state and the link to the
// peer. A change of the active version must reach all three together; an installed version must
// reach the tables alone.
TEST_P(StoredVersion, AChangeOfTheActiveVersionIsTakenAtOnceOthersAreNot)
{
    const StoredVersionCase& c = GetParam();
    const bool older = c.clientVersion < 4;
    setSites(kOwn, 1, kPeer, 0);
    common_.confServerData.siteMode = 1;
    protoclient::Listener peer = protoclient::Listener::listenOn(kPeer, peerPort_);
    openLinkTo(peer);
    // Values that belong to the extension and differ from the defaults 5, 5 and 101, so losing
    // them to a default would be visible.
    exec("update system_parameters_versions set version_description='kept', bsi_rtcp_keepalive_interval=30, "
         "bsi_rtcp_keepalive_timeout=40, rtp_dtmf_payload_type=96 where sys_params_version=1");
    // The shared extension is read again, because the update above changed only the table.
    ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(common_.systemParamsExtension, htons(1)), 0);
    client_.ACPMsgVer.version = c.clientVersion;

    // Version 1 as a client reads it, with a SIP timer and the other server
    // changed; an older client also puts a new region before region 5.
    Bytes request(sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0), 0);
    // A view into the request's buffer, used to fill it in place. The later resize only shrinks
    // the vector, and the view is not used after it.
    auto& msg = *reinterpret_cast<WEXLOmcSystemParamsDetailsMsg_Ver4Sub0*>(request.data());
    ASSERT_EQ(db_.FillSystemParametersPrimary(msg.systemParams, htons(1)), 0);
    ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(msg.extension, htons(1)), 0);
    msg.header.groupID = MSG_GROUP_GU_LOAD_SYS_PARAMS;
    msg.header.MsgID = c.id;
    msg.header.msgSrc = MSG_PEER_ACP;
    msg.header.msgDest = MSG_PEER_SERVER;
    msg.systemParams.versionId = htons(c.version);
    // Differs from the stored 64000, which makes this one value tell whether the running server
    // took the change.
    msg.systemParams.sipTimerInfo.max_live_intrv = htonl(77000);
    msg.systemParams.sitesParameters.secondarySite.omcIp = inet_addr(c.secondSite);
    if (c.id == 0) std::strcpy(msg.extension.versionName, "new");
    std::strcpy(msg.extension.versionDescription, "changed");
    WEXLSitesParameters& sites = msg.systemParams.sitesParameters;
    ASSERT_EQ(ntohs(sites.regionsNum), 1);
    if (older) {
        // Region 5 moves to the second slot and region 6 takes the first, so values kept for a
        // region must be matched by its ID. Matched by position, region 6 would inherit the DNS
        // name of region 5.
        sites.regionalSites[1] = sites.regionalSites[0];
        sites.regionalSites[0].regionId = htons(6);
        std::strcpy(sites.regionalSites[0].name, "south");
        std::strcpy(sites.regionalSites[0].sipProxy, "10.0.6.1");
        sites.regionsNum = htons(2);
        // An older client's message ends with its last used region: the extension and the unused
        // region slots are cut off. With two regions in use, all slots but two are subtracted.
        request.resize(offsetof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0, extension) -
                       sizeof(RegionalSiteParams) * (MAX_REGIONAL_SITES - 2));
    }

    EXPECT_EQ(processor_->HandleInstallSysParams(client_, reinterpret_cast<char*>(request.data()),
                                                 static_cast<unsigned short>(request.size())),
              0);
    int answers = 0;
    // Other messages may reach the requester too, so only those of the system-parameters group are
    // counted, and exactly one is expected.
    for (const Bytes& m : received(requester_)) {
        if (m[0] != MSG_GROUP_GU_LOAD_SYS_PARAMS) continue;
        ++answers;
        EXPECT_EQ(m[1], c.id);
        EXPECT_EQ(m[8], 0) << "stored";
        EXPECT_EQ(m.size(), request.size());
    }
    EXPECT_EQ(answers, 1);
    // Version 1 stays the one active version.
    EXPECT_EQ(scalar("select group_concat(sys_params_version) from system_parameters_versions where version_type=1"),
              "1");
    EXPECT_EQ(db_.getSystemParametersActiveVersion(), 1);
    EXPECT_EQ(ntohs(common_.systemParameters.versionId), 1);
    // 77000 only if the change was taken; after an install the running server keeps 64000.
    EXPECT_EQ(ntohl(common_.systemParameters.sipTimerInfo.max_live_intrv), c.taken ? 77000u : 64000u);
    EXPECT_EQ(getSecondOmcIP(common_.systemParameters, inet_addr(kOwn)), inet_addr(c.taken ? c.secondSite : kPeer));
    // What an older client cannot send stays as the version had it.
    const char* description = c.taken && !older ? "changed" : "kept";
    EXPECT_EQ(std::string(common_.systemParamsExtension.versionDescription), description);
    EXPECT_EQ(scalar("select concat(version_description, '|', bsi_rtcp_keepalive_interval, '|', "
                     "bsi_rtcp_keepalive_timeout, '|', rtp_dtmf_payload_type) from system_parameters_versions "
                     "where sys_params_version=1"),
              std::string(description) + "|30|40|96");
    // The older record has no DNS names: region 5 must keep the name it had, while the new region
    // 6 has none to keep.
    if (c.taken && older) {
        EXPECT_EQ(scalar("select group_concat(concat(site_id, ':', ifnull(dns_name, '')) order by site_id) from "
                         "wexl_system_sites where sys_params_version=1 and site_id < 2000"),
                  "5:n.example,6:");
        EXPECT_EQ(std::string(common_.systemParamsExtension.userName), "alice");
    }
    // What the running server holds is what it would load from the tables.
    SystemParameters stored{};
    // Read back into zeroed records and compared byte by byte, so a field updated in only one of
    // the two places is found, and its offset appears in the failure message.
    ASSERT_EQ(db_.FillSystemParametersPrimary(stored, htons(1)), 0);
    EXPECT_EQ(firstDifference(&stored, &common_.systemParameters, sizeof(stored)), -1);
    SystemParamsExtention_Ver4Sub0 storedExtension{};
    ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(storedExtension, htons(1)), 0);
    EXPECT_EQ(firstDifference(&storedExtension, &common_.systemParamsExtension, sizeof(storedExtension)), -1);
    // An install names version 1 in the message but is stored under another number, with type 3. A
    // current client's extension was read from version 1, hence 30, 40 and 96 in the new row.
    if (c.id == 0) {
        // A new version from an older client has the default extension:
        // keep-alive interval and time-out 5, DTMF payload type 101.
        EXPECT_EQ(scalar("select concat(version_type+0, '|', version_description, '|', bsi_rtcp_keepalive_interval, "
                         "'|', bsi_rtcp_keepalive_timeout, '|', rtp_dtmf_payload_type_flag, '|', "
                         "rtp_dtmf_payload_type) from system_parameters_versions where sys_params_version!=1"),
                  older ? "3||5|5|1|101" : "3|changed|30|40|0|96");
    }
    Bytes m;
    // Closed means the server ended the link; a timeout after half a second means it is still open
    // and nothing was sent on it.
    EXPECT_EQ(peerLink_.readFrame(m, 500), c.linkClosed ? ReadResult::Closed : ReadResult::Timeout);
}

// The link closes only when the active version changes and the peer moves to 127.0.0.3. An install
// with the same new address leaves it open, since the running server does not use that version.
INSTANTIATE_TEST_SUITE_P(
    Versions, StoredVersion,
    ::testing::Values(StoredVersionCase{"ChangeOfTheActive", 9, 1, kPeer, true, false},
                      StoredVersionCase{"ChangeOfTheActiveMovingThePeer", 9, 1, "127.0.0.3", true, true},
                      StoredVersionCase{"ChangeOfTheActiveByAnOlderClient", 9, 1, kPeer, true, false, 3},
                      StoredVersionCase{"ChangeOfTheActiveByAnOlderClientMovingThePeer", 9, 1, "127.0.0.3", true,
                                        true, 3},
                      StoredVersionCase{"InstallOfANewOne", 0, 1, "127.0.0.3", false, false},
                      StoredVersionCase{"InstallOfANewOneByAnOlderClient", 0, 1, "127.0.0.3", false, false, 3}),
    [](const ::testing::TestParamInfo<StoredVersionCase>& info) { return std::string(info.param.name); });

// --- a new active system-parameters version and the link to the peer ---

struct NewVersionCase {
    const char* name;
    const char* secondSite;  // the new version's other server
    bool linkClosed;
    friend void PrintTo(const NewVersionCase& c, std::ostream* os) { *os << c.name; }
};
// The same rule for the link, reached by activating another stored version instead of changing the
// active one.
class NewActiveVersion : public ServerMode, public ::testing::WithParamInterface<NewVersionCase> {};

TEST_P(NewActiveVersion, ClosesTheLinkOnlyWhenThePeersAddressChanged)
{
    const NewVersionCase& c = GetParam();
    // setSites writes version 1 only and deletes all other site rows, so it has to run before the
    // rows of version 2 are inserted.
    setSites(kOwn, 1, kPeer, 0);
    common_.confServerData.siteMode = 1;
    protoclient::Listener peer = protoclient::Listener::listenOn(kPeer, peerPort_);
    openLinkTo(peer);

    // Version 2: a copy of version 1 with its own server sites.
    exec("delete from system_parameters_versions where sys_params_version=2");
    exec("insert into system_parameters_versions set sys_params_version=2, version_creation_time=now(), "
         "user_id=0, version_type=2, version_name='2'");
    for (const char* t : {"wexl_system_sites", "system_sip_timer", "system_session_parm"}) {
        // Copying through a temporary table carries every column along without naming it, so only
        // the version number has to be changed.
        exec(std::string("create temporary table v2 select * from ") + t + " where sys_params_version=1");
        exec("update v2 set sys_params_version=2");
        // This table has a row ID of its own, so an unchanged copy would clash with the row of
        // version 1; adding 1000 moves it out of the way.
        if (std::string(t) == "system_sip_timer") exec("update v2 set sip_timer_info_id = sip_timer_info_id + 1000");
        exec(std::string("insert into ") + t + " select * from v2");
        // The name v2 is used again for the next table, so it must be free.
        exec("drop temporary table v2");
    }
    exec(std::string("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status, "
                     "last_switch_time, sntp_ip) values (2000, 2, '") +
         kOwn + "', 2, 0, '0.0.0.0'), (2001, 2, '" + c.secondSite + "', 1, 0, '0.0.0.0')");

    Bytes request(11, 0);
    // A bare message of 11 bytes: group 17, ID 6, and the version in network order at its end, so
    // byte 10 alone makes it version 2.
    request[0] = 17;
    request[1] = 6;
    request[2] = MSG_PEER_ACP;
    request[10] = 2;
    EXPECT_EQ(processor_->HandleSetActiveOMCSysParams(client_, reinterpret_cast<char*>(request.data()),
                                                      static_cast<unsigned short>(request.size())),
              0);
    const std::vector<Bytes> answer = received(requester_);
    ASSERT_EQ(answer.size(), 1u);
    // Byte 8 of the answer carries the result; 0 means the version was activated.
    EXPECT_EQ(answer[0][8], 0);
    EXPECT_EQ(ntohs(common_.systemParameters.versionId), 2);
    EXPECT_EQ(getSecondOmcIP(common_.systemParameters, inet_addr(kOwn)), inet_addr(c.secondSite));
    // A handler lane never closes the link, which the supervisor reads: it
    // asks the supervisor to (the peer sees the end at once), and the
    // supervisor's next pass closes it.
    EXPECT_GE(link_->getSyncLinkSockfd(), 0);
    Bytes m;
    EXPECT_EQ(peerLink_.readFrame(m, 500), c.linkClosed ? ReadResult::Closed : ReadResult::Timeout);
    if (c.linkClosed) {
        // Plays the supervisor's next pass on the test's thread, which does the closing that the
        // handler only asked for.
        link_->handleLinkBetweenServers();
        EXPECT_EQ(link_->getSyncLinkSockfd(), -1) << "the new peer address answers nothing here";
    }
}

// Version 2 differs from version 1 in nothing but the second server's address, so the two cases
// show that this address alone decides about the link.
INSTANTIATE_TEST_SUITE_P(
    Peers, NewActiveVersion,
    ::testing::Values(NewVersionCase{"PeerMoved", "127.0.0.3", true}, NewVersionCase{"SamePeer", kPeer, false}),
    [](const ::testing::TestParamInfo<NewVersionCase>& info) { return std::string(info.param.name); });

}  // namespace
