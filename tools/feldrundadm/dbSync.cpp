#include "dbSync.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "comcConfig.h"
#include "databaseAccounts.h"
#include "dbSession.h"
#include "environment.h"
#include "localCommand.h"
#include "pairKeyLine.h"
#include "rootFolder.h"
#include "schemaVersion.h"
#include "serverReload.h"
#include "serverSites.h"
#include "sshSession.h"

namespace {

// The option file sent to the peer for its client programs; removed again.
constexpr const char* kPeerOptionFile = "/opt/Calvorin/tpw2600/feldrund/DBSync/.wexladmin.cnf";

// Runs `work` when it goes, unless it was run before.
class AtEnd {
public:
    explicit AtEnd(std::function<void()> work) : m_work(std::move(work)) {}
    ~AtEnd() { now(); }
    AtEnd(const AtEnd&) = delete;
    AtEnd& operator=(const AtEnd&) = delete;
    void now()
    {
        if (m_work) m_work();
        m_work = nullptr;
    }

private:
    std::function<void()> m_work;
};

std::string parentOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// What older installations left in the download account's home, removed
// under descriptors: a link there is removed itself, never followed.
void removeOldLocalSyncFiles()
{
    const std::string home = feldrundPath(parentOf(kOldSyncFolder));
    const int homeFd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (homeFd < 0) return;
    const std::string folderName = std::string(kOldSyncFolder).substr(std::string(kOldSyncFolder).rfind('/') + 1);
    const int old = openat(homeFd, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (old >= 0) {
        for (const char* name : {"wexldb.sql", "wexldb.sql.tmp", ".wexladmin.cnf"}) unlinkat(old, name, 0);
        close(old);
        unlinkat(homeFd, folderName.c_str(), AT_REMOVEDIR);
    }
    close(homeFd);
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

// MariaDB refuses a statement on the replica's settings or position while the
// replica runs (ER_SLAVE_MUST_STOP: "... you have a running slave ...; run
// STOP SLAVE first").
constexpr unsigned int kReplicaMustStop = 1198;
constexpr int kStopTries = 10;

// Runs `statement` with the replica of `side` stopped. The server running on
// that host starts its replica again whenever it takes up its role or its
// link, at any moment: a replica started since the stop is stopped again and
// the statement repeated. (The caller starts both replicas at its end.)
void whileStopped(mysqlpp::Connection& side, const std::string& statement)
{
    for (int attempt = 1;; ++attempt) {
        execute(side, "stop slave");
        try {
            execute(side, statement);
            return;
        } catch (const mysqlpp::BadQuery& e) {
            if (e.errnum() != static_cast<int>(kReplicaMustStop) || attempt >= kStopTries) throw;
        }
    }
}

// Points `replica` at `master` with the replication account, over TLS: the
// replica accepts only a certificate that the pair's certificate authority
// (the one its own database is set up with) signed for `master`'s address,
// and is not pointed anywhere when its database has none. After
// "reset master" on both sides neither holds the GTIDs a replica remembers,
// so its position is cleared first. A replica whose source restarts must be
// back within seconds, not after the default minute between retries.
void changeMaster(mysqlpp::Connection& replica, const std::string& master, const std::string& password)
{
    const std::string ca = wexldb::replicaCaFile(replica);
    if (ca.empty())
        throw mysqlpp::BadQuery("a database has no certificate authority (ssl_ca) and would replicate " + master +
                                " without TLS: run scripts/run on both hosts (docs/server.md, \"A redundant pair\")");
    mysqlpp::Query query = replica.query();
    query << "change master to master_host=" << mysqlpp::quote << master << ", master_user="
          << mysqlpp::quote << std::string(wexldb::kReplicationUser) << ", master_password=" << mysqlpp::quote
          << password << ", master_use_gtid=slave_pos, master_connect_retry=2, master_heartbeat_period=2";
    wexldb::appendReplicaTls(query, ca);
    const std::string change = query.str();
    // Both with the replica stopped; a replica started between them would
    // take up the old position again, so both are repeated together.
    for (int attempt = 1;; ++attempt) {
        try {
            whileStopped(replica, "set global gtid_slave_pos=''");
            execute(replica, "set global replicate_ignore_table='" + wexldb::ownSessionFilter() + "'");
            execute(replica, change);
            return;
        } catch (const mysqlpp::BadQuery& e) {
            if (e.errnum() != static_cast<int>(kReplicaMustStop) || attempt >= kStopTries) throw;
        }
    }
}

// Each server hands out every second auto-increment id, from its own offset
// (site 2000: 1, 2001: 2), so rows written on both sides while the link was
// down never share an id, and writes in a GTID domain of its own (the same
// number), so each side's transactions keep their own sequence. In force for
// sessions opened from now on; scripts/run keeps the same in the option file.
// Set as root: the administration account may not set them.
void setSiteSettings(mysqlpp::Connection& root, int offset)
{
    for (const std::string& statement : siteSettingStatements(offset)) execute(root, statement);
}

// The peer database's unix socket, where its root logs in by the SSH session
// (root there too); empty when it names none.
std::string peerSocket(mysqlpp::Connection& peer)
{
    const mysqlpp::StoreQueryResult rows = peer.query("select @@global.socket").store();
    return rows.empty() ? std::string() : std::string(rows[0][0].data(), rows[0][0].length());
}

// The same on the peer: as its root, through its database's unix socket.
bool setPeerSiteSettings(COMCConfig& config, SshSession* session, mysqlpp::Connection& peer, int offset)
{
    const std::string socket = peerSocket(peer);
    std::string statements;
    for (const std::string& statement : siteSettingStatements(offset)) statements += statement + ";";
    return !socket.empty() &&
           runRemote(config, session,
                     "mariadb --no-defaults " + shellQuote("--socket=" + socket) + " -uroot -e " +
                         shellQuote(statements),
                     "Setting the site's auto-increment offset and GTID domain");
}

std::string siteAddress(const std::vector<ServerSite>& sites, int siteId)
{
    for (const ServerSite& site : sites)
        if (site.siteId == siteId) return site.ip;
    return "0.0.0.0";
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

std::string text(const mysqlpp::String& value)
{
    return value.is_null() ? std::string() : std::string(value.data(), value.length());
}

PeerLogState peerLogState(mysqlpp::Connection& local, mysqlpp::Connection& peer)
{
    PeerLogState state;
    const mysqlpp::StoreQueryResult theirs =
        peer.query("select @@global.log_bin, @@global.gtid_domain_id, @@global.gtid_binlog_pos").store();
    const mysqlpp::StoreQueryResult ours = local.query("select @@global.gtid_slave_pos").store();
    if (!theirs.empty()) {
        state.binaryLog = text(theirs[0][0]) == "1";
        state.domain = static_cast<uint32_t>(std::strtoul(text(theirs[0][1]).c_str(), nullptr, 10));
        state.binlogPos = text(theirs[0][2]);
    }
    if (!ours.empty()) state.slavePos = text(ours[0][0]);
    return state;
}

// A decimal number of at most `max` at `at`, which it passes.
bool readNumber(const std::string& text, size_t& at, uint64_t max, uint64_t& value)
{
    const size_t begin = at;
    value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return at > begin;
}

bool blank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

std::string gtid(uint32_t domain, uint32_t server, uint64_t sequence)
{
    return std::to_string(domain) + "-" + std::to_string(server) + "-" + std::to_string(sequence);
}

}  // namespace

bool parseGtidList(const std::string& text, std::map<uint32_t, GtidPosition>& positions)
{
    positions.clear();
    std::map<uint32_t, GtidPosition> found;
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && blank(text[at])) ++at;
    };
    skipBlanks();
    while (at < text.size()) {
        uint64_t domain = 0, server = 0, sequence = 0;
        if (!readNumber(text, at, UINT32_MAX, domain) || at >= text.size() || text[at++] != '-' ||
            !readNumber(text, at, UINT32_MAX, server) || at >= text.size() || text[at++] != '-' ||
            !readNumber(text, at, UINT64_MAX, sequence))
            return false;
        GtidPosition& position = found[static_cast<uint32_t>(domain)];
        if (sequence >= position.sequence) position = GtidPosition{static_cast<uint32_t>(server), sequence};
        skipBlanks();
        if (at == text.size()) break;
        if (text[at++] != ',') return false;
        skipBlanks();
        if (at == text.size()) return false;
    }
    positions = std::move(found);
    return true;
}

std::string discardedLine(const std::string& peer, const PeerLogState& state)
{
    const std::string head = "The database of " + peer + " is replaced by this one. ";
    const std::string kept = peer + ":" + kSafetyDump;
    const std::string all =
        head + "All of its own transactions had reached this database; its data are kept in " + kept;
    auto unknown = [&](const std::string& why) {
        return head + "Whether all of its own transactions reached this database cannot be told (" + why +
               "); its data are kept in " + kept;
    };
    if (!state.binaryLog) return unknown("it keeps no binary log");
    std::map<uint32_t, GtidPosition> written, applied;
    if (!parseGtidList(state.binlogPos, written))
        return unknown("its binary log position \"" + state.binlogPos + "\" cannot be read");
    if (!parseGtidList(state.slavePos, applied))
        return unknown("this database's replica position \"" + state.slavePos + "\" cannot be read");
    const auto last = written.find(state.domain);
    if (last == written.end()) return all;  // it wrote nothing of its own since its binary log began
    const auto done = applied.find(state.domain);
    if (done == applied.end())
        return unknown("this database never replicated its GTID domain " + std::to_string(state.domain));
    const GtidPosition& end = last->second;
    if (done->second.sequence > end.sequence)
        return unknown("this database's replica position " +
                       gtid(state.domain, done->second.server, done->second.sequence) +
                       " lies past its last transaction " + gtid(state.domain, end.server, end.sequence) +
                       ": its binary log began anew since");
    if (done->second.sequence == end.sequence) return all;
    const uint64_t missing = end.sequence - done->second.sequence;
    const std::string range = missing == 1 ? gtid(state.domain, end.server, end.sequence)
                                           : gtid(state.domain, end.server, done->second.sequence + 1) + " to " +
                                                 gtid(state.domain, end.server, end.sequence);
    return head + std::to_string(missing) + " of its own transactions never reached this database (GTID " + range +
           "); they are kept, with all its data, in " + kept;
}

std::string ioThreadShown(const std::string& running, const std::string& lastErrno)
{
    const bool failed = !lastErrno.empty() && lastErrno != "0";
    if (!failed && (running == "Connecting" || running == "Preparing")) return "starting";
    return running;
}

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

// Stops and forgets the database's replica; the address it replicated from,
// empty when it had none.
static std::string removeReplica(mysqlpp::Connection& root)
{
    mysqlpp::Query status = root.query("show slave status");
    const mysqlpp::StoreQueryResult rows = status.store();
    if (rows.empty()) return "";
    const mysqlpp::String& from = rows[0]["Master_Host"];
    const std::string source(from.data(), from.length());
    root.query("stop slave").exec();
    root.query("reset slave all").exec();
    return source;
}

bool followServerSites(COMCConfig& config)
{
    std::vector<ServerSite> sites;
    std::string own, peer, why;
    try {
        sites = readServerSites(config.primary());
        if (!splitServerSites(sites, GetTheIp(), own, peer, why)) {
            std::cout << "This database's accounts stay as they are: " << why << std::endl;
            return true;
        }
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return false;
    } catch (const ToolFailure& e) {
        std::cout << "This database's accounts stay as they are: " << e.what() << std::endl;
        return true;
    }
    if (peer == "0.0.0.0" || peer == own) peer.clear();
    std::string formerSource;
    try {
        mysqlpp::Connection root(true);
        connectDatabaseRoot(root);
        allowPeerAccounts(root, peer, config.adminPassword(), config.replicationPassword());
        setSiteSettings(root, siteOffset(sites, own));
        // Without a peer this database replicates from no one: a replica of
        // the former peer would only retry it and keep the watch alarmed.
        if (peer.empty()) formerSource = removeReplica(root);
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return false;
    } catch (const ToolFailure& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return false;
    }
    if (peer.empty()) {
        std::cout << "This database lets wexladmin and replicuser in from this host only (no peer server)"
                  << std::endl;
        if (!formerSource.empty())
            std::cout << "This database no longer replicates from the former peer " << formerSource
                      << " (STOP SLAVE; RESET SLAVE ALL)" << std::endl;
    } else {
        std::cout << "This database lets wexladmin and replicuser in from this host and the peer server " << peer
                  << std::endl;
    }
    // The pair's key follows at once: root logs in here with it from the peer only.
    const std::string keys = rootAuthorizedKeys();
    const std::string fault = authorizePairKey(peer, keys);
    if (!fault.empty()) {
        std::cerr << "Error: the pair's key line in " << keys << " is not changed: " << fault << "\n";
        return false;
    }
    return true;
}

int syncDB(COMCConfig& config, SyncAlone alone)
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
    const RootFolder transfer(kSyncFolder, RootFolder::Missing::Make);
    if (!transfer.ok()) return fail(transfer.why() + "\nNothing was synchronised");
    const std::string& localSync = transfer.path();
    const int syncFolder = transfer.fd();
    // Whatever happens, no dump stays here.
    AtEnd localCleanup([syncFolder] { unlinkat(syncFolder, kSyncDumpName, 0); });
    removeOldLocalSyncFiles();
    auto loginFile = std::make_unique<ClientOptionFile>(localSync, wexldb::kAdministrationUser, config.adminPassword(),
                                                        wexldb::kDatabaseHost);
    const ClientOptionFile& login = *loginFile;

