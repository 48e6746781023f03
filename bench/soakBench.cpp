// The soak: a day's churn against the server as scripts/run installs and
// starts it, on a namespace host of its own (tests/system/system.sh starts
// this program there: its own network, /etc, /opt, MariaDB on 3306 and
// feldrund on 5062). The run command installs; the network (16 gateway
// cards, 201 dispatchers "bench1".. "bench201", the administrator
// "netadmin") is written into the installation's database as root, and a
// second run starts the server on it.
//
// The clients connect from addresses of their own on the host's network
// (extra addresses on its veth, bound before each connect): 200 dispatchers
// behind 8 shared addresses in the first phase and all behind one address
// in the second, and one dispatcher alone at an address of its own
// throughout. They log in and out or drop their connection (orderly or with
// a reset), some connect without logging in; four ACPs log in and out or
// drop; the cards register, drop and come back on new connections; the
// installation's administrator is logged in as an ACP throughout.
//
// A warm-up round comes first; then the server's figures are taken and, after
// the day, taken again: the registration rows and the cards' status rows as
// they were, the server's descriptors, threads and database sessions no
// more, its resident memory flat, every login's and logout's alarm stored
// (116 and 118 for a dispatcher, 63 and 67 for an ACP), no CRITICAL line in
// its log, the site-mode query's p99 as at the start (within a factor).
//   bench_soak [--soak] SECONDS
// Exit status 0 when every check holds, 1 otherwise, 2 when not started by
// system.sh (scripts/bench --soak starts it so).
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mysql++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchDaemon.h"
#include "childProcess.h"
#include "clientMessages.h"
#include "fileTree.h"
#include "networkFixture.h"
#include "simPeers.h"

namespace {

using Clock = std::chrono::steady_clock;
using protoclient::Bytes;
using protoclient::Connection;
using protoclient::ReadResult;

constexpr uint16_t kPort = 5062;
constexpr unsigned kDispatchers = 200;  // behind shared addresses; one more alone
constexpr unsigned kSharedAddresses = 8;
constexpr unsigned kAcps = 4;
// The alarms the server raises for its own clients' logins and logouts.
constexpr int kDispatcherLoginAlarm = 116;
constexpr int kDispatcherLogoutAlarm = 118;
constexpr int kAcpLoginAlarm = 63;
constexpr int kAcpLogoutAlarm = 67;
// The p99 of the mode query at the end may be this many times the start's
// (a start below kLatencyFloorUs counts as the floor).
constexpr double kLatencyFactor = 5.0;
constexpr double kLatencyFloorUs = 500.0;
// Resident memory may grow this much over the run: allocator caches.
constexpr long kRssSlackKb = 8 * 1024;
constexpr double kRssSlackShare = 0.10;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Folders {
    std::string root, build, var, work;
};

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The run command of the installation (`args` after scripts/run), its output
// in WORK/<name>; its exit status.
int runCommand(const Folders& f, const std::vector<std::string>& args, const std::string& name)
{
    std::vector<std::string> command{f.root + "/scripts/run"};
    command.insert(command.end(), args.begin(), args.end());
    return testproc::runToEnd(command, f.work + "/" + name);
}

// A statement's first column of its first row, as root over the
// installation's database socket; -1 on error.
class Database {
public:
    explicit Database(const Folders& f) : m_socket(f.var + "/mariadb/mysqld.sock") {}
    bool open(std::string& why)
    {
        try {
            m_db.connect(m_socket.c_str(), "wexl", "root", "");
            return true;
        } catch (const std::exception& e) {
            why = e.what();
            return false;
        }
    }
    mysqlpp::Connection& connection() { return m_db; }
    std::string text(const std::string& sql)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            const mysqlpp::StoreQueryResult rows = m_db.query(sql).store();
            if (rows.empty() || rows[0][0].is_null()) return "";
            return std::string(rows[0][0].data(), rows[0][0].length());
        } catch (const std::exception& e) {
            return std::string("<error: ") + e.what() + ">";
        }
    }
    long number(const std::string& sql)
    {
        const std::string value = text(sql);
        if (value.empty()) return 0;
        if (value[0] == '<') return -1;
        return std::atol(value.c_str());
    }

