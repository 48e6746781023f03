/*
 * Brings an older wexl database to the schema this build uses by running an ordered list of
 * repeatable changes. migrate() is the entry: it reads the database's version through stored(),
 * walks migrations() in list order and, for each change still needed, makes the missing tables,
 * runs the statements and writes the record. Table definitions come from the schema text built
 * into the program, cut once into its CREATE TABLE statements, so an upgraded and a new database
 * share one source. Progress is kept in the database itself, in wexl_config.db_version and
 * schema_migrations, which is how a later run knows where to go on.
 */
#include "schemaVersion.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

namespace schemaversion {

// db/schema.sql of this build (schemaText.cpp, made by CMake from the file).
extern const char* const kSchemaText;

namespace {

// An ENUM with a label for every byte a message carries ('v0' to 'v255'):
// an index past the labels would be stored as the empty value.
std::string byteEnum()
{
    std::string text = "ENUM(";
    // Gives 'v0','v1', ... ,'v255', 256 labels. MySQL counts ENUM indexes from 1 and keeps 0 for
    // the empty value, so label 'v7' has index 8. A MODIFY to this type carries stored values over
    // by label, so rows of a shorter 'v0'... list keep their meaning.
    for (int i = 0; i <= 255; ++i) text += (i == 0 ? "'v" : ",'v") + std::to_string(i) + "'";
    return text + ") NOT NULL DEFAULT 'v0'";
}

}  // namespace

// The place in the list decides, not the id: the ids run 1, 4 to 18, 2, 19, 3. Later entries lean
// on earlier ones: 9 cleans the table 6 makes, 17 puts its column after one that 6 adds, 19 widens
// a column of a table from 14. Entries of one version must stand together and versions must not go
// down, since migrate() moves db_version where the version changes from one entry to the next.
const std::vector<Migration>& migrations()
{
    static const std::vector<Migration> all = [] {
        // The definitions below are used by more than one statement, an ADD and a MODIFY of the
        // same column or several MODIFYs. One text for all keeps a column added now equal to one
        // that was there and is only moved.
        const std::string bytes = byteEnum();
        const std::string cardName = "card_name VARCHAR(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT NULL";
        const std::string cardHwType =
            "card_hw_type ENUM('hw_0','hw_1','hw_2','hw_3','hw_4','hw_5','hw_6','hw_7','hw_8','hw_9','hw_10',"
            "'hw_11','hw_12','hw_13','hw_14','hw_15') NOT NULL DEFAULT 'hw_0'";
        const std::string netSubArea = "net_sub_area INT UNSIGNED NOT NULL DEFAULT 0";
        const std::string confirmedIp = "confirmed_ip VARCHAR(15) NULL DEFAULT NULL";
        // In each entry the tables are made before the statements run. A table is made from the
        // current schema text even by an early entry, so it may already have what a later entry
        // adds; that is why statements need IF NOT EXISTS or a MODIFY that can be run again. Names
        // without a database rely on migrate() having selected wexl.
        return std::vector<Migration>{
            // First: the changes after it are recorded in its table.
            {1, "2.3.0", "schema versions recorded", {},
             {"CREATE TABLE IF NOT EXISTS wexl.schema_migrations ("
              " migration_id INT UNSIGNED NOT NULL PRIMARY KEY,"
              " version VARCHAR(20) NOT NULL,"
              " description VARCHAR(200) NOT NULL,"
              " applied_at DATETIME NOT NULL"
              ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"}},

            // What the releases before schema versions added, oldest first.
            {4, "2.3.0", "territory, user, card and resource tables",
             {"organization", "region", "county", "psap", "removed_organization", "removed_region", "removed_county",
              "removed_psap", "wexl_card", "wexl_group", "bsi_systems", "res_element", "res_groups",
              "vozo_conf_version_per_client", "vozo_conf_login_data", "user_info", "user_groups", "user_bsi_system",
              "user_password", "vault"},
             {}},
            // A user's PSAP and organisation are checked by keys (0 is none),
            // and the geographic area has its change time.
            {5, "2.3.0", "alarm, SMS, software-only position, audio key and release tables; user references",
             {"audio_encryption_key", "sms_authorized_mobiles", "sms_registration", "sw_only_res_id",
              "sw_only_user_profile", "wexl_alarms", "wexl_versions", "wexl_da_versions"},
             {"ALTER TABLE state ADD COLUMN IF NOT EXISTS last_modify TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"
              " ON UPDATE CURRENT_TIMESTAMP AFTER user_id",
              "ALTER TABLE user_info"
              " ADD COLUMN IF NOT EXISTS psap_ref SMALLINT UNSIGNED AS (NULLIF(psap_id, 0)) STORED INVISIBLE"
              " AFTER phone_num2,"
              " ADD COLUMN IF NOT EXISTS org_ref SMALLINT UNSIGNED AS (NULLIF(organization_id, 0)) STORED INVISIBLE"
              " AFTER psap_ref,"
              " ADD CONSTRAINT user_info_psap FOREIGN KEY IF NOT EXISTS (psap_ref) REFERENCES psap (psap_id),"
              " ADD CONSTRAINT user_info_organization FOREIGN KEY IF NOT EXISTS (org_ref)"
              " REFERENCES organization (org_id)"}},
            // A column added by an earlier run's ALTER stands at the table's
            // end: moved to where a new installation has it.
            {6, "2.3.0", "card names, hardware types and subnets; voter topology; activity and figure tables",
             {"res_element_logical", "voter_res", "card_session_parm", "bsi_connections", "bsi_connection_history",
              "wexl_gu_bandwidth_usage", "performance_monitor", "active_talkpath_statistics", "sys_log"},
             {"ALTER TABLE wexl_card ADD COLUMN IF NOT EXISTS " + cardName + " AFTER card_ip, ADD COLUMN IF NOT EXISTS " +
                  cardHwType + " AFTER card_name, ADD COLUMN IF NOT EXISTS " + netSubArea + " AFTER card_hw_type",
              "ALTER TABLE wexl_card MODIFY " + cardName + " AFTER card_ip, MODIFY " + cardHwType +
                  " AFTER card_name, MODIFY " + netSubArea + " AFTER card_hw_type",
              "ALTER TABLE res_element ADD COLUMN IF NOT EXISTS voter_radio_system_topology"
              " ENUM('v0','v1','v2','v3','v4','v5','v6','v7','v8','v9','v10','v11','v12','v13','v14','v15')"
              " NOT NULL DEFAULT 'v0' AFTER bsi_enabled"}},
            {7, "2.3.0", "language pack table", {"vozo_languages_pack"}, {}},
            {8, "2.3.0", "phone-to-radio connection tables",
             {"pstn_to_radio_connection", "pstn_to_radio_connection_history"},
             {}},
            // A logical index a resource holds twice keeps one row (the first
            // alias) before the key makes a second one impossible.
            {9, "2.3.0", "removed groups, resources and voter radios; card versions; one row per logical index",
             {"removed_group", "removed_res_element", "removed_voter_res", "wexl_card_versions"},
             {"CREATE TEMPORARY TABLE res_element_logical_kept AS"
              " SELECT res_id, logical_index, MIN(logical_alias) AS logical_alias FROM res_element_logical"
              " GROUP BY res_id, logical_index HAVING COUNT(*) > 1",
              "DELETE l FROM res_element_logical l JOIN res_element_logical_kept k USING (res_id, logical_index)",
              "INSERT INTO res_element_logical (res_id, logical_index, logical_alias)"
              " SELECT res_id, logical_index, logical_alias FROM res_element_logical_kept",
              "DROP TEMPORARY TABLE res_element_logical_kept",
              "ALTER TABLE res_element_logical ADD UNIQUE KEY IF NOT EXISTS res_index (res_id, logical_index)"}},
            {10, "2.3.0", "radio settings hold every byte value",
             {},
             {"ALTER TABLE radio_details MODIFY radio_type " + bytes + ", MODIFY radio_interface " + bytes +
                  ", MODIFY radio_ptt_mode " + bytes + ", MODIFY audio_recognition_mode " + bytes +
                  ", MODIFY radio_rf_mode " + bytes + ", MODIFY voter_mode " + bytes,
              "ALTER TABLE res_element MODIFY voter_radio_system_topology " + bytes}},
            {11, "2.3.0", "network tables: multicast proxies, segments, neighbours, speed dial, alias databases",
             {"multicast_proxy", "multicast_proxy_temp", "network_segment", "ws_neighbours", "res_speed_dial",
              "res_speed_dial_versions", "radio_alias_db_versions", "radio_active_alias_db"},
             {}},
            {12, "2.3.0", "card software versions and corrupt voter radios", {"card_versions", "voter_res_corrupt"}, {}},
            // The keys of voter_res_corrupt in a new installation's order.
            {13, "2.3.0", "BSI removals and resources; voter link types hold every byte value",
             {"bsi_removed_systems", "bsi_resources", "bsi_removed_resources"},
             {"ALTER TABLE voter_res MODIFY type " + bytes,
              // Apart: in one statement the same key dropped and added is kept in place.
              "ALTER TABLE voter_res_corrupt DROP KEY IF EXISTS voter_id",
              "ALTER TABLE voter_res_corrupt ADD KEY IF NOT EXISTS voter_id (voter_id)"}},
            {14, "2.3.0", "VOZO configuration versions",
             {"vozo_conf", "vozo_conf_alet_auth", "vozo_conf_emergency", "vozo_conf_show_componet",
              "vozo_conf_soft_key", "vozo_conf_local", "vozo_conf_tetra_alias", "vozo_conf_tetra_buttons",
              "vozo_conf_volume_config", "vozo_conf_soft_key_buttons_restrictions", "vozo_conf_quit_btn_pin",
              "vozo_conf_soft_key_unicode", "vozo_conf_tetra_alias_unicode", "vozo_conf_tetra_buttons_unicode"},
             {"ALTER TABLE vozo_conf_login_data"
              " ADD COLUMN IF NOT EXISTS authentication_flag TINYINT NOT NULL DEFAULT 0,"
              " ADD COLUMN IF NOT EXISTS auto_lock_timeout TINYINT NOT NULL DEFAULT 0,"
              " ADD COLUMN IF NOT EXISTS default_username VARBINARY(16) NOT NULL DEFAULT '',"
              " ADD COLUMN IF NOT EXISTS default_password VARBINARY(96) NOT NULL DEFAULT ''"}},
            {15, "2.3.0", "per-card configuration file versions and daily figures",
             {"wexl_card_config_file_versions", "daily_performance_monitor"},
             {}},
            {16, "2.3.0", "drawer plans", {"drawer_plan_properties", "drawer_plan", "drawer_plan_activate"}, {}},
            {17, "2.3.0", "cards keep the address an operator confirmed",
             {},
             {"ALTER TABLE wexl_card ADD COLUMN IF NOT EXISTS " + confirmedIp + " AFTER net_sub_area",
              "ALTER TABLE wexl_card MODIFY " + confirmedIp + " AFTER net_sub_area"}},
            {18, "2.3.0", "settings of the peer link's keep-alive and of a connection's unwritten output",
             {},
             {"ALTER TABLE wexl_config"
              " ADD COLUMN IF NOT EXISTS link_keepalive_idle INT NOT NULL DEFAULT 5 AFTER state_id,"
              " ADD COLUMN IF NOT EXISTS link_keepalive_interval INT NOT NULL DEFAULT 2 AFTER link_keepalive_idle,"
              " ADD COLUMN IF NOT EXISTS link_keepalive_count INT NOT NULL DEFAULT 3 AFTER link_keepalive_interval,"
              " ADD COLUMN IF NOT EXISTS max_queued_output_kb INT NOT NULL DEFAULT 4096 AFTER link_keepalive_count"}},

            // A stored key is 65 bytes and more: 64 cut it and left the row
            // marked active.
            {2, "2.3.0", "audio key columns widened",
             {},
             {"ALTER TABLE wexl.audio_encryption_key MODIFY audio_enc_key VARBINARY(128) NOT NULL DEFAULT ''"}},
            // A stored secret carries its IV: 48 bytes cut a default password
            // or PIN stored under the installation's key.
            {19, "2.3.0", "VOZO default password and quit-button PIN widened",
             {},
             {"ALTER TABLE vozo_conf_login_data MODIFY default_password VARBINARY(96) NOT NULL DEFAULT ''",
              "ALTER TABLE vozo_conf_quit_btn_pin MODIFY quit_btn_pin VARBINARY(96) NOT NULL DEFAULT ''"}},
            {3, "2.3.0", "SIP proxy rows name the card that reported them",
             {},
             {"ALTER TABLE wexl.wexl_sip_proxy_status"
              " ADD COLUMN IF NOT EXISTS reported_by_card SMALLINT UNSIGNED NULL DEFAULT NULL,"
              " ADD KEY IF NOT EXISTS reported_by_card (reported_by_card)"}},
        };
    }();
    return all;
}

namespace {

// Compares without regard to the case of `text` only: `word` must be given in upper case. It may
// hold blanks, each matching exactly one space, and the end of a word in `text` is not checked.
bool startsWithWord(const std::string& text, size_t at, const char* word)
{
    const size_t n = std::strlen(word);
    // Keeps the loop below inside the text; a remainder shorter than the word is no match.
    if (text.size() < at + n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

// The CREATE TABLE statements of the schema file by table name, with their
// place in the file. Statements end at a ';' outside quotes and comments.
const std::map<std::string, std::pair<size_t, std::string>>& schemaTables()
{
    // Cut on the first call and kept for the life of the program, so references and iterators into
    // the map stay valid for the callers.
    static const std::map<std::string, std::pair<size_t, std::string>> tables = [] {
        std::map<std::string, std::pair<size_t, std::string>> found;
        const std::string text = kSchemaText;
        const char* const prefix = "CREATE TABLE IF NOT EXISTS ";
        std::string statement;
        size_t start = 0;
        // Takes the statement gathered so far, files it if it makes a table, and resets the buffer
        // for the next one. `at` is the place of the ';' that ended it, which is not part of the
        // stored text.
        const auto finish = [&](size_t at) {
            size_t i = 0;
            // Comments and blanks before the statement's first word.
            for (;;) {
                while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
                // At the end of the statement compare() sees an empty piece, which differs from
                // "--", so a statement of blanks and comments alone also leaves the loop.
                if (statement.compare(i, 2, "--") != 0) break;
                // Stops on the line break itself; the next turn skips it as a blank and looks for
                // a further comment line.
                i = statement.find('\n', i);
                if (i == std::string::npos) i = statement.size();
            }
            if (startsWithWord(statement, i, prefix)) {
                // The prefix is 27 characters long. For "CREATE TABLE IF NOT EXISTS vault (" with
                // i = 0 the name starts at 27 and `end` stops at the blank at 32, giving "vault".
                // The schema file must therefore write table names bare, without backticks or a
                // database in front.
                size_t name = i + std::strlen(prefix), end = name;
                while (end < statement.size() &&
                       (std::isalnum(static_cast<unsigned char>(statement[end])) || statement[end] == '_'))
                    ++end;
                // Stored from its first word on, without the comments before it. emplace() keeps
                // the first statement if a name comes twice.
                found.emplace(statement.substr(name, end - name), std::make_pair(start, statement.substr(i)));
            }
            statement.clear();
            // The next statement begins right after the ';', leading comments included. The offset
            // serves only to order the tables as the file does.
            start = at + 1;
        };
        // The quote character that is open, or 0 outside quotes. Only the same character closes
        // it, so a " or ` inside '...' is plain text.
        char quote = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quote != 0) {
                statement += c;
                // An escaped character is copied along with its backslash, so the quote in \' does
                // not end the literal. A doubled quote needs no case of its own: it closes and at
                // once reopens, with no ';' between.
                if (c == '\\' && i + 1 < text.size()) statement += text[++i];
                else if (c == quote) quote = 0;
            } else if (c == '-' && text.compare(i, 2, "--") == 0) {
                // The comment is copied whole in one step, so an apostrophe or a ';' in it neither
                // opens a quote nor ends the statement.
                const size_t end = text.find('\n', i);
                const size_t stop = end == std::string::npos ? text.size() : end;
                statement += text.substr(i, stop - i);
                // The loop's ++i then lands on the line break, which is copied as an ordinary
                // character and ends the comment in the statement too.
                i = stop - 1;
            } else if (c == ';') {
                // The only place a statement is filed: text after the last ';' is dropped, so the
                // file's last statement needs its ';' as well.
                finish(i);
            } else {
                if (c == '\'' || c == '"' || c == '`') quote = c;
                statement += c;
            }
        }
        return found;
    }();
    return tables;
}

}  // namespace

std::string createStatement(const std::string& table)
{
    const auto& tables = schemaTables();
    const auto it = tables.find(table);
    return it == tables.end() ? std::string() : it->second.second;
}

// Compares part by part as numbers, so "2.10.0" is later than "2.9.0", which a comparison of texts
// would turn round. Equal here does not mean the same text: "2.3" and "2.3.0" give 0.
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
    // COUNT(*) gives a row even when nothing matches, so the number in it answers, not the
    // presence of a row.
    return !rows.empty() && static_cast<long>(rows[0][0]) > 0;
}

bool recorded(mysqlpp::Connection& connection, int id)
{
    // A database from before change 1 has no such table, and the query below would fail on it.
    // Answering false makes migrate() take change 1, which creates the table for the records that
    // follow.
    if (!tableExists(connection, "schema_migrations")) return false;
    mysqlpp::Query query = connection.query();
    query << "SELECT COUNT(*) FROM wexl.schema_migrations WHERE migration_id=" << id;
    const mysqlpp::StoreQueryResult rows = query.store();
    return !rows.empty() && static_cast<long>(rows[0][0]) > 0;
}

void record(mysqlpp::Connection& connection, const Migration& m)
{
    mysqlpp::Query query = connection.query();
    // migration_id is the primary key, so for a change taken again IGNORE keeps the first row with
    // its first applied_at instead of failing on the duplicate.
    query << "INSERT IGNORE INTO wexl.schema_migrations (migration_id, version, description, applied_at) VALUES ("
          << m.id << "," << mysqlpp::quote << m.version << "," << mysqlpp::quote << m.description << ", NOW())";
    query.execute();
}

void setVersion(mysqlpp::Connection& connection, const std::string& version)
{
    mysqlpp::Query query = connection.query();
    // Without a WHERE: whatever row stored() reads afterwards carries the new version.
    query << "UPDATE wexl.wexl_config SET db_version=" << mysqlpp::quote << version;
    query.execute();
}

// What the tables of wexl are: their names, every column (place, type,
// default, generation), key and foreign key, in one text. Two equal texts:
// a change made nothing new.
std::string tablesShape(mysqlpp::Connection& connection)
{
    // GROUP_CONCAT cuts its result at this length, by default far lower. Two cut texts could be
    // equal although the tables differ behind the cut, and a change would go unreported. 67108864
    // is 64 MiB, for this session only.
    connection.query("SET SESSION group_concat_max_len = 67108864").execute();
    // One row of four texts: tables, columns, indexes, foreign keys. CONCAT_WS leaves NULL
    // arguments out, so the IFNULL(..., '-') hold the place of the nullable ones. Each list has a
    // fixed ORDER BY, without which equal tables could give different texts. The column's position
    // is included, so a MODIFY that only moves a column counts as a change; altered rows do not.
    const mysqlpp::StoreQueryResult rows =
        connection
            .query("SELECT"
                   " (SELECT GROUP_CONCAT(CONCAT_WS('|', table_name, engine, table_collation)"
                   "   ORDER BY table_name SEPARATOR '\\n') FROM information_schema.tables"
                   "   WHERE table_schema = 'wexl'),"
                   " (SELECT GROUP_CONCAT(CONCAT_WS('|', table_name, ordinal_position, column_name, column_type,"
                   "   is_nullable, IFNULL(column_default, '-'), extra, IFNULL(collation_name, '-'),"
                   "   IFNULL(generation_expression, '-')) ORDER BY table_name, ordinal_position SEPARATOR '\\n')"
                   "   FROM information_schema.columns WHERE table_schema = 'wexl'),"
                   " (SELECT GROUP_CONCAT(CONCAT_WS('|', table_name, index_name, seq_in_index, column_name, non_unique,"
                   "   IFNULL(sub_part, '-')) ORDER BY table_name, index_name, seq_in_index SEPARATOR '\\n')"
                   "   FROM information_schema.statistics WHERE table_schema = 'wexl'),"
                   " (SELECT GROUP_CONCAT(CONCAT_WS('|', constraint_name, table_name, referenced_table_name,"
                   "   update_rule, delete_rule) ORDER BY constraint_name SEPARATOR '\\n')"
                   "   FROM information_schema.referential_constraints WHERE constraint_schema = 'wexl')")
            .store();
    std::string shape;
    if (!rows.empty())
        for (size_t i = 0; i < rows[0].size(); ++i)
            shape += std::string(rows[0][i].data(), rows[0][i].length()) + "\n--\n";
    return shape;
}

// Makes the tables `m` names that are missing, in the schema file's order.
void createTables(mysqlpp::Connection& connection, const Migration& m)
{
    // All names are looked up before the first statement runs, so a name the schema text lacks
    // throws with none of this change's tables made.
    std::vector<std::pair<size_t, std::string>> statements;
    for (const char* table : m.tables) {
        const auto& tables = schemaTables();
        const auto it = tables.find(table);
        if (it == tables.end())
            throw mysqlpp::BadQuery(std::string("db/schema.sql of this build makes no table ") + table +
                                    " (change " + std::to_string(m.id) + ")");
        statements.push_back(it->second);
    }
    // Pairs compare by their first member, the offset in the file, whatever the order of m.tables.
    // The order matters where a foreign key needs the table it refers to. Tables that exist
    // already are passed over by the IF NOT EXISTS in each statement.
    std::sort(statements.begin(), statements.end());
    for (const auto& statement : statements) connection.query(statement.second).execute();
}

}  // namespace

// Callers can rely on three kinds of answer: "", a version later than kCurrent, or one that is
// safe to compare with the list, namely kUnversioned or the exact text of a listed version.
std::string stored(mysqlpp::Connection& connection)
{
    if (!tableExists(connection, "wexl_config")) return "";
    // With several rows the one with the lowest config_id decides.
    const mysqlpp::StoreQueryResult rows =
        connection.query("SELECT db_version FROM wexl.wexl_config ORDER BY config_id LIMIT 1").store();
    if (rows.empty()) return kUnversioned;
    const std::string version(rows[0][0].data(), rows[0][0].length());
    // Only dotted numbers count as a version ("2.3.0", not "2..3" or ".").
    bool digitBefore = false;
    // In "2..3" the first dot follows a digit and clears the flag, so the second one is refused. A
    // leading dot fails the same way, as the flag starts out false.
    for (const char c : version) {
        if (c == '.' && !digitBefore) return kUnversioned;
        if (c != '.' && !std::isdigit(static_cast<unsigned char>(c))) return kUnversioned;
        digitBefore = c != '.';
    }
    // Reached with the flag false by an empty text, for which the loop never ran, and by one
    // ending in a dot such as "2.3.".
    if (!digitBefore) return kUnversioned;
    // A later release's version is its own; one no release of this line
    // wrote ("2.3.0.0", "02.3.0", "2.3") names nothing this build knows the
    // tables of: every change is checked, as for a database without one.
    if (compare(version, kCurrent) > 0 || version == kUnversioned) return version;
    // Compared as text on purpose: compare() would take "02.3.0" for 2.3.0, and migrate() would
    // then skip the changes recorded under it.
    for (const Migration& m : migrations())
        if (version == m.version) return version;
    return kUnversioned;
}

std::vector<std::string> migrate(mysqlpp::Connection& connection)
{
    std::vector<std::string> lines;
    const std::string from = stored(connection);
    // An empty version means there is no settings table and so nothing to upgrade; a later one
    // belongs to a newer build. Both return before anything is written or the default database is
    // switched.
    if (from.empty() || compare(from, kCurrent) > 0) return lines;
    // The schema file's statements name their tables without the database.
    connection.select_db("wexl");
    // Only for the report lines: `from` stays fixed, because whether a change is newer is judged
    // against the version at the start, while `at` follows db_version.
    std::string at = from;
    // The tables as the last change left them: each change's own effect is
    // the difference to what it leaves.
    std::string shape;
    const std::vector<Migration>& all = migrations();
    for (size_t i = 0; i < all.size(); ++i) {
        const Migration& m = all[i];
        // From "2.2.0" every 2.3.0 change is newer and is run without asking for its record. From
        // "2.3.0" none is, and the record alone decides.
        const bool newer = compare(m.version, from) > 0;
        // A change of the stored version or older that the database records
        // is in it; one it does not record may be missing (each is
        // repeatable, so one it holds changes nothing).
        if (newer || !recorded(connection, m.id)) {
            // The text left by the last change taken is still right here, as skipped changes touch
            // nothing. Taking n changes thus reads the tables n + 1 times, and a database that
            // lacks none is not read at all.
            const std::string before = shape.empty() ? tablesShape(connection) : shape;
            createTables(connection, m);
            // MySQL commits at each CREATE or ALTER, so a change cannot be rolled back as a whole.
            // If a statement throws, those before it stay in effect and the next run takes the
            // change from its start.
            for (const std::string& statement : m.statements) connection.query(statement).execute();
            // Only after the last statement: recorded earlier, a change that failed halfway would
            // count as held and be skipped once db_version names its version.
            record(connection, m);
            shape = tablesShape(connection);
            // A change that altered no table is still recorded above, but gives no line.
            if (shape != before)
                lines.push_back(newer ? "schema " + at + " → " + m.version + ": " + m.description
                                      : "schema " + std::string(m.version) + ", a change it lacked: " + m.description);
        }
        // The version moves once all of its changes are in.
        if (newer && (i + 1 == all.size() || compare(all[i + 1].version, m.version) != 0)) {
            // With all entries at 2.3.0 this happens once, after the last one (id 3). A run broken
            // off after id 7 leaves "2.2.0" in place, so the next run goes through the whole list
            // again, recorded changes included.
            setVersion(connection, m.version);
            at = m.version;
        }
    }
    // Takes effect only if kCurrent is later than the version of the last entry, as for a release
    // that raises the version without a change of tables.
    if (compare(at, kCurrent) < 0) setVersion(connection, kCurrent);
    return lines;
}

}  // namespace schemaversion
