#pragma once
// The version of the database's schema and the ordered changes that bring an
// older database to it. wexl_config.db_version holds the version a database
// is at; schema_migrations records each change applied, with its version and
// time. Each change is repeatable (IF NOT EXISTS, MODIFY), so a database that
// holds part of one (an interrupted run, a restore) takes it again safely.
// The run command applies them after loading the schema, the tool's restore
// after loading a dump; the server refuses a database newer than itself.
#include <string>
#include <vector>

#include <mysql++/mysql++.h>

namespace schemaversion {

// The schema this build reads and writes.
constexpr const char* kCurrent = "2.3.0";
// What a database of the releases that recorded no version holds.
constexpr const char* kUnversioned = "2.2.0";

struct Migration {
    int id;
    const char* version;      // the schema version it belongs to
    const char* description;  // one line, e.g. "audio key columns widened"
    std::vector<const char*> statements;
};

// Every change, in the order applied.
const std::vector<Migration>& migrations();

// <0, 0, >0 as version a is older than, equal to or newer than b (dotted numbers).
int compare(const std::string& a, const std::string& b);

// The version the database wexl holds: "" when it has no settings table
// (nothing installed yet), kUnversioned when its row names none.
std::string stored(mysqlpp::Connection& connection);

// Applies every change newer than the stored version, in order, records it
// and moves db_version along; returns one line per change applied
// ("schema 2.2.0 → 2.3.0: audio key columns widened"). Changes of the stored
// version or older that are not recorded (a database made from the schema
// file) are recorded without a line. Throws mysqlpp::Exception on a failure;
// what was applied before it stays recorded. A database newer than kCurrent
// is left alone (the caller refuses it first).
std::vector<std::string> migrate(mysqlpp::Connection& connection);

}  // namespace schemaversion
