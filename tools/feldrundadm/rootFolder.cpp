/*
 * Walks to one folder below the configured prefix, a path part at a time and each part relative to
 * the descriptor of the one before, then lets callers read and replace files through that folder's
 * descriptor. The constructor stores the descriptor in `m_fd` as its very last step, so a set
 * descriptor means that link, owner and mode checks all passed; callers test ok() before using
 * fd(). The file functions take a bare directory descriptor and report failure through `why` or
 * errno. New content goes to a temporary file first and reaches its name by a rename.
 */
#include "rootFolder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "environment.h"

namespace {

// O_NOFOLLOW guards just the final component of a path, which is enough here because openat is
// given one part at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty parts are dropped, so doubled and trailing slashes do no harm: "/var//lib/" gives "var"
// and "lib". A path of slashes alone gives no parts.
std::vector<std::string> partsOf(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// What stands at `name` in `dirFd` when it could not be opened as a folder.
std::string whatIsThere(int dirFd, const std::string& name)
{
    // Looks at the entry itself, since the error of a failed folder open does not reliably tell a
    // link from a plain file. The last return serves a real folder that could not be opened.
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return "a link";
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    return std::strerror(errno);
}

std::string kindOf(mode_t mode)
{
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string octal(mode_t mode)
{
    char text[8];
    // The mask drops the file-type bits and keeps setuid, setgid and sticky: 0100644 prints as
    // "0644".
    snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string randomSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[10];
    // A short or failed draw gives an empty string, which createTemporaryIn takes as failure, so
    // no guessable name is ever used.
    if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) return std::string();
    std::string text;
    for (unsigned char b : bytes) text += kLetters[b % (sizeof(kLetters) - 1)];
    return text;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal before any byte was written is retried. A partial write moves `done` on: of 10
        // bytes with 4 taken, the next call offers the remaining 6.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

RootFolder::RootFolder(const std::string& installedPath, Missing missing) : m_path(feldrundPath(installedPath))
{
    // The prefix is the caller's setting; below it no link is followed.
    int dir = open(feldrundPath("/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        m_why = "Cannot open " + feldrundPath("/") + ": " + std::strerror(errno);
        return;
    }
    const std::vector<std::string> parts = partsOf(installedPath);
    std::string reached = feldrundPath("");
    // `dir` holds the one open descriptor of the walk: each step opens the next folder before
    // closing the current one, and each early return closes it. Without parts it stays at the
    // prefix, which the steps below would then make 0700, so the path must name a folder below it.
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        reached += "/" + parts[i];
        bool made = false;
        if (missing == Missing::Make) {
            // The last folder is created 0700 at once, so it is not open to others even before the
            // final fchmod. EEXIST is no error here: the openat below decides whether what stands
            // there is acceptable.
            if (mkdirat(dir, parts[i].c_str(), last ? 0700 : 0755) == 0) made = true;
            else if (errno != EEXIST) {
                m_why = "Cannot make the folder " + reached + ": " + std::strerror(errno);
                close(dir);
                return;
            }
        }
        const int next = openat(dir, parts[i].c_str(), kFolderFlags);
        if (next < 0) {
            if (errno == ENOENT) {
                m_missing = true;
                m_why = "The folder " + reached + " does not exist";
            } else {
                m_why = reached + " is " + whatIsThere(dir, parts[i]) + ", not a folder of root's: refused";
            }
            close(dir);
            return;
        }
        close(dir);
        dir = next;
        // Only parents made in this run are adjusted; one that already existed keeps its mode.
        if (made && !last) fchmod(dir, 0755);  // whatever the umask took
    }
    struct stat st;
    if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        m_why = "Cannot read " + m_path + ": refused";
        close(dir);
        return;
    }
    // The owner is checked before anything is changed, so a folder of another user is refused and
    // left as it was, not taken over.
    if (st.st_uid != geteuid()) {
        m_why = m_path + " is owned by uid " + std::to_string(st.st_uid) +
                ", not root: refused (a folder of root's only is needed there)";
        close(dir);
        return;
    }
    if (fchown(dir, geteuid(), getegid()) != 0 || fchmod(dir, 0700) != 0) {
        m_why = "Cannot make " + m_path + " root's only (mode 0700): " + std::strerror(errno);
        close(dir);
        return;
    }
    m_fd = dir;
}

RootFolder::~RootFolder()
{
    if (m_fd >= 0) close(m_fd);
}

int openFileIn(int dirFd, const std::string& name, bool rootOnly, std::string& why)
{
    // Without O_NONBLOCK, opening a FIFO for reading would hang until some writer came.
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved because fstatat may overwrite errno before the message is chosen.
        const int error = errno;
        struct stat st;
        if (error == ELOOP && fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            why = "a link";
        else
            why = error == ENOENT ? "missing" : std::strerror(error);
        return -1;
    }
    // The checks run on the open descriptor, so they describe the very file that will be read,
    // even if the name is changed meanwhile. Each failing branch sets `why` and falls through to
    // the close; passing them all returns the descriptor.
    struct stat st;
    if (fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = kindOf(st.st_mode);
    else if (rootOnly && st.st_uid != geteuid()) why = "owned by uid " + std::to_string(st.st_uid) + ", not root";
    else if (rootOnly && (st.st_mode & 07777) != 0600) why = "mode " + octal(st.st_mode) + ", not 0600";
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) why = std::strerror(errno);
    else return fd;
    close(fd);
    return -1;
}

bool readSmallFile(int dirFd, const std::string& name, size_t limit, std::string& text, std::string& why)
{
    text.clear();
    const int fd = openFileIn(dirFd, name, false, why);
    if (fd < 0) return false;
    std::vector<char> buffer(limit);
    size_t got = 0;
    // Reads until end of file or `limit`, as one read may return less than asked. A longer file is
    // cut at `limit` and still counts as success.
    while (got < limit) {
        const ssize_t n = read(fd, buffer.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.assign(buffer.data(), got);
    return true;
}

int createTemporaryIn(int dirFd, const std::string& prefix, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = randomSuffix();
        if (suffix.empty()) return -1;
        name = prefix + suffix;
        const int fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600);  // whatever the umask took
            return fd;
        }
        // Only a name already taken is worth another random suffix; any other error would come
        // back each time.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool replaceFileIn(int dirFd, const std::string& name, const std::string& text)
{
    std::string temporary;
    const int fd = createTemporaryIn(dirFd, "." + name + ".", temporary);
    if (fd < 0) return false;
    // Synced before the rename, so that after a crash `name` does not point to content that never
    // reached the disk.
    bool written = writeAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0) written = false;
    // Both names are in the same folder, so the rename is atomic: a reader sees the old file or
    // the whole new one.
    if (written && renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0) return true;
    const int error = errno;
    unlinkat(dirFd, temporary.c_str(), 0);
    errno = error;
    return false;
}
