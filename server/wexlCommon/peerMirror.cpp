/*
 * Copies files and folders of this host to the peer over SSH, or removes them there. Queued jobs
 * pass through post to one worker thread, which takes them in order, opens a new session for each
 * and hands it to the folder or the file helper. Two free functions copy at once on the caller's
 * thread instead. Local reads go through feldrundPath, while the peer is given the bare system
 * path. A Cerror ends the job or call with a log line and does not reach the caller.
 */
#include "peerMirror.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <set>

#include "Cerror.h"
#include "environment.h"
#include "log.h"
#include "releaseStore.h"
#include "sharedHelpers.h"
#include "sshSession.h"

namespace {

constexpr const char* kHome = "/home/wexl/";

// Takes the last slash off what feldrundPath gives for "/": "/tmp/t/" becomes "/tmp/t", and a bare
// "/" becomes the empty string, which mirrorSystemPath treats as no prefix.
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

// Command 1 removes the tree on the peer; otherwise the local tree is listed and rebuilt there,
// folders before files, because a file can only be sent into a folder that exists. A step that
// fails is logged and the rest still runs.
void runFolder(SshSession& session, const MirrorJob& job)
{
    const std::string local = feldrundPath(job.systemPath);
    if (job.command == 1) {
        const int status = remote(session, "rm -fr " + shellQuote(job.systemPath));
        TRACE_LOG(56, "InstallRemoveVersionFilesRemote rm -fr %s returns=%d", job.systemPath.c_str(), status);
        return;
    }
    std::set<std::string> dirs, files;
    const int listed = getDirFileContents(local + "/", dirs, files);
    TRACE_LOG(56, "InstallRemoveVersionFilesRemote  - getDirFileContents returns=%d", listed);
    if (listed != 0) return;
    const std::string prefix = rootPrefix();
    // The listed paths carry the local prefix, so it is cut off for the peer: with prefix
    // "/tmp/t", "/tmp/t/home/wexl/a" becomes "/home/wexl/a".
    auto remotePath = [&](const std::string& path) { return path.substr(prefix.size()); };
    // Folders first, parents before their children (the set is sorted).
    dirs.insert(local);
    for (const std::string& dir : dirs) {
        const int status = remote(session, "mkdir -p " + shellQuote(remotePath(dir)));
        TRACE_LOG(56, "InstallRemoveVersionFilesRemote  -mkdir -p %s libssh2_channel_exec returns=%d",
                  remotePath(dir).c_str(), status);
    }
    for (const std::string& file : files) {
        TRACE_LOG(56, "installRemoveVersionFilesRemote file :{%s}", file.c_str());
        if (!session.sendFile(file, remotePath(file))) TRACE_LOG(51, "installRemoveVersionFilesRemote file :{%s} not sent", file.c_str());
    }
}

// Makes no folder on the peer, so the file's folder must be there already.
void runFile(SshSession& session, const MirrorJob& job)
{
    if (job.command == 1) {
        const int status = remote(session, "rm -fr " + shellQuote(job.systemPath));
        TRACE_LOG(56, "InstallRemoveAliasDBRemote rm -fr %s returns=%d", job.systemPath.c_str(), status);
        return;
    }
    TRACE_LOG(56, "InstallRemoveAliasDBRemote file :{%s}", job.systemPath.c_str());
    if (!session.sendFile(feldrundPath(job.systemPath), job.systemPath))
        TRACE_LOG(51, "InstallRemoveAliasDBRemote file :{%s} not sent", job.systemPath.c_str());
}

}  // namespace

// Turns a local path into the peer's path, or returns an empty string when it does not lie
// strictly below the home folder. With prefix "/tmp/t", "/tmp/t/home/wexl/a/b" gives
// "/home/wexl/a/b", while "/home/wexl/a/../b" without a prefix gives "".
std::string mirrorSystemPath(const std::string& path)
{
    std::string system = path;
    const std::string prefix = rootPrefix();
    if (!prefix.empty()) {
        // The slash is part of the comparison, so "/tmp/t2/x" does not pass for a path under
        // "/tmp/t".
        if (system.compare(0, prefix.size() + 1, prefix + "/") != 0) return "";
        system = system.substr(prefix.size());
    }
    const std::string home = kHome;
    if (system.compare(0, home.size(), home) != 0 || system.size() == home.size()) return "";
    // Every component below the home folder is a plain name.
    size_t start = home.size();
    while (start < system.size()) {
        size_t end = system.find('/', start);
        if (end == std::string::npos) end = system.size();
        const std::string part = system.substr(start, end - start);
        // An empty part comes from a doubled slash and is refused; one trailing slash passes,
        // because the loop ends before it would read a part after it.
        if (part.empty() || part == "." || part == "..") return "";
        start = end + 1;
    }
    return system;
}

