// The start-up and mode-switch load on the throwaway database: what it fills
// into the shared state, the role of this host, the notices and registrations
// after a mode switch, and the mode gate: shut by the supervisor's reload once
// no database handler is inside, so that the handlers wait while it runs, and
// open again whatever the outcome.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aesHelpers.h"
#include "configFiles.h"
#include "resourceLoadFixture.h"
#include "serverRole.h"
#include "startupLoad.h"

namespace {

// Every lock deadline lies in the past: an attempt on a held lock gives up at
// once instead of waiting.
time_t epochClock()
{
    return 0;
}

using Clock = std::chrono::steady_clock;

// Waits up to `ms` for `done`; bounded, never a measured time.
template <class Done>
bool eventually(Done done, int ms = 10000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

std::string dotted(uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// The last switch time of server site 2000; site 2001's is one second later.
constexpr long kSwitched = 1767225600;  // 2026-01-01 00:00:00

// One queued message: its socket and its bytes.
using Sent = std::pair<int, std::vector<unsigned char>>;

// A connected pair of sockets standing for one card's connection.
struct SocketPair {
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int server() const { return fds[0]; }
    int fds[2] = {-1, -1};
};

// Regions 1 and 2 with their cards' territory (fixture), an active
// system-parameters version 7 whose region sites name SIP proxies, and a file
// root of the test's own with configuration files of kinds 1, 2, 4, 5 and 6;
// the file of kind 3 is too short to hold a header.
class StartupLoad : public ResourceLoadTest {
protected:
    void SetUp() override
    {
        ResourceLoadTest::SetUp();
        // What a run that crashed mid-test may have left behind.
        exec("set global read_only = 0");
        exec("rename table if exists wexl_da_versions_away to wexl_da_versions");
        ownIp_ = GetTheIp();

        clear({"system_parameters_versions", "wexl_system_sites", "omc_server_sites", "system_sip_timer",
               "system_session_parm"});
        exec("insert into system_parameters_versions (sys_params_version, version_creation_time, user_id, "
             "version_type, version_name) values (7, now(), 0, 1, 'seven'), (8, now(), 0, 3, 'eight')");
        exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, latitude, "
             "longitude) values (7, 2000, 'main', '10.9.0.1', 0, 0), (7, 2001, 'backup', '10.9.0.2', 0, 0), "
             "(7, 1, 'north', '10.9.1.1', 29.5, -82.5), (7, 2, 'south', '10.9.2.1', 25.5, -80.5)");
        exec("insert into system_sip_timer (sys_params_version, first_retransmit_intrv, max_retransmit_intrv, "
             "resp_tm_intrv, resp_tm_after_prov_resp_intrv, resp_tm_after_ring_resp_intrv, live_after_intrv_invite, "
             "live_after_completed_intrv, max_live_intrv, live_after_confirmed_intrv) values "
             "(7, 500, 4000, 32000, 180000, 180000, 32000, 5000, 64000, 9000)");
        exec("insert into system_session_parm (sys_params_version, sessionType, session_format, frame_duration) "
             "values (7, 1, 1, 20), (7, 2, 2, 30), (7, 3, 3, 40), (7, 4, 4, 50), (7, 5, 5, 60)");
        serverSites("192.0.2.10", 2, "192.0.2.20", 1);

        char pattern[] = "/tmp/feldrund-startup.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + kConfigFileStorageDir);
        setenv("FELDRUND_ROOT", root_.c_str(), 1);
        for (unsigned short kind : {1, 2, 4, 5, 6}) writeConfigFile(kind, kConfigFileHeaderSize);
        writeConfigFile(3, 20);

        CconfServerData& settings = state_.confServerData;
        settings.databaseName = "wexl";
        settings.databaseAddress = "127.0.0.1";
        settings.databaseUser = "wexl";
        settings.databasePassword = testdb::settings().wexlPassword;
        std::strncpy(state_.adminPassword, testdb::settings().adminPassword.c_str(),
                     sizeof(state_.adminPassword) - 1);
    }
    void TearDown() override
    {
        // A server with a peer site makes its database a replica of the peer.
        exec("stop slave");
        exec("reset slave all");
        exec("set global read_only = 0");
        exec("rename table if exists wexl_da_versions_away to wexl_da_versions");
        testdb::resetDatabase(raw_);
        unsetenv("FELDRUND_ROOT");
        if (!root_.empty()) std::filesystem::remove_all(root_);
        ResourceLoadTest::TearDown();
    }

    // Server sites 2000 and 2001 of version 7: address and status (1 idle,
    // 2 active).
    void serverSites(const std::string& first, int firstStatus, const std::string& second, int secondStatus)
    {
        exec("delete from omc_server_sites");
        exec("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status, "
             "last_switch_time, sntp_ip) values (2000, 7, '" + first + "', " + std::to_string(firstStatus) +
             ", from_unixtime(" + std::to_string(kSwitched) + "), '0.0.0.0'), (2001, 7, '" + second + "', " +
             std::to_string(secondStatus) + ", from_unixtime(" + std::to_string(kSwitched + 1) + "), '0.0.0.0')");
    }
    // A header whose version byte is ten times the kind, cut to `size` bytes.
    void writeConfigFile(unsigned short kind, size_t size)
    {
        std::vector<char> bytes(kConfigFileHeaderSize, 0);
        bytes[19] = static_cast<char>(10 * kind);
        bytes.resize(size);
        std::ofstream(configFilePath(kind), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    }
    void addUser(unsigned id, const std::string& name, int status)
    {
        exec("insert into user (user_id, user_name, status, last_login) values (" + std::to_string(id) + ", '" +
             name + "', " + std::to_string(status) + ", '2020-01-01 00:00:00')");
    }
    // A logged-in client on `sock` in the client map.
    void addClient(int sock, const char* peer, const std::string& user, uint32_t userId)
    {
        ClientData client(sock, inet_addr(peer));
        client.connectedUser.setUserData(user, userId, 1);
        state_.clientMap[sock] = client;
    }
    // Marks a loaded card connected on `sock`, as the receive side does.
    void connectCard(unsigned id, int sock)
    {
        CardData& loaded = card(id);
        loaded.onlineStatus = 1;
        loaded.socket = sock;
        state_.cardsBySocket[sock] = &loaded;
    }
    // The dispatcher's side of a switch to active: 18/0 shuts the gate from
    // inside its message, without waiting.
    void closeGate() { state_.modeGate.shutSoon(); }
    bool gateOpen() { return !state_.modeGate.isShut(); }
    // Sessions of the database that wait for a table lock.
    long waitingForALock()
    {
        return std::stol(scalar("select count(*) from information_schema.processlist where state like "
                                "'Waiting for table%lock'"));
    }
    CardData& card(unsigned id) { return state_.cardMap.at(htons(static_cast<uint16_t>(id))); }
    bool hasResource(unsigned id) { return state_.resourceMap.count(htons(static_cast<uint16_t>(id))) != 0; }
    std::vector<Sent> queued()
    {
        std::vector<Sent> all;
        std::pair<int, msg> item;
        while (state_.incomingMessageToClientQueue.pop(item)) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(item.second.payload.data());
            all.emplace_back(item.first, std::vector<unsigned char>(bytes, bytes + item.second.length));
        }
        return all;
    }

    uint32_t ownIp_ = 0;
    std::string root_;
    CCommonData state_{epochClock};
    SqlFunctiond database_{&state_};  // opened by the load from the settings
    CstartupLoad load_{state_, database_};
};

TEST_F(StartupLoad, StartUpFillsTheSharedStateAndSendsNothing)
{
    addCard(1, 100);
    addCard(2, 200);
    addResource(11, 1);
    addResource(12, 1, 2);
    exec("insert into wexl_versions (version_name, version_type) values ('r6', 'Regular'), ('r7', 'Active')");
    exec("insert into wexl_da_versions (version_name, version_type) values ('da3', 'Active')");

    // Each history table gets a row count of its own, so that no two counters
    // can be mixed up unnoticed.
    struct History {
        const char* table;
        const char* row;
        uint32_t CCommonData::*counter;
    };
    const History histories[] = {
        {"wexl_alarms", "(alarm_type) values (1)", &CCommonData::wexlAlarmsRows},
        {"pstn_connection_hist", "(con_res_id) values (1)", &CCommonData::pstnConnectionHistRows},
        {"wexl_gu_bandwidth_usage", "(card_id) values (1)", &CCommonData::wexlGuBandwidthUsageRows},
        {"performance_monitor", "(connect_pass) values (1)", &CCommonData::performanceMonitorRows},
        {"wexl_conference_history", "(bridge_id) values (1)", &CCommonData::wexlConferenceHistoryRows},
        {"wexl_connection_history", "(src_res_id, dest_res_id) values (1, 2)", &CCommonData::wexlConnectionHistoryRows},
        {"soft_phone_connection_hist", "(src_res_id) values (1)", &CCommonData::softPhoneConnectionHistRows},
        {"active_talkpath_statistics", "(da2radio) values (1)", &CCommonData::activeTalkpathStatisticsRows},
        {"sys_log", "(text) values ('x')", &CCommonData::sysLogRows},
        {"omc_registration_history", "(id) values (1)", &CCommonData::omcRegistrationHistoryRows},
        {"bsi_connection_history", "(res_id) values (1)", &CCommonData::bsiConnectionHistoryRows},
    };
    for (size_t i = 0; i < std::size(histories); ++i)
        for (size_t n = 0; n <= i; ++n) exec(std::string("insert into ") + histories[i].table + " " + histories[i].row);

    // Leftovers of an earlier load that the database no longer has.
    state_.cardMap[htons(77)].cardId = htons(77);
    state_.resourceMap[htons(99)];
    state_.conferenceMap[htons(5)];
    state_.configFileMap[htons(3)];
    state_.swOnlyGuSockets.insert(55);
    state_.bsiCardSockets.insert(56);
    // At start-up the gate is not the load's business, whatever state it is in.
    closeGate();

    ASSERT_EQ(load_.initInternalData(false), 1);

    EXPECT_EQ(state_.cardMap.size(), 2u);
    EXPECT_STREQ(card(1).proxyName, "10.9.1.1") << "the parameters are loaded before the cards";
    EXPECT_STREQ(card(2).proxyName, "10.9.2.1");
    EXPECT_EQ(card(1).resources.size(), 2u);
    EXPECT_TRUE(hasResource(11));
    EXPECT_TRUE(hasResource(12));
    EXPECT_FALSE(hasResource(99));
    EXPECT_TRUE(state_.cardsBySocket.empty());
    EXPECT_TRUE(state_.conferenceMap.empty());
    EXPECT_EQ(state_.swOnlyGuSockets.size(), 0u);
    EXPECT_EQ(state_.bsiCardSockets.size(), 0u);

    EXPECT_EQ(state_.systemParameters.versionId, htons(7));
    EXPECT_STREQ(state_.systemParamsExtension.versionName, "seven");
    EXPECT_TRUE(state_.secrets.ready()) << "the keys of the stored secrets are loaded";

    const CconfServerData& settings = state_.confServerData;
    EXPECT_EQ(settings.ownIp, ownIp_);
    EXPECT_EQ(settings.siteMode, 2) << "no server site has this host's address";
    EXPECT_EQ(settings.switchTime, 0u);
    EXPECT_EQ(settings.audioKeyId, 0u) << "no audio key stored";
    EXPECT_EQ(settings.activeSwVersion, "r7");
    EXPECT_EQ(settings.activeDaSwVersion, "da3");

    for (size_t i = 0; i < std::size(histories); ++i)
        EXPECT_EQ(state_.*(histories[i].counter), i + 1) << histories[i].table;

    std::set<uint16_t> kinds;
    for (const auto& entry : state_.configFileMap) {
        const unsigned short kind = ntohs(entry.first);
        kinds.insert(kind);
        EXPECT_EQ(entry.second.fileId, entry.first) << "kind " << kind;
        EXPECT_EQ(entry.second.version, 10 * kind) << "kind " << kind;
    }
    EXPECT_EQ(kinds, (std::set<uint16_t>{1, 2, 4, 5, 6})) << "kind 3 has no whole header";

    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(gateOpen()) << "start-up leaves the gate as it was";
    state_.modeGate.open();
}

// Where this host's address stands among the server sites of the active
// version. The database starts read-only, as a standby's does.
struct RoleCase {
    const char* name;
    bool hostIsFirst;    // this host is site 2000, else site 2001
    int firstStatus;     // 1 idle, 2 active
    int secondStatus;
    bool hostIsSite;     // false: neither site has this host's address
    int siteMode;
    const char* readOnlyAfter;
    long switchTime;     // host order; 0 for none
    friend void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }
};

class StartupRole : public StartupLoad, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(StartupRole, SiteModeSwitchTimeAndReadOnlyFlag)
{
    const RoleCase& c = GetParam();
    const std::string host = c.hostIsSite ? dotted(ownIp_) : "192.0.2.30";
    if (c.hostIsFirst)
        serverSites(host, c.firstStatus, "192.0.2.20", c.secondStatus);
    else
        serverSites("192.0.2.10", c.firstStatus, host, c.secondStatus);
    exec("set global read_only = 1");

