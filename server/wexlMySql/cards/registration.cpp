// What a gateway card's registration reads, one statement each: the rows its
// report is compared with, read at its start (the card's connection rows
// with them), and, when that read failed, the connection rows of the card
// that exist before its old connections are ended.
#include <arpa/inet.h>

#include <algorithm>
#include <set>
#include <string>

#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "log.h"

namespace {

std::string columnText(const mysqlpp::String& column) { return std::string(column.data(), column.length()); }

// Keeps a null column apart from a stored 0, which a plain number could not do.
template <class T>
std::optional<T> optionalNumber(const mysqlpp::String& column)
{
    if (column.is_null()) return std::nullopt;
    return columnNumber<T>(column);
}

// "a,b,c" of the ids (big-endian) in host order.
std::string idList(const std::vector<uint16_t>& ids)
{
    // For an empty list the result is an empty string. The callers test for that first, because
    // "in ()" is not valid MySQL.
    std::string list;
    for (uint16_t id : ids) {
        if (!list.empty()) list += ',';
        list += std::to_string(ntohs(id));
    }
    return list;
}

// The ids (host order) of a group_concat column into `ids` (big-endian).
// False when the text may have been cut at the server's group_concat limit.
bool readIdList(const mysqlpp::String& column, std::set<uint16_t>& ids)
{
    // A longer server limit only makes this test stricter than needed: a complete list of 1024
    // characters or more is then rejected too.
    constexpr size_t kShortestCutText = 1024;  // group_concat_max_len's default
    // group_concat over no rows gives null, as does the placeholder used for an empty request;
    // both mean no ids and a complete answer.
    if (column.is_null()) return true;
    const std::string text = columnText(column);
    size_t at = 0;
    while (at < text.size()) {
        // For "12,305" the first pass ends at 2 and takes 12, the next starts at 3, finds no
        // further comma, ends at the text's size of 6 and takes 305.
        const size_t end = std::min(text.find(',', at), text.size());
        ids.insert(htons(static_cast<uint16_t>(std::stoul(text.substr(at, end - at)))));
        at = end + 1;
    }
    // A cut can fall inside a number and leave a wrong id in the set, so after false the set must
    // not be used.
    return text.size() < kShortestCutText;
}

// Row kinds of the connection-rows statement.
constexpr int kBsiRows = 1;
// These tags stand in the first column of each row, so that the parts of one union can be told
// apart when cardConnectionRows reads them.
constexpr int kRtpRows = 2;
constexpr int kBridgeRows = 3;
constexpr int kActiveRows = 4;

}  // namespace

