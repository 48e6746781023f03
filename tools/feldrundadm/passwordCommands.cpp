#include "passwordCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
// The server reads the system user's password when it starts; MariaDB takes a new one at once.
const std::string kRestartNotice = std::string("IMPORTANT: restart the server so that it uses the new password: ") +
                                   kServerRestartCommand + " (it restarts feldrund and keeps the data)";

// The password copies, wiped when it ends (`file`: the vault file's).
struct Secrets {
    std::string current, fresh, file;
    ~Secrets()
    {
        wipeText(current);
        wipeText(fresh);
        wipeText(file);
    }
};

// The vault table's own access: a session of its own with the tool's key. Its
// writes reach the binary log (the pair shares the table, and both servers
// read it).
class VaultStore {
public:
    // As the administration account with the vault's password of it.
    explicit VaultStore(COMCConfig& config)
    {
        open(wexldb::kDatabaseHost, wexldb::kAdministrationUser, config.adminPassword());
    }
    // As MariaDB's root through its socket: what db_pass_update reads and
    // writes by, since the vault may already hold a password of the
    // administration account that this host's account does not have yet
    // (the peer changed it first).
    struct AsRoot {};
    explicit VaultStore(AsRoot) { open(databaseSocket(), "root", std::string()); }
    SqlFunctiond& db() { return *m_db; }
    const SecretKeys& keys() { return m_common.secrets; }

private:
    void open(const std::string& host, const char* user, const std::string& password)
    {
        if (!m_common.secrets.load())
            throw ToolFailure("the vault key cannot be derived");
        m_db = std::make_unique<SqlFunctiond>(&m_common);
        try {
            m_db->OpenDBConnection(wexldb::kDatabaseName, host.c_str(), user, password.c_str());
        } catch (const Cerror& e) {
            throw ToolFailure("Error: " + e.getText());
        }
    }

    CCommonData m_common;
    std::unique_ptr<SqlFunctiond> m_db;
};

// `connection` on database wexl (the administration account's, or root's
// with wexl selected).
bool vaultRowExists(mysqlpp::Connection& connection, const std::string& user, int type)
{
    mysqlpp::Query query = connection.query();
    query << "select count(*) from vault where user_name=" << mysqlpp::quote << user << " and user_type=" << type;
    return static_cast<long>(query.store()[0][0]) > 0;
}

// One host of a database account with its password hash as it was before
// the change (mysql.user's authentication_string).
struct AccountHost {
    std::string host, hash;
    ~AccountHost() { wipeText(hash); }
};

// The hosts the database account exists for (read as root: the
// administration account cannot read the account table).
std::vector<AccountHost> accountHosts(mysqlpp::Connection& root, const std::string& user)
{
    mysqlpp::Query query = root.query();
    query << "select Host, authentication_string from mysql.user where User=" << mysqlpp::quote << user;
    std::vector<AccountHost> hosts;
    for (const mysqlpp::Row& row : query.store())
        hosts.push_back({std::string(row[0].data(), row[0].length()), std::string(row[1].data(), row[1].length())});
    return hosts;
}

// Whether `password` is the one this host's account has now: that of its
// 127.0.0.1 row, else of its localhost row (the rows the server and the tool
// log in by). Compared by MariaDB's own hash, as root; an empty password
// matches nothing.
bool accountHolds(mysqlpp::Connection& root, const std::string& user, const std::string& password)
{
    if (password.empty()) return false;
    mysqlpp::Query query = root.query();
    query << "select authentication_string = PASSWORD(" << mysqlpp::quote << password
          << ") from mysql.user where User=" << mysqlpp::quote << user
          << " and Host in ('127.0.0.1', 'localhost') order by Host = '127.0.0.1' desc limit 1";
    const mysqlpp::StoreQueryResult rows = query.store();
    return !rows.empty() && !rows[0][0].is_null() && static_cast<int>(rows[0][0]) == 1;
}

