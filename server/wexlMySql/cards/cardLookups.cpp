// Small questions about gateway cards: the card of an address, the
// work-station gateways a user reaches, a free card id, the connected cards of
// each region with a SIP proxy, whether a card has resources, and the card's
// audio-format row.
#include <arpa/inet.h>

#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgCards.h"
#include "systemParamsRecords.h"
#include "wexlMsgHeader.h"

namespace {

// Answers single questions with one query each, mostly by reading and in two cases by writing a
// card's session row. Addresses are text in the tables and network order in messages and results,
// so INET_ATON or INET_NTOA is paired with a byte-order conversion at each crossing. Failure
// handling differs by method: some translate the exception and pass it on, others log it and
// return a code, so a caller has to know which kind it uses.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr uint8_t kGroupStatus = 3;
constexpr uint8_t kWsGUListFirst = 29;
constexpr uint8_t kWsGUListMore = 30;
constexpr uint8_t kToWsClient = 8;
constexpr unsigned int kHighestBoardId = 4095;  // 4096 and up: software-only positions
constexpr size_t kCardsPerRegion = 4;
constexpr int kRadioCall = 2;

}  // namespace

uint16_t SqlFunctiond::getCardByIP(uint32_t address)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select card_id from wexl_card where card_ip = INET_NTOA(" << ntohl(address) << ");";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return 0;
        return static_cast<uint16_t>(static_cast<unsigned int>(rows[0].at(0)));
    } catch (...) {
        translateException(__LINE__);
    }
}

// False means there is no such card; a card without an address gives true with 0. Here `cardId` is
// in host order and both addresses come back in network order.
bool SqlFunctiond::getStoredCardAddresses(uint16_t cardId, uint32_t& cardIp, uint32_t& confirmedIp)
{
    // Cleared first so that the caller finds zeros, not old values, when the card is missing.
    cardIp = 0;
    confirmedIp = 0;
    try {
        mysqlpp::Query query = newQuery();
        query << "select ifnull(INET_ATON(card_ip),0), ifnull(INET_ATON(confirmed_ip),0) from wexl_card where card_id = "
              << cardId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return false;
        cardIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(rows[0].at(0))));
        confirmedIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(rows[0].at(1))));
        return true;
    } catch (...) {
        translateException(__LINE__);
    }
}

std::map<uint16_t, uint32_t> SqlFunctiond::getConfirmedCardAddresses()
{
    std::map<uint16_t, uint32_t> confirmed;
    try {
        mysqlpp::Query query = newQuery();
        query << "select card_id, ifnull(INET_ATON(confirmed_ip),0) from wexl_card where confirmed_ip is not null;";
        for (const mysqlpp::Row& row : runStored(query)) {
            const auto address = static_cast<uint32_t>(static_cast<unsigned long>(row.at(1)));
            // The query drops null addresses, but INET_ATON also gives null for text it cannot
            // parse, and ifnull makes that 0. Such cards are left out, as is 0.0.0.0.
            if (address != 0)
                confirmed[static_cast<uint16_t>(static_cast<unsigned int>(row.at(0)))] = htonl(address);
        }
        return confirmed;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Appends the user's gateways to `messages`, split into messages of WS_GU_LIST_RECORDS records.
// `userName` must not be null, since a std::string is built from it.
int SqlFunctiond::getWsGUList(std::vector<sWsGUListMsg>& messages, const char* userName)
{
    TRACE_LOG(20, "SqlFunctiond::getWsGUList begin");
    sWsGUListMsg msg;
    std::memset(&msg, 0, sizeof(msg));
    FillMsgHeader(msg.header, kGroupStatus, kWsGUListFirst, kToWsClient);
    try {
        mysqlpp::Query query = newQuery();
        query << "select distinct ifnull(INET_ATON(sc.card_ip),0), re.res_name, sc.card_ip from res_element re "
                 "join wexl_card sc on re.card_id = sc.card_id "
                 "join res_groups rg on rg.resource_id = re.res_id "
                 "where re.res_type=2 and re.res_id not in (select res_id from sw_only_res_id) "
                 "and rg.group_id in (select ug.group_id from user_groups ug join user u on u.user_id = ug.user_id "
                 "where u.user_name = "
              << mysqlpp::quote << std::string(userName) << ") order by sc.card_ip;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getWsGUList no work-station gateway for the user");
            // An empty message is still queued, so the client gets an answer although the result
            // is an error code.
            messages.push_back(msg);
            return ERROR_UNKNOWN_ERROR;
        }
        unsigned int used = 0;
        for (const mysqlpp::Row& row : rows) {
            sWsGURecord& record = msg.records[used];
            record.cardIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(0))));
            copyColumnText(record.resName, sizeof(record.resName), row.at(1));
            if (++used == WS_GU_LIST_RECORDS) {
                msg.count = static_cast<uint8_t>(used);
                // Set before the push, so a message that fills up carries this id, and the ones
                // after it keep it. The first id remains on a list that never fills a message.
                msg.header.MsgID = kWsGUListMore;
                messages.push_back(msg);
                used = 0;
                // Without this a shorter last message would carry names and addresses of the
                // previous one behind its own records.
                std::memset(msg.records, 0, sizeof(msg.records));
            }
        }
        // When the rows end exactly on a full message, nothing is left over and no empty one is
        // added.
        if (used > 0) {
            msg.count = static_cast<uint8_t>(used);
            messages.push_back(msg);
        }
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::getWsGUList end");
    return 0;
}

