// Replication control: the local MariaDB as master (read_only 0, no slave) or
// as replication slave of the peer server (read_only 1). Each call opens a
// short-lived connection of its own, with no database selected.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbSession.h"
#include "log.h"
#include "sharedHelpers.h"

namespace {

// Runs one statement alone on the short-lived connection; `secret` masks the
// quoted values in the statement trace.
mysqlpp::StoreQueryResult runOn(mysqlpp::Connection& connection, const std::string& statement, bool trace,
                                bool secret = false)
{
    // The masked text is built only when trace 29 is on and goes only to the log; the statement
    // that runs below is the unmasked one.
    if (trace && printingArray[29]) {
        const std::string shown = secret ? redactStatementLiterals(statement) : statement;
        TRACE_LOG(29, "%s\n", shown.c_str());
    }
    mysqlpp::Query query = connection.query();
    query << statement;
    // Statements without a result set, such as "stop slave;", come back as an empty result. The
    // callers open their connections with exceptions on, so a failed statement throws and is not
    // mistaken for one without rows.
    return query.store();
}

// Null arguments become empty strings here, because a std::string must not be built from a null
// pointer.
void openShortLived(mysqlpp::Connection& connection, const char* host, const char* user, const char* password)
{
    wexldb::connectPinned(connection, "", host ? host : "", user ? user : "", password ? password : "");
}

}  // namespace

// Sets only the read_only switch, 1 to refuse ordinary writes and 0 to accept them, and leaves the
// replication threads as they are. The flag goes into the statement unchecked, so callers pass 0
// or 1.
void SqlFunctiond::StopStartReadOnly(const char* host, const char* user, const char* password, int flag)
{
    TRACE_LOG(20, "SqlFunctiond::StopStartReadOnly begin");
    TRACE_LOG(25, "SqlFunctiond:: StopStartReadOnly{%d}", flag);
    // Declared outside the try because the handler still needs the connection the error came from.
    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(shortLived, host, user, password);
        runOn(shortLived, "set global read_only = " + std::to_string(flag) + ";", true);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    TRACE_LOG(20, "SqlFunctiond::StopStartReadOnly end");
}

// Makes the local server a master. Replication stops before read_only is lifted, so ordinary
// writes are not let in while the peer's changes are still being applied; if the stop throws,
// read_only keeps its value.
void SqlFunctiond::StopSlave(const char* host, const char* user, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::StopSlave begin");
    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(shortLived, host, user, password);
        TRACE_LOG(29, "SqlFunctiond::StopSlave 1");
        runOn(shortLived, "stop slave;", false);
        TRACE_LOG(29, "SqlFunctiond::StopSlave 2");
        runOn(shortLived, "set global read_only = 0;", true);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    TRACE_LOG(20, "SqlFunctiond::StopSlave end");
}

// Makes the local server a replica of the peer. It checks the peer on the object's own connection
// first, then repoints replication only if it follows another master, and in both cases ends with
// read_only set and the slave started.
void SqlFunctiond::StartSlave(in_addr& peer, const char* host, const char* user, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::StartSlave begin");
    const std::string peerText = dottedAddress(peer.s_addr);
    // Replication follows only a server site the database knows: a peer
    // address that came from a message cannot point it anywhere else.
    try {
        mysqlpp::Query check = newQuery();
        check << "select site_id from omc_server_sites where omc_server_ip = INET_NTOA("
              << static_cast<unsigned long>(ntohl(peer.s_addr)) << ");";
        if (runStored(check).empty())
            throw Cerror(-24, "StartSlave: peer " + peerText + " is not a server site", kErrorFile, __LINE__);
    } catch (...) {
        // This must leave by throwing: if it returned, the code below would go on with a peer that
        // failed the check.
        translateException(__LINE__);
    }

    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(shortLived, host, user, password);
        mysqlpp::StoreQueryResult status = runOn(shortLived, "show slave status;", true);
        bool pointsAtPeer = false;
        // No row means no master was ever configured: there is nothing to stop, and the change
        // below is needed.
        if (!status.empty()) {
            const std::string masterHost(status[0].at(1).data(), status[0].at(1).length());
            TRACE_LOG(25, "SqlFunctiond:: MASTER_HOST:%s", masterHost.c_str());
            in_addr current{};
            // Addresses are compared as numbers, not as text. A master given by host name does not
            // parse and so counts as another master.
            pointsAtPeer = inet_pton(AF_INET, masterHost.c_str(), &current) == 1 && current.s_addr == peer.s_addr;
            // MariaDB refuses to change the master or gtid_slave_pos while the slave threads run.
            if (!pointsAtPeer) runOn(shortLived, "stop slave;", true);
        }
        if (!pointsAtPeer) {
            TRACE_LOG(25, "SqlFunctiond:: changing master to %s", peerText.c_str());
            // A position remembered from another master means nothing on
            // this one (and makes the connect fail with 1236). Replicating
            // the same peer again keeps it: the replica resumes by GTID
            // exactly after the last transaction it applied.
            runOn(shortLived, "set global gtid_slave_pos = '';", true);
            // The length is bounded by the field, so a password that fills it without a terminator
            // is not read past its end.
            const char* stored = m_commonData ? m_commonData->replicationPassword : "";
            const size_t length = m_commonData ? strnlen(stored, sizeof(m_commonData->replicationPassword)) : 0;
            mysqlpp::Query change = shortLived.query();
            change << "change master to master_host=\"" << peerText
                   << "\", master_user=\"replicuser\",master_password=" << mysqlpp::quote
                   << std::string(stored, length) << ", master_use_gtid=slave_pos;";
            // The statement carries the replication password, so its quoted values are masked in
            // the trace.
            runOn(shortLived, change.str(), true, true);
        }
        // Set before the slave starts, so that no ordinary write slips in once replication runs;
        // the replication threads themselves are not held back by read_only.
        runOn(shortLived, "set global read_only = 1;", true);
        runOn(shortLived, "start slave;", true);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    TRACE_LOG(20, "SqlFunctiond::StartSlave end");
}

// Reads the replication state without changing it. With no slave configured, the status is
// returned as constructed.
SqlFunctiond::ReplicaStatus SqlFunctiond::getReplicaStatus(const char* host, const char* user, const char* password)
{
    ReplicaStatus status;
    mysqlpp::Connection shortLived(true);
    try {
        openShortLived(shortLived, host, user, password);
        const mysqlpp::StoreQueryResult rows = runOn(shortLived, "show slave status;", false);
        if (rows.empty()) return status;
        const mysqlpp::Row& row = rows[0];
        // Columns are taken by name, so their position in the reply does not matter.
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
        // The server reports NULL when it cannot tell the lag, for example with the SQL thread
        // stopped; lagSeconds then keeps its initial value.
        if (!row["Seconds_Behind_Master"].is_null())
            status.lagSeconds = std::strtol(text("Seconds_Behind_Master").c_str(), nullptr, 10);
    } catch (...) {
        translateException(__LINE__, shortLived);
    }
    return status;
}
