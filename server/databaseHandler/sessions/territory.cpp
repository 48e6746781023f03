// Territory messages (group 15: PSAPs, counties, regions, agencies, the
// county move) and the territory lists of the access-list download.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "log.h"
#include "msgTerritory.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessTerritory";
constexpr unsigned char kLevel = 2;
constexpr unsigned char kSourceAcp = 5;
// The byte has two uses: in the request it is the flag that keeps the alarm back, in the reply it
// carries the result.
constexpr size_t kNoAlarmFlag = 53;

// 192 does not fit a signed byte and becomes -64 here; the cast back to uint8_t in
// sendMoveCountyError puts 192 on the wire.
constexpr int8_t RESULT_REGION_NOT_ACTIVE = static_cast<int8_t>(192);
constexpr size_t kMoveFlag = 75;
constexpr size_t kGuAnswerLen = 48;
// Used in both directions: HandleMoveCounty writes the administrator's socket here in the region
// message, and reads it back at the same place from the gateway's answer.
constexpr size_t kGuAnswerSocket = 28;
constexpr size_t kMoveErrorLen = 80;
constexpr size_t kRegionMsgLen = 2971;
constexpr size_t kReportLen = 3280;
// How many whole card entries fit in the kReportLen bytes that are sent; the division drops a
// remainder, so no entry is cut at the end of a page.
constexpr size_t kReportCards = (kReportLen - offsetof(MoveCountyConfigReportMsg, cards)) / sizeof(ChangeGULocationCard);
constexpr uint8_t kMoveReport = 23;
constexpr uint8_t kRegionChange = 24;
// Removed territory ids: the client's time at 8, the count at 12, the ids
// (2000 at most, 4014 bytes) from 14.
constexpr size_t kRemovedTerrFirst = 14;
constexpr size_t kRemovedTerrTime = 8;
constexpr size_t kRemovedTerrCount = 12;

// The county move: its sequence number and territory record go back in an
// error report and on to the gateways.
constexpr size_t kMoveSecNum = offsetof(MoveCountyConfigMsg, secNum);
constexpr size_t kMoveTerr = offsetof(MoveCountyConfigMsg, terrData);
constexpr size_t kMoveTerrLen = 40;
constexpr size_t kMoveByte72 = 72;
// The same byte as kMoveFlag: a flag in the request, the result in the error report.
constexpr size_t kMoveErrorResult = 75;
constexpr size_t kMoveTerrNameEnd = offsetof(MoveCountyConfigMsg, terrData.terrName) + TERR_NAME_LEN - 1;
constexpr size_t kRegionSecNum = 8;
static_assert(kMoveSecNum == 24 && kMoveTerr == 32, "wire offset");
static_assert(kMoveFlag < sizeof(MoveCountyConfigMsg) && kMoveTerr + kMoveTerrLen <= kMoveErrorLen, "move fields");

// Pairs a message id with the alarm it raises. The alarm numbers run in three blocks of four
// (41-44 added, 45-48 modified, 49-52 removed), each in the order PSAP, County, Region, Agency;
// kindWord and actionText rely on that. Alarm 43 is not in the table because HandleAddRegion
// raises it itself.
struct TerritoryKind {
    uint8_t id;
    int alarm;
};
constexpr TerritoryKind kKinds[] = {{3, 41}, {4, 49}, {5, 45}, {6, 42}, {7, 50}, {8, 46},
                                    {10, 51}, {11, 47}, {15, 44}, {16, 52}, {17, 48}};

// Takes the kind from the position inside a block of four: alarm 50 gives (50 - 41) % 4 = 1,
// "County". The alarm must be 41 or higher, or the index turns negative.
const char* kindWord(int alarm)
{
    static const char* const kWords[] = {"PSAP", "County", "Region", "Agency"};
    return kWords[(alarm - 41) % 4];
}

const char* actionText(int alarm)
{
    if (alarm <= 44) return "was added to the system by user";
    if (alarm <= 48) return "data was modified by user";
    return "was removed from the system by user";
}


}  // namespace

