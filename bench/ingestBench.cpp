// Ingest of frames that need no answer, over real loopback TCP: the server's
// road (receive thread -> manager -> database handler -> dispatcher) beside a
// raw single-threaded frame sink (epoll, length prefix, count) on the same
// loopback in the same run. With 1 and 64 sending connections, and with one
// sender among 2000 idle connections. Prints frames per second of each and
// the server's share of the raw rate. Needs the throwaway MariaDB that
// scripts/bench starts (the handler and the performance monitor open sessions).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protoClient.h"
#include "rawLoopback.h"
#include "serverRoad.h"
#include "wireAccess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kFramesPerIteration = 64000;
// Taken and ignored by the dispatcher (group 27), answered with nothing.
const protoclient::Bytes kHarmless = protoclient::message(27, 1, 6, 1);

std::map<std::string, double> g_rates;  // benchmark name -> frames per second

// A raw frame sink: one thread, epoll, reads every connection and counts
// whole frames.
struct SinkState {
    unsigned char prefix[2];
    unsigned prefixGot = 0;
    unsigned length = 0;
    unsigned payloadGot = 0;
};

class RawSink : public benchroad::RawLoopback<RawSink, SinkState> {
public:
    RawSink() { start(); }
    ~RawSink() { stop(); }
    uint64_t frames() const { return m_frames; }

    void received(SinkState& s, int, const char* bytes, size_t size)
    {
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);
        size_t at = 0;
        while (at < size) {
            if (s.prefixGot < 2) {
                s.prefix[s.prefixGot++] = data[at++];
                if (s.prefixGot == 2) {
                    s.length = wire::Reader(s.prefix, sizeof(s.prefix)).u16(0);
                    s.payloadGot = 0;
                }
                continue;
            }
            const size_t take = std::min<size_t>(s.length - s.payloadGot, size - at);
            s.payloadGot += static_cast<unsigned>(take);
            at += take;
            if (s.payloadGot == s.length) {
                s.prefixGot = 0;
                ++m_frames;
            }
        }
    }

private:
    std::atomic<uint64_t> m_frames{0};
};

// Sends `frames` frames spread over the sending connections, each in large
// writes, and waits until `counted()` has risen by that many.
template <class Counted>
double sendAndWait(std::vector<protoclient::Connection>& senders, unsigned frames, Counted counted)
{
    const uint64_t before = counted();
    const unsigned each = frames / static_cast<unsigned>(senders.size());
    const protoclient::Bytes one = protoclient::frame(kHarmless);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& s : senders)
        threads.emplace_back([&s, each, &one] {
            constexpr unsigned kBatch = 1000;
            protoclient::Bytes block;
            for (unsigned i = 0; i < kBatch; ++i) block.insert(block.end(), one.begin(), one.end());
            unsigned sent = 0;
            while (sent < each) {
                const unsigned n = std::min(kBatch, each - sent);
                if (!s.sendRaw(block.data(), n * one.size())) return;
                sent += n;
            }
        });
    for (auto& t : threads) t.join();
    const uint64_t target = before + static_cast<uint64_t>(each) * senders.size();
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    // Polled with short sleeps: a spinning waiter would take a core from
    // the threads it measures.
    while (counted() < target && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(50));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Target>
void runIngest(benchmark::State& state, Target& target, const std::string& name)
{
    const int senders = static_cast<int>(state.range(0));
    const int idle = static_cast<int>(state.range(1));
    std::vector<protoclient::Connection> idleConns, sendConns;
    for (int i = 0; i < idle; ++i) idleConns.push_back(protoclient::Connection::connectTo("127.0.0.1", target.port()));
    for (int i = 0; i < senders; ++i) sendConns.push_back(protoclient::Connection::connectTo("127.0.0.1", target.port()));
    for (auto& c : sendConns)
        if (!c.open()) {
            state.SkipWithError("connect failed");
            return;
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all accepted

    double seconds = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        const double s = sendAndWait(sendConns, kFramesPerIteration, [&] { return target.frames(); });
        state.SetIterationTime(s);
        seconds += s;
        frames += (kFramesPerIteration / senders) * senders;
    }
    const double rate = seconds > 0 ? frames / seconds : 0;
    state.counters["frames_per_s"] = rate;
    g_rates[name + "/" + std::to_string(senders) + "/" + std::to_string(idle)] = rate;
}

void BM_RawSink(benchmark::State& state)
{
    RawSink sink;
    runIngest(state, sink, "raw");
}

void BM_ServerIngest(benchmark::State& state)
{
    benchroad::ServerRoad road(false);
    runIngest(state, road, "server");
}

void shapes(benchmark::internal::Benchmark* b)
{
    b->Args({1, 0})->Args({64, 0})->Args({1, 2000})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}
BENCHMARK(BM_RawSink)->Apply(shapes);
BENCHMARK(BM_ServerIngest)->Apply(shapes);

}  // namespace

int main(int argc, char** argv)
{
    return benchroad::runAndPrintRatios(argc, argv, g_rates, "ingest senders/idle", "frames/s", "raw sink");
}
