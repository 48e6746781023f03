// The dispatcher with the server's threads in this process over real TCP and
// the throwaway database: messages reach their handlers only from the
// connections allowed to send them, and the frame services (version reports,
// server figures, the gateways' clock, relays) answer as the peers expect.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "accessTable.h"
#include "clockThread.h"
#include "handlerThreadsFixture.h"
#include "msgPerformance.h"
#include "omcMsgHandler.h"
#include "packageVersion.h"

namespace {

using namespace handlerfixture;

constexpr int kQuietMs = 300;

class Dispatcher : public HandlerThreads {
protected:
    // A connection known to the server, with the login kind the fixture sets
    // (a login would record it); returns the server's descriptor.
    int connectAs(Connection& c, uint8_t loginKind)
    {
        c = connectClient();
        const int sock = serverSocketOf(c);
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[sock].loginKind = loginKind;
        return sock;
    }
    static Bytes modeChange(uint8_t mode)
    {
        Bytes body(12, 0);
        body[5] = mode;  // offset 13
        return protoclient::message(18, 0, 6, 1, body.data(), body.size());
    }
    // The next frame, failing the test when none comes.
    static Bytes expectFrame(Connection& c, int ms = 5000)
    {
        Bytes m;
        EXPECT_EQ(c.readFrame(m, ms), protoclient::ReadResult::Frame);
        return m;
    }
    static bool quiet(Connection& c)
    {
        Bytes m;
        return c.readFrame(m, kQuietMs) == protoclient::ReadResult::Timeout;
    }
    // A processor of the test's own on the fixture's shared state.
    COMCMsgHandler& processor()
    {
        if (!processor_) processor_ = std::make_unique<COMCMsgHandler>(common_, db_, *monitor_);
        return *processor_;
    }
    void TearDown() override
    {
        processor_.reset();
        HandlerThreads::TearDown();
    }
    std::unique_ptr<COMCMsgHandler> processor_;
};

// An unidentified connection (this host, but no login and no card) may not
// add devices or users, read the system password, report alarms or reload
// routing data: no row changes and nothing is answered; a mode change is
// answered -84, and the mode query still works after all of them.
TEST_F(Dispatcher, AnUnidentifiedConnectionIsTurnedAwayWithoutAnswers)
{
    Connection c;
    connectAs(c, ClientData::kNoLogin);
    const long users = number("select count(*) from user");
    for (auto [group, id, length] : {std::tuple<int, int, int>{15, 2, 400}, {13, 0, 300}, {14, 3, 40}, {11, 14, 222},
                                     {3, 21, 20}}) {
        Bytes body(length - 8, 0x11);
        ASSERT_TRUE(c.sendFrame(protoclient::message(group, id, 6, 1, body.data(), body.size())));
    }
    ASSERT_TRUE(c.sendFrame(modeChange(1)));
    Bytes reply = expectFrame(c);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply[0], 18);
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(static_cast<int8_t>(reply[19]), -84);
    EXPECT_EQ(common_.confServerData.siteMode.load(), 1);

    ASSERT_TRUE(c.sendFrame(protoclient::message(18, 1, 6, 1, nullptr, 12)));
    reply = expectFrame(c);
    ASSERT_EQ(reply.size(), 56u);
    EXPECT_EQ(reply[1], 1);
    EXPECT_EQ(number("select count(*) from wexl_alarms"), 0);
    EXPECT_EQ(number("select count(*) from user"), users);
    EXPECT_TRUE(quiet(c));
}

// A logged-in ACP may change the mode: to the mode it already has, the
// answer is 0 and nobody else hears of it.
TEST_F(Dispatcher, AnAcpAskingForTheCurrentModeGetsZeroAndNothingIsSent)
{
    Connection acp, other;
    const int sock = connectAs(acp, 6);
    const int otherSock = connectAs(other, 6);
    processor().insertOmcClientSock(sock, {});
    processor().insertOmcClientSock(otherSock, {});
    ASSERT_TRUE(acp.sendFrame(modeChange(1)));
    const Bytes reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply[19], 0);
    EXPECT_TRUE(quiet(other));
}

