#pragma once
// The release store: one folder per release of the gateway units (kind 14,
// "/home/wexl/versions/") and of the dispatch application (kind 22,
// "/home/wexl/da_versions/"), under the FELDRUND_ROOT prefix, and the checks
// that decide whether a release folder is complete. A gateway release may
// describe itself in a "Readme.txt" manifest of KEY=VALUE lines: "LIB=<dir>"
// opens a section (a subfolder), the "FILE=<name>" lines after it name its files.
#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

constexpr unsigned char kGatewayReleaseKind = 14;
constexpr unsigned char kDispatchAppReleaseKind = 22;

constexpr int kReleaseDirMissing = -81;
constexpr int kReleaseFileMissing = -82;

// Section name -> its file names, in manifest order.
using ReleaseManifest = std::map<std::string, std::vector<std::string>>;

// Sets `dir` to the release folder of `kind` ending in "/"; other kinds give
// the "/home/wexl/" folder itself.
void getReleaseVersionNameDir(std::string& dir, unsigned char kind);

// Sets `table` to the release table of `kind`; other kinds leave it unchanged.
void getReleaseVersionNameTable(unsigned char kind, std::string& table);

// True for a release name that may become one path component below a release
// folder: [A-Za-z0-9._-]+, neither "." nor "..".
bool isValidReleaseName(const std::string& name);

// Sets `dir` to the folder of release `name` of `kind` (no trailing "/") when
// the name is valid and the folder, resolved, stays inside the kind's folder;
// false (dir unchanged) otherwise.
bool releaseDirectory(unsigned char kind, const std::string& name, std::string& dir);

// 0 when "/home/wexl/versions/<relative>" opens as a folder, else -81. The
// relative path is a release name, optionally with further valid components
// ("name/mini_ws/"); any other text, or a path over 255 characters, gives -81.
int CheckIfGUReleaseDirExists(const char* relative);

// True when dir + name opens for reading (a FIFO is not waited on); `dir`
// ends in "/".
bool CheckIfFileExists(const std::string& dir, const std::string& name);

// The completeness check of one release folder: 0, -81 (no such folder) or
// -82 (a file is missing, the manifest names a path outside the release or
// cannot be read as getContentsFromReadmeFile reads it, or the kind is
// neither 14 nor 22). Appends "/" to `dir`.
int CheckIfVersionFilesExists(std::string& dir, unsigned char kind);

// A manifest is read whole; a bigger one is refused.
constexpr size_t kMaxManifestBytes = 1024 * 1024;

// Parses dir + "Readme.txt" into `manifest`. A section named twice keeps its
// first list. False (manifest unchanged) when the manifest is missing, is no
// regular file (a link, FIFO or device is neither followed nor waited on) or
// holds more than kMaxManifestBytes.
bool getContentsFromReadmeFile(const std::string& dir, ReleaseManifest& manifest);

// Reads the "FILE" lines of one section into `files`; stops at the next "LIB"
// line, which it leaves in `line` for the caller, or at the end (then `line`
// is empty). The last line counts whether or not a line break ends it.
void ParseFiles(std::istream& manifestFile, std::vector<std::string>& files, std::string& line);

// `text` without the characters of `set` at both ends.
std::string trimmed(const std::string& text, const std::string& set);

// Every section folder of the manifest opens and holds its files: 0, -81 (the
// release folder does not open) or -82; then CheckFilesInBaseDirectory.
int CheckCompletenessOfDirectories(const std::string& dir, const ReleaseManifest& manifest);

// The files of a "krx80" section lie directly in the release folder too: 0 or -82.
int CheckFilesInBaseDirectory(const std::string& dir, const ReleaseManifest& manifest);

// Lists the complete releases of `kind` in `baseDir` (ending in "/") into
// `names` and removes every other release folder (removeVersionDir). Only real
// subfolders count: symbolic links are left alone. -1 when the folder does not
// open, else 0.
int getDirContents(const std::string& baseDir, std::set<std::string>& names, unsigned char kind);

// Lists the tree below `dir` (ending in "/"): every folder into `dirs`, every
// regular file into `files`, as full paths. Symbolic links are neither listed
// nor followed. -1 when `dir` does not open, else 0.
int getDirFileContents(const std::string& dir, std::set<std::string>& dirs, std::set<std::string>& files);

// 0 when each of the `count` named files exists in `dir` (ending in "/"), else -82.
int checkSWdir(const std::string& dir, const char* const files[], int count);

// As checkSWdir in dir + subdir; -81 when that folder does not open.
int CheckIfValidVersion(const std::string& dir, const char* const files[], int count, const std::string& subdir);
