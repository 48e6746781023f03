#pragma once
// The system user's entry in /etc/shadow: checking a password against the
// stored hash (whatever its scheme) and replacing the hash by an MD5-crypt
// one.
#include <string>

constexpr const char* kShadowFile = "/etc/shadow";

enum class ShadowCheck {
    Matches,
    Differs,      // the user's hash is there and the password is not its
    Unavailable,  // no such user, no entry or no readable file: one line said why
};

// Checks `password` against the user's stored hash.
ShadowCheck ValidatePasswordInShadowFile(const std::string& user, const std::string& password);

// Replaces the user's hash by the MD5-crypt hash of `password` with a fresh
// random salt. The file is rewritten whole under the password-file lock (temporary
// file with the original owner and mode, synced, renamed over it), so a
// failure leaves it as it was. 1 done, 0 not (after one line on standard output).
int UpdatePasswordShadowFile(const std::string& user, const std::string& password);
