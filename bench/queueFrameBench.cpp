// Costs of the thread hand-over and of the frame: one queue hand-off (push,
// wake-up byte, wait, pop) and one 5000-byte message queued by sendMessage_old
// and read back by recvMessage_old over a socket pair.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "wexlCommon.h"

namespace {

// One thread plays both ends, so the figure holds the cost of the queue and the signal but no
// switch between threads. The order matters: the send precedes the wait, which therefore finds its
// wake-up, and each pass leaves the queue empty.
void BM_QueueHandOff(benchmark::State& state)
{
    CCommonData common;
    std::pair<int, msg> item{};
    item.second.length = 100;
    std::pair<int, msg> taken{};
    for (auto _ : state) {
        common.incomingMessageFromClientQueue.push(item);
        common.managerSignal.send();
        common.managerSignal.wait();
        common.incomingMessageFromClientQueue.pop(taken);
        benchmark::DoNotOptimize(taken.second.length);
    }
}
BENCHMARK(BM_QueueHandOff);

void BM_Frame5000(benchmark::State& state)
{
    CCommonData common;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    // Writer and reader are the same thread, so a whole frame must fit into the socket's buffer
    // before the read starts; a write that blocked would have nobody to drain it.
    int size = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    std::vector<char> message(MAX_MSG_LEN, 'm');
    std::vector<char> buffer(MAX_MSG_LEN);
    std::pair<int, msg> item{};
    for (auto _ : state) {
        sendMessage_old(fds[1], message.data(), MAX_MSG_LEN, common);
        common.incomingMessageToClientQueue.pop(item);
        common.managerSignal.wait();
        // The length goes first in network order and counts the payload alone, without its own two
        // bytes.
        const uint16_t prefix = htons(item.second.length);
        if (write(fds[1], &prefix, sizeof(prefix)) != sizeof(prefix) ||
            write(fds[1], item.second.payload, item.second.length) != item.second.length) {
            state.SkipWithError("write");
            break;
        }
        benchmark::DoNotOptimize(recvMessage_old(fds[0], buffer.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * MAX_MSG_LEN);
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_Frame5000);

}  // namespace

BENCHMARK_MAIN();
