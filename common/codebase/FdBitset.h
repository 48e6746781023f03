#pragma once
// A descriptor set for select() that holds descriptors up to 10239, where glibc's
// fd_set stops at 1023. Its words are laid out as the kernel reads an fd_set.
#include <sys/select.h>

#include <climits>
#include <cstring>

class FdBitset {
public:
    static constexpr int kMaxDescriptors = 10240;

    FdBitset() { clear(); }

    void clear() { std::memset(m_words, 0, sizeof(m_words)); }
    // False when fd is outside 0..10239: it cannot be watched.
    bool set(int fd)
    {
        if (!inRange(fd)) return false;
        m_words[fd / kBits] |= 1UL << (fd % kBits);
        return true;
    }
    void unset(int fd)
    {
        if (inRange(fd)) m_words[fd / kBits] &= ~(1UL << (fd % kBits));
    }
    bool isSet(int fd) const { return inRange(fd) && (m_words[fd / kBits] >> (fd % kBits)) & 1UL; }
    static bool inRange(int fd) { return fd >= 0 && fd < kMaxDescriptors; }

    fd_set* native() { return reinterpret_cast<fd_set*>(m_words); }

private:
    static constexpr int kBits = sizeof(unsigned long) * CHAR_BIT;
    unsigned long m_words[kMaxDescriptors / kBits];
};
static_assert(sizeof(FdBitset) == 1280, "room for 10240 descriptors");
