#pragma once
// What the benchmarks of the running daemon (bench_load, bench_storm) share:
// latency figures of timed operations, the raw statements of a card
// registration's rows, and the one-connection latency probe of the mode
// query and of a dispatcher's connect and disconnect.
#include <mysql++.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "benchDaemon.h"
#include "protoClient.h"
#include "simPeers.h"

namespace daemonbench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

struct Figures {
    bool ok = false;
    double rate = 0;  // operations per second
    double p50 = 0;   // microseconds
    double p99 = 0;
};

// The figures of `latencies` (microseconds, sorted here) taken in `elapsed`
// seconds; not ok when there are none.
Figures figuresOf(std::vector<double>& latencies, double elapsed);

// `count` connections each run `perConnection` operations one after another,
// all connections at once; every operation's latency is kept.
using Operation = std::function<bool(size_t connection, protoclient::Connection& c)>;
Figures measure(const std::function<protoclient::Connection()>& connect, size_t count, unsigned perConnection,
                const Operation& op);

// `count` operations, `threads` at a time, each timed on its own; op(k)
// runs operation k (0 .. count-1).
Figures timeEach(unsigned count, size_t threads, const std::function<bool(unsigned)>& op);

// The generated user of connection `connection` among `users`.
std::string userFor(size_t connection, unsigned users);

// The first column of the first row of `sql`; -1 when there is none.
long scalar(mysqlpp::Connection& db, const std::string& sql);

// The wait for one login's download and for a request behind a queue of
// logins or registrations in the database-handler thread.
constexpr int kLoginWaitMs = 120000;

// The radios the connect cycle joins: the first radio of cards 1 and 2.
constexpr uint16_t kCycleRadioA = 1;
constexpr uint16_t kCycleRadioB = 6;

// A logged-in dispatcher's connect and then disconnect of the cycle's two
// radios, each answered within the login wait: true when both were.
bool radioCycle(simpeers::DispatchApp& app, const std::string& user);

// The rows a card registration writes, as raw statements in one
// transaction per card, `threads` cards at a time on sessions of their own:
// the registration table's rows of the socket moved to the history, the
// card's status and versions rows, and its connection alarm.
Figures rawRegistrationRows(unsigned cards, size_t threads);

// One small write transaction on one open session of its own (one row of a
// table of the bench's own updated, then committed), timed each time: what
// the database itself answers in, idle and under a load, beside which the
// daemon's probes are read.
class WriteProbe {
public:
    WriteProbe();
    // One transaction; false (and the error printed) when it failed.
    bool once();
    // Transactions one after another until `stop`; their latencies (us).
    std::vector<double> until(const std::atomic<bool>& stop, bool& failed);
    // `count` transactions one after another.
    Figures times(unsigned count);

private:
    mysqlpp::Connection m_db{true};
};

// p99 of one connection's 18/1 round trips and of a logged-in dispatcher's
// connect + disconnect of two radios, on the daemon as it is now.
struct LatencyProbe {
    Figures query;
    Figures cycle;
};
LatencyProbe probeLatency(BenchDaemon& daemon, const std::string& user, const std::string& password,
                          unsigned queries, unsigned cycles);

}  // namespace daemonbench