// Answers with the request itself, at its own length, with a new header and the result filled in.
// A non-zero result ends the work after that answer, with no alarm and no routing update. The
// return value is 0 in either case, so the outcome is found in the reply alone; an id outside
// kKinds throws before the database is touched.
int COMCMsgProcess::HandleAddModifyRemTerritory(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateAddModifyTerrMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddModifyTerrConfigMsg*>(buffer);
    const uint8_t id = msg.header.MsgID;
    const TerritoryKind* kind = nullptr;
    for (const TerritoryKind& k : kKinds)
        if (k.id == id) kind = &k;
    if (kind == nullptr) throw Cerror(0, "Unknown Message ID", kSourceName, __LINE__);
    // The flag shares its byte with the result: read it before the database writes it.
    const bool quiet = wire::Reader(buffer, sizeof(buffer)).u8(kNoAlarmFlag) != 0;
    const uint16_t userId = static_cast<uint16_t>(client.connectedUser.getUserID());
    // The name as the database keeps it, for the alarm and the live model.
    const std::string name = wire::fieldText(msg.terr.item.terrName);

    int result = 0;
    try {
        // The ids handled here must match kKinds: an id added there without a case of its own
        // falls to the default and is treated as a modification.
        switch (id) {
        case 3: result = m_database.insertPSAPIntoTheDB(msg, userId); break;
        case 4: result = m_database.deletePSAPFromTheDB(msg); break;
        case 6: result = m_database.insertCountyIntoTheDB(msg, userId); break;
        case 7: result = m_database.deleteCountyFromTheDB(msg); break;
        case 10: result = m_database.deleteRegionFromTheDB(msg); break;
        case 15: result = m_database.insertOrganizationIntoTheDB(msg, userId); break;
        case 16: result = m_database.deleteOrganizationFromTheDB(msg); break;
        case 11:
            result = m_database.ModifyLocationIntoTheDBParser(msg, userId);
            // A region's change has a second step, run only when the first returned 0; its result
            // then stands for the whole message.
            if (result == 0) result = m_database.modifyWexlRegionSites(ntohs(msg.terr.item.terrID), msg.terr.item.terrName);
            break;
        default:  // 5, 8, 17
            result = m_database.ModifyLocationIntoTheDBParser(msg, userId);
            break;
        }
    } catch (const Cerror& e) {
        TRACE_LOG(51, "Unknown exception - HandleAddModifyRemTerritory\n");
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        // Any non-zero value would stop the alarm and the updates below; the client still gets its
        // reply, with -2 in it.
        result = -2;
    }
    msg.result = static_cast<int8_t>(result);
    // Removing (10) or changing (11) a region runs this before the reply is sent, as
    // HandleAddRegion does after its insert.
    if (result == 0 && (id == 10 || id == 11)) GetActiveSystemParams();
    if (result == 0 && id == 5) {
        // The PSAP's gateways carry its new name.
        const uint16_t psap = ntohs(msg.terr.item.terrID);
        // The match is made through the database, one lookup for each card in the map. Both
        // outputs start at 0 for every card, so a value from the card before cannot carry over.
        // Card ids are held in network order, hence the ntohs.
        for (auto& entry : m_commonData.cardMap) {
            CardData& card = entry.second;
            unsigned short cardPsap = 0;
            unsigned short organization = 0;
            m_database.getPsapAndOrganizationOfCard(ntohs(card.cardId), cardPsap, organization);
            if (cardPsap != psap) continue;
            putStoredText(card.psapName, sizeof(card.psapName), msg.terr.item.terrName, TERR_NAME_LEN);
        }
    }
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, id, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result != 0) return 0;
    // The flag holds back only the new alarm; the two sends below happen either way.
    if (!quiet)
        targetConfigDetector().fillWEXLAlarm(kind->alarm, 0, 0, kLevel, kSourceAcp, "%s <%s> %s %s",
                                             kindWord(kind->alarm), name.c_str(), actionText(kind->alarm),
                                             client.getUserName().c_str());
    sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    return 0;
}

