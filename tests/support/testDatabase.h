#pragma once
// How database tests reach the throwaway MariaDB that scripts/test starts. The
// script exports its port and the generated passwords of the three accounts.
#include <mysql++.h>

#include <string>

namespace testdb {

// The key material of an installation, for tests that encrypt in process (a
// scripts/run installation makes its own at random).
constexpr const char* kKeyMaterial = "5d0c9a7e31f84b26a9e0d4c7b18f3e62c5a1907d4e3b82f6a0c9d81e7b5f2a43";

struct Settings {
    unsigned int port = 0;
    std::string socket;
    std::string wexlPassword;
    std::string adminPassword;
    std::string replicationPassword;
};

// The harness's settings; fails the calling test when the harness did not set them.
const Settings& settings();

// A connection made the way the system makes it, as `user` to database wexl.
void connect(mysqlpp::Connection& connection, const std::string& user = "wexl");

// The fixtures' own connection to database wexl, made the way the system
// makes it but as MariaDB's root through the socket: rows no account of the
// system may write, triggers that inject faults, sessions killed.
void connectAsRoot(mysqlpp::Connection& connection);

// Gives the database account `user` the password `password` for every host
// it has, as MariaDB's root through the unix socket `socket` (the
// administration account may not change accounts), out of the binary log.
void setAccountPassword(const std::string& socket, const std::string& user, const std::string& password);

// Brings database wexl back to a fresh installation, on an administration
// connection: the server is made writable, tables a failed test renamed to
// `<name>_away` are put back, every row of every table is deleted, triggers
// left behind are dropped, and db/seed.sql is loaded again. Each database test
// starts from there, whatever the tests before it left.
void resetDatabase(mysqlpp::Connection& admin);

// The throwaway database's site settings (auto-increment step and offset,
// GTID domain) as they were when it was made, put back when it goes: a tool
// command that synchronises gives the server its site's (every second id),
// and the tests after it count on the database's own.
class SiteSettingsKept {
public:
    SiteSettingsKept();
    ~SiteSettingsKept();
    SiteSettingsKept(const SiteSettingsKept&) = delete;
    SiteSettingsKept& operator=(const SiteSettingsKept&) = delete;

private:
    std::string increment_, offset_, domain_;
};

}  // namespace testdb