    // The database is brought to this release's schema before it is copied:
    // the changes since its version, and any of its version it lacks.
    if (schemaversion::compare(version, schemaversion::kCurrent) > 0)
        return fail("The database holds schema " + version + ", newer than this release's " +
                    schemaversion::kCurrent + ": nothing was synchronised");
    try {
        for (const std::string& line : schemaversion::migrate(config.primary())) std::cout << line << "\n";
    } catch (const mysqlpp::Exception& e) {
        return fail(std::string("The schema upgrade failed: ") + e.what());
    }
    try {
        sites = readServerSites(config.primary());
    } catch (const mysqlpp::Exception& e) {
        return fail(std::string("Error: ") + e.what());
    }
    if (sites.empty()) return fail("System Parameters table is empty!!");
    std::string own, peer, why;
    if (!splitServerSites(sites, self, own, peer, why)) return fail("Nothing was synchronised: " + why);
    if (!followServerSites(config)) return 1;
    if (peer == "0.0.0.0") {
        if (alone == SyncAlone::NothingToDo) {
            std::cout << "Nothing to synchronise: the peer's server site has no address (0.0.0.0); give it one "
                         "with setip -bip (or -pip) first"
                      << std::endl;
            return 1;
        }
        std::cout << serverRestartNotice("on this host") << std::endl;
        return 0;
    }
    std::unique_ptr<SshSession> remote = config.SSHConnect(peer);
    if (!remote) return fail("Error while making SSH connection");

