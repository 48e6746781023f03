// Trace switches, limits and SNMP trap receivers loaded from the database.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "valueRange.h"

// Turns the rows of process_debug_priority into the table of trace switches. A switch without a
// row ends up off, because the new table starts zeroed.
void SqlFunctiond::initializationsAndReadingFromDB()
{
    TRACE_LOG(20, "SqlFunctiond::initializationsAndReadingFromDB begin");
    try {
        // The new table is built aside and then set switch by switch: a
        // reading thread sees each switch either old or new, never a switch
        // cleared for a moment by the reload.
        TraceSwitchTable loaded{};
        mysqlpp::Query query = newQuery();
        query << "select process_id,priority from process_debug_priority;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const long process = static_cast<long>(rows[i].at(0));
            const long priority = static_cast<long>(rows[i].at(1));
            if (_log_flag[11]) _log_deb("process=%d priority=%d", static_cast<int>(process), static_cast<int>(priority));
            // Each process owns a block of ten switches; a row outside the
            // blocks names no switch and is skipped.
            if (process < 1 || process > 10 || priority < 1 || priority > 10) continue;
            // Both numbers count from 1 and the table from 0: process 1 priority 1 is switch 0,
            // process 3 priority 4 is 10 * 2 + 4 - 1 = 23, and process 10 priority 10 is 99, the
            // highest index reached.
            loaded[10 * (process - 1) + priority - 1] = 1;
        }
        // Reached after every row has been read, so an exception halfway leaves the half-filled
        // table unused.
        setTraceSwitches(loaded);
        TRACE_LOG(20, "SqlFunctiond::initializationsAndReadingFromDB end");
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::there was a problem reading the file setting to maximum printing level catch");
        // Without readable settings, every switch is turned on: too much tracing is preferred to
        // none.
        setAllTraceSwitches(1);
    }
}

namespace {

// Label, bounds and default of one setting, as handed to CheckValuesInRange together with the
// value. The default need not be an end of the range: the SMS actions quota runs from 1 to 30 with
// 10.
struct RangedLimit {
    const char* label;
    int minimum;
    int maximum;
    int fallback;
};

}  // namespace

