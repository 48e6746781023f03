/*
 * Runs a MariaDB server for one test program by handing short bash scripts to the functions of the
 * project's shell library. start() must come first, as it finds the port that restart() reuses.
 * Each step goes through run(), which leaves the output of a failure in m_error.
 */
#include "privateDatabase.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CCommonData.h"
#include "childProcess.h"

namespace testdb {

namespace {

std::string envOr(const char* name, const char* fallback)
{
    // A variable set to nothing counts as unset.
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

PrivateDatabase::PrivateDatabase()
{
    m_root = envOr("FELDRUND_TEST_PROJECT_ROOT", "");
    const std::string work = envOr("FELDRUND_TEST_WORK", "/tmp");
    // The process number keeps test programs running at the same time apart.
    m_folder = work + "/private-db-" + std::to_string(getpid());
    m_socket = m_folder + "/mysqld.sock";
}

PrivateDatabase::~PrivateDatabase()
{
    if (!m_made) return;
    stop();
    testproc::runToEnd({"rm", "-rf", "--", m_folder}, "/dev/null");
}

bool PrivateDatabase::run(const std::string& script)
{
    // The shell functions take the folder and port as arguments; the
    // passwords are letters and digits of this file.
    const std::string log = m_folder + ".log";
    unlink(log.c_str());  // this run's output only
    // bash takes the arguments after the script as $0, $1 and $2, so the paths need no quoting in
    // it; "set -e" ends the script at the first failing command.
    const int status = testproc::runToEnd(
        {"bash", "-c", "set -e; . \"$0/scripts/lib/mariadb.sh\"; " + script, m_root, m_folder, m_port}, log);
    if (status == 0) return true;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    m_error = "exit " + std::to_string(status) + ": " + text.str();
    return false;
}

bool PrivateDatabase::start()
{
    if (m_root.empty()) {
        m_error = "FELDRUND_TEST_PROJECT_ROOT is not set (run under scripts/test)";
        return false;
    }
    // Set before the first step, so the destructor also stops and removes what a start that failed
    // halfway left behind.
    m_made = true;
    if (!run("mdb_free_port >\"$1.port\"")) return false;
    std::ifstream portFile(m_folder + ".port");
    portFile >> m_port;
    return run("mdb_init \"$1\"; mdb_start \"$1\" \"$2\"; mdb_load_schema \"$1\" \"$0\"; "
               "mdb_create_accounts \"$1\" " + m_wexlPassword + " " + m_adminPassword + " OutageReplic1");
}

bool PrivateDatabase::stop() { return run("mdb_stop \"$1\""); }

bool PrivateDatabase::restart() { return run("mdb_start \"$1\" \"$2\""); }

void PrivateDatabase::pointServer(CCommonData& common) const
{
    CconfServerData& settings = common.confServerData;
    settings.databaseName = "wexl";
    settings.databaseAddress = m_socket;
    settings.databaseUser = "wexl";
    settings.databasePassword = m_wexlPassword;
    // copy() writes no terminating zero, so the array must already hold one after the copied
    // characters.
    m_adminPassword.copy(common.adminPassword, sizeof(common.adminPassword) - 1);
}

}  // namespace testdb
