/*
 * Prepares both sides of a replicated server pair for tests: finds the peer's network namespace
 * and runs work in it, copies the pair's credentials under a server's file root, and brings a
 * database to a known state. The namespace helpers identify the current namespace first and derive
 * the peer's name from it. The database helpers act through the caller's administration
 * connection: resetReplication clears what masterHost reports, and storeActiveVersion replaces the
 * content of version 1.
 */
#include "pairSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "SqlFunctiond.h"
#include "childProcess.h"
#include "dbSession.h"
#include "fileTree.h"
#include "peerProof.h"
#include "systemParamsRecords.h"
#include "testDatabase.h"

namespace pairsupport {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string peerNamespace()
{
    // A namespace has no name of its own, so it is recognised by identity: the entry under
    // /run/netns with the same inode and device as /proc/self/ns/net is the one this process runs
    // in.
    struct stat own{};
    if (stat("/proc/self/ns/net", &own) != 0) return "";
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr) return "";
    std::string found;
    while (dirent* entry = readdir(dir)) {
        struct stat st{};
        const std::string path = std::string("/run/netns/") + entry->d_name;
        if (stat(path.c_str(), &st) == 0 && st.st_ino == own.st_ino && st.st_dev == own.st_dev) found = entry->d_name;
    }
    closedir(dir);
    // Only the first side has a peer here: "fr-a-12" loses its five-character prefix and gives
    // "fr-b-12", while any other name, or none found, gives "".
    if (found.rfind("fr-a-", 0) != 0) return "";
    return "fr-b-" + found.substr(5);
}

void inPeerNamespace(const std::function<void()>& work)
{
    // setns moves only the calling thread, so a thread of its own leaves the caller where it was.
    // The join keeps the captured references valid. When the namespace cannot be entered, `work`
    // does not run and the caller is not told.
    std::thread([&] {
        const int ns = open(("/run/netns/" + peerNamespace()).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
        close(ns);
        work();
    }).join();
}

bool installPairCa(const std::string& root)
{
    const std::string ca = env("FELDRUND_PAIR_TLS_CA");
    if (ca.empty()) return false;
    const std::string text = testfs::content(ca);
    if (text.empty()) return false;
    testfs::writeFile(root + wexldb::kPairCaFile, text);
    // Reading back catches a write that failed or was cut short. The authority is already in place
    // if the key turns out to be missing below.
    if (testfs::content(root + wexldb::kPairCaFile) != text) return false;
    // The link key scripts/run derives from the authority's key beside it.
    const std::string key = testfs::content(env("FELDRUND_PAIR_LINK_KEY"));
    if (key.empty()) return false;
    testfs::writeFile(root + peerproof::kLinkKeyFile, key);
    return testfs::content(root + peerproof::kLinkKeyFile) == key;
}

std::string makeStrangerCa(const std::string& folder)
{
    testfs::makeDirs(folder);
    const std::string pem = folder + "/ca.pem";
    const int status = testproc::runToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:P-256", "-noenc", "-days", "2", "-config", "/dev/null",
                                           "-subj", "/CN=stranger CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                           "-keyout", folder + "/ca.key", "-out", pem},
                                          folder + "/openssl.log");
    return status == 0 ? pem : std::string();
}

void AdminPassword::SetUp()
{
    testdb::setAccountPassword(env("FELDRUND_PAIR_SELF_SOCKET"), "wexladmin", kAdminPassword);
}

void resetReplication(mysqlpp::Connection& admin)
{
    // The replica threads must be stopped before the reset; "all" also drops the connection
    // settings, after which masterHost finds no row and returns "".
    admin.query("stop slave").exec();
    admin.query("reset slave all").exec();
    admin.query("set global read_only = 0").exec();
}

std::string masterHost(mysqlpp::Connection& admin)
{
    mysqlpp::StoreQueryResult r = admin.query("show slave status").store();
    return r.empty() ? "" : std::string(r[0]["Master_Host"].c_str());
}

void storeActiveVersion(SqlFunctiond& database, mysqlpp::Connection& admin, const std::string& self,
                        const std::string& peer)
{
    for (const char* t : {"wexl_system_sites", "system_sip_timer", "system_session_parm", "omc_server_sites"})
        admin.query(std::string("delete from ") + t + " where sys_params_version = 1").exec();
    // This changes an existing row only: version 1 must already be in the table.
    admin.query("update system_parameters_versions set version_type = 1 where sys_params_version = 1").exec();
    RegionalSiteParams site{};
    site.regionId = htons(2000);
    std::strncpy(site.name, "main", sizeof(site.name) - 1);
    // A fatal assertion returns from this function alone, so the steps below are skipped but the
    // calling test goes on unless it checks for the failure.
    ASSERT_EQ(database.insertWexlRegionSitesToDB(site, "", 1), 0);
    SipTimerInfo timers{};
    database.insertSipTimerInfoToDB(timers, 1);
    for (int type = 1; type <= 5; ++type) database.insertSessionParamsToDB(SessionParam{1, 20}, type, 1);
    admin
        .query("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status) values "
               "(2000, 1, '" + self + "', 'Active'), (2001, 1, '" + peer + "', 'Active')")
        .exec();
}

}  // namespace pairsupport
