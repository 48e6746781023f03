/*
 * Copies installed files to the peer server, or removes them there, over SSH. PeerMirror::post
 * queues a job; one worker thread takes it off in work and hands it to run, which opens a session
 * for that job and picks runFolder or runFile. m_lock guards the queue and both flags and is let
 * go while a job runs. mirrorFolderFiles and mirrorOneFile bypass the queue and work in the
 * caller's thread, so nothing orders them against queued jobs. Local files are opened through
 * feldrundPath, while the peer gets the plain system path.
 */
#include "peerMirror.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Cerror.h"
#include "environment.h"
#include "log.h"
#include "safeFile.h"
#include "sharedHelpers.h"
#include "sshSession.h"

namespace {

constexpr const char* kHome = "/home/wexl/";

// Dropping the last character turns "/srv/t/" into "/srv/t" and a bare "/" into "", the case
// mirrorSystemPath tests for.
std::string rootPrefix()
{
    std::string root = feldrundPath("/");
    root.pop_back();
    return root;
}

void openSession(SshSession& session, uint32_t peer)
{
    session.limitConnect(kMirrorConnectTimeoutMs);
    session.open(dottedAddress(peer));
}

// Runs a command whose output nobody reads; its exit status.
int remote(SshSession& session, const std::string& command)
{
    std::string output;
    return session.run(command, output);
}

// Deeper release trees are not mirrored further (each level holds a descriptor).
constexpr int kMaxMirrorDepth = 32;

// The entries of the open folder `dirFd`, without "." and "..".
std::vector<std::string> entriesOf(int dirFd)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the listing works on a duplicate and dirFd
    // stays open for the caller. Both share one read position: a second listing of the same dirFd
    // would start where this one ended.
    const int listFd = dup(dirFd);
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) close(listFd);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the order of sending repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Sends the regular file `name` of the open folder `dirFd` to `remotePath`:
// the file opened here, relative to its folder, is the one sent.
bool sendEntry(SshSession& session, int dirFd, const std::string& name, const std::string& remotePath)
{
    const UniqueFd file = openRegularAt(dirFd, name.c_str());
    return file.valid() && session.sendFile(file.get(), remotePath, remotePath);
}

// Creates `remoteDir` on the peer and sends the tree below the open folder
// `dirFd` into it: regular files and real subfolders, no link followed.
void sendTree(SshSession& session, int dirFd, const std::string& remoteDir, int depth)
{
    const int status = remote(session, "mkdir -p " + shellQuote(remoteDir));
    TRACE_LOG(56, "InstallRemoveVersionFilesRemote  -mkdir -p %s libssh2_channel_exec returns=%d", remoteDir.c_str(),
              status);
    // Subfolders wait until this folder's own files are sent.
    std::vector<std::string> subfolders;
    for (const std::string& name : entriesOf(dirFd)) {
        struct stat st;
        // Without following links, a link is reported as a link and so matches neither branch
        // below.
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = remoteDir + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(name);
        } else if (S_ISREG(st.st_mode)) {
            TRACE_LOG(56, "installRemoveVersionFilesRemote file :{%s}", path.c_str());
            if (!sendEntry(session, dirFd, name, path))
                TRACE_LOG(51, "installRemoveVersionFilesRemote file :{%s} not sent", path.c_str());
        }
    }
    for (const std::string& name : subfolders) {
        const UniqueFd sub = openFolderAt(dirFd, name.c_str());
        if (!sub.valid()) continue;  // no longer a real folder
        // The job's own folder has depth 0, so folders down to depth 32 are sent and their
        // subfolders are logged and left out.
        if (depth >= kMaxMirrorDepth) {
            TRACE_LOG(51, "installRemoveVersionFilesRemote {%s/%s} too deep, not sent", remoteDir.c_str(), name.c_str());
            continue;
        }
        sendTree(session, sub.get(), remoteDir + "/" + name, depth + 1);
    }
}

void runFolder(SshSession& session, const MirrorJob& job)
{
    if (job.command == 1) {
        const int status = remote(session, "rm -fr " + shellQuote(job.systemPath));
        TRACE_LOG(56, "InstallRemoveVersionFilesRemote rm -fr %s returns=%d", job.systemPath.c_str(), status);
        return;
    }
    const UniqueFd folder = openFolder(feldrundPath(job.systemPath));
    TRACE_LOG(56, "InstallRemoveVersionFilesRemote  - open folder returns=%d", folder.valid() ? 0 : -1);
    if (!folder.valid()) return;
    sendTree(session, folder.get(), job.systemPath, 0);
}

// Makes no folder on the peer, unlike mirrorOneFile: the parent of systemPath must already exist
// there or the copy fails.
void runFile(SshSession& session, const MirrorJob& job)
{
    if (job.command == 1) {
        const int status = remote(session, "rm -fr " + shellQuote(job.systemPath));
        TRACE_LOG(56, "InstallRemoveAliasDBRemote rm -fr %s returns=%d", job.systemPath.c_str(), status);
        return;
    }
    TRACE_LOG(56, "InstallRemoveAliasDBRemote file :{%s}", job.systemPath.c_str());
    const UniqueFd file = openRegular(feldrundPath(job.systemPath));
    if (!file.valid() || !session.sendFile(file.get(), job.systemPath, job.systemPath))
        TRACE_LOG(51, "InstallRemoveAliasDBRemote file :{%s} not sent", job.systemPath.c_str());
}

}  // namespace