// Returns false on failure, with out untouched, and throws nothing from the read itself. cardId
// goes into the SQL as passed, so it must be in host order, whereas cardConnectionRows takes it
// big-endian and swaps it. paramsVersion and the id lists are big-endian.
bool SqlFunctiond::readCardRegistrationRows(uint16_t cardId, const std::string& psapName, int socket,
                                            uint16_t paramsVersion, const std::vector<uint16_t>& resources,
                                            const std::vector<uint16_t>& workStations, CardRegistrationRows& out)
{
    TRACE_LOG(20, "SqlFunctiond::readCardRegistrationRows begin");
    const unsigned int version = ntohs(paramsVersion);
    // The rows the card-wide moves of its connection check would take, with
    // those of the resources it reports (one may join the card on the way).
    std::string ofCard = "res_id in (select res_id from res_element where card_id = " + std::to_string(cardId) + ")";
    // This text becomes the whole where clause of its subqueries. Anyone adding a further
    // condition there must put it in parentheses because of the "or".
    if (!resources.empty()) ofCard += " or res_id in (" + idList(resources) + ")";
    // Likewise the multicast proxy rows whose proxy is such a resource.
    std::string proxyOfCard =
        "proxy_res_id in (select res_id from res_element where card_id = " + std::to_string(cardId) + ")";
    if (!resources.empty()) proxyOfCard += " or proxy_res_id in (" + idList(resources) + ")";
    try {
        mysqlpp::Query query = newQuery();
        // The result is read by position below, so the order of these columns and the row indexes
        // have to change together. The "is not null" columns tell whether a left join found its
        // row, which null values alone could not show.
        query << "select c.card_id is not null, c.psap_id, c.organization_id, c.user_id, c.card_hw_type+0, "
                 "c.net_sub_area, c.card_ip, ifnull(INET_ATON(c.card_ip),0), ifnull(INET_ATON(c.confirmed_ip),0), "
                 "t.psap_id is not null, t.psap_id, t.county_id, t.region_id, t.region_name, "
                 "v.card_id is not null, v.audio_enc_key_id, v.system_parms_key_id, v.sw_ver_name, "
                 "unix_timestamp(v.sw_ver_install_date), unix_timestamp(v.system_parms_install_date), "
                 "(select count(*) from omc_registration where id = "
              << socket
              << "), (select version_name from system_parameters_versions where sys_params_version = " << version
              << "), (select count(*) from bsi_connections where " << ofCard
              << "), (select count(*) from pstn_to_radio_connection where " << ofCard
              << "), (select count(*) from multicast_proxy where " << proxyOfCard << "), ";
        // An empty list still contributes a null column, which keeps the active connections at
        // index 26 and avoids an empty "in ()".
        if (workStations.empty()) {
            query << "null, ";
        } else {
            const std::string list = idList(workStations);
            // union removes repeated ids, so a bridge found in both tables takes space in the
            // limited group_concat text only once.
            query << "(select group_concat(id) from (select bridge_id id from wexl_conference where bridge_id in ("
                  << list << ") union select src_res_id from soft_phone_connections where src_res_id in (" << list
                  << ")) bridges), ";
        }
        if (resources.empty()) {
            query << "null";
        } else {
            const std::string list = idList(resources);
            query << "(select group_concat(id) from (select src_res_id id from wexl_active_connections where src_res_id "
                     "in ("
                  << list << ") union select con_res_id from active_pstn_connection where con_res_id in (" << list
                  << ")) active)";
        }
        // The one-row base with left joins gives a row even when the card, the PSAP or the
        // versions row is missing, so one statement can report each of them as found or not.
        query << " from (select 1) base left join wexl_card c on c.card_id = " << cardId
              << " left join (select psap.psap_id, county.county_id, region.region_id, region.region_name from psap "
                 "join county on psap.county_id = county.county_id join region on county.region_id = "
                 "region.region_id where psap.psap_name = \""
              << mysqlpp::escape << psapName << "\") t on true left join wexl_card_versions v on v.card_id = "
              << cardId << ";";
        const mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return false;
        const mysqlpp::Row& row = rows[0];
        // Values are gathered in a local and copied to out at the end, so a conversion that throws
        // halfway leaves the caller's data as it was.
        CardRegistrationRows read;
        read.cardFound = columnNumber<int>(row[0]) != 0;
        // Without a card these columns are null, so they are converted only when the flag says
        // that the row exists. The PSAP and versions columns below are guarded in the same way.
        if (read.cardFound) {
            read.psapId = columnNumber<unsigned int>(row[1]);
            read.organizationId = columnNumber<unsigned int>(row[2]);
            read.userId = columnNumber<unsigned int>(row[3]);
            read.hwTypeIndex = columnNumber<unsigned int>(row[4]);
            read.netSubArea = columnNumber<unsigned long>(row[5]);
            // The address is kept as text as well as a number: checkModifyExistingWexlCardinDB
            // compares the text with what it would write, and needs to know about null.
            read.cardIpNull = row[6].is_null();
            if (!read.cardIpNull) read.cardIpText = columnText(row[6]);
            // INET_ATON gives host order and the fields hold network order. The ifnull in the
            // query makes a null or unreadable address 0.
            read.cardIp = htonl(static_cast<uint32_t>(columnNumber<unsigned long>(row[7])));
            read.confirmedIp = htonl(static_cast<uint32_t>(columnNumber<unsigned long>(row[8])));
        }
        read.psapFound = columnNumber<int>(row[9]) != 0;
        if (read.psapFound) {
            read.newPsapId = columnNumber<unsigned int>(row[10]);
            read.countyId = columnNumber<unsigned int>(row[11]);
            read.regionId = columnNumber<unsigned int>(row[12]);
            read.regionName = columnText(row[13]);
        }
        read.versionsFound = columnNumber<int>(row[14]) != 0;
        if (read.versionsFound) {
            // Any of these columns can be null in an existing row; the optionals keep that
            // visible, and releaseName is then left at its default.
            read.audioKeyId = optionalNumber<long>(row[15]);
            read.paramsVersionId = optionalNumber<long>(row[16]);
            if (!row[17].is_null()) read.releaseName = columnText(row[17]);
            read.releaseInstallTime = optionalNumber<unsigned long>(row[18]);
            read.paramsInstallTime = optionalNumber<unsigned long>(row[19]);
        }
        read.registrationRows = columnNumber<unsigned long>(row[20]);
        // Kept big-endian as passed, while the query used the swapped value to look up the
        // version's name.
        read.paramsVersion = paramsVersion;
        if (!row[21].is_null()) read.paramsVersionName = columnText(row[21]);
        CardConnectionRows& connections = read.connections;
        // Only whether there are rows matters for these two, so the counts are reduced to flags;
        // the proxy rows keep their count.
        connections.bsiRows = columnNumber<unsigned long>(row[22]) != 0;
        connections.rtpRows = columnNumber<unsigned long>(row[23]) != 0;
        read.mcastProxyRows = columnNumber<unsigned long>(row[24]);
        // When the first list may be cut, the second is not parsed at all. The function still
        // returns true, so callers must look at connections.read before they rely on either set.
        connections.read =
            readIdList(row[25], connections.bridgesWithRows) && readIdList(row[26], connections.activeRows);
        out = read;
        TRACE_LOG(20, "SqlFunctiond::readCardRegistrationRows end");
        return true;
    } catch (...) {
        // The exception ends here and shows only as false and a trace line, so a failed read does
        // not by itself end the registration.
        TRACE_LOG(22, "SqlFunctiond::readCardRegistrationRows catch");
        return false;
    }
}

