#pragma once
// The end-of-thread slots of the server's worker threads. Each slot owns one
// end-of-thread signal and the thread object that reports on it, and knows
// what to do when that thread ends: make a new one in the same slot, or end
// the supervision (the receive thread). The server's supervisor loop watches
// the slots' descriptors and hands every ready one to handleEnded().
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "CMutexedSignal.h"
#include "CThread.h"
#include "FdBitset.h"

class CthreadSupervisor {
public:
    // Builds a slot's thread object, which starts its thread and reports its
    // end on `endSignal` (the slot's own signal).
    using Maker = std::function<CThread*(CMutexedSignal* endSignal)>;
    enum class OnEnd { Restart, Stop };

    CthreadSupervisor() = default;
    // Releases the threads still held, in slot order.
    ~CthreadSupervisor();
    CthreadSupervisor(const CthreadSupervisor&) = delete;
    CthreadSupervisor& operator=(const CthreadSupervisor&) = delete;

    // Adds the next slot and makes its thread at once. `endedLine` is the
    // trace line (switch 66) written when that thread is seen to have ended.
    // Returns the slot number.
    size_t addSlot(const char* endedLine, OnEnd onEnd, Maker make);

    size_t size() const { return m_slots.size(); }
    int waitFD(size_t slot) const { return m_slots[slot]->endSignal.GetWaitFD(); }
    // The slot's thread object; null once released.
    CThread* thread(size_t slot) const { return m_slots[slot]->thread.get(); }

    // Adds every slot's wait descriptor to `set`, raising `maxFd` where needed.
    void watch(FdBitset& set, int& maxFd) const;

    // One pass over the slots in slot order while `ready` is above 0. For each
    // slot whose descriptor is in `readySet`: a Restart slot's ended thread is
    // released (its destructor joins it) before a new one takes the slot; a
    // Stop slot's thread is left for release(). Either way one wake-up byte
    // is taken and `ready` goes down by one. True when a Stop slot ended.
    bool handleEnded(const FdBitset& readySet, int& ready);

    // Releases the slot's thread object: its destructor ends and joins its
    // thread. Nothing when the slot holds none.
    void release(size_t slot);

private:
    struct Slot {
        CMutexedSignal endSignal;
        const char* endedLine = "";
        OnEnd onEnd = OnEnd::Restart;
        Maker make;
        std::unique_ptr<CThread> thread;
    };

    // Slots stay where they are: each thread holds its slot's signal.
    std::vector<std::unique_ptr<Slot>> m_slots;
};