// A standby tells a dispatcher the mode (so that it moves to the active
// server) and turns an ACP away with the short refusal; neither message is
// served.
TEST_F(Dispatcher, AStandbyTurnsClientsAwayByTheirKind)
{
    common_.confServerData.siteMode = 0;
    Connection da, acp;
    connectAs(da, 0);
    connectAs(acp, 6);
    const Bytes conference = protoclient::message(1, 1, 0, 1, nullptr, 60);
    ASSERT_TRUE(da.sendFrame(conference));
    Bytes reply = expectFrame(da);
    ASSERT_EQ(reply.size(), 56u);
    EXPECT_EQ(reply[0], 18);
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(reply[3], 0);
    EXPECT_EQ(reply[13], 0);  // standby
    ASSERT_TRUE(acp.sendFrame(conference));
    reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply[1], 3);
    EXPECT_EQ(reply[3], 6);
    EXPECT_EQ(reply[13], 0);
}

// A card's alarm reaches the ACP and CSC clients and is stored once; the
// same message from an ACP is refused.
TEST_F(Dispatcher, ACardsAlarmIsStoredAndReachesTheClients)
{
    Connection card, acp, csc;
    const int cardSock = connectAs(card, ClientData::kNoLogin);
    const int acpSock = connectAs(acp, 6);
    const int cscSock = connectAs(csc, 7);
    processor().insertOmcClientSock(acpSock, {});
    processor().insertCSCSock(cscSock);
    common_.cardMap[htons(5)].cardId = htons(5);
    common_.cardMap[htons(5)].socket = cardSock;
    common_.cardMap[htons(5)].connectionId = connectionOf(cardSock);
    common_.cardsBySocket[cardSock] = &common_.cardMap[htons(5)];
    Bytes alarm(22 + 10 - 8, 0);
    alarm[1] = 10;                       // code 10
    alarm[3] = 1;                        // level
    alarm[8] = 0, alarm[9] = 5;          // card 5
    alarm[13] = 10;                      // comment length, with its NUL
    std::memcpy(alarm.data() + 14, "link down", 10);
    const Bytes message = protoclient::message(11, 14, 0, 1, alarm.data(), alarm.size());
    ASSERT_TRUE(acp.sendFrame(message));  // refused: ACPs report no alarms
    ASSERT_TRUE(card.sendFrame(message));
    for (Connection* c : {&acp, &csc}) {
        const Bytes got = expectFrame(*c);
        ASSERT_GE(got.size(), 22u);
        EXPECT_EQ(got[1], 14);
        const std::string comment(reinterpret_cast<const char*>(got.data()) + 22, got.size() - 22);
        EXPECT_NE(comment.find("link down"), std::string::npos) << comment;
        EXPECT_NE(comment.find("GU Id<5>"), std::string::npos) << comment;
    }
    EXPECT_TRUE(quiet(acp));
    EXPECT_EQ(number("select count(*) from wexl_alarms"), 1);
}

// A message that switches the server to active stops the thread: what was
// queued behind it is served only after the live data are reloaded (the
// supervisor opens the gate), never with the standby's data.
TEST_F(Dispatcher, AfterASwitchToActiveTheRestWaitsForTheReload)
{
    std::strncpy(common_.adminPassword, testdb::settings().adminPassword.c_str(), sizeof(common_.adminPassword) - 1);
    common_.confServerData.ownIp = inet_addr("127.0.0.1");
    common_.systemParameters.sitesParameters.mainSite.omcIp = inet_addr("127.0.0.1");
    // The switch reads the active version again: this host is its main site there too.
    exec("update omc_server_sites set omc_server_ip='127.0.0.1' where site_id=2000 and sys_params_version=1");
    common_.confServerData.siteMode = 0;
    Connection acp;
    connectAs(acp, 6);
    Bytes both = protoclient::frame(modeChange(1));
    const Bytes query = protoclient::frame(protoclient::message(7, 13, 6, 1, nullptr, 0));
    both.insert(both.end(), query.begin(), query.end());
    ASSERT_TRUE(acp.sendRaw(both));  // one write: both reach the handler in one batch

    const Bytes reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply[19], 0);
    EXPECT_EQ(common_.confServerData.siteMode, 1);
    pollfd p{switchSignal_.GetWaitFD(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1) << "the reload is asked for";
    // Alarm 72 goes to the ACP clients; this one is not in their set.
    EXPECT_TRUE(quiet(acp)) << "served before the reload";
    EXPECT_TRUE(common_.modeGate.isShut());
    common_.modeGate.open();  // as the supervisor's reload does at its end
    const Bytes after = expectFrame(acp);
    EXPECT_EQ(after.size(), sizeof(SystemPerformanceMsg));
}

