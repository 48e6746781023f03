#pragma once
// Line writers and value formatters shared by the dump sources (not installed).
#include <cstdint>
#include <string>

namespace dumpline {

// Writes one debug line when trace switch `index` is on; false when it is off,
// so a run of lines can stop at the first switch that is found off.
bool traceLine(int index, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What a dump prints in place of a password.
inline const char* masked() { return "****"; }

// An IPv4 address in network order, dotted.
std::string ipText(uint32_t networkOrder);
// Big-endian Unix seconds as ctime text (newline included).
std::string timeText(uint32_t wireSeconds);

}  // namespace dumpline