// Asks for the connection rows alone, with cardId and both lists big-endian. Each id comes back in
// its own row instead of a group_concat text, so no length limit can cut the answer. The result's
// read flag tells an answer of no rows from a failed query.
CardConnectionRows SqlFunctiond::cardConnectionRows(uint16_t cardId, const std::vector<uint16_t>& workStations,
                                                    const std::vector<uint16_t>& active)
{
    CardConnectionRows found;
    const std::string resources =
        "(select res_id from res_element where card_id=" + std::to_string(ntohs(cardId)) + ")";
    try {
        mysqlpp::Query query = newQuery();
        // The two counts give a row each even when they are 0. The parts are joined by union all,
        // and each must have the same two columns: tag and value.
        query << "select " << kBsiRows << ", count(*) from bsi_connections where res_id in " << resources
              << " union all select " << kRtpRows << ", count(*) from pstn_to_radio_connection where res_id in "
              << resources;
        // Empty lists leave their parts out of the statement, since an empty "in ()" would make
        // all of it fail.
        if (!workStations.empty()) {
            const std::string list = idList(workStations);
            query << " union all select " << kBridgeRows << ", bridge_id from wexl_conference where bridge_id in ("
                  << list << ") union all select " << kBridgeRows
                  << ", src_res_id from soft_phone_connections where src_res_id in (" << list << ")";
        }
        if (!active.empty()) {
            const std::string list = idList(active);
            query << " union all select " << kActiveRows
                  << ", src_res_id from wexl_active_connections where src_res_id in (" << list
                  << ") union all select " << kActiveRows
                  << ", con_res_id from active_pstn_connection where con_res_id in (" << list << ")";
        }
        query << ";";
        for (const mysqlpp::Row& row : runStored(query)) {
            const unsigned long value = columnNumber<unsigned long>(row[1]);
            switch (columnNumber<int>(row[0])) {
            case kBsiRows: found.bsiRows = value != 0; break;
            case kRtpRows: found.rtpRows = value != 0; break;
            // An id present in both bridge tables arrives twice here, and the set keeps it once.
            // The ids are stored big-endian, the form in which they were passed in.
            case kBridgeRows: found.bridgesWithRows.insert(htons(static_cast<uint16_t>(value))); break;
            case kActiveRows: found.activeRows.insert(htons(static_cast<uint16_t>(value))); break;
            default: break;
            }
        }
        // Set only after the last row has been converted, so true means that the answer is
        // complete.
        found.read = true;
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::cardConnectionRows catch");
        // A fresh object is returned rather than found, which may already hold some of the rows.
        return CardConnectionRows();
    }
    return found;
}
