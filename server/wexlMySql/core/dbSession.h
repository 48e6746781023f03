#pragma once
// How every database connection of the system is made, the server's and the
// tool's alike: character set utf8mb4 chosen before connecting (so escaping
// uses it), then sql_mode and time zone pinned for the session. Affected rows
// count rows changed (CLIENT_FOUND_ROWS is never set).
#include <mysql++.h>

#include <string>
#include <vector>

namespace wexldb {

constexpr const char* kDatabaseName = "wexl";
constexpr const char* kDatabaseHost = "127.0.0.1";
constexpr const char* kApplicationUser = "wexl";
constexpr const char* kAdministrationUser = "wexladmin";
constexpr const char* kReplicationUser = "replicuser";
// The pair's certificate authority, under the FELDRUND_ROOT prefix (scripts/run
// installs it).
constexpr const char* kPairCaFile = "/opt/Calvorin/tpw2600/feldrund/tls/ca.pem";
// Port 0 lets libmariadb take MYSQL_TCP_PORT from the environment, else 3306.
constexpr unsigned int kDatabasePort = 0;

constexpr const char* kSessionSqlMode = "SET SESSION sql_mode='NO_ENGINE_SUBSTITUTION'";
constexpr const char* kSessionTimeZone = "SET time_zone='+00:00'";
constexpr const char* kCharacterSet = "utf8mb4";

// True for a host a connection reaches without leaving this machine: "" (the
// socket), a unix socket's path, "localhost" and the loopback addresses.
bool isLocalHost(const std::string& host);

// Options that must be set on a connection to `host` before it connects:
// for a host other than this one, TLS with the peer's certificate verified
// against kPairCaFile, and no connection at all without it. Throws
// mysqlpp::ConnectionFailed when the certificate authority's file is missing.
void prepareConnection(mysqlpp::Connection& connection, const std::string& host = kDatabaseHost);
// Statements every new session runs first.
void pinSession(mysqlpp::Connection& connection);
// prepareConnection, connect, pinSession. Throws mysqlpp exceptions on failure;
// a failed connect releases what the client library holds for it, so the same
// object may be retried any number of times.
void connectPinned(mysqlpp::Connection& connection, const std::string& database, const std::string& host,
                   const std::string& user, const std::string& password, unsigned int port = kDatabasePort);

// The certificate authority file the database of `connection` checks
// certificates against (@@global.ssl_ca, which scripts/run sets to the
// pair's), read by that server itself: so its replica verifies its source
// with it. "" when the database has none.
std::string replicaCaFile(mysqlpp::Connection& connection);
// Appends to a CHANGE MASTER statement what makes the replica connect to its
// source by TLS and accept only a certificate that `ca` signed for the
// source's address.
void appendReplicaTls(mysqlpp::Query& change, const std::string& ca);

// A replica leaves out the live tables of each server's own sessions, the
// ones the start-up reset empties (registrations, SMS credits, open
// connections, conferences, phone and soft-phone calls). Their keys are the
// server's own (a socket number, a bridge): while both servers of a pair are
// active each writes rows the other may write with the same key, or deletes
// rows the other deleted already, and one such row applied on the other side
// would stop replication of everything after it. Their histories replicate:
// those rows collide with nothing. The value of replicate_ignore_table:
std::string ownSessionFilter();
// The items of a comma-separated list as the database shows one (a GTID
// position, a replica's filter), empty ones left out, sorted.
std::vector<std::string> sortedList(const std::string& text);
// Whether a replica's Replicate_Ignore_Table (in the database's own order)
// names exactly those tables.
bool filtersOwnSessions(const std::string& shown);

}  // namespace wexldb
