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
#include "serverRoad.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kRoundTripsPerIteration = 20000;
const protoclient::Bytes kModeQuery = protoclient::message(18, 1, 6, 1, nullptr, 12);

std::map<std::string, double> g_rates;  // "raw/N" or "server/N" -> round trips per second

// A raw frame echo: one thread, epoll; every whole frame goes back as it came.
class RawEcho {
public:
    RawEcho()
    {
        m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listenFd, 65535);
        socklen_t length = sizeof(address);
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~RawEcho()
    {
        m_stop = true;
        m_thread.join();
        for (auto& c : m_pending) close(c.first);
        close(m_epoll);
        close(m_listenFd);
    }
    uint16_t port() const { return m_port; }

private:
    void run()
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_listenFd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &ev);
        std::vector<epoll_event> ready(256);
        std::vector<char> buffer(1 << 16);
        while (!m_stop) {
            const int n = epoll_wait(m_epoll, ready.data(), static_cast<int>(ready.size()), 50);
            for (int i = 0; i < n; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == m_listenFd) {
                    for (;;) {
                        const int c = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (c < 0) break;
                        m_pending[c];
                        epoll_event cev{};
                        cev.events = EPOLLIN;
                        cev.data.fd = c;
                        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c, &cev);
                    }
                    continue;
                }
                const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                        close(fd);
                        m_pending.erase(fd);
                    }
                    continue;
                }
                // Whole frames go back; a partial one waits for its rest.
                std::string& pending = m_pending[fd];
                pending.append(buffer.data(), static_cast<size_t>(got));
                size_t whole = 0;
                while (pending.size() - whole >= 2) {
                    const size_t length = (static_cast<unsigned char>(pending[whole]) << 8) |
                                          static_cast<unsigned char>(pending[whole + 1]);
                    if (pending.size() - whole < 2 + length) break;
                    whole += 2 + length;
                }
                if (whole == 0) continue;
                size_t sent = 0;
                while (sent < whole) {
                    const ssize_t w = send(fd, pending.data() + sent, whole - sent, MSG_NOSIGNAL);
                    if (w < 0) {
                        if (errno == EAGAIN || errno == EINTR) continue;
                        break;
                    }
                    sent += static_cast<size_t>(w);
                }
                pending.erase(0, whole);
            }
        }
    }
    int m_listenFd = -1;
    uint16_t m_port = 0;
    int m_epoll = -1;
    std::atomic<bool> m_stop{false};
    std::map<int, std::string> m_pending;
    std::thread m_thread;
};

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
    RawEcho echo;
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
