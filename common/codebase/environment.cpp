/*
 * Turns environment variables into paths, switches and range-checked numbers; each call reads the
 * environment afresh, and minimumFreeBytes() relies on environmentNumber() for its limits and
 * fallback.
 */
#include "environment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// A root of "/srv/t/" turns "/etc/a" into "/srv/t/etc/a"; a relative path gets the missing slash.
std::string feldrundPath(const std::string& path)
{
    const char* root = std::getenv("FELDRUND_ROOT");
    if (root == nullptr || *root == '\0') return path;
    std::string prefix(root);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!path.empty() && path.front() != '/') return prefix + "/" + path;
    return prefix + path;
}

bool runInForeground()
{
    const char* value = std::getenv("FELDRUND_FOREGROUND");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

long environmentNumber(const char* name, long fallback, long minimum, long maximum, bool* refused)
{
    if (refused != nullptr) *refused = false;
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    // Refuses overflow, missing digits and trailing text, so "12x" does not pass as 12.
    if (errno != 0 || end == value || *end != '\0' || number < minimum || number > maximum) {
        if (refused != nullptr) *refused = true;
        return fallback;
    }
    return number;
}

unsigned long long minimumFreeBytes()
{
    // The upper limit keeps the shift by 20 from overflowing; 1024 gives 1073741824 bytes.
    const long megabytes = environmentNumber("FELDRUND_MIN_FREE_MB", static_cast<long>(kDefaultMinimumFreeMegabytes),
                                             0, LONG_MAX >> 20);
    return static_cast<unsigned long long>(megabytes) << 20;
}
