/*
 * Maintains one marked line in an SSH authorized_keys file for the key a server pair logs in with.
 * The mark is the line's last field: it is written there and looked for there, so a rewrite
 * replaces the marked lines and copies the others. The wanted line is worked out first and
 * compared with those found, and the file is replaced only when they differ.
 */
#include "pairKeyLine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "environment.h"
#include "rootFolder.h"
#include "sshSession.h"

namespace {

constexpr const char* kPairKeyComment = "feldrund-pair";

std::vector<std::string> fields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string field; in >> field;) out.push_back(field);
    return out;
}

bool isPairLine(const std::string& line)
{
    const std::vector<std::string> f = fields(line);
    // Options, key and address are not compared, so a line for an earlier peer or key is found as
    // well.
    return !f.empty() && f.back() == kPairKeyComment;
}

}  // namespace

std::string pairKeyLine(const std::string& publicKey, const std::string& peer)
{
    const std::vector<std::string> f = fields(publicKey);
    if (peer.empty() || f.size() < 2) return "";
    return "restrict,from=\"" + peer + "\" " + f[0] + " " + f[1] + " " + kPairKeyComment;
}

std::string rootAuthorizedKeys()
{
    const char* chosen = std::getenv("FELDRUND_AUTHORIZED_KEYS");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    const passwd* root = getpwnam("root");
    const std::string home = root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "/root";
    return home + "/.ssh/authorized_keys";
}

std::string authorizePairKey(const std::string& peer, const std::string& keysFile)
{
    // Stays empty without a peer, which below means that marked lines are removed.
    std::string line;
    std::ifstream key(feldrundPath(kSshPublicKeyFile));
    std::string publicKey;
    // No key installed in this file root: no line of this installation's to change.
    if (!key || !std::getline(key, publicKey)) return "";
    if (!peer.empty()) {
        line = pairKeyLine(publicKey, peer);
        if (line.empty()) return "the pair's key " + feldrundPath(kSshPublicKeyFile) + " holds no key";
    }
    std::string kept;
    std::vector<std::string> pairLines;
    {
        std::ifstream in(keysFile);
        for (std::string l; std::getline(in, l);) {
            if (isPairLine(l))
                pairLines.push_back(l);
            else
                kept += l + "\n";
        }
    }
    // Nothing to do: the one line is there already (or none, and none is wanted).
    if (line.empty() ? pairLines.empty() : (pairLines.size() == 1 && pairLines[0] == line)) return "";
    const std::string folder = keysFile.substr(0, keysFile.rfind('/'));
    const std::string name = keysFile.substr(keysFile.rfind('/') + 1);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder + ": " + std::strerror(errno);
    // O_NOFOLLOW refuses a folder that is itself a symbolic link.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return folder + ": " + std::strerror(errno);
    // Several marked lines shrink to one, placed last.
    const bool written = replaceFileIn(dir, name, kept + (line.empty() ? "" : line + "\n"));
    // Saved first, since close() may overwrite errno.
    const int failure = errno;
    close(dir);
    return written ? "" : keysFile + ": " + std::strerror(failure);
}