// Follows the same path as HandleAddModifyRemTerritory, but with its own message layout and
// without a flag to keep the alarm back.
int COMCMsgProcess::HandleAddRegion(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateAddRegionMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddRegionDataMsg*>(buffer);
    // Taken as a separate string before msg goes to the database by reference, so the alarm text
    // does not depend on what the call leaves in it.
    const std::string name = wire::fieldText(msg.region.regionName);
    const int result = m_database.insertRegionIntoTheDB(msg, static_cast<uint16_t>(client.connectedUser.getUserID()));
    if (result == 0) GetActiveSystemParams();
    msg.result = static_cast<int8_t>(result);
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, 9, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result != 0) return 0;
    targetConfigDetector().fillWEXLAlarm(43, 0, 0, kLevel, kSourceAcp, "Region <%s> was added to the system by user %s",
                                         name.c_str(), client.getUserName().c_str());
    sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    return 0;
}

// Serves both ends of a county move, told apart by what the sender is. An administrator's request
// changes the database, is answered with report pages and sends the new region's parameters to the
// online gateways. A gateway's answer to those parameters comes back through here and is passed on
// to the administrator whose socket it carries.
int COMCMsgProcess::HandleMoveCounty(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleMoveCounty");
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if ((kinds & accesstable::Card) != 0) {
        // A gateway's answer goes to the administrator that moved the county.
        if (length > kGuAnswerLen) throw Cerror(0, "Error ValidateMoveCounty Message length", kSourceName, __LINE__);
        // A shorter answer is padded with zeros, so the administrator gets kGuAnswerLen bytes
        // whatever the gateway sent.
        char answer[kGuAnswerLen] = {};
        std::memcpy(answer, message, length);
        const int requester = static_cast<int>(wire::Reader(answer, sizeof(answer)).u32(kGuAnswerSocket));
        // A socket of -1 means there is nobody to pass the answer to.
        if (requester == -1) return 0;
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(answer), MSG_GROUP_CONFIG_WEXL_SYS, 22, MSG_PEER_ACP);
        relayToClient(requester, accesstable::Administrators, answer, kGuAnswerLen);
        return 0;
    }
    // Must come before the write and the copy below, which both reach into the full structure.
    if (length < sizeof(MoveCountyConfigMsg)) throw Cerror(0, "Error ValidateMoveCounty Message length", kSourceName, __LINE__);
    wire::Writer request(message, length);
    // Ends the name in the message itself, before the copy is taken, so that the structure and
    // later reads of the message agree.
    request.u8(kMoveTerrNameEnd, 0);
    MoveCountyConfigMsg move{};
    std::memcpy(&move, message, sizeof(move));
    TRACE_LOG(50, "HandleMoveCounty MONITOR_UP");
    const uint16_t county = ntohs(move.terrData.terrID);
    const uint16_t newRegion = ntohs(move.terrData.belongs2terrID);
    const uint16_t oldRegion = ntohs(move.old_belongs2_regionID);
    const bool quiet = request.u8(kMoveFlag) != 0;
    const std::string countyName = wire::fieldText(move.terrData.terrName);

    std::vector<char> regionMsg(kRegionMsgLen, 0);
    // Done before the database is changed: if the region's parameters cannot be filled in, the
    // county stays where it was. The same buffer is sent to the gateways further down.
    int result = FillSysParamsForRegion(regionMsg.data(), newRegion) == 0 ? 0 : RESULT_REGION_NOT_ACTIVE;
    std::vector<std::pair<uint16_t, uint16_t>> cards;
    if (result == 0) result = m_database.updateCountiesRegion(county, newRegion, static_cast<uint16_t>(client.connectedUser.getUserID()));
    if (result == 0) m_database.getCountyCards(county, cards);

    if (result != 0) {
        TRACE_LOG(51, "COMCMsgProcess::HandleMoveCounty Error: %d", result);
        sendMoveCountyError(client.socket, message, result);
        return 0;
    }

    // The report of the county's gateways, in pages.
    size_t next = 0;
    // The body runs at least once, so a county without gateways still gets one report, with both
    // counts 0. With one card more than kReportCards, a second page carries that single entry.
    do {
        std::vector<char> page(sizeof(MoveCountyConfigReportMsg), 0);
        auto& report = *reinterpret_cast<MoveCountyConfigReportMsg*>(page.data());
        std::memcpy(&report.request, &move, sizeof(move));
        FillMsgHeader(report.request.header, MSG_GROUP_CONFIG_WEXL_SYS, kMoveReport, MSG_PEER_ACP);
        size_t count = 0;
        // Both counts start again on each page: they describe the entries of that page, not the
        // whole county.
        uint16_t online = 0;
        for (; next < cards.size() && count < kReportCards; ++next, ++count) {
            ChangeGULocationCard entry{};
            entry.cardID = htons(cards[next].first);
            entry.psapId = htons(cards[next].second);
            // cardMap is keyed by the card id in network order, so the lookup uses the converted
            // id, as the one further down does with htons.
            auto card = m_commonData.cardMap.find(entry.cardID);
            const bool isOnline = card != m_commonData.cardMap.end() && card->second.onlineStatus == 1;
            entry.errorType = isOnline ? 0 : -9;
            if (isOnline) ++online;
            std::memcpy(&report.cards[count], &entry, sizeof(entry));
        }
        report.sentGUNum = htons(online);
        report.actualGUNum = htons(static_cast<uint16_t>(count));
        sendMessage(client.socket, page.data(), static_cast<uint16_t>(kReportLen), false);
    } while (next < cards.size());
    TRACE_LOG(50, "SendMoveCountyConfigReportMsg Completed");

    // Each online gateway of the county gets its new region's parameters.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(regionMsg.data()), MSG_GROUP_CONFIG_WEXL_SYS, kRegionChange,
                  MSG_PEER_DA_OR_GU);
    wire::Writer region(regionMsg.data(), regionMsg.size());
    // Copied raw, in the byte order it arrived in, so the gateways see the administrator's own
    // sequence number.
    region.raw32(kRegionSecNum, request.raw32(kMoveSecNum));
    // The return address: a gateway's answer is relayed to the socket found at this offset.
    region.u32(kGuAnswerSocket, static_cast<uint32_t>(client.socket));
    for (const auto& entry : cards) {
        auto card = m_commonData.cardMap.find(htons(entry.first));
        if (card == m_commonData.cardMap.end() || card->second.onlineStatus != 1 || card->second.socket < 0) continue;
        sendMessage(card->second.socket, regionMsg.data(), static_cast<uint16_t>(regionMsg.size()), false);
    }
    // Here the flag also skips sendAllAlarmMsgs, unlike in HandleAddModifyRemTerritory; the
    // routing updates below go out regardless. Alarm 46 is the one kKinds gives to a modified
    // county.
    if (!quiet) {
        targetConfigDetector().fillWEXLAlarm(46, 0, 0, kLevel, kSourceAcp,
                                             "County <%s> was moved from region id <%d> to <%d> by user %s",
                                             countyName.c_str(), oldRegion, newRegion, client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
    }
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    TRACE_LOG(50, "COMCMsgProcess::HandleMoveCounty Completed");
    return 0;
}