// The version a peer reports picks the pair of its record by source and id.
TEST_F(Dispatcher, VersionReportsSetThePairOfTheirSender)
{
    struct Case {
        uint8_t source, id;
        uint8_t bytes[4];  // offsets 12-15
        sMsgsVer da, report, acp;
    };
    const Case cases[] = {
        {0, 24, {0, 3, 0, 1}, {3, 1}, {1, 0}, {1, 0}},  // DA: DAMsgVer
        {0, 25, {0, 4, 0, 2}, {1, 0}, {4, 2}, {1, 0}},  // DA report: ReportMsgVer
        {9, 25, {0, 5, 0, 0}, {5, 0}, {5, 0}, {1, 0}},  // software-only GU: both
        {6, 24, {0, 2, 0, 7}, {1, 0}, {1, 0}, {2, 7}},  // ACP, big-endian
        {6, 26, {2, 0, 7, 0}, {1, 0}, {1, 0}, {2, 7}},  // ACP, its own byte order: taken as it came
        {3, 25, {0, 4, 0, 1}, {1, 0}, {1, 0}, {4, 1}},  // configuration tool
        {7, 24, {0, 9, 0, 9}, {1, 0}, {1, 0}, {1, 0}},  // CSC: nothing
    };
    for (const Case& c : cases) {
        ClientData client(5, inet_addr("127.0.0.1"));
        Bytes body(108, 0);
        std::memcpy(body.data() + 4, c.bytes, 4);
        Bytes m = protoclient::message(11, c.id, c.source, 1, body.data(), body.size());
        EXPECT_EQ(processor().handleClientMessage(client, reinterpret_cast<char*>(m.data()), m.size()), 0);
        uint16_t acpVersion = client.ACPMsgVer.version, acpSub = client.ACPMsgVer.subVersion;
        if (c.bytes[0] != 0) {  // stored as it came: compare in the message's byte order
            uint16_t v, s;
            std::memcpy(&v, c.bytes, 2);
            std::memcpy(&s, c.bytes + 2, 2);
            EXPECT_EQ(acpVersion, v);
            EXPECT_EQ(acpSub, s);
        } else {
            EXPECT_EQ(acpVersion, c.acp.version) << int(c.source) << "/" << int(c.id);
            EXPECT_EQ(acpSub, c.acp.subVersion);
        }
        EXPECT_EQ(client.DAMsgVer.version, c.da.version) << int(c.source) << "/" << int(c.id);
        EXPECT_EQ(client.DAMsgVer.subVersion, c.da.subVersion);
        EXPECT_EQ(client.ReportMsgVer.version, c.report.version);
        EXPECT_EQ(client.ReportMsgVer.subVersion, c.report.subVersion);
    }
    // A standby ignores the software-only report 11/25.
    ClientData client(5, inet_addr("127.0.0.1"));
    Bytes body(108, 0);
    body[5] = 4;
    Bytes m = protoclient::message(11, 25, 0, 1, body.data(), body.size());
    EXPECT_EQ(processor().handleClientMessageForSecondary(client, reinterpret_cast<char*>(m.data()), m.size()), 0);
    EXPECT_EQ(client.ReportMsgVer.version, 1);
}

// 7/7 counts the ACP clients and the connected cards; 7/13 leaves the
// connection and server blocks zero.
TEST_F(Dispatcher, ServerFiguresAnswerTheAsker)
{
    exec("insert into wexl_card_status (card_id, connected_user_id, bridge_status, card_status) values "
         "(1, 0, 0, 1), (2, 0, 0, 1), (3, 0, 0, 2)");
    Connection acp;
    const int sock = connectAs(acp, 6);
    processor().insertOmcClientSock(sock, {});
    ASSERT_TRUE(acp.sendFrame(protoclient::message(7, 7, 6, 1, nullptr, 0)));
    Bytes reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), sizeof(ServerPerformanceMsg));
    EXPECT_EQ(reply[3], 6);
    EXPECT_EQ(in(reply).u32(104), 1u);  // ACP clients
    EXPECT_EQ(in(reply).u32(108), 2u);  // connected cards
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.data()) + 148, 20), "Dec 16 2015 15:53:46");

    ASSERT_TRUE(acp.sendFrame(protoclient::message(7, 13, 6, 1, nullptr, 0)));
    reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), sizeof(SystemPerformanceMsg));
    EXPECT_EQ(reply[1], 13);
    EXPECT_NEAR(static_cast<double>(in(reply).u32(8)), static_cast<double>(time(nullptr)), 5.0);
    for (size_t i = 12; i < 186; ++i) ASSERT_EQ(reply[i], 0) << "offset " << i;

    ASSERT_TRUE(acp.sendFrame(protoclient::message(7, 12, 6, 1, nullptr, 0)));
    reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), sizeof(SystemPerformanceMsg));
    const auto* perf = reinterpret_cast<const SystemPerformanceMsg*>(reply.data());
    EXPECT_EQ(ntohs(perf->connections.onlineGUs), 2);
    EXPECT_EQ(ntohs(perf->connections.totalGUs), number("select count(*) from wexl_card"));
    EXPECT_EQ(std::string(perf->server.versions.build, 20), "Dec 16 2015 15:53:46");
}

