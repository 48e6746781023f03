#pragma once
// The vault file that the server, the installation tools and feldrundadm
// share: the application account's password in the stored form of
// secretCipher.h, followed by one zero byte.
#include <cstddef>
#include <string>

#include "secretCipher.h"

constexpr const char* kVaultFile = "/opt/Calvorin/tpw2600/feldrund/bin/vault";
// A reader takes at most this many bytes of the file.
constexpr size_t kVaultFileMaxBytes = 256;

// The file's bytes for `password`: its stored form and the zero byte. False
// when it cannot be encrypted.
bool vaultFileBytes(const SecretKeys& keys, const std::string& password, std::string& bytes);

// Writes the vault file (under the FELDRUND_ROOT prefix) holding `password`:
// a fresh 0600 file beside it, synced and renamed over it, so a reader sees
// the old or the new file whole. False (errno set) when it could not.
bool writeVaultFile(const SecretKeys& keys, const std::string& password);

enum class VaultFileRead { Read, Missing, Undecryptable };

// Reads the vault file (under the FELDRUND_ROOT prefix) into `password`.
// `password` is empty unless the result is Read; `oldForm`, when given, tells
// whether the file is of the old form.
VaultFileRead readVaultFile(const SecretKeys& keys, std::string& password, bool* oldForm = nullptr);
