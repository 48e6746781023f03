/*
 * Sets up and runs an sshd for tests, either in the current network namespace or in a peer
 * namespace with its own mounts. The free functions prepare keys, folders and options;
 * SshdPeer::start() writes the configuration, spawns the server and polls its port until it
 * answers. startMirrorPeer() builds on pairPeer() and startPairPeer(), which in turn calls start()
 * and then records the host key for the client side. start() fills dir_, address_ and port_, which
 * hostKey() and knownHostsLine() read, so those two are meaningful only after it.
 */
#include "sshdPeer.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "childProcess.h"
#include "fileTree.h"
#include "pairSupport.h"
#include "sshSession.h"

namespace {

sockaddr_in socketAddress(const std::string& address, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// One connection attempt, closed at once; it shows that something listens there, not that a login
// would work.
bool accepts(const std::string& address, int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = socketAddress(address, port);
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
}

}  // namespace

namespace sshdpeer {

// Port 0 asks the kernel for an unused port. It is released before the return, so another process
// could take it before sshd binds it.
int freePort(const std::string& address)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = socketAddress(address, 0);
    socklen_t len = sizeof(a);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool makeKey(const std::string& file)
{
    const std::string dir = file.substr(0, file.rfind('/'));
    testfs::makeDirs(dir);
    const std::string log = dir + "/keygen.log";
    return testproc::runToEnd({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", file}, log) == 0;
}

bool authorizeNewKey(const std::string& key, const std::string& authorizedKeys)
{
    if (!makeKey(key)) return false;
    testfs::writeFile(authorizedKeys, testfs::content(key + ".pub"));
    return true;
}

std::string makePeerRoot()
{
    char pattern[] = "/tmp/feldrund-peer-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "";
    // mkdtemp creates the folder with mode 0700; this lets other users read and enter it.
    chmod(pattern, 0755);
    return pattern;
}

std::string pairKey(const std::string& localRoot)
{
    return localRoot + kSshPrivateKeyFile;
}

std::string knownHostsFile(const std::string& localRoot)
{
    return localRoot + kSshKnownHostsFile;
}

SshdPeer::Options pairPeer(const std::string& peerRoot, const std::string& peer)
{
    SshdPeer::Options options;
    options.dir = peerRoot + "/ssh";
    options.address = peer;
    options.port = 22;
    options.netns = pairsupport::peerNamespace();
    options.peerRoot = peerRoot;
    // Without a leading slash, because start() builds both paths from the name: "home" gives
    // <peerRoot>/home as the source and /home as the target.
    options.binds = {"home"};
    options.authorizedKeysFile = options.dir + "/authorized_keys";
    options.passwordLogin = false;
    options.permitRootLogin = "prohibit-password";
    return options;
}

std::string startPairPeer(SshdPeer& sshd, const SshdPeer::Options& options, const std::string& localRoot)
{
    const std::string key = pairKey(localRoot);
    // ssh-keygen asks before it overwrites an existing key file, so an earlier pair is removed
    // first.
    unlink(key.c_str());
    unlink((key + ".pub").c_str());
    if (!authorizeNewKey(key, options.authorizedKeysFile)) return "ssh-keygen failed";
    const std::string why = sshd.start(options);
    // Written only after a successful start, since the line needs the host.pub and the port that
    // start() sets.
    if (why.empty()) testfs::writeFile(knownHostsFile(localRoot), sshd.knownHostsLine());
    return why;
}

std::string startMirrorPeer(SshdPeer& sshd, const std::string& peerRoot, const std::string& peer,
                            const std::string& localRoot)
{
    if (peerRoot.empty()) return "no peer root";
    SshdPeer::Options options = pairPeer(peerRoot, peer);
    options.sftp = true;
    if (!makeKey(options.dir + "/other")) return "ssh-keygen failed";
    // The folder must exist before sshd starts, because /home is then bound from the peer root. It
    // belongs to uid 1000, the uid that start() gives "wexl" in the peer's passwd.
    testfs::makeDirs(peerRoot + "/home/wexl");
    testfs::chownTree(peerRoot + "/home/wexl", kWexlUid);
    return startPairPeer(sshd, options, localRoot);
}

}  // namespace sshdpeer

std::string SshdPeer::start(const Options& options)
{
    dir_ = options.dir;
    address_ = options.address;
    // The privilege-separation folder that sshd's service would create.
    mkdir("/run/sshd", 0755);
    testfs::makeDirs(dir_);
    if (!sshdpeer::makeKey(dir_ + "/host")) return "ssh-keygen failed";
    // Settled before the configuration is composed, which names the port, and before the polling
    // below, which connects to it.
    port_ = options.port != 0 ? options.port : sshdpeer::freePort(address_);
    std::string config = "Port " + std::to_string(port_) + "\nListenAddress " + address_ + "\nHostKey " + dir_ +
                         "/host\nPidFile " + dir_ + "/sshd.pid\n";
    if (!options.authorizedKeysFile.empty()) config += "AuthorizedKeysFile " + options.authorizedKeysFile + "\n";
    // StrictModes is off so that sshd does not refuse a key file over the owner or mode of the
    // file and its folders. Without PAM, sshd checks passwords against the shadow file itself.
    config += std::string("UsePAM no\nStrictModes no\nPasswordAuthentication ") +
              (options.passwordLogin ? "yes" : "no") + "\nKbdInteractiveAuthentication no\nPermitRootLogin " +
              options.permitRootLogin + "\n";
    if (!options.passwordLogin) config += "AuthenticationMethods publickey\n";
    if (options.sftp) config += "Subsystem sftp internal-sftp\n";
    testfs::writeFile(dir_ + "/sshd_config", config);

    const std::string log = dir_ + "/sshd.log";
    // -D keeps sshd in the foreground, so pid_ is the server that stop() signals, and -e sends its
    // messages to stderr instead of the system log.
    if (options.netns.empty()) {
        pid_ = testproc::spawn({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ + "/sshd_config"}, log);
    } else {
        const std::string& root = options.peerRoot;
        if (root.empty()) return "no peer root";  // never the system's own /etc
        // sshd needs the user "sshd" for its privilege separation, so the throwaway passwd must
        // list it beside the two login accounts.
        testfs::writeFile(root + "/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                                "sshd:x:101:65534::/run/sshd:/usr/sbin/nologin\n"
                                                "wexl:x:1000:1000:wexl:/home/wexl:/bin/sh\n");
        // "*" is no valid hash, so no password matches it. Otherwise "$6$" selects SHA-512 crypt
        // with a fixed salt, and the same password gives the same hash each time.
        const std::string hash =
            options.wexlPassword.empty() ? "*" : crypt(options.wexlPassword.c_str(), "$6$feldrundtest$");
        testfs::writeFile(root + "/etc/shadow", "root:*:19000:0:99999:7:::\nsshd:*:19000:0:99999:7:::\nwexl:" + hash +
                                                    ":19000:0:99999:7:::\n");
        chmod((root + "/etc/shadow").c_str(), 0600);
        // $1 the peer root, $2 the configuration; the bound names are the
        // test's own constants.
        std::string script;
        // For "home" this adds: mount --bind "$1/home" /home && . The && chain means that sshd
        // starts only if every mount worked, and so never with the system's own passwd and shadow.
        for (const std::string& bind : options.binds)
            script += "mount --bind \"$1/" + bind + "\" /" + bind + " && ";
        script += "mount --bind \"$1/etc/passwd\" /etc/passwd && mount --bind \"$1/etc/shadow\" /etc/shadow && "
                  "exec /usr/sbin/sshd -D -e -f \"$2\"";
        // unshare gives the shell a private mount namespace, so the binds are not seen outside it.
        // ip, unshare and finally the shell each replace themselves by exec, so pid_ ends up as
        // sshd's own and stop() reaches the server.
        pid_ = testproc::spawn({"ip", "netns", "exec", options.netns, "unshare", "--mount", "/bin/sh", "-c", script,
                                "sh", root, dir_ + "/sshd_config"},
                               log);
    }
    // Up to 100 tries with 50 ms between them, so about five seconds besides the time the connects
    // take. A failed spawn (pid_ not above 0) skips the wait.
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
        if (accepts(address_, port_)) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // pid_ stays set here, so stop() or the destructor still ends a server that was merely slow.
    return "sshd did not start: " + testfs::content(log);
}

void SshdPeer::stop()
{
    // Resetting pid_ makes a second call do nothing, which matters because the destructor calls
    // stop() too.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string SshdPeer::knownHostsLine() const
{
    const std::string host = port_ == 22 ? address_ : "[" + address_ + "]:" + std::to_string(port_);
    return host + " " + testfs::content(hostKey());
}