// The active-system information: the database's sections and, when the
// system configuration file is known, its version and install time.
TEST_F(Dispatcher, ActiveSystemInformationCarriesTheSystemConfigurationFile)
{
    Connection acp;
    connectAs(acp, 6);
    configFileInfo file;
    file.fileId = htons(4);
    file.version = 3;
    file.installTime = htonl(1700000123);
    common_.configFileMap[htons(4)] = file;
    ASSERT_TRUE(acp.sendFrame(protoclient::message(11, 20, 6, 1, nullptr, 0)));
    const Bytes reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), 313u);
    EXPECT_EQ(reply[1], 20);
    EXPECT_EQ(reply[3], 6);
    EXPECT_EQ(reply[8], 0);
    EXPECT_EQ(static_cast<int8_t>(reply[33]), -87);  // no active gateway release on a fresh installation
    EXPECT_EQ(reply[102], 4);
    EXPECT_EQ(reply[103], 0);
    EXPECT_EQ(reply[104], 3);
    EXPECT_EQ(in(reply).u32(105), 1700000123u);
}

// A history or system information that cannot be read is answered as a
// database failure (-2 at byte 8), never as an empty or partial success.
TEST_F(Dispatcher, UnreadableHistoryAndSystemInformationAreAnsweredMinusTwo)
{
    Connection acp;
    connectAs(acp, 6);
    exec("rename table wexl_alarms to wexl_alarms_away, wexl_versions to wexl_versions_away");
    ASSERT_TRUE(acp.sendFrame(protoclient::message(11, 15, 6, 1, nullptr, 33 - 8)));
    Bytes reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), 33u);
    EXPECT_EQ(reply[1], 15);
    EXPECT_EQ(static_cast<int8_t>(reply[8]), -2);
    EXPECT_EQ(reply[31], 0);
    EXPECT_EQ(reply[32], 0);
    ASSERT_TRUE(acp.sendFrame(protoclient::message(11, 20, 6, 1, nullptr, 0)));
    reply = expectFrame(acp);
    ASSERT_EQ(reply.size(), 313u);
    EXPECT_EQ(static_cast<int8_t>(reply[8]), -2);
    exec("rename table wexl_alarms_away to wexl_alarms, wexl_versions_away to wexl_versions");
}

// The gateways' clock goes to every card and software-only position, not to
// the clients.
TEST_F(Dispatcher, TheClockReachesCardsAndSoftwareOnlyPositions)
{
    Connection card, swOnly, acp;
    const int cardSock = connectAs(card, ClientData::kNoLogin);
    const int swSock = connectAs(swOnly, 9);
    const int acpSock = connectAs(acp, 6);
    processor().insertCardsClientSock(cardSock);
    processor().insertSwOnlyGUsSock(swSock);
    processor().insertOmcClientSock(acpSock, {});
    processor().GUTimeUpdate();
    for (Connection* c : {&card, &swOnly}) {
        const Bytes m = expectFrame(*c);
        ASSERT_EQ(m.size(), 12u);
        EXPECT_EQ(m[0], 5);
        EXPECT_EQ(m[1], 0);
        EXPECT_NEAR(static_cast<double>(in(m).u32(8)), static_cast<double>(time(nullptr)), 5.0);
    }
    EXPECT_TRUE(quiet(acp));
}

