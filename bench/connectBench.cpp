// ACP connect requests (0/1, radio to radio on two cards) over real loopback
// TCP through the server's whole road, each until both cards have their
// 233-byte command; beside a raw frame echo of the same request on the same
// loopback in the same run. Prints requests per second, the echo's round
// trips per second and their ratio. Needs the throwaway MariaDB that
// scripts/bench starts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "liveModel.h"
#include "protoClient.h"
#include "serverRoad.h"

namespace {

using Clock = std::chrono::steady_clock;
// Requests sent per iteration and timed as one batch; with the three iterations registered below,
// each benchmark makes 1500.
constexpr unsigned kRequestsPerIteration = 500;

// Each benchmark leaves its rate here for main, which prints the ratio only when the echo has set
// a rate above 0.
double g_server = 0;
double g_raw = 0;

// Ids 11 and 12 must match the resources that BM_AcpConnectToBothCards inserts as 11 + i. All
// other bytes stay 0.
protoclient::Bytes connectRequest()
{
    protoclient::Bytes m(19, 0);
    m[1] = 1;
    m[2] = 6;
    m[3] = 1;
    m[9] = 11;   // radio 11
    m[11] = 12;  // radio 12
    return m;
}

void BM_RawConnectEcho(benchmark::State& state)
{
    // Port 0 lets the system pick a free port, so the number has to be read back before the client
    // can connect.
    protoclient::Listener listener = protoclient::Listener::listenOn("127.0.0.1", 0);
    const uint16_t port = listener.port();
    // Serves one connection and sends every frame straight back. The loop ends on the first read
    // that gives no frame, so closing the client further down is what lets the join return.
    std::thread echo([&listener] {
        protoclient::Connection c = listener.accept(10000);
        protoclient::Bytes m;
        while (c.open() && c.readFrame(m, 10000) == protoclient::ReadResult::Frame) c.sendFrame(m);
    });
    protoclient::Connection client = protoclient::Connection::connectTo("127.0.0.1", port);
    const protoclient::Bytes request = connectRequest();
    double seconds = 0;
    unsigned done = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kRequestsPerIteration; ++i) {
            protoclient::Bytes reply;
            if (!client.sendFrame(request) || client.readFrame(reply, 10000) != protoclient::ReadResult::Frame) {
                state.SkipWithError("an echo did not come");
                break;
            }
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        done += kRequestsPerIteration;
    }
    client.close();
    echo.join();
    // With no measured time the rate stays 0, which avoids a division by zero. As an example, 1500
    // round trips in 0.5 s give 3000 per second.
    g_raw = seconds > 0 ? done / seconds : 0;
    state.counters["round_trips_per_s"] = g_raw;
}

void BM_AcpConnectToBothCards(benchmark::State& state)
{
    benchroad::ServerRoad road(true);
    CCommonData& common = road.common();
    const uint16_t port = road.port();
    protoclient::Connection acp = protoclient::Connection::connectTo("127.0.0.1", port);
    protoclient::Connection card1 = protoclient::Connection::connectTo("127.0.0.1", port);
    protoclient::Connection card2 = protoclient::Connection::connectTo("127.0.0.1", port);
    // The server's tables are keyed by its own end of each connection, not by the client's
    // descriptor, hence the lookup. A negative result means there is no such server socket.
    const int acpSock = road.serverSocketOf(acp);
    const int sockets[2] = {road.serverSocketOf(card1), road.serverSocketOf(card2)};
    if (acpSock < 0 || sockets[0] < 0 || sockets[1] < 0) {
        state.SkipWithError("a connection was not accepted");
        return;
    }
    {
        // The server shares this map, so the entry is written under its lock, and the block
        // releases the lock before any traffic starts. Filling in the login by hand saves a login
        // exchange.
        CTimedLockGuard guard(common.clientMapLock);
        common.clientMap[acpSock].loginKind = 6;
        common.clientMap[acpSock].connectedUser.setUserData("bench", 1, 0);
    }
    // Card 21 gets radio 11 and the socket of card1, card 22 gets radio 12 and the socket of
    // card2. The ids are stored in network byte order, as htons gives them.
    for (int i = 0; i < 2; ++i) {
        CardData& card = insertCard(htons(static_cast<uint16_t>(21 + i)), common.cardMap);
        card.onlineStatus = 1;
        card.socket = sockets[i];
        // This index holds a pointer to the entry in cardMap, so that entry must stay where it is
        // for as long as the index is used.
        common.cardsBySocket[sockets[i]] = &card;
        ResRecExt radio;
        radio.resId = htons(static_cast<uint16_t>(11 + i));
        radio.deviceType = 0;
        std::snprintf(radio.resName, sizeof(radio.resName), "radio%d", 11 + i);
        ResourceMap::iterator where;
        insertResource(common.resourceMap, radio, &card, where, nullptr);
    }
    const protoclient::Bytes request = connectRequest();
    double seconds = 0;
    unsigned done = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kRequestsPerIteration; ++i) {
            protoclient::Bytes one;
            protoclient::Bytes two;
            // The next request goes out only after both cards have read a frame, so there is never
            // more than one under way. The reads follow each other, but a frame for card2 can
            // already be waiting, so the slower card sets the time.
            if (!acp.sendFrame(request) || card1.readFrame(one, 10000) != protoclient::ReadResult::Frame ||
                card2.readFrame(two, 10000) != protoclient::ReadResult::Frame || one.size() != 233) {
                state.SkipWithError("a command did not reach both cards");
                break;
            }
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        done += kRequestsPerIteration;
    }
    g_server = seconds > 0 ? done / seconds : 0;
    state.counters["requests_per_s"] = g_server;
}

// Manual time counts only what SetIterationTime reports, which keeps the connecting and the table
// set-up out of the figures.
BENCHMARK(BM_RawConnectEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AcpConnectToBothCards)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    if (!benchroad::runBenchmarks(argc, argv)) return 1;
    if (g_raw > 0)
        std::printf("ACP connect to both cards: server %8.0f /s  raw request echo %8.0f /s  ratio %.4f\n", g_server,
                    g_raw, g_server / g_raw);
    return 0;
}
