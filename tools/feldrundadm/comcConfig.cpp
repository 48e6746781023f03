#include "comcConfig.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cctype>
#include <iostream>

#include "Cerror.h"
#include "cmdValidator.h"
#include "dbSession.h"
#include "environment.h"
#include "folderSync.h"
#include "vaultFile.h"

namespace {

COMCConfig* g_instance = nullptr;

// The slots hold at most 15 characters.
std::string bounded(std::string text)
{
    if (text.size() > COMCConfig::kMaxPasswordLength) {
        OPENSSL_cleanse(&text[COMCConfig::kMaxPasswordLength], text.size() - COMCConfig::kMaxPasswordLength);
        text.resize(COMCConfig::kMaxPasswordLength);
    }
    return text;
}

void wipe(std::string& text)
{
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

}  // namespace

COMCConfig& COMCConfig::Instance()
{
    if (g_instance == nullptr) g_instance = new COMCConfig();  // lives until the process ends
    return *g_instance;
}

COMCConfig::COMCConfig()
{
    if (!m_keys.load()) throw ToolFailure("the vault key cannot be derived");
    try {
        std::string text;
        readApplicationPassword(m_keys, text);
        m_applicationPassword = bounded(text);
        wipe(text);

        connect(m_primary, wexldb::kDatabaseName, wexldb::kApplicationUser, m_applicationPassword);
        m_adminPassword = vaultValue("wexladmin", 1);
        m_replicationPassword = vaultValue("replicuser", 1);
        m_systemPassword = vaultValue("wexl", 2);
        m_primary.disconnect();
        connect(m_primary, wexldb::kDatabaseName, wexldb::kAdministrationUser, m_adminPassword);
        connect(m_secondary, "", wexldb::kAdministrationUser, m_adminPassword);
    } catch (...) {
        wipe(m_applicationPassword);
        wipe(m_adminPassword);
        wipe(m_replicationPassword);
        wipe(m_systemPassword);
        throw;
    }
}

COMCConfig::~COMCConfig()
{
    m_secondary.disconnect();
    m_primary.disconnect();
    wipe(m_applicationPassword);
    wipe(m_adminPassword);
    wipe(m_replicationPassword);
    wipe(m_systemPassword);
}

void COMCConfig::connect(mysqlpp::Connection& connection, const char* database, const char* user,
                         const std::string& password)
{
    try {
        wexldb::connectPinned(connection, database, wexldb::kDatabaseHost, user, password);
        mysqlpp::Query query = connection.query("set session wait_timeout= 2000000000;");
        query.execute();
    } catch (const mysqlpp::Exception& e) {
        throw ToolFailure(std::string("cannot connect to database ") + database + " as " + user + ": " + e.what());
    }
}

// The vault row's password; "" when there is no row. A row that does not
// decrypt fails the start-up: a wrong password would only fail later.
std::string COMCConfig::vaultValue(const char* user, int type)
{
    try {
        mysqlpp::Query query = m_primary.query();
        query << "select user_password from vault where user_name=" << mysqlpp::quote << std::string(user)
              << " and user_type=" << type << ";";
        mysqlpp::StoreQueryResult rows = query.store();
        if (rows.empty()) return std::string();
        const mysqlpp::String& cipher = rows[0][0];
        std::string text;
        if (!decryptSecret(m_keys, cipher.data(), cipher.length(), text))
            throw ToolFailure(std::string("the vault password of ") + user + " doesn't decrypt");
        std::string kept = bounded(text);
        wipe(text);
        return kept;
    } catch (const mysqlpp::Exception& e) {
        throw ToolFailure(std::string("Error: the vault table cannot be read: ") + e.what());
    }
}

std::unique_ptr<SshSession> COMCConfig::SSHConnect(const std::string& peer) const
{
    auto session = std::make_unique<SshSession>();
    try {
        session->open(peer);
    } catch (const Cerror& e) {
        std::cerr << e.getText() << "\n";
        return nullptr;
    }
    return session;
}

int COMCConfig::SSHExec(SshSession* session, const std::string& command, std::string& output) const
{
    if (session == nullptr) return -1;
    try {
        return session->run(command, output);
    } catch (const Cerror& e) {
        std::cerr << e.getText() << "\n";
        return -1;
    }
}

int COMCConfig::SSHExec(SshSession* session, const std::string& command) const
{
    std::string output;
    const int status = SSHExec(session, command, output);
    if (!output.empty()) std::cerr << "We read:\n" << output << "\n";
    return status;
}

int COMCConfig::FolderSync(const std::string& localDir, const std::string& remoteDir, const std::string& peer,
                           const std::set<std::string>& skipped) const
{
    return folderSync(localDir, remoteDir, peer, skipped);
}

void readApplicationPassword(const SecretKeys& keys, std::string& password)
{
    switch (readVaultFile(keys, password)) {
    case VaultFileRead::Missing:
        throw ToolFailure("vault file doesn't exist: " + feldrundPath(kVaultFile));
    case VaultFileRead::Undecryptable:
        throw ToolFailure("vault file doesn't decrypt: " + feldrundPath(kVaultFile));
    case VaultFileRead::Read:
        break;
    }
}

std::string serverRestartNotice(const std::string& where)
{
    return "IMPORTANT: restart the server " + where + " for the change to take effect: " + kServerRestartCommand;
}

int COMCConfig::isIp_v4(const std::string& text)
{
    // inet_pton takes exactly four decimal parts of at most 255, each without
    // a leading zero ("1..2.3.4", "010.0.0.1" and blanks are refused).
    if (text.empty() || text.size() > 15 || text.find('\0') != std::string::npos) return 0;
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ? 1 : 0;
}

int COMCConfig::is_numeric(const std::string& text)
{
    if (text.empty()) return 0;
    for (unsigned char c : text)
        if (!std::isdigit(c)) return 0;
    return 1;
}

int COMCConfig::is_binary(const std::string& text)
{
    return text == "0" || text == "1" ? 1 : 0;
}

int COMCConfig::CheckPasswordStrength(const std::string& text)
{
    bool digit = false, lower = false, upper = false, other = false;
    for (unsigned char c : text) {
        if (std::isdigit(c)) digit = true;
        else if (std::islower(c)) lower = true;
        else if (std::isupper(c)) upper = true;
        else other = true;
    }
    return text.size() >= 4 && digit && lower && upper && other ? 1 : 0;
}
