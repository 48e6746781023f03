#include "testDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "dbSession.h"

namespace testdb {

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

const Settings& settings()
{
    static const Settings loaded = [] {
        Settings s;
        const std::string port = env("FELDRUND_TEST_DB_PORT");
        if (port.empty())
            throw std::runtime_error("FELDRUND_TEST_DB_PORT is not set: run database tests through scripts/test");
        s.port = static_cast<unsigned int>(std::stoul(port));
        s.socket = env("FELDRUND_TEST_DB_SOCKET");
        s.wexlPassword = env("FELDRUND_TEST_WEXL_PASSWORD");
        s.adminPassword = env("FELDRUND_TEST_ADMIN_PASSWORD");
        s.replicationPassword = env("FELDRUND_TEST_REPLIC_PASSWORD");
        return s;
    }();
    return loaded;
}

void connect(mysqlpp::Connection& connection, const std::string& user)
{
    const Settings& s = settings();
    std::string password = s.wexlPassword;
    if (user == wexldb::kAdministrationUser) password = s.adminPassword;
    if (user == wexldb::kReplicationUser) password = s.replicationPassword;
    wexldb::connectPinned(connection, wexldb::kDatabaseName, wexldb::kDatabaseHost, user, password, s.port);
}

}  // namespace testdb
