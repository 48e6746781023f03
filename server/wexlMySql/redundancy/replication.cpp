// Replication control: the local MariaDB writable (read_only 0) or read-only
// (1), and a replica of the peer server's; the health of that replica and the
// snapshot by which two databases of a pair are compared. Each call opens a
// short-lived connection of its own, with no database selected.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "accountPasswords.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbSession.h"
#include "log.h"
#include "sharedHelpers.h"

namespace {

// How long setting read_only may wait for another session's locks (a table
// locked for writing, a long statement): a switch or the watch that sets it
// is refused after this instead of waiting for the server's default (a day).
constexpr int kFlagLockWaitSeconds = 10;

// The snapshot's reads: one figure of a whole table may take the database
// longer than a role's statement, but a database that stopped answering (a
// frozen process, a peer cut off mid-read) still ends the comparison.
constexpr unsigned int kSnapshotReadSeconds = 300;

// Runs one statement alone on the short-lived connection; `secret` masks the
// quoted values in the statement trace.
mysqlpp::StoreQueryResult runOn(mysqlpp::Connection& connection, const std::string& statement, bool trace,
                                bool secret = false)
{
    if (trace && printingArray[29]) {
        const std::string shown = secret ? redactStatementLiterals(statement) : statement;
        TRACE_LOG(29, "%s\n", shown.c_str());
    }
    mysqlpp::Query query = connection.query();
    query << statement;
    return query.store();
}

// What each server records of its own sessions: the clients, cards, calls
// and connections it served, and when. After the two servers of a pair were
// apart, each keeps its own account of them, so the comparison of the two
// databases leaves these tables and columns out.
const char* const kSessionTables[] = {
    "omc_registration",      "omc_registration_history", "sms_credits",           "wexl_card_status",
    "wexl_sip_proxy_status", "wexl_active_connections",  "wexl_connection_history", "wexl_conference",
    "wexl_conference_history", "active_pstn_connection", "pstn_connection_hist",   "soft_phone_connections",
    "soft_phone_connection_hist",
};
struct SessionColumn {
    const char* table;
    const char* column;
};
const SessionColumn kSessionColumns[] = {
    {"user", "status"},
    {"user", "last_login"},
    {"user", "last_logout"},
    {"user", "last_login_failed_time"},
    {"user", "login_failed_counter"},
    {"radio_details", "radio_connected_flag"},
    {"sw_only_res_id", "start_at"},
    {"sw_only_res_id", "end_at"},
    {"sw_only_res_id", "socket"},
    {"sw_only_res_id", "user_id"},
    // Each host's run applies the schema changes to its own database, outside
    // replication, and records when it did: the change and its version are
    // the record, the time (and the wording of the description, which a
    // release may reword) are the host's own.
    {"schema_migrations", "applied_at"},
    {"schema_migrations", "description"},
};

bool comparedColumn(const std::string& table, const std::string& column)
{
    for (const char* session : kSessionTables)
        if (table == session) return false;
    for (const SessionColumn& session : kSessionColumns)
        if (table == session.table && column == session.column) return false;
    return true;
}

// The administration account refused with access denied is tried once more
// with the vault's password when that one is new: feldrundadm db_pass_update
// changed it while the server runs. The vault row is read on `self`'s own
// session. A database that accepts the connection but never answers (a
// frozen process, a host cut off) ends the call with an error after the
// bounds instead of holding the switch or the supervisor that made it.
void openShortLived(SqlFunctiond& self, mysqlpp::Connection& connection, const char* host, const char* user,
                    const char* password, unsigned int readSeconds = SqlFunctiond::kReadWriteTimeoutSeconds)
{
    const std::string account = user ? user : "";
    const std::string address = host ? host : "";
    CCommonData* common = self.commonData();
    // Set before every connect: a connect takes the options waiting for it.
    const auto bounded = [&] {
        connection.set_option(new mysqlpp::ConnectTimeoutOption(SqlFunctiond::kConnectTimeoutSeconds));
        connection.set_option(new mysqlpp::ReadTimeoutOption(readSeconds));
        connection.set_option(new mysqlpp::WriteTimeoutOption(readSeconds));
    };
    bounded();
    try {
        wexldb::connectPinned(connection, "", address, account, password ? password : "");
        return;
    } catch (const mysqlpp::ConnectionFailed& e) {
        if (static_cast<int>(e.errnum()) != accountpw::kAccessDenied || common == nullptr ||
            account != wexldb::kAdministrationUser ||
            !accountpw::takeVaultRow(*common, self, accountpw::Account::Administration, password ? password : ""))
            throw;
    }
    std::string fresh = accountpw::held(*common, accountpw::Account::Administration);
    bounded();
    try {
        wexldb::connectPinned(connection, "", address, account, fresh);
    } catch (...) {
        OPENSSL_cleanse(&fresh[0], fresh.size());
        throw;
    }
    OPENSSL_cleanse(&fresh[0], fresh.size());
}

}  // namespace

