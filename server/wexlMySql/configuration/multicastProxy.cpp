// The multicast proxy table: parts staged in multicast_proxy_temp, the records
// for the proxies' cards built from it when the table is complete, the live
// table (multicast_proxy) copied from it, and the live rows for dispatch
// clients and configuration clients.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "log.h"
#include "msgNetworkTables.h"

namespace {

// Goes out as a 16-bit number in network byte order, where -3 is the bytes FF FD.
constexpr int16_t ERROR_UNKNOWN_RESOURCE = -3;

// The joins from a radio row `mp` to its name, its card's address, its PSAP
// and the SIP proxy of that PSAP's regional site in the active version.
const char* const kRadioJoins =
    " left join wexl_card c on c.card_id=re.card_id"
    " left join psap on psap.psap_id=c.psap_id"
    " left join county on county.county_id=psap.county_id"
    " left join (select s.site_id, s.sip_proxy_ip from system_parameters_versions v join wexl_system_sites s"
    " on s.sys_params_version=v.sys_params_version where v.version_type='Active') site"
    " on site.site_id=county.region_id";

// Copies at most size - 1 bytes and terminates: "Radio" into four bytes becomes "Rad". A null
// column gives an empty text. size must be at least 1, since 0 would wrap around in the
// subtraction. Bytes behind the terminator are not cleared, which startRecord's memset has already
// done for the records filled here.
void copyText(char* to, size_t size, const mysqlpp::String& from)
{
    const size_t n = from.is_null() ? 0 : std::min(from.length(), size - 1);
    if (n != 0) std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// The fixed part of a proxy record, as the proxies' cards expect it.
void startRecord(sMcastStaticProxyConfig& record, const CCommonData& common, uint16_t proxyId)
{
    // Also sets entriesNum to 0, which the fill loops rely on as their first free index and as
    // their count for the limit check.
    std::memset(&record, 0, sizeof(record));
    FillMsgHeader(record.header, MSG_GROUP_RADIO_INTERCOM, 34, MSG_PEER_DA_OR_GU);
    record.msgVersion = common.msgVersion;
    record.msgSubVersion = common.msgSubVersion;
    record.proxyId = htons(proxyId);
    record.one = 1;
    record.flags = 0xC0;
}

// Columns: proxy, logger flag, group address, radio, logical index, radio
// name, PSAP name, SIP proxy, card address.
void fillEntry(sMcastStaticProxyEntry& entry, const mysqlpp::Row& row)
{
    entry.mcastGroupIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
    entry.loggerFlag = static_cast<int>(row.at(1)) != 0 ? 0x80 : 0;
    entry.resId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(3))));
    entry.logicalIndex = static_cast<uint8_t>(static_cast<unsigned int>(row.at(4)));
    copyText(entry.resName, sizeof(entry.resName), row.at(5));
    copyText(entry.psapName, sizeof(entry.psapName), row.at(6));
    copyText(entry.sipProxyIp, sizeof(entry.sipProxyIp), row.at(7));
    entry.cardIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(8))));
}

}  // namespace

