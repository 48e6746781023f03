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

// Invisible format characters: zero-width spaces and joiners, the marks and
// embeddings that turn the direction of the text around it, the word joiner
// and invisible operators, the byte-order mark, the soft hyphen, the Arabic
// letter mark, the Mongolian vowel separator, the interlinear annotation
// marks and the tag characters; and the line and paragraph separators, which
// break a line where a reader sees none. Shown, they hide, reorder or split
// what stands beside them, so they are escaped like control bytes.
bool formatCharacter(uint32_t code)
{
    return code == 0xad || code == 0x61c || code == 0x180e || (code >= 0x200b && code <= 0x200f) ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2060 && code <= 0x2069) || code == 0xfeff ||
           (code >= 0xfff9 && code <= 0xfffb) || (code >= 0xe0000 && code <= 0xe007f);
}

// The length of the well-formed UTF-8 sequence of a printable character
// (U+00A0 and above, no surrogate, no format character) at `at`, or 0.
size_t printableUtf8At(const unsigned char* at, size_t left)
{
    const unsigned char lead = at[0];
    size_t length;
    uint32_t code;
    if (lead >= 0xc2 && lead <= 0xdf) {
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
    const uint32_t smallest[] = {0, 0, 0xa0, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    if (formatCharacter(code)) return 0;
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
    for (size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7f) {
            if (out.size() + 1 > room) break;
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t sequence = printableUtf8At(bytes + i, length - i);
        if (sequence != 0) {
            if (out.size() + sequence > room) break;
            out.append(text + i, sequence);
            i += sequence;
            continue;
        }
        if (out.size() + 4 > room) break;
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0xf];
        ++i;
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
