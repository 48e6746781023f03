// The installation as scripts/run makes it, used as a site would use it: the
// run command installs and starts everything in a fresh folder, and the
// server answers over real TCP as the active server, lets the state
// administrator in with the password the installation generated, stores what
// the administrator adds, gives a software-only position an id of the pool
// the installation filled, and records the administrator's session. Then the
// stop command stops server and database; MariaDB started alone from the
// option file the run command wrote has the pair's settings, and a second run
// starts again from the same data without building anything and without
// writing into the binary log.
//
// Started by tests/system/system.sh inside a network namespace of its own
// (ports 5062 and 3306 there are the installation's); nothing is inserted
// behind the server's back: every row the test needs comes from the
// installation or from the messages an administrator sends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mysql++.h>
#include <uds_connection.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clientMessages.h"
#include "fileTree.h"
#include "msgGroup.h"
#include "msgLogin.h"
#include "msgTerritory.h"
#include "msgUser.h"
#include "wireAccess.h"

extern char** environ;

namespace {

using protoclient::Bytes;
using protoclient::Connection;
using protoclient::ReadResult;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kServerPort = 5062;
constexpr int kReadMs = 5000;
// One run of the run command, a build of the programs it starts included.
constexpr int kRunSeconds = 300;

// The login message (12/0) and its reply.
constexpr size_t kLogoutLen = 24;
// The profile a software-only position gets (26/1).
constexpr size_t kPositionReplyLen = 3910;
constexpr size_t kPositionResultAt = 12;
constexpr size_t kPositionIdAt = 22;
// The software-only id pool of a new installation.
constexpr unsigned kPoolFirst = 60001;
constexpr unsigned kPoolLast = 61000;
// Registration kind of an ACP session.
constexpr int kAcpSession = 6;

const char* const kGroupName = "System test group";
const char* const kPositionUser = "position1";
const char* const kPositionPassword = "48291735";  // a dispatcher's password is digits only

struct Folders {
    std::string root;
    std::string build;
    std::string var;
    std::string work;  // beside var: the outputs of the run command
};

Folders folders()
{
    Folders f;
    const char* root = std::getenv("FELDRUND_SYSTEM_ROOT");
    const char* build = std::getenv("FELDRUND_SYSTEM_BUILD_DIR");
    const char* var = std::getenv("FELDRUND_SYSTEM_VAR_DIR");
    if (root == nullptr || build == nullptr || var == nullptr) return f;
    f.root = root;
    f.build = build;
    f.var = var;
    f.work = f.var.substr(0, f.var.find_last_of('/'));
    return f;
}

// The first line of `text` that holds `needle`, empty when none does.
std::string lineWith(const std::string& text, const std::string& needle)
{
    const size_t at = text.find(needle);
    if (at == std::string::npos) return "";
    const size_t begin = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(from, (end == std::string::npos ? text.size() : end) - from);
}

pid_t pidInFile(const std::string& path)
{
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// True once the process has ended (a zombie has: only its parent's wait is missing).
bool ended(pid_t pid)
{
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::string stat = testfs::content("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'Z';
}

struct Outcome {
    int status = -1;  // exit status; -1 when it did not start, ended by a signal or ran too long
    std::string output;
};

// Runs `command` (argv, its program by path) for the installation in the var
// folder, with the settings of the run command. Standard output and error go
// to WORK/<outputName>.
Outcome runProgram(const Folders& f, std::vector<std::string> command, const std::string& outputName)
{
    static const std::set<std::string> kMoved = {"MYSQL_TCP_PORT", "FELDRUND_ROOT", "FELDRUND_VAR_DIR",
                                                 "FELDRUND_BUILD_DIR"};
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (kMoved.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
    }
    environment.push_back("FELDRUND_VAR_DIR=" + f.var);
    environment.push_back("FELDRUND_BUILD_DIR=" + f.build);

    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome outcome;
    const std::string outputPath = f.work + "/" + outputName;
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (output < 0 || nothing < 0) {
        outcome.output = "cannot open " + outputPath + ": " + std::strerror(errno);
        if (output >= 0) close(output);
        if (nothing >= 0) close(nothing);
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, so that a run that hangs goes as a whole.
        setpgid(0, 0);
        dup2(nothing, 0);
        dup2(output, 1);
        dup2(output, 2);
        // The daemons it starts must not inherit this test's sockets.
        if (close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < 4096; ++fd) close(fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(output);
    close(nothing);
    if (pid < 0) {
        outcome.output = std::string("fork failed: ") + std::strerror(errno);
        return outcome;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(kRunSeconds);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        outcome.output = testfs::content(outputPath) + "\n[the run command did not end within " +
                         std::to_string(kRunSeconds) + " s and was killed]";
        return outcome;
    }
    outcome.output = testfs::content(outputPath);
    if (done == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

// Runs the run command with `args` as a site's administrator would: argv only,
// no shell line of ours.
Outcome runCommand(const Folders& f, const std::vector<std::string>& args, const std::string& outputName,
                   const std::string& script = "run")
{
    std::vector<std::string> command = {f.root + "/scripts/" + script};
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(f, command, outputName);
}

// Starts the installation's MariaDB alone, from the option file the run
// command wrote, as scripts/lib/mariadb.sh starts it.
Outcome startDatabaseAlone(const Folders& f)
{
    return runProgram(f,
                      {"/bin/bash", "-c",
                       ". \"$1/scripts/lib/mariadb.sh\" && MDB_DEFAULTS_FILE=\"$2/mariadb/feldrund.cnf\" "
                       "mdb_start \"$2/mariadb\" 3306",
                       "start-database", f.root, f.var},
                      "database-alone.out");
}

// A statement written into the query by its caller, so that texts go in
// through the query's own quoting.
using Statement = std::function<void(mysqlpp::Query&)>;

// The first column of the first row of the statement, read as root over the
// database's own socket; "<no row>" when there is none.
std::string scalar(const Folders& f, const Statement& statement)
{
    try {
        mysqlpp::UnixDomainSocketConnection db;
        db.connect((f.var + "/mariadb/mysqld.sock").c_str(), "wexl", "root", "");
        mysqlpp::Query query = db.query();
        statement(query);
        const mysqlpp::StoreQueryResult rows = query.store();
        if (rows.empty()) return "<no row>";
        return std::string(rows[0][0].data(), rows[0][0].length());
    } catch (const std::exception& e) {
        return std::string("<database error: ") + e.what() + ">";
    }
}

std::string scalar(const Folders& f, const std::string& sql)
{
    return scalar(f, [&sql](mysqlpp::Query& q) { q << sql; });
}

// The text of the events of each transaction of the binary log, by the
// sequence number of its GTID.
std::map<uint64_t, std::string> binlogTransactions(const Folders& f)
{
    std::map<uint64_t, std::string> transactions;
    try {
        mysqlpp::UnixDomainSocketConnection db;
        db.connect((f.var + "/mariadb/mysqld.sock").c_str(), "wexl", "root", "");
        const mysqlpp::StoreQueryResult files = db.query("show binary logs").store();
        for (const mysqlpp::Row& file : files) {
            mysqlpp::Query query = db.query();
            query << "show binlog events in " << mysqlpp::quote << std::string(file[0].data(), file[0].length());
            uint64_t current = 0;
            for (const mysqlpp::Row& event : query.store()) {
                const std::string type(event["Event_type"].data(), event["Event_type"].length());
                const std::string info(event["Info"].data(), event["Info"].length());
                if (type == "Gtid") current = std::strtoull(info.substr(info.rfind('-') + 1).c_str(), nullptr, 10);
                else if (current != 0) transactions[current] += info + "\n";
            }
        }
    } catch (const std::exception& e) {
        transactions[0] = std::string("<database error: ") + e.what() + ">";
    }
    return transactions;
}

// The number a statement read, -1 when it read none.
long number(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' ? value : -1;
}

// A bounded view of a reply: bytes past its end read 0.
wire::Reader in(const Bytes& m) { return wire::Reader(m.data(), m.size()); }

WEXLCHeader headerFor(uint8_t group, uint8_t id, uint8_t source)
{
    WEXLCHeader h{};
    h.groupID = group;
    h.MsgID = id;
    h.msgSrc = source;
    h.msgDest = MSG_PEER_SERVER;
    return h;
}

template <size_t N>
void putText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The next frame of group/id, skipping the others; empty when none comes.
Bytes nextOf(Connection& c, uint8_t group, uint8_t id)
{
    for (;;) {
        Bytes m;
        if (c.readFrame(m, kReadMs) != ReadResult::Frame) return {};
        if (m.size() >= 2 && m[0] == group && m[1] == id) return m;
    }
}

// Sends `request` and waits for the frame of its group and id.
Bytes ask(Connection& c, const Bytes& request)
{
    if (!c.sendFrame(request)) return {};
    return nextOf(c, request[0], request[1]);
}

Bytes addGroup(const std::string& name)
{
    AddRemoveGroupConfigMsg m{};
    m.header = headerFor(MSG_GROUP_CONFIG_WEXL_SYS, 19, MSG_PEER_ACP);
    putText(m.groupName, name);
    return protoclient::bytesOf(m);
}

Bytes addRegion(const std::string& name, uint16_t state)
{
    AddRegionDataMsg m{};
    m.header = headerFor(MSG_GROUP_CONFIG_WEXL_SYS, 9, MSG_PEER_ACP);
    putText(m.region.regionName, name);
    m.region.belongs2terrID = htons(state);
    putText(m.region.siteParams.sipProxy, "0.0.0.0");
    putText(m.region.siteParams.name, name);
    return protoclient::bytesOf(m);
}

// An agency (15/15), a county (15/6) or a PSAP (15/3) under `parent`.
Bytes addTerritory(uint8_t id, const std::string& name, uint16_t parent)
{
    AddModifyTerrConfigMsg m{};
    m.header = headerFor(MSG_GROUP_CONFIG_WEXL_SYS, id, MSG_PEER_ACP);
    putText(m.terr.item.terrName, name);
    m.terr.item.belongs2terrID = htons(parent);
    return protoclient::bytesOf(m);
}

// A dispatcher of `psap` and `agency`, member of `group`.
Bytes addDispatcher(const std::string& name, const std::string& password, uint16_t psap, uint16_t agency,
                    uint32_t group)
{
    AddModifyUserConfigMsg m{};
    m.header = headerFor(MSG_GROUP_USER_CONFIG, 0, MSG_PEER_ACP);
    putText(m.user.userName, name);
    putText(m.user.passwd, password);
    putText(m.user.userFullName, "Position one");
    m.user.pttPriority = 3;
    m.user.userType = 3;  // 0-based: a dispatcher
    m.user.psapId = htons(psap);
    m.user.orgId = htons(agency);
    m.user.totalGroups = htonl(1);
    m.user.groups[0].groupNum = htonl(group);
    putText(m.user.groups[0].groupName, kGroupName);
    m.user.groups[0].priv = 0;
    return protoclient::bytesOf(m);
}

class SystemInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        f_ = folders();
        // Never outside the namespace: the run command would take this host's ports.
        ASSERT_FALSE(f_.var.empty()) << "run through tests/system/system.sh (ctest -R SystemInstall)";
    }

    std::string serverLog() const
    {
        return "\n--- last lines of feldrund.log ---\n" +
               testfs::lastLines(testfs::content(f_.var + "/feldrund.log"), 30);
    }

    // The closing lines of a run say the server is the active one of the
    // main site; its address as they give it, empty when they do not.
    std::string activeAddress(const Outcome& run)
    {
        const std::string role = lineWith(run.output, ", role ");
        EXPECT_NE(role.find("site type 1 (main), role active"), std::string::npos)
            << "closing lines:\n" << testfs::lastLines(run.output, 10) << serverLog();
        const size_t at = role.find("address ");
        if (at == std::string::npos) return "";
        const size_t from = at + 8;
        return role.substr(from, role.find(',', from) - from);
    }

    // The server answers the mode query as the active server of the main site, at `address`.
    void expectActiveMode(const std::string& address)
    {
        Connection c = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_TRUE(c.open()) << serverLog();
        const Bytes reply = ask(c, protoclient::modeQuery());
        ASSERT_EQ(reply.size(), OMC_SITE_MODE_REPLY_LEN) << serverLog();
        WEXLOMCMode mode{};
        std::memcpy(&mode, reply.data() + 8, sizeof(mode));
        EXPECT_EQ(mode.siteMode, 1) << "active" << serverLog();
        EXPECT_EQ(mode.siteType, 1) << "the main site";
        EXPECT_EQ(protoclient::dotted(mode.serverIp), address);
    }

    // Both processes of the installation have ended after the stop command.
    void stopAndExpectEnded(const std::string& outputName)
    {
        const pid_t server = pidInFile(f_.var + "/feldrund.pid");
        const pid_t database = pidInFile(f_.var + "/mariadb/mariadbd.pid");
        ASSERT_GT(server, 0);
        ASSERT_GT(database, 0);
        const Outcome stop = runCommand(f_, {"stop"}, outputName);
        EXPECT_EQ(stop.status, 0) << stop.output;
        EXPECT_TRUE(ended(server)) << "feldrund (pid " << server << ") still runs";
        EXPECT_TRUE(ended(database)) << "mariadbd (pid " << database << ") still runs";
    }

    Folders f_;
};

TEST_F(SystemInstall, RunsActiveServesAnAdministratorAndAPositionAndStartsAgainFromItsData)
{
    // --- installation and start ---
    const Outcome first = runCommand(f_, {}, "run-1.out");
    ASSERT_EQ(first.status, 0) << first.output << serverLog();
    const std::string address = activeAddress(first);
    ASSERT_FALSE(address.empty());
    const std::string secretsText = testfs::content(f_.var + "/secrets");
    const std::map<std::string, std::string> secrets = testfs::keyValues(secretsText);
    for (const char* key :
         {"WEXL_PASSWORD", "WEXLADMIN_PASSWORD", "REPLICUSER_PASSWORD", "SYSTEM_USER_PASSWORD", "ADMIN_LOGIN_PASSWORD"})
        EXPECT_FALSE(secrets.count(key) == 0 || secrets.at(key).empty()) << key;
    ASSERT_EQ(secrets.count("ADMIN_LOGIN_PASSWORD"), 1u);
    // The installation's own key material: in the secrets and, root only, in
    // the key-material setting; every stored secret is in the form with its
    // own IV (17 + 16n bytes), none under the built-in key.
    ASSERT_EQ(secrets.count("KEY_MATERIAL"), 1u);
    EXPECT_EQ(secrets.at("KEY_MATERIAL").size(), 64u);
    const std::string keyFile = f_.var + "/root/opt/Calvorin/tpw2600/feldrund/bin/keymaterial";
    EXPECT_EQ(testfs::content(keyFile), secrets.at("KEY_MATERIAL") + "\n");
    struct stat keyStat {};
    ASSERT_EQ(stat(keyFile.c_str(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
    EXPECT_EQ(scalar(f_, "select concat(count(*), ' ', sum(length(user_password) % 16 = 1)) from wexl.vault"), "3 3");
    EXPECT_EQ(scalar(f_, "select length(user_password) % 16 from wexl.user where user_name='admin'"), "1");

    // --- what the run says and logs ---
    for (const char* text : {"[1/4] dependencies", "[2/4] build", "[3/4] database", "[4/4] server", "done in ",
                             "administration tool: ", "scripts/feldrundadm <command>"})
        EXPECT_NE(first.output.find(text), std::string::npos) << text << "\n" << first.output;
    {
        // Its readiness check connected and closed: an ordinary disconnect
        // that leaves no error line.
        const std::string log = testfs::content(f_.var + "/feldrund.log");
        for (const char* text : {"starting: database wexl on 127.0.0.1 port 3306 as wexl", "listening on TCP port 5062"})
            EXPECT_NE(log.find(text), std::string::npos) << text << serverLog();
        for (const char* text : {"receive error Success", "numbytes==0"})
            EXPECT_EQ(log.find(text), std::string::npos) << text << serverLog();
    }
    // The tool through its wrapper, with the run command's settings.
    const Outcome sites = runCommand(f_, {"show_server_sites_table"}, "adm-1.out", "feldrundadm");
    EXPECT_EQ(sites.status, 0) << sites.output;
    EXPECT_NE(sites.output.find(address), std::string::npos) << sites.output;

    // --- 1. the mode query ---
    expectActiveMode(address);
    if (HasFatalFailure()) return;

    // --- 2. the state administrator logs in as an ACP ---
    Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
    ASSERT_TRUE(admin.open());
    const Bytes accepted = ask(admin, protoclient::login(MSG_PEER_ACP, "admin", secrets.at("ADMIN_LOGIN_PASSWORD")));
    ASSERT_EQ(accepted.size(), protoclient::kLoginLength) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(accepted[protoclient::kLoginResultAt]), 0) << serverLog();
    ASSERT_FALSE(nextOf(admin, MSG_GROUP_ROUTING_DATA, 22).empty()) << "the download ends with 3/22" << serverLog();

    // --- 3. what the administrator adds is stored ---
    const Bytes group = ask(admin, addGroup(kGroupName));
    ASSERT_EQ(group.size(), sizeof(AddRemoveGroupConfigMsg)) << serverLog();
    EXPECT_EQ(static_cast<int8_t>(group[offsetof(AddRemoveGroupConfigMsg, result)]), 0);
    EXPECT_EQ(group[offsetof(AddRemoveGroupConfigMsg, stored)], 1);
    const uint32_t groupId = in(group).u32(offsetof(AddRemoveGroupConfigMsg, groupId));
    EXPECT_NE(groupId, 0u);
    const Statement groupIdOfName = [](mysqlpp::Query& q) {
        q << "select group_id from wexl_group where group_name=" << mysqlpp::quote << std::string(kGroupName);
    };
    EXPECT_EQ(scalar(f_, groupIdOfName), std::to_string(groupId));

    // The position's territory, agency and user, added as an administrator
    // adds them: a position's card belongs to its user's PSAP and agency.
    const Bytes region = ask(admin, addRegion("System region", 1));
    ASSERT_EQ(region.size(), sizeof(AddRegionDataMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(region[offsetof(AddRegionDataMsg, result)]), 0) << serverLog();
    const uint16_t regionId = in(region).u16(offsetof(AddRegionDataMsg, region.regionID));
    const Bytes county = ask(admin, addTerritory(6, "System county", regionId));
    ASSERT_EQ(county.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(county[offsetof(AddModifyTerrConfigMsg, result)]), 0) << serverLog();
    const uint16_t countyId = in(county).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
    const Bytes psap = ask(admin, addTerritory(3, "System PSAP", countyId));
    ASSERT_EQ(psap.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(psap[offsetof(AddModifyTerrConfigMsg, result)]), 0) << serverLog();
    const uint16_t psapId = in(psap).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
    const Bytes agency = ask(admin, addTerritory(15, "System agency", 0));
    ASSERT_EQ(agency.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(agency[offsetof(AddModifyTerrConfigMsg, result)]), 0) << serverLog();
    const uint16_t agencyId = in(agency).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
    const Bytes user = ask(admin, addDispatcher(kPositionUser, kPositionPassword, psapId, agencyId, groupId));
    ASSERT_EQ(user.size(), sizeof(AddModifyUserConfigMsg)) << serverLog();
    ASSERT_EQ(static_cast<int8_t>(user[offsetof(AddModifyUserConfigMsg, result)]), 0) << serverLog();
    const std::string userId = scalar(f_, [](mysqlpp::Query& q) {
        q << "select user_id from user where user_name=" << mysqlpp::quote << std::string(kPositionUser);
    });
    ASSERT_GT(number(userId), 1) << userId;

    // --- 4. a software-only position gets an id of the pool ---
    {
        Connection position = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_TRUE(position.open());
        // A position's login is answered with its profile, not with 12/0.
        ASSERT_TRUE(position.sendFrame(protoclient::login(MSG_PEER_SW_ONLY_GU, kPositionUser, kPositionPassword)));
        const Bytes profile = nextOf(position, MSG_GROUP_SW_ONLY_DISP, 1);
        ASSERT_EQ(profile.size(), kPositionReplyLen) << serverLog();
        EXPECT_EQ(static_cast<int16_t>(in(profile).u16(kPositionResultAt)), 0) << serverLog();
        const unsigned positionId = in(profile).u16(kPositionIdAt);
        EXPECT_GE(positionId, kPoolFirst);
        EXPECT_LE(positionId, kPoolLast);
        const std::string id = std::to_string(positionId);
        EXPECT_EQ(scalar(f_, "select user_id from sw_only_res_id where res_id=" + id), userId);
        EXPECT_EQ(scalar(f_, "select count(*) from wexl_card where card_id=" + id), "1") << "the position's card";
    }

    // --- 5. the administrator's session reaches the registration history ---
    ASSERT_TRUE(admin.sendFrame(protoclient::logout(MSG_PEER_ACP, "admin", kLogoutLen)));
    admin.close();
    const std::string sessions = "select count(*) from omc_registration_history where user_id=1 and app_type=" +
                                 std::to_string(kAcpSession);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string recorded = scalar(f_, sessions);
    while (number(recorded) < 1 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recorded = scalar(f_, sessions);
    }
    EXPECT_GE(number(recorded), 1) << recorded << serverLog();

    // --- 6. stop; MariaDB started alone has the settings of its option file ---
    stopAndExpectEnded("stop-1.out");
    if (HasFatalFailure()) return;
    EXPECT_NE(testfs::content(f_.var + "/feldrund.log").find("stopped (SIGABRT received) in "), std::string::npos)
        << serverLog();

    const Outcome alone = startDatabaseAlone(f_);
    ASSERT_EQ(alone.status, 0) << alone.output;
    in_addr site{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &site), 1) << address;
    EXPECT_EQ(scalar(f_, "select concat_ws(' ', @@server_id, @@gtid_domain_id, @@auto_increment_increment, "
                         "@@auto_increment_offset, @@slave_net_timeout, @@log_slave_updates + 0, @@log_bin + 0)"),
              std::to_string(ntohl(site.s_addr)) + " 1 2 1 10 0 1");
    const std::string before = scalar(f_, "select @@global.gtid_binlog_pos");
    const uint64_t lastBefore = std::strtoull(before.substr(before.rfind('-') + 1).c_str(), nullptr, 10);
    ASSERT_GT(lastBefore, 0u) << before;
    const Outcome stopAlone = runCommand(f_, {"stop"}, "stop-alone.out");
    ASSERT_EQ(stopAlone.status, 0) << stopAlone.output;

    // --- 7. a second run from the same data ---
    const Outcome second = runCommand(f_, {}, "run-2.out");
    ASSERT_EQ(second.status, 0) << second.output << serverLog();
    // Run again, the run command writes nothing into the binary log: a pair's
    // peer would replay it. What follows the first run there is the server's
    // own start-up work; the first run's vault rows show what its writes
    // look like in the log.
    bool vaultRows = false;
    for (const auto& [sequence, text] : binlogTransactions(f_)) {
        ASSERT_NE(sequence, 0u) << text;
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (sequence <= lastBefore) {
            vaultRows = vaultRows || lower.find("vault") != std::string::npos;
            continue;
        }
        for (const char* written :
             {"vault", "omc_server_ip", "create ", "alter user", "grant ", "insert ignore", "user_password", "flush "})
            EXPECT_EQ(lower.find(written), std::string::npos)
                << "the transaction of GTID sequence " << sequence << " names \"" << written << "\"";
    }
    EXPECT_TRUE(vaultRows) << "the first run's vault rows are in the binary log";
    EXPECT_EQ(activeAddress(second), address);
    EXPECT_NE(testfs::content(f_.var + "/setup.log").find("ninja: no work to do"), std::string::npos)
        << "nothing rebuilt:\n" << second.output;
    EXPECT_EQ(testfs::content(f_.var + "/secrets"), secretsText) << "the passwords of the installation stay";
    EXPECT_EQ(scalar(f_, groupIdOfName), std::to_string(groupId)) << "the data stays";
    expectActiveMode(address);

    stopAndExpectEnded("stop-2.out");
}

}  // namespace