// Stages one part of a table that may come in several. A part with firstPart 1 empties
// multicast_proxy_temp and later parts add to it, so the parts must arrive with the first one
// leading. The live table is not touched here; GetMcastStaticProxyConfig for the whole table
// copies the staged rows over once they are complete.
void SqlFunctiond::SetMcastProxyTable(CCommonData& common, sMcastProxyTableMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::SetMcastProxyTable begin");
    try {
        // Done before the radio count is looked at, so a first part without radios still leaves an
        // empty staged table.
        if (msg.firstPart == 1) {
            mysqlpp::Query clear = newQuery();
            clear << "delete from multicast_proxy_temp;";
            runStored(clear);
        }
        // The count comes from the message, so it is capped before it serves as a loop bound over
        // msg.radios. The proxy count of a radio is capped the same way.
        const unsigned int radios = std::min<unsigned int>(ntohs(msg.radioNum), MAX_MCAST_RADIOS_PER_PART);
        if (radios == 0) return;

        mysqlpp::Query insert = newQuery();
        // No column list is given, so the tuples must keep the table's own column order: radio,
        // logical index, group address, proxy, logger flag.
        insert << "insert into multicast_proxy_temp values ";
        unsigned int rows = 0;
        for (unsigned int r = 0; r < radios; ++r) {
            sMcastRadioRecord& radio = msg.radios[r];
            const unsigned int proxies = std::min<unsigned int>(radio.proxyNum, MAX_MCAST_PROXIES_PER_RADIO);
            for (unsigned int p = 0; p < proxies; ++p) {
                ResourceMap::iterator where;
                if (!findResourceIter(common.resourceMap, radio.resId, where, 1)) {
                    // Reported back inside the caller's message, in network byte order. The
                    // radio's proxies are skipped while the rest of the part is still stored.
                    radio.result = static_cast<int16_t>(htons(static_cast<uint16_t>(ERROR_UNKNOWN_RESOURCE)));
                    continue;
                }
                const sMcastProxyEntry& proxy = radio.proxies[p];
                // The comma depends on the rows written so far, not on r or p. If radio 0 is
                // unknown and radio 1 is found, the first tuple comes from r = 1 and must still
                // have no comma before it.
                insert << (rows == 0 ? "" : ",") << "(" << ntohs(radio.resId) << ","
                       << static_cast<unsigned int>(radio.logicalIndex) << ",INET_NTOA(" << ntohl(radio.mcastGroupIp)
                       << ")," << ntohs(proxy.proxyResId) << "," << ((proxy.flags & 0x80) != 0 ? 1 : 0) << ")";
                ++rows;
            }
        }
        // With no tuple the statement would end after "values" and be refused by the server, so it
        // is not sent.
        if (rows != 0) runStored(insert);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Builds one record per proxy and then makes the staged table live. The order matters: the select
// finds proxies that lost a row by comparing staged with live rows, and after the copy the two
// tables would be equal. Records already added stay in the vector if the replacement fails
// afterwards.
void SqlFunctiond::GetMcastStaticProxyConfig(std::vector<sMcastStaticProxyConfig>& records)
{
    TRACE_LOG(20, "SqlFunctiond::GetMcastStaticProxyConfig begin");
    std::optional<SqlTransaction> transaction;
    try {
        // Every proxy of the new table, and every proxy with a live row the new
        // table no longer has (it gets a record without entries).
        mysqlpp::Query select = newQuery();
        // The union names a proxy once even if it is both staged and changed. The left join to the
        // staged rows keeps a proxy without any, with null columns that ifnull turns into radio 0
        // and address 0.0.0.0. The sort keeps a proxy's rows together, which the grouping loop
        // needs.
        select << "select p.proxy_res_id, ifnull(t.logger_flag,0), inet_aton(ifnull(t.mcast_group_ip,'0.0.0.0')),"
                  " ifnull(t.res_id,0), ifnull(t.res_logical_index,0), ifnull(re.res_name,''),"
                  " ifnull(psap.psap_name,''), ifnull(site.sip_proxy_ip,'0.0.0.0'),"
                  " inet_aton(ifnull(c.card_ip,'0.0.0.0'))"
                  " from (select distinct proxy_res_id from multicast_proxy_temp union"
                  " select distinct mp.proxy_res_id from multicast_proxy mp where not exists (select 1 from"
                  " multicast_proxy_temp n where n.res_id=mp.res_id and n.res_logical_index=mp.res_logical_index"
                  " and n.mcast_group_ip=mp.mcast_group_ip and n.proxy_res_id=mp.proxy_res_id"
                  " and n.logger_flag=mp.logger_flag)) p"
                  " left join multicast_proxy_temp t on t.proxy_res_id=p.proxy_res_id"
                  " left join res_element re on re.res_id=t.res_id"
               << kRadioJoins << " order by t.proxy_res_id, p.proxy_res_id;";
        mysqlpp::StoreQueryResult rows = runStored(select);
        if (!rows.empty()) {
            sMcastStaticProxyConfig record;
            // The first row opens the first group, so the loop does not see a proxy change at i =
            // 0 and pushes no blank record.
            unsigned int proxy = static_cast<unsigned int>(rows[0].at(0));
            startRecord(record, *commonData(), static_cast<uint16_t>(proxy));
            unsigned int dropped = 0;
            for (size_t i = 0; i < rows.num_rows(); ++i) {
                const mysqlpp::Row& row = rows[i];
                const unsigned int rowProxy = static_cast<unsigned int>(row.at(0));
                // A new proxy id closes the record before it. For rows of proxies 16, 16, 17 the
                // third row pushes the record of 16, and the push after the loop delivers 17.
                if (rowProxy != proxy) {
                    records.push_back(record);
                    proxy = rowProxy;
                    startRecord(record, *commonData(), static_cast<uint16_t>(proxy));
                }
                // Radio 0 marks a proxy without staged rows. The test follows the group change on
                // purpose: the record has been started by then and goes out with no entries.
                if (static_cast<unsigned int>(row.at(3)) == 0) continue;
                // A full record drops the surplus rows but the loop goes on, since later rows may
                // belong to the next proxy.
                if (record.entriesNum >= MAX_MCAST_STATIC_ENTRIES) {
                    ++dropped;
                    _log_deb("SqlFunctiond::GetMcastStaticProxyConfig proxy %u: radio %u index %u left out, the "
                             "record holds %u entries",
                             proxy, static_cast<unsigned int>(row.at(3)), static_cast<unsigned int>(row.at(4)),
                             MAX_MCAST_STATIC_ENTRIES);
                    continue;
                }
                fillEntry(record.entries[record.entriesNum++], row);
            }
            records.push_back(record);
            if (dropped != 0) TRACE_LOG(25, "SqlFunctiond::GetMcastStaticProxyConfig %u rows left out", dropped);
        }

        // The live table is replaced as a whole or not at all.
        transaction.emplace(*this);
        mysqlpp::Query clear = newQuery();
        clear << "delete from multicast_proxy;";
        runStored(clear);
        mysqlpp::Query copy = newQuery();
        // select * copies by position, so both tables must have the same columns in the same
        // order; a column added to one has to be added to the other.
        copy << "insert into multicast_proxy select * from multicast_proxy_temp;";
        runStored(copy);
        transaction->commit();
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Fills a record without entries for one card. The proxy id is the card id in host order shifted
// left by four bits, so card 5 gives 80; the 16-bit result holds card ids up to 4095 in full.
void SqlFunctiond::emptyMcastStaticProxyConfig(uint16_t cardId, sMcastStaticProxyConfig& record)
{
    startRecord(record, *commonData(), static_cast<uint16_t>(ntohs(cardId) << 4));
}

// Reads the live table, not the staged one, and gathers the rows of all proxies on the card into
// one record. Its proxyId is therefore derived from the card, as in emptyMcastStaticProxyConfig,
// and is not taken from a row.
void SqlFunctiond::GetMcastStaticProxyConfig(uint16_t cardId, sMcastStaticProxyConfig& record)
{
    TRACE_LOG(20, "SqlFunctiond::GetMcastStaticProxyConfig begin");
    try {
        // Started before the query, so a card without rows, or a failed query, leaves the caller a
        // valid record with entriesNum 0.
        startRecord(record, *commonData(), static_cast<uint16_t>(ntohs(cardId) << 4));
        mysqlpp::Query select = newQuery();
        // Radio and proxy are both looked up in res_element, once as re and once as pr. These are
        // inner joins, so a live row whose radio or proxy has no such element yields no entry.
        select << "select mp.proxy_res_id, mp.logger_flag, inet_aton(ifnull(mp.mcast_group_ip,'0.0.0.0')),"
                  " mp.res_id, mp.res_logical_index, re.res_name, ifnull(psap.psap_name,''),"
                  " ifnull(site.sip_proxy_ip,'0.0.0.0'), inet_aton(ifnull(c.card_ip,'0.0.0.0'))"
                  " from multicast_proxy mp join res_element re on re.res_id=mp.res_id"
               << kRadioJoins
               << " join res_element pr on pr.res_id=mp.proxy_res_id and pr.card_id=" << ntohs(cardId)
               << " order by mp.proxy_res_id;";
        mysqlpp::StoreQueryResult rows = runStored(select);
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const mysqlpp::Row& row = rows[i];
            if (static_cast<unsigned int>(row.at(3)) == 0) continue;
            if (record.entriesNum >= MAX_MCAST_STATIC_ENTRIES) {
                _log_deb("SqlFunctiond::GetMcastStaticProxyConfig card %u: radio %u index %u of proxy %u left out, "
                         "the record holds %u entries",
                         static_cast<unsigned int>(ntohs(cardId)), static_cast<unsigned int>(row.at(3)),
                         static_cast<unsigned int>(row.at(4)), static_cast<unsigned int>(row.at(0)),
                         MAX_MCAST_STATIC_ENTRIES);
                // Continues instead of ending the loop so that each further row left out is
                // logged.
                continue;
            }
            fillEntry(record.entries[record.entriesNum++], row);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::GetProxyToRadioData(uint32_t clientIp, std::vector<sProxyToRadioData>& records)
{
    TRACE_LOG(20, "SqlFunctiond::GetProxyToRadioData begin");
    try {
        mysqlpp::Query select = newQuery();
        select << "select mp.res_id, mp.res_logical_index, mp.proxy_res_id, inet_aton(c.card_ip),"
                  " inet_aton(mp.mcast_group_ip) from multicast_proxy mp"
                  " join res_element pr on pr.res_id=mp.proxy_res_id join wexl_card c on c.card_id=pr.card_id"
                  " join network_segment ns on inet_aton(ns.start_ip)<="
               << clientIp << " and inet_aton(ns.end_ip)>=" << clientIp
               << " where inet_aton(c.card_ip)>=inet_aton(ns.start_ip) and inet_aton(c.card_ip)<=inet_aton(ns.end_ip);";
        mysqlpp::StoreQueryResult rows = runStored(select);
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const mysqlpp::Row& row = rows[i];
            sProxyToRadioData data;
            std::memset(&data, 0, sizeof(data));
            data.resId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(0))));
            data.logicalIndex = static_cast<uint8_t>(static_cast<unsigned int>(row.at(1)));
            data.proxyResId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(2))));
            data.proxyCardIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(3))));
            data.mcastGroupIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(4))));
            records.push_back(data);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Turns the live rows into one record per radio and logical index. The sort by these two columns
