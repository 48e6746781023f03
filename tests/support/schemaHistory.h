#pragma once
// The tables of database wexl as MariaDB describes them, and the project's
// earlier schema files from its git history: for the tests that compare what
// each road to the schema leaves (a new installation, an update, a restore).
#include <mysql++.h>

#include <map>
#include <string>

namespace testdb {

// Each table of wexl with its SHOW CREATE TABLE, the AUTO_INCREMENT counter
// (which only counts rows) left out.
std::map<std::string, std::string> tablesOf(mysqlpp::Connection& connection);

// What differs between two such maps, table by table: a table only one has,
// and both texts of a table that differs. "" when they are equal.
std::string tableDifferences(const std::map<std::string, std::string>& expected,
                             const std::map<std::string, std::string>& actual);

// The project's file `path` as the commit `revision` holds it, written to
// `to` (git of the project of FELDRUND_TEST_PROJECT_ROOT). False with the
// reason in `why` when git cannot give it (a clone without that history).
bool fileAtRevision(const std::string& revision, const std::string& path, const std::string& to, std::string& why);

// False with the reason in `why` when the project is no git clone with its
// whole history (a shallow clone, or files copied without git): the tests of
// earlier releases' schemas then have nothing to start from.
bool projectHistoryPresent(std::string& why);

}  // namespace testdb