    mysqlpp::Connection& local = config.secondary();
    mysqlpp::Connection other(true);
    // Read before the safety dump: every transaction it counts is in there.
    PeerLogState peerBefore;
    try {
        try {
            wexldb::connectPinned(other, "", peer, wexldb::kAdministrationUser, config.adminPassword());
        } catch (const mysqlpp::ConnectionFailed& e) {
            const std::string what = e.what();
            if (what.find("TLS") != std::string::npos || what.find("SSL") != std::string::npos ||
                what.find("certificate authority") != std::string::npos)
                return fail("Error: " + what + "\nThe database of " + peer +
                            " must show a certificate of the pair's certificate authority for its address: both hosts "
                            "hold the same var/pair_ca.key and var/pair_ca.pem and ran scripts/run since "
                            "(docs/server.md, \"A redundant pair\")");
            return fail(std::string("Error: ") + what + "\nThe database of " + peer +
                        " lets in only the peer its server sites name: run the same setip (feldrundadm setip -pip " +
                        siteAddress(sites, 2000) + " -bip " + siteAddress(sites, 2001) + ") on " + peer +
                        " first, then db_synch here again");
        }
        // A replica skips every event that carries its own server id: two
        // databases with one id would replicate nothing, silently.
        if (serverId(local) == serverId(other))
            return fail("Both databases have server id " + serverId(local) +
                        "; give each its own (scripts/run derives it from the host's address) and run db_synch again");
        // Both replicas are made to verify their source over TLS: refused
        // here, before anything changes, when a database has no certificates.
        for (mysqlpp::Connection* side : {&local, &other})
            if (wexldb::replicaCaFile(*side).empty())
                return fail(std::string("The database on ") + (side == &local ? own : peer) +
                            " has no certificate authority (ssl_ca), so its replica could not use TLS; run "
                            "scripts/run there (docs/server.md, \"A redundant pair\") and db_synch again");
        peerBefore = peerLogState(local, other);
    } catch (const mysqlpp::Exception& e) {
        return fail(std::string("Error: ") + e.what());
    }
    std::cout << "Starting databases synchronization ..." << std::endl;

