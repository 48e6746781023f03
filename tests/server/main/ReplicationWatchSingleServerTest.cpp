// The replication watch of a single server (no replica configured): whether
// its state can be read or not, the watch says nothing, pass after pass; and
// a read_only flag that does not match the role (a MariaDB restart forgets
// it, a configuration file may set it) is set back to the role's and said
// once, on a MariaDB of the test's own that it restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbSession.h"
#include "privateDatabase.h"
#include "replicationWatch.h"
#include "testDatabase.h"

namespace {

// Log lines are copied to standard error, where the tests read them.
const bool g_foreground = setenv("FELDRUND_FOREGROUND", "1", 1) == 0;

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(ReplicationWatchSingleServer, SaysNothingInManyPassesEvenWhenTheStateCannotBeRead)
{
    CCommonData common;
    common.confServerData.databaseAddress = "127.0.0.1";
    common.confServerData.siteMode = 1;
    const std::string right = testdb::settings().adminPassword.substr(0, 15);
    SqlFunctiond database(&common);
    CreplicationWatch watch(common);
    // Readable, then not (a refused account stands for a database away), then
    // readable again.
    const char* passwords[] = {right.c_str(), "wrong", "wrong", right.c_str()};
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    for (const char* password : passwords) {
        std::memset(common.adminPassword, 0, sizeof(common.adminPassword));
        std::string(password).copy(common.adminPassword, sizeof(common.adminPassword) - 1);
        watch.check(database);
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // the watch's own gap
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("replica"), std::string::npos) << out;
    EXPECT_EQ(err.find("replica"), std::string::npos) << err;
    EXPECT_EQ(watch.lastFault(), "");
}

struct FlagCase {
    const char* name;
    uint8_t siteMode;
    const char* before;  // read_only as the role left it
    bool restart;        // MariaDB stops and starts (the flag is not kept)
    const char* seen;    // read_only the watch finds, "" for the flag it keeps
    const char* after;
    const char* said;  // the line said once, nullptr for none
    // RefusedFlag: only the replica's status is refused to the account (its
    // SLAVE MONITOR right revoked); it still sets the flag.
    bool statusRefused = false;
    friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
};

class RoleFlag : public testdb::WithPrivateDatabase<::testing::TestWithParam<FlagCase>> {
protected:
    void connectRoot() { wexldb::connectPinned(root_, "wexl", database_->socket(), "root", ""); }
    std::string readOnly()
    {
        const mysqlpp::StoreQueryResult rows = root_.query("select @@global.read_only").store();
        return rows.empty() ? "?" : std::string(rows[0][0].c_str());
    }

