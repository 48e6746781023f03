// The load benchmark of the running server: the real feldrund over real TCP
// (in a network namespace of its own) against the throwaway MariaDB filled
// with a network of full size (2,000 cards, 10,000 resources, 100 users).
// Prints, each beside a trivial frame echo on the same loopback in the same
// run and with the ratio: round trips per second with p50/p99 latency at 1,
// 16 and 256 connections for the server-mode query (answered from memory)
// and for a dispatcher's login and logout. Then the start-up load and the
// mode-switch reload of that network in seconds, and the daemon's resident
// memory with 5,000 idle connections. Also 1,000 card registrations (5/1),
// each card from its own loopback address, and a dispatcher's connect and
// disconnect of two radios at 1, 16 and 256 connections, the cards taking
// the commands, each beside an echo of the same frames; and the time one
// routing notice takes to reach the work-station cards among 2,000 connected
// ones, beside one thread writing the same frame to as many sockets.
//   bench_load            the figures above
//   bench_load --smoke    a few seconds of each, to show it still runs
// (The soak is bench_soak, against an installed server.)
// Exit status 1 when a step failed, 77 when namespaces cannot be made here.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "SqlFunctiond.h"
#include "aesHelpers.h"
#include "benchDaemon.h"
#include "clientMessages.h"
#include "connectCommandLayout.h"
#include "daemonFigures.h"
#include "networkFixture.h"
#include "omcMsgHandler.h"
#include "rawEcho.h"
#include "simPeers.h"
#include "startupLoad.h"
#include "testDatabase.h"
#include "wireAccess.h"