private:
    std::string m_socket;
    mysqlpp::UnixDomainSocketConnection m_db;
    std::mutex m_mutex;
};

// The installed server's process.
struct Server {
    pid_t pid = -1;
    long rssKb() const { return processStatusField(pid, "VmRSS"); }
    long threads() const { return processStatusField(pid, "Threads"); }
    long descriptors() const { return processDescriptors(pid); }
    bool alive() const { return pid > 0 && kill(pid, 0) == 0; }
};

// --- the clients ---

struct Addresses {
    std::string server;                 // the host's own, where the server listens
    std::vector<std::string> shared;    // the 8 of the first phase
    std::string one;                    // all 200 dispatchers in the second phase
    std::string alone;                  // the one dispatcher alone
    std::string observer, probe;
    std::vector<std::string> acps;
};

// What the clients did, counted as they did it.
struct Tally {
    std::atomic<uint64_t> connections{0}, connectFailures{0}, strangers{0};
    std::atomic<uint64_t> dispatcherLogins{0}, dispatcherLogouts{0}, dispatcherDrops{0}, loginsRefused{0};
    std::atomic<uint64_t> acpLogins{0}, acpLogouts{0}, acpDrops{0};
    std::atomic<uint64_t> registrations{0}, registrationFailures{0}, cardDrops{0};
    std::atomic<uint64_t> resets{0}, requestFailures{0};
};

// A stop that wakes sleepers.
class Stop {
public:
    void set()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
    }
    bool isSet() const { return m_stop; }
    // Sleeps up to `ms`; false when stopped meanwhile.
    bool sleep(unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
};

// Reads frames for `ms`, keeping the connection drained; false when it closed.
bool drainFor(Connection& c, unsigned ms, Stop* stop = nullptr)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    Bytes m;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || (stop != nullptr && stop->isSet())) return true;
        const ReadResult r = c.readFrame(m, static_cast<int>(std::min<long>(left, 200)));
        if (r == ReadResult::Closed || r == ReadResult::Error) return false;
    }
}

// Reads up to the first frame of group/id; false on time-out or close.
bool readUntil(Connection& c, uint8_t group, uint8_t id, int timeoutMs = 10000)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes m;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        if (c.readFrame(m, static_cast<int>(left)) != ReadResult::Frame) return false;
        if (m.size() >= 2 && m[0] == group && m[1] == id) return true;
    }
}

// The connection ends orderly (FIN) or with a reset (RST), as chosen.
void closeAs(Connection& c, bool reset, Tally& tally)
{
    if (reset) {
        linger abortive{1, 0};
        setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
        ++tally.resets;
    }
    c = Connection();
}

// How an actor lives: one cycle after another, a pause before each.
struct Pace {
    unsigned thinkMinMs, thinkMaxMs;  // before each connection
    unsigned holdMinMs, holdMaxMs;    // logged in or registered
    unsigned cycles;                  // 0: until stopped
    unsigned seed;                    // each phase's own choices
};

unsigned between(std::mt19937& random, unsigned low, unsigned high)
{
    return low + (high > low ? random() % (high - low + 1) : 0);
}

void dispatcher(unsigned n, const std::string& source, const Addresses& at, const Pace& pace, Tally& tally,
                Stop& stop)
{
    std::mt19937 random(n * 7919 + pace.seed * 1000003 + 13);
    const std::string user = benchnet::userName(n);
    for (unsigned cycle = 0; pace.cycles == 0 || cycle < pace.cycles; ++cycle) {
        if (!stop.sleep(between(random, pace.thinkMinMs, pace.thinkMaxMs))) return;
        simpeers::DispatchApp app(Connection::connectTo(at.server, kPort, 5000, source));
        if (!app.connection().open()) {
            ++tally.connectFailures;
            continue;
        }
        ++tally.connections;
        const unsigned kind = random() % 10;
        if (kind == 0) {
            // A connection that never logs in: a few mode queries.
            ++tally.strangers;
            for (unsigned q = between(random, 1, 5); q > 0; --q)
                if (!app.query()) ++tally.requestFailures;
            closeAs(app.connection(), random() % 2 == 0, tally);
            continue;
        }
        if (!app.login(user, benchnet::kUserPassword)) {
            ++tally.loginsRefused;
            closeAs(app.connection(), false, tally);
            continue;
        }
        ++tally.dispatcherLogins;
        for (unsigned q = between(random, 1, 5); q > 0; --q)
            if (!app.query()) ++tally.requestFailures;
        if (!drainFor(app.connection(), between(random, pace.holdMinMs, pace.holdMaxMs), &stop)) {
            ++tally.requestFailures;
            continue;
        }
        const unsigned end = random() % 4;
        if (end < 2) {
            // The logout; its handling is done once the query after it is answered.
            if (app.logout(user)) ++tally.dispatcherLogouts;
            else ++tally.requestFailures;
            closeAs(app.connection(), end == 1, tally);
        } else {
            ++tally.dispatcherDrops;
            closeAs(app.connection(), end == 3, tally);
        }
    }
}