// Builds a short report under the same message id as the success pages, from the sequence number,
// the territory record and byte 72 of the request. The move argument must point to at least
// sizeof(MoveCountyConfigMsg) bytes, which the caller has checked.
void COMCMsgProcess::sendMoveCountyError(int socket, const char* move, int result)
{
    const wire::Reader request(move, sizeof(MoveCountyConfigMsg));
    char report[kMoveErrorLen] = {};
    wire::Writer out(report, sizeof(report));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(report), MSG_GROUP_CONFIG_WEXL_SYS, kMoveReport, MSG_PEER_ACP);
    out.raw32(kMoveSecNum, request.raw32(kMoveSecNum));
    request.copy(kMoveTerr, report + kMoveTerr, kMoveTerrLen);
    out.u8(kMoveByte72, request.u8(kMoveByte72));
    out.u8(kMoveErrorResult, static_cast<uint8_t>(result));
    sendMessage(socket, report, sizeof(report), false);
}

// Tells a client which ids were removed, for a list asked for by its whole or its changes id: 9
// and 10 both lead to message 11 and getCountyRemovedList. Another list id sends nothing.
void COMCMsgProcess::sendRemovedTerrData(int socket, uint8_t listId, uint32_t since, unsigned char dest)
{
    // Each list kind (whole and changes) has its removed-id message.
    struct RemovedKind {
        uint8_t whole, changes, removedId;
        int (SqlFunctiond::*reader)(uint16_t*, unsigned long, unsigned short);
    };
    static constexpr RemovedKind kRemovedKinds[] = {{6, 7, 8, &SqlFunctiond::getPSAPRemovedList},
                                                    {9, 10, 11, &SqlFunctiond::getCountyRemovedList},
                                                    {12, 13, 14, &SqlFunctiond::getRegionRemovedList},
                                                    {17, 18, 19, &SqlFunctiond::getOrganizationRemovedList}};
    const RemovedKind* kind = nullptr;
    for (const RemovedKind& k : kRemovedKinds)
        if (k.whole == listId || k.changes == listId) kind = &k;
    if (kind == nullptr) return;

    constexpr int kCapacity = SqlFunctiond::kMaxRemovedIds;
    std::vector<uint16_t> ids(kCapacity, 0);
    unsigned short after = 0;
    // More ids than one message holds go in further messages, each read after
    // the last id sent.
    for (;;) {
        // The cap keeps the count within the ids buffer, and a zero or negative count ends the
        // loop without sending an empty message.
        const int count = std::min((m_database.*kind->reader)(ids.data(), since, after), kCapacity);
        if (count <= 0) break;
        std::vector<char> out(kRemovedTerrFirst + 2 * static_cast<size_t>(count), 0);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out.data()), MSG_GROUP_ROUTING_DATA, kind->removedId, dest);
        wire::Writer list(out.data(), out.size());
        list.u32(kRemovedTerrTime, since);
        list.u16(kRemovedTerrCount, static_cast<uint16_t>(count));
        // The ids are already in network order, as the ntohs below shows, so they go out as plain
        // bytes.
        list.bytes(kRemovedTerrFirst, ids.data(), 2 * static_cast<size_t>(count));
        sendMessage(socket, out.data(), static_cast<uint16_t>(out.size()), false);
        // A page that is not full is the last. With 2000 ids to a page, 4500 go as 2000, 2000 and
        // 500; exactly 2000 need a second read, which finds nothing and stops.
        if (count < kCapacity) break;
        // The next read continues from this id, so the reader has to return ids in ascending order
        // or some would be skipped or repeated.
        after = ntohs(ids[count - 1]);
    }
}

