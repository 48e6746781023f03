#pragma once
// The server's threads in this process over real TCP (receive, manager,
// transmit) with real database-handler threads on the throwaway database (one
// lane, or lanes_ of them sharing their limiters as the server's do),
// so that received messages and lost connections go the whole way. The test
// keeps a database object of its own for setting rows up (e.g. registrations
// that a login would have written) and an administration connection for
// reading them back. What only the handler thread touches (the live model,
// the limits) the test reads through onHandler, never directly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "CMutexedSignal.h"
#include "SqlFunctiond.h"
#include "databaseHandler.h"
#include "dbSession.h"
#include "handlerShared.h"
#include "privateDatabase.h"
#include "serverThreadsFixture.h"
#include "wireAccess.h"

namespace handlerfixture {

using namespace threadsfixture;

// Bounded views of a frame (wireAccess.h): a read past its end gives 0 and a
// write past it is dropped, and either is reported by overran(), so a test
// that reads a short reply fails on its values instead of reading past it.
inline wire::Reader in(const Bytes& m) { return wire::Reader(m.data(), m.size()); }
inline wire::Writer out(Bytes& m) { return wire::Writer(m.data(), m.size()); }
// As the field size of in(m).text(): the text runs to its NUL or the frame end.
constexpr size_t kToFrameEnd = SIZE_MAX;

class HandlerThreads : public ServerThreads {
protected:
    void SetUp() override
    {
        ServerThreads::SetUp();
        if (privateDatabase_ != nullptr) {
            // A database of the test's own, which it may stop and start.
            privateDatabase_->pointServer(common_);
            wexldb::connectPinned(raw_, "wexl", privateDatabase_->socket(), "root", "");
        } else {
            testdb::connectAsRoot(raw_);
        }
        // From a fresh installation, whatever a test before this one left.
        testdb::resetDatabase(raw_);
        raw_.query("use wexl").exec();
        if (privateDatabase_ != nullptr)
            db_.OpenDBConnection("wexl", privateDatabase_->socket().c_str(), "wexl",
                                 privateDatabase_->wexlPassword().c_str());
        else
            db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        clearRows();
        exec("insert into user (user_id, user_name, status) values (501, 'alice', 1)");
        common_.confServerData.siteMode = 1;
        common_.laneCount = lanes_;
        common_.quickLane = quickLane_ && lanes_ > 1;
        handler_ = std::make_unique<CdatabaseHandler>(nullptr, &switchSignal_, common_, *monitor_, 0,
                                                      lanes_ > 1 ? &shared_ : nullptr);
        for (size_t lane = 1; lane < lanes_; ++lane)
            otherLanes_.push_back(
                std::make_unique<CdatabaseHandler>(nullptr, &switchSignal_, common_, *monitor_, lane, &shared_));
    }
    void TearDown() override
    {
        // A test that failed with the mode gate shut does not keep the
        // handler from ending.
        common_.modeGate.open();
        otherLanes_.clear();
        handler_.reset();
        common_.snmpHandler.freeAllTrapSinks();
        clearRows();
        ServerThreads::TearDown();
    }
    void clearRows()
    {
        for (const char* t : {"omc_registration", "omc_registration_history", "wexl_alarms", "wexl_card_status",
                              "res_element", "wexl_card", "psap", "county", "region", "organization"})
            exec(std::string("delete from ") + t);
        exec("delete from user where user_id = 501");
    }
    void exec(const std::string& sql) { raw_.query(sql).exec(); }
    long number(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? -1 : std::stol(std::string(rows[0][0].data(), rows[0][0].length()));
    }
    // The rows of every table of the database, by table: what a refused
    // message must leave as it was.
    std::map<std::string, long> rowCounts()
    {
        std::map<std::string, long> counts;
        const mysqlpp::StoreQueryResult tables =
            raw_.query("select table_name from information_schema.tables where table_schema='wexl' and "
                       "table_type='BASE TABLE'")
                .store();
        for (const auto& row : tables) {
            const std::string name(row[0].data(), row[0].length());
            counts[name] = number("select count(*) from wexl.`" + name + "`");
        }
        return counts;
    }
    // The connection the server's client map holds on `socket` now; none
    // when it holds none there.
    ConnectionRef connectionOn(int socket)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        auto found = common_.clientMap.find(socket);
        if (found == common_.clientMap.end()) return ConnectionRef{};
        return ConnectionRef{socket, found->second.connectionId};
    }
    // The login the server's client map holds on `socket` now (the
    // connection and its login generation); none when it holds none there.
    LoginRef loginOn(int socket)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        auto found = common_.clientMap.find(socket);
        if (found == common_.clientMap.end()) return LoginRef{};
        return found->second.login();
    }
    // The id of the connection the server holds on `socket` (0: none).
    uint64_t connectionOf(int socket)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        auto found = common_.clientMap.find(socket);
        return found == common_.clientMap.end() ? 0 : found->second.connectionId;
    }
    // A client connected, known to the server and registered as an ACP client
    // of user 501; returns the server's descriptor for it.
    int registeredClient(Connection& c)
    {
        c = connectClient();
        const int sock = serverSocketOf(c);
        EXPECT_EQ(db_.insertOmcRegistrationToDB(sock, inet_addr("127.0.0.1"), 6, 501, -1, 0), 0);
        return sock;
    }
    // Drops a registered client and waits until its loss has been handled:
    // every lost connection and message queued before it has been handled too.
    void dropAndWait(Connection& c, int sock)
    {
        c.close();
        ASSERT_TRUE(eventually([&] { return !known(sock); })) << "socket " << sock;
    }
    long liveRows(int sock) { return number("select count(*) from omc_registration where id=" + std::to_string(sock)); }
    long historyRows(int sock)
    {
        return number("select count(*) from omc_registration_history where id=" + std::to_string(sock));
    }
    // What an administrator's order leaves behind: group/id went to the
    // gateway connection on `socket` as an order (`order` its bytes, the
    // header alone when empty) made for the login on `requester`, so that
    // the gateway's answer to it counts and reaches that login.
    void orderWent(int socket, uint8_t group, uint8_t id, std::vector<uint8_t> order = {}, int requester = -1)
    {
        const AwaitedAnswers::OrderingClient ordering(loginOn(requester));
        if (order.size() < 8) order.resize(8, 0);
        order[0] = group;
        order[1] = id;
        order[2] = 1;
        order[3] = 0;  // to a gateway
        common_.awaitedAnswers.noteSent(connectionOn(socket), reinterpret_cast<const char*>(order.data()),
                                        static_cast<uint16_t>(order.size()));
    }
    // `run()` run on the database-handler thread once the messages and lost
    // connections waiting there have been served; its value is handed back.
    template <class Run>
    auto onHandler(Run run) -> std::decay_t<decltype(run())>
    {
        using Value = std::decay_t<decltype(run())>;
        if constexpr (std::is_void_v<Value>) {
            EXPECT_TRUE(handler_->runOnThread(run)) << "the handler thread has ended";
        } else {
            std::optional<Value> value;
            EXPECT_TRUE(handler_->runOnThread([&] { value = run(); })) << "the handler thread has ended";
            if (!value) throw std::runtime_error("no value from the handler thread");
            return *value;
        }
    }
    // Frames the handler threads have taken off their queues (served or dropped).
    uint64_t framesTaken() const
    {
        uint64_t taken = handler_->messagesServed() + handler_->messagesDropped();
        for (const auto& lane : otherLanes_) taken += lane->messagesServed() + lane->messagesDropped();
        return taken;
    }
    // Waits until the handler thread has taken `count` frames more than
    // `before` (a framesTaken() value): a test that expects no answer to a
    // frame checks its quiet period after this, not instead of it.
    bool tookFrames(uint64_t before, uint64_t count = 1)
    {
        return eventually([&] { return framesTaken() >= before + count; });
    }
    // True once `done()`, checked on the handler thread, holds (within `ms`).
    bool eventuallyOnHandler(const std::function<bool()>& done, int ms = 10000)
    {
        return eventually([&] { return onHandler(done); }, ms);
    }

    // Set before SetUp by a test whose server, tables and rows live on a
    // database of its own (testdb::PrivateDatabase, started): null, the
    // throwaway database every test shares.
    testdb::PrivateDatabase* privateDatabase_ = nullptr;
    CMutexedSignal switchSignal_;
    SqlFunctiond db_{&common_};
    mysqlpp::Connection raw_{true};
    // Handler lanes: set before SetUp by a test that runs several; the
    // environment's FELDRUND_TEST_LANES (1 to 8) runs every test on that many.
    size_t lanes_ = defaultLanes();
    // Whether the last of them is the quick lane (FELDRUND_TEST_QUICK_LANE=1).
    bool quickLane_ = getenv("FELDRUND_TEST_QUICK_LANE") != nullptr && std::string(getenv("FELDRUND_TEST_QUICK_LANE")) == "1";
    static size_t defaultLanes()
    {
        const char* text = getenv("FELDRUND_TEST_LANES");
        const long lanes = text != nullptr ? strtol(text, nullptr, 10) : 1;
        return lanes >= 1 && lanes <= static_cast<long>(CCommonData::kMaxLanes) ? static_cast<size_t>(lanes) : 1;
    }
    HandlerShared shared_;
    std::unique_ptr<CdatabaseHandler> handler_;  // lane 0's: tasks run there
    std::vector<std::unique_ptr<CdatabaseHandler>> otherLanes_;
};

}  // namespace handlerfixture