    ASSERT_EQ(load_.initInternalData(false), 1);

    EXPECT_EQ(state_.confServerData.siteMode, c.siteMode);
    EXPECT_EQ(scalar("select @@global.read_only"), c.readOnlyAfter);
    EXPECT_EQ(ntohl(state_.confServerData.switchTime), static_cast<uint32_t>(c.switchTime));
}

INSTANTIATE_TEST_SUITE_P(
    Roles, StartupRole,
    ::testing::Values(RoleCase{"ActiveFirstSite", true, 2, 1, true, 1, "0", kSwitched},
                      RoleCase{"ActiveSecondSite", false, 1, 2, true, 1, "0", kSwitched + 1},
                      RoleCase{"StandbySite", false, 2, 1, true, 0, "1", kSwitched + 1},
                      RoleCase{"NoSite", true, 2, 1, false, 2, "1", 0}));

// The start-up reads the stored role, settles it with the peer (here: the
// stored active server learns it must be standby), and only then loads. A
// standby writes nothing: its database is read-only and a replica of the
// peer's, the live tables keep what the active server's reset will replace,
// and not one transaction reaches the binary log.
TEST_F(StartupLoad, AServerSettledAsStandbyWritesNothingAtStartUp)
{
    serverSites(dotted(ownIp_), 2, "192.0.2.20", 1);
    exec("insert into omc_registration (id, host, app_type, user_id) values (7001, '192.0.2.51', 6, 21)");
    exec("set global read_only = 1");
    const std::string binlogBefore = scalar("select @@global.gtid_binlog_pos");

    ASSERT_EQ(load_.readStoredRole(), 1);
    EXPECT_EQ(state_.confServerData.siteMode, 1) << "the stored role";
    state_.confServerData.siteMode = 0;  // what the peer's answer decided
    state_.confServerData.switchTime = 0;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(load_.initInternalData(false), 1);
    const std::string logged = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(state_.confServerData.siteMode, 0) << "the settled role stands";
    EXPECT_EQ(logged.find("CRITICAL"), std::string::npos) << logged;
    EXPECT_EQ(scalar("select count(*) from omc_registration"), "1") << "no reset on a standby";
    EXPECT_EQ(scalar("select @@global.read_only"), "1");
    EXPECT_EQ(scalar("select @@global.gtid_binlog_pos"), binlogBefore);
    const mysqlpp::StoreQueryResult replica = raw_.query("show slave status").store();
    ASSERT_EQ(replica.num_rows(), 1u);
    EXPECT_EQ(std::string(replica[0]["Master_Host"].c_str()), "192.0.2.20");

    // A trap receiver that replication brought while standby.
    clear({"snmp_trap_manager"});
    exec("insert into snmp_trap_manager values (31, '127.0.0.1', 'public', 16231, 1)");
    EXPECT_EQ(state_.snmpHandler.trapSinkCount(), 0u);

    // The next load (a switch to active) reads the role anew, resets and
    // makes the database writable, and takes the trap receivers as they
    // now stand.
    ASSERT_EQ(load_.initInternalData(true), 1);
    EXPECT_EQ(state_.confServerData.siteMode, 1);
    EXPECT_EQ(scalar("select count(*) from omc_registration"), "0");
    EXPECT_EQ(scalar("select @@global.read_only"), "0");
    EXPECT_EQ(state_.snmpHandler.trapSinkCount(), 1u);
    clear({"snmp_trap_manager"});
}

TEST_F(StartupLoad, ModeSwitchTellsTheCardsAndRegistersTheClientsAgain)
{
    addCard(1, 100);
    addCard(2, 200);
    addCard(3, 200);
    addResource(11, 1);
    addUser(21, "ann", 1);
    addUser(22, "bob", 1);
    addUser(23, "cyd", 1);
    addUser(24, "dan", 1);
    ASSERT_EQ(load_.initInternalData(false), 1);

    // Card 1 stays in the database, card 2 is deleted; both are connected.
    SocketPair kept, dropped;
    connectCard(1, kept.server());
    connectCard(2, dropped.server());
    exec("delete from wexl_card where card_id = 2");
    // Card 3 is deleted as well but was never connected: nothing to close.
    exec("delete from wexl_card where card_id = 3");

    // An ACP client, a configuration maker and a CSC client with client
    // records; an ACP socket whose record is gone (its user dan).
    addClient(7001, "192.0.2.51", "ann", 21);
    addClient(7003, "192.0.2.53", "bob", 22);
    addClient(7004, "192.0.2.54", "cyd", 23);
    state_.acpClientSockets.insert(7001);
    state_.acpClientSockets.insert(7002);
    state_.configMakerSockets.insert(7003);
    state_.cscClientSockets.insert(7004);
    exec("insert into omc_registration (id, host, app_type, user_id) values (7001, '192.0.2.51', 6, 21), "
         "(7002, '192.0.2.52', 6, 24), (7003, '192.0.2.53', 3, 22), (7004, '192.0.2.54', 7, 23)");
    closeGate();

    ASSERT_EQ(load_.reloadForModeSwitch(), 1);

    EXPECT_TRUE(gateOpen());

    const std::vector<Sent> expected = {
        {kept.server(), {11, 9, 1, 0, 0, 0, 0, 0}},
        {dropped.server(), {5, 10, 1, 0, 0, 0, 0, 0, 0}},
    };
    EXPECT_EQ(queued(), expected)
        << "the report request to the kept card, the close command to the dropped one, nothing for the one never connected";

    ASSERT_EQ(state_.cardsBySocket.size(), 1u);
    EXPECT_EQ(state_.cardsBySocket.at(kept.server()), &card(1));
    EXPECT_EQ(card(1).onlineStatus, 1);
    EXPECT_EQ(card(1).socket, kept.server());
    EXPECT_EQ(state_.cardMap.count(htons(2)), 0u);
    EXPECT_EQ(scalar("select card_status from wexl_card_status where card_id = 1"), "Connected");

    EXPECT_EQ(scalar("select group_concat(concat_ws('/', id, host, app_type, user_id, da_sub_type) order by id) "
                     "from omc_registration"),
              "7001/192.0.2.51/6/21/-1,7003/192.0.2.53/3/22/-1,7004/192.0.2.54/7/23/-1");
    EXPECT_EQ(scalar("select group_concat(concat(user_name, ':', status, ':', last_login > '2020-01-01') "
                     "order by user_id) from user where user_id between 21 and 24"),
              "ann:1:1,bob:1:1,cyd:1:1,dan:2:0")
        << "logins of the registered users recorded again; dan stays logged out";
}

TEST_F(StartupLoad, FailedReloadOpensTheGate)
{
    addCard(1, 100);
    ASSERT_EQ(load_.initInternalData(false), 1);
    SocketPair kept;
    connectCard(1, kept.server());
    // The second release table, read after the cards, is gone.
    exec("rename table wexl_da_versions to wexl_da_versions_away");
    closeGate();

    ::testing::internal::CaptureStderr();
    const int result = load_.reloadForModeSwitch();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, 0);
    EXPECT_NE(err.find("CRITICAL_ERROR"), std::string::npos) << err;
    EXPECT_NE(err.find("Got an exception"), std::string::npos) << err;
    EXPECT_TRUE(gateOpen()) << "the database handlers must not be left waiting at the gate";
    EXPECT_TRUE(queued().empty()) << "no notice after a failed reload";
    EXPECT_EQ(state_.cardMap.size(), 1u) << "what was loaded before the failure stays";
    EXPECT_EQ(state_.cardsBySocket.count(kept.server()), 1u);
}

