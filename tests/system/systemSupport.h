// What the system tests of the installation share: the folders the
// namespace host gives them, the run command and the tool started as an
// operator starts them, the database read as root, the messages an
// administrator, a position and a card send, and the fixture that checks
// it runs on a namespace host of its own.
#pragma once

#include <arpa/inet.h>
#include <crypt.h>
#include <grp.h>
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mysql++.h>
#include <uds_connection.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "childProcess.h"
#include "clientMessages.h"
#include "msgDevice.h"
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
// What the installed server gives a connection to log in or register.
constexpr int kDefaultLoginSeconds = 60;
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
// The administration account's password once the first test changed it with the tool.
const char* const kAdminPasswordByTool = "New-admin-pw3";
const char* const kPositionUser = "position1";
const char* const kPositionPassword = "48291735";  // a dispatcher's password is digits only

struct Folders {
    std::string root;
    std::string build;
    std::string var;
    std::string work;  // the outputs of the run command (and sshd.log)
};

Folders folders()
{
    Folders f;
    const char* root = std::getenv("FELDRUND_SYSTEM_ROOT");
    const char* build = std::getenv("FELDRUND_SYSTEM_BUILD_DIR");
    const char* var = std::getenv("FELDRUND_SYSTEM_VAR_DIR");
    const char* work = std::getenv("FELDRUND_SYSTEM_WORK");
    if (root == nullptr || build == nullptr || var == nullptr || work == nullptr) return f;
    f.root = root;
    f.build = build;
    f.var = var;
    f.work = work;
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
Outcome runProgram(const Folders& f, std::vector<std::string> command, const std::string& outputName,
                   const std::vector<std::string>& extraEnvironment = {}, const std::string& input = "")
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
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome outcome;
    const std::string outputPath = f.work + "/" + outputName;
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Standard input: `input` from a file of its own, else nothing.
    std::string inputPath = "/dev/null";
    if (!input.empty()) {
        inputPath = f.work + "/" + outputName + ".in";
        std::ofstream(inputPath, std::ios::binary | std::ios::trunc) << input;
    }
    const int nothing = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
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
                   const std::string& script = "run", const std::vector<std::string>& extraEnvironment = {},
                   const std::string& input = "")
{
    std::vector<std::string> command = {f.root + "/scripts/" + script};
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(f, command, outputName, extraEnvironment, input);
}

// True when the account logs in to the installation's database over TCP.
bool databaseLogin(const std::string& user, const std::string& password)
{
    mysqlpp::Connection db(false);
    return db.connect(nullptr, "127.0.0.1", user.c_str(), password.c_str(), 3306);
}

