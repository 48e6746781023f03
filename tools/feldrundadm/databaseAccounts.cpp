#include "databaseAccounts.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "cmdValidator.h"
#include "dbSession.h"

namespace {

constexpr const char* kDefaultSocket = "/run/mysqld/mysqld.sock";

// What the peer's accounts may do (as scripts/lib/mariadb.sh grants them):
// wexladmin its database and the replica's control, replicuser the binary
// log; neither FILE, SUPER, CREATE USER nor GRANT OPTION.
const char* const kAdminGrants[] = {
    "ALL PRIVILEGES ON wexl.*",
    "RELOAD, REPLICATION SLAVE ADMIN, SLAVE MONITOR, BINLOG MONITOR, READ_ONLY ADMIN ON *.*",
};
const char* const kReplicationGrants[] = {"REPLICATION SLAVE ON *.*"};
// How the peer's connections must come.
constexpr const char* kPeerRequire = "REQUIRE SSL";

void execute(mysqlpp::Connection& connection, const std::string& statement)
{
    mysqlpp::Query query = connection.query(statement);
    query.exec();
}

std::string account(mysqlpp::Connection& connection, const std::string& user, const std::string& host)
{
    mysqlpp::Query query = connection.query();
    query << mysqlpp::quote << user << "@" << mysqlpp::quote << host;
    return query.str();
}

template <size_t N>
void makeAccount(mysqlpp::Connection& root, const std::string& user, const std::string& host,
                 const std::string& password, const char* const (&grants)[N])
{
    const std::string who = account(root, user, host);
    mysqlpp::Query secret = root.query();
    secret << mysqlpp::quote << password;
    const std::string identified = " IDENTIFIED BY " + secret.str();
    execute(root, "CREATE USER IF NOT EXISTS " + who + identified);
    execute(root, "ALTER USER " + who + identified);
    execute(root, "REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + who);
    for (const char* grant : grants) execute(root, std::string("GRANT ") + grant + " TO " + who);
    execute(root, "ALTER USER " + who + " " + kPeerRequire);
}

}  // namespace

std::string databaseSocket()
{
    const char* socket = std::getenv("FELDRUND_DB_SOCKET");
    return socket != nullptr && socket[0] != '\0' ? std::string(socket) : std::string(kDefaultSocket);
}

void connectDatabaseRoot(mysqlpp::Connection& connection)
{
    const std::string socket = databaseSocket();
    try {
        wexldb::connectPinned(connection, "", socket, "root", "");
    } catch (const mysqlpp::Exception& e) {
        throw ToolFailure("cannot connect to the database as root through " + socket +
                          " (FELDRUND_DB_SOCKET names the socket): " + e.what());
    }
}

void allowPeerAccounts(mysqlpp::Connection& root, const std::string& peer, const std::string& adminPassword,
                       const std::string& replicationPassword)
{
    in_addr parsed{};
    if (!peer.empty() && inet_pton(AF_INET, peer.c_str(), &parsed) != 1)
        throw ToolFailure("not an IPv4 address: " + peer);
    execute(root, "SET SESSION sql_log_bin=0");
    if (!peer.empty()) {
        makeAccount(root, wexldb::kAdministrationUser, peer, adminPassword, kAdminGrants);
        makeAccount(root, wexldb::kReplicationUser, peer, replicationPassword, kReplicationGrants);
    }
    mysqlpp::Query stale = root.query();
    stale << "SELECT User, Host FROM mysql.user WHERE User IN ('wexl', 'wexladmin', 'replicuser') "
             "AND Host NOT IN ('localhost', '127.0.0.1', "
          << mysqlpp::quote << peer << ")";
    for (const mysqlpp::Row& row : stale.store())
        execute(root, "DROP USER IF EXISTS " + account(root, std::string(row[0].data(), row[0].length()),
                                                       std::string(row[1].data(), row[1].length())));
    execute(root, "SET SESSION sql_log_bin=1");
}

std::vector<std::string> siteSettingStatements(int offset)
{
    const std::string number = std::to_string(offset);
    return {"SET GLOBAL auto_increment_increment = 2", "SET GLOBAL auto_increment_offset = " + number,
            "SET GLOBAL gtid_domain_id = " + number};
}
