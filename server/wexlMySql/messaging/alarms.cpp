// Alarm rows: the store of one alarm (with the trim of the table past its
// limit), the history query with its filters and the packing of its rows into
// replies of 20 alarms, and the card
// address and resource name that an alarm notification names. Also the card
// status row of a card whose gateway went away or is (kept) connected.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "historyCounter.h"
#include "log.h"
#include "msgAlarm.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int kCardStatusConnected = 1;  // card_status index
// Bounds both the rows fetched by getAlarmsFromDB and the replies built by devideAlarmsToMsgs;
// with 20 alarms in a reply that is 50 * 20 = 1000 rows.
constexpr int kMaxAlarmReplies = 50;
constexpr const char* kNoName = "N/A";
constexpr const char* kNoAddress = "0";

}  // namespace

// Returns 0 even when the insert fails: the exception is only logged, so a caller cannot learn
// from the result that the alarm was lost.
int SqlFunctiond::insertAlarmsToDataBase(const WEXLAlarmData& alarm, unsigned short psapId,
                                         unsigned short organizationId)
{
    try {
        const std::string comment = fieldText(alarm.comment, sizeof(alarm.comment));
        mysqlpp::Query query = newQuery();
        // The fields of the alarm arrive in network order and are turned here, while psapId and
        // organizationId are written as passed. Level and source count from 0 in the message and
        // from 1 in the table, so level 2 is stored as 3; devideAlarmsToMsgs takes the 1 off
        // again. A time stamp for which FROM_UNIXTIME gives NULL is replaced by the current time.
        query << "insert into  wexl_alarms set psap_id = " << psapId << ", organization_id = " << organizationId
              << ", alarm_type = " << ntohs(alarm.alarmNum) << ", alarm_description = \"" << mysqlpp::escape
              << comment << "\",card_id = " << ntohs(alarm.cardId)
              << ",alarm_level = " << static_cast<int>(alarm.alarmLevel) + 1
              << ",alarm_source = " << static_cast<int>(alarm.failureSrc) + 1 << ",res_id = " << ntohs(alarm.resourceId)
              << ", alarm_time = ifnull(FROM_UNIXTIME(" << ntohl(alarm.timeStamp) << "),now());";
        insertHistoryRow(historytables::alarms, query);
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::insertAlarmsToDataBase catch 2");
    }
    return 0;
}

// Stores a batch with one insert of many rows, each converted as in insertAlarmsToDataBase. A
// failure is logged and not reported to the caller.
void SqlFunctiond::insertAlarmRows(const std::vector<PendingAlarmRow>& rows)
{
    // Without rows the statement would end right after "values", which is a syntax error.
    if (rows.empty()) return;
    try {
        mysqlpp::Query query = newQuery();
        // The order of these columns must stay that of the values written in the loop below.
        query << "insert into wexl_alarms (psap_id, organization_id, alarm_type, alarm_description, card_id, "
                 "alarm_level, alarm_source, res_id, alarm_time) values ";
        // Empty before the first row and a comma from then on, so two rows give "values (...),
        // (...);".
        const char* separator = "";
        for (const PendingAlarmRow& row : rows) {
            const WEXLAlarmData& alarm = row.alarm;
            query << separator << "(" << row.psapId << ", " << row.organizationId << ", " << ntohs(alarm.alarmNum)
                  << ", \"" << mysqlpp::escape << fieldText(alarm.comment, sizeof(alarm.comment)) << "\", "
                  << ntohs(alarm.cardId) << ", " << static_cast<int>(alarm.alarmLevel) + 1 << ", "
                  << static_cast<int>(alarm.failureSrc) + 1 << ", " << ntohs(alarm.resourceId)
                  << ", ifnull(FROM_UNIXTIME(" << ntohl(alarm.timeStamp) << "),now()))";
            separator = ", ";
        }
        query << ";";
        insertHistoryRow(historytables::alarms, query);
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::insertAlarmRows catch");
    }
}

