/*
 * Small independent helpers that turn bytes into text, combine or reverse them, and read clocks,
 * paths and heap figures. They keep no state of their own, and the two that write to the log test
 * flag 8 first.
 */
#include "utilities.h"

#include <malloc.h>
#include <mcheck.h>
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"

void dumphex(const char* data, unsigned int length)
{
    char line[DUMPHEX_BUFFER_LEN] = {};
    const unsigned int shown = length < DUMPHEX_MAX_BYTES ? length : DUMPHEX_MAX_BYTES;
    size_t used = 0;
    // At three characters a byte, 341 bytes fill 1023 places and leave one for the terminator.
    // Without the cast through unsigned char a negative char would print as "ffff" instead of
    // "ff".
    for (unsigned int i = 0; i < shown; ++i)
        used += std::snprintf(line + used, sizeof(line) - used, "%02hx ",
                              static_cast<unsigned short>(static_cast<unsigned char>(data[i])));
    if (_log_flag[8]) _log_deb("dumphex(%s)", line);
}

int dumpchar(const char* data, unsigned int length)
{
    int result = 0;
    for (unsigned int i = 0; i < length; ++i) result = std::fputc(static_cast<unsigned char>(data[i]), stderr);
    result = std::fputc('\n', stderr);
    return result;
}

int sprintf32hexbytes(char* out, const unsigned long* w)
{
    return std::sprintf(out, "%lx %lx %lx %lx %lx %lx %lx %lx", w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

int sprintf16hexbytes(char* out, const unsigned long* w)
{
    return std::sprintf(out, "%lx %lx %lx %lx", w[0], w[1], w[2], w[3]);
}

unsigned char checksum(const char* data, unsigned int length)
{
    unsigned char sum = 0;
    for (unsigned int i = 0; i < length; ++i) sum ^= static_cast<unsigned char>(data[i]);
    return sum;
}

void hton_or_ntoh_size(unsigned char* data, unsigned int size)
{
    // For size 0 the start index size - 1 would wrap round to the largest unsigned value.
    if (size < 2) return;
    // The indexes close in from both ends, so the middle byte of an odd size stays where it is.
    for (unsigned int i = 0, j = size - 1; i < j; ++i, --j) {
        const unsigned char byte = data[i];
        data[i] = data[j];
        data[j] = byte;
    }
}

int InvertInt(int value)
{
    unsigned char bytes[sizeof(int)];
    // 0x01020304 comes back as 0x04030201.
    std::memcpy(bytes, &value, sizeof(bytes));
    hton_or_ntoh_size(bytes, sizeof(bytes));
    std::memcpy(&value, bytes, sizeof(bytes));
    return value;
}

int _GetByteOrder()
{
    return 0;
}

double GetTime()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

int randn(int n)
{
    // The cast drops the fraction: with n = 10 a quotient of 0.37 gives 3.
    return static_cast<int>(std::rand() / 2147483647.0 * n);
}

std::string GetHomeDir(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return "./";
    // The slash itself is cut off and added again, so "/tool" gives an empty text plus "/".
    return std::string(path, slash - path) + "/";
}

int _mem_check()
{
    const struct mallinfo2 info = mallinfo2();
    if (_log_flag[8]) _log_deb("--- mallinfo: uordblks %zu; arena %zu ---", info.uordblks, info.arena);
    return mcheck(nullptr);
}

long long monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