    // This host's dump, its copy and the peer's safety dump come first: the
    // peer's database is dropped only when all three are there.
    unlinkat(syncFolder, kSyncDumpName, 0);  // left by a run that was cut off
    const int dumpFile =
        openat(syncFolder, kSyncDumpName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dumpFile < 0) return fail("Database dump failed! (" + localSync + "/" + kSyncDumpName + ": " +
                                  std::strerror(errno) + ")");
    const int dumped = runProgram({"mariadb-dump", login.argument(), "wexl"}, std::string(), dumpFile);
    if (close(dumpFile) != 0 || dumped != 0) return fail("Database dump failed!");
    const std::string localDump = localSync + "/" + kSyncDumpName;
    const std::string peerFolder = shellQuote(kSyncFolder);
    const std::string peerDump = shellQuote(kSyncDump);
    const std::string peerOptions = shellQuote(kPeerOptionFile);
    const std::string oldFolder = kOldSyncFolder;
    if (!runRemote(config, remote.get(),
                   "mkdir -p -m 700 " + peerFolder + " && chmod 700 " + peerFolder + " && rm -f " + peerDump + " " +
                       peerOptions + " " + shellQuote(oldFolder + "/wexldb.sql") + " " +
                       shellQuote(oldFolder + "/.wexladmin.cnf") + " && { rmdir " + shellQuote(oldFolder) +
                       " 2>/dev/null; true; }",
                   "Making the transfer folder"))
        return 1;
    // From here on the peer's copies go too, whatever happens.
    AtEnd peerCleanup([&] { config.SSHExec(remote.get(), "rm -f " + peerDump + " " + peerOptions); });
    if (!remote->sendFile(localDump, kSyncDump)) return fail("Sending the dump to " + peer + " failed");
    if (!remote->sendFile(login.path(), kPeerOptionFile)) return fail("Sending the login to " + peer + " failed");
    const std::string client = "--defaults-extra-file=" + std::string(kPeerOptionFile);
    const std::string safety = shellQuote(kSafetyDump);
    const std::string safetyTemporary = shellQuote(std::string(kSafetyDump) + ".tmp");
    if (!runRemote(config, remote.get(),
                   "umask 077 && mkdir -p " + shellQuote(parentOf(kSafetyDump)) + " && mariadb-dump " +
                       shellQuote(client) + " wexl > " + safetyTemporary + " && mv -f " + safetyTemporary + " " +
                       safety,
                   "The safety dump"))
        return 1;
    std::cout << "Backup " << peer << " database to " << kSafetyDump << std::endl;
    std::cout << discardedLine(peer, peerBefore) << std::endl;