// Starts the installation's MariaDB alone, from the option file the run
// command wrote, as scripts/lib/mariadb.sh starts it.
Outcome startDatabaseAlone(const Folders& f)
{
    return runProgram(f,
                      {"/bin/bash", "-c",
                       ". \"$1/scripts/lib/mariadb.sh\" && MDB_USER=mysql MDB_DEFAULTS_FILE=\"$2/mariadb/feldrund.cnf\" "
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
// Every frame read, that one included, is added to `seen` when given.
Bytes nextOf(Connection& c, uint8_t group, uint8_t id, std::vector<Bytes>* seen = nullptr)
{
    for (;;) {
        Bytes m;
        if (c.readFrame(m, kReadMs) != ReadResult::Frame) return {};
        if (seen != nullptr) seen->push_back(m);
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

// --- a login refused for its kind, and a card registering from elsewhere ---

constexpr int kQuietMs = 1500;
// The file-transfer parameters request (14/3) and its reply.
constexpr size_t kFileTransferReplyLen = 45;
constexpr size_t kFileTransferUserAt = 13;
constexpr size_t kFileTransferPasswordAt = 29;
// The gateway card the administrator stores, and its one radio.
constexpr uint16_t kCard = 7;
constexpr uint16_t kCardRadio = kCard * 16 + 1;

// A short connect (0/21) naming `user` and `password` and no resources.
constexpr size_t kShortLen = 192;
constexpr size_t kShortResultAt = 90;
Bytes shortConnect(const std::string& user, const std::string& password)
{
    Bytes m(kShortLen, 0);
    const WEXLCHeader header = headerFor(0, 21, MSG_PEER_DA_OR_GU);
    std::memcpy(m.data(), &header, sizeof(header));
    std::memcpy(m.data() + 15, user.data(), std::min<size_t>(user.size(), 15));
    std::memcpy(m.data() + 31, password.data(), std::min<size_t>(password.size(), 15));
    return m;
}

Bytes fileTransferRequest()
{
    return protoclient::message(MSG_GROUP_GU_LOAD_RELEASE, 3, MSG_PEER_DA_OR_GU, MSG_PEER_SERVER);
}

// True when no frame of group/id comes within kQuietMs (an ended
// connection is quiet too).
bool quietOf(Connection& c, uint8_t group, uint8_t id)
{
    const auto until = Clock::now() + std::chrono::milliseconds(kQuietMs);
    for (;;) {
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0) return true;
        Bytes m;
        if (c.readFrame(m, left) != ReadResult::Frame) return true;
        if (m.size() >= 2 && m[0] == group && m[1] == id) return false;
    }
}

// Every frame the connection is sent before the answer to a mode query sent
// now: the server answers a connection's messages in order.
std::vector<Bytes> sentBeforeModeReply(Connection& c)
{
    const Bytes query = protoclient::modeQuery(MSG_PEER_DA_OR_GU);
    std::vector<Bytes> frames;
    EXPECT_TRUE(c.sendFrame(query));
    for (;;) {
        Bytes m;
        if (c.readFrame(m, kReadMs) != ReadResult::Frame) {
            ADD_FAILURE() << "the mode query is not answered";
            return frames;
        }
        if (m.size() >= 2 && m[0] == query[0] && m[1] == query[1]) return frames;
        frames.push_back(m);
    }
}

bool carries(const Bytes& m, const std::string& text)
{
    return std::search(m.begin(), m.end(), text.begin(), text.end()) != m.end();
}

bool anyCarries(const std::vector<Bytes>& frames, const std::string& secret)
{
    return std::any_of(frames.begin(), frames.end(), [&](const Bytes& m) { return carries(m, secret); });
}

// Adds every frame the connection is sent to `frames` until none comes
// within kQuietMs (or it ends).
void drain(Connection& c, std::vector<Bytes>& frames)
{
    for (Bytes m; c.readFrame(m, kQuietMs) == ReadResult::Frame;) frames.push_back(m);
}

bool anyOf(const std::vector<Bytes>& frames, uint8_t group, uint8_t id)
{
    return std::any_of(frames.begin(), frames.end(),
                       [&](const Bytes& m) { return m.size() >= 2 && m[0] == group && m[1] == id; });
}

// The frames that name `dotted` as text or as its four bytes in network
// order: their group/id and printable characters, one a line.
std::string naming(const std::vector<Bytes>& frames, const std::string& dotted)
{
    const uint32_t raw = protoclient::address(dotted);
    const std::string bytes(reinterpret_cast<const char*>(&raw), sizeof(raw));
    std::string found;
    for (const Bytes& m : frames) {
        if (!carries(m, dotted) && !carries(m, bytes)) continue;
        found += std::to_string(m[0]) + "/" + std::to_string(m.size() > 1 ? m[1] : 0) + ": ";
        for (uint8_t b : m)
            if (std::isprint(b)) found += static_cast<char>(b);
        found += "\n";
    }
    return found;
}

// A gateway card as the configuration tool adds it (15/2) or changes it
// (15/1): its address, which becomes its confirmed one, its territory and one
// radio in `group`.
constexpr uint8_t kAddDevice = 2;
constexpr uint8_t kModifyDevice = 1;
Bytes addCard(const std::string& address, uint16_t psap, uint16_t county, uint16_t region, uint16_t agency,
              uint32_t group, uint8_t id = kAddDevice)
{
    AddModifyDeviceConfMsg m{};
    m.header = headerFor(MSG_GROUP_CONFIG_WEXL_SYS, id, MSG_PEER_ACP);
    Bytes bytes = protoclient::bytesOf(m);
    wire::Writer out(bytes.data(), bytes.size());
    out.u16(13, kCard);
    out.u32(131, ntohl(protoclient::address(address)));
    out.u16(135, psap);
    out.u16(137, county);
    out.u16(139, region);
    out.u16(141, agency);
    out.u8(offsetof(AddModifyDeviceConfMsg, resourcesAmount), 1);
    wire::Writer radio = out.record(offsetof(AddModifyDeviceConfMsg, resources), sizeof(AddModifyResourcesConfig), 0);
    radio.u8(offsetof(AddModifyResourcesConfig, type), 0);
    radio.u16(offsetof(AddModifyResourcesConfig, id), kCardRadio);
    radio.text(offsetof(AddModifyResourcesConfig, name), sizeof(AddModifyResourcesConfig::name), "radio113");
    radio.u32(offsetof(AddModifyResourcesConfig, groups) + offsetof(ResourceGroupList, groupsNum), 1);
    for (size_t i = 0; i < MAX_GROUPS_PER_RESOURCE; ++i)
        radio.u32(offsetof(AddModifyResourcesConfig, groups) + offsetof(ResourceGroupList, groupIds) + 4 * i,
                  i == 0 ? group : 0xFFFFFFFFu);
    out.text(offsetof(AddModifyDeviceConfMsg, trailerText), sizeof(AddModifyDeviceConfMsg::trailerText), "SystemGU");
    return bytes;
}

// The answer to a card's registration that refuses it (5/10); the one that
// takes it ends with the time (5/0).
constexpr uint8_t kCardRefused = 10;

// The card's registration (5/1) with its radio.
Bytes registerCard(uint16_t county, uint16_t region, uint16_t agency)
{
    protoclient::CardRegistration reg;
    reg.card = kCard;
    reg.psap = "System PSAP";
    reg.county = county;
    reg.region = region;
    reg.organization = agency;
    protoclient::RegisteredResource radio;
    radio.id = kCardRadio;
    radio.name = "radio113";
    reg.resources.push_back(radio);
    return protoclient::cardRegistration(reg);
}

// An administrator's alias database download (23/3) to the card's radio;
// its reply (23/4) holds the radio's result at kDownloadResultAt.
constexpr size_t kDownloadResultAt = 200;
Bytes aliasDownload()
{
    Bytes m(198 + 4, 0);
    m[0] = 23;
    m[1] = 3;
    m[2] = MSG_PEER_ACP;
    m[3] = MSG_PEER_SERVER;
    wire::Writer out(m.data(), m.size());
    out.text(17, 20, "book");
    out.u32(94, 1);
    out.u16(198, kCardRadio);
    return m;
}

// A second address of this host, on loopback, while it lives.
class ExtraAddress {
public:
    ExtraAddress(const std::string& address, std::string log) : m_address(address + "/32"), m_log(std::move(log))
    {
        m_added = testproc::runToEnd({"ip", "addr", "add", m_address, "dev", "lo"}, m_log) == 0;
    }
    ExtraAddress(const ExtraAddress&) = delete;
    ExtraAddress& operator=(const ExtraAddress&) = delete;
    ~ExtraAddress()
    {
        if (m_added) testproc::runToEnd({"ip", "addr", "del", m_address, "dev", "lo"}, m_log + ".del");
    }
    bool added() const { return m_added; }

private:
    std::string m_address;
    std::string m_log;
    bool m_added = false;
};

// --- the download account over the host's sshd ---

const char* const kSshAddress = "127.0.0.1";
constexpr uint16_t kSshPort = 22;
constexpr long kSshWaitMs = 10000;

// An SSH session to the host's sshd, logged in by password when `error` is empty.
struct SshLogin {
    int sock = -1;
    LIBSSH2_SESSION* session = nullptr;
    std::string error;

    SshLogin() = default;
    SshLogin(const SshLogin&) = delete;
    SshLogin& operator=(const SshLogin&) = delete;
    ~SshLogin()
    {
        if (session != nullptr) {
            libssh2_session_disconnect(session, "done");
            libssh2_session_free(session);
        }
        if (sock >= 0) close(sock);
    }
    std::string lastError() const
    {
        char* text = nullptr;
        libssh2_session_last_error(session, &text, nullptr, 0);
        return text == nullptr ? "" : text;
    }
};

std::unique_ptr<SshLogin> sshLogin(const std::string& user, const std::string& password)
{
    auto login = std::make_unique<SshLogin>();
    login->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kSshPort);
    inet_pton(AF_INET, kSshAddress, &address.sin_addr);
    if (login->sock < 0 || connect(login->sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        login->error = std::string("connect to sshd: ") + std::strerror(errno);
        return login;
    }
    login->session = libssh2_session_init();
    if (login->session == nullptr) {
        login->error = "libssh2_session_init failed";
        return login;
    }
    libssh2_session_set_blocking(login->session, 1);
    libssh2_session_set_timeout(login->session, kSshWaitMs);
    if (libssh2_session_handshake(login->session, login->sock) != 0)
        login->error = "handshake: " + login->lastError();
    else if (libssh2_userauth_password(login->session, user.c_str(), password.c_str()) != 0)
        login->error = "login refused: " + login->lastError();
    return login;
}

// An SFTP session over a logged-in SSH session; ends with it.
class Sftp {
public:
    explicit Sftp(SshLogin& login) : m_sftp(libssh2_sftp_init(login.session)) {}
    Sftp(const Sftp&) = delete;
    Sftp& operator=(const Sftp&) = delete;
    ~Sftp()
    {
        if (m_sftp != nullptr) libssh2_sftp_shutdown(m_sftp);
    }
    bool open() const { return m_sftp != nullptr; }

    // The whole file; nullopt when it cannot be opened or read.
    std::optional<std::string> read(const std::string& path) const
    {
        LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(m_sftp, path.c_str(), LIBSSH2_FXF_READ, 0);
        if (file == nullptr) return std::nullopt;
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = libssh2_sftp_read(file, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
        libssh2_sftp_close(file);
        if (n < 0) return std::nullopt;
        return text;
    }
    // The names in a folder ("." and ".." left out); nullopt when it cannot be listed.
    std::optional<std::set<std::string>> list(const std::string& path) const
    {
        LIBSSH2_SFTP_HANDLE* dir = libssh2_sftp_opendir(m_sftp, path.c_str());
        if (dir == nullptr) return std::nullopt;
        std::set<std::string> names;
        char name[512];
        LIBSSH2_SFTP_ATTRIBUTES attributes;
        int n;
        while ((n = libssh2_sftp_readdir(dir, name, sizeof(name), &attributes)) > 0) {
            const std::string entry(name, static_cast<size_t>(n));
            if (entry != "." && entry != "..") names.insert(entry);
        }
        libssh2_sftp_closedir(dir);
        if (n < 0) return std::nullopt;
        return names;
    }
    // The server's absolute form of `path`.
    std::string realPath(const std::string& path) const
    {
        char target[512];
        const int n = libssh2_sftp_realpath(m_sftp, path.c_str(), target, sizeof(target));
        return n < 0 ? "<refused>" : std::string(target, static_cast<size_t>(n));
    }
    // True when the file was opened for writing and every byte written.
    bool write(const std::string& path, const std::string& text) const
    {
        LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(
            m_sftp, path.c_str(), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644);
        if (file == nullptr) return false;
        const ssize_t n = libssh2_sftp_write(file, text.data(), text.size());
        const bool closed = libssh2_sftp_close(file) == 0;
        return n == static_cast<ssize_t>(text.size()) && closed;
    }
    LIBSSH2_SFTP* get() const { return m_sftp; }

private:
    LIBSSH2_SFTP* m_sftp;
};

// What a session channel gives back: whether sshd granted a terminal and
// the request (an exec of `command`, or a shell when it is empty), and
// everything it wrote after `typed` was sent as its input and ended.
struct ChannelOutcome {
    bool opened = false;
    bool terminal = false;
    bool accepted = false;
    std::string output;
};

ChannelOutcome onChannel(SshLogin& login, bool askTerminal, const std::string& command, const std::string& typed)
{
    ChannelOutcome outcome;
    LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(login.session);
    if (channel == nullptr) return outcome;
    outcome.opened = true;
    if (askTerminal) outcome.terminal = libssh2_channel_request_pty(channel, "vt100") == 0;
    outcome.accepted = (command.empty() ? libssh2_channel_shell(channel)
                                        : libssh2_channel_exec(channel, command.c_str())) == 0;
    if (outcome.accepted) {
        if (!typed.empty()) libssh2_channel_write(channel, typed.data(), typed.size());
        libssh2_channel_send_eof(channel);
        char buffer[4096];
        for (int stream : {0, SSH_EXTENDED_DATA_STDERR}) {
            ssize_t n;
            while ((n = libssh2_channel_read_ex(channel, stream, buffer, sizeof(buffer))) > 0)
                outcome.output.append(buffer, static_cast<size_t>(n));
        }
    }
    libssh2_channel_close(channel);
    libssh2_channel_free(channel);
    return outcome;
}

// The three accounts of a single server: this host's loopback only.
constexpr const char* kAccountsQuery =
    "select group_concat(concat(user, '@', host) order by user, host separator ' ') from mysql.user "
    "where user in ('wexl', 'wexladmin', 'replicuser')";
constexpr const char* kLocalAccounts = "replicuser@127.0.0.1 replicuser@localhost wexl@127.0.0.1 wexl@localhost "
                                       "wexladmin@127.0.0.1 wexladmin@localhost";

class SystemInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        f_ = folders();
        // Never outside the namespace host: the run command would take this
        // machine's ports and change its accounts and sshd.
        ASSERT_FALSE(f_.var.empty()) << "run through tests/system/system.sh (ctest -R SystemInstall)";
        struct stat own{};
        ASSERT_EQ(stat("/proc/self/ns/mnt", &own), 0);
        const char* machine = std::getenv("FELDRUND_SYSTEM_MACHINE_MNT");
        ASSERT_TRUE(machine != nullptr && *machine != '\0');
        ASSERT_NE(std::to_string(own.st_ino), machine) << "not in a mount namespace of its own";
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

    // The database runs as its own system user, lets in the three accounts
    // from this host only, and writes a file nowhere but in its own folder:
    // not for the administration account (no FILE), not even for root.
    void expectDatabaseConfined(const std::string& adminPassword)
    {
        const passwd* mysql = getpwnam("mysql");
        ASSERT_NE(mysql, nullptr) << "Debian's mariadb-server makes the user mysql";
        struct stat st{};
        const pid_t database = pidInFile(f_.var + "/mariadb/mariadbd.pid");
        ASSERT_EQ(stat(("/proc/" + std::to_string(database)).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, mysql->pw_uid) << "mariadbd runs as mysql";
        struct Owned {
            std::string path;
            uid_t owner;
            mode_t mode;
        };
        for (const Owned& o : {Owned{f_.var, 0, 0711}, Owned{f_.var + "/secrets", 0, 0600},
                               Owned{f_.var + "/mariadb/data", mysql->pw_uid, 0700},
                               Owned{f_.var + "/mariadb/files", mysql->pw_uid, 0700},
                               Owned{f_.var + "/mariadb/feldrund.cnf", 0, 0644}}) {
            ASSERT_EQ(lstat(o.path.c_str(), &st), 0) << o.path;
            EXPECT_EQ(st.st_uid, o.owner) << o.path;
            EXPECT_EQ(st.st_mode & 07777, o.mode) << o.path;
        }
        EXPECT_EQ(scalar(f_, kAccountsQuery), kLocalAccounts);
        EXPECT_EQ(scalar(f_, "select @@global.secure_file_priv"), f_.var + "/mariadb/files/");

        const std::string outside = "/tmp/feldrund-dumpfile-" + std::to_string(getpid());
        unlink(outside.c_str());
        try {
            mysqlpp::UnixDomainSocketConnection admin;
            admin.connect((f_.var + "/mariadb/mysqld.sock").c_str(), "wexl", "wexladmin", adminPassword.c_str());
            mysqlpp::Query query = admin.query();
            query << "select 'planted' into dumpfile " << mysqlpp::quote << outside;
            query.exec();
            ADD_FAILURE() << "wexladmin wrote " << outside;
        } catch (const mysqlpp::BadQuery& e) {
            EXPECT_NE(std::string(e.what()).find("FILE"), std::string::npos) << e.what();
        }
        const std::string asRoot =
            scalar(f_, [&](mysqlpp::Query& q) { q << "select 'planted' into dumpfile " << mysqlpp::quote << outside; });
        EXPECT_NE(asRoot.find("secure-file-priv"), std::string::npos) << asRoot;
        EXPECT_NE(access(outside.c_str(), F_OK), 0) << outside;
        unlink(outside.c_str());
    }

    Folders f_;
};

}  // namespace
