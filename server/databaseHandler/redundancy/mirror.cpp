// Installed and removed files followed on the peer server.
#include <string>

#include "CCommonData.h"
#include "configFileInstall.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "peerMirror.h"
#include "releaseStore.h"
#include "serverRole.h"

namespace {

// The closing slash is needed, as the alias name is appended to it directly.
constexpr const char* kAliasFolder = "/home/wexl/RadioPhoneBook/";

}  // namespace

// Returns nothing, so a caller can't tell a posted job from a missing peer or a refused folder;
// command goes into the job unread.
void COMCMsgProcess::initInstallRemoveVersionFilesRemote(std::string& dir, int command)
{
    const uint32_t peer = getSecondOmcIP(m_commonData.systemParameters, m_commonData.confServerData.ownIp);
    if (peer == 0) return;
    // With a closing slash left on, the last slash would end the path and the name after it would
    // be empty.
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string system = mirrorSystemPath(path);
    // Only a release folder itself: "/home/wexl/versions/<name>" or "da_versions/<name>".
    const size_t slash = system.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : system.substr(0, slash + 1);
    // The parent must match exactly: "/home/wexl/versions/r1/sub" has the parent
    // "/home/wexl/versions/r1/" and is refused. A path without a slash has an empty parent and is
    // refused before the name is cut out.
    if (system.empty() || (parent != "/home/wexl/versions/" && parent != "/home/wexl/da_versions/") ||
        !isValidReleaseName(system.substr(slash + 1))) {
        TRACE_LOG(51, "error in initInstallRemoveVersionFilesRemote: %s is not a release folder", dir.c_str());
        return;
    }
    MirrorJob job;
    job.kind = MirrorJob::Folder;
    job.systemPath = system;
    job.peer = peer;
    job.command = command;
    m_commonData.peerMirror.post(std::move(job));
}

void COMCMsgProcess::initInstallRemoveAliasDBRemote(char* name, int command)
{
    const uint32_t peer = getSecondOmcIP(m_commonData.systemParameters, m_commonData.confServerData.ownIp);
    if (peer == 0) return;
    // Building a std::string from a null pointer is undefined, so null becomes an empty name and
    // takes the same check.
    const std::string alias = name == nullptr ? std::string() : std::string(name);
    if (!isValidReleaseName(alias)) {
        TRACE_LOG(51, "error in initInstallRemoveAliasDBRemote: alias name refused");
        return;
    }
    MirrorJob job;
    job.kind = MirrorJob::File;
    job.systemPath = kAliasFolder + alias;
    job.peer = peer;
    job.command = command;
    m_commonData.peerMirror.post(std::move(job));
}

// The configuration-file worker mirrors the same way: one implementation.
void COMCMsgProcess::copyDirToRemote(const char* dir)
{
    if (dir != nullptr) copyDirToPeer(m_commonData, dir);
}

void COMCMsgProcess::copyFileToRemote(char* path)
{
    // Null is ignored; another path is handed on as given.
    if (path != nullptr) copyFileToPeer(m_commonData, path);
}