    int result = 0;
    try {
        for (mysqlpp::Connection* side : {&local, &other}) whileStopped(*side, "reset slave");
        // The peer's database is replaced outside its binary log (as its
        // root, by the SSH session): a replica of it that a running server
        // starts meanwhile on this host finds neither the drop nor the load
        // to repeat here.
        const std::string socket = peerSocket(other);
        if (socket.empty()) throw ToolFailure("the peer's database names no socket, where its root would load the copy");
        const std::string rootClient = "mariadb --no-defaults " + shellQuote("--socket=" + socket) +
                                       " -uroot " + shellQuote("--init-command=SET SESSION sql_log_bin=0");
        // A drop and a load may each take longer than the session waits for
        // a silent peer: the command says "." every 5 s meanwhile (its
        // output is nothing else, and is not shown).
        std::string output;
        const int loaded = config.SSHExec(
            remote.get(),
            "( while sleep 5 >/dev/null 2>&1; do echo .; done ) & keeper=$!; " + rootClient + " -e " +
                shellQuote("DROP DATABASE IF EXISTS wexl; CREATE DATABASE wexl CHARACTER SET utf8mb4") + " && " +
                rootClient + " wexl < " + shellQuote(kSyncDump) + "; status=$?; kill $keeper; exit $status",
            output);
        if (loaded != 0) {
            std::cerr << "Loading the database failed on the peer server (status " << loaded << ")\n";
            result = 1;
        } else {
            for (mysqlpp::Connection* side : {&local, &other}) execute(*side, "reset master");
            mysqlpp::Connection root(true);
            connectDatabaseRoot(root);
            setSiteSettings(root, siteOffset(sites, own));
            if (!setPeerSiteSettings(config, remote.get(), other, siteOffset(sites, peer)))
                throw ToolFailure("the peer's site settings are not set");
            changeMaster(other, own, config.replicationPassword());
            changeMaster(local, peer, config.replicationPassword());
            std::cout << "Starting databases replication process ..." << std::endl;
            for (mysqlpp::Connection* side : {&local, &other}) execute(*side, "start slave");
        }
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        result = 1;
    } catch (const ToolFailure& e) {
        std::cerr << "Error: " << e.what() << "\n";
        result = 1;
    }
    peerCleanup.now();
    localCleanup.now();
    loginFile.reset();
    if (result != 0) return 1;

