#include "passwordCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "comcConfig.h"
#include "consoleInput.h"
#include "databaseAccounts.h"
#include "dbSync.h"
#include "dbSession.h"
#include "environment.h"
#include "serverSites.h"
#include "shadowFile.h"
#include "vaultFile.h"

namespace {

constexpr int kAccountUserType = 1;  // vault rows of database accounts
constexpr int kSystemUserType = 2;   // vault row of the operating-system user
// The server reads its passwords when it starts; MariaDB takes a new one at once.
const std::string kRestartNotice = std::string("IMPORTANT: restart the server so that it uses the new password: ") +
                                   kServerRestartCommand + " (it restarts feldrund and keeps the data)";

// Both password copies wiped when it ends.
struct Secrets {
    std::string current, fresh;
    ~Secrets()
    {
        wipeText(current);
        wipeText(fresh);
    }
};

// The vault table's own access: a session as the administration account with
// the tool's key.
class VaultStore {
public:
    explicit VaultStore(COMCConfig& config)
    {
        if (!m_common.secrets.load())
            throw ToolFailure("the vault key cannot be derived");
        m_db = std::make_unique<SqlFunctiond>(&m_common);
        try {
            m_db->OpenDBConnection(wexldb::kDatabaseName, wexldb::kDatabaseHost, wexldb::kAdministrationUser,
                                   config.adminPassword().c_str());
        } catch (const Cerror& e) {
            throw ToolFailure("Error: " + e.getText());
        }
    }
    SqlFunctiond& db() { return *m_db; }
    const SecretKeys& keys() { return m_common.secrets; }

private:
    CCommonData m_common;
    std::unique_ptr<SqlFunctiond> m_db;
};

bool vaultRowExists(COMCConfig& config, const std::string& user, int type)
{
    mysqlpp::Query query = config.primary().query();
    query << "select count(*) from vault where user_name=" << mysqlpp::quote << user << " and user_type=" << type;
    return static_cast<long>(query.store()[0][0]) > 0;
}

// The hosts the database account exists for (read as root: the
// administration account cannot read the account table).
std::vector<std::string> accountHosts(mysqlpp::Connection& root, const std::string& user)
{
    mysqlpp::Query query = root.query();
    query << "select Host from mysql.user where User=" << mysqlpp::quote << user;
    std::vector<std::string> hosts;
    for (const mysqlpp::Row& row : query.store()) hosts.emplace_back(row[0].data(), row[0].length());
    return hosts;
}

// Sets the account's password for each of its hosts, and for this host's own
// address: the statements replicate, and the peer's account for this host is
// that one (each server has an account only for its own peer, so a host the
// other lacks is skipped there). False after one line on standard error.
bool alterAccount(mysqlpp::Connection& root, const std::string& user, std::vector<std::string> hosts,
                  const std::string& password)
{
    // The application account is each host's own, beside its own vault file:
    // its change stays out of the binary log, so the peer's server keeps the
    // password its vault file holds.
    const bool local = user == wexldb::kApplicationUser;
    try {
        const uint32_t self = GetTheIp();
        const std::string own = std::to_string(self >> 24) + "." + std::to_string((self >> 16) & 255) + "." +
                                std::to_string((self >> 8) & 255) + "." + std::to_string(self & 255);
        if (std::find(hosts.begin(), hosts.end(), own) == hosts.end()) hosts.push_back(own);
    } catch (const ToolFailure&) {
        // A host whose name does not resolve is no server site of a pair.
    }
    try {
        if (local) root.query("SET SESSION sql_log_bin=0").execute();
        for (const std::string& host : hosts) {
            mysqlpp::Query query = root.query();
            query << "ALTER USER IF EXISTS " << mysqlpp::quote << user << "@" << mysqlpp::quote << host
                  << " IDENTIFIED BY " << mysqlpp::quote << password;
            query.execute();
            query.reset();
        }
        if (local) root.query("SET SESSION sql_log_bin=1").execute();
        return true;
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return false;
    }
}

}  // namespace

