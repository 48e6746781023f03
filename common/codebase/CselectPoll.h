#pragma once
// A select() wrapper: read, write and exception sets for descriptors 0 to
// 10239, the highest descriptor set and a count of set operations; plus a list
// of pollfd entries kept for poll(). The object owns its sets and its list.
#include <poll.h>

#include <vector>

#include "FdBitset.h"

// A growable list of pollfd entries.
class CPollfdVector {
public:
    // Appends {fd, events, 0}; returns the new entry's index.
    int AddPollfd(int fd, int events);
    // Polling is not provided: always -1.
    int Poll(int timeout);
    const std::vector<pollfd>& entries() const { return m_entries; }

private:
    std::vector<pollfd> m_entries;
};

class CselectPoll {
public:
    // `tag` is kept and copied with the object; nothing reads it. Call fd_zero
    // before the first set operation.
    explicit CselectPoll(int tag);
    // Copies the sets, the tag, the highest descriptor and the count; the poll
    // list is not copied (a copy starts with an empty one, an assigned object
    // keeps its own).
    CselectPoll(const CselectPoll& other);
    CselectPoll& operator=(const CselectPoll& other);
    virtual ~CselectPoll() = default;

    void copy(const CselectPoll& other);

    int fd_zero();
    // 0, or -1 for -1 or a descriptor outside 0..10239 (nothing changes).
    int Fd_set_r(int fd);
    int Fd_set_w(int fd);
    int Fd_set_e(int fd);
    // Read and exception set, counted twice. 0 for -1 (nothing changes); -1 for
    // a descriptor outside 0..10239.
    int Fd_set_er(int fd);
    // False for -1 and for descriptors outside 0..10239. The second argument is
    // not used.
    bool fd_isset_r(int fd, unsigned int unused = 0) const;
    bool fd_isset_w(int fd, unsigned int unused = 0) const;
    bool fd_isset_e(int fd, unsigned int unused = 0) const;

    // select() over the three sets with a time-out of `seconds`; the sets then
    // hold the ready descriptors. Returns select's result.
    int Select(int seconds);
    int size() const { return m_count; }
    int highest() const { return m_highest; }
    void log_index(unsigned int) {}

    CPollfdVector& pollList() { return m_pollList; }

private:
    int setIn(FdBitset& set, int fd);

    CPollfdVector m_pollList;
    int m_count;
    FdBitset m_read;
    FdBitset m_write;
    FdBitset m_exception;
    int m_tag;
    int m_highest;
};
