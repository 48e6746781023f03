#include "consoleInput.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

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
