// The failover storm: the real feldrund over real TCP (in a network namespace
// of its own) against the throwaway MariaDB filled with the full-size network
// (2,000 cards, 10,000 resources, 100 users). Every card registers once, so
// that what it reports later is its stored configuration; the daemon stops
// with the cards connected, starts again as the standby and an ACP switches
// it to active. At once every card connects from its stored address and
// registers (5/1) and 100 dispatchers log in (12/0), while one connection
// times mode queries (18/1) and a logged-in dispatcher connects and
// disconnects two radios of registered cards (0/1, 0/0). Prints one line
// `failover storm: ...`: the time until the last card had its time message
// (5/0) and the last dispatcher the end of its download (3/22), the
// registration rate beside raw statements of the same rows in one transaction
// per card on one session, and the p99 of both probes during the storm beside
// their p99 on the same daemon once the storm is over. The daemon runs with
// a login time (the installed 60 s; 15 s for the smoke run), and after the
// storm the registered cards and logged-in dispatchers are held, silent,
// past it: any of them the server closes makes the run fail.
//   bench_storm           the full network: 2,000 cards, 100 dispatchers
//   bench_storm --smoke   100 cards and 10 dispatchers, to show it still runs
// Exit status 1 when something did not finish (the line says what), 77 when
// namespaces cannot be made here.
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchDaemon.h"
#include "clientMessages.h"
#include "daemonFigures.h"
#include "msgGatewayReport.h"
#include "msgNetworkTables.h"
#include "networkFixture.h"
#include "simPeers.h"
#include "testDatabase.h"
#include "wireAccess.h"