void acp(unsigned n, const std::string& source, const Addresses& at, const Pace& pace, Tally& tally, Stop& stop)
{
    std::mt19937 random(n * 104729 + pace.seed * 1000003 + 7);
    for (unsigned cycle = 0; pace.cycles == 0 || cycle < pace.cycles; ++cycle) {
        if (!stop.sleep(between(random, pace.thinkMinMs, pace.thinkMaxMs))) return;
        simpeers::AcpClient client(Connection::connectTo(at.server, kPort, 5000, source));
        if (!client.connection().open()) {
            ++tally.connectFailures;
            continue;
        }
        ++tally.connections;
        if (!client.login(benchnet::kAdministratorName, benchnet::kUserPassword)) {
            ++tally.loginsRefused;
            closeAs(client.connection(), false, tally);
            continue;
        }
        ++tally.acpLogins;
        if (!drainFor(client.connection(), between(random, pace.holdMinMs, pace.holdMaxMs), &stop)) {
            ++tally.requestFailures;
            continue;
        }
        const unsigned end = random() % 4;
        if (end < 2) {
            Connection& c = client.connection();
            if (c.sendFrame(simpeers::logoutMessage(benchnet::kAdministratorName)) &&
                c.sendFrame(simpeers::modeQuery()) && readUntil(c, 18, 1))
                ++tally.acpLogouts;
            else
                ++tally.requestFailures;
            closeAs(c, end == 1, tally);
        } else {
            ++tally.acpDrops;
            closeAs(client.connection(), end == 3, tally);
        }
    }
}

void card(unsigned n, const benchnet::NetworkSize& size, const Addresses& at, const Pace& pace, Tally& tally,
          Stop& stop)
{
    std::mt19937 random(n * 15485863 + pace.seed * 1000003 + 3);
    const Bytes registration =
        simpeers::cardRegistration(n, size.psaps, size.countiesPerRegion, size.regions * size.countiesPerRegion);
    for (unsigned cycle = 0; pace.cycles == 0 || cycle < pace.cycles; ++cycle) {
        if (!stop.sleep(between(random, pace.thinkMinMs, pace.thinkMaxMs))) return;
        simpeers::CardPeer peer(Connection::connectTo(at.server, kPort, 5000, benchnet::cardAddress(size, n)),
                                static_cast<uint16_t>(n));
        if (!peer.connection().open()) {
            ++tally.connectFailures;
            continue;
        }
        ++tally.connections;
        if (!peer.registerWith(registration, 5, 0, 30000)) {
            ++tally.registrationFailures;
            closeAs(peer.connection(), false, tally);
            continue;
        }
        ++tally.registrations;
        drainFor(peer.connection(), between(random, pace.holdMinMs, pace.holdMaxMs), &stop);
        ++tally.cardDrops;
        closeAs(peer.connection(), random() % 2 == 0, tally);
    }
}

