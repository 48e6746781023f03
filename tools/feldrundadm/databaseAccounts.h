#pragma once
// Changes to this host's MariaDB that the administration account may not
// make (accounts, grants, server-wide settings), made as MariaDB's root: the
// tool runs as root and MariaDB lets the system's root in through its unix
// socket (unix_socket authentication), with no password anywhere.
#include <mysql++.h>

#include <string>
#include <vector>

// The socket: FELDRUND_DB_SOCKET (scripts/feldrundadm gives it the run's),
// else Debian's /run/mysqld/mysqld.sock.
std::string databaseSocket();

// `connection` as root through the socket. Throws ToolFailure.
void connectDatabaseRoot(mysqlpp::Connection& connection);

// wexladmin and replicuser for the peer server's address `peer` (a dotted
// IPv4 address; "" for no peer) with these passwords and the grants
// scripts/run gives them; every other host of the three accounts but
// localhost and 127.0.0.1 (an older '%', a former peer) is dropped. Out of
// the binary log: each server of a pair lets in the other. Throws
// ToolFailure for an address that is none, mysqlpp::Exception on a failure.
void allowPeerAccounts(mysqlpp::Connection& root, const std::string& peer, const std::string& adminPassword,
                       const std::string& replicationPassword);

// The statements that give a server the settings of its site: every second
// auto-increment id from `offset` (site 2000: 1, 2001: 2) and the GTID
// domain of the same number.
std::vector<std::string> siteSettingStatements(int offset);
