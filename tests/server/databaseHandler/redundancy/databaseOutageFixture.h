// The server's threads in this process over real TCP, with the database
// handler on a MariaDB of the test's own that a test stops and starts (one
// lane, or lanes_ of them sharing their limiters as the server's do).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "SqlFunctiond.h"
#include "clientMessages.h"
#include "databaseHandler.h"
#include "dbSession.h"
#include "handlerShared.h"
#include "privateDatabase.h"
#include "serverThreadsFixture.h"
#include "testDatabase.h"
#include "utilities.h"

namespace outagefixture {

using namespace threadsfixture;

constexpr uint8_t kAcp = 6;
constexpr size_t kLoginResult = 130;

// A zeroed frame of `length` bytes with its header (version 1).
inline Bytes frame(size_t length, uint8_t group, uint8_t id, uint8_t source)
{
    Bytes m = protoclient::message(group, id, source, 1);
    m.resize(length, 0);
    return m;
}

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class DatabaseOutage : public testdb::WithPrivateDatabase<ServerThreads> {
protected:
    void SetUp() override
    {
        ServerThreads::SetUp();
        ASSERT_TRUE(started_) << database_->error();
        ASSERT_TRUE(common_.secrets.useMaterial(testdb::kKeyMaterial));
        database_->pointServer(common_);
        common_.confServerData.siteMode = 1;
        wexldb::connectPinned(root_, "wexl", database_->socket(), "root", "");
        root_.query("delete from user where user_id between 600 and 699").exec();
        common_.laneCount = lanes_;
        common_.quickLane = quickLane_ && lanes_ > 1;
        handler_ = std::make_unique<CdatabaseHandler>(nullptr, nullptr, common_, *monitor_, 0,
                                                      lanes_ > 1 ? &shared_ : nullptr);
        for (size_t lane = 1; lane < lanes_; ++lane)
            otherLanes_.push_back(
                std::make_unique<CdatabaseHandler>(nullptr, nullptr, common_, *monitor_, lane, &shared_));
    }
    void TearDown() override
    {
        otherLanes_.clear();
        handler_.reset();
        ServerThreads::TearDown();
    }

    // A state administrator with a stored password, as the login check reads it.
    void addUser(unsigned id, const std::string& name, const std::string& password)
    {
        SqlFunctiond forms(&common_);
        mysqlpp::Query q = root_.query();
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values ("
          << id << "," << mysqlpp::quote << name << ",_binary" << mysqlpp::quote
          << forms.storedPasswordForm(password.c_str(), password.size()) << ", 1, 7, now(), now())";
        q.exec();
        root_.query("set foreign_key_checks=0").exec();
        root_.query("insert into user_info (user_id, psap_id, organization_id) values (" + std::to_string(id) +
                    ",0,0)")
            .exec();
        root_.query("set foreign_key_checks=1").exec();
        root_.query("insert ignore into wexl_group (group_id, group_name) values (901, 'outage')").exec();
        root_.query("insert into user_groups (user_id, group_id, user_priv, last_modify) values (" +
                    std::to_string(id) + ",901,1,now())")
            .exec();
    }
    static Bytes nextOf(Connection& c, uint8_t group, uint8_t id, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            Bytes m;
            if (left.count() <= 0 || c.readFrame(m, static_cast<int>(left.count())) != protoclient::ReadResult::Frame)
                return {};
            if (m.size() >= 2 && m[0] == group && m[1] == id) return m;
        }
    }
    // The 12/0 reply's result, and how long it took; -100 when none came.
    int login(Connection& c, const std::string& name, const std::string& password, long long* tookMs = nullptr)
    {
        const long long start = monotonicMs();
        EXPECT_TRUE(c.sendFrame(protoclient::login(kAcp, name, password)));
        const Bytes reply = nextOf(c, 12, 0);
        if (tookMs != nullptr) *tookMs = monotonicMs() - start;
        if (reply.size() <= kLoginResult) return -100;
        return static_cast<int8_t>(reply[kLoginResult]);
    }

    // The handler of `lane` (0 .. lanes_-1).
    CdatabaseHandler& laneHandler(size_t lane) { return lane == 0 ? *handler_ : *otherLanes_.at(lane - 1); }
    // Frames the handler of each lane has taken off its queue (served or dropped).
    std::vector<uint64_t> framesTakenByLane()
    {
        std::vector<uint64_t> taken;
        for (size_t lane = 0; lane < lanes_; ++lane)
            taken.push_back(laneHandler(lane).messagesServed() + laneHandler(lane).messagesDropped());
        return taken;
    }
    mysqlpp::Connection root_{true};
    // Handler lanes, set before SetUp by a test that runs several: lanes_ in
    // all, the last of them the quick lane when quickLane_.
    size_t lanes_ = 1;
    bool quickLane_ = false;
    HandlerShared shared_;
    std::unique_ptr<CdatabaseHandler> handler_;  // lane 0's
    std::vector<std::unique_ptr<CdatabaseHandler>> otherLanes_;
};

}  // namespace outagefixture