std::string mirrorSystemPath(const std::string& path)
{
    std::string system = path;
    const std::string prefix = rootPrefix();
    if (!prefix.empty()) {
        // The slash belongs to the comparison: with the prefix "/srv/t", "/srv/t/home/wexl/a"
        // passes and becomes "/home/wexl/a", while "/srv/t2/home/wexl/a" is refused.
        if (system.compare(0, prefix.size() + 1, prefix + "/") != 0) return "";
        system = system.substr(prefix.size());
    }
    const std::string home = kHome;
    // The home folder itself is refused too, so a path accepted here cannot make a remove job
    // delete all of it.
    if (system.compare(0, home.size(), home) != 0 || system.size() == home.size()) return "";
    // Every component below the home folder is a plain name.
    size_t start = home.size();
    // Checks one component per turn. "/home/wexl/a//b" yields an empty part and is refused; for
    // "/home/wexl/a/" the start moves to the end of the text after "a", so a single closing slash
    // is accepted and kept.
    while (start < system.size()) {
        size_t end = system.find('/', start);
        if (end == std::string::npos) end = system.size();
        const std::string part = system.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return "";
        start = end + 1;
    }
    return system;
}

// Jobs still queued are dropped, but one already running is waited for. The join comes after the
// lock is let go, because the worker must take m_lock again before it can see m_stop and return.
PeerMirror::~PeerMirror()
{
    {
        CStdMutexLock guard(m_lock);
        m_stop = true;
        m_jobs.clear();
    }
    m_changed.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void PeerMirror::post(MirrorJob job)
{
    CStdMutexLock guard(m_lock);
    if (m_stop) return;
    m_jobs.push_back(std::move(job));
    // The thread is started under the lock, so two posters cannot both start one. The new worker
    // waits for m_lock until this call returns and then finds the job queued.
    if (!m_worker.joinable()) m_worker = std::thread([this] { work(); });
    m_changed.notify_all();
}

bool PeerMirror::waitIdle(int timeoutMs)
{
    CStdMutexLock guard(m_lock);
    // The running job has already left the queue, so an empty queue alone does not mean idle;
    // m_busy covers that job.
    return m_changed.wait_for(guard.unique(), std::chrono::milliseconds(timeoutMs),
                              [this]() REQUIRES(m_lock) { return m_jobs.empty() && !m_busy; });
}

void PeerMirror::work()
{
    CStdMutexLock guard(m_lock);
    for (;;) {
        m_changed.wait(guard.unique(), [this]() REQUIRES(m_lock) { return m_stop || !m_jobs.empty(); });
        if (m_stop) return;
        MirrorJob job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set before the lock is let go: otherwise waitIdle could see an empty queue and report
        // idle while this job is about to run.
        m_busy = true;
        guard.unlock();
        run(job);
        guard.lock();
        m_busy = false;
        // The worker and the callers of waitIdle sleep on the same condition, so all are woken and
        // each tests its own predicate.
        m_changed.notify_all();
    }
}

void PeerMirror::run(MirrorJob& job)
{
    const char* name = job.kind == MirrorJob::Folder ? "InstallRemoveVersionFilesRemote" : "InstallRemoveAliasDBRemote";
    // An unknown command is turned away before any connection is made.
    if (job.command != 1 && job.command != 2) {
        TRACE_LOG(51, "%s unknown command:%d", name, job.command);
        return;
    }
    try {
        SshSession session;
        openSession(session, job.peer);
        if (job.kind == MirrorJob::Folder)
            runFolder(session, job);
        else
            runFile(session, job);
        // Status 0 means that no step threw. A file that was not sent has its own log line above
        // this one.
        TRACE_LOG(56, "%s status=0 {%s}", name, job.systemPath.c_str());
    } catch (const Cerror& e) {
        TRACE_LOG(51, "%s status=%d, error:{%s} {%s}", name, e.getCode(), e.getText().c_str(), job.systemPath.c_str());
    }
}

// The order matters: the folder is created, emptied and only then filled, since emptying it later
// would delete the new copies. It is emptied before the local folder is opened, so if that open
// fails the peer's folder stays empty.
void mirrorFolderFiles(uint32_t peer, const std::string& systemDir)
{
    try {
        SshSession session;
        openSession(session, peer);
        std::string dir = systemDir;
        // The slash must end the name before the glob is added: "/home/wexl/x" followed by "*"
        // would also match a neighbour such as "/home/wexl/x2".
        if (dir.back() != '/') dir += '/';
        remote(session, "mkdir -p " + shellQuote(dir));
        // The glob stays outside the quotes: the folder's contents go.
        remote(session, "rm -fr " + shellQuote(dir) + "*");
        const UniqueFd folder = openFolder(feldrundPath(dir));
        if (!folder.valid()) return;
        for (const std::string& entryName : entriesOf(folder.get())) {
            struct stat st;
            if (fstatat(folder.get(), entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (!sendEntry(session, folder.get(), entryName, dir + entryName))
                TRACE_LOG(51, "copyDirToRemote file :{%s} not sent", (dir + entryName).c_str());
        }
    } catch (const Cerror& e) {
        TRACE_LOG(51, "copyDirToRemote %s failed: %s", systemDir.c_str(), e.getText().c_str());
    }
}

void mirrorOneFile(uint32_t peer, const std::string& systemPath)
{
    try {
        SshSession session;
        openSession(session, peer);
        // Just this folder is created; a systemPath elsewhere needs its parent to exist on the
        // peer.
        remote(session, "mkdir -p /home/wexl/DbStorage");
        const UniqueFd file = openRegular(feldrundPath(systemPath));
        if (!file.valid() || !session.sendFile(file.get(), systemPath, systemPath))
            TRACE_LOG(51, "copyFileToRemote file :{%s} not sent", systemPath.c_str());
    } catch (const Cerror& e) {
        TRACE_LOG(51, "copyFileToRemote %s failed: %s", systemPath.c_str(), e.getText().c_str());
    }
}
