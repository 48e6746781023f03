#pragma once
// The tool's own folders (backups, the db_synch transfer folder): root's
// only, mode 0700, reached without following a link, and the files the tool
// reads there opened without following one either. Everything below such a
// folder is done through its descriptor (the *at calls).
#include <sys/types.h>

#include <string>

// An open folder of this user's (root's), mode 0700, at an installed path
// under the FELDRUND_ROOT prefix. The descriptor is the object's.
class RootFolder {
public:
    enum class Missing { Make, Fail };

    // Opens `installedPath` (absolute, as installed) below the prefix. With
    // Missing::Make the folder and its missing parents are made (parents
    // 0755); a link at the folder or at any parent below the prefix, a
    // folder of another owner or no folder at all is refused. Then its mode
    // is made 0700 and its group root through the descriptor. On failure
    // ok() is false and why() says what, naming the path; missing() tells a
    // folder that is not there (with Missing::Fail).
    RootFolder(const std::string& installedPath, Missing missing);
    ~RootFolder();
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;

    bool ok() const { return m_fd >= 0; }
    bool missing() const { return m_missing; }
    const std::string& why() const { return m_why; }
    int fd() const { return m_fd; }
    // The folder's path with the prefix, for messages and client programs.
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    bool m_missing = false;
    std::string m_path;
    std::string m_why;
};

// Opens `name` in the folder `dirFd` for reading: no link followed, no FIFO
// or device waited on (O_NONBLOCK, cleared again once open), a regular file
// required. With `rootOnly` the file must also be this user's (root's) with
// mode 0600. The descriptor, or -1 with `why` ("a link", "a FIFO", "owned by
// uid 65534, not root", "mode 0644, not 0600", ...).
int openFileIn(int dirFd, const std::string& name, bool rootOnly, std::string& why);

// Up to `limit` bytes of `name` in `dirFd` (opened as openFileIn, not
// rootOnly). False, with `why`, when it is missing (`why` "missing"), no
// regular file or unreadable.
bool readSmallFile(int dirFd, const std::string& name, size_t limit, std::string& text, std::string& why);

// Writes `text` into a new file (0600) of a random name in `dirFd` and
// renames it to `name`: a link or file at `name` is replaced, never written
// through. False (nothing left behind) on a failure, errno set.
bool replaceFileIn(int dirFd, const std::string& name, const std::string& text);

// Makes a new, empty file (0600, O_EXCL, random name starting `prefix`) in
// `dirFd`: its descriptor, and its name in `name`. -1 (errno set) on failure.
int createTemporaryIn(int dirFd, const std::string& prefix, std::string& name);
