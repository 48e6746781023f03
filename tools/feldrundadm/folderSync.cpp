#include "folderSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "Cerror.h"
#include "localFileList.h"
#include "sshSession.h"

namespace {

// The path below `base` of `path`; false when `path` is not strictly below it
// or has an empty, "." or ".." part.
bool relativeBelow(const std::string& base, const std::string& path, std::string& relative)
{
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        return false;
    relative = path.substr(base.size() + 1);
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// True when the first part of the relative path is a skipped name.
bool isSkipped(const std::set<std::string>& skipped, const std::string& relative)
{
    return skipped.count(relative.substr(0, relative.find('/'))) != 0;
}

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Runs a command that must succeed.
bool runChecked(SshSession& session, const std::string& command)
{
    std::string output;
    const int status = session.run(command, output);
    if (status != 0) {
        printf("Remote command failed (status %d): %s\n", status, command.c_str());
        return false;
    }
    return true;
}

// The entries `find` lists below `base` (one `find` condition), relative,
// without those of the skipped top-level names.
bool remoteEntries(SshSession& session, const std::string& base, const std::string& condition,
                   const std::set<std::string>& skipped, std::set<std::string>& entries)
{
    std::string output;
    const std::string command = "find " + shellQuote(base) + " -mindepth 1 " + condition + " -print0";
    const int status = session.run(command, output);
    if (status != 0) {
        printf("Remote command failed (status %d): %s\n", status, command.c_str());
        return false;
    }
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\0', start);
        if (end == std::string::npos) end = output.size();
        std::string relative;
        if (relativeBelow(base, output.substr(start, end - start), relative) && !isSkipped(skipped, relative))
            entries.insert(relative);
        start = end + 1;
    }
    return true;
}

// Opens the file `relative` below the open folder `baseFd` for sending:
// every folder on the way and the file itself without following a link, the
// file without waiting on a FIFO or device, and only a regular file. -1 with
// `why` otherwise.
int openBelow(int baseFd, const std::string& relative, std::string& why)
{
    int dir = dup(baseFd);
    if (dir < 0) {
        why = std::strerror(errno);
        return -1;
    }
    size_t start = 0;
    for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        const int next =
            openat(dir, relative.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(dir);
        if (next < 0) {
            why = error == ELOOP || error == ENOTDIR ? "a folder on its way is no longer a folder"
                                                     : std::strerror(error);
            return -1;
        }
        dir = next;
    }
    const int fd = openat(dir, relative.substr(start).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    close(dir);
    if (fd < 0) {
        why = error == ELOOP ? "it is a link now" : std::strerror(error);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is no regular file now";
        close(fd);
        return -1;
    }
    return fd;
}

// A descriptor closed when the object goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

int folderSync(const std::string& localDirIn, const std::string& remoteDirIn, const std::string& peer,
               const std::set<std::string>& skipped)
{
    const std::string localDir = withoutTrailingSlash(localDirIn);
    const std::string remoteDir = withoutTrailingSlash(remoteDirIn);
    printf("Synchronizing directory: %s\nPlease wait ...\n", localDir.c_str());

    // The files are opened below this descriptor, not by their paths.
    const Descriptor base(open(localDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    LocalFileList listing;
    if (base.get() < 0 || listing.local_file_listing(localDir, -1) != 0) {
        printf("The local folder %s cannot be listed: nothing is changed on the peer\n", localDir.c_str());
        return -1;
    }
    std::vector<std::string> localDirs;
    std::vector<std::string> localFiles;
    std::string relative;
    for (const std::string& path : listing.get_dir_list())
        if (relativeBelow(localDir, path, relative) && !isSkipped(skipped, relative)) localDirs.push_back(relative);
    for (const std::string& path : listing.get_file_list())
        if (relativeBelow(localDir, path, relative) && !isSkipped(skipped, relative)) localFiles.push_back(relative);
    const std::set<std::string> localDirSet(localDirs.begin(), localDirs.end());
    const std::set<std::string> localFileSet(localFiles.begin(), localFiles.end());

    SshSession session;
    try {
        session.open(peer);
    } catch (const Cerror& e) {
        printf("Error while making SSH connection: %s\n", e.getText().c_str());
        return -1;
    }
    try {
        // A peer installed by the run command may not have the folder yet.
        if (!runChecked(session, "mkdir -p -- " + shellQuote(remoteDir))) return -1;
        std::set<std::string> remoteDirs;
        if (!remoteEntries(session, remoteDir, "-type d", skipped, remoteDirs)) return -1;
        for (const std::string& dir : remoteDirs) {
            if (localDirSet.count(dir)) continue;
            if (!runChecked(session, "rm -rf -- " + shellQuote(remoteDir + "/" + dir))) return -1;
        }
        // Listed after the removals: what went with a folder is not there.
        std::set<std::string> remoteFiles;
        if (!remoteEntries(session, remoteDir, "! -type d", skipped, remoteFiles)) return -1;
        // Files first: a local folder may take the place of a remote file.
        for (const std::string& file : remoteFiles) {
            if (localFileSet.count(file)) continue;
            if (!runChecked(session, "rm -f -- " + shellQuote(remoteDir + "/" + file))) return -1;
        }
        for (const std::string& dir : localDirs) {
            if (remoteDirs.count(dir)) continue;
            if (!runChecked(session, "mkdir -p -- " + shellQuote(remoteDir + "/" + dir))) return -1;
        }
        for (const std::string& file : localFiles) {
            const std::string local = localDir + "/" + file;
            std::string why;
            const Descriptor opened(openBelow(base.get(), file, why));
            if (opened.get() < 0) {
                printf("File copy failed! - could not open file %s: %s\n", local.c_str(), why.c_str());
                return -1;
            }
            if (!session.sendFile(opened.get(), local, remoteDir + "/" + file)) {
                printf("File copy failed! - %s did not arrive on %s\n", local.c_str(), peer.c_str());
                return -1;
            }
        }
    } catch (const Cerror& e) {
        printf("SSH session with %s failed: %s\n", peer.c_str(), e.getText().c_str());
        return -1;
    }
    return 0;
}
