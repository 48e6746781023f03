#include "schemaVersion.h"

#include <cstdlib>
#include <sstream>

namespace schemaversion {

const std::vector<Migration>& migrations()
{
    static const std::vector<Migration> all = {
        {1, "2.3.0", "schema versions recorded",
         {"CREATE TABLE IF NOT EXISTS wexl.schema_migrations ("
          " migration_id INT UNSIGNED NOT NULL PRIMARY KEY,"
          " version VARCHAR(20) NOT NULL,"
          " description VARCHAR(200) NOT NULL,"
          " applied_at DATETIME NOT NULL"
          ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"}},
        // A key's stored text is 65 bytes and more: 64 cut it and left the
        // row marked active.
        {2, "2.3.0", "audio key columns widened",
         {"ALTER TABLE wexl.audio_encryption_key MODIFY audio_enc_key VARBINARY(128) NOT NULL DEFAULT ''"}},
        {3, "2.3.0", "SIP proxy rows name the card that reported them",
         {"ALTER TABLE wexl.wexl_sip_proxy_status"
          " ADD COLUMN IF NOT EXISTS reported_by_card SMALLINT UNSIGNED NULL DEFAULT NULL,"
          " ADD KEY IF NOT EXISTS reported_by_card (reported_by_card)"}},
    };
    return all;
}

int compare(const std::string& a, const std::string& b)
{
    std::istringstream left(a), right(b);
    for (;;) {
        std::string x, y;
        const bool moreLeft = static_cast<bool>(std::getline(left, x, '.'));
        const bool moreRight = static_cast<bool>(std::getline(right, y, '.'));
        if (!moreLeft && !moreRight) return 0;
        const long l = moreLeft ? std::strtol(x.c_str(), nullptr, 10) : 0;
        const long r = moreRight ? std::strtol(y.c_str(), nullptr, 10) : 0;
        if (l != r) return l < r ? -1 : 1;
    }
}

namespace {

bool tableExists(mysqlpp::Connection& connection, const char* table)
{
    mysqlpp::Query query = connection.query();
    query << "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='wexl' AND table_name="
          << mysqlpp::quote << table;
    const mysqlpp::StoreQueryResult rows = query.store();
    return !rows.empty() && static_cast<long>(rows[0][0]) > 0;
}

bool recorded(mysqlpp::Connection& connection, int id)
{
    if (!tableExists(connection, "schema_migrations")) return false;
    mysqlpp::Query query = connection.query();
    query << "SELECT COUNT(*) FROM wexl.schema_migrations WHERE migration_id=" << id;
    const mysqlpp::StoreQueryResult rows = query.store();
    return !rows.empty() && static_cast<long>(rows[0][0]) > 0;
}

void record(mysqlpp::Connection& connection, const Migration& m)
{
    mysqlpp::Query query = connection.query();
    query << "INSERT IGNORE INTO wexl.schema_migrations (migration_id, version, description, applied_at) VALUES ("
          << m.id << "," << mysqlpp::quote << m.version << "," << mysqlpp::quote << m.description << ", NOW())";
    query.execute();
}

void setVersion(mysqlpp::Connection& connection, const std::string& version)
{
    mysqlpp::Query query = connection.query();
    query << "UPDATE wexl.wexl_config SET db_version=" << mysqlpp::quote << version;
    query.execute();
}

}  // namespace

std::string stored(mysqlpp::Connection& connection)
{
    if (!tableExists(connection, "wexl_config")) return "";
    const mysqlpp::StoreQueryResult rows =
        connection.query("SELECT db_version FROM wexl.wexl_config ORDER BY config_id LIMIT 1").store();
    if (rows.empty()) return kUnversioned;
    const std::string version(rows[0][0].data(), rows[0][0].length());
    // Only dotted numbers count as a version.
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return kUnversioned;
    return version;
}

std::vector<std::string> migrate(mysqlpp::Connection& connection)
{
    std::vector<std::string> lines;
    const std::string from = stored(connection);
    if (from.empty() || compare(from, kCurrent) > 0) return lines;
    std::string at = from;
    const std::vector<Migration>& all = migrations();
    for (size_t i = 0; i < all.size(); ++i) {
        const Migration& m = all[i];
        if (compare(m.version, from) <= 0) continue;
        for (const char* statement : m.statements) connection.query(statement).execute();
        record(connection, m);
        lines.push_back("schema " + at + " → " + m.version + ": " + m.description);
        // The version moves once all of its changes are in.
        if (i + 1 == all.size() || compare(all[i + 1].version, m.version) != 0) {
            setVersion(connection, m.version);
            at = m.version;
        }
    }
    if (compare(at, kCurrent) < 0) setVersion(connection, kCurrent);
    // Changes that were part of the schema the database was made with.
    if (tableExists(connection, "schema_migrations"))
        for (const Migration& m : all)
            if (!recorded(connection, m.id)) record(connection, m);
    return lines;
}

}  // namespace schemaversion