// Packs the rows in their order into replies appended to `out`, which is not cleared first, and
// returns how many it added: 45 rows give replies of 20, 20 and 5. The columns are read by
// position, so they must match the select list in getAlarmsFromDB.
int SqlFunctiond::devideAlarmsToMsgs(std::vector<ResourceAlarmsReplyMsg>& out, mysqlpp::StoreQueryResult& rows)
{
    if (rows.empty()) {
        TRACE_LOG(25, "SqlFunctiond::devideAlarmsToMsgs - iter == res.end()");
        return 0;
    }
    int messages = 0;
    size_t next = 0;
    while (next < rows.size() && messages < kMaxAlarmReplies) {
        ResourceAlarmsReplyMsg reply;
        // Zeroes the unused entries of a partly filled reply, and gives each comment its
        // terminator, since the copy below never reaches the last byte of the field.
        std::memset(&reply, 0, sizeof(reply));
        unsigned int count = 0;
        // `next` runs on across the replies while `count` starts again at 0 for each, so the next
        // reply goes on with the row after the last one packed.
        for (; count < MAX_ALARMS_IN_REPLY && next < rows.size(); ++count, ++next) {
            const mysqlpp::Row& row = rows[next];
            WEXLAlarmData& entry = reply.alarms[count];
            entry.alarmNum = htons(static_cast<uint16_t>(static_cast<unsigned long>(row[0])));
            const size_t length = std::min<size_t>(row[1].length(), MAX_ALARM_COMMENT_LEN - 1);
            std::memcpy(entry.comment, row[1].data(), length);
            // Counts up to the first zero byte, if the stored text has one, and never past the
            // bytes copied.
            entry.commentLen = htons(static_cast<uint16_t>(strnlen(entry.comment, length)));
            entry.cardId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row[2])));
            entry.resourceId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row[3])));
            entry.timeStamp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row[4])));
            // Back from the table's count from 1 to the message's count from 0, for the level and
            // the source alike.
            entry.alarmLevel = static_cast<uint8_t>(static_cast<int>(row[5]) - 1);
            entry.failureSrc = static_cast<uint8_t>(static_cast<int>(row[6]) - 1);
        }
        reply.alarmsNum = static_cast<uint16_t>(count);  // host order; the sender turns it
        out.push_back(reply);
        ++messages;
    }
    return messages;
}

// Returns the number of replies added to `out`, 0 when no alarm fits the filters. Each filter that
// is switched on adds one more AND condition, so an alarm must pass them all. The catch block has
// no return value of its own and so relies on translateException not coming back.
int SqlFunctiond::getAlarmsFromDB(const ResourceAlarmsMsg& request, std::vector<ResourceAlarmsReplyMsg>& out)
{
    TRACE_LOG(20, "SqlFunctiond::getAlarmsFromDB begin");
    try {
        // Every filter reaches the statement as a number of its own width.
        mysqlpp::Query query = newQuery();
        // The condition on alarm_type gives the statement its "where", so that each filter below
        // can simply start with AND. Adding 0 makes the server return the index of the level and
        // the source instead of their names, and an alarm without a time is read as 0.
        query << "select wexl_alarms.alarm_type,wexl_alarms.alarm_description,wexl_alarms.card_id,"
                 "wexl_alarms.res_id,ifnull(unix_timestamp(wexl_alarms.alarm_time),0) ,wexl_alarms.alarm_level+0,"
                 "wexl_alarms.alarm_source+0 from wexl_alarms where wexl_alarms.alarm_type > -1 ";

        const unsigned int deviceId = ntohs(request.deviceId);
        // 1 filters by resource and 2 by card; with another value the device id is ignored.
        if (request.deviceSelector == 1) {
            TRACE_LOG(25, "SqlFunctiond:: filtering by resource %d", deviceId);
            query << " AND wexl_alarms.res_id = " << deviceId;
        } else if (request.deviceSelector == 2) {
            TRACE_LOG(25, "SqlFunctiond:: filtering by card %d", deviceId);
            query << " AND wexl_alarms.card_id = " << deviceId;
        }

        // The organization is looked at only while the territory filter is on, and an organization
        // of 0 stands for all of them.
        if (request.territoryFilterOn != 0) {
            const unsigned int organizationId = ntohs(request.organizationId);
            const unsigned int territoryId = ntohs(request.territoryId);
            if (organizationId != 0) {
                TRACE_LOG(25, "SqlFunctiond:: filtering by organization %d", organizationId);
                query << " AND wexl_alarms.organization_id = " << organizationId;
            }
            // An alarm row carries only its psap, so a county or a region is first resolved to its
            // psaps by a subquery: psap to county, and for a region on to region. An unlisted type
            // adds no territory condition, but the organization condition above still holds.
            switch (request.territoryType) {
            case 2:
                TRACE_LOG(25, "SqlFunctiond:: filtering by county %d", territoryId);
                query << " AND wexl_alarms.psap_id IN (select psap.psap_id from psap,county where psap.county_id = "
                         "county.county_id AND county.county_id = "
                      << territoryId << ") ";
                break;
            case 3:
                TRACE_LOG(25, "SqlFunctiond:: filtering by psap %d", territoryId);
                query << " AND wexl_alarms.psap_id = " << territoryId;
                break;
            case 1:
                TRACE_LOG(25, "SqlFunctiond:: filtering by region %d", territoryId);
                query << " AND wexl_alarms.psap_id IN (select psap.psap_id from psap,county,region where "
                         "psap.county_id = county.county_id AND county.region_id = region.region_id and "
                         "region.region_id = "
                      << territoryId << ") ";
                break;
            default:
                break;
            }
        }

        if (request.failureSrcFilterOn != 0) {
            const unsigned int source = request.failureSrcFilter;
            TRACE_LOG(25, "SqlFunctiond:: filtering by source %d", source);
            // The request counts sources from 0 and the table from 1, so source 0 looks for index
            // 1. The level filter below shifts in the same way.
            query << " AND wexl_alarms.alarm_source+0 = " << source + 1;
        }
        if (request.levelFilterOn != 0) {
            const unsigned int level = request.levelFilter;
            TRACE_LOG(25, "SqlFunctiond:: filtering by level %d", level);
            query << " AND alarm_level+0 = " << level + 1;
        }
        if (request.timeFilterOn != 0) {
            const unsigned long from = ntohl(request.fromTime);
            const unsigned long to = ntohl(request.toTime);
            TRACE_LOG(25, "SqlFunctiond:: filtering by time from %lu to %lu", from, to);
            // Both ends are included, so equal bounds select a single second, and a start later
            // than the end selects nothing. Alarms without a time drop out here, as a comparison
            // with NULL is not true.
            query << " AND unix_timestamp(alarm_time) <= " << to << " AND unix_timestamp(alarm_time) >= " << from;
        }
        // Alarms of one second in the order they were stored. The replies
        // carry the oldest kMaxAlarmReplies pages: rows past them are not fetched.
        query << " order by alarm_time, alarm_id limit " << kMaxAlarmReplies * MAX_ALARMS_IN_REPLY << ";";

        mysqlpp::StoreQueryResult rows = runStored(query);
        TRACE_LOG(25, "SqlFunctiond:: SqlFunctiond::getAlarmsFromDB alarm number = %d", static_cast<int>(rows.size()));
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getAlarmsFromDB error - there are no alarms in the data base that fit this "
                          "filters");
            return 0;
        }
        TRACE_LOG(20, "SqlFunctiond::getAlarmsFromDB end");
        return devideAlarmsToMsgs(out, rows);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Fills `out` with the card's address and the resource's name, or with placeholders for what is
