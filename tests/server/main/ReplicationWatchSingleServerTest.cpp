// The replication watch on a single server (the throwaway database, with no
// replica configured): whether its state can be read or not, the watch says
// nothing, pass after pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "replicationWatch.h"
#include "testDatabase.h"

namespace {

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

}  // namespace
