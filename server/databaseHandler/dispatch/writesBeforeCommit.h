#pragma once
// Writes a unit of work leaves for the end of its transaction: rows that no
// later step of the unit reads or decides on, written just before the commit,
// where the unit has let the live model go. Each write logs its own failure
// (the SqlFunctiond writes catch what their statements throw). Writes still
// pending when the object ends (the unit ended early or threw) are written
// then, so that what the unit did reaches the rows as it would have at once.
#include <functional>
#include <utility>
#include <vector>

class WritesBeforeCommit {
public:
    WritesBeforeCommit() = default;
    WritesBeforeCommit(const WritesBeforeCommit&) = delete;
    WritesBeforeCommit& operator=(const WritesBeforeCommit&) = delete;
    ~WritesBeforeCommit()
    {
        for (auto& write : m_writes) {
            try {
                write();
            } catch (...) {
                // Never out of a destructor: the error being handled stays the one reported.
            }
        }
    }

    void add(std::function<void()> write) { m_writes.push_back(std::move(write)); }
    // Forgets them unwritten (the unit starts again from its beginning).
    void discard() { m_writes.clear(); }
    // Writes them in the order they were added.
    void run()
    {
        std::vector<std::function<void()>> writes;
        writes.swap(m_writes);
        for (auto& write : writes) write();
    }

private:
    std::vector<std::function<void()>> m_writes;
};
