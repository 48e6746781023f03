#pragma once
// One non-blocking SSH session to a server host as the system user: TCP
// connect, handshake, host-key check against a known-hosts file, login by
// password or by ed25519 key pair, then commands (whole output and exit
// status) and SCP sends over it. Every wait is bounded (kScpWaitMs); a wait
// that runs out fails the step. The session owns its socket.
#include <libssh2.h>

#include <string>

#include "scpSend.h"

// The SSH files of the system user, under the FELDRUND_ROOT prefix.
constexpr const char* kSshKnownHostsFile = "/home/wexl/.ssh/known_hosts";
constexpr const char* kSshPrivateKeyFile = "/home/wexl/.ssh/id_ed25519";
constexpr const char* kSshPublicKeyFile = "/home/wexl/.ssh/id_ed25519.pub";
constexpr const char* kSshUser = "wexl";
constexpr int kSshPort = 22;

class SshSession {
public:
    SshSession() = default;
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Connects to `address` (dotted IPv4) on `port` and logs in as `user`: by
    // `password` when it is not empty, else by the key pair above. The host
    // key must match the known-hosts file; a host it does not hold yet is
    // added with its SHA-256 fingerprint written to standard output, a host
    // whose key differs is refused. Throws Cerror (nothing stays open) on any
    // failure; its text names the step.
    void open(const std::string& address, const std::string& user, const std::string& password,
              int port = kSshPort);

    // Runs `command` through the peer's shell and appends everything it writes
    // on standard output to `output`. Its exit status; throws Cerror when the
    // command could not be run or its end was not seen (no status known).
    int run(const std::string& command, std::string& output);

    // Sends the local file to `remotePath` (SCPSend). True when the channel
    // opened and every byte was written and acknowledged by the channel's end.
    bool sendFile(const std::string& localPath, const std::string& remotePath);

    // For unattended jobs: refuse a host the known-hosts file does not hold
    // (instead of recording it) and give the TCP connect `connectTimeoutMs`.
    void requireKnownHost(int connectTimeoutMs)
    {
        strict_ = true;
        connectTimeoutMs_ = connectTimeoutMs;
    }

    int socket() const { return sock_; }
    LIBSSH2_SESSION* session() const { return session_; }

private:
    void close();
    void checkHostKey(const std::string& address, int port);

    int sock_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
    bool strict_ = false;
    int connectTimeoutMs_ = 0;
};

// `text` as one shell word: in single quotes, each ' written as '\''.
std::string shellQuote(const std::string& text);