// Reads the first row of wexl_config into the common data and applies the log levels. Returns 0,
// or -2 when the table is empty or a step throws. Values are stored as they are read, so after a
// throw the fields handled earlier keep what was loaded.
int SqlFunctiond::LoadLimitDefinitions(CCommonData& common)
{
    TRACE_LOG(20, "SqlFunctiond::LoadLimitDefinitions begin");
    try {
        mysqlpp::Query query = newQuery();
        // The numbers passed to row.at below are positions in this list, counted from 0. A new
        // column belongs at the end; one put in the middle would shift each later value into the
        // wrong field.
        query << "select db_version, db_log_level, sys_log_level, max_alarms_num, max_bands_num, max_res_in_system, "
                 "max_gus_in_psap, max_psap_in_county, max_county_in_region, max_region_in_state, "
                 "max_active_cons_num, max_history_num, max_user_login, max_acp_clients, "
                 "max_csc_clients,msg_version,msg_sub_version, sms_actions_quota, sms_minutes_quota from wexl_config;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::LoadLimitDefinitions error - ERROR_UNKNOWN_ERROR - there are no limit "
                          "definitions in the data base");
            return -2;
        }
        const mysqlpp::Row& row = rows[0];
        CconfServerData& settings = common.confServerData;

        const std::string version(row.at(0).data(), row.at(0).length());
        common.dbVersion = version;
        settings.DBVersion = version;

        // Columns 1 to 14 and 17, 18 in the row's order, each with its range.
        struct Column {
            // The index is the position in the select, and the destination is written in place
            // through the pointer, so an entry must pair the right column with the right field.
            int index;
            unsigned int* destination;
            RangedLimit range;
        };
        const Column columns[] = {
            {1, &settings.dbLogLevelVal, {"DB Sys Log Level", 0, 16, 8}},
            {2, &settings.logLevelVal, {"Sys Log Level", 0, 16, 11}},
            {3, &common.maxAlarms, {"Max Alarams Num", 1, 100000, 100000}},
            {4, &common.maxBands, {"Max Bands Num", 1, 10000, 10000}},
            {5, &common.maxRes, {"Max Resources In Systems", 1, 10000, 10000}},
            {6, &common.maxGuInPsap, {"Max Gu's In Psap", 1, 20, 20}},
            {7, &common.maxPsapInCountry, {"Max Psaps In County", 1, 40, 40}},
            {8, &common.maxCountyInRegion, {"Max Counties In Region", 1, 40, 40}},
            {9, &common.maxRegionInState, {"Max Regions In State", 1, 20, 20}},
            {10, &common.maxActiveCons, {"Max Active Connections", 1, 64000, 64000}},
            {11, &common.maxHistory, {"Max Number Of Comment History In DB", 1, 10000, 10000}},
            {12, &common.maxUserLogIn, {"Max Users Login", 1, 100, 100}},
            {13, &common.maxACPClients, {"Max ACP Clients", 1, 20, 20}},
            {14, &common.maxCSCClients, {"Max CSC Clients", 1, 3, 3}},
        };
        for (const Column& c : columns) {
            *c.destination = static_cast<unsigned int>(static_cast<unsigned long>(row.at(c.index)));
            // The check works on the stored field itself, so it has to follow the assignment and
            // come before any use of the value, such as setting the log levels below.
            CheckValuesInRange(c.range.label, *c.destination, c.range.minimum, c.range.maximum, c.range.fallback);
        }
        // Kept in network byte order, ready for message headers. The mask leaves the low 16 bits:
        // 5 is stored as the bytes 00 05, whatever the host's byte order.
        common.msgVersion = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(15)) & 0xFFFF));
        common.msgSubVersion = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(16)) & 0xFFFF));
        // A second table because columns 15 and 16 between the two are byte-swapped and have no
        // range.
        const Column quotas[] = {
            {17, &common.sms_actions_quota, {"Max SMS actions quota", 1, 30, 10}},
            {18, &common.sms_minutes_quota, {"Max SMS minutes quota", 1, 30, 5}},
        };
        for (const Column& c : quotas) {
            *c.destination = static_cast<unsigned int>(static_cast<unsigned long>(row.at(c.index)));
            CheckValuesInRange(c.range.label, *c.destination, c.range.minimum, c.range.maximum, c.range.fallback);
        }

        // Takes effect here, after the range checks, so a level outside 0 to 16 in the table is
        // not applied as it was read.
        set_log_level(static_cast<int>(settings.logLevelVal));
        set_task_log_level(static_cast<int>(settings.dbLogLevelVal));

        // State data that cannot be filled is replaced by a named default with all corners at 0,
        // and the load still counts as successful. The name is cleared first because memcpy brings
        // 7 letters without a terminator; the zeros left behind them end the string.
        if (FillStateData(common.stateData) != 0) {
            std::memset(common.stateData.stateName, 0, sizeof(common.stateData.stateName));
            std::memcpy(common.stateData.stateName, "Florida", 7);
            common.stateData.l_latitude = 0.0;
            common.stateData.l_longitude = 0.0;
            common.stateData.r_latitude = 0.0;
            common.stateData.r_longitude = 0.0;
        }
        TRACE_LOG(20, "SqlFunctiond::LoadLimitDefinitions end");
        return 0;
    } catch (...) {
        TRACE_LOG(21, "SqlFunctiond::LoadLimitDefinitions can't retrieve data from wexl_config table, using default");
        return -2;
    }
}

// Returns 0, or -2 with the settings as they were before the call. That holds because the four
// values are gathered in a local array first, and nothing is assigned until all of them have been
// converted and checked.
int SqlFunctiond::LoadConnectionSettings(CconfServerData& settings)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select link_keepalive_idle, link_keepalive_interval, link_keepalive_count, max_queued_output_kb "
                 "from wexl_config;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return -2;
        // Same order as the select: entry i is the range of column i, and values[i] goes to the
        // matching field below.
        const RangedLimit ranges[] = {
            {"Link Keep-Alive Idle", 1, 3600, 5},
            {"Link Keep-Alive Interval", 1, 600, 2},
            {"Link Keep-Alive Count", 1, 20, 3},
            {"Max Queued Output kB", 64, 1048576, 4096},
        };
        unsigned int values[4];
        for (size_t i = 0; i < 4; ++i) {
            // Read as signed and then stored as unsigned: -1 in the table becomes 4294967295,
            // which lies outside each of these ranges just as -1 does.
            values[i] = static_cast<unsigned int>(static_cast<long>(rows[0].at(i)));
            CheckValuesInRange(ranges[i].label, values[i], ranges[i].minimum, ranges[i].maximum, ranges[i].fallback);
        }
        settings.linkKeepAliveIdle = static_cast<int>(values[0]);
        settings.linkKeepAliveInterval = static_cast<int>(values[1]);
        settings.linkKeepAliveCount = static_cast<int>(values[2]);
        settings.maxQueuedOutputKb = values[3];
        return 0;
    } catch (...) {
        TRACE_LOG(21, "SqlFunctiond::LoadConnectionSettings can't read wexl_config, keeping the defaults");
        return -2;
    }
}

