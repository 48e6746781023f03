#pragma once
// Bytes as an SQL hexadecimal literal, X'..' with two lower-case digits per
// byte: byte-exact whatever the bytes are (NULs, 8-bit) and whatever the
// connection's character set; nothing in it needs escaping.
#include <cstddef>
#include <string>

inline std::string hexLiteral(const void* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(3 + 2 * count);
    out += "X'";
    for (size_t i = 0; i < count; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0x0f];
    }
    out += '\'';
    return out;
}

inline std::string hexLiteral(const std::string& bytes) { return hexLiteral(bytes.data(), bytes.size()); }
