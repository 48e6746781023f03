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
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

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
    // Whether none of `tables` was written since `before` was taken.
    bool unchangedSince(const Snapshot& before, const Mask& tables) const
    {
        for (size_t i = 0; i < kSlots; ++i)
            if (tables[i] && m_counts[i].load() != before.counts[i]) return false;
        return true;
    }

private:
    std::atomic<uint64_t> m_counts[kSlots] = {};
};