// Alarms a handler raised before it failed go to everyone, and are not left
// for the next message's sender.
TEST_F(Dispatcher, AlarmsOfAFailedMessageGoToEveryoneAndNoFurther)
{
    Connection acp, sender;
    const int acpSock = connectAs(acp, 6);
    const int senderSock = connectAs(sender, 6);
    processor().insertOmcClientSock(acpSock, {});
    processor().targetConfigDetector().fillWEXLAlarm(72, 0, 0, 2, 5, "left by a failing handler");
    ClientData client(senderSock, inet_addr("127.0.0.1"));
    client.loginKind = 6;
    Bytes failing = protoclient::message(26, 1, 6, 1, nullptr, 0);  // no such message
    EXPECT_THROW(processor().handleClientMessage(client, reinterpret_cast<char*>(failing.data()), failing.size()),
                 Cerror);
    const Bytes alarm = expectFrame(acp);
    EXPECT_EQ(alarm[0], 11);
    EXPECT_EQ(alarm[1], 14);
    EXPECT_TRUE(processor().targetConfigDetector().detectedAlarms().empty());
    EXPECT_TRUE(quiet(sender));
}

// A relayed reply goes only to a connection of the kind that sends the
// order.
TEST_F(Dispatcher, RelaysReachOnlyTheKindThatAsked)
{
    Connection acp, card;
    const int acpSock = connectAs(acp, 6);
    const int cardSock = connectAs(card, ClientData::kNoLogin);
    const Bytes m = protoclient::message(10, 5, 0, 6, nullptr, 4);
    const char* bytes = reinterpret_cast<const char*>(m.data());
    EXPECT_EQ(processor().relayToClient(acpSock, accesstable::Administrators, bytes, m.size()), 0);
    EXPECT_EQ(expectFrame(acp), m);
    EXPECT_EQ(processor().relayToClient(cardSock, accesstable::Administrators, bytes, m.size()), -1);
    EXPECT_EQ(processor().relayToClient(9999, accesstable::Administrators, bytes, m.size()), -1);
    EXPECT_TRUE(quiet(card));
}

// Maintenance from this host: the limits are read again.
TEST_F(Dispatcher, MaintenanceFromThisHostReloadsTheLimits)
{
    Connection local;
    connectAs(local, ClientData::kNoLogin);
    const long before = number("select count(*) from wexl_config");
    if (before <= 0) GTEST_SKIP() << "no limits row";
    exec("update wexl_config set max_acp_clients = 7");
    ASSERT_TRUE(local.sendFrame(protoclient::message(20, 5, 1, 1, nullptr, 0)));
    EXPECT_TRUE(eventuallyOnHandler([&] { return common_.maxACPClients == 7; }));
}

// The installed version is asked of dpkg by argv: what it prints (first
// word, at most 19 characters), nothing when the package is missing or the
// query cannot run.
TEST(InstalledVersion, ComesFromDpkgQueryOrIsEmpty)
{
    char dir[] = "/tmp/feldrund-dpkgXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/dpkg-query";
    const char* oldPath = getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    setenv("PATH", dir, 1);
    struct Case {
        const char* body;  // nullptr: no dpkg-query at all
        const char* version;
    };
    for (const Case& c : {Case{"echo '4.8.2-1 trailing words'", "4.8.2-1"},
                          Case{"echo 'dpkg-query: no packages found' >&2; exit 1", ""},
                          Case{"printf '12345678901234567890123'", "1234567890123456789"},
                          Case{"echo \"$3 $4\"", "${Version}"}, Case{nullptr, ""}}) {
        unlink(script.c_str());
        if (c.body != nullptr) {
            std::ofstream(script) << "#!/bin/sh\n" << c.body << "\n";
            chmod(script.c_str(), 0755);
        }
        EXPECT_EQ(installedPackageVersion("feldrund-tpw-2600"), c.version) << (c.body ? c.body : "none");
    }
    setenv("PATH", saved.c_str(), 1);
    unlink(script.c_str());
    rmdir(dir);
}

// The clock thread is woken and joined at once, in the middle of its day.
TEST(ClockThread, TicksAndStopsWhenDestroyed)
{
    std::atomic<int> ticks{0};
    {
        CclockThread fast(std::chrono::milliseconds(5), [&] { ++ticks; });
        ASSERT_TRUE(eventually([&] { return ticks.load() >= 3; }));
    }
    const int after = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks.load(), after);  // nothing runs after destruction
    CclockThread daily(std::chrono::hours(24), [&] { ++ticks; });
    // Destroyed here: must not wait for the day to pass.
}

}  // namespace
