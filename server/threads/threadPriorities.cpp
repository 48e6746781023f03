/*
 * Passes a std::thread's native handle to askRoundRobin and returns its answer.
 */
#include "threadPriorities.h"

#include "CThread.h"

namespace threadpriority {

bool raise(std::thread& thread, int priority)
{
    return askRoundRobin(thread.native_handle(), priority);
}

}  // namespace threadpriority