// The installation's administrator, logged in as an ACP throughout, taking
// what the server pushes.
class Observer {
public:
    Observer(const Addresses& at, const std::string& password)
        : m_client(Connection::connectTo(at.server, kPort, 5000, at.observer))
    {
        m_loggedIn = m_client.connection().open() && m_client.login("admin", password);
    }
    ~Observer() { stopReading(); }
    bool loggedIn() const { return m_loggedIn; }
    void startReading()
    {
        m_reader = std::thread([this] {
            Bytes m;
            while (!m_stop) {
                const ReadResult r = m_client.connection().readFrame(m, 200);
                if (r == ReadResult::Closed || r == ReadResult::Error) {
                    m_closed = true;
                    return;
                }
                if (r == ReadResult::Frame) ++m_frames;
            }
        });
    }
    void stopReading()
    {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
    }
    // After stopReading: still connected and answering.
    bool answers()
    {
        Connection& c = m_client.connection();
        return !m_closed && c.sendFrame(simpeers::modeQuery()) && readUntil(c, 18, 1);
    }
    uint64_t frames() const { return m_frames; }

private:
    simpeers::AcpClient m_client;
    bool m_loggedIn = false;
    std::thread m_reader;
    std::atomic<bool> m_stop{false}, m_closed{false};
    std::atomic<uint64_t> m_frames{0};
};

struct Latency {
    double p50 = 0, p99 = 0;
    bool ok = false;
};

// `count` mode queries one after another on one connection.
Latency modeQueryLatency(const Addresses& at, unsigned count)
{
    Latency result;
    Connection c = Connection::connectTo(at.server, kPort, 5000, at.probe);
    if (!c.open()) return result;
    std::vector<double> us;
    us.reserve(count);
    const Bytes query = simpeers::modeQuery();
    for (unsigned i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!c.sendFrame(query) || !readUntil(c, 18, 1)) return result;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    result.p50 = us[us.size() / 2];
    result.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    result.ok = true;
    return result;
}

// --- the server's state ---

struct Snapshot {
    std::string registrations;  // the omc_registration rows: user, kind, host
    long registrationRows = 0;
    std::string cardStatuses;
    long descriptors = 0, threads = 0, sessions = 0, rssKb = 0;
    long lastAlarm = 0;
    Latency latency;
};

Snapshot snapshot(Database& db, const Server& server, const Addresses& at)
{
    Snapshot s;
    s.registrationRows = db.number("select count(*) from omc_registration");
    s.registrations = db.text(
        "select group_concat(user_id, '/', app_type, '/', host order by user_id, app_type, host) from omc_registration");
    s.cardStatuses = db.text("select group_concat(card_id, ':', card_status order by card_id) from wexl_card_status");
    s.sessions = db.number("select count(*) from information_schema.processlist where user = 'wexl'");
    s.lastAlarm = db.number("select ifnull(max(alarm_id), 0) from wexl_alarms");
    s.latency = modeQueryLatency(at, 2000);
    s.descriptors = server.descriptors();
    s.threads = server.threads();
    s.rssKb = server.rssKb();
    return s;
}

std::map<int, long> alarmsSince(Database& db, long afterId, long upToId)
{
    std::map<int, long> counts;
    try {
        const mysqlpp::StoreQueryResult rows =
            db.connection()
                .query("select alarm_type, count(*) from wexl_alarms where alarm_id > " + std::to_string(afterId) +
                       " and alarm_id <= " + std::to_string(upToId) + " group by alarm_type")
                .store();
        for (const auto& row : rows) counts[static_cast<int>(row[0])] = static_cast<long>(row[1]);
    } catch (const std::exception&) {
    }
    return counts;
}

