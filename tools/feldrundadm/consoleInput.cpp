#include "consoleInput.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "comcConfig.h"

LineRead readBoundedLine(std::istream& in, std::string& line, size_t maxLength)
{
    line.clear();
    std::string text;
    if (!std::getline(in, text)) {
        wipeText(text);
        return LineRead::End;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > maxLength) {
        wipeText(text);
        return LineRead::TooLong;
    }
    line.swap(text);
    return LineRead::Line;
}

bool utf8Length(const std::string& text, size_t& characters)
{
    characters = 0;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t point = lead;
        if (lead < 0x80) extra = 0;
        else if ((lead & 0xE0) == 0xC0) extra = 1, point = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) extra = 2, point = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) extra = 3, point = lead & 0x07;
        else return false;
        if (i + extra >= text.size() && extra > 0) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += extra + 1;
        ++characters;
    }
    return true;
}

LineRead readTextLine(std::istream& in, std::string& line, size_t maxCharacters)
{
    line.clear();
    std::string text;
    if (!std::getline(in, text)) return LineRead::End;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    size_t characters = 0;
    if (!utf8Length(text, characters)) return LineRead::NotText;
    if (characters > maxCharacters) return LineRead::TooLong;
    line.swap(text);
    return LineRead::Line;
}

std::string shownText(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\t') shown += "\\t";
        else if (c == '\n') shown += "\\n";
        else if (c == '\r') shown += "\\r";
        else if (c == '\\') shown += "\\\\";
        else if (u < 0x20 || u == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\x%02x", u);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string shortestNumber(double value)
{
    char text[32];
    const std::to_chars_result done = std::to_chars(text, text + sizeof(text), value);
    return done.ec == std::errc() ? std::string(text, done.ptr) : std::string("?");
}

namespace {

// Echo off for its lifetime when standard input is a terminal.
class EchoOff {
public:
    EchoOff()
    {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            m_active = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (m_active) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

}  // namespace

LineRead readSecretLine(std::string& line, size_t maxLength)
{
    std::cout.flush();
    EchoOff echoOff;
    return readBoundedLine(std::cin, line, maxLength);
}

bool passwordPolicyMet(const std::string& password)
{
    return COMCConfig::CheckPasswordStrength(password) == 1;
}

NewPassword GetNewPasswordFromUser(std::string& password)
{
    std::string again;
    std::cout << "\nPlease enter the new password: ";
    for (;;) {
        const LineRead read = readSecretLine(password, COMCConfig::kMaxPasswordLength);
        if (read == LineRead::End) return NewPassword::End;
        if (read == LineRead::TooLong) std::cout << "\npassword maximum length is 15 characters.\n";
        if (read == LineRead::TooLong || !passwordPolicyMet(password)) {
            wipeText(password);
            std::cout << "password must contain at least one digit,one lower case letter, one upper case letter and "
                         "one special character .\n"
                      << "password minimum length is four characters.\n"
                      << "Please enter password: ";
            continue;
        }
        std::cout << "\nPlease re-enter the new password: ";
        const LineRead second = readSecretLine(again, COMCConfig::kMaxPasswordLength);
        if (second == LineRead::End) {
            wipeText(password);
            return NewPassword::End;
        }
        if (second == LineRead::Line && again == password) {
            wipeText(again);
            return NewPassword::Accepted;
        }
        wipeText(again);
        wipeText(password);
        std::cout << "\nNew password validation failed.\n"
                  << "password must contain at least one digit,one lower case letter, one upper case letter and "
                     "one special character .\n"
                  << "password minimum length is four characters.\n"
                  << "Please enter password: ";
    }
}

void wipeText(std::string& text)
{
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}