// Replaces the trap receivers with the enabled rows of snmp_trap_manager, one session per row.
// Returns 0, or -2 when no row is enabled or the read fails; the old receivers have been released
// by then.
int SqlFunctiond::LoadSnmpDefinitions(CCommonData& common)
{
    TRACE_LOG(20, "SqlFunctiond::LoadSnmpDefinitions begin");
    CSNMPHandler& snmp = common.snmpHandler;
    // Senders wait while the receivers are replaced.
    CmutexLock reloading(snmp.lock());
    // Must stay under the lock, which is held until the function returns, the query included, so
    // that a sender cannot use a receiver while it is being freed.
    snmp.freeAllTrapSinks();
    try {
        mysqlpp::Query query = newQuery();
        query << "select snmp_trap_manager_community_string,snmp_trap_manager_ip,snmp_trap_manager_port from "
                 "snmp_trap_manager where snmp_trap_manager_enable=1;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::LoadSnmpDefinitions - ERROR_UNKNOWN_ERROR - there are no snmp definitions in "
                          "the data base");
            return -2;
        }
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const std::string community(rows[i].at(0).data(), rows[i].at(0).length());
            const std::string ip(rows[i].at(1).data(), rows[i].at(1).length());
            const unsigned short port = static_cast<unsigned short>(static_cast<unsigned long>(rows[i].at(2)));
            snmp.createTrapSession(ip.c_str(), port, community.c_str());
        }
        TRACE_LOG(20, "SqlFunctiond::LoadSnmpDefinitions end");
        return 0;
    } catch (...) {
        TRACE_LOG(21, "SqlFunctiond::LoadSnmpDefinitions can't retrieve data from snmp_trap_manager table, using "
                      "default");
        return -2;
    }
}

// Condenses the enabled receivers into one number, so that a caller can notice a changed table by
// comparing digests. Returns 0, or -2 with digest and rows untouched. The rows pointer may be
// null.
int SqlFunctiond::getSnmpDefinitionsDigest(size_t& digest, size_t* rows)
{
    try {
        mysqlpp::Query query = newQuery();
        // The fixed order matters: the same rows delivered in another order would give another
        // digest.
        query << "select snmp_trap_manager_id,snmp_trap_manager_community_string,snmp_trap_manager_ip,"
                 "snmp_trap_manager_port from snmp_trap_manager where snmp_trap_manager_enable=1 order by "
                 "snmp_trap_manager_id;";
        mysqlpp::StoreQueryResult found = runStored(query);
        // Each value with its length ahead, so that no two tables read alike.
        std::string all;
        // The values "ab" and "c" add "2:ab1:c", while "a" and "bc" add "1:a2:bc"; without the
        // lengths both would read "abc".
        for (size_t i = 0; i < found.num_rows(); ++i)
            for (size_t column = 0; column < 4; ++column) {
                const mysqlpp::String& value = found[i].at(column);
                all += std::to_string(value.length()) + ':';
                all.append(value.data(), value.length());
            }
        // std::hash promises equal results within one run of the program, so compare digests from
        // the same process and do not store them.
        digest = std::hash<std::string>()(all);
        if (rows != nullptr) *rows = found.num_rows();
        // The text contains the community strings, so it is overwritten before its memory is given
        // back. This has to come after the hash is taken.
        std::fill(all.begin(), all.end(), '\0');
        return 0;
    } catch (...) {
        TRACE_LOG(21, "SqlFunctiond::getSnmpDefinitionsDigest can't read the snmp_trap_manager table");
        return -2;
    }
}
