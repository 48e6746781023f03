// The administration account's short-lived sessions (a switch's read_only
// flag and replica, the watch's reads, the pair's comparison) on a database
// that stops answering: a process frozen before the call, or while its
// statement waits inside the database. Each call ends with an error within
// its bounds, and the database, thawed, is as it was.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbSession.h"
#include "privateDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct FrozenCase {
    const char* name;
    // The call, on the private database's socket with the administration account.
    std::function<void(SqlFunctiond&, const std::string& socket, const std::string& password)> call;
    // Frozen while the call's statement waits for a lock that the test holds
    // (else before the call begins).
    bool whileWaiting;
    double boundSeconds;
    friend void PrintTo(const FrozenCase& c, std::ostream* os) { *os << c.name; }
};

class FrozenDatabase : public testdb::WithPrivateDatabase<::testing::TestWithParam<FrozenCase>> {
protected:
    pid_t serverPid() const
    {
        const std::string socket = database_->socket();
        std::ifstream in(socket.substr(0, socket.rfind('/')) + "/mysqld.pid");
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    }
    void TearDown() override
    {
        if (frozen_ > 0) kill(frozen_, SIGCONT);
    }
    pid_t frozen_ = 0;
};

TEST_P(FrozenDatabase, TheCallEndsWithAnErrorWithinItsBounds)
{
    const FrozenCase c = GetParam();
    ASSERT_TRUE(started_) << database_->error();
    CCommonData common;
    database_->pointServer(common);
    const std::string password = database_->adminPassword();
    const pid_t pid = serverPid();
    ASSERT_GT(pid, 0);

    mysqlpp::Connection holder(true);
    if (c.whileWaiting) {
        // A table locked for writing: setting read_only waits for it.
        wexldb::connectPinned(holder, "wexl", database_->socket(), "root", "");
        holder.query("lock tables wexl_group write").exec();
    } else {
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        frozen_ = pid;
    }
    const auto began = Clock::now();
    std::future<std::string> outcome = std::async(std::launch::async, [&] {
        SqlFunctiond database(&common);
        try {
            c.call(database, database_->socket(), password);
        } catch (const Cerror& e) {
            return "error " + std::to_string(e.getCode()) + ": " + e.getText();
        }
        return std::string("no error");
    });
    if (c.whileWaiting) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        frozen_ = pid;
    }
    // Well past the bound; then thawed, so that a call the bounds do not end
    // ends all the same and the case fails instead of hanging.
    const bool ended =
        outcome.wait_for(std::chrono::duration<double>(c.boundSeconds + 20)) == std::future_status::ready;
    const double took = Seconds(Clock::now() - began).count();
    kill(pid, SIGCONT);
    frozen_ = 0;
    const std::string said = outcome.get();
    EXPECT_TRUE(ended) << "still waiting " << took << " s after the call began";
    EXPECT_LE(took, c.boundSeconds) << said;
    EXPECT_EQ(said.rfind("error ", 0), 0u) << said;

    // Thawed, the database answers as before.
    if (holder.connected()) holder.disconnect();
    mysqlpp::Connection root(true);
    wexldb::connectPinned(root, "wexl", database_->socket(), "root", "");
    EXPECT_EQ(std::string(root.query("select 1").store()[0][0].c_str()), "1");
    root.query("set global read_only = 0").exec();
}

using Call = std::function<void(SqlFunctiond&, const std::string& socket, const std::string& password)>;

const Call kSetTheFlag = [](SqlFunctiond& db, const std::string& socket, const std::string& password) {
    db.StopStartReadOnly(socket.c_str(), "wexladmin", password.c_str(), 1);
};
const Call kStartTheReplica = [](SqlFunctiond& db, const std::string& socket, const std::string& password) {
    in_addr peer{};
    inet_pton(AF_INET, "127.0.0.2", &peer);
    db.StartSlave(peer, socket.c_str(), "wexladmin", password.c_str(), 1);
};
const Call kReadTheStatus = [](SqlFunctiond& db, const std::string& socket, const std::string& password) {
    db.getReplicaStatus(socket.c_str(), "wexladmin", password.c_str());
};
const Call kCompare = [](SqlFunctiond& db, const std::string& socket, const std::string& password) {
    db.readDatabaseSnapshot(socket.c_str(), "wexladmin", password.c_str(), true);
};

// Connect (3 s) and read (30 s) bounds with some room for a loaded machine.
constexpr double kBeforeBound = 12;
constexpr double kWaitingBound = 45;

INSTANTIATE_TEST_SUITE_P(Table, FrozenDatabase,
                         ::testing::Values(FrozenCase{"TheFlagFrozenBefore", kSetTheFlag, false, kBeforeBound},
                                           FrozenCase{"TheReplicaFrozenBefore", kStartTheReplica, false, kBeforeBound},
                                           FrozenCase{"TheWatchsReadFrozenBefore", kReadTheStatus, false, kBeforeBound},
                                           FrozenCase{"TheComparisonFrozenBefore", kCompare, false, kBeforeBound},
                                           FrozenCase{"TheFlagFrozenWhileItWaits", kSetTheFlag, true, kWaitingBound},
                                           FrozenCase{"TheSwitchsReplicaFrozenWhileItWaits", kStartTheReplica, true,
                                                      kWaitingBound}),
                         [](const ::testing::TestParamInfo<FrozenCase>& info) { return std::string(info.param.name); });

}  // namespace
