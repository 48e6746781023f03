#include "dbSync.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "comcConfig.h"
#include "dbSession.h"
#include "environment.h"
#include "localCommand.h"
#include "serverSites.h"
#include "sshSession.h"

namespace {

// The option file sent to the peer for its client programs; removed again.
constexpr const char* kPeerOptionFile = "/home/wexl/DBSync/.wexladmin.cnf";

bool makeFolder(const std::string& path, mode_t mode)
{
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return chmod(path.c_str(), mode) == 0;
}

std::string parentOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

int fail(const std::string& message)
{
    std::cerr << message << "\n";
    return 1;
}

// A remote command that must succeed; its output goes to standard error.
bool runRemote(COMCConfig& config, SshSession* session, const std::string& command, const char* what)
{
    const int status = config.SSHExec(session, command);
    if (status != 0) std::cerr << what << " failed on the peer server (status " << status << ")\n";
    return status == 0;
}

void execute(mysqlpp::Connection& connection, const std::string& statement)
{
    mysqlpp::Query query = connection.query(statement);
    query.exec();
}

// Points `replica` at `master` with the replication account. After
// "reset master" on both sides neither holds the GTIDs a replica remembers,
// so its position is cleared first.
void changeMaster(mysqlpp::Connection& replica, const std::string& master, const std::string& password)
{
    execute(replica, "set global gtid_slave_pos=''");
    mysqlpp::Query query = replica.query();
    query << "change master to master_host=" << mysqlpp::quote << master << ", master_user="
          << mysqlpp::quote << std::string(wexldb::kReplicationUser) << ", master_password=" << mysqlpp::quote
          << password << ", master_use_gtid=slave_pos";
    query.exec();
}

// Each server hands out every second auto-increment id, from its own offset
// (site 2000: 1, 2001: 2), so rows written on both sides while the link was
// down never share an id. Also in force for sessions opened from now on.
void setAutoIncrement(mysqlpp::Connection& side, int offset)
{
    execute(side, "set global auto_increment_increment = 2");
    execute(side, "set global auto_increment_offset = " + std::to_string(offset));
}

int siteOffset(const std::vector<ServerSite>& sites, const std::string& ip)
{
    for (const ServerSite& site : sites)
        if (site.ip == ip) return site.siteId == 2001 ? 2 : 1;
    return 1;
}

std::string serverId(mysqlpp::Connection& side)
{
    const mysqlpp::StoreQueryResult rows = side.query("select @@global.server_id").store();
    return rows.empty() ? "" : std::string(rows[0][0].data(), rows[0][0].length());
}

}  // namespace

