// Day-two tasks with the tool on the installed server: the time sources an
// operator sets in the configuration client written by "ntp" into the NTP
// daemon's configuration (the host's own /etc, no daemon installed first),
// and "db_restore" of a broken backup and of one backup chosen twice.
#include "dayTwo.h"
#include "msgSystemParams.h"

namespace {

// The day-two fixture under a suite name of this file's own: gtest refuses
// one suite name for the fixture classes of two translation units (each
// file's DayTwo is its own class of an unnamed namespace).
class DayTwoTools : public DayTwo {};

bool present(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The time sources of a new system-parameters version, set as the
// configuration client sets them: the active version read (17/3), installed
// with the two sources as a new version (17/0) and activated (17/6). The
// version active before is activated again and the new one removed (17/1)
// when the object goes.
class TimeSourcesByTheClient {
public:
    TimeSourcesByTheClient(const Folders& f, const std::string& adminPassword) : f_(f)
    {
        admin_ = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        if (!admin_.open()) {
            why_ = "no connection to the server";
            return;
        }
        const Bytes accepted = ask(admin_, protoclient::login(MSG_PEER_ACP, "admin", adminPassword));
        if (accepted.size() != protoclient::kLoginLength || accepted[protoclient::kLoginResultAt] != 0) {
            why_ = "the administrator's login was refused";
            return;
        }
        nextOf(admin_, MSG_GROUP_ROUTING_DATA, 22);  // the download that follows a login
        before_ = static_cast<uint16_t>(
            number(scalar(f_, "select sys_params_version from system_parameters_versions where version_type=1")));
    }

    // "" done, else why not.
    std::string set(const std::string& primary, const std::string& secondary)
    {
        if (!why_.empty()) return why_;
        Bytes query(12, 0);
        putHeader(query, 3);
        wire::Writer(query.data(), query.size()).u16(10, before_);
        const Bytes details = ask(admin_, query);
        // Without regional sites, and without the extension for a client of
        // the older message version, the record ends at its regional sites.
        constexpr size_t kShortest = offsetof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0, systemParams.sitesParameters) +
                                     offsetof(WEXLSitesParameters, regionalSites);
        if (details.size() < kShortest || details.size() > sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0) ||
            details[8] != 0)
            return "the active version's details were not given (" + std::to_string(details.size()) + " bytes)";
        Bytes version(sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0), 0);
        std::copy(details.begin(), details.end(), version.begin());
        putHeader(version, 0);
        version[8] = 0;
        auto& msg = *reinterpret_cast<WEXLOmcSystemParamsDetailsMsg_Ver4Sub0*>(version.data());
        inet_pton(AF_INET, primary.c_str(), &msg.systemParams.sitesParameters.mainSite.sntpIp);
        inet_pton(AF_INET, secondary.c_str(), &msg.systemParams.sitesParameters.secondarySite.sntpIp);
        putText(msg.extension.versionName, "daytwo-time-sources");
        const Bytes installed = ask(admin_, version);
        if (installed.size() < 12 || installed[8] != 0)
            return "the new version was not installed (result " +
                   std::to_string(installed.size() > 8 ? static_cast<int8_t>(installed[8]) : 0) + ")";
        installed_ = in(installed).u16(10);
        return activate(installed_);
    }

    ~TimeSourcesByTheClient()
    {
        if (installed_ == 0) return;
        activate(before_);
        Bytes removal(11, 0);
        putHeader(removal, 1);
        wire::Writer(removal.data(), removal.size()).u16(9, installed_);
        ask(admin_, removal);
    }

private:
    static void putHeader(Bytes& m, uint8_t id)
    {
        const WEXLCHeader header = headerFor(MSG_GROUP_GU_LOAD_SYS_PARAMS, id, MSG_PEER_ACP);
        std::memcpy(m.data(), &header, sizeof(header));
    }
    std::string activate(uint16_t version)
    {
        Bytes order(11, 0);
        putHeader(order, 6);
        wire::Writer(order.data(), order.size()).u16(9, version);
        const Bytes done = ask(admin_, order);
        if (done.size() < 9 || done[8] != 0) return "version " + std::to_string(version) + " was not activated";
        return "";
    }

    const Folders& f_;
    Connection admin_;
    std::string why_;
    uint16_t before_ = 0;
    uint16_t installed_ = 0;
};

// The NTP files of the host's own /etc as they were before the test: none
// of the tool's, no stand-in service.
struct NtpFilesGone {
    std::vector<std::string> paths;
    ~NtpFilesGone()
    {
        for (const std::string& path : paths) unlink(path.c_str());
    }
};

