#include "dbSession.h"

#include <dbdriver.h>

namespace wexldb {

namespace {

// MySQL++ keeps the client library's handle private and frees it only for a
// connected session, but a failed connect leaves it initialised with memory of
// its own. An explicit instantiation may name a private member, so this is the
// one well-formed way to reach the handle and close it.
template <typename Tag, typename Tag::type Member>
struct ExposeMember {
    friend typename Tag::type memberOf(Tag) { return Member; }
};
struct DriverHandle {
    using type = MYSQL mysqlpp::DBDriver::*;
    friend type memberOf(DriverHandle);
};
template struct ExposeMember<DriverHandle, &mysqlpp::DBDriver::mysql_>;

void releaseFailedConnect(mysqlpp::Connection& connection)
{
    mysqlpp::DBDriver* driver = connection.driver();
    if (driver == nullptr || connection.connected()) return;
    mysql_close(&(driver->*memberOf(DriverHandle())));
}

}  // namespace

void prepareConnection(mysqlpp::Connection& connection)
{
    connection.set_option(new mysqlpp::SetCharsetNameOption(kCharacterSet));
}

void pinSession(mysqlpp::Connection& connection)
{
    mysqlpp::Query query = connection.query();
    query.exec(kSessionSqlMode);
    query.exec(kSessionTimeZone);
}

void connectPinned(mysqlpp::Connection& connection, const std::string& database, const std::string& host,
                   const std::string& user, const std::string& password, unsigned int port)
{
    prepareConnection(connection);
    // Without the release every failed attempt (each retry during an outage)
    // would keep the handle's memory for good.
    bool connected = false;
    try {
        connected = connection.connect(database.empty() ? nullptr : database.c_str(), host.c_str(), user.c_str(),
                                       password.c_str(), port);
    } catch (...) {
        releaseFailedConnect(connection);
        throw;
    }
    if (!connected) {
        releaseFailedConnect(connection);
        return;
    }
    pinSession(connection);
}

}  // namespace wexldb
