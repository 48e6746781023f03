#include "threadFault.h"

#include <atomic>

namespace threadfault {
namespace {

// Per site: passes left before the throw, plus one; 0 when not armed.
std::atomic<unsigned> g_armed[static_cast<unsigned>(Site::kCount)];

}  // namespace

void arm(Site site, unsigned skip)
{
    g_armed[static_cast<unsigned>(site)].store(skip + 1);
}

void disarm(Site site)
{
    g_armed[static_cast<unsigned>(site)].store(0);
}

void pass(Site site)
{
    std::atomic<unsigned>& armed = g_armed[static_cast<unsigned>(site)];
    unsigned left = armed.load(std::memory_order_relaxed);
    while (left != 0) {
        if (armed.compare_exchange_weak(left, left - 1)) {
            if (left == 1) throw Injected();
            return;
        }
    }
}

}  // namespace threadfault
