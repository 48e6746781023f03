#pragma once
// Small helpers of the shared code base: hex and character dumps, a byte
// checksum, byte-order helpers, time, random numbers, the directory of a path
// and a heap check.
#include <string>

// Room of dumphex's line: three characters per byte.
constexpr unsigned int DUMPHEX_BUFFER_LEN = 1024;
constexpr unsigned int DUMPHEX_MAX_BYTES = (DUMPHEX_BUFFER_LEN - 1) / 3;

// Writes "dumphex(0a ff )" (log flag 8). Only the first DUMPHEX_MAX_BYTES (341)
// bytes fit the line; the rest are not shown.
void dumphex(const char* data, unsigned int length);
// Writes the bytes to standard error, then a newline; returns fputc's last result.
int dumpchar(const char* data, unsigned int length);
// "%x %x ..." of 8 (32hex) or 4 (16hex) words; `out` must hold 8 x 17 or 4 x 17
// characters. Return sprintf's result.
int sprintf32hexbytes(char* out, const unsigned long* words);
int sprintf16hexbytes(char* out, const unsigned long* words);
// XOR of all bytes; 0 for none.
unsigned char checksum(const char* data, unsigned int length);
// Reverses `size` bytes in place; fewer than 2 are left alone.
void hton_or_ntoh_size(unsigned char* data, unsigned int size);
// The int with its four bytes in reverse order.
int InvertInt(int value);
int _GetByteOrder();
// Seconds since the epoch, with microseconds.
double GetTime();
// Milliseconds of the monotonic clock: for deadlines and pauses, which must
// not jump with the wall clock.
long long monotonicMs();
// 0 to n from rand(); n only when rand() returns its maximum.
int randn(int n);
// The directory part of `path` with its trailing '/': "/usr/bin/" for
// "/usr/bin/tool", "/" for "/tool", "./" for "tool".
std::string GetHomeDir(const char* path);
// Logs the heap's use (log flag 8), then runs mcheck; returns its result.
int _mem_check();
