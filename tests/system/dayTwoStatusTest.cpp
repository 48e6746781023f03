// `scripts/run status` on the installed host, as a new administrator reads
// it: one line per item, "ok" or what is wrong, and the exit status; on the
// well installation, and on one broken behind the run's back until the run
// (or the fixture's start) repairs it.
#include "dayTwo.h"

namespace {

// The items of the status, in the order it says them; the log's path follows.
const std::vector<std::string> kStatusItems = {"server",    "peer",    "database",   "replication", "accounts",
                                               "downloads", "uploads", "sshd block", "alarms"};

// The status's lines by the item they begin with ("<item>: ..."); the
// indented lines (the alarms) are left out.
std::map<std::string, std::string> statusLines(const std::string& output)
{
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == ' ') continue;
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) lines[line.substr(0, colon)] = line;
    }
    return lines;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The modification time of `path` in nanoseconds; -1 when it is missing.
long long modified(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The names in a folder, sorted.
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// Waits up to `seconds` for the process to end.
bool endsWithin(pid_t pid, int seconds)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!ended(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ended(pid);
}

const char* const kSshdBlock = "/etc/ssh/sshd_config.d/feldrund-download.conf";

// A well installation: status 0, every item's line ends with "ok", the log's
// path last, the last alarms with their text, no password or key of the
// secrets anywhere, and nothing written: no file made in var/, neither the
// sshd block nor /etc/shadow nor the run's lock file touched.
TEST_F(DayTwo, StatusOfTheWellInstallationSaysOkOnEveryLine)
{
    // An alarm the server itself stores: a wrong password, from an address of
    // this test's own (one wrong login locks neither the user nor the address).
    const std::string user = "daytwoStatus";
    const std::string from = "127.77." + std::to_string(getpid() % 250 + 1) + ".9";
    {
        Connection c = Connection::connectTo("127.0.0.1", kServerPort, kReadMs, from);
        ASSERT_TRUE(c.open()) << serverLog();
        const Bytes refused = ask(c, protoclient::login(MSG_PEER_ACP, user, "Not-its-pw7"));
        ASSERT_EQ(refused.size(), protoclient::kLoginLength) << serverLog();
        EXPECT_NE(static_cast<int8_t>(refused[protoclient::kLoginResultAt]), 0);
    }
    const std::string alarmText = "User <" + user + "> has failed to login - wrong username or password";
    const std::string stored = "select count(*) from wexl_alarms where alarm_description = '" + alarmText + "'";
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (number(scalar(f_, stored)) < 1 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(number(scalar(f_, stored)), 1) << scalar(f_, stored) << serverLog();

    const std::set<std::string> varBefore = namesIn(f_.var);
    const long long blockBefore = modified(kSshdBlock);
    const long long shadowBefore = modified("/etc/shadow");
    const std::string lockBefore = testfs::content(f_.var + "/run.lock");

    const Outcome status = runCommand(f_, {"status"}, "daytwo-status-well.out");
    EXPECT_EQ(status.status, 0) << status.output;
    const std::map<std::string, std::string> lines = statusLines(status.output);
    for (const std::string& item : kStatusItems) {
        const auto line = lines.find(item);
        ASSERT_NE(line, lines.end()) << item << "\n" << status.output;
        EXPECT_TRUE(endsWith(line->second, ": ok")) << line->second;
    }
    for (const char* said : {"role active (as the server answers)", "site type 1 (main)", "feldrund 4.8,"})
        EXPECT_NE(lines.at("server").find(said), std::string::npos) << said << "\n" << lines.at("server");
    EXPECT_EQ(lines.at("peer"), "peer: none (single server): ok");
    EXPECT_EQ(lines.at("replication"), "replication: none (single server): ok");
    EXPECT_NE(lines.at("database").find("read_only 0, schema "), std::string::npos) << lines.at("database");
    EXPECT_NE(status.output.find("\n  "), std::string::npos) << "no alarm line\n" << status.output;
    EXPECT_NE(lineWith(status.output, alarmText).rfind("  ", 0), std::string::npos)
        << "the alarm's text on a line of its own\n" << status.output;
    EXPECT_TRUE(endsWith(status.output, "log: " + f_.var + "/feldrund.log\n")) << status.output;

    for (const auto& [name, value] : secrets())
        if (value.size() >= 8) EXPECT_EQ(status.output.find(value), std::string::npos) << name << " is shown";

    EXPECT_EQ(namesIn(f_.var), varBefore);
    EXPECT_EQ(modified(kSshdBlock), blockBefore);
    EXPECT_EQ(modified("/etc/shadow"), shadowBefore);
    EXPECT_EQ(testfs::content(f_.var + "/run.lock"), lockBefore);
}

// Something broken behind the run's back: status 1 and the item's line says
// what; once the run (or, for a stopped server, the fixture's start) has
// repaired it, status 0 again. A database that does not answer at all makes
// the status give up, not wait.
TEST_F(DayTwo, StatusSaysWhatIsBrokenUntilTheRunRepairsIt)
{
    const std::string databasePidFile = f_.var + "/mariadb/mariadbd.pid";
    struct Breakage {
        std::string name;
        std::string item;  // the line that must say it
        std::string says;
        std::function<void()> breakIt;
        std::function<void()> repair;
    };
    std::string storedVersion;
    const auto rerun = [this](const std::string& name) {
        const Outcome run = runCommand(f_, {}, "daytwo-status-repair-" + name + ".out");
        EXPECT_EQ(run.status, 0) << run.output << serverLog();
    };
    const std::vector<Breakage> cases = {
        {"block", "sshd block", kSshdBlock + std::string(" is missing"), [] { unlink(kSshdBlock); },
         [&] { rerun("block"); }},
        {"database", "database", "mariadbd is not running",
         [&] {
             const pid_t database = pidInFile(databasePidFile);
             ASSERT_GT(database, 0);
             kill(database, SIGTERM);
             EXPECT_TRUE(endsWithin(database, 60)) << "mariadbd (pid " << database << ") still runs";
         },
         [&] { rerun("database"); }},
        {"frozen", "database", "runs but does not answer",
         [&] {
             const pid_t database = pidInFile(databasePidFile);
             ASSERT_GT(database, 0);
             kill(database, SIGSTOP);
         },
         [&] {
             kill(pidInFile(databasePidFile), SIGCONT);
             rerun("frozen");
         }},
        // A later release's database (an update rolled back without the
        // restore): the server refuses it, so the status may not say ok.
        {"later schema", "database", "is newer than this release's",
         [&] {
             storedVersion = scalar(f_, "select db_version from wexl_config");
             scalar(f_, "update wexl_config set db_version='9.0.0'");
         },
         [&] {
             scalar(f_, [&](mysqlpp::Query& q) {
                 q << "update wexl_config set db_version=" << mysqlpp::quote << storedVersion;
             });
         }},
        {"server", "server", "server: not running",
         [&] {
             const pid_t server = pidInFile(f_.var + "/feldrund.pid");
             ASSERT_GT(server, 0);
             kill(server, SIGABRT);
             EXPECT_TRUE(endsWithin(server, 60)) << "feldrund (pid " << server << ") still runs";
         },
         [&] { ensureRunning(); }},
    };
    for (const Breakage& broken : cases) {
        SCOPED_TRACE(broken.name);
        broken.breakIt();
        const Outcome status = runCommand(f_, {"status"}, "daytwo-status-" + broken.name + ".out");
        broken.repair();
        EXPECT_EQ(status.status, 1) << status.output;
        const std::map<std::string, std::string> lines = statusLines(status.output);
        const auto line = lines.find(broken.item);
        ASSERT_NE(line, lines.end()) << status.output;
        EXPECT_NE(line->second.find(broken.says), std::string::npos) << line->second;
        EXPECT_FALSE(endsWith(line->second, ": ok")) << line->second;
        EXPECT_TRUE(endsWith(status.output, "log: " + f_.var + "/feldrund.log\n")) << status.output;

        const Outcome again = runCommand(f_, {"status"}, "daytwo-status-" + broken.name + "-repaired.out");
        EXPECT_EQ(again.status, 0) << again.output << serverLog();
    }
}

// A host whose sshd has never started has no /run/sshd, its privilege
// separation folder, and sshd checks no configuration without it. The status
// (which makes nothing) says that sshd is not running and what needs it; the
// run makes the folder (root's, 0755), installs the file accounts unlocked
// and says in its closing lines how to start sshd.
TEST_F(DayTwo, AHostWhoseSshdNeverStartedGetsItsFileAccounts)
{
    const std::string folder = "/run/sshd";
    const std::string stopped =
        "sshd is not running: downloads, uploads and the pair's synchronisation need it; start it with: service ssh start";
    // This host's sshd back as the namespace host started it, whatever happens.
    struct SshdAgain {
        std::string log;
        ~SshdAgain()
        {
            const pid_t running = pidInFile("/run/sshd.pid");
            if (running > 0 && !ended(running)) return;
            mkdir("/run/sshd", 0755);
            testproc::runToEnd({"/usr/sbin/sshd", "-f", "/etc/ssh/sshd_config", "-E", log}, log);
        }
    } again{f_.work + "/sshd-again.log"};
    const pid_t sshd = pidInFile("/run/sshd.pid");
    ASSERT_GT(sshd, 0);
    ASSERT_EQ(kill(sshd, SIGTERM), 0) << std::strerror(errno);
    ASSERT_TRUE(endsWithin(sshd, 30)) << "sshd (pid " << sshd << ") still runs";
    std::filesystem::remove_all(folder);

    const Outcome status = runCommand(f_, {"status"}, "daytwo-status-sshd-never-started.out");
    EXPECT_EQ(status.status, 1) << status.output;
    const std::map<std::string, std::string> lines = statusLines(status.output);
    ASSERT_EQ(lines.count("sshd block"), 1u) << status.output;
    EXPECT_TRUE(endsWith(lines.at("sshd block"), stopped)) << lines.at("sshd block");
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the status made " << folder;

    const Outcome run = runCommand(f_, {}, "daytwo-run-sshd-never-started.out");
    EXPECT_EQ(run.status, 0) << run.output << serverLog();
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_NE(run.output.find("made /run/sshd (root's, 0755)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\n  " + stopped + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("passwords of wexl and wexlupload are locked"), std::string::npos) << run.output;
    for (const char* user : {"wexl", "wexlupload"})
        EXPECT_FALSE(std::filesystem::exists(f_.var + "/" + user + ".locked")) << user;

    // Started, sshd takes the block as the run wrote it: all is well again.
    ASSERT_EQ(testproc::runToEnd({"/usr/sbin/sshd", "-f", "/etc/ssh/sshd_config", "-E", again.log}, again.log), 0)
        << testfs::content(again.log);
    const Outcome well = runCommand(f_, {"status"}, "daytwo-status-sshd-started.out");
    EXPECT_EQ(well.status, 0) << well.output;
}

// What the application account writes (an alarm's text, the schema version)
// reaches root's terminal through the status without a control character: no
// ESC and no C1 control (U+009B is CSI, U+009D OSC), so it can neither paint
// nor retitle the terminal.
TEST_F(DayTwo, StatusShowsTheApplicationAccountsTextsWithoutControlCharacters)
{
    const std::string c1 = "\xc2\x9b";
    const std::string osc = "\xc2\x9d";
    const std::string marked = c1 + "31mRED" + osc + "0;TITLE\x1b[2J";
    const std::string version = scalar(f_, "select db_version from wexl.wexl_config");
    {
        mysqlpp::Connection app(true);
        app.connect("wexl", "127.0.0.1", "wexl", secrets().at("WEXL_PASSWORD").c_str(), 3306);
        mysqlpp::Query alarm = app.query();
        alarm << "insert into wexl_alarms (alarm_description, alarm_time) values (" << mysqlpp::quote
              << ("daytwoMarked " + marked) << ", now() + interval 1 day)";
        alarm.exec();
        mysqlpp::Query schema = app.query();
        schema << "update wexl_config set db_version = " << mysqlpp::quote << (c1 + "2J" + version);
        schema.exec();
    }
    const Outcome status = runCommand(f_, {"status"}, "daytwo-status-marked.out");
    scalar(f_, "update wexl.wexl_config set db_version = '" + version + "'");
    scalar(f_, "delete from wexl.wexl_alarms where alarm_description like 'daytwoMarked %'");
    for (const std::string& control : {c1, osc, std::string("\x1b"), std::string("\x07")})
        EXPECT_EQ(status.output.find(control), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("daytwoMarked 31mRED0;TITLE[2J"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("schema 2J" + version), std::string::npos) << status.output;
}

}  // namespace