void SqlFunctiond::StopStartReadOnly(const char* host, const char* user, const char* password, int flag)
{
    TRACE_LOG(20, "SqlFunctiond::StopStartReadOnly begin");
    TRACE_LOG(25, "SqlFunctiond:: StopStartReadOnly{%d}", flag);
    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(*this, shortLived, host, user, password);
        runOn(shortLived, "set session lock_wait_timeout = " + std::to_string(kFlagLockWaitSeconds) + ";", false);
        runOn(shortLived, "set global read_only = " + std::to_string(flag) + ";", true);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    TRACE_LOG(20, "SqlFunctiond::StopStartReadOnly end");
}

void SqlFunctiond::StopSlave(const char* host, const char* user, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::StopSlave begin");
    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(*this, shortLived, host, user, password);
        TRACE_LOG(29, "SqlFunctiond::StopSlave 1");
        runOn(shortLived, "stop slave;", false);
        TRACE_LOG(29, "SqlFunctiond::StopSlave 2");
        runOn(shortLived, "set global read_only = 0;", true);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    TRACE_LOG(20, "SqlFunctiond::StopSlave end");
}

std::string SqlFunctiond::RemoveReplica(const char* host, const char* user, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::RemoveReplica begin");
    std::string source;
    // Only the server sites of the one active version say that there is no
    // peer. Without an active version (or with several) the role comes from
    // a fallback, and a replica of a pair is never dropped on its word.
    try {
        mysqlpp::Query active = newQuery();
        active << "select count(*) from system_parameters_versions where version_type+0 = 1;";
        const mysqlpp::StoreQueryResult count = runStored(active);
        if (count.empty() || static_cast<unsigned long>(count[0][0]) != 1) {
            TRACE_LOG(25, "SqlFunctiond::RemoveReplica: not one active version: the replica stays");
            return source;
        }
    } catch (...) {
        translateException(__LINE__);
    }
    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(*this, shortLived, host, user, password);
        const mysqlpp::StoreQueryResult rows = runOn(shortLived, "show slave status;", false);
        if (!rows.empty()) {
            const mysqlpp::String& from = rows[0]["Master_Host"];
            source.assign(from.data(), from.length());
            runOn(shortLived, "stop slave;", true);
            runOn(shortLived, "reset slave all;", true);
        }
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    TRACE_LOG(20, "SqlFunctiond::RemoveReplica end");
    return source;
}

