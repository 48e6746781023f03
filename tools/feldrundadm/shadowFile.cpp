#include "shadowFile.h"

#include <crypt.h>
#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// The new hash is MD5-crypt, with a random salt of 8 characters; the old one
// is checked whatever its method (the system writes yescrypt).
constexpr const char* kHashPrefixes[] = {"$1$"};

// The whole file, or false after saying why.
bool readShadow(const std::string& user, std::string& content)
{
    if (getpwnam(user.c_str()) == nullptr) {
        std::cout << "user-name: " << user << " not found\n";
        return false;
    }
    struct stat st;
    if (stat(kShadowFile, &st) != 0) {
        std::cout << "File " << kShadowFile << " cannot be read: " << std::strerror(errno) << "\n";
        return false;
    }
    std::ifstream in(kShadowFile, std::ios::binary);
    if (!in) {
        std::cout << "Can't open file: " << kShadowFile << ": " << std::strerror(errno) << "\n";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return true;
}

// Start and length of the hash field of the user's line; false without one.
bool findHash(const std::string& content, const std::string& user, size_t& start, size_t& length)
{
    const std::string prefix = user + ":";
    size_t line = 0;
    while (line < content.size()) {
        size_t end = content.find('\n', line);
        if (end == std::string::npos) end = content.size();
        if (content.compare(line, prefix.size(), prefix) == 0 && line + prefix.size() <= end) {
            start = line + prefix.size();
            const size_t colon = content.find(':', start);
            length = (colon == std::string::npos || colon > end ? end : colon) - start;
            return true;
        }
        line = end + 1;
    }
    return false;
}

bool matches(const std::string& password, const std::string& hash)
{
    if (hash.empty()) return false;
    crypt_data data;
    std::memset(&data, 0, sizeof(data));
    const char* result = crypt_r(password.c_str(), hash.c_str(), &data);
    const bool same = result != nullptr && result[0] != '*' && hash == result;
    explicit_bzero(&data, sizeof(data));
    return same;
}

// Writes `content` beside the file with its owner and mode, syncs it and
// renames it over the file.
bool replaceFile(const std::string& content)
{
    struct stat st;
    if (stat(kShadowFile, &st) != 0) return false;
    std::string temporary = std::string(kShadowFile) + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) return false;
    int error = 0;
    bool ok = fchown(fd, st.st_uid, st.st_gid) == 0 && fchmod(fd, st.st_mode & 07777) == 0;
    size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n <= 0) ok = false;
        else written += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), kShadowFile) == 0;
    if (!ok) {
        error = errno;
        unlink(temporary.c_str());
        errno = error;
    }
    return ok;
}

// A fresh setting (method, cost and random salt) for the new hash, "" when
// the library offers none of the methods.
std::string freshSetting()
{
    for (const char* prefix : kHashPrefixes) {
        // No random bytes given: the library draws them from the system.
        char* setting = crypt_gensalt_ra(prefix, 0, nullptr, 0);
        if (setting == nullptr) continue;
        std::string text(setting);
        free(setting);
        if (text.rfind(prefix, 0) == 0) return text;
    }
    return std::string();
}

}  // namespace

ShadowCheck ValidatePasswordInShadowFile(const std::string& user, const std::string& password)
{
    std::string content;
    if (!readShadow(user, content)) return ShadowCheck::Unavailable;
    size_t start = 0, length = 0;
    ShadowCheck result = ShadowCheck::Unavailable;
    if (!findHash(content, user, start, length))
        std::cout << "user-name: " << user << " has no entry in " << kShadowFile << "\n";
    else
        result = matches(password, content.substr(start, length)) ? ShadowCheck::Matches : ShadowCheck::Differs;
    if (!content.empty()) explicit_bzero(&content[0], content.size());
    return result;
}

int UpdatePasswordShadowFile(const std::string& user, const std::string& password)
{
    const std::string setting = freshSetting();
    if (setting.empty()) {
        std::cout << "no MD5-crypt password hash method is available\n";
        return 0;
    }

    if (lckpwdf() != 0) {
        std::cout << "Can't lock the password files: " << std::strerror(errno) << "\n";
        return 0;
    }
    int done = 0;
    std::string content;
    if (readShadow(user, content)) {
        size_t start = 0, length = 0;
        if (!findHash(content, user, start, length)) {
            std::cout << "user-name: " << user << " has no entry in " << kShadowFile << "\n";
        } else {
            crypt_data data;
            std::memset(&data, 0, sizeof(data));
            const char* result = crypt_r(password.c_str(), setting.c_str(), &data);
            // Only a hash of the chosen method is written: a failure token
            // ("*0", "*1") or anything else would lock the user out.
            const size_t method = setting.find('$', 1) + 1;
            if (result == nullptr || result[0] == '*' || std::strncmp(result, setting.c_str(), method) != 0 ||
                std::strchr(result, ':') != nullptr || std::strchr(result, '\n') != nullptr) {
                std::cout << "the password hash cannot be made\n";
            } else {
                content.replace(start, length, result);
                if (replaceFile(content)) done = 1;
                else std::cout << "Can't write file: " << kShadowFile << ": " << std::strerror(errno) << "\n";
            }
            explicit_bzero(&data, sizeof(data));
        }
        if (!content.empty()) explicit_bzero(&content[0], content.size());
    }
    ulckpwdf();
    return done;
}