// The supervisor's reload on a mode-switch request, with a database handler
// beside it that is in the middle of a message when the switch comes: the
// reload waits until that message is done; the handler's next message waits
// while the reload runs (held at the release tables by a table lock of the
// test) and finds the reloaded state, and the reload's notices queued.
struct GateCase {
    const char* name;
    bool reloadFails;
    friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};
class ModeSwitchGate : public StartupLoad, public ::testing::WithParamInterface<GateCase> {};

TEST_P(ModeSwitchGate, HoldsTheDatabaseHandlersUntilTheReloadIsDone)
{
    const GateCase& c = GetParam();
    addCard(1, 100);
    exec("insert into wexl_da_versions (version_name, version_type) values ('da3', 'Active')");
    ASSERT_EQ(load_.initInternalData(false), 1);
    SocketPair connected;
    connectCard(1, connected.server());  // the reload asks it for its connections
    state_.confServerData.activeDaSwVersion.clear();  // the reload reads it again
    if (c.reloadFails) exec("rename table wexl_da_versions to wexl_da_versions_away");

    // The handler is inside, serving a message.
    state_.modeGate.enter();
    std::atomic<int> result{-1};
    std::thread supervisor([&] { result = load_.reloadForModeSwitch(); });
    const bool shut = eventually([&] { return state_.modeGate.isShut(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool reloadWaited = result == -1 && state_.cardsBySocket.count(connected.server()) == 1 &&
                              state_.confServerData.activeDaSwVersion.empty();
    // The message ends; the next waits at the gate while the reload runs.
    exec("lock tables wexl_versions write");
    state_.modeGate.leave();
    std::atomic<bool> passed{false};
    std::string daVersion;
    size_t noticesQueued = 0;
    std::thread handler([&] {
        ModeGatePass pass(state_.modeGate);
        daVersion = state_.confServerData.activeDaSwVersion;
        noticesQueued = state_.incomingMessageToClientQueue.size();
        passed = true;
    });
    const bool reloading = eventually([&] { return waitingForALock() >= 1; });
    const bool heldWhileLoading = reloading && !passed && result == -1;
    exec("unlock tables");
    supervisor.join();
    handler.join();

    EXPECT_TRUE(shut) << "the supervisor shuts the gate for the reload";
    EXPECT_TRUE(reloadWaited) << "the reload begins only once the message inside is done";
    EXPECT_TRUE(reloading) << "then the reload runs";
    EXPECT_TRUE(heldWhileLoading) << "the handler's next message waits while the reload runs";
    EXPECT_TRUE(passed) << "and goes on when it is done";
    EXPECT_EQ(result, c.reloadFails ? 0 : 1);
    if (!c.reloadFails) {
        EXPECT_EQ(daVersion, "da3") << "the handler finds the reloaded state";
        EXPECT_EQ(noticesQueued, 1u) << "the connections-report request went before the gate opened";
    } else {
        EXPECT_EQ(noticesQueued, 0u) << "no notice after a failed reload";
    }
    EXPECT_TRUE(gateOpen());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ModeSwitchGate,
                         ::testing::Values(GateCase{"ReloadSucceeds", false}, GateCase{"ReloadFails", true}),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// A switch to active shuts the gate itself before it asks for the reload:
// once no handler is inside, the supervisor takes that gate over and opens it
// at the end.
TEST_F(StartupLoad, AGateShutByTheRequesterIsTakenOverNotWaitedOut)
{
    ASSERT_EQ(load_.initInternalData(false), 1);
    closeGate();

    std::atomic<int> result{-1};
    std::thread supervisor([&] { result = load_.reloadForModeSwitch(); });
    const bool done = eventually([&] { return result != -1; });
    if (!done) state_.modeGate.open();  // a reload stuck at the gate: let the test end
    supervisor.join();

    EXPECT_TRUE(done) << "the reload waited at the gate it was handed";
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(gateOpen());
}

}  // namespace