// With no NTP configuration file and no NTP daemon installed, the sources
// set in the client are written and listed, and the failed restart is the
// command's failure with the service's own words; every run restarts again
// until a restart succeeds, then a run changes nothing.
TEST_F(DayTwoTools, NtpWritesTheClientsTimeSourcesWithoutAFile)
{
    const bool ntpsec = present("/etc/ntpsec");
    const std::string path = ntpsec ? "/etc/ntpsec/ntp.conf" : "/etc/ntp.conf";
    const std::string unit = ntpsec ? "ntpsec" : "ntp";
    const std::string initScript = "/etc/init.d/" + unit;
    if (present(initScript) || present("/usr/sbin/ntpd"))
        GTEST_SKIP() << "an NTP daemon is installed on this machine: its restart would be real";
    const NtpFilesGone gone{{path, path + ".save", path + ".restart-pending", initScript, "/etc/daytwo-ntp-restarts"}};
    for (const std::string& file : gone.paths) unlink(file.c_str());

    TimeSourcesByTheClient client(f_, secrets().at("ADMIN_LOGIN_PASSWORD"));
    ASSERT_EQ(client.set("192.0.2.11", "192.0.2.12"), "") << serverLog();
    ASSERT_EQ(scalar(f_, "select group_concat(s.sntp_ip order by s.site_id) from omc_server_sites s join "
                         "system_parameters_versions v on v.sys_params_version=s.sys_params_version "
                         "where v.version_type=1"),
              "192.0.2.11,192.0.2.12");
    const std::string blocks =
        "#PRIMARY_SOURCE 192.0.2.11\nrestrict 192.0.2.11 noquery nopeer notrap nomodify\n"
        "server 192.0.2.11 maxpoll 12 version 3 prefer\n#END_PRIMARY_SOURCE 192.0.2.11\n"
        "#SECONDARY_SOURCE 192.0.2.12\nrestrict 192.0.2.12 noquery nopeer notrap nomodify\n"
        "server 192.0.2.12 maxpoll 12 version 3 prefer\n#END_SECONDARY_SOURCE 192.0.2.12\n";
    const std::string listed = "Time source of server site 2000: 192.0.2.11\nTime source of server site 2001: "
                               "192.0.2.12\n";

    const Outcome first = tool({"ntp"}, "daytwo-tools-ntp-1.out");
    EXPECT_EQ(first.status, 1) << first.output;
    for (const std::string& said :
         {"Created " + path + " (the file before this run: " + path + ".save)\n" + listed,
          "Restarting " + unit + ": /usr/sbin/service " + unit + " restart\n  " + unit + ": unrecognized service\n",
          "The " + unit + " service did not restart (status 1): it does not use " + path +
              " yet; the next run of ntp restarts it again\n",
          std::string("No NTP daemon is installed here")})
        EXPECT_NE(first.output.find(said), std::string::npos) << said << "\n---\n" << first.output;
    EXPECT_EQ(testfs::content(path), blocks);
    EXPECT_EQ(testfs::content(path + ".save"), "# " + path + " did not exist before this run of feldrundadm ntp\n");
    EXPECT_TRUE(present(path + ".restart-pending"));

    const Outcome second = tool({"ntp"}, "daytwo-tools-ntp-2.out");
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find(path + " already names the time sources, but " + unit +
                                 " was not restarted with it (its last restart failed): restarting it now\n" + listed),
              std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("nothing changed"), std::string::npos) << second.output;

    // A service that restarts: an init script in the host's own /etc, run
    // by the system's service program as it runs any (no systemd here).
    std::ofstream(initScript) << "#!/bin/sh\necho \"$1\" >> /etc/daytwo-ntp-restarts\necho \"Restarting NTP "
                                 "server: ntpd.\"\n";
    ASSERT_EQ(chmod(initScript.c_str(), 0755), 0);
    const Outcome third = tool({"ntp"}, "daytwo-tools-ntp-3.out");
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_NE(third.output.find("  Restarting NTP server: ntpd.\nThe " + unit + " service was restarted.\n"),
              std::string::npos)
        << third.output;
    EXPECT_EQ(testfs::content("/etc/daytwo-ntp-restarts"), "restart\n");
    EXPECT_FALSE(present(path + ".restart-pending"));

    const Outcome fourth = tool({"ntp"}, "daytwo-tools-ntp-4.out");
    EXPECT_EQ(fourth.status, 0) << fourth.output;
    EXPECT_NE(fourth.output.find(path + " already names the time sources; nothing changed, " + unit +
                                 " not restarted\n" + listed),
              std::string::npos)
        << fourth.output;
    EXPECT_EQ(testfs::content("/etc/daytwo-ntp-restarts"), "restart\n");
    EXPECT_EQ(testfs::content(path), blocks);
}

// The backup folder of the installation.
std::string backupFolderOf(const Folders& f)
{
    return f.var + "/root/opt/Calvorin/tpw2600/feldrund/wexlDBbackups";
}