namespace {

using daemonbench::Clock;
using daemonbench::Figures;
using daemonbench::kCycleRadioA;
using daemonbench::kCycleRadioB;
using daemonbench::kLoginWaitMs;
using daemonbench::LatencyProbe;
using daemonbench::measure;
using daemonbench::probeLatency;
using daemonbench::rawRegistrationRows;
using daemonbench::scalar;
using daemonbench::secondsSince;
using daemonbench::timeEach;
using daemonbench::userFor;
using protoclient::Bytes;
using protoclient::Connection;

void printBeside(const char* what, size_t connections, const Figures& server, const Figures& echo)
{
    if (!server.ok || !echo.ok) {
        std::printf("%-22s %4zu conns  FAILED (server %s, echo %s)\n", what, connections, server.ok ? "ok" : "failed",
                    echo.ok ? "ok" : "failed");
        return;
    }
    std::printf("%-22s %4zu conns  server %9.0f /s p50 %8.0f us p99 %8.0f us   echo %9.0f /s p50 %6.0f us p99 %6.0f us"
                "   ratio %.3f\n",
                what, connections, server.rate, server.p50, server.p99, echo.rate, echo.p50, echo.p99,
                server.rate / echo.rate);
    std::fflush(stdout);
}

// One frame out, one frame back.
bool echoRoundTrip(Connection& c, const Bytes& message)
{
    Bytes reply;
    return c.sendFrame(message) && c.readFrame(reply, 10000) == protoclient::ReadResult::Frame;
}

// The throwaway database's address, account and administration password
// (cut to the field, as the daemon's vault gives it), for the in-process work
// below.
void useTestDatabase(CCommonData& common)
{
    CconfServerData& settings = common.confServerData;
    settings.databaseName = "wexl";
    settings.databaseAddress = "127.0.0.1";
    settings.databaseUser = "wexl";
    settings.databasePassword = testdb::settings().wexlPassword;
    std::strncpy(common.adminPassword, testdb::settings().adminPassword.c_str(), sizeof(common.adminPassword) - 1);
}

// The start-up load and the mode-switch reload of the database as it stands,
// in this process, as the daemon runs them.
bool startupLoad(bool print)
{
    CCommonData common;
    useTestDatabase(common);
    SqlFunctiond database(&common);
    CstartupLoad load(common, database);
    auto start = Clock::now();
    if (load.initInternalData(false) != 1) {
        std::printf("start-up load FAILED\n");
        return false;
    }
    const double initial = secondsSince(start);
    const size_t cards = common.cardMap.size(), resources = common.resourceMap.size();
    start = Clock::now();
    if (load.reloadForModeSwitch() != 1) {
        std::printf("mode-switch reload FAILED\n");
        return false;
    }
    const double reload = secondsSince(start);
    if (print)
        std::printf("start-up load %zu cards / %zu resources: %.3f s; mode-switch reload: %.3f s\n", cards, resources,
                    initial, reload);
    return cards > 0 && resources > 0;
}

// The database work of the same dispatcher logins alone: the handler's own
// login, logout and mode query run back to back in this process on one open
// session (the login's statements run on it, as in the daemon), on the live model loaded as the daemon loads it, with what they
// send dropped unsent. Needs the daemon's administration password (cut for
// its vault) to be in force, as while the daemon runs.
Figures loginWorkAlone(unsigned count, unsigned users, const std::string& password)
{
    CCommonData common;
    useTestDatabase(common);
    common.confServerData.siteMode = 1;
    common.secrets.useMaterial(testdb::kKeyMaterial);
    SqlFunctiond database(&common);
    CstartupLoad load(common, database);
    if (load.initInternalData(false) != 1) return {};
    COMCPerformanceMonitor monitor(common);
    COMCMsgHandler handler(common, database, monitor);
    ClientData client;
    client.socket = -1;  // what the handler sends goes nowhere
    client.clientIp = inet_addr("127.0.0.1");
    std::vector<double> latencies;
    std::deque<std::pair<int, msg>> unsent;
    const auto start = Clock::now();
    for (unsigned i = 0; i < count; ++i) {
        const std::string user = userFor(i, users);
        const auto begin = Clock::now();
        for (Bytes frame : {simpeers::loginMessage(simpeers::kDispatcherSource, user, password),
                            simpeers::logoutMessage(user), simpeers::modeQuery()}) {
            std::vector<char> copy(frame.begin(), frame.end());
            if (handler.handleClientMessage(client, copy.data(), static_cast<unsigned short>(copy.size())) != 0)
                return {};
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        common.incomingMessageToClientQueue.popAll(unsent);
        unsent.clear();
    }
    return daemonbench::figuresOf(latencies, secondsSince(start));
}

// Reads on every connection, 16 threads at once, until each has had a frame
// of group/id or 60 s have passed; the seconds from `start` until the last
// one had it, and in `reached` how many did.
double awaitEverywhere(std::vector<Connection*>& connections, uint8_t group, uint8_t id, Clock::time_point start,
                       size_t& reached)
{
    constexpr size_t kThreads = 16;
    std::atomic<size_t> got{0};
    std::vector<double> last(kThreads, 0);
    const auto deadline = start + std::chrono::seconds(60);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<Connection*> mine;
            for (size_t i = t; i < connections.size(); i += kThreads) mine.push_back(connections[i]);
            Bytes m;
            while (!mine.empty() && Clock::now() < deadline) {
                for (size_t i = 0; i < mine.size();) {
                    const protoclient::ReadResult r = mine[i]->readFrame(m, 0);
                    if (r == protoclient::ReadResult::Frame && m.size() >= 2 && m[0] == group && m[1] == id) {
                        last[t] = secondsSince(start);
                        ++got;
                        mine[i] = mine.back();
                        mine.pop_back();
                    } else if (r == protoclient::ReadResult::Closed || r == protoclient::ReadResult::Error) {
                        mine[i] = mine.back();
                        mine.pop_back();
                    } else if (r == protoclient::ReadResult::Timeout) {
                        ++i;
                    }
                }
            }
        });
    for (auto& t : threads) t.join();
    reached = got;
    return *std::max_element(last.begin(), last.end());
}

