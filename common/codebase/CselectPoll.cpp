/*
 * Collects descriptors into three sets, waits on them with select() and answers which are ready.
 * One round is fd_zero, the Fd_set calls, Select, then the fd_isset calls; since Select overwrites
 * the sets, the next round starts again from fd_zero.
 */
#include "CselectPoll.h"

#include <sys/select.h>

#include <cerrno>

int CPollfdVector::AddPollfd(int fd, int events)
{
    m_entries.push_back(pollfd{fd, static_cast<short>(events), 0});
    return static_cast<int>(m_entries.size()) - 1;
}

int CPollfdVector::Poll(int)
{
    return -1;
}

// The sets are left as they are: fd_zero clears them.
CselectPoll::CselectPoll(int tag) : m_count(0), m_tag(tag), m_highest(0) {}

CselectPoll::CselectPoll(const CselectPoll& other)
{
    copy(other);
}

CselectPoll& CselectPoll::operator=(const CselectPoll& other)
{
    if (this != &other) copy(other);
    return *this;
}

void CselectPoll::copy(const CselectPoll& other)
{
    m_read = other.m_read;
    m_write = other.m_write;
    m_exception = other.m_exception;
    m_tag = other.m_tag;
    m_highest = other.m_highest;
    m_count = other.m_count;
}

int CselectPoll::fd_zero()
{
    m_read.clear();
    m_write.clear();
    m_exception.clear();
    m_count = 0;
    m_highest = 0;
    return 0;
}

int CselectPoll::setIn(FdBitset& set, int fd)
{
    if (!set.set(fd)) return -1;
    // Counts successful set operations, not descriptors: Fd_set_er(7) on a cleared object leaves a
    // count of 2 and a highest of 7.
    ++m_count;
    if (fd > m_highest) m_highest = fd;
    return 0;
}

int CselectPoll::Fd_set_r(int fd)
{
    return setIn(m_read, fd);
}

int CselectPoll::Fd_set_w(int fd)
{
    return setIn(m_write, fd);
}

int CselectPoll::Fd_set_e(int fd)
{
    return setIn(m_exception, fd);
}

int CselectPoll::Fd_set_er(int fd)
{
    // Unlike the single-set methods, this one accepts -1 as "no descriptor" and reports success.
    if (fd == -1) return 0;
    // Checked up front, so a descriptor out of range enters neither set.
    if (!FdBitset::inRange(fd)) return -1;
    setIn(m_read, fd);
    setIn(m_exception, fd);
    return 0;
}

bool CselectPoll::fd_isset_r(int fd, unsigned int) const
{
    return m_read.isSet(fd);
}

bool CselectPoll::fd_isset_w(int fd, unsigned int) const
{
    return m_write.isSet(fd);
}

bool CselectPoll::fd_isset_e(int fd, unsigned int) const
{
    return m_exception.isSet(fd);
}

int CselectPoll::Select(int seconds)
{
    errno = 0;
    // Built anew for each call, because Linux select() writes the remaining time back into it.
    timeval timeout{seconds, 0};
    // select() takes the highest descriptor plus one: with 4 and 9 set it is given 10.
    return select(m_highest + 1, m_read.native(), m_write.native(), m_exception.native(), &timeout);
}