// Jobs still waiting are discarded, but one already running is finished first, since join waits
// for it. The lock is released before the join because the worker needs it to see m_stop.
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

// The first job starts the worker, which then blocks on m_lock until this call returns. After the
// stop a job is dropped silently.
void PeerMirror::post(MirrorJob job)
{
    CStdMutexLock guard(m_lock);
    if (m_stop) return;
    m_jobs.push_back(std::move(job));
    if (!m_worker.joinable()) m_worker = std::thread([this] { work(); });
    m_changed.notify_all();
}

// False when the time runs out first. The queue alone would not do as a test: a running job has
// already left it, and only m_busy still shows it.
bool PeerMirror::waitIdle(int timeoutMs)
{
    CStdMutexLock guard(m_lock);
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
        // Set under the same hold of the lock as the pop, so waitIdle cannot see an empty queue
        // and no busy worker in between.
        m_busy = true;
        // The SSH work runs unlocked, so post and waitIdle are not held up by a slow peer.
        guard.unlock();
        run(job);
        guard.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

void PeerMirror::run(MirrorJob& job)
{
    const char* name = job.kind == MirrorJob::Folder ? "InstallRemoveVersionFilesRemote" : "InstallRemoveAliasDBRemote";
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
        // Reached whenever no Cerror was thrown; a file that was not sent has its own line before
        // this one.
        TRACE_LOG(56, "%s status=0 {%s}", name, job.systemPath.c_str());
    } catch (const Cerror& e) {
        TRACE_LOG(51, "%s status=%d, error:{%s} {%s}", name, e.getCode(), e.getText().c_str(), job.systemPath.c_str());
    }
}

// Flat copy: the peer's folder is made and emptied, then the regular files directly in the local
// one are sent. systemDir must not be empty, as its last character is read.
void mirrorFolderFiles(uint32_t peer, const std::string& systemDir)
{
    try {
        SshSession session;
        openSession(session, peer);
        std::string dir = systemDir;
        if (dir.back() != '/') dir += '/';
        remote(session, "mkdir -p " + shellQuote(dir));
        // The glob stays outside the quotes: the folder's contents go.
        remote(session, "rm -fr " + shellQuote(dir) + "*");
        const std::string local = feldrundPath(dir);
        DIR* folder = opendir(local.c_str());
        if (folder == nullptr) return;
        while (const dirent* entry = readdir(folder)) {
            const std::string entryName = entry->d_name;
            if (entryName == "." || entryName == "..") continue;
            struct stat st;
            // lstat does not follow links, so symbolic links are skipped along with subfolders.
            if (lstat((local + entryName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (!session.sendFile(local + entryName, dir + entryName))
                TRACE_LOG(51, "copyDirToRemote file :{%s} not sent", (dir + entryName).c_str());
        }
        closedir(folder);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "copyDirToRemote %s failed: %s", systemDir.c_str(), e.getText().c_str());
    }
}

void mirrorOneFile(uint32_t peer, const std::string& systemPath)
{
    try {
        SshSession session;
        openSession(session, peer);
        // This folder is fixed whatever systemPath is; a target elsewhere needs its folder on the
        // peer beforehand.
        remote(session, "mkdir -p /home/wexl/DbStorage");
        if (!session.sendFile(feldrundPath(systemPath), systemPath))
            TRACE_LOG(51, "copyFileToRemote file :{%s} not sent", systemPath.c_str());
    } catch (const Cerror& e) {
        TRACE_LOG(51, "copyFileToRemote %s failed: %s", systemPath.c_str(), e.getText().c_str());
    }
}
