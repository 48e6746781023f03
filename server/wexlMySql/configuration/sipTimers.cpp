// SIP timers of a version: one row of nine intervals, stored and returned unchanged.
#include <arpa/inet.h>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "systemParamsRecords.h"

namespace {

// Moves the SIP timer row of a version between the database and a packed network-order record. The
// select returns the raw row, the fill checks that one exists and converts its nine intervals, and
// the insert writes a record back, changing to an update if the version already has its row.
// Insert and update share one helper for the later intervals, so both write the same columns. The
// select takes the version in network order; the insert and update stream it unchanged and need
// host order.
constexpr int ERROR_NO_TIMER_SITES = -57;

// The intervals after the first, shared by the insert and the update.
void streamLaterIntervals(mysqlpp::Query& query, const SipTimerInfo& t)
{
    // The text starts with a comma and ends without one, so the caller must already have written a
    // first assignment and must close the statement itself: the insert with a semicolon, the
    // update with its where clause.
    query << ",max_retransmit_intrv = " << ntohl(t.max_retransmit_intrv) << ",resp_tm_intrv = "
          << ntohl(t.resp_tm_intrv) << ",resp_tm_after_prov_resp_intrv = " << ntohl(t.resp_tm_after_prov_resp_intrv)
          << ", resp_tm_after_ring_resp_intrv = " << ntohl(t.resp_tm_after_ring_resp_intrv)
          << ",live_after_intrv_invite =  " << ntohl(t.live_after_intrv_invite)
          << ",live_after_completed_intrv = " << ntohl(t.live_after_completed_intrv)
          << ",max_live_intrv = " << ntohl(t.max_live_intrv)
          << ",live_after_confirmed_intrv = " << ntohl(t.live_after_confirmed_intrv);
}

}  // namespace

// Returns the number of rows, 0 when the version has no timers. The column order matters, because
// the fill reads the intervals by position.
int SqlFunctiond::getTimerDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getTimerDataPrimary begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select sip_timer_info_id,first_retransmit_intrv,max_retransmit_intrv,resp_tm_intrv,"
                 "resp_tm_after_prov_resp_intrv,resp_tm_after_ring_resp_intrv,live_after_intrv_invite,"
                 "live_after_completed_intrv,max_live_intrv,live_after_confirmed_intrv from system_sip_timer where "
                 "sys_params_version = "
              << ntohs(version) << ";";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getTimerDataPrimary end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// Expects the iterator to point at a valid row and leaves it there. The intervals reach the record
// in network order, while the trace prints the host-order values.
int SqlFunctiond::fillSipTimerParametersDataInStructUsingIter(SipTimerInfo& timers,
                                                              mysqlpp::StoreQueryResult::iterator& row)
{
    TRACE_LOG(20, "SqlFunctiond::fillSipTimerParametersDataInStructUsingIter begin");
    try {
        const mysqlpp::Row& r = *row;
        uint32_t values[9];
        // Column 0 is the row id, hence the shift by one: values[0] comes from column 1 and
        // values[8] from column 9. Reading all nine before the first assignment leaves the record
        // unchanged if a conversion throws.
        for (size_t i = 0; i < 9; ++i) values[i] = static_cast<uint32_t>(static_cast<unsigned long>(r.at(i + 1)));
        // Assigned member by member: the record is packed and sits at offset 6
        // of the parameters, so a uint32_t pointer to a member would be
        // misaligned.
        timers.first_retransmit_intrv = htonl(values[0]);
        // Each index follows the select's column list, so a column added or moved there has to be
        // moved here too. A stored 500 becomes the bytes 00 00 01 F4, and ntohl in the write
        // methods turns it back into 500.
        timers.max_retransmit_intrv = htonl(values[1]);
        timers.resp_tm_intrv = htonl(values[2]);
        timers.resp_tm_after_prov_resp_intrv = htonl(values[3]);
        timers.resp_tm_after_ring_resp_intrv = htonl(values[4]);
        timers.live_after_intrv_invite = htonl(values[5]);
        timers.live_after_completed_intrv = htonl(values[6]);
        timers.max_live_intrv = htonl(values[7]);
        timers.live_after_confirmed_intrv = htonl(values[8]);
        TRACE_LOG(25,
                  "SqlFunctiond:: first_retransmission_interval {%d},max_retransmission_interval{%d},"
                  "response_timeout_interval{%d},response_timeout_after_provisional_response_interval{%d},"
                  "response_timeout_after_ringing_response_interval{%d},"
                  "live_after_completed_interval_invite_tranzaction{%d},live_after_completed_interval_tranzaction{%d},"
                  "max_live_interval{%d},live_after_confirmed_interval{%d},nsigned long)row[place++])",
                  values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8]);
        TRACE_LOG(20, "SqlFunctiond::fillSipTimerParametersDataInStructUsingIter end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::fillSipTimerParametersDataInStruct(SipTimerInfo& timers, mysqlpp::StoreQueryResult& result)
{
    TRACE_LOG(20, "SqlFunctiond::fillSipTimerParametersDataInStruct begin");
    TRACE_LOG(20, "SqlFunctiond::fillSipTimerParametersDataInStruct end");
    // Without a row there is nothing to point at.
    if (result.empty()) return ERROR_NO_TIMER_SITES;
    // Only the first row is used, whatever number of rows the result holds.
    mysqlpp::StoreQueryResult::iterator row = result.begin();
    return fillSipTimerParametersDataInStructUsingIter(timers, row);
}

// Stores the timers whether or not the version has a row yet. Failures other than a duplicate key
// leave as an exception, so a normal return means that either the insert or the update ran.
int SqlFunctiond::insertSipTimerInfoToDB(const SipTimerInfo& timers, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::insertSipTimerInfoToDB begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into system_sip_timer set sys_params_version = " << version
              << ",first_retransmit_intrv = " << ntohl(timers.first_retransmit_intrv);
        streamLaterIntervals(query, timers);
        query << ";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::insertSipTimerInfoToDB end");
        return 0;
    } catch (const mysqlpp::BadQuery& e) {
        // Taken before anything else runs on the connection, since the number describes its last
        // error and the update would replace it.
        const unsigned int number = m_connection.errnum();
        if (dberr::isDuplicateKey(number)) {
            TRACE_LOG(21,
                      "SqlFunctiond::insertSipTimerInfoToDB error - Sip Timer information parameters in data base "
                      "for version{%d} ,updating",
                      version);
            // The update writes all nine intervals, so nothing of the earlier row's timing is
            // mixed with the new values. An exception from it passes straight to the caller,
            // because the catch below does not cover this handler.
            return updateSipTimerInfoToDB(timers, version);
        }
        throw Cerror(static_cast<int>(number), e.what(), kErrorFile, __LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Changes the row of the given version and adds none. The count of changed rows is not checked, so
// 0 only reports that the statement ran.
int SqlFunctiond::updateSipTimerInfoToDB(const SipTimerInfo& timers, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::updateSipTimerInfoToDB begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "update system_sip_timer set first_retransmit_intrv = " << ntohl(timers.first_retransmit_intrv);
        streamLaterIntervals(query, timers);
        // The helper's text ends without a separator, which lets the where clause follow directly.
        // Without this clause the timers of every version would be overwritten.
        query << " where sys_params_version = " << version << ";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::updateSipTimerInfoToDB end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
