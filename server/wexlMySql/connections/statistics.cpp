// Talk-path statistics: the connection block of the performance reply, the
// rows of active_talkpath_statistics with their counts, and the bandwidth
// usage reports of the gateways.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "historyCounter.h"
#include "log.h"
#include "msgGatewayReport.h"
#include "wireAccess.h"

namespace {

// The count methods return this from their catch clauses. A real count is never below zero, so
// callers recognise a failure by testing for a negative value.
constexpr int ERROR_UNKNOWN_ERROR = -2;
// Timed lock of the statistics table, in the order of the start-up count.
constexpr int kStatisticsLockIndex = 7;
// res_type indexes of the two ends of a talk path.
constexpr int kRadio = 1;
constexpr int kDispatch = 2;
// Sizes the reply arrays only. The statistics rows hold a fifth count, BSI, and are sized by
// kTalkPathCountCount instead.
constexpr int kKinds = 4;  // da2radio, radio2radio, da2da, conference

// " and <column> < from_unixtime(until)" when there is an upper bound.
void streamUpperBound(mysqlpp::Query& query, const char* column, uint32_t until)
{
    // The strict "<" pairs with the ">=" of the lower bound, so consecutive windows neither
    // overlap nor leave a gap: with bounds 1000 and 1060, an end at 1060 belongs to the window
    // that starts at 1060. The column name goes in unescaped and must be a constant of the code.
    if (until != 0) query << " and " << column << " < from_unixtime(" << until << ")";
}

}  // namespace

