#pragma once
// One non-blocking SSH session from one server host to the other as root:
// TCP connect, handshake, strict host-key check against the pair's
// known-hosts file, login by the pair's ed25519 key pair only (never a
// password), then commands (whole output and exit status) and SCP sends over
// it. Every wait is bounded (kScpWaitMs); a wait that runs out fails the
// step. The session owns its socket.
#include <libssh2.h>

#include <string>

#include "scpSend.h"

// The pair's SSH files, under the FELDRUND_ROOT prefix, outside the home of
// the download account: the key pair the run command authorizes for root on
// both hosts, and the host keys the operator added after comparing them.
constexpr const char* kSshFolder = "/opt/Calvorin/tpw2600/feldrund/ssh";
constexpr const char* kSshKnownHostsFile = "/opt/Calvorin/tpw2600/feldrund/ssh/known_hosts";
constexpr const char* kSshPrivateKeyFile = "/opt/Calvorin/tpw2600/feldrund/ssh/id_ed25519";
constexpr const char* kSshPublicKeyFile = "/opt/Calvorin/tpw2600/feldrund/ssh/id_ed25519.pub";
constexpr const char* kSshUser = "root";
constexpr int kSshPort = 22;

class SshSession {
public:
    SshSession() = default;
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Connects to `address` (dotted IPv4) on `port` and logs in as kSshUser
    // by the key pair above. The host key must be in the known-hosts file: a
    // host it does not hold, or holds with another key, is refused before any
    // login, with a text that names the file and how to add the host; the
    // file is never written. Throws Cerror (nothing stays open) on any
    // failure; its text names the step.
    void open(const std::string& address, int port = kSshPort);

    // Runs `command` through the peer's shell and appends everything it writes
    // on standard output to `output`. Its exit status; throws Cerror when the
    // command could not be run or its end was not seen (no status known).
    int run(const std::string& command, std::string& output);

    // Sends the local file to `remotePath` (SCPSend). True when the channel
    // opened and every byte was written and acknowledged by the channel's end.
    // Only a regular file is sent: a link, a FIFO or a device at `localPath`
    // is refused without being read.
    bool sendFile(const std::string& localPath, const std::string& remotePath);

    // The same for a file the caller already opened (and checked): `fd` stays
    // the caller's, it is read from its start. `name` only names it in log
    // lines. False as well when `fd` is not a regular file.
    bool sendFile(int fd, const std::string& name, const std::string& remotePath);

    // Gives the TCP connect of the next open `connectTimeoutMs` (0: the
    // system's own limit).
    void limitConnect(int connectTimeoutMs) { connectTimeoutMs_ = connectTimeoutMs; }

    int socket() const { return sock_; }
    LIBSSH2_SESSION* session() const { return session_; }

private:
    void close();
    void checkHostKey(const std::string& address, int port);

    int sock_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    int connectTimeoutMs_ = 0;
};

// `text` as one shell word: in single quotes, each ' written as '\''.
std::string shellQuote(const std::string& text);