// not found. A card without a row still returns 0; only a failure returns -2, and after a failed
// query `out` keeps its earlier content.
int SqlFunctiond::getIPAndName(unsigned short cardId, unsigned short resId, SnmpAlarmData& out)
{
    // Card 0 stands for no card, so the placeholders are given without a query.
    if (cardId == 0) {
        out.cardIp = kNoAddress;
        out.resourceName = kNoName;
        return 0;
    }
    try {
        mysqlpp::Query query = newQuery();
        // With a resource, the card is reached through the resource's own row, so cardId is not
        // part of that query. Without one, the card is looked up by its id.
        if (resId != 0)
            query << "select sc.card_ip,re.res_name from wexl_card sc join res_element re on sc.card_id = re.card_id "
                     "and re.res_id = "
                  << resId << ";";
        else
            query << "select card_ip from wexl_card where card_id = " << cardId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            out.cardIp = kNoAddress;
            out.resourceName = kNoName;
        } else {
            const mysqlpp::String& ip = rows[0][0];
            out.cardIp = ip.is_null() ? kNoAddress : std::string(ip.data(), ip.length());
            // The second column exists only in the joined query, so it must not be read when resId
            // is 0.
            out.resourceName = resId != 0 ? std::string(rows[0][1].data(), rows[0][1].length()) : kNoName;
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Only updates: a card without a status row does not get one, and the result is 0 whether or not a
// row changed.
int SqlFunctiond::setCardStatuesToDisConnected(unsigned short cardId, bool onlyConnected)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update wexl_card_status set connected_user_id = 0, bridge_status = 0, card_status = "
                 "'Disconnected', last_disconnect_time = now() where card_id = "
              << cardId;
        // Leaves a card that is already disconnected alone, so its last_disconnect_time is not
        // moved forward.
        if (onlyConnected) query << " and card_status = 'Connected'";
        query << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// A failure is logged but still returns 0, unlike setCardStatuesToDisConnected, which returns -2.
int SqlFunctiond::setCardStatuesToConnected(unsigned short cardId, unsigned short userId, int bridgeStatus)
{
    // One statement whether or not the card has its row already.
    try {
        mysqlpp::Query query = newQuery();
        // The update branch needs a unique key on card_id. There values() takes what the insert
        // would have stored, and last_disconnect_time, not being listed, keeps its value. The
        // status is written as a number, which picks the value by its index.
        query << "insert into wexl_card_status set connected_user_id = " << userId << ",bridge_status = "
              << bridgeStatus << ",card_status = " << kCardStatusConnected
              << ",last_connect_time = NOW() ,card_id = " << cardId
              << " on duplicate key update connected_user_id = values(connected_user_id), bridge_status = "
                 "values(bridge_status), card_status = values(card_status), last_connect_time = "
                 "values(last_connect_time);";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
    return 0;
}
