#pragma once
// How every database connection of the system is made, the server's and the
// tool's alike: character set utf8mb4 chosen before connecting (so escaping
// uses it), then sql_mode and time zone pinned for the session. Affected rows
// count rows changed (CLIENT_FOUND_ROWS is never set).
#include <mysql++.h>

#include <string>

namespace wexldb {

constexpr const char* kDatabaseName = "wexl";
constexpr const char* kDatabaseHost = "127.0.0.1";
constexpr const char* kApplicationUser = "wexl";
constexpr const char* kAdministrationUser = "wexladmin";
constexpr const char* kReplicationUser = "replicuser";
// Port 0 lets libmariadb take MYSQL_TCP_PORT from the environment, else 3306.
constexpr unsigned int kDatabasePort = 0;

constexpr const char* kSessionSqlMode = "SET SESSION sql_mode='NO_ENGINE_SUBSTITUTION'";
constexpr const char* kSessionTimeZone = "SET time_zone='+00:00'";
constexpr const char* kCharacterSet = "utf8mb4";

// Options that must be set on a connection before it connects.
void prepareConnection(mysqlpp::Connection& connection);
// Statements every new session runs first.
void pinSession(mysqlpp::Connection& connection);
// prepareConnection, connect, pinSession. Throws mysqlpp exceptions on failure;
// a failed connect releases what the client library holds for it, so the same
// object may be retried any number of times.
void connectPinned(mysqlpp::Connection& connection, const std::string& database, const std::string& host,
                   const std::string& user, const std::string& password, unsigned int port = kDatabasePort);

}  // namespace wexldb
