/*
 * Maps release kinds and names to folders and decides whether a release on disk is complete.
 * CheckIfVersionFilesExists is the centre: a gateway release is judged by its manifest, or by a
 * fixed file list when it has none, and a dispatch application by a single file. getDirContents
 * applies that check to every real subfolder and has the failing ones removed. Paths are built by
 * plain concatenation, so most folder arguments must already end in "/".
 */
#include "releaseStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "environment.h"
#include "fileCopy.h"
#include "log.h"
#include "safeFile.h"

namespace {

constexpr const char* kWexlHome = "/home/wexl/";
constexpr const char* kManifestName = "Readme.txt";
// Files of this manifest section must also stand in the release folder itself, see
// CheckFilesInBaseDirectory.
constexpr const char* kBaseDirSection = "krx80";
constexpr const char* kLineBreaks = "\n\r";
// CheckIfGUReleaseDirExists works on paths of at most this many characters.
constexpr size_t kMaxReleasePath = 255;

// A gateway release without a manifest must hold these, in this order.
const char* const kFixedGatewayFiles[] = {"dsp_app.mod", "dsp_iloader.mod", "Main.out", "vxWorks", "fpgaload.hex"};
constexpr const char* kDispatchAppFile = "update.exe";

// Tells whether the folder can be listed, not just whether it exists. Links are followed, so
// callers that must stay inside a root also compare resolved paths.
bool opensAsDirectory(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

// A manifest name must stay inside the release: not absolute, no ".." component.
bool isInsideRelease(const std::string& name)
{
    if (!name.empty() && name.front() == '/') return false;
    size_t start = 0;
    // After the last component start becomes size() + 1, which ends the loop. An empty name is
    // checked as one empty component and passes.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        // Only a whole component counts: "img/../x" is refused, "a..b" is accepted.
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// The key and value of a manifest line ("" key when it has no "=").
void splitLine(const std::string& line, std::string& key, std::string& value)
{
    // Only the first "=" separates, so "FILE=a=b" gives the value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        key = line;
        value.clear();
        return;
    }
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
}

// Real folders only: the entry type, or lstat where the file system gives none.
bool isRealDirectory(const std::string& parent, const dirent* entry)
{
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    // The parent must end in "/", as nothing is put between it and the name. lstat keeps a link to
    // a folder from counting as a folder.
    return lstat((parent + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& parent, const dirent* entry)
{
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return lstat((parent + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDotEntry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// realpath needs an existing path; when it fails, the output string keeps its old value.
bool canonical(const std::string& path, std::string& out)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return false;
    out = resolved;
    return true;
}

}  // namespace

// An unknown kind yields the bare home folder, which is why releaseDirectory tests the kind before
// calling this.
void getReleaseVersionNameDir(std::string& dir, unsigned char kind)
{
    TRACE_LOG(20, "getReleaseVersionNameDir begin");
    dir = feldrundPath(kWexlHome);
    if (kind == kGatewayReleaseKind)
        dir += "versions/";
    else if (kind == kDispatchAppReleaseKind)
        dir += "da_versions/";
    TRACE_LOG(20, "getReleaseVersionNameDir end");
}

// For any other kind the caller's table string is left as it was.
void getReleaseVersionNameTable(unsigned char kind, std::string& table)
{
    if (kind == kGatewayReleaseKind)
        table = "wexl_versions";
    else if (kind == kDispatchAppReleaseKind)
        table = "wexl_da_versions";
    TRACE_LOG(20, "getReleaseVersionNameTable table {%s}", table.c_str());
}

// Since "/" is not among the accepted characters, a valid name is a single path component and
// cannot lead out of the folder it is appended to.
bool isValidReleaseName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Gives the unresolved path, without a trailing "/". A path that does not resolve, such as a
// release not yet created, is accepted on its name alone. On false the output is untouched.
bool releaseDirectory(unsigned char kind, const std::string& name, std::string& dir)
{
    if ((kind != kGatewayReleaseKind && kind != kDispatchAppReleaseKind) || !isValidReleaseName(name)) return false;
    std::string root;
    getReleaseVersionNameDir(root, kind);
    const std::string path = root + name;
    // A folder that exists must resolve inside the kind's folder (no link out).
    std::string resolvedRoot, resolvedPath;
    if (canonical(path, resolvedPath)) {
        // The added "/" makes this a folder comparison and not a mere text prefix: with the root
        // /home/wexl/versions, a target in /home/wexl/versions2 is refused, and so is the root
        // itself.
        if (!canonical(root, resolvedRoot) || resolvedPath.compare(0, resolvedRoot.size() + 1, resolvedRoot + "/") != 0)
            return false;
    }
    dir = path;
    return true;
}

// Unlike releaseDirectory this takes several components, such as "rel1/web", and the folder must
// exist. A null or empty argument is reported as missing.
int CheckIfGUReleaseDirExists(const char* relative)
{
    std::string dir;
    getReleaseVersionNameDir(dir, kGatewayReleaseKind);
    const std::string rel = relative == nullptr ? std::string() : std::string(relative);
    bool valid = !rel.empty();
    size_t start = 0;
    while (valid && start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        // Empty components (a doubled or trailing "/") are harmless.
        if (end > start && !isValidReleaseName(rel.substr(start, end - start))) valid = false;
        start = end + 1;
    }
    // A leading "/" only makes an empty component, which the loop lets through, so it is refused
    // here. front() is reached only when the text is not empty.
    if (!valid || rel.front() == '/') valid = false;
    const std::string path = dir + rel;
    std::string resolvedRoot, resolvedPath;
    if (valid && path.size() <= kMaxReleasePath && opensAsDirectory(path) && canonical(dir, resolvedRoot) &&
        canonical(path, resolvedPath) && resolvedPath.compare(0, resolvedRoot.size() + 1, resolvedRoot + "/") == 0)
        return 0;
    TRACE_LOG(51, "%s  directory does not exist", path.c_str());
    return kReleaseDirMissing;
}

// Links are followed and a folder opens for reading too, so this does not prove that the name is a
// regular file.
bool CheckIfFileExists(const std::string& dir, const std::string& name)
{
    // Not waiting on a FIFO nor taking a terminal: only whether it opens.
    const int fd = open((dir + name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Returns 0 for a complete release. Once the folder opens, "/" is appended to the caller's own
// string, so pass a copy if the plain path is needed later.
int CheckIfVersionFilesExists(std::string& dir, unsigned char kind)
{
    if (!opensAsDirectory(dir)) {
        TRACE_LOG(51, "%s  directory does not exist", dir.c_str());
        return kReleaseDirMissing;
    }
    dir += "/";
    TRACE_LOG(50, "CheckIfVersionFilesExists checking directory {%s}", dir.c_str());
    if (kind == kGatewayReleaseKind) {
        // A manifest that is present decides alone: if it cannot be read, the release fails and
        // the fixed list is not tried.
        if (CheckIfFileExists(dir, kManifestName)) {
            ReleaseManifest manifest;
            // A manifest that is no regular file, or too big, describes nothing.
            if (!getContentsFromReadmeFile(dir, manifest)) return kReleaseFileMissing;
            return CheckCompletenessOfDirectories(dir, manifest);
        }
        for (const char* file : kFixedGatewayFiles)
            if (!CheckIfFileExists(dir, file)) return kReleaseFileMissing;
        return 0;
    }
    if (kind == kDispatchAppReleaseKind) return CheckIfFileExists(dir, kDispatchAppFile) ? 0 : kReleaseFileMissing;
    return kReleaseFileMissing;
}

// Strips characters of the set from both ends and keeps those inside; text made up only of such
// characters becomes empty.
std::string trimmed(const std::string& text, const std::string& set)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

// Collects the FILE values of one section. The LIB line that ends it is already consumed from the
// stream, so it is handed back in line for the caller to start the next section; an empty line
// means the end of the input.
void ParseFiles(std::istream& manifestFile, std::vector<std::string>& files, std::string& line)
{
    std::string raw, key, value;
    while (std::getline(manifestFile, raw)) {
        line = trimmed(raw, kLineBreaks);
        splitLine(line, key, value);
        if (key == "LIB") return;
        if (key == "FILE") files.push_back(value);
    }
    line.clear();
}

// The lines LIB=krx80, FILE=a.out, LIB=web, FILE=b.htm give the section krx80 with a.out and the
// section web with b.htm.
bool getContentsFromReadmeFile(const std::string& dir, ReleaseManifest& manifest)
{
    std::string text;
    if (!readRegularFile(dir + kManifestName, kMaxManifestBytes, text)) {
        TRACE_LOG(56, "Readme.txt was not found!!! (%s)", strerror(errno));
        return false;
    }
    std::istringstream file(text);
    std::string raw, line, key, value;
    // Lines before the first section are ignored, FILE lines included.
    while (std::getline(file, raw)) {
        line = trimmed(raw, kLineBreaks);
        splitLine(line, key, value);
        if (key == "LIB") break;
        // Cleared so that a text without any LIB line leaves line empty and the section loop below
        // does not run.
        line.clear();
    }
    while (!line.empty()) {
        // The section name must be taken before ParseFiles runs, because that call overwrites line
        // with the next LIB line.
        splitLine(line, key, value);
        std::vector<std::string> files;
        ParseFiles(file, files, line);
        manifest.emplace(value, std::move(files));  // a repeated section keeps its first list
    }
    return true;
}

// The folder must end in "/". Section and file names come from the manifest, so each is tested
// with isInsideRelease before it is used in a path.
int CheckCompletenessOfDirectories(const std::string& dir, const ReleaseManifest& manifest)
{
    if (!opensAsDirectory(dir)) {
        TRACE_LOG(51, "%s  directory does not exist", dir.c_str());
        return kReleaseDirMissing;
    }
    for (const auto& section : manifest) {
        if (!isInsideRelease(section.first)) return kReleaseFileMissing;
        const std::string sectionDir = dir + section.first + "/";
        // A missing section folder counts as a missing file; kReleaseDirMissing is kept for the
        // release folder itself.
        if (!opensAsDirectory(sectionDir)) {
            TRACE_LOG(51, "%s  directory does not exist", dir.c_str());
            return kReleaseFileMissing;
        }
        for (const std::string& file : section.second)
            if (!isInsideRelease(file) || !CheckIfFileExists(sectionDir, file)) return kReleaseFileMissing;
    }
    // The loop has already looked for the krx80 files in the krx80 subfolder; this call requires
    // them in the release folder as well.
    return CheckFilesInBaseDirectory(dir, manifest);
}

int CheckFilesInBaseDirectory(const std::string& dir, const ReleaseManifest& manifest)
{
    const auto section = manifest.find(kBaseDirSection);
    if (section == manifest.end()) return 0;
    for (const std::string& file : section->second)
        if (!isInsideRelease(file) || !CheckIfFileExists(dir, file)) return kReleaseFileMissing;
    return 0;
}

// This is not a mere listing: a subfolder that fails the check for the given kind is passed to
// removeVersionDir, so a wrong kind can delete good releases. Complete ones are added to names,
// which is not cleared first.
int getDirContents(const std::string& baseDir, std::set<std::string>& names, unsigned char kind)
{
    DIR* dir = opendir(baseDir.c_str());
    if (dir == nullptr) {
        TRACE_LOG(51, "The directory {%s} was not found ", baseDir.c_str());
        return -1;
    }
    // Collect first: removing folders while reading the same folder may skip entries.
    std::vector<std::string> subdirs;
    while (const dirent* entry = readdir(dir)) {
        if (isDotEntry(entry->d_name) || !isRealDirectory(baseDir, entry)) continue;
        subdirs.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : subdirs) {
        TRACE_LOG(56, "getDirFileContents add dir:{%s}", name.c_str());
        // A separate copy, because the check appends "/" to it; the removal below builds the plain
        // path again.
        std::string release = baseDir + name;
        if (CheckIfVersionFilesExists(release, kind) == 0)
            names.insert(name);
        else
            removeVersionDir(baseDir + name);
    }
    return 0;
}

// Adds full paths of the whole tree to both sets without clearing them. The path must end in "/".
// Only a failure to open the top folder gives -1, as results from deeper levels are ignored.
int getDirFileContents(const std::string& dirPath, std::set<std::string>& dirs, std::set<std::string>& files)
{
    const int fd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) close(fd);
        return -1;
    }
    // Subfolders are visited after closedir, so the recursion holds no folder open per level,
    // however deep the tree is.
    std::vector<std::string> subdirs;
    while (const dirent* entry = readdir(dir)) {
        if (isDotEntry(entry->d_name)) continue;
        if (isRegularFile(dirPath, entry)) {
            TRACE_LOG(56, "getDirFileContents add file:{%s}", (dirPath + entry->d_name).c_str());
            files.insert(dirPath + entry->d_name);
        } else if (isRealDirectory(dirPath, entry)) {
            TRACE_LOG(56, "getDirFileContents add dir:{%s}", (dirPath + entry->d_name).c_str());
            dirs.insert(dirPath + entry->d_name);
            subdirs.push_back(dirPath + entry->d_name + "/");
        }
    }
    closedir(dir);
    for (const std::string& sub : subdirs) {
        // The entry was a real folder when read; refuse it if it became a link since.
        const std::string noSlash = sub.substr(0, sub.size() - 1);  // a trailing "/" would follow a link
        const int subFd = open(noSlash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The skipped folder stays in dirs, but nothing below it is listed.
        if (subFd < 0) continue;
        close(subFd);
        getDirFileContents(sub, dirs, files);
    }
    return 0;
}

// Stops at the first missing file; a count of 0 passes.
int checkSWdir(const std::string& dir, const char* const files[], int count)
{
    for (int i = 0; i < count; ++i)
        if (!CheckIfFileExists(dir, files[i])) return kReleaseFileMissing;
    return 0;
}

// The two parts are joined as given, so the separator between them must come from the caller. An
// empty path does not open, so back() below always has a character to read.
int CheckIfValidVersion(const std::string& dir, const char* const files[], int count, const std::string& subdir)
{
    std::string path = dir + subdir;
    if (!opensAsDirectory(path)) return kReleaseDirMissing;
    if (path.back() != '/') path += "/";
    return checkSWdir(path, files, count);
}