int sysPasswordUpdate(COMCConfig& config, const std::string& user)
{
    Secrets secrets;
    std::cout << "Changing password for user: " << user << "\n";
    std::cout << "\nPlease enter current password: ";
    const LineRead read = readSecretLine(secrets.current, COMCConfig::kMaxPasswordLength);
    if (read == LineRead::End) {
        std::cout << "\nno password given\n";
        return 1;
    }
    // A missing user or file has been named already: no password to be wrong.
    const ShadowCheck check = ValidatePasswordInShadowFile(user, secrets.current);
    if (check == ShadowCheck::Unavailable) {
        std::cout << "nothing changed\n";
        return 1;
    }
    if (read == LineRead::TooLong || check != ShadowCheck::Matches) {
        std::cout << "\n" << user << " password is wrong\n";
        return 1;
    }
    if (GetNewPasswordFromUser(secrets.fresh) != NewPassword::Accepted) {
        std::cout << "\nno new password given\n";
        return 1;
    }
    try {
        VaultStore vault(config);
        const bool hasRow = vaultRowExists(config, user, kSystemUserType);
        if (hasRow && vault.db().SetVaultPassword(user.c_str(), kSystemUserType, secrets.fresh.c_str()) != 0) {
            std::cout << "\nthe vault row cannot be written; nothing changed\n";
            return 1;
        }
        if (UpdatePasswordShadowFile(user, secrets.fresh) != 1) {
            std::cout << "UpdatePasswordShadowFile() failed\n";
            // The row follows the file back.
            if (hasRow && vault.db().SetVaultPassword(user.c_str(), kSystemUserType, secrets.current.c_str()) != 0)
                std::cout << "the vault row of " << user << " could not be set back\n";
            return 1;
        }
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    std::cout << "\nPassword of " << user << " changed.\n" << kRestartNotice << "\n";
    return 0;
}

int databasePasswordUpdate(COMCConfig& config, const std::string& user)
{
    Secrets secrets;
    std::cout << "\nPlease enter current password: ";
    const LineRead read = readSecretLine(secrets.current, COMCConfig::kMaxPasswordLength);
    if (read == LineRead::End) {
        std::cout << "\nno password given\n";
        return 1;
    }
    const bool application = user == wexldb::kApplicationUser;
    try {
        VaultStore vault(config);
        if (application) {
            if (read == LineRead::TooLong || secrets.current != config.applicationPassword()) {
                std::cout << "\nwexl password is wrong\n";
                return 1;
            }
        } else {
            if (!vaultRowExists(config, user, kAccountUserType)) {
                std::cout << "\n Unrecognized user-name: " << user << "\n";
                return 1;
            }
            char stored[COMCConfig::kMaxPasswordLength + 1] = {};
            // A row that cannot be read leaves no password to compare with:
            // an empty answer must not pass for it.
            if (vault.db().GetVaultPassword(user.c_str(), kAccountUserType, stored) != 0) {
                OPENSSL_cleanse(stored, sizeof(stored));
                std::cout << "\nthe vault row of " << user << " cannot be read; nothing changed\n";
                return 1;
            }
            const bool same = read == LineRead::Line && secrets.current == stored;
            OPENSSL_cleanse(stored, sizeof(stored));
            if (!same) {
                std::cout << "\nPassword is wrong\n";
                return 1;
            }
        }
        mysqlpp::Connection root(true);
        connectDatabaseRoot(root);
        const std::vector<std::string> hosts = accountHosts(root, user);
        if (hosts.empty()) {
            std::cout << "\n Unrecognized user-name: " << user << "\n";
            return 1;
        }
        if (readServerSites(config.primary()).empty()) {
            std::cout << "System Parameters table is empty!!\n";
            return 1;
        }
        if (GetNewPasswordFromUser(secrets.fresh) != NewPassword::Accepted) {
            std::cout << "\nno new password given\n";
            return 1;
        }
        std::cout << "\nStarting MySQL database user update, please wait...\n";
        if (!alterAccount(root, user, hosts, secrets.fresh)) return 1;
        const bool stored = application
                                ? writeVaultFile(vault.keys(), secrets.fresh)
                                : vault.db().SetVaultPassword(user.c_str(), kAccountUserType, secrets.fresh.c_str()) == 0;
        if (!stored) {
            std::cout << "the vault cannot be written"
                      << (application ? std::string(" (") + feldrundPath(kVaultFile) + ": " + std::strerror(errno) + ")"
                                      : std::string())
                      << "; the account keeps its old password\n";
            if (!alterAccount(root, user, hosts, secrets.current))
                std::cout << "the old password of " << user << " could not be set back\n";
            return 1;
        }
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    std::cout << "Database user update process has been successfully completed.\n\n" << kRestartNotice << "\n";
    return 0;
}

int UpdateSysPassword::Run()
{
    return sysPasswordUpdate(COMCConfig::Instance(), lastValue("-uname", "--uname"));
}

int UpdateDbPassword::Run()
{
    return databasePasswordUpdate(COMCConfig::Instance(), lastValue("-uname", "--uname"));
}