// keeps a group's rows adjacent; without it one radio would be split over several records.
void SqlFunctiond::GetMcastProxyList(std::vector<sOneMcastProxyList>& records)
{
    TRACE_LOG(20, "SqlFunctiond::GetMcastProxyList begin");
    try {
        mysqlpp::Query select = newQuery();
        select << "SELECT mp.res_id,mp.res_logical_index,INET_ATON(mp.mcast_group_ip),mp.proxy_res_id,"
                  "INET_ATON(sc.card_ip), mp.logger_flag FROM multicast_proxy mp join res_element re on "
                  "mp.proxy_res_id=re.res_id join wexl_card sc on re.card_id=sc.card_id order by "
                  "mp.res_id,mp.res_logical_index;";
        mysqlpp::StoreQueryResult rows = runStored(select);
        // Needed before rows[0] is read, and it keeps the final push from adding an unfilled
        // record.
        if (rows.empty()) return;
        sOneMcastProxyList record;
        // Opens a group: clears the count and the proxies, then sets the key fields from the row.
        // The group address comes from this first row alone, and one that is null becomes 0.
        auto start = [&record](const mysqlpp::Row& row) {
            std::memset(&record, 0, sizeof(record));
            record.resId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(0))));
            record.logicalIndex = static_cast<uint8_t>(static_cast<unsigned int>(row.at(1)));
            record.mcastGroupIp =
                htonl(row.at(2).is_null() ? 0 : static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
        };
        start(rows[0]);
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const mysqlpp::Row& row = rows[i];
            const uint16_t resId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(0))));
            const uint8_t index = static_cast<uint8_t>(static_cast<unsigned int>(row.at(1)));
            // Both resource ids are in network byte order, so they compare directly. Row 0 equals
            // the record it has just started and goes on to add its proxy.
            if (resId != record.resId || index != record.logicalIndex) {
                records.push_back(record);
                start(row);
            }
            if (record.proxyNum >= MAX_MCAST_PROXIES_PER_RADIO) {
                _log_deb("SqlFunctiond::GetMcastProxyList resource %u index %u: proxy %u left out, a record holds %u",
                         static_cast<unsigned int>(row.at(0)), static_cast<unsigned int>(index),
                         static_cast<unsigned int>(row.at(3)), MAX_MCAST_PROXIES_PER_RADIO);
                continue;
            }
            sOneMcastProxyEntry& entry = record.proxies[record.proxyNum++];
            entry.proxyResId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(3))));
            entry.cardIp = htonl(row.at(4).is_null() ? 0 : static_cast<uint32_t>(static_cast<unsigned long>(row.at(4))));
            // Turns the stored 1 back into the 0x80 bit from which SetMcastProxyTable derived it.
            entry.flags = (static_cast<int>(row.at(5)) & 1) != 0 ? 0x80 : 0;
        }
        // The loop pushes a group when the next one begins, so the last group is still open here.
        records.push_back(record);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