    // Only the files of the home: the SSH and transfer folders older
    // installations kept there stay out.
    if (config.FolderSync(feldrundPath("/home/wexl"), "/home/wexl", peer, {".ssh", "DBSync"}) != 0)
        return fail("Mirroring /home/wexl to " + peer + " failed");
    std::cout << "Database and Files synchronization process has been successfully completed.\n"
              << serverRestartNotice("on both servers") << std::endl;
    return 0;
}

namespace {

const mysqlpp::String* field(const mysqlpp::StoreQueryResult& rows, const char* name)
{
    for (size_t i = 0; i < rows.num_fields(); ++i)
        if (rows.field_name(i) == name) return &rows[0][i];
    return nullptr;
}

// The column's text; empty when it is missing or NULL.
std::string column(const mysqlpp::StoreQueryResult& rows, const char* name)
{
    const mysqlpp::String* value = field(rows, name);
    return value == nullptr ? std::string() : text(*value);
}

// This server site's role as the database records it, found as db_synch finds
// its own site: the row of the active system-parameters version at this
// host's address. `word` is "active" or "standby", empty when not known.
struct StoredRole {
    std::string word;
    std::string shown;
};

StoredRole storedRole(mysqlpp::Connection& wexl)
{
    uint32_t self = 0;
    try {
        self = GetTheIp();
    } catch (const ToolFailure&) {
        return {"", "unknown (this host's name does not resolve to an address)"};
    }
    mysqlpp::Query query = wexl.query();
    query << "SELECT s.site_id, s.omc_server_ip, s.omc_server_status+0 FROM omc_server_sites s "
             "JOIN system_parameters_versions v ON v.sys_params_version = s.sys_params_version "
             "WHERE v.version_type = 1 AND INET_ATON(s.omc_server_ip) = "
          << self;
    const mysqlpp::StoreQueryResult rows = query.store();
    if (rows.empty()) return {"", "unknown (no server site has this host's address)"};
    if (rows.size() > 1) return {"", "unknown (several server sites have this host's address)"};
    const std::string status = text(rows[0][2]);
    const std::string word = status == "2" ? "active" : status == "1" ? "standby" : "";
    const std::string role = word.empty() ? "unknown (stored status " + status + ")" : word;
    return {word, role + " (site " + text(rows[0][0]) + ", " + text(rows[0][1]) + ", as the server sites record it)"};
}

}  // namespace

