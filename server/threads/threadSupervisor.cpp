#include "threadSupervisor.h"

#include <utility>

#include "log.h"

CthreadSupervisor::~CthreadSupervisor()
{
    for (size_t slot = 0; slot < m_slots.size(); ++slot) release(slot);
}

size_t CthreadSupervisor::addSlot(const char* endedLine, OnEnd onEnd, Maker make)
{
    m_slots.push_back(std::make_unique<Slot>());
    Slot& slot = *m_slots.back();
    slot.endedLine = endedLine;
    slot.onEnd = onEnd;
    slot.make = std::move(make);
    slot.thread.reset(slot.make(&slot.endSignal));
    return m_slots.size() - 1;
}

void CthreadSupervisor::watch(FdBitset& set, int& maxFd) const
{
    for (const auto& slot : m_slots) {
        const int fd = slot->endSignal.GetWaitFD();
        set.set(fd);
        if (fd > maxFd) maxFd = fd;
    }
}

bool CthreadSupervisor::handleEnded(const FdBitset& readySet, int& ready)
{
    bool stop = false;
    for (size_t i = 0; i < m_slots.size() && ready > 0; ++i) {
        Slot& slot = *m_slots[i];
        if (!readySet.isSet(slot.endSignal.GetWaitFD())) continue;
        TRACE_LOG(66, "Cserver::HandleThreads _finishedThreadsSignalVector[i].GetWaitFD()");
        TRACE_LOG(66, "%s", slot.endedLine);
        // The end is taken before a replacement can report its own on the
        // same signal: wake-ups merge, so a later wait would swallow it.
        slot.endSignal.wait();
        if (slot.onEnd == OnEnd::Stop) {
            stop = true;
        } else {
            // The ended thread is joined before its replacement is built;
            // the slot is empty meanwhile.
            slot.thread.reset();
            slot.thread.reset(slot.make(&slot.endSignal));
        }
        --ready;
    }
    return stop;
}

void CthreadSupervisor::release(size_t slot)
{
    m_slots[slot]->thread.reset();
}