// Waits until no session but the observer's is left and the alarms stopped
// coming (two seconds without a new one), at most a minute.
void settle(Database& db, long registrationRows)
{
    const auto start = Clock::now();
    long last = -1;
    auto quietSince = Clock::now();
    while (secondsSince(start) < 60) {
        const long rows = db.number("select count(*) from omc_registration");
        const long alarms = db.number("select ifnull(max(alarm_id), 0) from wexl_alarms");
        if (alarms != last) {
            last = alarms;
            quietSince = Clock::now();
        }
        if (rows == registrationRows && secondsSince(quietSince) >= 2) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// --- the phases ---

struct PhaseFigures {
    std::string name;
    double seconds = 0;
    uint64_t connections = 0, strangers = 0, resets = 0;
    uint64_t dispatcherLogins = 0, dispatcherLogouts = 0, dispatcherDrops = 0;
    uint64_t acpLogins = 0, acpLogouts = 0, acpDrops = 0;
    uint64_t registrations = 0, cardDrops = 0;
    uint64_t connectFailures = 0, loginsRefused = 0, registrationFailures = 0, requestFailures = 0;
    std::map<int, long> alarms;  // stored during the phase, by number
};

// `sourceOf(n)`: the address dispatcher n (1..200) connects from.
PhaseFigures runPhase(const std::string& name, double seconds, const Pace& dispatchers, const Pace& others,
                      const std::function<std::string(unsigned)>& sourceOf, const Addresses& at,
                      const benchnet::NetworkSize& size, Database& db, long registrationRows)
{
    Tally tally;
    Stop stop;
    const long firstAlarm = db.number("select ifnull(max(alarm_id), 0) from wexl_alarms");
    std::vector<std::thread> actors;
    for (unsigned n = 1; n <= kDispatchers; ++n)
        actors.emplace_back(dispatcher, n, sourceOf(n), std::cref(at), std::cref(dispatchers), std::ref(tally),
                            std::ref(stop));
    actors.emplace_back(dispatcher, kDispatchers + 1, at.alone, std::cref(at), std::cref(dispatchers), std::ref(tally),
                        std::ref(stop));
    for (unsigned n = 0; n < kAcps; ++n)
        actors.emplace_back(acp, n + 1, at.acps[n], std::cref(at), std::cref(others), std::ref(tally), std::ref(stop));
    for (unsigned n = 1; n <= size.cards; ++n)
        actors.emplace_back(card, n, std::cref(size), std::cref(at), std::cref(others), std::ref(tally),
                            std::ref(stop));
    const auto start = Clock::now();
    if (dispatchers.cycles == 0) {
        while (secondsSince(start) < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.set();
    }
    for (auto& t : actors) t.join();
    PhaseFigures f;
    f.name = name;
    f.seconds = secondsSince(start);
    settle(db, registrationRows);
    const long lastAlarm = db.number("select ifnull(max(alarm_id), 0) from wexl_alarms");
    f.alarms = alarmsSince(db, firstAlarm, lastAlarm);
    f.connections = tally.connections;
    f.strangers = tally.strangers;
    f.resets = tally.resets;
    f.dispatcherLogins = tally.dispatcherLogins;
    f.dispatcherLogouts = tally.dispatcherLogouts;
    f.dispatcherDrops = tally.dispatcherDrops;
    f.acpLogins = tally.acpLogins;
    f.acpLogouts = tally.acpLogouts;
    f.acpDrops = tally.acpDrops;
    f.registrations = tally.registrations;
    f.cardDrops = tally.cardDrops;
    f.connectFailures = tally.connectFailures;
    f.loginsRefused = tally.loginsRefused;
    f.registrationFailures = tally.registrationFailures;
    f.requestFailures = tally.requestFailures;
    return f;
}

long stored(const PhaseFigures& f, int alarm)
{
    const auto found = f.alarms.find(alarm);
    return found == f.alarms.end() ? 0 : found->second;
}

// --- the host ---

// The host's veth device and its address (the first non-loopback IPv4
// address), from `ip -o -4 addr show`.
bool hostAddress(const Folders& f, std::string& device, std::string& address, int& prefix)
{
    const std::string out = f.work + "/soak-ip.out";
    if (testproc::runToEnd({"ip", "-o", "-4", "addr", "show"}, out) != 0) return false;
    std::istringstream lines(fileText(out));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, dev, family, cidr;
        words >> index >> dev >> family >> cidr;
        if (family != "inet" || dev == "lo") continue;
        const size_t slash = cidr.find('/');
        if (slash == std::string::npos) continue;
        device = dev;
        address = cidr.substr(0, slash);
        prefix = std::atoi(cidr.c_str() + slash + 1);
        return true;
    }
    return false;
}

bool addAddress(const Folders& f, const std::string& device, const std::string& address, int prefix)
{
    return testproc::runToEnd({"ip", "addr", "add", address + "/" + std::to_string(prefix), "dev", device},
                              f.work + "/soak-ip-add.out") == 0;
}

// The CRITICAL lines of the server's log (of its start by the second run on).
std::vector<std::string> criticalLines(const Folders& f)
{
    std::vector<std::string> found;
    std::istringstream lines(fileText(f.var + "/feldrund.log"));
    std::string line;
    while (std::getline(lines, line))
        if (line.find("CRITICAL") != std::string::npos) found.push_back(line);
    return found;
}

void printPhase(const PhaseFigures& f)
{
    std::printf("soak phase %s: %.0f s, %llu connections (%llu without a login, %llu ended by a reset), %llu "
                "dispatcher logins, %llu logouts, %llu drops; %llu ACP logins, %llu logouts, %llu drops; %llu card "
                "registrations, %llu drops\n",
                f.name.c_str(), f.seconds, static_cast<unsigned long long>(f.connections),
                static_cast<unsigned long long>(f.strangers), static_cast<unsigned long long>(f.resets),
                static_cast<unsigned long long>(f.dispatcherLogins),
                static_cast<unsigned long long>(f.dispatcherLogouts),
                static_cast<unsigned long long>(f.dispatcherDrops), static_cast<unsigned long long>(f.acpLogins),
                static_cast<unsigned long long>(f.acpLogouts), static_cast<unsigned long long>(f.acpDrops),
                static_cast<unsigned long long>(f.registrations), static_cast<unsigned long long>(f.cardDrops));
    std::printf("soak phase %s: alarms expected/stored: %d %llu/%ld, %d %llu/%ld, %d %llu/%ld, %d %llu/%ld; failures: "
                "%llu connects, %llu logins refused, %llu registrations, %llu requests\n",
                f.name.c_str(), kDispatcherLoginAlarm, static_cast<unsigned long long>(f.dispatcherLogins),
                stored(f, kDispatcherLoginAlarm), kDispatcherLogoutAlarm,
                static_cast<unsigned long long>(f.dispatcherLogouts), stored(f, kDispatcherLogoutAlarm),
                kAcpLoginAlarm, static_cast<unsigned long long>(f.acpLogins), stored(f, kAcpLoginAlarm),
                kAcpLogoutAlarm, static_cast<unsigned long long>(f.acpLogouts), stored(f, kAcpLogoutAlarm),
                static_cast<unsigned long long>(f.connectFailures), static_cast<unsigned long long>(f.loginsRefused),
                static_cast<unsigned long long>(f.registrationFailures),
                static_cast<unsigned long long>(f.requestFailures));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    long seconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--soak") continue;
        if (arg.rfind("--benchmark", 0) == 0) continue;  // scripts/bench passes these to every binary
        char* end = nullptr;
        seconds = std::strtol(arg.c_str(), &end, 10);
        if (end == arg.c_str() || *end != '\0' || seconds < 10) {
            std::fprintf(stderr, "usage: %s [--soak] SECONDS (at least 10)\n", argv[0]);
            return 2;
        }
    }
    Folders f{env("FELDRUND_SYSTEM_ROOT"), env("FELDRUND_SYSTEM_BUILD_DIR"), env("FELDRUND_SYSTEM_VAR_DIR"),
              env("FELDRUND_SYSTEM_WORK")};
    if (f.root.empty() || f.build.empty() || f.var.empty() || f.work.empty()) {
        std::fprintf(stderr, "%s runs on a namespace host: scripts/bench --soak SECONDS starts it there\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    setenv("FELDRUND_VAR_DIR", f.var.c_str(), 1);
    setenv("FELDRUND_BUILD_DIR", f.build.c_str(), 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // --- the installation, the network, the server started on it ---
    const auto installing = Clock::now();
    if (runCommand(f, {}, "run-1.out") != 0) {
        std::printf("soak: scripts/run failed:\n%s\n", fileText(f.work + "/run-1.out").c_str());
        return 1;
    }
    const std::map<std::string, std::string> secrets = testfs::keyValues(fileText(f.var + "/secrets"));
    const auto secret = [&secrets](const char* key) {
        const auto found = secrets.find(key);
        return found == secrets.end() ? std::string() : found->second;
    };
    std::string device, hostIp, why;
    int prefix = 0;
    if (!hostAddress(f, device, hostIp, prefix) || prefix != 24) {
        std::printf("soak: no /24 address of the namespace host found\n");
        return 1;
    }
    const std::string subnet = hostIp.substr(0, hostIp.rfind('.'));
    benchnet::NetworkSize size;
    size.regions = 1;
    size.countiesPerRegion = 2;
    size.psaps = 4;
    size.cards = 16;
    size.resources = size.cards * 5;
    size.groups = 20;
    size.users = kDispatchers + 1;
    size.groupsPerUser = 3;
    size.cardSubnet = subnet;
    {
        Database writer(f);
        if (!writer.open(why)) {
            std::printf("soak: the installation's database: %s\n", why.c_str());
            return 1;
        }
        try {
            benchnet::writeNetwork(writer.connection(), size, secret("KEY_MATERIAL"));
        } catch (const std::exception& e) {
            std::printf("soak: the network was not written: %s\n", e.what());
            return 1;
        }
    }
    // The stop takes the database down too: the rows are read on a new session.
    if (runCommand(f, {"stop"}, "run-stop.out") != 0 || runCommand(f, {}, "run-2.out") != 0) {
        std::printf("soak: the server did not start again on the network:\n%s\n",
                    fileText(f.work + "/run-2.out").c_str());
        return 1;
    }
    Database db(f);
    if (!db.open(why)) {
        std::printf("soak: the installation's database after the restart: %s\n", why.c_str());
        return 1;
    }
    Server server;
    server.pid = static_cast<pid_t>(std::atol(fileText(f.var + "/feldrund.pid").c_str()));
    if (!server.alive()) {
        std::printf("soak: no server runs (pid file %s)\n", (f.var + "/feldrund.pid").c_str());
        return 1;
    }

    Addresses at;
    at.server = hostIp;
    std::vector<std::string> added;
    for (unsigned i = 0; i < kSharedAddresses; ++i) at.shared.push_back(subnet + "." + std::to_string(11 + i));
    at.one = subnet + ".19";
    at.alone = subnet + ".20";
    at.observer = subnet + ".30";
    for (unsigned i = 0; i < kAcps; ++i) at.acps.push_back(subnet + "." + std::to_string(31 + i));
    at.probe = subnet + ".40";
    std::vector<std::string> all = at.shared;
    all.insert(all.end(), {at.one, at.alone, at.observer, at.probe});
    all.insert(all.end(), at.acps.begin(), at.acps.end());
    for (unsigned n = 1; n <= size.cards; ++n) all.push_back(benchnet::cardAddress(size, n));
    for (const std::string& a : all)
        if (!addAddress(f, device, a, prefix)) {
            std::printf("soak: address %s could not be added to %s\n", a.c_str(), device.c_str());
            return 1;
        }
    std::printf("soak: installed and started in %.0f s (pid %d, %s:%u); %u cards, %u dispatchers, clients from %zu "
                "addresses on %s\n",
                secondsSince(installing), static_cast<int>(server.pid), hostIp.c_str(), kPort, size.cards, size.users,
                all.size(), device.c_str());

    Observer observer(at, secret("ADMIN_LOGIN_PASSWORD"));
    if (!observer.loggedIn()) {
        std::printf("soak: the administrator could not log in as an ACP\n");
        return 1;
    }
    observer.startReading();
    const long observerRows = db.number("select count(*) from omc_registration");

    // The first phase's sources: dispatcher n behind shared address n % 8.
    const auto spread = [&at](unsigned n) { return at.shared[n % kSharedAddresses]; };
    const auto oneAddress = [&at](unsigned) { return at.one; };
    // Warm-up: every actor once within 20 s.
    const Pace warmDispatchers{0, 20000, 500, 2000, 1, 1};
    const Pace warmOthers{0, 5000, 1000, 3000, 1, 1};
    const PhaseFigures warm = runPhase("warm-up", 0, warmDispatchers, warmOthers, spread, at, size, db, observerRows);
    printPhase(warm);
    const Snapshot start = snapshot(db, server, at);

    // The day: a pause of 5-40 s before each connection, 2-20 s logged in
    // (about six connections a second); ACPs and cards 1-5 s away, 5-30 s
    // logged in or registered.
    const double half = static_cast<double>(seconds) / 2;
    const PhaseFigures spreadPhase = runPhase("8-addresses", half, Pace{5000, 40000, 2000, 20000, 0, 2},
                                              Pace{1000, 5000, 5000, 30000, 0, 2}, spread, at, size, db, observerRows);
    printPhase(spreadPhase);
    const PhaseFigures onePhase = runPhase("1-address", half, Pace{5000, 40000, 2000, 20000, 0, 3},
                                           Pace{1000, 5000, 5000, 30000, 0, 3}, oneAddress, at, size, db, observerRows);
    printPhase(onePhase);

    const Snapshot end = snapshot(db, server, at);
    observer.stopReading();
    const bool observerHeld = observer.answers();
    const bool alive = server.alive();
    const std::vector<std::string> critical = criticalLines(f);

    // --- the figures and the checks ---
    std::vector<std::string> failed;
    const auto check = [&failed](bool holds, const std::string& what) {
        if (!holds) failed.push_back(what);
    };
    uint64_t connections = 0, logins = 0, registrations = 0;
    for (const PhaseFigures* p : {&warm, &spreadPhase, &onePhase}) {
        connections += p->connections;
        logins += p->dispatcherLogins + p->acpLogins;
        registrations += p->registrations;
        const std::string in = " (" + p->name + ")";
        check(stored(*p, kDispatcherLoginAlarm) == static_cast<long>(p->dispatcherLogins),
              "dispatcher login alarms " + std::to_string(kDispatcherLoginAlarm) + in);
        check(stored(*p, kDispatcherLogoutAlarm) == static_cast<long>(p->dispatcherLogouts),
              "dispatcher logout alarms " + std::to_string(kDispatcherLogoutAlarm) + in);
        check(stored(*p, kAcpLoginAlarm) == static_cast<long>(p->acpLogins),
              "ACP login alarms " + std::to_string(kAcpLoginAlarm) + in);
        check(stored(*p, kAcpLogoutAlarm) == static_cast<long>(p->acpLogouts),
              "ACP logout alarms " + std::to_string(kAcpLogoutAlarm) + in);
        check(p->connectFailures == 0 && p->loginsRefused == 0 && p->registrationFailures == 0 &&
                  p->requestFailures == 0,
              "every connect, login, registration and request answered" + in);
    }
    std::printf("soak %ld s and the warm-up: %llu connections, %llu logins (dispatchers and ACPs), %llu card registrations; the "
                "administrator's ACP had %llu frames pushed and %s\n",
                seconds, static_cast<unsigned long long>(connections), static_cast<unsigned long long>(logins),
                static_cast<unsigned long long>(registrations), static_cast<unsigned long long>(observer.frames()),
                observerHeld ? "stayed logged in" : "LOST its connection");
    std::printf("soak: mode query p50/p99 %.0f/%.0f us at the start, %.0f/%.0f us at the end\n", start.latency.p50,
                start.latency.p99, end.latency.p50, end.latency.p99);
    std::printf("soak: resident memory %ld kB -> %ld kB (%+ld); descriptors %ld -> %ld; threads %ld -> %ld; database "
                "sessions %ld -> %ld\n",
                start.rssKb, end.rssKb, end.rssKb - start.rssKb, start.descriptors, end.descriptors, start.threads,
                end.threads, start.sessions, end.sessions);
    std::printf("soak: registration rows %ld -> %ld; card status rows %s; CRITICAL lines in the log: %zu\n",
                start.registrationRows, end.registrationRows,
                start.cardStatuses == end.cardStatuses ? "as at the start" : "CHANGED", critical.size());
    for (size_t i = 0; i < critical.size() && i < 5; ++i) std::printf("  %s\n", critical[i].c_str());

    check(alive, "the server is alive");
    check(observerHeld, "the administrator stayed logged in");
    check(start.latency.ok && end.latency.ok &&
              end.latency.p99 <= kLatencyFactor * std::max(start.latency.p99, kLatencyFloorUs),
          "mode query p99 as at the start");
    check(end.rssKb <= start.rssKb + std::max(kRssSlackKb, static_cast<long>(start.rssKb * kRssSlackShare)),
          "resident memory flat");
    check(end.descriptors <= start.descriptors, "descriptors");
    check(end.threads <= start.threads, "threads");
    check(end.sessions <= start.sessions, "database sessions");
    check(end.registrations == start.registrations, "registration rows");
    check(end.cardStatuses == start.cardStatuses, "card status rows");
    check(critical.empty(), "no CRITICAL line");
    if (failed.empty()) {
        std::printf("soak: the server is as it was at the start\n");
        return 0;
    }
    std::string list;
    for (const std::string& what : failed) list += (list.empty() ? "" : "; ") + what;
    std::printf("soak: FAILED: %s\n", list.c_str());
    return 1;
}
