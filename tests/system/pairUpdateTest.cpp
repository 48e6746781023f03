// A pair installed at an earlier release and updated to this one by
// docs/server.md ("Updating a pair"), on the namespace hosts of
// tests/system/pairInstall.sh (started with --earlier COMMIT, which builds
// that release once per build folder):
//
//   1. the earlier release's installation of a pair, typed by its docs
//      (tests/system/pairWalk.sh install);
//   2. the standby updated first (its ./scripts/run of this release), then
//      made active (18/0 from an administrator), then the other host updated;
//   3. the active server compares the two databases after its link came
//      back and logs that they agree, and neither server ever logs that they
//      differ, from the second host's update on;
//   4. rows, a schema change's record and an empty table's columns changed by
//      hand on the standby's database (outside replication) are each still
//      reported as a difference at the next comparison (after the link was
//      cut and came back).
//
// Runs on host A; host B is reached through the namespaces of a process there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mysql++.h>
#include <uds_connection.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clientMessages.h"
#include "dbSession.h"
#include "fileTree.h"
#include "namespaceHost.h"
#include "wexlMsgHeader.h"

namespace {

using protoclient::Bytes;
using protoclient::Connection;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr uint16_t kServerPort = 5062;
constexpr int kA = 0;
constexpr int kB = 1;
constexpr const char* kHostLetter[2] = {"A", "B"};
// The walk's installation: several runs and db_synch (an earlier release built already).
constexpr int kInstallSeconds = 1500;
constexpr int kRunSeconds = 400;
// Waits that are not behaviour under test.
constexpr int kSettleMs = 60000;
constexpr int kCompareMs = 180000;
constexpr int kCutMs = 15000;
const char* const kAgree = "the databases of the pair agree";
const char* const kDiffer = "the databases of the pair differ";

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

Bytes nextOf(Connection& c, uint8_t group, uint8_t id, int ms)
{
    const auto end = Clock::now() + Millis(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
        if (left <= 0) return {};
        Bytes m;
        if (c.readFrame(m, static_cast<int>(left)) != protoclient::ReadResult::Frame) return {};
        if (m.size() >= 2 && m[0] == group && m[1] == id) return m;
    }
}

class PairUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = env("FELDRUND_PAIR_INSTALL_ROOT");
        build_ = env("FELDRUND_PAIR_INSTALL_BUILD");
        earlier_ = env("FELDRUND_PAIR_INSTALL_EARLIER");
        var_[kA] = env("FELDRUND_PAIR_INSTALL_VAR_A");
        var_[kB] = env("FELDRUND_PAIR_INSTALL_VAR_B");
        link_ = env("FELDRUND_PAIR_INSTALL_LINK");
        const pid_t peer = static_cast<pid_t>(std::atol(env("FELDRUND_PAIR_INSTALL_PEER_PID").c_str()));
        ASSERT_TRUE(!root_.empty() && !earlier_.empty() && !var_[kA].empty() && peer > 0)
            << "run through tests/system/pairInstall.sh ... --earlier COMMIT (ctest -R PairUpdate)";
        hosts_.push_back(NamespaceHost::own("A"));
        hosts_.push_back(NamespaceHost::of("B", peer));
    }

    // A command on host A (where this program runs), its output kept beside A's var/.
    NamespaceHost::Outcome onA(const std::string& command, int seconds)
    {
        const std::string output = folder() + "/update-" + std::to_string(++commands_) + ".out";
        const auto began = Clock::now();
        NamespaceHost::Outcome outcome = hosts_[kA].shell(root_, command, output, seconds);
        std::cout << "# " << command << "   (status " << outcome.status << ", "
                  << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count() << " s)"
                  << std::endl;
        return outcome;
    }
    std::string folder() const { return var_[kA].substr(0, var_[kA].find_last_of('/')); }
    std::string walk(const std::string& arguments) const { return root_ + "/tests/system/pairWalk.sh " + arguments; }
    std::string logOf(int h) const { return testfs::content(var_[h] + "/feldrund.log"); }

    // The mode host h's server answers (1 active, 0 standby, -1 none).
    int modeOf(int h) const
    {
        int mode = -1;
        hosts_[h].inNetwork([&] {
            Connection c = Connection::connectTo("127.0.0.1", kServerPort, 500);
            if (!c.open() || !c.sendFrame(protoclient::modeQuery())) return;
            const Bytes reply = nextOf(c, MSG_GROUP_SWITCH, 1, 2000);
            if (reply.size() == OMC_SITE_MODE_REPLY_LEN) mode = reply[13];
        });
        return mode;
    }
    // Waits until host `active` answers active and the other standby; false when not within `ms`.
    bool waitForActive(int active, int ms) const
    {
        const auto end = Clock::now() + Millis(ms);
        while (Clock::now() < end) {
            if (modeOf(active) == 1 && modeOf(1 - active) == 0) return true;
            std::this_thread::sleep_for(Millis(300));
        }
        return false;
    }
    // The active host once exactly one is; -1 when none within `ms`.
    int settledActive(int ms) const
    {
        const auto end = Clock::now() + Millis(ms);
        while (Clock::now() < end) {
            const int a = modeOf(kA), b = modeOf(kB);
            if (a == 1 && b == 0) return kA;
            if (a == 0 && b == 1) return kB;
            std::this_thread::sleep_for(Millis(300));
        }
        return -1;
    }
    // The administrator (its password from A's var/secrets) makes host h's server active (18/0).
    std::string makeActive(int h) const
    {
        const std::string password = testfs::keyValues(testfs::content(var_[kA] + "/secrets"))["ADMIN_LOGIN_PASSWORD"];
        std::string answer = "no connection";
        hosts_[h].inNetwork([&] {
            Connection c = Connection::connectTo("127.0.0.1", kServerPort, 2000);
            if (!c.open() || !c.sendFrame(protoclient::login(MSG_PEER_ACP, "admin", password))) return;
            const Bytes login = nextOf(c, MSG_GROUP_USER_LOGON, 0, 10000);
            if (login.size() <= protoclient::kLoginResultAt || login[protoclient::kLoginResultAt] != 0) {
                answer = "login refused";
                return;
            }
            Bytes body(12, 0);
            body[5] = 1;
            if (!c.sendFrame(protoclient::message(MSG_GROUP_SWITCH, 0, MSG_PEER_ACP, MSG_PEER_SERVER, body.data(),
                                                  body.size())))
                return;
            const Bytes reply = nextOf(c, MSG_GROUP_SWITCH, 0, 10000);
            answer = reply.size() >= 20 ? std::to_string(static_cast<int8_t>(reply[19])) : "no 18/0 answer";
        });
        return answer;
    }
    // A statement as root on host h's database, outside the binary log.
    std::string byHand(int h, const std::string& sql) const
    {
        try {
            mysqlpp::UnixDomainSocketConnection db;
            db.connect((var_[h] + "/mariadb/mysqld.sock").c_str(), "wexl", "root", "");
            db.query("set session sql_log_bin = 0").exec();
            db.query(sql).exec();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Waits until every one of `texts` is in host h's log after `from`; the ones still missing.
    std::vector<std::string> waitForLines(int h, size_t from, const std::vector<std::string>& texts, int ms) const
    {
        const auto end = Clock::now() + Millis(ms);
        std::vector<std::string> missing;
        for (;;) {
            const std::string log = logOf(h);
            const std::string fresh = log.size() > from ? log.substr(from) : "";
            missing.clear();
            for (const std::string& t : texts)
                if (fresh.find(t) == std::string::npos) missing.push_back(t);
            if (missing.empty() || Clock::now() > end) return missing;
            std::this_thread::sleep_for(Millis(1000));
        }
    }
    std::string tails() const
    {
        std::ostringstream text;
        for (int h : {kA, kB})
            text << "\n--- host " << kHostLetter[h] << ": last lines of var/feldrund.log ---\n"
                 << testfs::lastLines(logOf(h), 40);
        return text.str();
    }

    std::string root_, build_, earlier_, var_[2], link_;
    std::vector<NamespaceHost> hosts_;
    int commands_ = 0;
};

TEST_F(PairUpdate, AnUpdatedPairAgreesAndStillReportsRealDifferences)
{
    // 1. The earlier release's pair.
    const NamespaceHost::Outcome install =
        onA(walk("install " + earlier_ + " " + earlier_ + "/build"), kInstallSeconds);
    ASSERT_EQ(install.status, 0) << install.output << tails();
    const int active = settledActive(kSettleMs);
    ASSERT_NE(active, -1) << "no single active server after the earlier release's installation" << tails();
    const int standby = 1 - active;

    // 2. The standby first, then made active; then the other host.
    const NamespaceHost::Outcome first =
        onA(walk(std::string("run ") + kHostLetter[standby] + " " + root_ + " " + build_), kRunSeconds);
    ASSERT_EQ(first.status, 0) << first.output << tails();
    EXPECT_TRUE(waitForActive(active, kSettleMs)) << "the updated standby stays standby" << tails();
    EXPECT_EQ(makeActive(standby), "0") << "the 18/0 to the updated host " << kHostLetter[standby];
    ASSERT_TRUE(waitForActive(standby, kSettleMs))
        << "the updated host " << kHostLetter[standby] << " active, the other standby" << tails();
    size_t from[2];
    for (int h : {kA, kB}) from[h] = logOf(h).size();
    const NamespaceHost::Outcome second =
        onA(walk(std::string("run ") + kHostLetter[active] + " " + root_ + " " + build_), kRunSeconds);
    ASSERT_EQ(second.status, 0) << second.output << tails();
    // A database that no change altered needs no safety dump, and the run says so.
    EXPECT_NE(second.output.find("no safety dump was needed"), std::string::npos) << second.output;
    // Each run says that its database's replica leaves the live session tables out from now on.
    for (const NamespaceHost::Outcome* run : {&first, &second})
        EXPECT_NE(run->output.find("replication now leaves out the live tables of each server's own sessions"),
                  std::string::npos)
            << run->output;
    ASSERT_TRUE(waitForActive(standby, kSettleMs)) << "the pair settles with " << kHostLetter[standby] << " active"
                                                   << tails();

    // 3. The active server compares after the link came back: they agree.
    EXPECT_TRUE(waitForLines(standby, from[standby], {kAgree}, kCompareMs).empty())
        << "host " << kHostLetter[standby] << " (active) never logged \"" << kAgree << "\"" << tails();
    for (int h : {kA, kB}) {
        const std::string log = logOf(h);
        EXPECT_EQ(log.find(kDiffer, from[h]), std::string::npos)
            << "host " << kHostLetter[h] << ": " << log.substr(log.find(kDiffer, from[h]), 400);
    }

    // Both replicas now leave out each server's own live session tables: the
    // updated servers set that on the databases the earlier release left
    // running, and the option file names them for the next start.
    for (int h : {kA, kB}) {
        std::string shown, error;
        try {
            mysqlpp::UnixDomainSocketConnection db;
            db.connect((var_[h] + "/mariadb/mysqld.sock").c_str(), "wexl", "root", "");
            const mysqlpp::StoreQueryResult rows = db.query("show slave status").store();
            if (!rows.empty()) shown = std::string(rows[0]["Replicate_Ignore_Table"].c_str());
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_TRUE(wexldb::filtersOwnSessions(shown)) << "host " << kHostLetter[h] << ": " << shown << error;
        EXPECT_NE(testfs::content(var_[h] + "/mariadb/feldrund.cnf").find("\nreplicate_ignore_table=" +
                                                                          wexldb::ownSessionFilter() + "\n"),
                  std::string::npos)
            << "host " << kHostLetter[h];
    }

    // 4. Changed by hand on the standby's database: each is a difference.
    struct HandChange {
        const char* table;
        const char* sql;
        const char* shown;  // what the line says besides the table
    } changes[] = {
        {"system_parameters_versions", "update system_parameters_versions set version_creation_time = "
                                       "'2001-01-01 00:00:00'", " (checksum "},
        {"schema_migrations", "update schema_migrations set version = '2.2.0' order by migration_id desc limit 1",
         " (checksum "},
        {"removed_psap", "alter table removed_psap add column hand_added int null", "; its columns differ)"},
    };
    for (const HandChange& c : changes) EXPECT_EQ(byHand(active, c.sql), "") << c.sql;
    const size_t before = logOf(standby).size();
    ASSERT_EQ(onA("ip link set dev " + link_ + " down", 30).status, 0);
    std::this_thread::sleep_for(Millis(kCutMs));
    ASSERT_EQ(onA("ip link set dev " + link_ + " up", 30).status, 0);
    std::vector<std::string> lines;
    for (const HandChange& c : changes) lines.push_back(std::string(kDiffer) + " in table " + c.table + " (");
    const std::vector<std::string> missing = waitForLines(standby, before, lines, kCompareMs);
    for (const std::string& line : missing) ADD_FAILURE() << "not logged: \"" << line << "...\"" << tails();
    const std::string log = logOf(standby).substr(before);
    for (const HandChange& c : changes) {
        const size_t at = log.find(std::string(kDiffer) + " in table " + c.table + " (");
        if (at == std::string::npos) continue;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        std::cout << "logged: " << line << std::endl;
    }
}

}  // namespace
