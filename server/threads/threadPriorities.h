#pragma once
// The SCHED_RR priorities the server's threads ask for (CThread::CreateThread;
// a refusal, without the privilege, leaves the default policy).
// The database handlers run at kHandlerPriority. The threads that carry
// frames between the sockets and the handlers (receive, manager, transmit and
// its write helpers) run just below them: under the default policy each of
// their wake-ups waits for a turn behind every busy process of a loaded
// machine, milliseconds each time, and a frame in and its answers out pass
// four of them (receive, manager, manager, transmit) besides the helpers'
// turns of a fan-out. Each sleeps in epoll or on its signal between passes.
#include <thread>

namespace threadpriority {

constexpr int kHandlerPriority = 98;
constexpr int kFramePathPriority = 90;

// Asks for SCHED_RR at `priority` for a running std::thread; false when refused.
bool raise(std::thread& thread, int priority);

}  // namespace threadpriority
