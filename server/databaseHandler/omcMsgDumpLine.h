#pragma once
// Line writers and value formatters shared by the dump sources (not installed).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace dumpline {

// Writes one debug line when trace switch `index` is on; false when it is off,
// so a run of lines can stop at the first switch that is found off.
bool traceLine(int index, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A fixed-size text field up to its first NUL or its end, whichever comes first.
template <size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// What a dump prints in place of a password.
inline const char* masked() { return "****"; }

uint16_t be16(uint16_t wire);
uint32_t be32(uint32_t wire);
// An IPv4 address in network order, dotted.
std::string ipText(uint32_t networkOrder);
// Big-endian Unix seconds as ctime text (newline included).
std::string timeText(uint32_t wireSeconds);

}  // namespace dumpline