uint32_t GetTheIp()
{
    char name[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (gethostname(name, sizeof(name) - 1) != 0 || getaddrinfo(name, nullptr, &hints, &found) != 0 ||
        found == nullptr)
        throw ToolFailure("Error in gethostbyname please check /etc/hosts config file");
    const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return address;
}

int syncDB(COMCConfig& config)
{
    const uint32_t self = GetTheIp();
    std::string version;
    std::vector<ServerSite> sites;
    try {
        const mysqlpp::StoreQueryResult rows = config.primary().query("SELECT db_version FROM wexl_config").store();
        if (rows.empty()) return fail("db_version field at wexl_config table is empty!!");
        version.assign(rows[0][0].data(), rows[0][0].length());
    } catch (const mysqlpp::Exception& e) {
        return fail(std::string("Error: ") + e.what());
    }
    const std::string localSync = feldrundPath(kSyncFolder);
    if (!makeFolder(localSync, 0700)) return fail("Cannot make the folder " + localSync);
    // In the transfer folder, which is mirrored at the end: it goes before that.
    auto loginFile = std::make_unique<ClientOptionFile>(localSync, wexldb::kAdministrationUser, config.adminPassword(),
                                                        wexldb::kDatabaseHost);
    const ClientOptionFile& login = *loginFile;

    if (version != kSchemaVersion) {
        const int status = runProgram({"mariadb", login.argument(), "wexl"}, feldrundPath(kSchemaUpgradeScript));
        if (status != 0) return fail("The schema upgrade failed (mariadb status " + std::to_string(status) + ")");
    }
    try {
        sites = readServerSites(config.primary());
    } catch (const mysqlpp::Exception& e) {
        return fail(std::string("Error: ") + e.what());
    }
    if (sites.empty()) return fail("System Parameters table is empty!!");
    std::string own, peer, why;
    if (!splitServerSites(sites, self, own, peer, why)) return fail("Nothing was synchronised: " + why);
    if (peer == "0.0.0.0") {
        std::cout << "IMPORTANT: Please restart the OMC server service" << std::endl;
        return 0;
    }
    std::unique_ptr<SshSession> remote = config.SSHConnect(peer);
    if (!remote) return fail("Error while making SSH connection");
    std::cout << "Starting databases synchronization ..." << std::endl;

    // This host's dump, its copy and the peer's safety dump come first: the
    // peer's database is dropped only when all three are there.
    const std::string localDump = feldrundPath(kSyncDump);
    const int dumped = runProgram({"mariadb-dump", login.argument(), "wexl"}, std::string(), localDump + ".tmp");
    if (dumped != 0 || rename((localDump + ".tmp").c_str(), localDump.c_str()) != 0) {
        unlink((localDump + ".tmp").c_str());
        return fail("Database dump failed!");
    }
    const std::string peerFolder = shellQuote(kSyncFolder);
    const std::string peerOptions = shellQuote(kPeerOptionFile);
    if (!runRemote(config, remote.get(), "umask 077 && mkdir -p " + peerFolder + " && chmod 700 " + peerFolder,
                   "Making the transfer folder"))
        return 1;
    if (!remote->sendFile(localDump, kSyncDump)) return fail("Sending the dump to " + peer + " failed");
    if (!remote->sendFile(login.path(), kPeerOptionFile)) return fail("Sending the login to " + peer + " failed");
    const std::string client = "--defaults-extra-file=" + std::string(kPeerOptionFile);
    const std::string safety = shellQuote(kSafetyDump);
    const std::string safetyTemporary = shellQuote(std::string(kSafetyDump) + ".tmp");
    if (!runRemote(config, remote.get(),
                   "umask 077 && mkdir -p " + shellQuote(parentOf(kSafetyDump)) + " && mariadb-dump " +
                       shellQuote(client) + " wexl > " + safetyTemporary + " && mv -f " + safetyTemporary + " " +
                       safety,
                   "The safety dump")) {
        config.SSHExec(remote.get(), "rm -f " + peerOptions);
        return 1;
    }
    std::cout << "Backup " << peer << " database to " << kSafetyDump << std::endl;

    int result = 0;
    try {
        mysqlpp::Connection& local = config.secondary();
        mysqlpp::Connection other(true);
        wexldb::connectPinned(other, "mysql", peer, wexldb::kAdministrationUser, config.adminPassword());
        // A replica skips every event that carries its own server id: two
        // databases with one id would replicate nothing, silently.
        if (serverId(local) == serverId(other)) {
            config.SSHExec(remote.get(), "rm -f " + peerOptions);
            return fail("Both databases have server id " + serverId(local) +
                        "; give each its own (scripts/run derives it from the host's address) and run db_synch again");
        }
        for (mysqlpp::Connection* side : {&local, &other}) execute(*side, "stop slave");
        for (mysqlpp::Connection* side : {&local, &other}) execute(*side, "reset slave");
        execute(other, "drop database if exists wexl");
        execute(other, "create database wexl character set utf8mb4");
        if (!runRemote(config, remote.get(), "mariadb " + shellQuote(client) + " wexl < " + shellQuote(kSyncDump),
                       "Loading the database")) {
            result = 1;
        } else {
            for (mysqlpp::Connection* side : {&local, &other}) execute(*side, "reset master");
            setAutoIncrement(local, siteOffset(sites, own));
            setAutoIncrement(other, siteOffset(sites, peer));
            changeMaster(other, own, config.replicationPassword());
            changeMaster(local, peer, config.replicationPassword());
            std::cout << "Starting databases replication process ..." << std::endl;
            for (mysqlpp::Connection* side : {&local, &other}) execute(*side, "start slave");
        }
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        result = 1;
    }
    config.SSHExec(remote.get(), "rm -f " + peerOptions);
    loginFile.reset();
    if (result != 0) return 1;

    if (config.FolderSync(feldrundPath("/home/wexl"), "/home/wexl", peer) != 0)
        return fail("Mirroring /home/wexl to " + peer + " failed");
    std::cout << "Database and Files synchronization process has been successfully completed.\n"
              << "IMPORTANT: Please Restart the OMC server service on both OMC servers" << std::endl;
    return 0;
}

namespace {

std::string column(const mysqlpp::StoreQueryResult& rows, const char* name)
{
    for (size_t i = 0; i < rows.num_fields(); ++i)
        if (rows.field_name(i) == name) return std::string(rows[0][i].data(), rows[0][i].length());
    return "";
}

// The replica's state in a few lines: threads, lag, the last error of each.
void printReplicaSummary(const mysqlpp::StoreQueryResult& rows)
{
    std::cout << "\n\nreplica:\n--------\n";
    if (rows.empty()) {
        std::cout << "no replica is configured: this database replicates from no other\n";
        return;
    }
    const std::string lag = column(rows, "Seconds_Behind_Master");
    std::cout << "source: " << column(rows, "Master_Host") << "\n"
              << "IO thread: " << column(rows, "Slave_IO_Running") << "\n"
              << "SQL thread: " << column(rows, "Slave_SQL_Running") << "\n"
              << "lag: " << (lag.empty() ? std::string("unknown (not replicating)") : lag + " s") << "\n";
    for (const char* side : {"IO", "SQL"}) {
        const std::string number = column(rows, (std::string("Last_") + side + "_Errno").c_str());
        std::cout << side << " error: "
                  << (number.empty() || number == "0"
                          ? std::string("none")
                          : number + " " + column(rows, (std::string("Last_") + side + "_Error").c_str()))
                  << "\n";
    }
}

}  // namespace

void DBReplicationStatus(COMCConfig& config)
{
    struct Part {
        const char* statement;
        const char* title;
        const char* rule;
    };
    for (const Part& part : {Part{"show master status", "show master status:", "-------------------"},
                             Part{"show slave status", "show slave status:", "------------------"}}) {
        const mysqlpp::StoreQueryResult rows = config.secondary().query(part.statement).store();
        if (part.statement == std::string("show slave status")) printReplicaSummary(rows);
        if (rows.empty()) continue;
        std::cout << "\n\n" << part.title << "\n" << part.rule << "\n";
        for (size_t i = 0; i < rows.num_fields(); ++i)
            std::cout << rows.field_name(i) << ": " << std::string(rows[0][i].data(), rows[0][i].length()) << "\n";
    }
    std::cout << std::flush;
}

int SyncDb::Run()
{
    return syncDB(COMCConfig::Instance());
}

int DbReplic::Run()
{
    DBReplicationStatus(COMCConfig::Instance());
    return 0;
}
