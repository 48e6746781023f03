#include "fileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "environment.h"
#include "log.h"

namespace {

constexpr size_t kCopyBlock = 8192;
constexpr size_t kMaxPathChars = 1023;

// Folders below which removeVersionDir may remove.
const char* const kRemovableRoots[] = {"/home/wexl/versions/", "/home/wexl/da_versions/",
                                        "/home/wexl/RadioPhoneBook/"};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool isDotEntry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entry's type without following a link (lstat where the file system gives none).
unsigned char entryType(int dirFd, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    return DT_LNK;  // anything else stays
}

// Empties the folder open as `fd` (which it closes) and removes its real
// subfolders; true when nothing is left in it.
bool emptyFolder(int fd)
{
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        if (isDotEntry(entry->d_name)) continue;
        const unsigned char type = entryType(fd, entry);
        if (type == DT_REG) {
            if (unlinkat(fd, entry->d_name, 0) != 0) empty = false;
        } else if (type == DT_DIR) {
            const int sub = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !emptyFolder(sub) || unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) empty = false;
        } else {
            empty = false;
        }
    }
    closedir(dir);
    return empty;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    const int rc = (type == FTW_DP) ? rmdir(path) : unlink(path);
    if (rc != 0) TRACE_LOG(51, "removeVersionDir can't remove {%s}: %s", path, strerror(errno));
    return 0;  // go on with the rest
}

bool canonical(const std::string& path, std::string& out)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return false;
    out = resolved;
    return true;
}

// The path with its last component's folder resolved; the last component
// itself (maybe a link) is kept as it is. False for "", ".", "..".
bool resolveParent(std::string path, std::string& out)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return false;
    std::string resolvedParent;
    if (!canonical(parent, resolvedParent)) return false;
    out = (resolvedParent == "/" ? "" : resolvedParent) + "/" + base;
    return true;
}

}  // namespace

int copyFile(const char* source, const char* target)
{
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    const int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        TRACE_LOG(51, "Can't open file <%s>=%d <%s>=%d", source, in, target, out);
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        return -1;
    }
    char buffer[kCopyBlock];
    int result = 0;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !writeAll(out, buffer, static_cast<size_t>(n))) {
            TRACE_LOG(51, "copyFile <%s> to <%s> failed: %s", source, target, strerror(errno));
            result = -1;
            break;
        }
    }
    close(in);
    if (close(out) != 0) result = -1;  // a delayed write error
    return result;
}

int copyDir(const char* sourceDir, const char* targetDir, unsigned char addSlash)
{
    DIR* dir = opendir(sourceDir);
    if (dir == nullptr) return -1;
    // Readable by the download account: gateways fetch these folders.
    if (mkdir(targetDir, 0755) != 0 && errno != EEXIST) fprintf(stderr, "Failed %s\n", strerror(errno));
    const std::string separator = addSlash == 1 ? "/" : "";
    int result = 0;
    while (const dirent* entry = readdir(dir)) {
        if (isDotEntry(entry->d_name) || entryType(dirfd(dir), entry) != DT_REG) continue;
        const std::string from = std::string(sourceDir) + separator + entry->d_name;
        const std::string to = std::string(targetDir) + separator + entry->d_name;
        // A longer path is refused rather than cut to some other file's name.
        if (from.size() > kMaxPathChars || to.size() > kMaxPathChars || copyFile(from.c_str(), to.c_str()) != 0)
            result = -1;
    }
    closedir(dir);
    return result;
}

int removeDir(const char* dir, unsigned char /*addSlash*/)
{
    // Entries are reached relative to the open folder, so the separator flag
    // only matters to callers building their own paths.
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    emptyFolder(fd);
    return rmdir(dir) == 0 ? 0 : -1;
}

int removeVersionDir(const std::string& dir)
{
    TRACE_LOG(50, "removeVersionDir removing dir {%s}", dir.c_str());
    std::string path;
    if (!resolveParent(dir, path)) return -1;
    bool below = false;
    for (const char* root : kRemovableRoots) {
        std::string resolvedRoot;
        if (canonical(feldrundPath(root), resolvedRoot) && path.compare(0, resolvedRoot.size() + 1, resolvedRoot + "/") == 0)
            below = true;
    }
    if (!below) {
        TRACE_LOG(51, "removeVersionDir refuses {%s}: not below a release folder", dir.c_str());
        return -1;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    // Depth first, links not followed: a link is removed, its target stays.
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return lstat(path.c_str(), &st) == 0 ? -1 : 0;
}
