/*
 * Turns errors, raw bytes and addresses into bounded or printable text. HandleCriticalCerror()
 * unpacks an exception and passes it to HandleCriticalSysLog(), which formats the message once and
 * sends it to syslog and to the foreground copy or standard error. The remaining helpers keep no
 * state between calls.
 */
#include "sharedHelpers.h"

#include <arpa/inet.h>

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "Cerror.h"
#include "log.h"

void HandleCriticalSysLog(SqlFunctiond* /*database*/, const char* file, int line, const char* format, ...)
{
    char text[SYSLOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    const int thread = static_cast<int>(__t_id());
    char located[SYSLOG_TEXT_SIZE + 64];
    snprintf(located, sizeof(located), "CRITICAL_ERROR in \"%s\" at %d: %s", file, line, text);
    // Standard error gets the line only when the foreground copy reports false, so that it is not
    // written by both.
    if (!_log_foreground_copy(static_cast<unsigned long>(thread), located))
        fprintf(stderr, "[%d]CRITICAL_ERROR in \"%s\" at %d: %s\n", thread, file, line, text);
    syslog(LOG_ERR, "[%d] CRITICAL_ERROR in \"%s\" at %d: %s\n", thread, file, line, text);
}

void HandleCriticalCerror(SqlFunctiond* database, const char* file, int line, const Cerror& error)
{
    HandleCriticalSysLog(database, file, line, CERROR_CATCH_FORMAT, error.getText().c_str(), error.getCode(),
                         error.getFile().c_str(), error.getLine());
}

size_t vex_strlcpy(char* to, const char* from, unsigned int size)
{
    const size_t length = strlen(from);
    if (size != 0) {
        // Reached only when size is not 0: it is unsigned, so size - 1 would wrap. With size 4,
        // "abcdef" copies "abc" and returns 6.
        const size_t copied = length < size - 1 ? length : size - 1;
        std::memcpy(to, from, copied);
        to[copied] = '\0';
    }
    return length;
}

char* binary_array_to_c_string(const unsigned char* bytes, int count)
{
    if (bytes == nullptr || count <= 0) return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    char* text = new (std::nothrow) char[2 * static_cast<size_t>(count) + 1];
    if (text == nullptr) return nullptr;
    for (int i = 0; i < count; ++i) {
        // High half first: 0x3f gives '3', then 'f'.
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    text[2 * count] = '\0';
    return text;
}

std::string printableText(const char* text, size_t size)
{
    std::string out;
    if (text == nullptr) return out;
    static const char digits[] = "0123456789abcdef";
    // The size is tested before the byte is read, so a field without a NUL is not overrun.
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        // Plain char may be signed; a negative value would make c >> 4 index before the digits.
        // Byte 0xe9 comes out as \xe9.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}

std::string dottedAddress(uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}