    mysqlpp::Connection root_{true};
};

// The watch's checks come at least three seconds apart; a flag that differs
// from the role on two checks running is set back at the second.
TEST_P(RoleFlag, TheWatchSetsTheRolesFlagBackAndSaysSoOnce)
{
    const FlagCase c = GetParam();
    ASSERT_TRUE(started_) << database_->error();
    CCommonData common;
    database_->pointServer(common);
    common.confServerData.siteMode = c.siteMode;
    connectRoot();
    root_.query(std::string("set global read_only = ") + c.before).exec();
    if (c.restart) {
        root_.disconnect();
        ASSERT_TRUE(database_->stop()) << database_->error();
        ASSERT_TRUE(database_->restart()) << database_->error();
        connectRoot();
    }
    EXPECT_EQ(readOnly(), c.seen) << "what the watch finds";

    SqlFunctiond database(&common);
    CreplicationWatch watch(common);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    for (int check = 0; check < 4; ++check) {
        watch.check(database);
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // the watch's own gap
    }
    const std::string log = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(readOnly(), c.after) << log;
    EXPECT_EQ(watch.lastFault(), "");
    EXPECT_EQ(log.find(" server is "), std::string::npos) << "no fault line beside it: " << log;
    if (c.said != nullptr) {
        EXPECT_EQ(occurrences(log, c.said), 1u) << log;
    } else {
        EXPECT_EQ(log.find("read_only"), std::string::npos) << log;
    }
    root_.query("set global read_only = 0").exec();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoleFlag,
    ::testing::Values(
        FlagCase{"StandbyAfterARestart", 0, "1", true, "0", "1",
                 "the database of this standby server was writable (read_only 0): read_only is 1 again"},
        FlagCase{"ActiveFoundReadOnly", 1, "1", false, "1", "0",
                 "the database of this active server was read-only (read_only 1): read_only is 0 again"},
        FlagCase{"ActiveAfterARestart", 1, "0", true, "0", "0", nullptr},
        FlagCase{"StandbyAsItShouldBe", 0, "1", false, "1", "1", nullptr}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// The administration account refused (here: the password the server holds no
// longer opens it): the watch cannot set the flag, reads it on the server's own
// session and says once that the database is not as the role wants it; once
// the account opens again, the flag is set back.
class RefusedFlag : public RoleFlag {};

TEST_P(RefusedFlag, TheWatchSaysOnceThatTheFlagCannotBeSetThenSetsIt)
{
    const FlagCase c = GetParam();
    ASSERT_TRUE(started_) << database_->error();
    CCommonData common;
    database_->pointServer(common);
    common.confServerData.siteMode = c.siteMode;
    const std::string right(common.adminPassword, strnlen(common.adminPassword, sizeof(common.adminPassword)));
    connectRoot();
    std::vector<std::string> admins;
    for (const mysqlpp::Row& row : root_.query("select user, host from mysql.user where user = 'wexladmin'").store())
        admins.push_back("'" + std::string(row[0].c_str()) + "'@'" + std::string(row[1].c_str()) + "'");
    ASSERT_FALSE(admins.empty());
    if (c.statusRefused) {
        for (const std::string& admin : admins) root_.query("revoke slave monitor on *.* from " + admin).exec();
    } else {
        std::memset(common.adminPassword, 0, sizeof(common.adminPassword));
        std::strncpy(common.adminPassword, "refused-here", sizeof(common.adminPassword) - 1);
    }
    root_.query(std::string("set global read_only = ") + c.before).exec();
    if (c.restart) {
        root_.disconnect();
        ASSERT_TRUE(database_->stop()) << database_->error();
        ASSERT_TRUE(database_->restart()) << database_->error();
        connectRoot();
    }
    ASSERT_EQ(readOnly(), c.seen);

    SqlFunctiond database(&common);
    if (c.statusRefused)
        EXPECT_THROW(database.getReplicaStatus(common.confServerData.databaseAddress.c_str(), "wexladmin",
                                               right.c_str()),
                     Cerror)
            << "the replica's status is refused to the account";
    CreplicationWatch watch(common);
    auto checks = [&](int count) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        for (int check = 0; check < count; ++check) {
            watch.check(database);
            std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // the watch's own gap
        }
        return ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    };
    const std::string refused = checks(4);
    if (c.statusRefused) {
        for (const std::string& admin : admins) root_.query("grant slave monitor on *.* to " + admin).exec();
        EXPECT_EQ(readOnly(), c.after) << refused;
        EXPECT_EQ(occurrences(refused, c.said), 1u) << refused;
        EXPECT_EQ(refused.find("cannot be made"), std::string::npos) << refused;
        EXPECT_EQ(watch.lastFault(), "");
        root_.query("set global read_only = 0").exec();
        return;
    }
    EXPECT_EQ(readOnly(), c.seen) << refused;
    if (c.said != nullptr) {
        EXPECT_EQ(occurrences(refused, c.said), 1u) << refused;
        EXPECT_NE(watch.lastFault().find(c.said), std::string::npos) << watch.lastFault();
    } else {
        EXPECT_EQ(refused.find("read_only"), std::string::npos) << refused;
        EXPECT_EQ(watch.lastFault(), "");
    }

    right.copy(common.adminPassword, sizeof(common.adminPassword) - 1);
    const std::string opened = checks(2);
    EXPECT_EQ(readOnly(), c.after) << opened;
    EXPECT_EQ(watch.lastFault(), "") << opened;
    root_.query("set global read_only = 0").exec();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFlag,
    ::testing::Values(
        FlagCase{"StandbyAfterARestart", 0, "1", true, "0", "1",
                 "the database of this standby server is writable (read_only 0) and cannot be made read-only"},
        FlagCase{"ActiveFoundReadOnly", 1, "1", false, "1", "0",
                 "the database of this active server is read-only (read_only 1) and cannot be made writable"},
        FlagCase{"StandbyAsItShouldBe", 0, "1", false, "1", "1", nullptr},
        FlagCase{"StandbyAfterARestartStatusRefused", 0, "1", true, "0", "1",
                 "the database of this standby server was writable (read_only 0): read_only is 1 again", true}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

}  // namespace
