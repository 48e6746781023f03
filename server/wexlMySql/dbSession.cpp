#include "dbSession.h"

namespace wexldb {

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
    connection.connect(database.empty() ? nullptr : database.c_str(), host.c_str(), user.c_str(),
                       password.c_str(), port);
    pinSession(connection);
}

}  // namespace wexldb
