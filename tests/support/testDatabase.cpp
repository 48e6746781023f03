/*
 * Connects tests to the throwaway MariaDB and brings its state back between them. The settings
 * come from environment variables, are read once and serve both connect functions. resetDatabase()
 * first undoes server state and renamed tables, then drops triggers, empties the tables and
 * replays the seed statements, and each of those steps relies on the ones before it.
 * SiteSettingsKept saves global variables in its constructor and writes them back in its
 * destructor, over a root connection of its own each time.
 */
#include "testDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>
#include <stdexcept>

#include "dbSession.h"

namespace testdb {

namespace {

// An unset variable and an empty one give the same result, "".
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

const Settings& settings()
{
    // Loaded at the first call and kept for the whole process. When the lambda throws, the static
    // stays uninitialised, so the next call tries again and throws again. Only the port is
    // checked; the other values may be empty.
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
    // Any user other than the administration and replication accounts gets the password of wexl.
    std::string password = s.wexlPassword;
    if (user == wexldb::kAdministrationUser) password = s.adminPassword;
    if (user == wexldb::kReplicationUser) password = s.replicationPassword;
    wexldb::connectPinned(connection, wexldb::kDatabaseName, wexldb::kDatabaseHost, user, password, s.port);
}

void connectAsRoot(mysqlpp::Connection& connection)
{
    wexldb::connectPinned(connection, wexldb::kDatabaseName, settings().socket, "root", "");
}

SiteSettingsKept::SiteSettingsKept()
{
    mysqlpp::Connection root(true);
    connectAsRoot(root);
    const mysqlpp::StoreQueryResult rows =
        root.query("select @@global.auto_increment_increment, @@global.auto_increment_offset, @@global.gtid_domain_id")
            .store();
    // increment_ then stays empty, which tells the destructor that there is nothing to put back.
    if (rows.empty()) return;
    increment_ = std::string(rows[0][0].data(), rows[0][0].length());
    offset_ = std::string(rows[0][1].data(), rows[0][1].length());
    domain_ = std::string(rows[0][2].data(), rows[0][2].length());
}

SiteSettingsKept::~SiteSettingsKept()
{
    if (increment_.empty()) return;
    // An exception that left a destructor would end the whole test program, so a database error is
    // reported as a test failure instead.
    try {
        mysqlpp::Connection root(true);
        connectAsRoot(root);
        root.query("set global auto_increment_increment = " + increment_).exec();
        root.query("set global auto_increment_offset = " + offset_).exec();
        root.query("set global gtid_domain_id = " + domain_).exec();
    } catch (const mysqlpp::Exception& e) {
        ADD_FAILURE() << "the database's site settings could not be put back: " << e.what();
    }
}

void setAccountPassword(const std::string& socket, const std::string& user, const std::string& password)
{
    mysqlpp::Connection root(true);
    root.connect(nullptr, socket.c_str(), "root", "");
    // Holds for this session only, so it must come before the alter statements and on the same
    // connection.
    root.query("set session sql_log_bin = 0").exec();
    mysqlpp::Query hosts = root.query();
    hosts << "select Host from mysql.user where User = " << mysqlpp::quote << user;
    // MariaDB treats each user and host pair as an account of its own: a user listed for
    // "localhost" and "%" gets two alter statements.
    for (const mysqlpp::Row& row : hosts.store()) {
        mysqlpp::Query alter = root.query();
        alter << "alter user " << mysqlpp::quote << user << "@" << mysqlpp::quote
              << std::string(row[0].data(), row[0].length()) << " identified by " << mysqlpp::quote << password;
        alter.exec();
    }
}

namespace {

// The statements of the seed file: comment lines dropped, split at a ';' that
// ends a line (the seed holds no such text inside its literals).
std::vector<std::string> seedStatements()
{
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> out;
        const std::string root = env("FELDRUND_TEST_PROJECT_ROOT");
        std::ifstream in(root + "/db/seed.sql");
        if (!in) throw std::runtime_error("db/seed.sql not found: FELDRUND_TEST_PROJECT_ROOT is not set");
        std::string line, current;
        while (std::getline(in, line)) {
            const size_t start = line.find_first_not_of(" \t");
            // Blank lines and lines that start with "--" after any indentation are skipped, even
            // in the middle of a statement.
            if (start == std::string::npos || line.compare(start, 2, "--") == 0) continue;
            current += line + "\n";
            // Trailing blanks and a carriage return do not hide the ';'. A ';' inside a line does
            // not split, and text after the last closing ';' is not returned.
            const size_t end = line.find_last_not_of(" \t\r");
            if (end != std::string::npos && line[end] == ';') {
                out.push_back(current);
                current.clear();
            }
        }
        return out;
    }();
    return statements;
}

}  // namespace

void resetDatabase(mysqlpp::Connection& admin)
{
    mysqlpp::Query q = admin.query();
    q.exec("use wexl");
    // What a test that died mid-way (a crash, a sanitizer's stop) may have
    // left: the server read-only or a replica of a peer that a server under
    // test was given, a table renamed away to make statements fail.
    admin.query("stop slave").exec();
    // The replica threads have to be stopped first, as MariaDB refuses this reset while they run.
    admin.query("reset slave all").exec();
    admin.query("set global read_only = 0").exec();
    // "_away" has five characters, so sms_credits_away (16) is cut to its first 11, sms_credits.
    // The backslash makes the underscore literal instead of a wildcard. A table whose original
    // name exists again is left alone, because the rename would fail.
    mysqlpp::StoreQueryResult away = admin.query(
        "select a.table_name, left(a.table_name, length(a.table_name) - 5) from information_schema.tables a "
        "where a.table_schema = 'wexl' and a.table_name like '%\\_away' and not exists (select 1 from "
        "information_schema.tables b where b.table_schema = 'wexl' and b.table_name = "
        "left(a.table_name, length(a.table_name) - 5))").store();
    for (size_t i = 0; i < away.num_rows(); ++i)
        admin.query(std::string("rename table `") + away[i][0].c_str() + "` to `" + away[i][1].c_str() + "`").exec();
    // Dropped before the rows are deleted, since a trigger that injects a fault could make a
    // delete fail.
    mysqlpp::StoreQueryResult triggers =
        admin.query("select trigger_name from information_schema.triggers where trigger_schema = 'wexl'").store();
    for (size_t i = 0; i < triggers.num_rows(); ++i)
        admin.query(std::string("drop trigger if exists `") + triggers[i][0].c_str() + "`").exec();
    mysqlpp::StoreQueryResult tables = admin.query(
        "select table_name from information_schema.tables where table_schema = 'wexl' and table_type = 'BASE TABLE'")
                                           .store();
    // With the checks off, the tables can be emptied in any order, whichever refers to which. The
    // setting belongs to this session and is switched on again before the seed, so the seed's rows
    // are checked.
    admin.query("set foreign_key_checks = 0").exec();
    for (size_t i = 0; i < tables.num_rows(); ++i)
        admin.query(std::string("delete from `") + tables[i][0].c_str() + "`").exec();
    admin.query("set foreign_key_checks = 1").exec();
    for (const std::string& statement : seedStatements()) admin.query(statement).exec();
}

}  // namespace testdb
