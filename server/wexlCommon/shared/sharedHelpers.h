#pragma once
// Small helpers every part of the server uses: the critical log line of the
// server object, a bounded string copy and the hexadecimal text of bytes.
#include <cstddef>
#include <cstdint>
#include <string>

class Cerror;
class SqlFunctiond;

// Writes "[n]CRITICAL_ERROR in "<file>" at <line>: <text>" to standard error and
// "[n] CRITICAL_ERROR ..." to syslog; the text is cut at 511 characters. The
// database object is not read.
void HandleCriticalSysLog(SqlFunctiond* database, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The critical line of a caught Cerror: "Got an exception "<text>, <code>",
// (thrown from file "<file>", line <n>)".
void HandleCriticalCerror(SqlFunctiond* database, const char* file, int line, const Cerror& error);

// Copies at most size - 1 characters and terminates `to` when size is not 0.
// Returns the length of `from`, so a result >= size means the text was cut.
size_t vex_strlcpy(char* to, const char* from, unsigned int size);

// `text` (at most `size` bytes, up to a NUL) with printable ASCII kept and
// every other byte written as \xNN: what a peer sent reaches no log line,
// alarm or trap as a control byte.
std::string printableText(const char* text, size_t size);

// The text of a fixed wire field (at most `size` bytes, up to a NUL) as this
// server stores, logs and passes it on: printable ASCII and well-formed UTF-8
// characters kept; stray bytes, malformed sequences and every byte of an
// invisible character (general category Cc, Cf, Co, Cs, Cn, Zl or Zp, or
// default-ignorable, as ICU says) written as \xNN; the whole cut (at a
// character) to `size` bytes so that it still fits where the field's text fits.
std::string storedText(const char* text, size_t size);
// The same, reading at most `size` bytes and cutting the result to `room`.
std::string storedText(const char* text, size_t size, size_t room);

// storedText(from, fromSize) cut to toSize - 1 bytes into the fixed field
// `to`, the rest of it zeroed: a wire text kept in memory as it is stored.
void putStoredText(char* to, size_t toSize, const char* from, size_t fromSize);

// The dotted text of an IPv4 address given in network byte order.
std::string dottedAddress(uint32_t networkOrder);

// Two lower-case hexadecimal digits per byte and a NUL, allocated with new[]
// (the caller deletes it with delete[]); nullptr for no bytes or count <= 0.
char* binary_array_to_c_string(const unsigned char* bytes, int count);
