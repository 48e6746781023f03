// SIP proxy status rows (wexl_sip_proxy_status): registration failures and
// successes that gateways report, the monitor's test time, and the status
// text for clients.
//
// A report names its proxy by an address or a DNS name. The row is keyed by
// the site address that name resolves to (in any parameter version), and by
// the reported text itself when no site has it, so that every later report of
// the same proxy finds the row it created.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgNetworkTables.h"

namespace {

constexpr size_t kProxyAddressLen = 24;
// The size of the caller's status buffer, terminator included.
constexpr size_t kStatusTextLen = 4000;

// The proxy's key for a reported name, as an SQL expression.
void streamProxyKey(mysqlpp::Query& query, const std::string& address)
{
    // The expression maps the names of one proxy to one key. With a site that has address A and
    // DNS name N, a report of A and a report of N both give A, while a name X that no site has
    // gives X. It is streamed into the statement that uses it, so no separate lookup is needed.
    // mysqlpp::quote covers the next value only and is repeated for each use.
    query << "ifnull((select sip_proxy_ip from wexl_system_sites where sip_proxy_ip = " << mysqlpp::quote << address
          << " or dns_name = " << mysqlpp::quote << address << " limit 1), " << mysqlpp::quote << address << ")";
}

}  // namespace

// Returns 0 when the row was created, -1 when the proxy already has one and -2 when the card has
// used up its share. Other database failures are thrown. A negative reportingCard means that no
// share applies.
int SqlFunctiond::insertIntoWexlSipProxy(const char* address, const ProxyInfo& proxy, int reportingCard)
{
    const std::string name = fieldText(address, kProxyAddressLen);
    try {
        mysqlpp::Query insert = newQuery();
        // Without a reporting card the row is written unconditionally and no card is noted in it.
        // It starts with one failure and status 2, the value that incrementNumFailuresOfProxy sets
        // from the tenth failure on.
        if (reportingCard < 0) {
            insert << "insert into wexl_sip_proxy_status set proxy_last_failure_time=NOW(), "
                      "proxy_last_test_time=NOW(), sip_proxy_alarm_num=1, sip_proxy_ip=";
            streamProxyKey(insert, name);
            insert << ", sip_proxy_port=" << ntohs(proxy.proxyPort) << ", sip_proxy_status=2;";
            runStored(insert);
            return 0;
        }
        // The same row. A proxy of a known site (its address or DNS name in
        // any parameter version) always gets it: those rows are as many as
        // the sites' proxies. A name no site has gets one only while the card
        // has created fewer such rows than its share.
        insert << "insert into wexl_sip_proxy_status (proxy_last_failure_time, proxy_last_test_time, "
                  "sip_proxy_alarm_num, sip_proxy_ip, sip_proxy_port, sip_proxy_status, reported_by_card) "
                  "select NOW(), NOW(), 1, ";
        streamProxyKey(insert, name);
        // Selecting constants from dual gives one row or none, so the condition and the insertion
        // are one statement. The count takes in this card's rows whose key is no site address, so
        // the sites' proxies do not use up the share. With a share of N, the Nth foreign name is
        // still accepted and the next one is not.
        insert << ", " << ntohs(proxy.proxyPort) << ", 2, " << reportingCard
               << " from dual where exists (select 1 from wexl_system_sites where sip_proxy_ip = "
               << mysqlpp::quote << name << " or dns_name = " << mysqlpp::quote << name
               << ") or (select count(*) from wexl_sip_proxy_status st where st.reported_by_card = " << reportingCard
               << " and not exists (select 1 from wexl_system_sites s where s.sip_proxy_ip = st.sip_proxy_ip)) < "
               << kMaxProxiesPerCard << ";";
        // The statement is run with execute because its result tells how many rows were inserted.
        // The session check, the log line, the note and the statement counter are therefore done
        // here, around the call.
        requireSession();
        TRACE_LOG(29, "%s\n", insert.str().c_str());
        noteStatement(insert);
        const mysqlpp::SimpleResult done = insert.execute();
        ++m_statementsRun;
        // No inserted row means that the condition failed: no site has the name and the share is
        // used up.
        return done.rows() == 0 ? -2 : 0;
    } catch (const mysqlpp::BadQuery&) {
        // The row may have appeared after the caller looked for it. Both callers test for -2
        // alone, so they treat this case like a row just created.
        if (dberr::isDuplicateKey(m_connection.errnum())) {
            TRACE_LOG(25, "SqlFunctiond:: insertIntoWexlSipProxy - duplicate sip proxy ip");
            return -1;
        }
        translateException(__LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Counts one failure and returns true on the report that brings the count to 10, so a caller hears
// of the threshold once and not on each later failure. The first report of a proxy creates its
// row, which already counts 1, and returns false. The flag behind refused is only ever set to true
// here, so the caller has to clear it first; it may be null.
bool SqlFunctiond::incrementNumFailuresOfProxy(const char* address, const ProxyInfo& proxy, int reportingCard,
                                               bool* refused)
{
    const std::string name = fieldText(address, kProxyAddressLen);
    TRACE_LOG(25, "SqlFunctiond:: SqlFunctiond::incrementNumFailuresOfProxy {%s}", name.c_str());
    try {
        mysqlpp::Query select = newQuery();
        select << "select sip_proxy_alarm_num from wexl_sip_proxy_status where sip_proxy_ip = ";
        streamProxyKey(select, name);
        select << ";";
        mysqlpp::StoreQueryResult rows = runStored(select);
        if (rows.empty()) {
            if (insertIntoWexlSipProxy(address, proxy, reportingCard) == -2 && refused != nullptr) *refused = true;
            return false;
        }
        // This is the count as it will be after the update. A stored 8 gives 9 and leaves the
        // status alone, 9 gives 10, sets status 2 and returns true, and 10 gives 11, which sets
        // the status again but returns false.
        const long count = static_cast<long>(rows[0].at(0)) + 1;
        mysqlpp::Query update = newQuery();
        update << "update wexl_sip_proxy_status set proxy_last_failure_time=NOW(), "
                  "sip_proxy_alarm_num=sip_proxy_alarm_num+1";
        if (count >= 10) update << ", sip_proxy_status=2";
        update << " where sip_proxy_ip = ";
        streamProxyKey(update, name);
        update << ";";
        runStored(update);
        return count == 10;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Returns true when the success is news: the proxy had failures on record, or its row was created
// just now. A stored count of 3 gives true and a count of 0 gives false, though the status is
// written as 1 in both cases. A refused row gives false and sets the flag, which is never cleared
// here.
bool SqlFunctiond::updateOnProxyConSuccsess(const char* address, const ProxyInfo& proxy, int reportingCard,
                                            bool* refused)
{
    const std::string name = fieldText(address, kProxyAddressLen);
    TRACE_LOG(25, "SqlFunctiond:: SqlFunctiond::updateOnProxyConSuccsess ip={%s}", name.c_str());
    try {
        mysqlpp::Query select = newQuery();
        select << "select sip_proxy_alarm_num from wexl_sip_proxy_status where sip_proxy_ip = ";
        streamProxyKey(select, name);
        select << ";";
        mysqlpp::StoreQueryResult rows = runStored(select);
        if (rows.empty()) {
            if (insertIntoWexlSipProxy(address, proxy, reportingCard) != -2) return true;
            if (refused != nullptr) *refused = true;
            return false;
        }
        // The old count has to be read before the update, which sets it to 0 and so starts the way
        // to the next tenth failure afresh.
        const long count = static_cast<long>(rows[0].at(0));
        mysqlpp::Query update = newQuery();
        update << "update wexl_sip_proxy_status set sip_proxy_alarm_num=0, sip_proxy_status=1 where sip_proxy_ip = ";
        streamProxyKey(update, name);
        update << ";";
        runStored(update);
        return count > 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Stamps the test time on the proxy of a region's site in the active parameter version and creates
// the row if there is none. A failure is logged and not passed on, so the caller does not learn of
// it.
void SqlFunctiond::updateSIPServersStatus(int regionId)
{
    TRACE_LOG(20, "SqlFunctiond::updateSIPServersStatus begin region id{%d}", regionId);
    try {
        mysqlpp::Query update = newQuery();
        // The region id is compared with site_id: a region's site carries the region's own number,
        // which the join in getSIPServersStatus relies on too.
        update << "update wexl_sip_proxy_status st, system_parameters_versions v, wexl_system_sites s set "
                  "st.proxy_last_test_time=now() where v.version_type='Active' and "
                  "s.sys_params_version=v.sys_params_version and s.site_id="
               << regionId << " and st.sip_proxy_ip=s.sip_proxy_ip;";
        runStored(update);
        const unsigned long changed = static_cast<unsigned long>(update.affected_rows());
        TRACE_LOG(25, "SqlFunctiond:: SqlFunctiond::updateSIPServersStatus after update res.rows %d",
                  static_cast<int>(changed));
        if (changed != 0) return;
        // No row changed: either there is none, or it was refreshed within the
        // same second (affected rows count changed rows only).
        mysqlpp::Query insert = newQuery();
        // The values come from the site itself, so a region without a site in the active version
        // inserts nothing. A new row starts with status 2 and no failure time.
        insert << "insert into wexl_sip_proxy_status (sip_proxy_ip, sip_proxy_port, proxy_last_test_time, "
                  "sip_proxy_status) select s.sip_proxy_ip, s.sip_proxy_port, now(), 2 from "
                  "system_parameters_versions v join wexl_system_sites s on s.sys_params_version=v.sys_params_version "
                  "where v.version_type='Active' and s.site_id="
               << regionId << ";";
        // The insertion also settles which of the two cases it is: a duplicate key means the row
        // exists and was refreshed already, so that error is dropped. Other errors go on to the
        // outer handler and are logged.
        try {
            runStored(insert);
        } catch (const mysqlpp::BadQuery&) {
            if (!dberr::isDuplicateKey(m_connection.errnum())) throw;
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Writes the version header and one line for each proxy into the caller's buffer, which must hold
// 4000 bytes. Returns the length without the terminator.
int SqlFunctiond::getSIPServersStatus(char* text, float version)
{
    TRACE_LOG(20, "SqlFunctiond::getSIPServersStatus begin");
    try {
        std::string report;
        getVersionTimeHeader(report, version);
        mysqlpp::Query select = newQuery();
        // The first half names a site after the region with the same id, the second half takes the
        // site's own name for ids from 2000 up. The union drops identical lines, and "order by 2"
        // sorts by the proxy address. A proxy without a status row does not appear, because the
        // joins require one.
        select << "select region.region_name, s.sip_proxy_ip, st.sip_proxy_status, "
                  "ifnull(unix_timestamp(st.proxy_last_test_time),0) from system_parameters_versions v join "
                  "wexl_system_sites s on s.sys_params_version=v.sys_params_version join region on "
                  "region.region_id=s.site_id join wexl_sip_proxy_status st on st.sip_proxy_ip=s.sip_proxy_ip where "
                  "v.version_type='Active' union select s.site_name, s.sip_proxy_ip, st.sip_proxy_status, "
                  "ifnull(unix_timestamp(st.proxy_last_test_time),0) from system_parameters_versions v join "
                  "wexl_system_sites s on s.sys_params_version=v.sys_params_version join wexl_sip_proxy_status st on "
                  "st.sip_proxy_ip=s.sip_proxy_ip where v.version_type='Active' and s.site_id>=2000 order by 2;";
        mysqlpp::StoreQueryResult rows = runStored(select);
        TRACE_LOG(25, "SqlFunctiond:: SqlFunctiond::getSIPServersStatus size {%d}", static_cast<int>(rows.num_rows()));
        // The loop stops once the text has outgrown the limit, so the string may run over by part
        // of a line; the cut comes afterwards.
        for (size_t i = 0; i < rows.num_rows() && report.size() <= kStatusTextLen; ++i) {
            const mysqlpp::Row& row = rows[i];
            report.append(row.at(0).data(), row.at(0).length()).append("\t");
            report.append(row.at(1).data(), row.at(1).length()).append("\t");
            report.append(std::to_string(static_cast<unsigned int>(row.at(2)))).append("\t");
            report.append(std::to_string(static_cast<unsigned long>(row.at(3)))).append("\t\r\n");
        }
        // One byte is kept for the terminator: a report of 3999 bytes is copied whole, and one of
        // 4000 or 4100 is cut to 3999, possibly in the middle of a line.
        const size_t n = report.size() < kStatusTextLen ? report.size() : kStatusTextLen - 1;
        std::memcpy(text, report.data(), n);
        text[n] = '\0';
        return static_cast<int>(n);
    } catch (...) {
        translateException(__LINE__);
    }
}
