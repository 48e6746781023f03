#pragma once
// Which tables the server's own statements write, counted per table: a
// stretch of database reads done with the live model let go (a login's
// download) checks, once it holds the model again, whether any table it
// read was written meanwhile by another lane, and if so reads again with the
// model held. Each table has a counter of its own (numbered as the tables
// are first seen); past kSlots tables, names share counters by a hash, which
// only makes a read be done again without need.
//
// A writer counts its tables before each write statement runs and again
// before its transaction commits, so that a reader that read before a
// change became visible always finds the count moved once it looks after it.
//
// A unit of work that commits with the model let go (a card's registration,
// a login, a logout) has changed the model before its rows are visible:
// from the moment it lets the model go until its commit is done its tables
// are in flight (InFlight), with those it writes meanwhile added as it
// writes them. A reader that looks meanwhile takes its rows as changed, and
// a reader about to read them with the model held waits for them (the
// commit needs nothing the reader holds).
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CStdMutex.h"

class TableWrites {
public:
    static constexpr size_t kSlots = 256;
    using Mask = std::bitset<kSlots>;  // one bit per counter

    // Every counter.
    static Mask every() { return Mask().set(); }
    // The counter of a table, by its name (ASCII case ignored).
    static Mask slotOf(std::string_view table);

    void note(const Mask& tables)
    {
        for (size_t i = 0; i < kSlots; ++i)
            if (tables[i]) m_counts[i].fetch_add(1);
    }

    struct Snapshot {
        uint64_t counts[kSlots];
    };
    Snapshot snapshot() const
    {
        Snapshot taken{};
        for (size_t i = 0; i < kSlots; ++i) taken.counts[i] = m_counts[i].load();
        return taken;
    }
    // Whether none of `tables` was written since `before` was taken, nor is
    // in flight now.
    bool unchangedSince(const Snapshot& before, const Mask& tables) const
    {
        for (size_t i = 0; i < kSlots; ++i)
            if (tables[i] && (m_counts[i].load() != before.counts[i] || m_inFlight[i].load() != 0)) return false;
        return true;
    }

    // The tables of a commit made with the model let go, in flight from
    // construction (with the model held) until end() (once the commit is
    // done, before the model is taken again); end() counts them once more,
    // so that a reader that took its snapshot meanwhile finds them moved.
    // Only the thread that made it widens or ends it.
    class InFlight {
    public:
        InFlight(TableWrites& writes, const Mask& tables) : m_writes(writes), m_tables(tables)
        {
            m_writes.change(m_tables, +1);
        }
        ~InFlight() { end(); }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        // Tables the unit writes after it let the model go: in flight from
        // before their statement runs.
        void widen(const Mask& tables)
        {
            if (m_ended) return;
            const Mask added = tables & ~m_tables;
            if (added.none()) return;
            m_tables |= added;
            m_writes.change(added, +1, false);
        }
        void end()
        {
            if (m_ended) return;
            m_ended = true;
            m_writes.note(m_tables);
            m_writes.change(m_tables, -1);
        }

    private:
        TableWrites& m_writes;
        Mask m_tables;
        bool m_ended = false;
    };
    // Whether any commit is in flight now (a cheap look before a reader works
    // out which tables it reads).
    bool anyInFlight() const { return m_anyInFlight.load() != 0; }
    // Waits until none of `tables` is in flight, at most `limit`; false when
    // one still is then.
    bool waitLanded(const Mask& tables, std::chrono::milliseconds limit) EXCLUDES(m_flightLock)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        CStdMutexLock lock(m_flightLock);
        while (inFlight(tables))
            if (m_landed.wait_until(lock.unique(), until) == std::cv_status::timeout) return !inFlight(tables);
        return true;
    }
private:
    bool inFlight(const Mask& tables) const
    {
        for (size_t i = 0; i < kSlots; ++i)
            if (tables[i] && m_inFlight[i].load() != 0) return true;
        return false;
    }
    // `commit`: the change starts or ends a commit (not only widens one).
    void change(const Mask& tables, int by, bool commit = true) EXCLUDES(m_flightLock)
    {
        for (size_t i = 0; i < kSlots; ++i)
            if (tables[i]) m_inFlight[i].fetch_add(by);
        {
            // Under the lock: a waiter that found a table in flight is
            // waiting on the condition before the count that lands it drops.
            CStdMutexLock lock(m_flightLock);
            if (commit) m_anyInFlight.fetch_add(by);
        }
        if (by < 0) m_landed.notify_all();
    }

    std::atomic<uint64_t> m_counts[kSlots] = {};
    std::atomic<int> m_inFlight[kSlots] = {};
    std::atomic<int> m_anyInFlight{0};
    CStdMutex m_flightLock;
    std::condition_variable m_landed;
};