// Joins res_element once for each end, so a row counts only when both resources still exist and
// have the wanted types in this direction. A row from a radio to a dispatch position matches none
// of the three pairs asked for in this file.
int SqlFunctiond::selectConnectionsFromActiveConnection(int srcType, int destType)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(src_res_id) from wexl_active_connections sac join res_element re1 on "
                 "sac.src_res_id = re1.res_id and re1.res_type = "
              << srcType << " join  res_element re2 on sac.dest_res_id=re2.res_id and re2.res_type =" << destType
              << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::selectConnectionsFromActiveConnection no row");
            return 0;
        }
        const int count = static_cast<int>(static_cast<long>(rows[0].at(0)));
        TRACE_LOG(25, "SqlFunctiond::selectConnectionsFromActiveConnection count=%d", count);
        return count;
    } catch (...) {
        logException(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::selectConnectionsFromActiveConnection catch");
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::selectDisConnectionsFromConnectionHistory(int srcType, int destType, uint32_t until)
{
    try {
        mysqlpp::Query query = newQuery();
        // statisticsSince keeps the database clock in network byte order inside an int, so it is
        // cast to unsigned and swapped before it enters the statement. The inner joins leave out
        // history rows whose source or destination no longer has a res_element row.
        query << "select count(src_res_id) from wexl_connection_history join res_element as r1 on src_res_id = "
                 "r1.res_id and r1.res_type = "
              << srcType << " join res_element as r2 on dest_res_id = r2.res_id and r2.res_type = " << destType
              << " where end_time >= from_unixtime(" << ntohl(static_cast<uint32_t>(statisticsSince)) << ")";
        // Has to come before the closing semicolon, because it extends the where clause. With
        // until 0 it adds nothing and the window stays open at the top.
        streamUpperBound(query, "end_time", until);
        query << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::selectDisConnectionsFromConnectionHistory no row");
            return 0;
        }
        const int count = static_cast<int>(static_cast<long>(rows[0].at(0)));
        TRACE_LOG(25, "SqlFunctiond::selectDisConnectionsFromConnectionHistory count=%d", count);
        return count;
    } catch (...) {
        logException(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::selectDisConnectionsFromConnectionHistory catch");
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::selectNumberOfBSIConnections()
{
    TRACE_LOG(20, "SqlFunctiond::selectNumberOfBSIConnections begin and end");
    return selectCountFromTable("*", "bsi_connections");
}

int SqlFunctiond::selectNumberOfConferences()
{
    TRACE_LOG(20, "SqlFunctiond::selectNumberOfConferences begin and end");
    return selectCountFromTable("bridge_id", "wexl_conference");
}

// Needs no join and no halving, unlike the talk-path counts: each history row is taken as one
// ended connection.
int SqlFunctiond::selectNumberOfBSIDisconnections(uint32_t until)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(*) from bsi_connection_history where disconnected_at >= from_unixtime("
              << ntohl(static_cast<uint32_t>(statisticsSince)) << ")";
        streamUpperBound(query, "disconnected_at", until);
        query << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond::selectNumberOfBSIDisconnections - number is 0");
            return 0;
        }
        const int count = static_cast<int>(static_cast<long>(rows[0].at(0)));
        TRACE_LOG(20, "SqlFunctiond::selectNumberOfBSIDisconnections end - num is {%d}", count);
        return count;
    } catch (...) {
        logException(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::selectNumberOfBSIDisconnections catch");
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::selectNumberOfEndConferences(uint32_t until)
{
    try {
        mysqlpp::Query query = newQuery();
        // count(conf_name) passes over rows whose conf_name is NULL, which count(*) would include.
        query << "select count(conf_name) from wexl_conference_history where end_time >= from_unixtime("
              << ntohl(static_cast<uint32_t>(statisticsSince)) << ")";
        streamUpperBound(query, "end_time", until);
        query << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond::selectNumberOfEndConferences - number is 0");
            return 0;
        }
        const int count = static_cast<int>(static_cast<long>(rows[0].at(0)));
        TRACE_LOG(20, "SqlFunctiond::selectNumberOfEndConferences end - num is {%d}", count);
        return count;
    } catch (...) {
        logException(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::selectNumberOfConferences catch");
        return ERROR_UNKNOWN_ERROR;
    }
}

// Works in two steps: the live counts fill the current fields, then the stored statistics rows
// supply the ends of the last day, to which the live counts are added. Both totals are read as
// network order, added to and written back, so what the caller passes in is part of the result.
void SqlFunctiond::getConnNumArr(unsigned short& totalCurrConnNum, unsigned short& totalLastDayConnNum,
                                 uint16_t* currConnNumArr, uint16_t* lastDayConnNumArr,
                                 uint16_t* lastDayDisconNumArr)
{
    TRACE_LOG(20, "SqlFunctiond::getConnNumArr start");
    // A failed count is not known: it counts as none rather than as its -2.
    auto known = [](int count) { return count < 0 ? 0 : count; };
    // Kept in host order because the values are used again for the totals and the last-day sums;
    // only the copies in the reply are swapped.
    uint16_t current[kKinds];
    // The clamp has to come before the narrowing: -2 cast to uint16_t would be reported as 65534
    // open paths.
    current[0] = static_cast<uint16_t>(known(selectConnectionsFromActiveConnection(kDispatch, kRadio)));
    // Both ends have the same type here, so a path stored once per direction matches twice and the
    // rows are halved. Integer division drops an odd row: 5 rows give 2 paths. The
    // dispatch-to-radio count above matches one direction only and is not halved.
    current[1] = static_cast<uint16_t>(known(selectConnectionsFromActiveConnection(kRadio, kRadio)) / 2);
    current[2] = static_cast<uint16_t>(known(selectConnectionsFromActiveConnection(kDispatch, kDispatch)) / 2);
    current[3] = static_cast<uint16_t>(known(selectNumberOfConferences()));
    // The arrays are reply fields of any alignment, written big-endian.
    wire::Writer currOut(currConnNumArr, kKinds * sizeof(uint16_t));
    for (int i = 0; i < kKinds; ++i) currOut.u16(i * sizeof(uint16_t), current[i]);
    TRACE_LOG(26,
              "SqlFunctiond::getConnNumArr  currConnNumArr[0]=%d, currConnNumArr[1]=%d, currConnNumArr[2]=%d, "
              "currConnNumArr[3]=%d",
              current[0], current[1], current[2], current[3]);
    // Conferences stay out of the totals.
    totalCurrConnNum = htons(static_cast<uint16_t>(ntohs(totalCurrConnNum) + current[0] + current[1] + current[2]));

    try {
        mysqlpp::Query query = newQuery();
        // The window is the 24 hours before the database's own clock, judged by when each row was
        // stored. Rows written by one object cover separate windows of ends, so adding them up
        // counts none of its ends twice.
        query << "select sum(da2radioDisconnections), sum(radio2radioDisconnections), sum(da2daDisconnections) , "
                 "sum(conferenceDisconnections) from active_talkpath_statistics WHERE DATE_SUB(now(),INTERVAL 1 "
                 "DAY) < time;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        uint16_t total = ntohs(totalLastDayConnNum);
        wire::Writer disconOut(lastDayDisconNumArr, kKinds * sizeof(uint16_t));
        wire::Writer connOut(lastDayConnNumArr, kKinds * sizeof(uint16_t));
        for (int i = 0; i < kKinds; ++i) {
            long long sum = 0;
            // SUM over no matching rows still returns one row, holding NULLs. The null check turns
            // that into 0, where converting the NULL would not give a usable number.
            if (!rows.empty() && !rows[0].at(i).is_null()) sum = static_cast<long long>(rows[0].at(i));
            const uint16_t ended = static_cast<uint16_t>(sum);
            // Paths active during the day are those that ended in it plus those still open: 5
            // ended and 2 open give 7.
            const uint16_t lastDay = static_cast<uint16_t>(ended + current[i]);
            disconOut.u16(i * sizeof(uint16_t), ended);
            connOut.u16(i * sizeof(uint16_t), lastDay);
            // Index 3 is the conferences, left out here as in the current total.
            if (i < 3) total = static_cast<uint16_t>(total + lastDay);
            TRACE_LOG(21, "getConnNumArr lastDayDisconNumArr[%d]=%d, lastDayConnNumArr[%d]=%d, totalLastDayConnNum=%d",
                      i, ended, i, lastDay, total);
        }
        // Written once, after all four sums were converted, so an exception on the way leaves the
        // caller's total as it was.
        totalLastDayConnNum = htons(total);
    } catch (...) {
        logException(__FILE__, __LINE__);
        return;
    }
    TRACE_LOG(20, "SqlFunctiond::getConnNumArr end");
}

void SqlFunctiond::insertstatisticsintoDataBase()
{
    TRACE_LOG(20, "SqlFunctiond::insertstatisticsintoDataBase begin ");
    try {
        // The ends of this row are those before the database clock read here;
        // an end later in the same second is left to the next row, so that no
        // end is counted twice.
        const uint32_t untilWire = static_cast<uint32_t>(getUnixTimeStampOfDB());
        // The host-order form goes into the statements; untilWire is kept as well, because
        // statisticsSince is stored in network order.
        const uint32_t until = ntohl(untilWire);

        // The slot order is shared by this array, the ended array, talkPathCounts and the columns
        // of the insert below, so a change to one must be made in all. Reading the live counts
        // after the clock means that a path closing in between is missing here and its end falls
        // to a later row.
        int current[kTalkPathCountCount] = {
            selectConnectionsFromActiveConnection(kDispatch, kRadio),
            selectConnectionsFromActiveConnection(kRadio, kRadio),
            selectConnectionsFromActiveConnection(kDispatch, kDispatch),
            selectNumberOfConferences(),
            selectNumberOfBSIConnections(),
        };
        // All five take the same upper bound, because one statisticsSince serves as the lower
        // bound of every kind.
        int ended[kTalkPathCountCount] = {
            selectDisConnectionsFromConnectionHistory(kDispatch, kRadio, until),
            selectDisConnectionsFromConnectionHistory(kRadio, kRadio, until),
            selectDisConnectionsFromConnectionHistory(kDispatch, kDispatch, until),
            selectNumberOfEndConferences(until),
            selectNumberOfBSIDisconnections(until),
        };
        // A failed count (logged by it) would enter the row as -2 and move the
        // window past ends never counted: no row, and the next call counts again.
        for (int i = 0; i < kTalkPathCountCount; ++i) {
            if (current[i] < 0 || ended[i] < 0) {
                TRACE_LOG(22, "SqlFunctiond::insertstatisticsintoDataBase count failed");
                return;
            }
        }
        // Halved for the same reason as in getConnNumArr, and before the comparison below, since
        // talkPathCounts holds halved values.
        current[1] /= 2;
        current[2] /= 2;
        // A single history row becomes 0 here. If nothing else ended, statisticsSince stays put
        // and the next call finds that row again, together with any that joined it.
        ended[1] /= 2;
        ended[2] /= 2;
        TRACE_LOG(25, "SqlFunctiond:: the length is {%d}", kTalkPathCountCount);

        // Two separate signs of activity: if one path closes and another opens between calls, the
        // live count stays at 3 and only endsSeen shows that something happened.
        bool changed = false;
        bool endsSeen = false;
        for (int i = 0; i < kTalkPathCountCount; ++i) {
            changed = changed || current[i] != talkPathCounts[i];
            endsSeen = endsSeen || ended[i] != 0;
        }
        if (!changed && !endsSeen) return;

        CCommonData& common = *commonData();
        // If the trim's delete throws, control goes to the catch below before the insert, so
        // nothing is stored and the state stays ready for another attempt.
        trimHistory("active_talkpath_statistics", "time", common.activeTalkpathStatisticsRows,
                    kStatisticsLockIndex);
        mysqlpp::Query query = newQuery();
        // The time column is the moment of insertion, not the end of the counted window, and it is
        // what the one-day filter in getConnNumArr compares.
        query << "insert into active_talkpath_statistics set time = now(), da2radio = " << current[0]
              << ", radio2radio = " << current[1] << ", da2da = " << current[2] << ", conference = " << current[3]
              << ", da2radioDisconnections = " << ended[0] << ", radio2radioDisconnections = " << ended[1]
              << ", da2daDisconnections = " << ended[2] << ", conferenceDisconnections = " << ended[3]
              << ", bsi=" << current[4] << ", bsiDisconnections=" << ended[4] << ";";
        runStored(query);
        // Counted only once the insert has run without throwing. Trimming is decided by this
        // counter, so counting rows that were never stored would delete old ones too early.
        historycounter::add(common.activeTalkpathStatisticsRows, 1);

        // Only a stored row moves the object on: after a failed write the next
        // call sees the same change and the same ends again.
        for (int i = 0; i < kTalkPathCountCount; ++i) talkPathCounts[i] = current[i];
        // The upper bound just used becomes the next lower bound. Without ends the old bound can
        // stay, since the window it opens held nothing to count.
        if (endsSeen) statisticsSince = static_cast<int>(untilWire);
        TRACE_LOG(20, "SqlFunctiond::insertstatisticsintoDataBase end");
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::insertstatisticsintoDataBase catch 2");
    }
}

int SqlFunctiond::insertBandwidthUsageToDataBase(const BandwidthUsageReport& report)
{
    TRACE_LOG(20, "SqlFunctiond::insertBandwidthUsageToDataBase begin");
    try {
        const uint16_t cardId = ntohs(report.boardId);
        const uint32_t netmask = ntohl(report.sector_netmask);
        const uint32_t maximum = ntohl(report.out_max_per_sec);
        const uint32_t average = ntohl(report.out_avg_per_sec);
        mysqlpp::Query query = newQuery();
        query << "insert into wexl_gu_bandwidth_usage set card_id = " << cardId << ", sector_netmask = INET_NTOA("
              << netmask << "), sector_max_bps_sent = " << maximum << ", sector_avg_bps_sent = " << average
              << ", report_time = NOW() ;";
        // Trims, inserts and counts in one call, and logs its own failures instead of throwing.
        insertHistoryRow(historytables::bandwidthUsage, query);
        TRACE_LOG(20, "SqlFunctiond::insertBandwidthUsageToDataBase end");
    } catch (...) {
        // Reached by failures before the insert, such as newQuery throwing when the object has no
        // open session.
        TRACE_LOG(20, "SqlFunctiond::insertBandwidthUsageToDataBase catch 2");
    }
    return 0;
}