// A card's logical report (5/35) of no resources: the server strips the
// card's logical indexes and tells every client and work-station card that
// routing changed (3/31).
Bytes emptyLogicalReport(uint16_t card)
{
    constexpr size_t kLength = 113;
    constexpr size_t kCardId = 32;
    Bytes m(kLength, 0);
    wire::Writer out(m.data(), m.size());
    out.u8(offsetof(WEXLCHeader, groupID), MSG_GROUP_BOARD_CONTROL);
    out.u8(offsetof(WEXLCHeader, MsgID), 35);
    out.u16(kCardId, card);
    return m;
}

bool hasWorkStation(unsigned card)
{
    for (unsigned res = (card - 1) * 5 + 1; res <= card * 5; ++res) {
        const unsigned position = (res - 1) % 20;
        if (position == 4 || position == 9 || position == 14) return true;
    }
    return false;
}

struct Plan {
    std::vector<size_t> shapes;
    unsigned cheapTotal;
    unsigned loginTotal;
    size_t idle;
    unsigned cards;  // registering, each on a connection of its own
    unsigned connectTotal;
    unsigned fanOutCards;
    // Head-of-line probe: 18/1 round trips and connect + disconnect cycles,
    // each taken idle and while the logins run.
    unsigned probeQueries;
    unsigned probeCycles;
    // Login defence: another user's logins, idle and while 20 connections
    // flood logins from an address held back.
    unsigned floodProbeLogins;
};

// Reads and drops what the server sends to registered cards until `stop`:
// the commands of the connect cycle among it.
class CardDrain {
public:
    explicit CardDrain(std::vector<simpeers::CardPeer>& cards) : m_cards(cards)
    {
        for (size_t i = 0; i < m_cards.size(); ++i)
            m_threads.emplace_back([this, i] {
                while (!m_stop)
                    m_cards[i].serve([](const Bytes&) { return Bytes(); }, 200, [this] { return m_stop.load(); });
            });
    }
    ~CardDrain()
    {
        m_stop = true;
        for (auto& t : m_threads) t.join();
    }

private:
    std::vector<simpeers::CardPeer>& m_cards;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

void printP99Beside(const char* what, const Figures& idle, const Figures& busy)
{
    if (!idle.ok || !busy.ok) {
        std::printf("%-34s FAILED (idle %s, busy %s)\n", what, idle.ok ? "ok" : "failed", busy.ok ? "ok" : "failed");
        return;
    }
    std::printf("%-34s p99 idle %8.0f us   while 64 logins download %8.0f us   ratio %.2f (busy/idle)\n", what,
                idle.p99, busy.p99, idle.p99 > 0 ? busy.p99 / idle.p99 : 0.0);
    std::fflush(stdout);
}

// The login time (to the end of its download) of `user` on one connection,
// `count` times, each followed by its logout.
Figures loginLatencies(BenchDaemon& daemon, const std::string& user, const std::string& password, unsigned count)
{
    simpeers::DispatchApp app(daemon.connect());
    std::vector<double> took;
    const auto start = Clock::now();
    for (unsigned i = 0; i < count; ++i) {
        const auto begin = Clock::now();
        if (!app.login(user, password, kLoginWaitMs)) return {};
        took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        if (!app.logout(user, kLoginWaitMs)) return {};
    }
    return daemonbench::figuresOf(took, secondsSince(start));
}

// The 12/0 answer's result byte to one login on `c`; 99 when none came.
int loginAnswer(Connection& c, const std::string& user, const std::string& password)
{
    if (!c.sendFrame(simpeers::loginMessage(simpeers::kDispatcherSource, user, password))) return 99;
    Bytes m;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kLoginWaitMs);
    while (Clock::now() < deadline) {
        if (c.readFrame(m, 1000) == protoclient::ReadResult::Frame) {
            if (m.size() > 130 && m[0] == 12 && m[1] == 0) return static_cast<int8_t>(m[130]);
        } else if (!c.open()) {
            return 99;
        }
    }
    return 99;
}

