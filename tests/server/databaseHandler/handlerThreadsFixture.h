#pragma once
// The server's threads in this process over real TCP (receive, manager,
// transmit) with one real database-handler thread on the throwaway database,
// so that received messages and lost connections go the whole way. The test
// keeps a database object of its own for setting rows up (e.g. registrations
// that a login would have written) and an administration connection for
// reading them back.
#include <arpa/inet.h>
#include <fcntl.h>

#include <memory>
#include <string>

#include "CMutexedSignal.h"
#include "SqlFunctiond.h"
#include "databaseHandler.h"
#include "serverThreadsFixture.h"

namespace handlerfixture {

using namespace threadsfixture;

class HandlerThreads : public ServerThreads {
protected:
    void SetUp() override
    {
        ServerThreads::SetUp();
        testdb::connect(raw_, "wexladmin");
        // From a fresh installation, whatever a test before this one left.
        testdb::resetDatabase(raw_);
        raw_.query("use wexl").exec();
        db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        clearRows();
        exec("insert into user (user_id, user_name, status) values (501, 'alice', 1)");
        common_.confServerData.siteMode = 1;
        handler_ = std::make_unique<CdatabaseHandler>(nullptr, &switchSignal_, common_, *monitor_);
    }
    void TearDown() override
    {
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
    bool known(int socket)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap.count(socket) != 0;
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
    static bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

    CMutexedSignal switchSignal_;
    SqlFunctiond db_{&common_};
    mysqlpp::Connection raw_{true};
    std::unique_ptr<CdatabaseHandler> handler_;
};

}  // namespace handlerfixture
