#pragma once
// The stored system configuration files (cross-mute tables, page data, alias
// book, language pack) and the run-time properties read from their headers.
// The files lie in /home/wexl/DbStorage (under the FELDRUND_ROOT prefix).
#include <cstddef>
#include <string>

#include "liveModelTypes.h"

// Kinds are 0 to kConfigFileKinds - 1; kind 0 names no real file.
constexpr unsigned short kConfigFileKinds = 7;
constexpr unsigned short kLanguagePackFileKind = 6;
// Every file starts with a header of this size; a language pack has a further
// block right after it.
constexpr size_t kConfigFileHeaderSize = 128;
constexpr size_t kLanguagePackBlockSize = 52;
constexpr const char* kConfigFileStorageDir = "/home/wexl/DbStorage";

// The path of the stored file of `kind`, or "" for a kind outside 0-6.
std::string configFilePath(unsigned short kind);

// Reads the header of the stored file of `kind` into `info`: version, install
// time and, for the language pack, language code and name; the installer
// becomes the current updater and the update lock is cleared. The file id is
// the caller's to set. 0 when the header was read; -1 (record unchanged) when
// the kind is outside 0-6 or the file cannot be opened (no link is followed;
// a FIFO or device is no stored file) or holds no whole header.
int getConfigFileInfo(unsigned short kind, configFileInfo* info);

// The name of a language code as the configuration files carry it (host
// order): "German", "English", "French", "Japanese", else "unknown".
std::string languageIdToString(unsigned int code);
