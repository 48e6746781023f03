#pragma once
// Copies of installed files on the peer server: release folders and alias
// phone books, copied or removed there over SSH by one worker thread that
// runs the jobs in the order they were given (a remove cannot overtake the
// copy of its path), and joined when the object goes. Every SSH step has a
// bounded wait, the peer's host key must already be in the pair's known-hosts
// file and the login is the pair's key pair (sshSession.h). Remote paths are the system's paths: the local ones without the
// FELDRUND_ROOT prefix. Failures are only logged.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "CStdMutex.h"

// The connect to the peer's port 22 gives up after this long.
constexpr int kMirrorConnectTimeoutMs = 5000;

struct MirrorJob {
    enum Kind { Folder, File };
    Kind kind = Folder;
    std::string systemPath;  // below "/home/wexl/", without the root prefix
    uint32_t peer = 0;       // IPv4, network order
    int command = 0;         // 1 remove, 2 copy
};

class PeerMirror {
public:
    PeerMirror() = default;
    ~PeerMirror();
    PeerMirror(const PeerMirror&) = delete;
    PeerMirror& operator=(const PeerMirror&) = delete;

    // Queues the job (the worker starts with the first one).
    void post(MirrorJob job);
    // Waits until every job posted so far has ended; false after `timeoutMs`.
    bool waitIdle(int timeoutMs);

    // Runs one job at once in the caller's thread.
    static void run(MirrorJob& job);

private:
    void work();

    CStdMutex m_lock;
    std::condition_variable m_changed;
    std::deque<MirrorJob> m_jobs GUARDED_BY(m_lock);
    bool m_busy GUARDED_BY(m_lock) = false;
    bool m_stop GUARDED_BY(m_lock) = false;
    std::thread m_worker;
};

// The system path of `path` (with or without the root prefix) when it lies
// strictly below "/home/wexl/" with no empty, "." or ".." component; else "".
std::string mirrorSystemPath(const std::string& path);

// Empties the peer's folder `systemDir` (ending in "/"), then copies the
// regular files of the local folder into it (not recursive). Every file sent
// is the one opened relative to its listed folder, without following a link;
// a folder job sends real subfolders and regular files the same way.
void mirrorFolderFiles(uint32_t peer, const std::string& systemDir);
// Copies one local file to the same path on the peer, after creating
// "/home/wexl/DbStorage" there.
void mirrorOneFile(uint32_t peer, const std::string& systemPath);