// Another user's login p99, idle and while 20 connections from one address
// send logins the server refuses there (wrong logins for five names held the
// address back) as fast as they are answered; with the
// refused logins' rate and the database connections opened meanwhile.
bool loginFlood(BenchDaemon& daemon, const Plan& plan, const benchnet::NetworkSize& size)
{
    const std::string password = benchnet::kUserPassword;
    const std::string other = userFor(0, size.users);
    const std::string flooded = userFor(size.users - 1, size.users);
    const std::string floodAddress = "127.0.0.250";
    mysqlpp::Connection db(true);
    testdb::connect(db, "wexladmin");
    const std::string connections =
        "select variable_value from information_schema.global_status where variable_name='CONNECTIONS'";

    const Figures idle = loginLatencies(daemon, other, password, plan.floodProbeLogins);
    // Wrong logins for five names (names no user has) hold the address back.
    Connection first = daemon.connect(5000, floodAddress);
    std::string wrong;
    bool wrongRefused = true;
    for (int i = 0; i < 5; ++i) {
        const int answer = loginAnswer(first, "ghost-" + std::to_string(i), "Wrong-1");
        wrong += (i > 0 ? " " : "") + std::to_string(answer);
        wrongRefused = wrongRefused && answer == -32;
    }
    std::atomic<bool> stop{false};
    std::atomic<unsigned> refused{0}, other_answers{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 20; ++t)
        flood.emplace_back([&] {
            Connection c = daemon.connect(5000, floodAddress);
            while (!stop) {
                const int answer = loginAnswer(c, flooded, password);
                if (answer == -17) ++refused;
                else {
                    ++other_answers;
                    if (answer == 99) return;
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const unsigned refusedBefore = refused;
    const long connectionsBefore = daemonbench::scalar(db, connections);
    const auto floodStart = Clock::now();
    const Figures busy = loginLatencies(daemon, other, password, plan.floodProbeLogins);
    const double floodSeconds = secondsSince(floodStart);
    const long opened = daemonbench::scalar(db, connections) - connectionsBefore;
    const unsigned refusedDuring = refused - refusedBefore;
    stop = true;
    for (auto& t : flood) t.join();

    const bool ok = idle.ok && busy.ok && wrongRefused && other_answers == 0;
    if (!ok) {
        std::printf("login flood: FAILED (idle %s, during the flood %s, wrong logins %s, %u answers not -17)\n",
                    idle.ok ? "ok" : "failed", busy.ok ? "ok" : "failed", wrong.c_str(), other_answers.load());
        std::fflush(stdout);
        return false;
    }
    std::printf("%-34s p99 idle %8.0f us   while 20 conns flood refused logins %8.0f us   ratio %.2f (flood/idle)\n",
                "another user's login, 1 conn", idle.p99, busy.p99, idle.p99 > 0 ? busy.p99 / idle.p99 : 0.0);
    std::printf("  (meanwhile %u refused logins, %.0f /s; database connections opened: %ld)\n", refusedDuring,
                floodSeconds > 0 ? refusedDuring / floodSeconds : 0.0, opened);
    std::fflush(stdout);
    return true;
}

int figures(BenchDaemon& daemon, const Plan& plan, const benchnet::NetworkSize& size)
{
    benchroad::RawEcho echo;
    const uint16_t echoPort = echo.port();
    auto toEcho = [echoPort] { return Connection::connectTo("127.0.0.1", echoPort); };
    auto toDaemon = [&daemon] { return daemon.connect(); };
    const Bytes query = simpeers::modeQuery();
    bool ok = true;

    for (size_t n : plan.shapes) {
        const unsigned each = std::max(1u, plan.cheapTotal / static_cast<unsigned>(n));
        const Figures e = measure(toEcho, n, each, [&](size_t, Connection& c) { return echoRoundTrip(c, query); });
        const Figures s = measure(toDaemon, n, each, [](size_t, Connection& c) {
            simpeers::DispatchApp app(std::move(c));
            const bool answered = app.query();
            c = std::move(app.connection());
            return answered;
        });
        printBeside("18/1 mode query", n, s, e);
        ok = ok && s.ok && e.ok;
    }

    const std::string password = benchnet::kUserPassword;
    for (size_t n : plan.shapes) {
        const unsigned each = std::max(1u, plan.loginTotal / static_cast<unsigned>(n));
        const Figures e = measure(toEcho, n, each, [&](size_t i, Connection& c) {
            const std::string user = userFor(i, size.users);
            return echoRoundTrip(c, simpeers::loginMessage(simpeers::kDispatcherSource, user, password)) &&
                   echoRoundTrip(c, simpeers::logoutMessage(user)) && echoRoundTrip(c, query);
        });
        const Figures s = measure(toDaemon, n, each, [&](size_t i, Connection& c) {
            const std::string user = userFor(i, size.users);
            simpeers::DispatchApp app(std::move(c));
            const bool done = app.login(user, password, kLoginWaitMs) && app.logout(user, kLoginWaitMs);
            c = std::move(app.connection());
            return done;
        });
        printBeside("dispatcher login+logout", n, s, e);
        ok = ok && s.ok && e.ok;
        if (n == plan.shapes.back()) {
            const Figures alone = loginWorkAlone(std::min(plan.loginTotal, 256u), size.users, password);
            if (alone.ok && s.ok)
                std::printf("%-22s %4zu conns  server %9.0f /s   the same logins' statements on one open session, "
                            "back to back %9.0f /s p50 %8.0f us   ratio %.3f\n",
                            "dispatcher login+logout", n, s.rate, alone.rate, alone.p50, s.rate / alone.rate);
            else
                std::printf("login database work alone: FAILED\n");
            std::fflush(stdout);
            ok = ok && alone.ok;
        }
    }

    // Card registrations (5/1), each card on a connection of its own from
    // its stored address, 16 at a time; the cards stay connected.
    std::vector<simpeers::CardPeer> cards;
    {
        std::vector<Bytes> registrations;
        for (unsigned n = 1; n <= plan.cards; ++n)
            registrations.push_back(simpeers::cardRegistration(n, size.psaps, size.countiesPerRegion,
                                                               size.regions * size.countiesPerRegion));
        const Figures e = timeEach(plan.cards, 16, [&](unsigned k) {
            Connection c = Connection::connectTo("127.0.0.1", echoPort, 5000, simpeers::cardAddress(k + 1));
            return c.open() && echoRoundTrip(c, registrations[k]);
        });
        std::vector<std::unique_ptr<simpeers::CardPeer>> peers(plan.cards);
        const Figures s = timeEach(plan.cards, 16, [&](unsigned k) {
            peers[k] = std::make_unique<simpeers::CardPeer>(daemon.connect(5000, simpeers::cardAddress(k + 1)),
                                                            static_cast<uint16_t>(k + 1));
            return peers[k]->connection().open() && peers[k]->registerWith(registrations[k], 5, 0, 60000);
        });
        printBeside("card registration", plan.cards, s, e);
        ok = ok && s.ok && e.ok;
        // The raw rows 16 sessions at once (as the cards come), and on one
        // session: the server writes through its one handler session.
        const Figures raw = rawRegistrationRows(plan.cards, 16);
        const Figures rawOne = rawRegistrationRows(plan.cards, 1);
        if (raw.ok && rawOne.ok && s.ok)
            std::printf("%-22s %4u cards  server %9.0f /s   raw statements, one transaction per card: 16 sessions "
                        "%9.0f /s ratio %.3f, one session %9.0f /s ratio %.3f\n",
                        "card registration", plan.cards, s.rate, raw.rate, s.rate / raw.rate, rawOne.rate,
                        s.rate / rawOne.rate);
        else
            std::printf("card registration beside raw statements: FAILED\n");
        std::fflush(stdout);
        ok = ok && raw.ok && rawOne.ok;
        for (auto& p : peers)
            if (p) cards.push_back(std::move(*p));
    }

    // A dispatcher's connect and disconnect of two radios on two registered
    // cards, the cards taking the commands; each connection logs in first.
    if (cards.size() >= 2) {
        CardDrain drain(cards);
        const Bytes connectEcho = simpeers::radioConnect(kCycleRadioA, kCycleRadioB, userFor(0, size.users));
        const Bytes disconnectEcho = simpeers::radioDisconnect(kCycleRadioA, kCycleRadioB, userFor(0, size.users));
        const long descriptorsBeforeCycles = daemon.openDescriptors();
        for (size_t n : plan.shapes) {
            const unsigned each = std::max(1u, plan.connectTotal / static_cast<unsigned>(n));
            const Figures e = measure(toEcho, n, each, [&](size_t, Connection& c) {
                return echoRoundTrip(c, connectEcho) && echoRoundTrip(c, disconnectEcho);
            });
            size_t logins = 0;
            const Figures s = measure(
                [&] {
                    simpeers::DispatchApp app(daemon.connect());
                    const std::string user = userFor(logins++, size.users);
                    if (!app.login(user, password, kLoginWaitMs)) app.connection().close();
                    return std::move(app.connection());
                },
                n, each, [&](size_t i, Connection& c) {
                    const std::string user = userFor(i, size.users);
                    simpeers::DispatchApp app(std::move(c));
                    const bool done = daemonbench::radioCycle(app, user);
                    c = std::move(app.connection());
                    return done;
                });
            printBeside("connect+disconnect", n, s, e);
            ok = ok && s.ok && e.ok;
        }

        // Head-of-line blocking: the same requests on an idle server and
        // while 64 other connections log in and out again and again, each
        // login with its download. Idle means the ends of the connections
        // above have been handled (their sessions ended, descriptors closed).
        const auto settledBy = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < settledBy && daemon.openDescriptors() > descriptorsBeforeCycles)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string probeUser = userFor(0, size.users);
        const LatencyProbe idle = probeLatency(daemon, probeUser, password, plan.probeQueries, plan.probeCycles);
        // The database's own answer time, idle and meanwhile: one small write
        // transaction after another on a session of its own.
        daemonbench::WriteProbe writeProbe;
        const Figures writesIdle = writeProbe.times(plan.probeCycles);
        std::atomic<bool> stopLogins{false};
        std::atomic<unsigned> loginsDone{0}, loginsFailed{0};
        std::vector<std::thread> downloaders;
        for (unsigned t = 0; t < 64; ++t)
            downloaders.emplace_back([&, t] {
                simpeers::DispatchApp app(daemon.connect());
                const std::string user = userFor(1 + t, size.users);
                while (!stopLogins) {
                    if (app.login(user, password, kLoginWaitMs) && app.logout(user, kLoginWaitMs)) ++loginsDone;
                    else {
                        ++loginsFailed;
                        return;
                    }
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const unsigned loginsBefore = loginsDone;
        const auto busyStart = Clock::now();
        std::atomic<bool> probed{false};
        bool writesFailed = false;
        std::vector<double> writeTimes;
        std::thread writes([&] { writeTimes = writeProbe.until(probed, writesFailed); });
        const LatencyProbe busy = probeLatency(daemon, probeUser, password, plan.probeQueries, plan.probeCycles);
        probed = true;
        writes.join();
        Figures writesBusy = daemonbench::figuresOf(writeTimes, secondsSince(busyStart));
        writesBusy.ok = writesBusy.ok && !writesFailed;
        const double busySeconds = secondsSince(busyStart);
        const unsigned loginsDuring = loginsDone - loginsBefore;
        stopLogins = true;
        for (auto& t : downloaders) t.join();
        printP99Beside("18/1 mode query, 1 conn", idle.query, busy.query);
        printP99Beside("connect+disconnect, 1 conn", idle.cycle, busy.cycle);
        printP99Beside("database: write transaction", writesIdle, writesBusy);
        std::printf("  (meanwhile %u logins+logouts, %.0f /s; %u failed)\n", loginsDuring,
                    busySeconds > 0 ? loginsDuring / busySeconds : 0.0, loginsFailed.load());
        std::fflush(stdout);
        ok = ok && idle.query.ok && idle.cycle.ok && busy.query.ok && busy.cycle.ok && loginsFailed == 0 &&
             writesIdle.ok && writesBusy.ok;
    } else {
        std::printf("connect+disconnect: FAILED, fewer than two cards registered\n");
        ok = false;
    }

    ok = loginFlood(daemon, plan, size) && ok;

    // Idle connections: the daemon's resident memory before and after.
    const long before = daemon.residentKb();
    const long descriptorsBefore = daemon.openDescriptors();
    std::vector<Connection> idle;
    for (size_t i = 0; i < plan.idle; ++i) {
        idle.push_back(daemon.connect());
        if (!idle.back().open()) break;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && daemon.openDescriptors() < descriptorsBefore + static_cast<long>(idle.size()))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = daemon.residentKb();
    if (idle.size() < plan.idle || before < 0 || after < 0) {
        std::printf("idle connections: only %zu of %zu connected\n", idle.size(), plan.idle);
        ok = false;
    } else {
        std::printf("resident memory with %zu idle connections: %ld kB -> %ld kB, %.2f kB per connection\n",
                    idle.size(), before, after, static_cast<double>(after - before) / idle.size());
    }
    idle.clear();
    // The daemon handles their ends on its handler thread; the fan-out below
    // is timed once it has closed them all, not behind that backlog.
    const auto closing = Clock::now();
    const auto closedBy = closing + std::chrono::seconds(120);
    while (Clock::now() < closedBy && daemon.openDescriptors() > descriptorsBefore)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("the %zu idle connections' ends handled in %.2f s\n", plan.idle, secondsSince(closing));
    std::fflush(stdout);

    // Fan-out: the other cards register too; then card 4 (no work station)
    // reports its logical indexes gone and the routing notice (3/31, 57
    // bytes) goes to every work-station card, three in four; timed until the
    // last has read it. Beside it, one thread writing the same 57-byte frame
    // to as many sockets, read the same way.
    if (cards.size() >= 4 && plan.fanOutCards > cards.size()) {
        const unsigned first = static_cast<unsigned>(cards.size()) + 1;
        std::vector<std::unique_ptr<simpeers::CardPeer>> more(plan.fanOutCards - cards.size());
        const Figures r = timeEach(static_cast<unsigned>(more.size()), 16, [&](unsigned k) {
            const unsigned n = first + k;
            more[k] = std::make_unique<simpeers::CardPeer>(daemon.connect(5000, simpeers::cardAddress(n)),
                                                           static_cast<uint16_t>(n));
            return more[k]->connection().open() &&
                   more[k]->registerWith(simpeers::cardRegistration(n, size.psaps, size.countiesPerRegion,
                                                                    size.regions * size.countiesPerRegion),
                                         5, 0, 60000);
        });
        for (auto& p : more)
            if (p) cards.push_back(std::move(*p));
        std::vector<Connection*> listeners;
        for (auto& card : cards)
            if (hasWorkStation(card.cardId())) listeners.push_back(&card.connection());
        // The registrations just made send routing notices of their own to
        // every card: read them all until the cards are quiet, so that only
        // the measured notice is timed (at most 60 s).
        const auto quietBy = Clock::now() + std::chrono::seconds(60);
        for (bool quiet = false; !quiet && Clock::now() < quietBy;) {
            quiet = true;
            for (auto& card : cards) {
                Bytes m;
                while (card.connection().readFrame(m, 0) == protoclient::ReadResult::Frame) quiet = false;
            }
            if (quiet) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                for (auto& card : cards) {
                    Bytes m;
                    while (card.connection().readFrame(m, 0) == protoclient::ReadResult::Frame) quiet = false;
                }
            }
        }
        size_t reached = 0;
        const auto start = Clock::now();
        const bool sent = cards[3].connection().sendFrame(emptyLogicalReport(cards[3].cardId()));
        const double server = sent && r.ok ? awaitEverywhere(listeners, 3, 31, start, reached) : 0;

        protoclient::Listener listener = protoclient::Listener::listenOn("127.0.0.1", 0);
        std::vector<Connection> clients, accepted;
        for (size_t i = 0; i < listeners.size() && listener.open(); ++i) {
            clients.push_back(Connection::connectTo("127.0.0.1", listener.port()));
            accepted.push_back(listener.accept(5000));
            if (!clients.back().open() || !accepted.back().open()) break;
        }
        std::vector<Connection*> echoListeners;
        for (auto& c : clients) echoListeners.push_back(&c);
        const Bytes notice = protoclient::message(3, 31, 1, 0, nullptr, 57 - 8);
        size_t echoReached = 0;
        const auto echoStart = Clock::now();
        std::thread writer([&] {
            for (auto& c : accepted) c.sendFrame(notice);
        });
        const double echoSeconds = awaitEverywhere(echoListeners, 3, 31, echoStart, echoReached);
        writer.join();
        if (!sent || !r.ok || reached != listeners.size() || echoReached != listeners.size()) {
            std::printf("fan-out to %zu cards: FAILED (%zu of %zu work-station cards had the notice, echo %zu)\n",
                        cards.size(), reached, listeners.size(), echoReached);
            ok = false;
        } else {
            std::printf("fan-out of one routing notice, %zu cards connected, %zu work-station cards: server %.1f ms"
                        "   raw writer %.1f ms   ratio %.3f\n",
                        cards.size(), listeners.size(), server * 1e3, echoSeconds * 1e3,
                        server > 0 ? echoSeconds / server : 0.0);
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") smoke = true;
        else if (arg.rfind("--benchmark", 0) == 0) continue;  // scripts/bench passes these to every binary
        else {
            std::fprintf(stderr, "usage: %s [--smoke]\n", argv[0]);
            return 2;
        }
    }
    raiseDescriptorLimit(20000);
    signal(SIGPIPE, SIG_IGN);
    const benchnet::NetworkSize size;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        const auto filling = Clock::now();
        benchnet::fillNetwork(admin, size);
        std::printf("network: %u cards, %u resources, %u groups, %u users written in %.2f s\n", size.cards,
                    size.resources, size.groups, size.users, secondsSince(filling));

        BenchDaemon daemon(FELDRUND_BINARY, INSTALL_VAULT_BINARY);
        std::string why;
        if (!daemon.prepare(why)) {
            std::printf("the daemon benchmark needs network namespaces (%s): skipped\n", why.c_str());
            return 77;
        }
        const auto starting = Clock::now();
        if (!daemon.start()) {
            std::printf("the daemon did not start:\n%s\n", daemon.log().c_str());
            return 1;
        }
        std::printf("daemon started and listening after %.2f s (its start-up load included)\n",
                    secondsSince(starting));
        {
            // The mode the daemon took alone (1 active, 0 standby): a standby
            // answers the mode query from the database.
            Connection probe = daemon.connect();
            Bytes reply;
            if (probe.sendFrame(simpeers::modeQuery()) &&
                probe.readFrame(reply, 10000) == protoclient::ReadResult::Frame && reply.size() > 13)
            {
                uint32_t ip = 0;
                std::memcpy(&ip, reply.data() + 8, 4);
                std::printf("daemon at %s: site type %d, site mode %d (1 active)\n", protoclient::dotted(ip).c_str(),
                            static_cast<int8_t>(reply[12]), reply[13]);
            }
        }
        std::fflush(stdout);
        int result = 0;
        {
            const Plan plan = smoke ? Plan{{1, 16}, 200, 16, 200, 20, 32, 40, 10, 3, 10}
                                    : Plan{{1, 16, 256}, 20000, 512, 5000, 1000, 4096, 2000, 200, 50, 200};
            result = figures(daemon, plan, size);
        }
        if (!daemon.alive()) {
            std::printf("the daemon ended during the run:\n%s\n", daemon.log().c_str());
            return 1;
        }
        const int status = daemon.stop();
        if (status != 0) std::printf("the daemon stopped with status %d\n", status);
        // The load in this process after the daemon has gone: the reload
        // acts as an active server on the database.
        if (!startupLoad(true)) result = 1;
        testdb::resetDatabase(admin);
        return result != 0 ? result : (status == 0 ? 0 : 1);
    } catch (const std::exception& e) {
        std::printf("bench_load: %s\n", e.what());
        return 1;
    }
}
