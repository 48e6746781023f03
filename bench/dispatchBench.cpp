// Round trips of the site-mode query (18/1) over real loopback TCP through
// the server's whole road (receive thread -> manager -> database handler ->
// dispatcher -> handler -> manager -> transmit thread), beside a raw
// single-threaded frame echo (epoll) on the same loopback in the same run.
// Each client sends one request and waits for its answer before the next;
// with 1 and 64 such clients, and with one among 2000 idle connections.
// Prints round trips per second of each and the server's share of the raw
// rate. Needs the throwaway MariaDB that scripts/bench starts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protoClient.h"
#include "rawEcho.h"
#include "serverRoad.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kRoundTripsPerIteration = 20000;
const protoclient::Bytes kModeQuery = protoclient::message(18, 1, 6, 1, nullptr, 12);

std::map<std::string, double> g_rates;  // "raw/N" or "server/N" -> round trips per second

// Every client sends its share of round trips, one at a time; the seconds
// it took all of them, or -1 when a reply did not come.
double roundTrips(std::vector<protoclient::Connection>& clients, unsigned total)
{
    const unsigned each = total / static_cast<unsigned>(clients.size());
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& c : clients)
        threads.emplace_back([&c, each, &failed] {
            protoclient::Bytes reply;
            for (unsigned i = 0; i < each && !failed; ++i) {
                if (!c.sendFrame(kModeQuery) || c.readFrame(reply, 10000) != protoclient::ReadResult::Frame) {
                    failed = true;
                    return;
                }
            }
        });
    for (auto& t : threads) t.join();
    if (failed) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Target>
void runRoundTrips(benchmark::State& state, Target& target, const std::string& name)
{
    const int count = static_cast<int>(state.range(0));
    const int idle = static_cast<int>(state.range(1));
    std::vector<protoclient::Connection> idleConns, clients;
    for (int i = 0; i < idle; ++i) idleConns.push_back(protoclient::Connection::connectTo("127.0.0.1", target.port()));
    for (int i = 0; i < count; ++i) clients.push_back(protoclient::Connection::connectTo("127.0.0.1", target.port()));
    for (auto& c : clients)
        if (!c.open()) {
            state.SkipWithError("connect failed");
            return;
        }
    double seconds = 0;
    uint64_t trips = 0;
    for (auto _ : state) {
        const double s = roundTrips(clients, kRoundTripsPerIteration);
        if (s < 0) {
            state.SkipWithError("a reply did not come");
            return;
        }
        state.SetIterationTime(s);
        seconds += s;
        trips += (kRoundTripsPerIteration / count) * count;
    }
    const double rate = seconds > 0 ? trips / seconds : 0;
    state.counters["round_trips_per_s"] = rate;
    g_rates[name + "/" + std::to_string(count) + "/" + std::to_string(idle)] = rate;
}

void BM_RawEcho(benchmark::State& state)
{
    benchroad::RawEcho echo;
    runRoundTrips(state, echo, "raw");
}

void BM_ServerModeQuery(benchmark::State& state)
{
    benchroad::ServerRoad road(true);
    runRoundTrips(state, road, "server");
}

void shapes(benchmark::internal::Benchmark* b)
{
    b->Args({1, 0})->Args({64, 0})->Args({1, 2000})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_RawEcho)->Apply(shapes);
BENCHMARK(BM_ServerModeQuery)->Apply(shapes);

}  // namespace

int main(int argc, char** argv)
{
    return benchroad::runAndPrintRatios(argc, argv, g_rates, "18/1 round trips clients/idle", "/s", "raw echo");
}