void SqlFunctiond::StartSlave(in_addr& peer, const char* host, const char* user, const char* password, int readOnly)
{
    TRACE_LOG(20, "SqlFunctiond::StartSlave begin");
    const std::string peerText = dottedAddress(peer.s_addr);
    const std::string flag = "set global read_only = " + std::to_string(readOnly != 0 ? 1 : 0) + ";";
    mysqlpp::Connection shortLived(true);
    // The flag is the role's, set before the replica is touched: a replica
    // that cannot be set up (a peer that is no server site, no certificate
    // authority, a refused change) still leaves an active server writable
    // and a standby read-only.
    try {
        openShortLived(*this, shortLived, host, user, password);
        runOn(shortLived, "set session lock_wait_timeout = " + std::to_string(kFlagLockWaitSeconds) + ";", false);
        runOn(shortLived, flag, true);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    // Replication follows only a server site the database knows: a peer
    // address that came from a message cannot point it anywhere else.
    try {
        mysqlpp::Query check = newQuery();
        check << "select site_id from omc_server_sites where omc_server_ip = INET_NTOA("
              << static_cast<unsigned long>(ntohl(peer.s_addr)) << ");";
        if (runStored(check).empty())
            throw Cerror(-24, "StartSlave: peer " + peerText + " is not a server site", kErrorFile, __LINE__);
    } catch (...) {
        translateException(__LINE__);
    }

    const std::string timing = ", master_connect_retry=" + std::to_string(kReplicaConnectRetry) +
                               ", master_heartbeat_period=" + std::to_string(kReplicaHeartbeatSeconds);
    try {
        // The replica checks its source's certificate against the pair's
        // certificate authority its own database is set up with; without one
        // the replication password would cross the network in the clear, so
        // the replica is left as it is.
        const std::string ca = wexldb::replicaCaFile(shortLived);
        if (ca.empty())
            throw Cerror(-25, "StartSlave: the database has no certificate authority (ssl_ca); replication runs only over TLS",
                         kErrorFile, __LINE__);
        mysqlpp::StoreQueryResult status = runOn(shortLived, "show slave status;", true);
        bool pointsAtPeer = false;
        bool timed = false;
        bool secured = false;
        bool filtered = false;
        if (!status.empty()) {
            auto text = [&](const char* name) {
                const mysqlpp::String& value = status[0][name];
                return std::string(value.data(), value.length());
            };
            const std::string masterHost = text("Master_Host");
            TRACE_LOG(25, "SqlFunctiond:: MASTER_HOST:%s", masterHost.c_str());
            in_addr current{};
            pointsAtPeer = inet_pton(AF_INET, masterHost.c_str(), &current) == 1 && current.s_addr == peer.s_addr;
            timed = text("Connect_Retry") == std::to_string(kReplicaConnectRetry);
            secured = text("Master_SSL_Allowed") == "Yes" && text("Master_SSL_Verify_Server_Cert") == "Yes" &&
                      text("Master_SSL_CA_File") == ca;
            filtered = wexldb::filtersOwnSessions(text("Replicate_Ignore_Table"));
            if (!pointsAtPeer || !timed || !secured || !filtered) runOn(shortLived, "stop slave;", true);
        }
        // Set only while the replica stands (the database refuses it else).
        // Not kept over a restart of the database: the option file that
        // scripts/run writes names the same tables.
        if (!filtered)
            runOn(shortLived, "set global replicate_ignore_table = '" + wexldb::ownSessionFilter() + "';", true);
        if (!pointsAtPeer) {
            TRACE_LOG(25, "SqlFunctiond:: changing master to %s", peerText.c_str());
            // A position remembered from another master means nothing on
            // this one (and makes the connect fail with 1236). Replicating
            // the same peer again keeps it: the replica resumes by GTID
            // exactly after the last transaction it applied.
            runOn(shortLived, "set global gtid_slave_pos = '';", true);
            std::string stored =
                m_commonData ? accountpw::held(*m_commonData, accountpw::Account::Replication) : std::string();
            mysqlpp::Query change = shortLived.query();
            change << "change master to master_host=\"" << peerText
                   << "\", master_user=\"replicuser\",master_password=" << mysqlpp::quote << stored
                   << ", master_use_gtid=slave_pos" << timing;
            if (!stored.empty()) OPENSSL_cleanse(&stored[0], stored.size());
            wexldb::appendReplicaTls(change, ca);
            change << ";";
            runOn(shortLived, change.str(), true, true);
        } else if (!timed || !secured) {
            // A replica set up elsewhere (the tool, an older server) keeps its
            // source and position; its timing is made short and its link TLS.
            mysqlpp::Query change = shortLived.query();
            change << "change master to master_use_gtid=slave_pos" << timing;
            wexldb::appendReplicaTls(change, ca);
            change << ";";
            runOn(shortLived, change.str(), true);
        }
        runOn(shortLived, "start slave;", true);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    TRACE_LOG(20, "SqlFunctiond::StartSlave end");
}

int SqlFunctiond::globalReadOnly()
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select @@global.read_only;";
        const mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) throw Cerror(-1, "select @@global.read_only gave no row", kErrorFile, __LINE__);
        return std::atoi(std::string(rows[0][0].data(), rows[0][0].length()).c_str()) != 0 ? 1 : 0;
    } catch (...) {
        translateException(__LINE__);
    }
    return -1;
}

SqlFunctiond::ReplicaStatus SqlFunctiond::getReplicaStatus(const char* host, const char* user, const char* password)
{
    ReplicaStatus status;
    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(*this, shortLived, host, user, password);
        const mysqlpp::StoreQueryResult flag = runOn(shortLived, "select @@global.read_only;", false);
        if (!flag.empty())
            status.readOnly = std::atoi(std::string(flag[0][0].data(), flag[0][0].length()).c_str());
        const mysqlpp::StoreQueryResult up = runOn(shortLived, "show global status like 'Uptime';", false);
        if (!up.empty())
            status.uptime = std::strtoll(std::string(up[0][1].data(), up[0][1].length()).c_str(), nullptr, 10);
        const mysqlpp::StoreQueryResult rows = runOn(shortLived, "show slave status;", false);
        if (rows.empty()) return status;
        const mysqlpp::Row& row = rows[0];
        auto text = [&](const char* name) {
            const mysqlpp::String& v = row[name];
            return std::string(v.data(), v.length());
        };
        status.configured = true;
        status.source = text("Master_Host");
        status.ioRunning = text("Slave_IO_Running");
        status.sqlRunning = text("Slave_SQL_Running");
        status.ioErrno = static_cast<unsigned int>(std::strtoul(text("Last_IO_Errno").c_str(), nullptr, 10));
        status.sqlErrno = static_cast<unsigned int>(std::strtoul(text("Last_SQL_Errno").c_str(), nullptr, 10));
        status.ioError = text("Last_IO_Error");
        status.sqlError = text("Last_SQL_Error");
        if (!row["Seconds_Behind_Master"].is_null())
            status.lagSeconds = std::strtol(text("Seconds_Behind_Master").c_str(), nullptr, 10);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    return status;
}