namespace {

using daemonbench::Clock;
using daemonbench::Figures;
using daemonbench::kLoginWaitMs;
using daemonbench::secondsSince;
using protoclient::Bytes;
using protoclient::Connection;
using protoclient::ReadResult;

// Seconds the network is held past the login time after the storm.
constexpr int kHeldPastLoginSeconds = 5;
constexpr size_t kRawSessions = 4;  // the daemon's home lanes

struct Plan {
    unsigned cards;
    unsigned dispatchers;
    // The idle probe afterwards: 18/1 round trips and connect cycles.
    unsigned idleQueries;
    unsigned idleCycles;
    int stormSeconds;  // the longest the storm may take before it counts as not finished
    // The daemon's login time: the registered network is held, silent,
    // this long and a few seconds more after the storm.
    int loginSeconds;
};

// The operator's mode change (18/0) to `mode` (1 active), as an ACP sends it.
Bytes modeChange(uint8_t mode)
{
    Bytes body(12, 0);
    body[5] = mode;
    return protoclient::message(18, 0, MSG_PEER_ACP, 1, body.data(), body.size());
}

// The registration (5/1) of generated card `card` exactly as the server
// holds the card: besides what simpeers' registration reports, the SIP proxy
// of its region's site (the network stores 10.9.<region>.1) and the active
// system-parameters version (1), which that registration leaves empty, so
// that nothing differs and no alarm but the card's connection is raised.
Bytes unchangedRegistration(unsigned card, const benchnet::NetworkSize& size)
{
    Bytes m = simpeers::cardRegistration(card, size.psaps, size.countiesPerRegion,
                                         size.regions * size.countiesPerRegion);
    const size_t regionAt = offsetof(TCP_TARGET_CONFIG_MSG, psap_name) + offsetof(CardTerrLocationData, regionID);
    const unsigned region = wire::Reader(m.data(), m.size()).u16(regionAt);
    wire::Writer out(m.data(), m.size());
    out.text(offsetof(TCP_TARGET_CONFIG_MSG, regionProxyName), sizeof(TCP_TARGET_CONFIG_MSG::regionProxyName),
             "10.9." + std::to_string(region) + ".1");
    out.u16(offsetof(TCP_TARGET_CONFIG_MSG, paramsVersionId), 1);
    return m;
}

constexpr size_t kModeResultAt = 19;  // the result byte of the 18/0 answer
constexpr size_t kSiteModeAt = 13;    // the site mode in the 18/1 answer

// The site mode the daemon reports (1 active, 0 standby), -1 when it did not answer.
int siteMode(BenchDaemon& daemon)
{
    Connection probe = daemon.connect();
    Bytes reply;
    if (!probe.sendFrame(simpeers::modeQuery())) return -1;
    for (;;) {
        if (probe.readFrame(reply, 10000) != ReadResult::Frame) return -1;
        if (reply.size() > kSiteModeAt && reply[0] == 18 && reply[1] == 1) return reply[kSiteModeAt];
    }
}

// One peer of the storm: a card registering or a dispatcher logging in, or
// a connection that is only read (the operator's ACP).
struct Peer {
    enum Kind { Card, Dispatcher, Listener };
    Kind kind = Listener;
    unsigned card = 0;
    std::string user;
    Bytes first;  // what it sends on connecting
    Connection connection;
    // Its reader's own: the login answered 0; nothing more is awaited.
    bool accepted = false;
    bool finished = false;
    // Seconds from the storm's start to its 5/0 or 3/22; set once.
    std::atomic<double> doneAt{-1};
};

// What happened to the peers, counted by the reader threads.
struct Outcome {
    std::atomic<unsigned> cardsDone{0}, dispatchersDone{0};
    std::atomic<unsigned> notConnected{0}, refused{0}, closed{0};
    // Connections of finished cards and dispatchers the server closed later.
    std::atomic<unsigned> closedAfterDone{0};
    std::atomic<bool> listenerClosed{false};
    std::atomic<int64_t> lastFrameMs{0};  // since the storm's start
};

// Connects the peers `mine` (in that order) and sends each its first frame,
// then reads all of them until `stop`: a card is done at its 5/0, a
// dispatcher at the 3/22 after an accepted login; everything else the
// server sends is read and dropped, as a real peer keeps reading.
void runPeers(std::vector<Peer*> mine, BenchDaemon& daemon, Clock::time_point start, Outcome& out,
              const std::atomic<bool>& stop)
{
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < mine.size(); ++i) {
        Peer& p = *mine[i];
        if (p.kind != Peer::Listener) {
            p.connection = daemon.connect(5000, p.kind == Peer::Card ? simpeers::cardAddress(p.card) : "");
            if (!p.connection.open() || !p.connection.sendFrame(p.first)) {
                ++out.notConnected;
                p.connection.close();
                continue;
            }
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, p.connection.fd(), &ev);
    }
    auto finish = [&](Peer& p, bool done) {
        p.finished = true;
        if (done) {
            p.doneAt = secondsSince(start);
            ++(p.kind == Peer::Card ? out.cardsDone : out.dispatchersDone);
        } else {
            ++out.refused;
        }
    };
    std::vector<epoll_event> ready(256);
    Bytes m;
    while (!stop) {
        const int n = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 50);
        for (int r = 0; r < n; ++r) {
            Peer& p = *mine[ready[r].data.u64];
            for (;;) {
                const ReadResult got = p.connection.readFrame(m, 0);
                if (got == ReadResult::Timeout) break;
                if (got != ReadResult::Frame) {
                    epoll_ctl(poller, EPOLL_CTL_DEL, p.connection.fd(), nullptr);
                    if (p.kind == Peer::Listener) {
                        out.listenerClosed = true;
                    } else if (!p.finished) {
                        p.finished = true;
                        ++out.closed;
                    } else {
                        ++out.closedAfterDone;
                    }
                    break;
                }
                out.lastFrameMs = static_cast<int64_t>(secondsSince(start) * 1e3);
                if (m.size() < 2 || p.finished || p.kind == Peer::Listener) continue;
                if (p.kind == Peer::Card) {
                    if (m[0] == 5 && m[1] == 0) finish(p, true);
                    else if (m[0] == 5 && m[1] == 10) finish(p, false);
                } else if (p.kind == Peer::Dispatcher) {
                    if (m[0] == 12 && m[1] == 0 && !p.accepted) {
                        p.accepted = m.size() > protoclient::kLoginResultAt && m[protoclient::kLoginResultAt] == 0;
                        if (!p.accepted) finish(p, false);
                    } else if (p.accepted && m[0] == 3 && m[1] == 22) {
                        finish(p, true);
                    }
                }
            }
        }
    }
    close(poller);
}

// The answer to a login sent on `c` and, when it was accepted, the end of
// its download (3/22); false when refused or when a frame did not come.
bool loginAnswered(Connection& c, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool accepted = false;
    for (Bytes m;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || c.readFrame(m, static_cast<int>(left)) != ReadResult::Frame) return false;
        if (m.size() < 2) continue;
        if (m[0] == 12 && m[1] == 0 && !accepted) {
            if (m.size() <= protoclient::kLoginResultAt || m[protoclient::kLoginResultAt] != 0) return false;
            accepted = true;
        } else if (accepted && m[0] == 3 && m[1] == 22) {
            return true;
        }
    }
}

