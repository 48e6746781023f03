#pragma once
// The version of the database's schema and the ordered changes that bring an
// older database to it: the one way every path takes (the run command after
// its safety dump, the tool's restore after loading a dump, db_synch before
// it copies); db/schema.sql only makes a new database. wexl_config.db_version
// holds the version a database is at; schema_migrations records each change
// applied, with its version and time. Each change is repeatable (IF NOT
// EXISTS, MODIFY to the same type), so a database that holds part of one (an
// interrupted run, a restore) takes it again safely. The server refuses a
// database of another version than its own.
#include <string>
#include <vector>

#include <mysql++/mysql++.h>

namespace schemaversion {

// The schema this build reads and writes: the version of the last change.
constexpr const char* kCurrent = "2.3.0";
// What a database of the releases that recorded no version holds.
constexpr const char* kUnversioned = "2.2.0";

struct Migration {
    int id;
    const char* version;      // the schema version it belongs to
    const char* description;  // one line, e.g. "audio key columns widened"
    // Tables an older database lacks, made where missing exactly as
    // db/schema.sql makes them for a new installation, in that file's order.
    std::vector<const char*> tables;
    // Then these, in order.
    std::vector<std::string> statements;
};

// Every change, in the order applied (the order the schema got them; the
// ids only name them and are never reused).
const std::vector<Migration>& migrations();

// The statement of db/schema.sql (as this build holds it) that makes
// `table`; "" when the file makes no such table.
std::string createStatement(const std::string& table);

// <0, 0, >0 as version a is older than, equal to or newer than b (dotted numbers).
int compare(const std::string& a, const std::string& b);

// The version the database wexl holds: "" when it has no settings table
// (nothing installed yet), kUnversioned when its row names none or no
// version a release wrote (not dotted numbers, or one that is no change's
// version and not later than kCurrent, as "2.3.0.0"); a later version as it is.
std::string stored(mysqlpp::Connection& connection);

// Applies every change newer than the stored version, and every change of
// the stored version or older that the database has not recorded (one it
// lacks though it names the version: a dump restored by an earlier build),
// in order; records each and moves db_version along. Returns one line for
// each change that altered the database's tables ("schema 2.2.0 → 2.3.0:
// audio key columns widened"; "schema 2.3.0, a change it lacked: ..."), none
// for one it already held. Leaves wexl the connection's default database.
// Throws mysqlpp::Exception on a failure; what was applied before it stays
// recorded. A database newer than kCurrent is left alone (the caller
// refuses it first).
std::vector<std::string> migrate(mysqlpp::Connection& connection);

}  // namespace schemaversion
