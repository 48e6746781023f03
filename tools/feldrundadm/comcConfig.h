#pragma once
// The tool's one context object: its two database connections as the
// administration account, the four passwords it needs in the clear (read from
// the vault file and the vault table at construction, at most 15 characters
// each), and its remote operations over SSH. Made on first use by a command's
// operation, so a refused command line touches neither vault nor database.
#include <mysql++.h>

#include <memory>
#include <set>
#include <string>

#include "secretCipher.h"
#include "sshSession.h"

// How an address must be written wherever the tool takes one: the form the
// resolver and inet_pton read alike (no leading zeros, which some readers
// take for octal: 010.0.0.1 is refused, not stored as 8.0.0.1 or 10.0.0.1).
constexpr const char* kIpv4Rule = "a dotted IPv4 address without leading zeros (as 10.0.0.1)";

// The command that restarts the installed server (and its database) on a
// host, named by every notice that asks for a restart.
constexpr const char* kServerRestartCommand = "./scripts/run (in the project folder)";
// "IMPORTANT: ..." naming kServerRestartCommand; `where` says on which hosts
// ("on this host", "on both servers").
std::string serverRestartNotice(const std::string& where);

class SecretKeys;
// The vault file's password (the application account's). Throws ToolFailure
// when the file is missing or does not decrypt.
void readApplicationPassword(const SecretKeys& keys, std::string& password);

class COMCConfig {
public:
    static constexpr size_t kMaxPasswordLength = 15;

    // The object, made by the first call. Throws ToolFailure, keeping no
    // object, when the vault file or a database connection fails: the message
    // says which (never a password).
    static COMCConfig& Instance();
    ~COMCConfig();
    COMCConfig(const COMCConfig&) = delete;
    COMCConfig& operator=(const COMCConfig&) = delete;

    // Database "wexl" as wexladmin: every query and update of the tool.
    mysqlpp::Connection& primary() { return m_primary; }
    // No database selected, as wexladmin: the replication statements.
    mysqlpp::Connection& secondary() { return m_secondary; }

    const std::string& adminPassword() const { return m_adminPassword; }
    const std::string& applicationPassword() const { return m_applicationPassword; }
    const std::string& replicationPassword() const { return m_replicationPassword; }
    const std::string& systemPassword() const { return m_systemPassword; }

    // A session to `peer` (dotted IPv4) as root by the pair's key pair, the
    // peer's host key checked against the pair's known-hosts file
    // (sshSession.h). Null, after one line on standard error, when it cannot
    // be opened.
    std::unique_ptr<SshSession> SSHConnect(const std::string& peer) const;
    // Runs a command: its output written to standard error (echo form) or
    // appended to `output`. The exit status; -1 when it could not be run.
    int SSHExec(SshSession* session, const std::string& command) const;
    int SSHExec(SshSession* session, const std::string& command, std::string& output) const;
    // folderSync (folderSync.h), leaving out the top-level names `skipped`.
    int FolderSync(const std::string& localDir, const std::string& remoteDir, const std::string& peer,
                   const std::set<std::string>& skipped = {}) const;

    // 1 for a dotted IPv4 address of four decimal parts of at most 255
    // without leading zeros (kIpv4Rule: what inet_pton accepts), else 0.
    static int isIp_v4(const std::string& text);
    // 1 for a non-empty text of decimal digits.
    static int is_numeric(const std::string& text);
    // 1 for "0" or "1".
    static int is_binary(const std::string& text);
    // 1 for at least 4 characters with a digit, a lower-case and an
    // upper-case letter and another character.
    static int CheckPasswordStrength(const std::string& text);

private:
    COMCConfig();
    void connect(mysqlpp::Connection& connection, const char* database, const char* user, const std::string& password);
    std::string vaultValue(const char* user, int type);

    mysqlpp::Connection m_primary{true};
    mysqlpp::Connection m_secondary{true};
    SecretKeys m_keys;
    std::string m_adminPassword;
    std::string m_applicationPassword;
    std::string m_replicationPassword;
    std::string m_systemPassword;
};
