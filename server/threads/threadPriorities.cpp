#include "threadPriorities.h"

#include <pthread.h>
#include <sched.h>

namespace threadpriority {

bool raise(std::thread& thread, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(thread.native_handle(), SCHED_RR, &param) == 0;
}

}  // namespace threadpriority
