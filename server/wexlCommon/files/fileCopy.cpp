#include "fileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "environment.h"
#include "log.h"
#include "safeFile.h"

namespace {

constexpr size_t kMaxPathChars = 1023;

// Folders below which removeVersionDir may remove.
const char* const kRemovableRoots[] = {"/home/wexl/versions/", "/home/wexl/da_versions/",
                                        "/home/wexl/RadioPhoneBook/"};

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
    const UniqueFd in = openRegular(source);
    std::string folder, name;
    const UniqueFd dir = splitPath(target, folder, name) ? openFolder(folder) : UniqueFd();
    if (!in.valid() || !dir.valid()) {
        TRACE_LOG(51, "Can't open file <%s>=%d <%s>=%d", source, in.get(), target, dir.get());
        return -1;
    }
    if (copyFileAt(in.get(), dir.get(), name.c_str()) != 0) {
        TRACE_LOG(51, "copyFile <%s> to <%s> failed: %s", source, target, strerror(errno));
        return -1;
    }
    return 0;
}

int copyDir(const char* sourceDir, const char* targetDir, unsigned char addSlash)
{
    const UniqueFd source = openFolder(sourceDir);
    if (!source.valid()) return -1;
    std::string parent, folderName;
    const UniqueFd targetParent = splitPath(targetDir, parent, folderName) ? openFolder(parent) : UniqueFd();
    // Readable by the download account: gateways fetch these folders.
    const UniqueFd target =
        targetParent.valid() ? makeFolderAt(targetParent.get(), folderName.c_str(), 0755) : UniqueFd();
    if (!target.valid()) {
        TRACE_LOG(51, "copyDir: no folder {%s}: %s", targetDir, strerror(errno));
        return -1;
    }
    const int listFd = dup(source.get());
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) close(listFd);
        return -1;
    }
    const std::string separator = addSlash == 1 ? "/" : "";
    int result = 0;
    while (const dirent* entry = readdir(dir)) {
        if (isDotEntry(entry->d_name) || entryType(source.get(), entry) != DT_REG) continue;
        const std::string from = std::string(sourceDir) + separator + entry->d_name;
        const std::string to = std::string(targetDir) + separator + entry->d_name;
        // A longer path is refused rather than cut to some other file's name.
        if (from.size() > kMaxPathChars || to.size() > kMaxPathChars) {
            result = -1;
            continue;
        }
        // The entry as it is now, relative to the listed folder: still a regular file.
        const UniqueFd in = openRegularAt(source.get(), entry->d_name);
        if (!in.valid() || copyFileAt(in.get(), target.get(), entry->d_name) != 0) {
            TRACE_LOG(51, "copyDir <%s> to <%s> failed: %s", from.c_str(), to.c_str(), strerror(errno));
            result = -1;
        }
    }
    closedir(dir);
    return result;
}

int removeDir(const char* dir, unsigned char /*addSlash*/)
{
    // Entries are reached relative to the open folder, so the separator flag
    // only matters to callers building their own paths. The folder is opened
    // by its name in its parent: a trailing "/" on the path would make the
    // kernel follow a link standing at that name.
    std::string folder, name;
    if (dir == nullptr || !splitPath(dir, folder, name)) return -1;
    const UniqueFd parent = openFolder(folder);
    if (!parent.valid()) return -1;
    const int fd = openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    emptyFolder(fd);
    return unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : -1;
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
    std::string folder, name;
    const UniqueFd parent = splitPath(path, folder, name) ? openFolder(folder) : UniqueFd();
    if (!parent.valid()) return -1;
    // Depth first under descriptors: a link is removed, its target stays.
    if (removeTreeAt(parent.get(), name.c_str())) return 0;
    TRACE_LOG(51, "removeVersionDir can't remove all of {%s}: %s", dir.c_str(), strerror(errno));
    return -1;
}