// Sends the removed ids first and then the records; a since of 0 asks for the list without any
// removals.
void COMCMsgProcess::UpdateTerritoryList(int socket, uint8_t listId, uint32_t since, unsigned char dest)
{
    TRACE_LOG(55, "COMCMsgProcess::UpdateTerritoryList socket=%d update id: %d Last update date: %u", socket, listId,
              since);
    // A client that holds the list already first learns what was removed.
    if (since != 0) sendRemovedTerrData(socket, listId, since, dest);
    ExtTerritoryMsg request{};
    request.header.MsgID = listId;
    std::vector<ExtTerritoryMsg> messages;
    m_database.getTerritoryDetails(socket, request, messages, since);
    for (ExtTerritoryMsg& list : messages) {
        FillMsgHeader(list.header, MSG_GROUP_ROUTING_DATA, list.header.MsgID, dest);
        list.time = htonl(since);
        // The count inside the message is in network order and is capped at what the records array
        // holds. Only the used records are sent: with 3, the length is the offset of records plus
        // 3 * sizeof(ExtTerrRecord).
        const size_t count = std::min<size_t>(ntohs(list.count), MAX_EXT_TERR_RECORDS);
        sendMessage(socket, reinterpret_cast<const char*>(&list),
                    static_cast<uint16_t>(offsetof(ExtTerritoryMsg, records) + sizeof(ExtTerrRecord) * count), false);
    }
}