// A new backup; its file name, "" when none was made.
std::string backupNow(const Outcome& o)
{
    const std::string said = "Database was backed up to file: ";
    const size_t at = o.output.find(said);
    if (o.status != 0 || at == std::string::npos) return "";
    const size_t end = o.output.find('\n', at);
    const std::string path = o.output.substr(at + said.size(), end - at - said.size());
    return path.substr(path.rfind('/') + 1);
}

// The number the restore menu in `output` gives `name`; "" when it gives none.
std::string menuNumber(const std::string& output, const std::string& name)
{
    const size_t at = output.find(". " + name + "  (");
    if (at == std::string::npos) return "";
    const size_t start = output.rfind('\n', at) + 1;
    return output.substr(start, at - start);
}

// A backup whose rows were spoilt: the load fails half-way; the restore says
// MariaDB's own ERROR line, fails, and the database is as it was.
TEST_F(DayTwoTools, RestoreOfABrokenBackupSaysMariaDBsErrorAndKeepsTheDatabase)
{
    const Outcome backup = tool({"db_backup"}, "daytwo-tools-backup-broken.out");
    const std::string name = backupNow(backup);
    ASSERT_FALSE(name.empty()) << backup.output;
    const std::string folder = backupFolderOf(f_);
    std::string dump = testfs::content(folder + "/" + name);
    const size_t row = dump.find("\n(60138,");
    ASSERT_NE(row, std::string::npos) << "no row of the position-id pool in the dump";
    dump[row + 7] = ' ';  // a comma lost
    const size_t statement = dump.rfind("\nINSERT INTO ", row);
    ASSERT_NE(statement, std::string::npos);
    const size_t statementLine = static_cast<size_t>(std::count(dump.begin(), dump.begin() + statement + 1, '\n')) + 1;
    const std::string broken = "wexldb_daytwo_broken.sql";
    struct Gone {
        std::string path;
        ~Gone() { unlink(path.c_str()); }
    } gone{folder + "/" + broken};
    {
        std::ofstream(gone.path, std::ios::binary | std::ios::trunc) << dump;
    }
    ASSERT_EQ(chmod(gone.path.c_str(), 0600), 0);
    // Changed since the backup: the failed load must not lose it.
    const std::string marker = "select count(*) from state where state_id=77 and state_name='DayTwo marker'";
    scalar(f_, "replace into state (state_id, state_name, state_abbriviation) values (77, 'DayTwo marker', 'DT')");
    ASSERT_EQ(scalar(f_, marker), "1");
    const std::string pool = scalar(f_, "select concat(count(*), '/', sum(res_id)) from sw_only_res_id");

    const Outcome menu = tool({"db_restore"}, "daytwo-tools-restore-broken-menu.out", "q\n");
    const std::string number = menuNumber(menu.output, broken);
    ASSERT_FALSE(number.empty()) << menu.output;
    const Outcome o = tool({"db_restore"}, "daytwo-tools-restore-broken.out", number + "\n");

    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("Database restore from " + broken + " failed: ERROR 1064 (42000) at line " +
                            std::to_string(statementLine) + ": You have an error in your SQL syntax"),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("it is as it was before the restore"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("The Database has been restored"), std::string::npos) << o.output;
    EXPECT_EQ(scalar(f_, marker), "1");
    EXPECT_EQ(scalar(f_, "select concat(count(*), '/', sum(res_id)) from sw_only_res_id"), pool);
    scalar(f_, "delete from state where state_id=77");
}

// A restore writes a safety dump newer than every backup; the menu keeps
// the backups' numbers, so the number chosen twice loads the same backup.
TEST_F(DayTwoTools, TheSameRestoreNumberTwiceLoadsTheSameBackup)
{
    const Outcome backup = tool({"db_backup"}, "daytwo-tools-backup-twice.out");
    const std::string name = backupNow(backup);
    ASSERT_FALSE(name.empty()) << backup.output;
    const Outcome menu = tool({"db_restore"}, "daytwo-tools-restore-twice-menu.out", "q\n");
    const std::string number = menuNumber(menu.output, name);
    ASSERT_FALSE(number.empty()) << menu.output;

    for (int i = 1; i <= 2; ++i) {
        const Outcome o =
            tool({"db_restore"}, "daytwo-tools-restore-twice-" + std::to_string(i) + ".out", number + "\n");
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_NE(o.output.find("Please select one of the database backup files to restore:\n"), std::string::npos)
            << o.output;
        EXPECT_EQ(menuNumber(o.output, name), number) << o.output;
        EXPECT_NE(o.output.find("Restoring database file " + name + ", Please wait ..."), std::string::npos)
            << o.output;
        EXPECT_NE(o.output.find("The Database has been restored"), std::string::npos) << o.output;
        if (i == 2) {
            EXPECT_NE(menuNumber(o.output, "wexldb_before_restore.sql"), "") << o.output;
        }
    }
    // The restore asks for a restart: the server starts again on the
    // restored database.
    stopAndExpectEnded("daytwo-tools-restore-twice-stop.out");
    ensureRunning();
}

}  // namespace
