#pragma once
// The SCHED_RR priorities the server's threads ask for (CThread::CreateThread;
// a refusal, without the privilege, leaves the default policy).
// The database handlers run at kHandlerPriority. The threads that carry
// frames between the sockets and the handlers (receive, manager, transmit and
// its write helpers) ask for none: Linux has no real-time priority 0, so
// they keep the default policy, as every thread but the handlers does.
#include <thread>

namespace threadpriority {

constexpr int kHandlerPriority = 98;
constexpr int kFramePathPriority = 0;  // none asked: the default policy

// Asks for SCHED_RR at `priority` for a running std::thread; false when
// refused, and for a priority of 0 or less (nothing is asked).
bool raise(std::thread& thread, int priority);

}  // namespace threadpriority