// Finds the lowest gap by walking the sorted ids beside a counter: 1, 2, 4 stops at 3, and 1, 2, 3
// ends at 4. The walk depends on the ascending order, and the counter does not pass
// kHighestBoardId.
void SqlFunctiond::GetFreeBoardId(sFreeBoardIDMsg& msg)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select card_id from wexl_card order by card_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // No card at all: the first id is free (the request's bytes are no answer).
        unsigned int candidate = 1;
        for (const mysqlpp::Row& row : rows) {
            if (candidate >= kHighestBoardId) break;
            const unsigned int id = static_cast<unsigned int>(row.at(0));
            if (id != candidate) break;
            ++candidate;
        }
        msg.boardId = htons(static_cast<uint16_t>(candidate));
    } catch (...) {
        logExceptionUnlessSessionLost(__FILE__, __LINE__);
    }
}

// Returns -1 when no card qualifies and -2 on a database failure. Regions found replace their
// entry in `cards`; other entries already in the map stay.
int SqlFunctiond::getCardAndRegionID(std::map<uint16_t, std::set<uint16_t>>& cards)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select distinct wexl_card.card_id, region.region_id from "
                 "wexl_card,psap,county,region,wexl_card_status,wexl_system_sites where wexl_card.card_id = "
                 "wexl_card_status.card_id and wexl_card_status.card_status = 1 and wexl_card.psap_id = "
                 "psap.psap_id and psap.county_id = county.county_id and county.region_id = region.region_id and "
                 "wexl_system_sites.site_id = region.region_id and wexl_system_sites.sip_proxy_ip != '0.0.0.0' "
                 "order by region_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: SqlFunctiond::getCardAndRegionID no results");
            return -1;
        }
        // The outer loop has no step of its own, as the inner one moves `i` to the next region. It
        // runs on past the fourth card without picking it: a region with six rows yields four
        // cards and uses up all six. This needs the rows sorted by region.
        for (size_t i = 0; i < rows.num_rows();) {
            const uint16_t region = static_cast<uint16_t>(static_cast<unsigned int>(rows[i].at(1)));
            std::set<uint16_t> picked;
            for (; i < rows.num_rows() && static_cast<unsigned int>(rows[i].at(1)) == region; ++i)
                if (picked.size() < kCardsPerRegion)
                    picked.insert(static_cast<uint16_t>(static_cast<unsigned int>(rows[i].at(0))));
            cards[region] = picked;
        }
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Takes a host-order id and returns 1 if no resource refers to it. It does not look in wexl_card,
// so the caller must already know the card is there, as insertWexlCardToDB does from a duplicate
// key.
int SqlFunctiond::checkIfOnlyInCardAndNotInRes(uint16_t cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select card_id from res_element where card_id = " << cardId << " limit 1;";
        if (runStored(query).empty()) {
            TRACE_LOG(21, "card {%d} only in wexl_card", cardId);
            return 1;
        }
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Takes `cardId` in network order, whereas removeCardSessionParamsFromDB below expects host order.
// Tries the insert first and falls back to an update if the row exists.
int SqlFunctiond::insertCardSessionParams(uint16_t cardId, const DefaultSessionParam& params)
{
    const unsigned int id = ntohs(cardId);
    const unsigned int format = params.radioCall.sessionFormat;
    const unsigned int frame = params.radioCall.frameDuration;
    try {
        mysqlpp::Query insert = newQuery();
        insert << "insert into card_session_parm set sessionType=" << kRadioCall << ",card_id=" << id
               << ",session_format=" << format << ",frame_duration=" << frame << ";";
        try {
            runStored(insert);
            if (insert.affected_rows() == 0) TRACE_LOG(25, "SqlFunctiond:: nothing was inserted to table");
            return 0;
        } catch (const mysqlpp::BadQuery&) {
            // Only a duplicate key leads on to the update; another error is rethrown to the outer
            // handler, which logs it and returns the error code.
            if (!dberr::isDuplicateKey(m_connection.errnum())) throw;
        }
        // The card has its row already: rewrite it, whatever its session type.
        mysqlpp::Query update = newQuery();
        update << "update card_session_parm set sessionType=" << kRadioCall << ", session_format=" << format
               << ", frame_duration=" << frame << " where card_id=" << id << ";";
        runStored(update);
        return 0;
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::insertCardSessionParams catch");
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::removeCardSessionParamsFromDB(uint16_t cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from card_session_parm where card_id = " << cardId << ";";
        runStored(query);
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}
