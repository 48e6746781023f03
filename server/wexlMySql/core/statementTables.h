#pragma once
// What a statement does to which tables, read from its text: whether it
// writes, opens or ends a transaction; for a read every table it names
// (after FROM and JOIN, subqueries included), for a write the tables it
// changes (not those its subqueries only read). Used to count the server's
// own writes per table (tableWrites.h); where unsure it names too much,
// never too little: a write whose tables it cannot tell counts as a write
// of every table.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tableWrites.h"

struct StatementTables {
    enum Kind { Read, Write, Begin, Commit, Rollback, Other };
    Kind kind = Other;
    std::string verb;                 // the first word, lower case
    std::vector<std::string> tables;  // lower case, without a database prefix
};

// The kind always; the tables only with `withTables` (or for a write).
StatementTables statementTables(std::string_view sql, bool withTables);

// The counters of the tables a statement names. A delete (or replace) also
// counts the tables whose rows go with its tables' rows (foreign keys on
// delete cascade), and a write naming no table counts every table.
TableWrites::Mask statementMask(const StatementTables& statement);

// The schema's cascades: a table and the tables whose rows go with its rows.
const std::vector<std::pair<std::string, std::vector<std::string>>>& cascadingTables();