SqlFunctiond::DatabaseSnapshot SqlFunctiond::readDatabaseSnapshot(const char* host, const char* user,
                                                                  const char* password, bool checksums)
{
    DatabaseSnapshot snapshot;
    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(*this, shortLived, host, user, password, kSnapshotReadSeconds);
        const mysqlpp::StoreQueryResult position = runOn(shortLived, "select @@global.gtid_current_pos;", false);
        // Each server lists the domains in its own order.
        const std::vector<std::string> items = wexldb::sortedList(
            position.empty() ? std::string() : std::string(position[0][0].data(), position[0][0].length()));
        for (const std::string& item : items) snapshot.transactions += (snapshot.transactions.empty() ? "" : ",") + item;
        if (checksums) {
            // Stored columns only: a virtual column is computed from the
            // others, and CHECKSUM TABLE gives tables that have one different
            // figures for the same rows. So each table's figure is its row
            // count and the sum of a CRC32 of every row's stored values.
            const mysqlpp::StoreQueryResult columns = runOn(
                shortLived,
                "select c.table_name, c.column_name from information_schema.columns c join "
                "information_schema.tables t on t.table_schema = c.table_schema and t.table_name = c.table_name "
                "where c.table_schema = 'wexl' and t.table_type = 'BASE TABLE' and c.extra not like '%VIRTUAL%' "
                "order by c.table_name, c.ordinal_position;",
                false);
            std::map<std::string, std::string> rowText;  // table -> concat_ws(...) of its compared columns
            for (const mysqlpp::Row& row : columns) {
                const std::string table(row[0].data(), row[0].length());
                const std::string column(row[1].data(), row[1].length());
                if (!comparedColumn(table, column)) continue;
                std::string& text = rowText[table];
                // The NULL flag keeps a NULL apart from an empty value.
                text += (text.empty() ? "" : ", ") + std::string("isnull(`") + column + "`), `" + column + "`";
            }
            for (const auto& table : rowText) {
                const mysqlpp::StoreQueryResult figure = runOn(
                    shortLived,
                    "select concat(count(*), '/', coalesce(sum(crc32(concat_ws('|', " + table.second +
                        "))), 0)) from wexl.`" + table.first + "`;",
                    false);
                snapshot.checksums[table.first] =
                    figure.empty() ? "" : std::string(figure[0][0].data(), figure[0][0].length());
            }
            // The rows' figures miss a column that differs in an empty table,
            // or in its type only: each table's columns are compared too.
            runOn(shortLived, "set session group_concat_max_len = 1048576;", false);
            const mysqlpp::StoreQueryResult definitions = runOn(
                shortLived,
                "select c.table_name, crc32(group_concat(concat_ws('|', c.column_name, c.column_type, "
                "c.is_nullable, ifnull(c.column_default, '-'), c.extra, ifnull(c.generation_expression, '-')) "
                "order by c.ordinal_position separator '\\n')) from information_schema.columns c join "
                "information_schema.tables t on t.table_schema = c.table_schema and t.table_name = c.table_name "
                "where c.table_schema = 'wexl' and t.table_type = 'BASE TABLE' group by c.table_name;",
                false);
            for (const mysqlpp::Row& row : definitions)
                snapshot.definitions[std::string(row[0].data(), row[0].length())] =
                    std::string(row[1].data(), row[1].length());
        }
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    return snapshot;
}

void accountpw::giveReplicaPassword(SqlFunctiond& database, const std::string& host, const std::string& adminPassword)
{
    mysqlpp::Connection shortLived(true);
    CCommonData* common = database.commonData();
    std::string stored = common != nullptr ? held(*common, Account::Replication) : std::string();
    try {
        openShortLived(database, shortLived, host.c_str(), wexldb::kAdministrationUser, adminPassword.c_str());
        runOn(shortLived, "stop slave;", true);
        mysqlpp::Query change = shortLived.query();
        // Source, position and TLS stay as they are.
        change << "change master to master_password=" << mysqlpp::quote << stored << ";";
        runOn(shortLived, change.str(), true, true);
        runOn(shortLived, "start slave;", true);
    } catch (const mysqlpp::ConnectionFailed& e) {
        if (!stored.empty()) OPENSSL_cleanse(&stored[0], stored.size());
        throw Cerror(e.errnum(), e.what(), SqlFunctiond::kErrorFile, __LINE__);
    } catch (const mysqlpp::Exception& e) {
        if (!stored.empty()) OPENSSL_cleanse(&stored[0], stored.size());
        throw Cerror(static_cast<int>(shortLived.errnum()), e.what(), SqlFunctiond::kErrorFile, __LINE__);
    }
    if (!stored.empty()) OPENSSL_cleanse(&stored[0], stored.size());
}