// Keeps the statements of a session out of the binary log while it lives,
// and then lets them in again; a session that cannot be set back is closed,
// so that nothing it writes later is kept from the peer.
class OutOfBinaryLog {
public:
    explicit OutOfBinaryLog(mysqlpp::Connection& session) : m_session(session)
    {
        m_session.query("SET SESSION sql_log_bin=0").execute();
    }
    ~OutOfBinaryLog()
    {
        try {
            m_session.query("SET SESSION sql_log_bin=1").execute();
        } catch (...) {
            m_session.disconnect();
        }
    }
    OutOfBinaryLog(const OutOfBinaryLog&) = delete;
    OutOfBinaryLog& operator=(const OutOfBinaryLog&) = delete;

private:
    mysqlpp::Connection& m_session;
};

// A password hash of MariaDB's native form ('*' and 40 hexadecimal digits).
bool nativeHash(const std::string& hash)
{
    return hash.size() == 41 && hash[0] == '*' &&
           std::all_of(hash.begin() + 1, hash.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Sets the account's password for each of its hosts, out of the binary log:
// no password, in the clear or hashed, reaches the peer that way (the
// replication account could read it there). The peer's accounts change when
// the tool runs on the peer. With `restore`, each host gets back the hash it
// had (its old password need not be known: the typed one may be the vault's
// new one), or `password` where the hash is of no native form. False after
// one line on standard error.
bool alterAccount(mysqlpp::Connection& root, const std::string& user, const std::vector<AccountHost>& hosts,
                  const std::string& password, bool restore = false)
{
    try {
        OutOfBinaryLog unlogged(root);
        for (const AccountHost& host : hosts) {
            mysqlpp::Query query = root.query();
            query << "ALTER USER IF EXISTS " << mysqlpp::quote << user << "@" << mysqlpp::quote << host.host;
            if (restore && nativeHash(host.hash)) query << " IDENTIFIED BY PASSWORD " << mysqlpp::quote << host.hash;
            else query << " IDENTIFIED BY " << mysqlpp::quote << password;
            query.execute();
            query.reset();
        }
        return true;
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return false;
    }
}

// The addresses of the active version's server sites other than this
// host's own and the "no server" 0.0.0.0: the peer's, on a pair. When this
// host's name does not resolve, every site address counts.
std::vector<std::string> peerAddresses(const std::vector<ServerSite>& sites)
{
    uint32_t self = 0;
    try {
        self = GetTheIp();
    } catch (const ToolFailure&) {
    }
    std::vector<std::string> peers;
    for (const ServerSite& site : sites)
        if (site.address != 0 && site.address != self) peers.push_back(site.ip);
    return peers;
}

// The database sessions the server on this host holds (as the application
// account, over loopback): 0 when no server runs here, -1 when they cannot
// be counted.
long serverSessions(mysqlpp::Connection& root)
{
    try {
        mysqlpp::Query query = root.query();
        query << "select count(*) from information_schema.processlist where user=" << mysqlpp::quote
              << std::string(wexldb::kApplicationUser) << " and (host like '127.0.0.1:%' or host like 'localhost%')";
        const mysqlpp::StoreQueryResult rows = query.store();
        return rows.empty() ? 0 : static_cast<long>(rows[0][0]);
    } catch (const mysqlpp::Exception&) {
        return -1;
    }
}

// What becomes of the new password on the running server: it is never
// handed over; the server reads it from its store when the database refuses
// the old one, or at its start.
std::string takenNotice(mysqlpp::Connection& root, const std::string& user, bool pair)
{
    const long sessions = serverSessions(root);
    if (user == wexldb::kReplicationUser) {
        // Used by the peer's replica to read this database's binary log.
        if (!pair) return "No peer server replicates from this database: a peer set up later takes the new password "
                          "from the vault.";
        return "The peer server takes the new password from the vault when this database refuses its replica's old "
               "one: no restart is needed.";
    }
    if (sessions == 0)
        return "No server is connected to this database now: it takes the new password when it starts.";
    const std::string running =
        sessions < 0 ? std::string("A running server")
                     : "The running server (" + std::to_string(sessions) + " database session" +
                           (sessions == 1 ? "" : "s") + " as " + wexldb::kApplicationUser + " on this host)";
    if (user == wexldb::kApplicationUser)
        return running + " takes the new password from the vault file at its next connect, when the database "
                         "refuses the old one; its open sessions stay open: no restart is needed.";
    return running + " takes the new password from the vault at its next connect as " + user +
           " (each replication or mode step connects anew): no restart is needed.";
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
        const bool hasRow = vaultRowExists(config.primary(), user, kSystemUserType);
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

int databasePasswordUpdate(const std::string& user)
{
    Secrets secrets;
    // Everything as MariaDB's root, through the socket: no password of the
    // vault is needed to reach the database, so the second host of a pair,
    // whose vault row already holds the administration account's new
    // password, is reached as well as the first.
    VaultStore vault{VaultStore::AsRoot{}};
    readApplicationPassword(vault.keys(), secrets.file);
    mysqlpp::Connection root(true);
    connectDatabaseRoot(root);

    std::cout << "\nPlease enter current password: ";
    const LineRead read = readSecretLine(secrets.current, COMCConfig::kMaxPasswordLength);
    if (read == LineRead::End) {
        std::cout << "\nno password given\n";
        return 1;
    }
    const bool local = user == wexldb::kApplicationUser;
    std::vector<std::string> peers;
    std::string taken;
    try {
        root.select_db(wexldb::kDatabaseName);
        if (local) {
            if (read == LineRead::TooLong || secrets.current != secrets.file) {
                std::cout << "\nwexl password is wrong\n";
                return 1;
            }
        } else {
            if (!vaultRowExists(root, user, kAccountUserType)) {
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
            // The vault's password, or the one this host's account has: on
            // the second host of a pair the vault row (shared) holds the new
            // password while this host's accounts still have the old one.
            const bool vaultsOwn = read == LineRead::Line && secrets.current == stored;
            OPENSSL_cleanse(stored, sizeof(stored));
            if (!vaultsOwn && !(read == LineRead::Line && accountHolds(root, user, secrets.current))) {
                std::cout << "\nPassword is wrong\n";
                return 1;
            }
        }
        const std::vector<AccountHost> hosts = accountHosts(root, user);
        if (hosts.empty()) {
            std::cout << "\n Unrecognized user-name: " << user << "\n";
            return 1;
        }
        const std::vector<ServerSite> sites = readServerSites(root);
        if (sites.empty()) {
            std::cout << "System Parameters table is empty!!\n";
            return 1;
        }
        if (!local) peers = peerAddresses(sites);
        if (GetNewPasswordFromUser(secrets.fresh) != NewPassword::Accepted) {
            std::cout << "\nno new password given\n";
            return 1;
        }
        std::cout << "\nStarting MySQL database user update, please wait...\n";
        if (!alterAccount(root, user, hosts, secrets.fresh)) return 1;
        const bool stored = local ? writeVaultFile(vault.keys(), secrets.fresh)
                                  : vault.db().SetVaultPassword(user.c_str(), kAccountUserType, secrets.fresh.c_str()) == 0;
        if (!stored) {
            std::cout << "the vault cannot be written"
                      << (local ? std::string(" (") + feldrundPath(kVaultFile) + ": " + std::strerror(errno) + ")"
                                : std::string())
                      << "; the account keeps its old password\n";
            if (!alterAccount(root, user, hosts, secrets.current, true))
                std::cout << "the old password of " << user << " could not be set back\n";
            return 1;
        }
        taken = takenNotice(root, user, !peerAddresses(sites).empty());
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    std::cout << "Database user update process has been successfully completed.\n" << taken << "\n";
    if (!peers.empty()) {
        std::string where;
        for (const std::string& peer : peers) where += (where.empty() ? "" : " or ") + peer;
        std::cout << "IMPORTANT: the peer server's accounts keep the old password until the same command, with the "
                     "same new password, is run on the peer host ("
                  << where << ")\n";
    }
    return 0;
}

int UpdateSysPassword::Run()
{
    return sysPasswordUpdate(COMCConfig::Instance(), lastValue("-uname", "--uname"));
}

int UpdateDbPassword::Run()
{
    return databasePasswordUpdate(lastValue("-uname", "--uname"));
}