std::string runningRoleLines(const RunningRole& running, const std::string& recorded)
{
    std::string word;
    std::string shown;
    switch (running.state) {
    case RunningRole::NotRunning:
        shown = "none (no server answers on TCP port " + std::to_string(kServerPort) + " of this host)";
        break;
    case RunningRole::NoAnswer:
        shown = "unknown (the server on TCP port " + std::to_string(kServerPort) + " of this host did not answer: " +
                running.why + ")";
        break;
    case RunningRole::Answered:
        word = running.siteMode == 1 ? "active" : running.siteMode == 0 ? "standby" : "";
        shown = (word.empty() ? "none (mode " + std::to_string(running.siteMode) + ")" : word) +
                " (as the server on this host answers now)";
        break;
    }
    std::string lines = "running role: " + shown + "\n";
    if (!word.empty() && !recorded.empty() && word != recorded)
        lines += "The server on this host runs as " + word + ", not as the server sites record it (" + recorded +
                 ")\n";
    return lines;
}

namespace {

void printServerSummary(COMCConfig& config)
{
    const mysqlpp::StoreQueryResult rows =
        config.secondary()
            .query("select @@global.read_only, @@global.gtid_domain_id, @@global.auto_increment_offset")
            .store();
    const StoredRole recorded = storedRole(config.primary());
    std::cout << "this server:\n------------\n"
              << "role: " << recorded.shown << "\n"
              << runningRoleLines(runningRoleOnThisHost(), recorded.word)
              << "read_only: " << text(rows[0][0]) << "\n"
              << "gtid_domain_id: " << text(rows[0][1]) << "\n"
              << "auto_increment_offset: " << text(rows[0][2]) << "\n";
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
              << "IO thread: " << ioThreadShown(column(rows, "Slave_IO_Running"), column(rows, "Last_IO_Errno"))
              << "\n"
              << "SQL thread: " << column(rows, "Slave_SQL_Running") << "\n"
              << "lag: " << (lag.empty() ? std::string("unknown") : lag + " s") << "\n";
    for (const char* side : {"IO", "SQL"}) {
        const std::string number = column(rows, (std::string("Last_") + side + "_Errno").c_str());
        std::cout << side << " error: "
                  << (number.empty() || number == "0"
                          ? std::string("none")
                          : number + " " + column(rows, (std::string("Last_") + side + "_Error").c_str()))
                  << "\n";
    }
}

void printRows(const mysqlpp::StoreQueryResult& rows, const char* title, const char* rule)
{
    if (rows.empty()) return;
    std::cout << "\n\n" << title << "\n" << rule << "\n";
    for (size_t i = 0; i < rows.num_fields(); ++i)
        std::cout << rows.field_name(i) << ": " << std::string(rows[0][i].data(), rows[0][i].length()) << "\n";
}

}  // namespace

void DBReplicationStatus(COMCConfig& config)
{
    printServerSummary(config);
    const mysqlpp::StoreQueryResult master = config.secondary().query("show master status").store();
    const mysqlpp::StoreQueryResult slave = config.secondary().query("show slave status").store();
    printReplicaSummary(slave);
    printRows(master, "show master status:", "-------------------");
    printRows(slave, "show slave status:", "------------------");
    std::cout << std::flush;
}

int SyncDb::Run()
{
    return syncDB(COMCConfig::Instance(), SyncAlone::NothingToDo);
}

int DbReplic::Run()
{
    DBReplicationStatus(COMCConfig::Instance());
    return 0;
}