// Latencies in microseconds of `op` run again and again until `stop`.
std::vector<double> timeUntil(const std::atomic<bool>& stop, const std::function<bool()>& op, bool& failed)
{
    std::vector<double> latencies;
    while (!stop) {
        const auto begun = Clock::now();
        if (!op()) {
            failed = true;
            break;
        }
        latencies.push_back(secondsSince(begun) * 1e6);
    }
    return latencies;
}

std::string p99Beside(const char* what, const Figures& storm, size_t samples, const Figures& idle)
{
    char text[300];
    std::snprintf(text, sizeof(text), "%s p99 storm %.2f ms (%zu samples) vs idle %.2f ms, ratio %.1f", what,
                  storm.p99 / 1e3, samples, idle.p99 / 1e3, idle.p99 > 0 ? storm.p99 / idle.p99 : 0.0);
    return text;
}

int failed(const std::string& why)
{
    std::printf("failover storm: FAILED: %s\n", why.c_str());
    std::fflush(stdout);
    return 1;
}

int storm(BenchDaemon& daemon, mysqlpp::Connection& admin, const Plan& plan, const benchnet::NetworkSize& size)
{
    const std::string password = benchnet::kUserPassword;
    std::vector<Bytes> registrations;
    for (unsigned n = 1; n <= plan.cards; ++n) registrations.push_back(unchangedRegistration(n, size));

    // Every card registers once on the active daemon, 16 at a time; the
    // daemon then stops with them connected, as an active server that dies.
    {
        std::vector<Connection> registered(plan.cards);
        std::atomic<unsigned> done{0};
        daemonbench::timeEach(plan.cards, 16, [&](unsigned k) {
            simpeers::CardPeer card(daemon.connect(5000, simpeers::cardAddress(k + 1)), static_cast<uint16_t>(k + 1));
            if (card.connection().open() && card.registerWith(registrations[k], 5, 0, 60000)) ++done;
            registered[k] = std::move(card.connection());
            return true;
        });
        if (done != plan.cards)
            return failed("the registration pass before the storm: " + std::to_string(done) + " of " +
                          std::to_string(plan.cards) + " cards registered");
        const int status = daemon.stop();
        if (status != 0) return failed("the daemon stopped with status " + std::to_string(status));
    }

    // It starts again as the standby of the main site.
    admin.query("update omc_server_sites set omc_server_status = 'Idle' where site_id = 2000").exec();
    if (!daemon.start()) return failed("the daemon did not start again:\n" + daemon.log());
    const int modeBefore = siteMode(daemon);
    if (modeBefore != 0) return failed("the daemon started in mode " + std::to_string(modeBefore) + ", not standby");

    // The operator's ACP logs in and switches it to active; the ACP stays
    // connected and is read throughout.
    std::vector<Peer> peers(plan.cards + plan.dispatchers + 1);
    Peer& acp = peers.back();
    {
        simpeers::AcpClient operatorAcp(daemon.connect());
        if (!operatorAcp.login(benchnet::kAdministratorName, password, kLoginWaitMs))
            return failed("the operator's ACP login on the standby");
        acp.connection = std::move(operatorAcp.connection());
    }
    Connection queryProbe = daemon.connect();
    if (!queryProbe.open()) return failed("the mode-query probe did not connect");
    if (!acp.connection.sendFrame(modeChange(1))) return failed("the switch to active was not sent");
    for (Bytes m;;) {
        if (acp.connection.readFrame(m, kLoginWaitMs) != ReadResult::Frame)
            return failed("the switch to active was not answered");
        if (m.size() < 2 || m[0] != 18 || m[1] != 0) continue;
        if (m.size() <= kModeResultAt || m[kModeResultAt] != 0)
            return failed("the switch to active was answered " +
                          std::to_string(m.size() > kModeResultAt ? static_cast<int8_t>(m[kModeResultAt]) : 0));
        break;
    }

    // The storm: cards 1 and 2 (the connect probe's) first, the others and
    // the dispatchers in a fixed random order, spread over the connecting
    // threads, each of which then reads its peers.
    std::vector<size_t> order;
    for (unsigned n = 1; n <= plan.cards; ++n) {
        Peer& p = peers[n - 1];
        p.kind = Peer::Card;
        p.card = n;
        p.first = registrations[n - 1];
        if (n > 2) order.push_back(n - 1);
    }
    for (unsigned d = 0; d < plan.dispatchers; ++d) {
        Peer& p = peers[plan.cards + d];
        p.kind = Peer::Dispatcher;
        p.user = benchnet::userName(1 + d);
        p.first = simpeers::loginMessage(simpeers::kDispatcherSource, p.user, password);
        order.push_back(plan.cards + d);
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(78));
    order.insert(order.begin(), {0, 1});
    order.push_back(peers.size() - 1);

    constexpr size_t kThreads = 8;
    std::vector<std::vector<Peer*>> shares(kThreads);
    for (size_t i = 0; i < order.size(); ++i) shares[i % kThreads].push_back(&peers[order[i]]);
    Outcome out;
    std::atomic<bool> stormOver{false}, stopReading{false};
    const auto start = Clock::now();

    // The probes: mode queries from the start, and connect cycles of a
    // dispatcher whose login goes ahead of the storm, from when cards 1 and
    // 2 are registered.
    bool queryFailed = false, cycleFailed = false;
    std::vector<double> queryTimes, cycleTimes;
    const std::string cycleUser = benchnet::userName(1);
    simpeers::DispatchApp cycleApp(daemon.connect());
    if (!cycleApp.connection().sendFrame(simpeers::loginMessage(simpeers::kDispatcherSource, cycleUser, password)))
        return failed("the connect probe's login was not sent");
    std::thread queries([&] {
        simpeers::DispatchApp app(std::move(queryProbe));
        queryTimes = timeUntil(stormOver, [&] { return app.query(kLoginWaitMs); }, queryFailed);
    });
    std::thread cycles([&] {
        const std::string& user = cycleUser;
        simpeers::DispatchApp app(std::move(cycleApp.connection()));
        if (!loginAnswered(app.connection(), kLoginWaitMs)) {
            cycleFailed = true;
            return;
        }
        while (!stormOver && (peers[0].doneAt < 0 || peers[1].doneAt < 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cycleTimes = timeUntil(
            stormOver,
            [&] { return daemonbench::radioCycle(app, user); },
            cycleFailed);
    });
    // The database's own answer time meanwhile: one small write transaction
    // after another on a session of its own.
    daemonbench::WriteProbe writeProbe;
    bool writesFailed = false;
    std::vector<double> writeTimes;
    std::thread writes([&] { writeTimes = writeProbe.until(stormOver, writesFailed); });
    std::vector<std::thread> readers;
    for (auto& share : shares)
        readers.emplace_back([&, share] { runPeers(share, daemon, start, out, stopReading); });

    const unsigned peersToFinish = plan.cards + plan.dispatchers;
    while (secondsSince(start) < plan.stormSeconds && daemon.alive() &&
           out.cardsDone + out.dispatchersDone + out.refused + out.notConnected + out.closed < peersToFinish)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stormOver = true;
    queries.join();
    cycles.join();
    writes.join();
    double lastCard = 0, lastDispatcher = 0;
    for (const Peer& p : peers) {
        if (p.kind == Peer::Card) lastCard = std::max(lastCard, p.doneAt.load());
        if (p.kind == Peer::Dispatcher) lastDispatcher = std::max(lastDispatcher, p.doneAt.load());
    }

    // The registered network stays connected, silent, past the login time
    // from its last registration; the readers count what the server closes.
    const double heldUntil = std::max(lastCard, lastDispatcher) + plan.loginSeconds + kHeldPastLoginSeconds;
    while (secondsSince(start) < heldUntil && daemon.alive())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Idle: the same probes on the same daemon once nothing has reached the
    // peers for a second (what the storm sent has been read).
    const auto settledBy = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < settledBy && daemon.alive() && secondsSince(start) * 1e3 - out.lastFrameMs < 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    daemonbench::LatencyProbe idle;
    if (daemon.alive())
        idle = daemonbench::probeLatency(daemon, benchnet::userName(1), password, plan.idleQueries, plan.idleCycles);
    const Figures writesIdle = writeProbe.times(plan.idleCycles);
    stopReading = true;
    for (auto& t : readers) t.join();
    const bool alive = daemon.alive();
    const std::string log = alive ? std::string() : daemon.log();
    peers.clear();
    const int status = daemon.stop();

    // The same rows as raw statements, one transaction per card, one session.
    const Figures raw = daemonbench::rawRegistrationRows(plan.cards, 1);
    // And on as many sessions as the server has lanes: how far the database
    // itself goes with registrations side by side on this machine.
    const Figures rawLanes = daemonbench::rawRegistrationRows(plan.cards, kRawSessions);

    const double stormSeconds = std::max(lastCard, lastDispatcher);
    Figures queryStorm = daemonbench::figuresOf(queryTimes, stormSeconds);
    Figures cycleStorm = daemonbench::figuresOf(cycleTimes, stormSeconds);
    Figures writesStorm = daemonbench::figuresOf(writeTimes, stormSeconds);
    std::string missing;
    auto miss = [&missing](const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
    if (!alive) miss("the daemon ended during the storm");
    if (out.cardsDone != plan.cards || out.dispatchersDone != plan.dispatchers)
        miss(std::to_string(out.cardsDone) + " of " + std::to_string(plan.cards) + " cards had their 5/0, " +
             std::to_string(out.dispatchersDone) + " of " + std::to_string(plan.dispatchers) +
             " dispatchers their 3/22 within " + std::to_string(plan.stormSeconds) + " s (" +
             std::to_string(out.notConnected) + " not connected, " + std::to_string(out.refused) + " refused, " +
             std::to_string(out.closed) + " closed by the server)");
    if (out.listenerClosed) miss("the server closed the operator's ACP");
    if (out.closedAfterDone != 0)
        miss(std::to_string(out.closedAfterDone) + " registered cards and logged-in dispatchers closed by the server "
             "within " + std::to_string(plan.loginSeconds + kHeldPastLoginSeconds) + " s after the storm (login time " +
             std::to_string(plan.loginSeconds) + " s)");
    if (queryFailed || !queryStorm.ok) miss("the 18/1 probe during the storm");
    if (cycleFailed || !cycleStorm.ok) miss("the connect probe during the storm");
    if (!idle.query.ok || !idle.cycle.ok) miss("the idle probes after the storm");
    if (!raw.ok || !rawLanes.ok) miss("the raw registration rows");
    if (writesFailed || !writesStorm.ok || !writesIdle.ok) miss("the database's write probe");
    if (alive && status != 0) miss("the daemon stopped with status " + std::to_string(status));
    if (!missing.empty()) {
        const int result = failed(std::to_string(plan.cards) + " cards + " + std::to_string(plan.dispatchers) +
                                  " dispatchers: " + missing);
        if (!log.empty()) std::fprintf(stderr, "%s\n", log.c_str());
        return result;
    }
    const double rate = plan.cards / lastCard;
    std::printf("failover storm: %u cards + %u dispatchers at once after a switch to active: last 5/0 at %.2f s, "
                "last 3/22 at %.2f s; registrations %.0f /s vs raw statements on one session %.0f /s, ratio %.3f "
                "(raw on %zu sessions at once %.0f /s, ratio %.3f); "
                "%s; %s; the database's own %s; all held %d s past the login time of %d s, 0 closed by the "
                "server\n",
                plan.cards, plan.dispatchers, lastCard, lastDispatcher, rate, raw.rate, rate / raw.rate, kRawSessions,
                rawLanes.rate, rate / rawLanes.rate,
                p99Beside("18/1", queryStorm, queryTimes.size(), idle.query).c_str(),
                p99Beside("connect+disconnect", cycleStorm, cycleTimes.size(), idle.cycle).c_str(),
                p99Beside("write transaction on one open session", writesStorm, writeTimes.size(), writesIdle).c_str(),
                kHeldPastLoginSeconds, plan.loginSeconds);
    std::fflush(stdout);
    return 0;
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
    // The installed login time for the full network; a short one for the smoke run.
    const Plan plan = smoke ? Plan{100, 10, 20, 5, 60, 15} : Plan{size.cards, size.users, 1000, 250, 180, 60};
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        benchnet::fillNetwork(admin, size);
        int result;
        {
            BenchDaemon daemon(FELDRUND_BINARY, INSTALL_VAULT_BINARY);
            daemon.setLoginTimeout(plan.loginSeconds);
            std::string why;
            if (!daemon.prepare(why)) {
                std::printf("failover storm: skipped, the daemon benchmark needs network namespaces (%s)\n",
                            why.c_str());
                result = 77;
            } else if (!daemon.start()) {
                result = failed("the daemon did not start:\n" + daemon.log());
            } else {
                result = storm(daemon, admin, plan, size);
            }
        }
        // Writable again and as installed, whatever the storm left.
        testdb::resetDatabase(admin);
        return result;
    } catch (const std::exception& e) {
        return failed(std::string("bench_storm: ") + e.what());
    }
}
