#include "sharedHelpers.h"

#include <arpa/inet.h>

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <unicode/uchar.h>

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
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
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

namespace {

// A character a reader does not see, or that hides, reorders or splits what
// stands beside it: controls (C0 and C1), format characters (the joiners, the
// marks and embeddings that turn the direction of the text, the prepended
// number signs, the tag characters...), private-use and unassigned code
// points (no reader knows what they show), surrogates, the line and paragraph
// separators, and whatever Unicode says a reader ignores when it cannot show
// it (the combining grapheme joiner, the variation selectors, the Hangul
// fillers...). Asked of ICU, so that a character a later Unicode version
// adds is judged by its own categories, not by a list here.
bool invisibleCharacter(UChar32 code)
{
    switch (u_charType(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
    }
}

// The length of the well-formed UTF-8 sequence at `at` (1 for an ASCII
// byte) with its code point in `code`, or 0 for a stray or malformed byte:
// an overlong form, a surrogate, a code point past U+10FFFF or a sequence
// cut by the end.
size_t utf8SequenceAt(const unsigned char* at, size_t left, UChar32& code)
{
    const unsigned char lead = at[0];
    size_t length;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((at[i] & 0xc0) != 0x80) return 0;
        code = (code << 6) | (at[i] & 0x3f);
    }
    const UChar32 smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

}  // namespace

std::string storedText(const char* text, size_t size) { return storedText(text, size, size); }

std::string storedText(const char* text, size_t size, size_t room)
{
    std::string out;
    if (text == nullptr) return out;
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t length = strnlen(text, size);
    out.reserve(length < room ? length : room);
    for (size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7f) {
            if (out.size() + 1 > room) break;
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        UChar32 code = 0;
        const size_t sequence = utf8SequenceAt(bytes + i, length - i, code);
        if (sequence != 0 && !invisibleCharacter(code)) {
            if (out.size() + sequence > room) break;
            out.append(text + i, sequence);
            i += sequence;
            continue;
        }
        // A stray byte alone; an invisible character's bytes all or none, so
        // that no escape of part of a character is left at the end.
        const size_t escaped = sequence != 0 ? sequence : 1;
        if (out.size() + 4 * escaped > room) break;
        for (size_t k = 0; k < escaped; ++k) {
            out += "\\x";
            out += digits[bytes[i + k] >> 4];
            out += digits[bytes[i + k] & 0xf];
        }
        i += escaped;
    }
    return out;
}

void putStoredText(char* to, size_t toSize, const char* from, size_t fromSize)
{
    if (toSize == 0) return;
    const std::string text = storedText(from, fromSize, toSize - 1);
    std::memset(to, 0, toSize);
    std::memcpy(to, text.data(), text.size());
}

std::string dottedAddress(uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}
