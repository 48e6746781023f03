#pragma once
// Files the server handles as root in folders another account may write:
// everything goes through folder descriptors. A folder is opened without
// following a link at its name; an entry is opened relative to its folder
// without following a link or waiting on a FIFO and must be a regular file;
// a file is written under a new name taken with O_EXCL in a place only root
// can write and renamed onto its name, so a link standing there is replaced,
// never written through; removals are unlinkat under descriptors.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Owns one descriptor; closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Largest file a copy takes (configuration files, wave files, language-pack
// files): a bigger one is refused before a byte is written.
constexpr size_t kMaxCopiedFileBytes = 256u * 1024u * 1024u;

// `path` split into its folder and its last name (trailing "/" ignored);
// false when the last name is empty, "." or "..".
bool splitPath(const std::string& path, std::string& folder, std::string& name);

// Opens the folder `path` (trailing "/" ignored) for reading its entries; a
// link at its last name is not followed. Invalid on failure (errno set).
UniqueFd openFolder(const std::string& path);
// Opens the subfolder `name` of `dirFd` the same way.
UniqueFd openFolderAt(int dirFd, const char* name);

// Opens the entry `name` of `dirFd` for reading: no link followed, no wait on
// a FIFO or device; only a regular file is returned (errno ELOOP, ENXIO or
// EINVAL otherwise). The descriptor is blocking again when returned.
UniqueFd openRegularAt(int dirFd, const char* name);
// The same for a path: its folder opened as openFolder does, then the entry.
UniqueFd openRegular(const std::string& path);

// Opens the entry `name` of a folder another account writes (an upload) as
// openRegularAt does, and only when the file has exactly one link (errno
// EMLINK otherwise): a hard link to some other file, say one only root may
// read, is refused like a symbolic link.
UniqueFd openUploadAt(int dirFd, const char* name);

// Files opened once each, by name, in one open folder, with openUploadAt:
// checking them, reading them and copying them all take the files as they
// were opened, whatever is renamed, linked or removed at those names (or at
// the folder's own name) meanwhile.
class OpenedUploads {
public:
    // With an invalid `dirFd` no file is taken.
    OpenedUploads(int dirFd, const char* const* names, size_t count);
    OpenedUploads(const OpenedUploads&) = delete;
    OpenedUploads& operator=(const OpenedUploads&) = delete;

    // Every name was taken.
    bool complete() const;
    // The descriptor of names[i]; -1 when it was not taken.
    int fd(size_t i) const;
    // Copies every file, when all were taken, to its name in `targetFd`
    // (copyFileAt, mode 0644); true when every one was copied.
    bool copyAllTo(int targetFd) const;

private:
    std::vector<std::string> names_;
    std::vector<UniqueFd> files_;
};

// Copies the uploads of the open folder `sourceFd` (each entry that opens
// with openUploadAt: links, folders, FIFOs, sockets, devices and files with
// more than one link are left out) to their names in the open folder
// `targetFd` (copyFileAt, mode 0644). The entries are listed and opened
// relative to `sourceFd`, so the folder copied is the one opened, whatever
// now stands at its name. 0 when every file taken was copied; -1 when the
// folder cannot be listed or a copy failed (the others are still copied).
int copyUploadsAt(int sourceFd, int targetFd);

// Reads the whole open file into `out` when it holds at most `maxBytes`;
// false (out cleared) when it is larger, grows past the bound or a read fails.
bool readBounded(int fd, size_t maxBytes, std::string& out);
// openRegular, then readBounded.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& out);

// Writes a copy of the open regular file `in` (from its start, at most
// kMaxCopiedFileBytes) as `name` in folder `dirFd`, mode `mode` (under the
// umask): the copy is made under a new O_EXCL name in a place only root can
// write, then renamed onto `name`. A link or regular file at `name` is
// replaced; a folder or any other entry there is left and the copy refused.
// 0 when done, -1 otherwise (nothing of the copy is left behind).
int copyFileAt(int in, int dirFd, const char* name, mode_t mode = 0644);

// Opens the subfolder `name` of `dirFd`, creating it with `mode` when
// missing; an entry there that is not a real folder (a link, a file) is
// removed first and a folder made in its place. Invalid on failure.
UniqueFd makeFolderAt(int dirFd, const char* name, mode_t mode);

// Removes the entry `name` of `dirFd` and, for a real folder, everything in
// it, under descriptors: a link is removed itself, never followed. true when
// nothing of it remains (or nothing was there).
bool removeTreeAt(int dirFd, const char* name);
