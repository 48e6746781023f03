#pragma once
// A real sshd for the SSH tests (needs root and /usr/sbin/sshd): an ed25519
// host key <dir>/host, its configuration, pid file and log <dir>/sshd.log.
// In the peer namespace of scripts/lib/pair.sh it runs in a mount namespace
// of its own, where a throwaway passwd and shadow hold root and the user
// "wexl" (uid 1000) and folders of a peer root stand over the system's own,
// so remote paths are the system's (/home/wexl/...). The servers log in
// there as root by the pair's key pair only (startPairPeer).
#include <sys/types.h>

#include <string>
#include <vector>

class SshdPeer {
public:
    struct Options {
        std::string dir;  // keys, configuration and log; made if missing
        std::string address = "127.0.0.1";
        int port = 0;                    // 0: a free port of `address`
        std::string authorizedKeysFile;  // as sshd sees it; "" for its default
        bool passwordLogin = true;       // false: publickey is the only method
        std::string permitRootLogin = "no";
        bool sftp = false;
        // The peer namespace; "" runs sshd in this one (and the rest is unused).
        std::string netns;
        std::string peerRoot;            // <peerRoot>/etc gets passwd and shadow
        std::vector<std::string> binds;  // <peerRoot>/<bind> over /<bind>
        std::string wexlPassword;        // the password of "wexl" in that shadow; "": none
    };

    SshdPeer() = default;
    SshdPeer(const SshdPeer&) = delete;
    SshdPeer& operator=(const SshdPeer&) = delete;
    ~SshdPeer() { stop(); }

    // Makes the host key and starts sshd; "" once it accepts connections,
    // else why not.
    std::string start(const Options& options);
    // Ends sshd (SIGTERM) and waits for it.
    void stop();

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    // The public host key file.
    std::string hostKey() const { return dir_ + "/host.pub"; }
    // The known_hosts line that names this server's host key.
    std::string knownHostsLine() const;

private:
    std::string dir_;
    std::string address_;
    int port_ = 0;
    pid_t pid_ = -1;
};

namespace sshdpeer {

// The user id of "wexl" in the peer's passwd.
constexpr uid_t kWexlUid = 1000;

// A TCP port of `address` that nothing listened on a moment ago.
int freePort(const std::string& address);

// A new ed25519 key pair `file` and `file`.pub without a passphrase (its
// folder made if missing); false when ssh-keygen failed.
bool makeKey(const std::string& file);

// A new client key pair `key` whose public half becomes the only line of
// `authorizedKeys`; false when ssh-keygen failed.
bool authorizeNewKey(const std::string& key, const std::string& authorizedKeys);

// A fresh peer root /tmp/feldrund-peer-XXXXXX (0755); "" when none could be
// made.
std::string makePeerRoot();

// The pair's SSH files below a file root (FELDRUND_ROOT) of this side.
std::string pairKey(const std::string& localRoot);         // the private key; ".pub" the public half
std::string knownHostsFile(const std::string& localRoot);  // the known-hosts file

// sshd on port 22 of `peer` in the peer namespace of scripts/lib/pair.sh:
// keys, log and root's authorized keys in <peerRoot>/ssh, /home bound from
// <peerRoot>/home; root by key only, no password login at all.
SshdPeer::Options pairPeer(const std::string& peerRoot, const std::string& peer);

// Starts `options`' sshd as the installation leaves the pair: a new pair key
// pair under `localRoot` (pairKey), its public half root's only authorized
// key there, and the known-hosts file under `localRoot` naming sshd's host
// key. "" once sshd runs, else why not.
std::string startPairPeer(SshdPeer& sshd, const SshdPeer::Options& options, const std::string& localRoot);

// The pair's peer of the mirroring tests: pairPeer with sftp and a second
// host key <peerRoot>/ssh/other that sshd never serves, started by
// startPairPeer for `localRoot`. "" once sshd runs, else why not.
std::string startMirrorPeer(SshdPeer& sshd, const std::string& peerRoot, const std::string& peer,
                            const std::string& localRoot);

}  // namespace sshdpeer
