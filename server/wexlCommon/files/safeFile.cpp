/*
 * Opens, reads, copies and removes files, working relative to a folder's descriptor once that
 * folder is open. The openers feed the rest: openRegularAt underlies openRegular and openUploadAt,
 * and the descriptors they return are what readBounded and copyFileAt work on. Copies meet in
 * copyFileAt, which chooses where the temporary file stands and leaves the writing and renaming to
 * copyThrough. Ownership of descriptors lies with UniqueFd, except where a directory stream takes
 * over a duplicate. Failures come back as return values, so a caller that wants errno must read it
 * before another call changes it.
 */
#include "safeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr size_t kCopyBlock = 8192;
// Deeper trees are not walked (each level holds a descriptor).
constexpr int kMaxTreeDepth = 64;

bool isDotName(const char* name)
{
    // The tests run left to right, so name[2] is read only after name[1] proved to be a dot. "..x"
    // and ".hidden" are therefore ordinary names.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool writeAll(int fd, const char* data, size_t size)
{
    // write may take fewer bytes than asked, so the loop moves on by what was taken; an
    // interrupted call is simply repeated.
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

// A name no one else picks: pid, a counter and a random number.
std::string freshName(const char* kind)
{
    // The counter is shared by all threads and therefore atomic, while each thread has its own
    // generator and needs no lock for it.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof(name), ".feldrund-%s-%d-%u-%08x", kind, static_cast<int>(getpid()),
                  counter.fetch_add(1), static_cast<unsigned>(random()));
    return name;
}

// Only this process's user may add, remove or rename entries of the folder.
bool onlyOwnerWrites(int dirFd)
{
    struct stat st;
    // Mode 0755 passes when the folder belongs to the effective user; 0775 fails because the group
    // write bit remains after the mask. A failed fstat also gives false, which sends copyFileAt to
    // its staging path.
    return fstat(dirFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Copies `in` from its start into the new file `out`; false past the bound.
bool copyData(int in, int out)
{
    // The descriptor may have been read before, for instance by readBounded, so the position is
    // put back first.
    if (lseek(in, 0, SEEK_SET) != 0) return false;
    std::vector<char> buffer(kCopyBlock);
    size_t total = 0;
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        total += static_cast<size_t>(n);
        // The running total catches a file that grew after copyFileAt checked its size; the block
        // that crosses the bound is not written.
        if (total > kMaxCopiedFileBytes) {
            errno = EFBIG;
            return false;
        }
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) return false;
    }
}

// Writes the copy as a new file in `stageFd` and renames it onto `name` of `dirFd`.
int copyThrough(int in, int stageFd, int dirFd, const char* name, mode_t mode)
{
    std::string temporary;
    int out = -1;
    for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
        temporary = freshName("copy");
        // O_EXCL makes the open fail if anything already has this name. Only that collision
        // (EEXIST) leads to another name; other errors end the copy at once.
        out = openat(stageFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (out < 0 && errno != EEXIST) return -1;
    }
    if (out < 0) return -1;
    bool ok = copyData(in, out);
    // Kept here because close and unlinkat below may overwrite errno.
    const int saved = errno;
    if (close(out) != 0) ok = false;  // a delayed write error
    // Until this rename, readers of the target see the old entry, and afterwards the finished
    // copy, never a half-written one.
    if (ok && renameat(stageFd, temporary.c_str(), dirFd, name) == 0) return 0;
    const int failure = ok ? errno : saved;
    unlinkat(stageFd, temporary.c_str(), 0);
    errno = failure;
    return -1;
}

bool removeTree(int dirFd, const char* name, int depth)
{
    struct stat st;
    // An entry that has already vanished counts as removed, here and at the unlinkat calls below.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    // The top entry has depth 0, so folders at depths 0 to 63 are opened and one at depth 64 makes
    // the removal fail, even if it is empty.
    if (depth >= kMaxTreeDepth) return false;
    bool removed = true;
    {
        UniqueFd sub = openFolderAt(dirFd, name);
        if (!sub.valid()) return false;
        // Names first: removing entries while reading the same folder may skip some.
        std::vector<std::string> names;
        // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and
        // sub stays usable for removing the entries.
        const int listFd = dup(sub.get());
        DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
        if (dir == nullptr) {
            if (listFd >= 0) close(listFd);
            return false;
        }
        while (const dirent* entry = readdir(dir))
            if (!isDotName(entry->d_name)) names.emplace_back(entry->d_name);
        closedir(dir);
        for (const std::string& entry : names)
            if (!removeTree(sub.get(), entry.c_str(), depth + 1)) removed = false;
    }
    // One entry that could not be removed does not stop its siblings, but the folder is then kept
    // and false travels up to the caller.
    return removed && (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

void UniqueFd::reset(int fd)
{
    // The old descriptor is closed first, so the number already held must not be passed in; move
    // assignment guards against that with its self check.
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

bool splitPath(const std::string& path, std::string& folder, std::string& name)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    // "/a/b/" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b". Both
    // outputs are set even when the result is false.
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return !name.empty() && name != "." && name != ".." && name != "/";
}

UniqueFd openFolder(const std::string& path)
{
    // A trailing "/" would make the open follow a link at the last name.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return UniqueFd(open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd openFolderAt(int dirFd, const char* name)
{
    return UniqueFd(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd openRegularAt(int dirFd, const char* name)
{
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The type is then checked on the descriptor, so it
    // describes the file really opened.
    UniqueFd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return fd;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

UniqueFd openRegular(const std::string& path)
{
    std::string folder, name;
    // splitPath ignores a trailing "/", but such a path names a folder and is refused here. An
    // empty path fails in splitPath first, so back() is not reached for it.
    if (!splitPath(path, folder, name) || path.back() == '/') {
        errno = EINVAL;
        return UniqueFd();
    }
    const UniqueFd dir = openFolder(folder);
    if (!dir.valid()) return UniqueFd();
    return openRegularAt(dir.get(), name.c_str());
}

UniqueFd openUploadAt(int dirFd, const char* name)
{
    UniqueFd fd = openRegularAt(dirFd, name);
    if (!fd.valid()) return fd;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return UniqueFd();
    // A count of 0 is refused too: the file was unlinked between the open and this check.
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return UniqueFd();
    }
    return fd;
}

OpenedUploads::OpenedUploads(int dirFd, const char* const* names, size_t count)
{
    names_.reserve(count);
    files_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        names_.emplace_back(names[i]);
        // A file that was not taken still gets an invalid slot, so index i means the same file in
        // names_ and files_.
        files_.push_back(dirFd >= 0 ? openUploadAt(dirFd, names[i]) : UniqueFd());
    }
}

bool OpenedUploads::complete() const
{
    // With no names at all the loop finds nothing wrong and the set counts as complete.
    for (const UniqueFd& file : files_)
        if (!file.valid()) return false;
    return true;
}

int OpenedUploads::fd(size_t i) const { return i < files_.size() ? files_[i].get() : -1; }

bool OpenedUploads::copyAllTo(int targetFd) const
{
    if (!complete()) return false;
    bool copied = true;
    for (size_t i = 0; i < files_.size(); ++i)
        if (copyFileAt(files_[i].get(), targetFd, names_[i].c_str()) != 0) copied = false;
    return copied;
}

int copyUploadsAt(int sourceFd, int targetFd)
{
    // A duplicate shares its read position with sourceFd, so the listing starts where that
    // descriptor stands; pass one whose entries have not been read yet.
    const int listFd = dup(sourceFd);
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) close(listFd);
        return -1;
    }
    int result = 0;
    while (const dirent* entry = readdir(dir)) {
        // DT_UNKNOWN must pass the type test below, since some file systems do not report types;
        // openUploadAt then decides.
        if (isDotName(entry->d_name)) continue;
        // What the listing says is no regular file is not even opened.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        const UniqueFd in = openUploadAt(sourceFd, entry->d_name);
        if (!in.valid()) {
            // The entry as it is now is no single-link regular file, or is gone.
            if (errno == ELOOP || errno == EINVAL || errno == EMLINK || errno == ENXIO || errno == ENODEV ||
                errno == ENOENT)
                continue;
            // Other errors, such as denied access or too many open files, mean an upload may have
            // been missed, so the result turns to -1 while the loop goes on.
            result = -1;
            continue;
        }
        if (copyFileAt(in.get(), targetFd, entry->d_name) != 0) result = -1;
    }
    closedir(dir);
    return result;
}

bool readBounded(int fd, size_t maxBytes, std::string& out)
{
    out.clear();
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        return false;
    }
    // Reading starts at the beginning wherever the descriptor stood. The bound is inclusive: with
    // maxBytes 10000, blocks of 8192 and 1808 bytes are accepted, while 8192 and 1809 are refused.
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    char buffer[kCopyBlock];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) return true;
        // A file that grew since fstat stops at the bound too.
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            errno = EFBIG;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    out.clear();
    return false;
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& out)
{
    out.clear();
    const UniqueFd fd = openRegular(path);
    return fd.valid() && readBounded(fd.get(), maxBytes, out);
}

int copyFileAt(int in, int dirFd, const char* name, mode_t mode)
{
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxCopiedFileBytes) {
        errno = EFBIG;
        return -1;
    }
    // What stands at the name: nothing, a regular file or a link is replaced.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // Nobody but this user can swap the temporary name in such a folder, so the copy can be staged
    // right beside its target.
    if (onlyOwnerWrites(dirFd)) return copyThrough(in, dirFd, dirFd, name, mode);
    // Others may write the folder: stage in a fresh folder of our own inside it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string stageName = freshName("stage");
        if (mkdirat(dirFd, stageName.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        int result = -1;
        int failure = EINVAL;
        {
            const UniqueFd stage = openFolderAt(dirFd, stageName.c_str());
            // Another account could have replaced the new folder before it was opened, so owner
            // and mode are checked on the descriptor itself.
            if (stage.valid() && onlyOwnerWrites(stage.get())) {
                result = copyThrough(in, stage.get(), dirFd, name, mode);
                failure = errno;
            }
        }
        removeTree(dirFd, stageName.c_str(), 0);
        // The cleanup above may change errno, so the copy's own reason is put back.
        errno = failure;
        return result;
    }
    return -1;
}

UniqueFd makeFolderAt(int dirFd, const char* name, mode_t mode)
{
    // An existing real folder is used as it is and keeps its mode. The final open decides the
    // result, so a failed mkdirat shows up there as an invalid descriptor.
    if (mkdirat(dirFd, name, mode) != 0 && errno == EEXIST) {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            if (unlinkat(dirFd, name, 0) != 0) return UniqueFd();
            mkdirat(dirFd, name, mode);
        }
    }
    return openFolderAt(dirFd, name);
}

bool removeTreeAt(int dirFd, const char* name) { return removeTree(dirFd, name, 0); }
