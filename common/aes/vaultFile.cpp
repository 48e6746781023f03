/*
 * Keeps one password encrypted in a file. Writing encrypts it, adds a zero byte and swaps the
 * finished file into place; reading undoes this and tells a file it cannot open from one it cannot
 * decrypt. Both need loaded keys.
 */
#include "vaultFile.h"

#include <openssl/crypto.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "environment.h"

bool vaultFileBytes(const SecretKeys& keys, const std::string& password, std::string& bytes)
{
    bytes.clear();
    if (!encryptSecret(keys, password.data(), password.size(), bytes)) return false;
    bytes.push_back('\0');
    return true;
}

bool writeVaultFile(const SecretKeys& keys, const std::string& password)
{
    std::string content;
    if (!vaultFileBytes(keys, password, content)) return false;
    const std::string path = feldrundPath(kVaultFile);
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and replaces the old file in one step.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);  // mode 0600
    if (fd < 0) return false;
    // The data is synced before the rename, so the name never points to content not yet written
    // out.
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        // unlink may change errno, so the original cause is kept for the caller.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
    }
    return ok;
}

VaultFileRead readVaultFile(const SecretKeys& keys, std::string& password, bool* oldForm)
{
    password.clear();
    if (oldForm != nullptr) *oldForm = false;
    const std::string path = feldrundPath(kVaultFile);
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return VaultFileRead::Missing;
    unsigned char content[kVaultFileMaxBytes] = {};
    const size_t length = fread(content, 1, sizeof(content), file);
    fclose(file);
    // The value and the zero byte behind it; a file written without that byte
    // is read whole as well (the value's form tells itself by its length).
    bool read = length > 0 && content[length - 1] == 0 &&
                decryptSecret(keys, content, length - 1, password, oldForm);
    if (!read) read = decryptSecret(keys, content, length, password, oldForm);
    OPENSSL_cleanse(content, sizeof(content));
    return read ? VaultFileRead::Read : VaultFileRead::Undecryptable;
}
