// Whole connection tables: the registration reset of a card, the gateways'
// table reports (11/9 both variants, 11/8, 11/23) and the tables one client
// gets at login.
#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <string>
#include <set>
#include <vector>

#include "CCommonData.h"
#include "CConferenceHandler.h"
#include "CTargetConfigDetector.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveConnections.h"
#include "liveModel.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "recordAlarms.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {
constexpr const char* kSourceName = "omcMsgProcessConnTables.cpp";
constexpr uint8_t kGroupConnTables = 3;
constexpr uint8_t kGroupCardStatus = 25;
constexpr uint8_t kWorkStation = 1;
constexpr unsigned kV1ReportBase = 740;
// One radio record is its id (2 bytes), its connection count (2) and room for 15 peer records of 4
// bytes, which makes 64. Changing kMaxRadioConnections or kV1PeerRecord alone would break this
// sum.
constexpr unsigned kV1RadioRecord = 64;
constexpr unsigned kMaxWsConnections = 60;
constexpr unsigned kMaxRadioRecords = 8;
constexpr unsigned kMaxRadioConnections = 15;
constexpr unsigned kV2RecordsAt = 641;
constexpr unsigned kV2Record = 58;
constexpr unsigned kAdditionsBase = 46;
constexpr unsigned kAdditionsMaxIn = 150;  // what one 11/23 can carry
constexpr unsigned kAliasMaxEntries = 200;
constexpr unsigned kAliasEntriesAt = 132;
constexpr unsigned kAliasEntry = 24;
constexpr unsigned kAliasFull = kAliasEntriesAt + kAliasMaxEntries * kAliasEntry;  // 4932

// The first-variant report (11/9): the workstation block, then the radio records.
constexpr size_t kV1WsFlagAt = 8;
constexpr size_t kWsIdAt = 9;
constexpr size_t kBridgeModeAt = 11;
constexpr size_t kV1WsCountAt = 12;
// Sixty peer records of 4 bytes fill 14 to 253, right up to the conference block at 254. That is
// why a workstation count above kMaxWsConnections has to be refused before the records are read.
constexpr size_t kV1WsRecordsAt = 14;
constexpr size_t kV1ConferenceAt = 254;
constexpr size_t kV1CallsAt = 534;
constexpr size_t kV1RadioCountAt = 739;
constexpr size_t kV1PeerRecord = 4;  // peer id (wire order), a spare byte, the connection type
constexpr size_t kV1PeerTypeAt = 3;
// The second-variant report (11/9) and the voter report (11/8).
constexpr size_t kV2ConferenceAt = 12;
constexpr size_t kV2ConfStartAt = 292;
constexpr size_t kV2ConfUserAt = 296;
constexpr size_t kV2ConfParamsAt = 312;
constexpr size_t kV2ConfParamsLen = 22;
constexpr size_t kV2CallsAt = 334;
constexpr size_t kV2CountAt = 639;
// The additions report (11/23).
constexpr size_t kAdditionsCountAt = 44;
// Byte 2 is this server as the source, byte 3 the receiver.
template <typename T>
void head(T& msg, uint8_t group, uint8_t id, uint8_t dest)
{
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(&msg), group, id, dest);
}
// setCount and getCount go through the same wire accessors, so a count written here reads back as
// a host number. The send helpers below take their length from it, so it must be set before they
// are called.
template <typename T>
void setCount(T& msg, size_t at, unsigned n)
{
    wire::Writer(&msg, sizeof(msg)).u16(at, static_cast<uint16_t>(n));
}
template <typename T>
unsigned getCount(const T& msg, size_t at)
{
    return wire::Reader(&msg, sizeof(msg)).u16(at);
}
// The length is the full structure less the unused entries at its end: with 26 entries in the
// structure and n = 3, 23 entries are cut off. The filled entries must therefore be the first n,
// and n must not exceed the maximum, or the unsigned subtraction wraps. The three length helpers
// below work the same way.
uint16_t tableLen(unsigned n) { return static_cast<uint16_t>(sizeof(CONN_TBL_MSG) - (CONN_TBL_MAX_ENTRIES - n) * sizeof(CONN_ENTITY)); }
uint16_t statusLen(unsigned n)
{
    return static_cast<uint16_t>(sizeof(sResourceStatusMsg) - (RES_STATUS_MAX_ENTRIES - n) * sizeof(sResourceStatusEntry));
}
uint16_t additionsLen(unsigned n)
{
    return static_cast<uint16_t>(sizeof(sConAdditionalDataMsg) - (CON_ADDITIONAL_MAX_ENTRIES - n) * sizeof(sConAdditionalData));
}
uint16_t ver2Len(unsigned n)
{
    return static_cast<uint16_t>(sizeof(CONN_TBL_MSG_Ver2Sub0) - (CONN_TBL_VER2_MAX_ENTRIES - n) * sizeof(CONN_ENTITY_Ver2Sub0));
}

// Builds one status line from a resource and the state of its card. The caller passes bridge,
// because the reset and the refresh after 11/23 choose it by different tests.
sResourceStatusEntry statusEntry(const ResRecExt& res, const CardData& card, uint8_t bridge)
{
    sResourceStatusEntry line{};
    line.resourceId = res.resId;
    line.cardState = card.onlineStatus;
    line.bridge = bridge;
    line.cardByte = card.registrationByte;
    // Bit 4 is added for a resource that has a voter, without disturbing the other connectivity
    // flags: flags of 1 become 5 with a voter and stay 1 without.
    line.flags = static_cast<uint8_t>(res.connectivityFlags | (res.voterId != 0 ? 4 : 0));
    return line;
}

// Gives the name used in alarm texts. Index 0 means the resource itself, so nothing is added; for
// another index the alias follows after a comma, as in "Radio1, North". An index without an alias
// falls back to the plain name.
std::string displayName(const ResRecExt& res, uint8_t index)
{
    // strnlen bounds the read, so a name that fills its whole array without a terminator is still
    // taken correctly.
    std::string name(res.resName, strnlen(res.resName, sizeof(res.resName)));
    if (index != 0) {
        auto alias = res.logicalIndexes.find(index);
        if (alias != res.logicalIndexes.end()) name += ", " + alias->second;
    }
    return name;
}
}  // namespace

// --- fan-out by client version ---

void COMCMsgProcess::SendConTblMsgOrResStatusMsg(CONN_TBL_MSG& table, sResourceStatusMsg& status)
{
    // Both messages go out, each to its own audience: the table to version-1 ACP clients, the
    // status to version-2 ACP clients and to the cards. Both counts must already be set.
    SendConTblMsg(table);
    SendResStatusMsg(status);
}

void COMCMsgProcess::SendConTblMsg(CONN_TBL_MSG& table)
{
    // The number of bytes sent comes from the count inside the message, so a count left at zero
    // would send a table without entries. With no version-1 client connected the table is not
    // touched.
    const unsigned n = getCount(table, offsetof(CONN_TBL_MSG, count));
    if (m_commonData.acpV1ClientSockets.size() != 0) {
        TRACE_LOG(55, "sending conTblMsgVer1");
        head(table, kGroupConnTables, 20, MSG_PEER_ACP);
        send2AllSockSet(m_commonData.acpV1ClientSockets, reinterpret_cast<const char*>(&table), tableLen(n));
    }
}

// One body serves two audiences. It is sent as 3/28 to the version-2 ACP clients, then the header
// alone is rewritten and the same entries go to the card sockets as 25/29. The header must be
// filled again before each send, since the second one overwrites the first.
void COMCMsgProcess::SendResStatusMsg(sResourceStatusMsg& status)
{
    const unsigned s = getCount(status, offsetof(sResourceStatusMsg, count));
    if (m_commonData.acpV2ClientSockets.size() != 0) {
        TRACE_LOG(55, "sending ResourceStatusMs");
        head(status, kGroupConnTables, 28, MSG_PEER_ACP);
        send2AllSockSet(m_commonData.acpV2ClientSockets, reinterpret_cast<const char*>(&status), statusLen(s));
    }
    if (m_commonData.cardSockets.size() != 0) {
        head(status, kGroupCardStatus, 29, MSG_PEER_DA_OR_GU);
        send2AllSockSet(m_commonData.cardSockets, reinterpret_cast<const char*>(&status), statusLen(s));
    }
}

// The caller fills both messages from the same report, and each client version gets just one of
// them: version 1 the additions as 3/25, version 2 the full table as 3/32. The two counts may
// differ, so each length is worked out from its own message.
void COMCMsgProcess::SendConAddDataMsgOrConTblMsgVer2(sConAdditionalDataMsg& additions, CONN_TBL_MSG_Ver2Sub0& table)
{
    if (m_commonData.acpV1ClientSockets.size() != 0) {
        TRACE_LOG(55, "sending ConAdditionalDataMsg");
        head(additions, kGroupConnTables, 25, MSG_PEER_ACP);
        send2AllSockSet(m_commonData.acpV1ClientSockets, reinterpret_cast<const char*>(&additions),
                        additionsLen(getCount(additions, offsetof(sConAdditionalDataMsg, count))));
    }
    if (m_commonData.acpV2ClientSockets.size() != 0) {
        TRACE_LOG(55, "sending conTblMsgVer2");
        head(table, kGroupConnTables, 32, MSG_PEER_ACP);
        send2AllSockSet(m_commonData.acpV2ClientSockets, reinterpret_cast<const char*>(&table),
                        ver2Len(getCount(table, offsetof(CONN_TBL_MSG_Ver2Sub0, count))));
    }
}

// Only notes the alarm in the collector; raiseRecordAlarms raises the collected ones after the
// caller's loop. The ids are in wire order and are converted with ntohs for the text alone, while
// the card id that keys the alarm is passed as stored.
void COMCMsgProcess::unknownPeerAlarm(RecordAlarms& alarms, const CardData& card, const std::string& resName,
                                     uint16_t peerId)
{
    alarms.note(126, card.cardId, 0, 2, 1,
                "GU Name<%s> GU Id<%d>,PSAP<%s> : Resource <%s> has a connection to an unknown resource ID <%d>",
                std::string(card.cardName, strnlen(card.cardName, sizeof(card.cardName))).c_str(), ntohs(card.cardId),
                std::string(card.psapName, strnlen(card.psapName, sizeof(card.psapName))).c_str(), resName.c_str(),
                ntohs(peerId));
}

void COMCMsgProcess::raiseRecordAlarms(RecordAlarms& alarms)
{
    // The model already changed: a failed alarm is logged, the tables still go out.
    try {
        // Clients are sent the alarm messages only when raise returns something other than 0. Only
        // Cerror is caught here; another exception type would leave the method and stop the caller
        // before it sends its tables.
        if (alarms.raise(targetConfigDetector()) != 0) sendAllAlarmMsgs(-1);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
}

// --- registration reset ---

void COMCMsgProcess::CheckResConTbl(ClientData& client, uint16_t conNum, uint8_t byte444, uint8_t byte445,
                                    uint8_t byte453, uint8_t byte431, char* message, CardData& card,
                                    const CardConnectionRows* known)
{
    if (conNum != 0 || byte444 != 0 || byte445 != 0 || byte453 != 0 || byte431 == 1) {
        // Ask the gateway for its connections report: the registration's
        // header turned into 11/9 (the rest of the registration stays as read).
        char request[sizeof(WEXLCHeader)];
        // The header is copied before it is changed, so message keeps the registration as it was
        // received. The caller must pass at least a full header.
        std::memcpy(request, message, sizeof(request));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(request), MSG_GROUP_INDICATIONS, 9, MSG_PEER_DA_OR_GU);
        sendMessage(client.socket, request, sizeof(request), false);
    }
    // Which of the card's connection rows exist (read with the registration's
    // rows, else in one statement here): each move below runs only where it
    // has something to move. Nothing known when the read failed: then every
    // move runs.
    const std::vector<uint16_t> active = activeResourceIds(card);
    CardConnectionRows rows;
    // The caller's rows are used only when their read succeeded. A null pointer or a failed read
    // leads to the query below, and if that fails too, rows.read stays false and the conditions
    // further down choose the unconditional path.
    if (known != nullptr && known->read) {
        rows = *known;
    } else {
        std::vector<uint16_t> workStations;
        for (const auto& entry : card.resources)
            if (entry.second != nullptr && entry.second->deviceType == kWorkStation)
                workStations.push_back(entry.first);
        rows = m_database.cardConnectionRows(card.cardId, workStations, active);
    }
    // With byte431 equal to 1 the card's conference is kept. Otherwise the known bridge rows are
    // handed over as a filter, and nullptr stands for "not known"; an empty set would instead say
    // that no bridge has rows.
    if (byte431 != 1)
        conferenceHandler().removeCardConferenceWithoutCheck(card, client, rows.read ? &rows.bridgesWithRows : nullptr);
    // The card-wide moves take the card id as the card map holds it (big-endian).
    if (byte453 == 0 && (!rows.read || rows.bsiRows)) m_database.DeleteAllPreviousBSIConnections(card.cardId);
    if (!rows.read || rows.rtpRows) m_database.DeleteAllPreviousRtpConnections(card.cardId);

    // The version-1 table holds 26 resources: a card with more sends further
    // tables. The status message (407) holds every resource of a card.
    std::vector<CONN_TBL_MSG> tables(1);
    auto status = std::make_unique<sResourceStatusMsg>();
    std::memset(&tables.back(), 0, sizeof(CONN_TBL_MSG));
    std::memset(status.get(), 0, sizeof(*status));
    unsigned slot = 0;
    unsigned statusSlot = 0;
    // Sends the status message as filled so far and clears it, so that one buffer can be used
    // again for a card with more resources than one message holds. No entry of the first batch can
    // show up in the next.
    auto sendStatus = [&]() {
        setCount(*status, offsetof(sResourceStatusMsg, count), statusSlot);
        SendResStatusMsg(*status);
        std::memset(status.get(), 0, sizeof(*status));
        statusSlot = 0;
    };
    bool statusSent = false;
    // When the rows could not be read, the set of resources with active rows is asked for
    // separately. It later tells each removal whether the database has anything to move for that
    // resource.
    const std::set<uint16_t> stored = rows.read ? rows.activeRows : m_database.resourcesWithActiveRows(active);
    for (auto& entry : card.resources) {
        // The test comes before the slot is used, so a full table is closed only when another
        // resource follows. A card with 30 resources gives one table with 26 entries and one with
        // 4; a card with exactly 26 gives a single table.
        if (slot == CONN_TBL_MAX_ENTRIES) {
            setCount(tables.back(), offsetof(CONN_TBL_MSG, count), slot);
            tables.emplace_back();
            std::memset(&tables.back(), 0, sizeof(CONN_TBL_MSG));
            slot = 0;
        }
        if (statusSlot == RES_STATUS_MAX_ENTRIES) {
            sendStatus();
            statusSent = true;
        }
        ResRecExt* res = entry.second;
        if (res != nullptr && res->activeStatus == 1) {
            const uint8_t bridge = (res->resId == 0 && card.bridgeFlag != 0) ? 1 : 0;
            const sResourceStatusEntry line = statusEntry(*res, card, bridge);
            std::memcpy(&status->entries[statusSlot], &line, sizeof(line));
            // The zeroed row leaves details[1], the number of connections, at 0. The table thus
            // shows the resource without connections, which matches the model once the removal
            // below has run.
            CONN_ENTITY row{};
            row.resourceId = res->resId;
            row.status = card.onlineStatus;
            row.details[0] = bridge;
            std::memcpy(&tables.back().entries[slot], &row, sizeof(row));
            removeAllResConnections(*res, m_database, stored.count(res->resId) != 0);
        }
        // Both slots advance for an absent or inactive resource too. Its entry stays zeroed but is
        // included in the count, so the counts give the card's resources and not just the active
        // ones.
        ++slot;
        ++statusSlot;
    }
    // Full tables got their count inside the loop; this sets it for the last one. The tables are
    // sent only now, after the removals for all resources have run.
    setCount(tables.back(), offsetof(CONN_TBL_MSG, count), slot);
    for (CONN_TBL_MSG& table : tables) SendConTblMsg(table);
    // A card without resources still sends one status message with a count of 0. Otherwise this
    // sends the remainder, because a full message is flushed only when another resource is
    // waiting.
    if (statusSlot != 0 || !statusSent) sendStatus();
    card.totalConNum = 0;
}

// --- 11/9, first variant ---

void COMCMsgProcess::UpdateResourceConnections(CardData& card, uint16_t resId, unsigned n, const char* records,
                                               unsigned index, CONN_TBL_MSG& table, RecordAlarms& alarms)
{
    // The id is looked up only among the card's own resources, so a record naming another card's
    // resource changes nothing. The caller has already given it a slot, which then stays zeroed in
    // the table.
    auto own = card.resources.find(resId);
    if (own == card.resources.end() || own->second == nullptr) return;
    ResRecExt& res = *own->second;
    // The first-variant report replaces the resource's connections as a whole: the old ones go
    // before the reported ones are inserted. With n = 0 the resource ends up with none.
    removeAllResConnections(res, m_database);
    // The first variant carries no start times, so the connections of one resource share this
    // server time, held in network order like the start times read from the other reports.
    const uint32_t now = htonl(GetTheTime());
    // The caller has checked that the message holds all n records.
    const wire::Reader in(records, kV1PeerRecord * n);
    CONN_ENTITY row{};
    row.resourceId = resId;
    row.status = card.onlineStatus;
    row.details[0] = static_cast<uint8_t>(card.bridgeFlag);
    row.details[1] = static_cast<uint8_t>(n);
    // Each peer takes three bytes in details, after the two leading bytes: peer i = 1 has its id
    // at 5 and 6 and its type at 7. With the allowed 60 peers the last type lands at 181, so
    // details needs 182 bytes.
    for (unsigned i = 0; i < n; ++i) {
        const wire::Reader record = in.record(0, kV1PeerRecord, i);
        const uint16_t peer = record.raw16(0);
        const uint8_t type = record.u8(kV1PeerTypeAt);
        // The peer is written to the row even when insertConnection fails. Clients then see the
        // connection as the gateway reported it, and the alarm says that the peer is unknown.
        if (insertConnection(m_commonData.resourceMap, res, peer, type, m_database, "", now, 0, 0, 1, 1, 0, 0, 0, 0, 0) != 0)
            unknownPeerAlarm(alarms, card, displayName(res, 0), peer);
        std::memcpy(&row.details[2 + 3 * i], &peer, 2);
        row.details[4 + 3 * i] = type;
    }
    if (index < CONN_TBL_MAX_ENTRIES) std::memcpy(&table.entries[index], &row, sizeof(row));
}

// Replaces the connections of the card's workstation and radios with those of the report. All
// length, ownership and count checks, and then admitHistoryReport, come before the first change,
// so a refused report leaves the card's connections and conference as they were. After that the
// order is conference removal, connections, alarms, table, and last the new conference and calls.
int COMCMsgProcess::HandleConnectionReport(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleConnectionReport");
    if (length < kV1ReportBase) throw Cerror(0, "Error Target Connections Report length", kSourceName, __LINE__);
    const wire::Reader in(message, length);
    const unsigned radios = in.u8(kV1RadioCountAt);
    // The length must match the radio count exactly: two radios need 740 + 2 * 64 = 868 bytes. A
    // mismatch ends quietly with 0, whereas a report shorter than the fixed part throws.
    if (length != kV1ReportBase + kV1RadioRecord * radios) return 0;

    // The sender's own card; a report naming another card's resource is refused.
    CardData* card = findCardBySocket(m_commonData.cardMap, client.socket, client.connectionId);
    if (card == nullptr) throw Cerror(0, "HandleConnectionReport : card disconnected", kSourceName, __LINE__);
    const bool ws = in.u8(kV1WsFlagAt) != 0;
    // One resource stands for the whole report in the ownership test: the workstation if present,
    // else the first radio. With neither, id 0 is looked up and must also belong to this card.
    // raw16 keeps the wire order in which the resource map is keyed.
    const uint16_t firstId = ws ? in.raw16(kWsIdAt) : (radios > 0 ? in.raw16(kV1ReportBase) : 0);
    ResourceMap::iterator first;
    // The card is compared only after the lookup has succeeded, because first points to nothing
    // usable otherwise.
    if (!findResourceIter(m_commonData.resourceMap, firstId, first, 0) || first->second.card != card) {
        if (ws) throw Cerror(0, "HandleConnectionReport : ws resource not exists", kSourceName, __LINE__);
        TRACE_LOG(51, "new HandleConnectionReport : radio resource not exists resId=%d", ntohs(firstId));
        throw Cerror(0, "HandleConnectionReport : radio resource not exists", kSourceName, __LINE__);
    }
    // Every count is checked before anything changes.
    const unsigned wsCount = in.u16(kV1WsCountAt);
    // The workstation count is tested only when the block is flagged as present, since it is not
    // used otherwise.
    if (ws && wsCount > kMaxWsConnections)
        throw Cerror(0, "Error WS_connections activeConnectionsNum out of range", kSourceName, __LINE__);
    if (radios > kMaxRadioRecords) throw Cerror(0, "numOfRadioResources out of range", kSourceName, __LINE__);
    for (unsigned r = 0; r < radios; ++r)
        if (in.record(kV1ReportBase, kV1RadioRecord, r).u16(2) > kMaxRadioConnections)
            throw Cerror(0, "Error radioConnections activeConnectionsNum out of range", kSourceName, __LINE__);
    if (in.u8(kV1CallsAt) > MAX_CONF_SIP_USERS)
        throw Cerror(0, "Error Target Connections Report PSTN calls out of range", kSourceName, __LINE__);
    if (!admitHistoryReport(client, message)) return 0;

    conferenceHandler().removeCardConferenceWithoutCheck(*card, client);
    card->totalConNum = 0;
    auto table = std::make_unique<CONN_TBL_MSG>();
    std::memset(table.get(), 0, sizeof(*table));
    unsigned index = 0;
    RecordAlarms alarms;
    // index++ takes a table slot for every record passed on, including one that
    // UpdateResourceConnections ignores. One workstation and eight radios need 9 slots at most.
    if (ws)
        UpdateResourceConnections(*card, in.raw16(kWsIdAt), wsCount, message + kV1WsRecordsAt, index++, *table,
                                  alarms);
    for (unsigned r = 0; r < radios; ++r) {
        const size_t at = kV1ReportBase + kV1RadioRecord * r;
        const wire::Reader rec = in.record(kV1ReportBase, kV1RadioRecord, r);
        // The peer records start 4 bytes into the radio record, after its id and count. For the
        // second radio (r = 1) the record is at 804 and its peers begin at 808.
        UpdateResourceConnections(*card, rec.raw16(0), rec.u16(2), message + at + 4, index++, *table, alarms);
    }
    raiseRecordAlarms(alarms);
    head(*table, kGroupConnTables, 20, MSG_PEER_ACP);
    setCount(*table, offsetof(CONN_TBL_MSG, count), index);
    send2AllACPs(reinterpret_cast<const char*>(table.get()), tableLen(index), -1);

    // The conference and the calls count only on the card's own workstation.
    const uint16_t wsId = in.raw16(kWsIdAt);
    unsigned skipped = 0;
    // The old conference was removed above, so it exists again only if this report brings it back.
    // The first variant has no session parameters, user or start time, hence the zeroed and empty
    // arguments.
    if (in.u8(kBridgeModeAt) == 1) {
        ConferenceInfoReport report{};
        in.copy(kV1ConferenceAt, &report, sizeof(report));
        SessionParam params{};
        if (ownResource(card, report.bridgeUniqueId) != nullptr)
            UpdateWSConference(report, params, "", 0);
        else
            ++skipped;
    }
    SIPCallsDataList calls{};
    in.copy(kV1CallsAt, &calls, sizeof(calls));
    // For the card's own workstation the call list is passed on even when it is empty. For a
    // foreign id it counts as skipped only if it holds calls, so an unused block is not logged.
    if (ownResource(card, wsId) != nullptr)
        UpdatePstnConnection(calls, wsId);
    else if (calls.numOfSipUsers != 0)
        ++skipped;
    if (skipped != 0) logForeignRecords(client, card, message, skipped);
    return 0;
}

// --- 11/9, second variant ---

int COMCMsgProcess::HandleLgclConnectionReport(ClientData& client, char* message, unsigned short length)
{
    ValidateLgclConnectionsReport(message, length);
    const wire::Reader in(message, length);
    const unsigned records = in.u16(kV2CountAt);
    // A longer message is accepted here, a shorter one is not: three records need at least 641 + 3
    // * 58 = 815 bytes. The check must precede the loop that reads the records.
    if (kV2RecordsAt + kV2Record * records > length)
        throw Cerror(0, "Error Target Logical Connections Report records beyond its length", kSourceName, __LINE__);
    TRACE_LOG(50, "HandleLgclConnectionReport begin");
    CardData* card = findCardBySocket(m_commonData.cardMap, client.socket, client.connectionId);
    if (card == nullptr) throw Cerror(0, "HandleConnectionReport : card disconnected", kSourceName, __LINE__);
    if (!admitHistoryReport(client, message)) return 0;
    // Two messages are filled in one pass: additions for version-1 clients and table for version-2
    // clients. They take different records and have different limits, so added and listed are
    // counted separately.
    auto additions = std::make_unique<sConAdditionalDataMsg>();
    auto table = std::make_unique<CONN_TBL_MSG_Ver2Sub0>();
    std::memset(additions.get(), 0, sizeof(*additions));
    std::memset(table.get(), 0, sizeof(*table));

    conferenceHandler().removeCardConferenceWithoutCheck(*card, client);
    const bool bridgeMode = in.u8(kBridgeModeAt) == 1;
    // The flag changes only when the report has a workstation block; otherwise the card keeps its
    // earlier value.
    if (in.u8(kV1WsFlagAt) != 0) card->bridgeFlag = bridgeMode ? 1 : 0;

    unsigned added = 0;
    unsigned listed = 0;
    const uint8_t source = in.u8(offsetof(WEXLCHeader, msgSrc));
    RecordAlarms alarms;
    if (records != 0) {
        TRACE_LOG(50, "UpdateLgclConnections begin");
        for (unsigned i = 0; i < records; ++i) {
            const wire::Reader rec = in.record(kV2RecordsAt, kV2Record, i);
            ReportedConnectionVer2 r;
            rec.copy(0, &r, sizeof(r));
            // A record whose own id is not on this card is passed over before it reaches the
            // model, the alarms or the messages.
            auto own = card->resources.find(r.ownResId);
            if (own == card->resources.end() || own->second == nullptr) continue;
            ResRecExt& res = *own->second;
            const std::string user = storedText(r.userName, 15);
            TRACE_LOG(55, "Con resId:%d lIx:%d remoteId:%d rIx:%d conType:%d username:%s", ntohs(r.ownResId),
                      r.ownLogicalIndex, ntohs(r.peerResId), r.peerLogicalIndex, r.conType, user.c_str());
            if (insertConnection(m_commonData.resourceMap, res, r.peerResId, r.conType, m_database, user.c_str(),
                                 r.startTime, r.ownLogicalIndex, r.peerLogicalIndex, static_cast<char>(r.firstSide),
                                 static_cast<char>(r.secondSide), r.multicastConType, r.firstValue, r.secondValue,
                                 r.value16, source) != 0)
                unknownPeerAlarm(alarms, *card, displayName(res, r.ownLogicalIndex), r.peerResId);
            // The start of the reported record is copied unchanged, so CONN_ENTITY_Ver2Sub0 must
            // keep the same layout as that part of the record. Once the table is full, further
            // records are still inserted in the model but no longer listed.
            if (listed < CONN_TBL_VER2_MAX_ENTRIES) rec.copy(0, &table->entries[listed++], sizeof(CONN_ENTITY_Ver2Sub0));
            // The additions list only connections between the resources themselves, with both
            // logical indexes 0. A record with own index 2, for instance, goes to the version-2
            // table alone.
            if (r.ownLogicalIndex == 0 && r.peerLogicalIndex == 0 && added < CON_ADDITIONAL_MAX_ENTRIES) {
                sConAdditionalData a{};
                a.resId = r.ownResId;
                a.peerResId = r.peerResId;
                a.startTime = r.startTime;
                // This depends on storedText keeping the name within the 15 characters asked for.
                // The structure was zeroed, so the bytes after the name end it.
                std::memcpy(a.userName, user.data(), user.size());
                std::memcpy(&additions->entries[added++], &a, sizeof(a));
            }
        }
        TRACE_LOG(50, "UpdateLgclConnections end");
    }
    raiseRecordAlarms(alarms);
    FindAndSendIPUpdatesToGU(client.socket, reinterpret_cast<TargetConnectionsReportVer2Sub0*>(message), *card);
    // The conference and the calls count only on the card's own workstation.
    const uint16_t wsId = in.raw16(kWsIdAt);
    const bool ownWs = ownResource(card, wsId) != nullptr;
    unsigned skipped = 0;
    ConferenceInfoReport report{};
    in.copy(kV2ConferenceAt, &report, sizeof(report));
    // In bridge mode the conference needs both the workstation and the bridge resource to be the
    // card's own. If either is foreign, the block is counted once as skipped, and the test below
    // then leaves the conference out.
    if (bridgeMode && (!ownWs || ownResource(card, report.bridgeUniqueId) == nullptr)) ++skipped;
    if (bridgeMode && skipped == 0) {
        TRACE_LOG(55, "HandleLgclConnectionReport activeCallMode==BRIDGE_MODE");
        SessionParam params{};
        // The smaller of the two sizes is copied, so neither the structure nor the 22-byte field
        // is overrun. What the field does not cover stays zero.
        in.copy(kV2ConfParamsAt, &params, std::min<size_t>(sizeof(params), kV2ConfParamsLen));
        char user[17] = {};
        in.copy(kV2ConfUserAt, user, 15);
        const uint32_t startTime = in.raw32(kV2ConfStartAt);
        UpdateWSConference(report, params, user, startTime);
        // The conference gets a line of its own in both messages, marked by isConference and
        // without a peer. It comes after the connections, so it is left out of a message they have
        // already filled.
        if (added < CON_ADDITIONAL_MAX_ENTRIES) {
            sConAdditionalData a{};
            a.resId = wsId;
            a.isConference = 1;
            a.startTime = startTime;
            std::memcpy(a.userName, user, 15);
            std::memcpy(&additions->entries[added++], &a, sizeof(a));
        }
        if (listed < CONN_TBL_VER2_MAX_ENTRIES) {
            CONN_ENTITY_Ver2Sub0 e{};
            e.resId = wsId;
            e.startTime = startTime;
            std::memcpy(e.userName, user, 15);
            e.isConference = 1;
            std::memcpy(&table->entries[listed++], &e, sizeof(e));
        }
        TRACE_LOG(55, "HandleLgclConnectionReport conf: bridgeId:%d user:%s", ntohs(wsId), user);
    }
    SIPCallsDataList calls{};
    in.copy(kV2CallsAt, &calls, sizeof(calls));
    if (ownWs)
        UpdatePstnConnection(calls, wsId);
    else if (calls.numOfSipUsers != 0)
        ++skipped;
    if (skipped != 0) logForeignRecords(client, card, message, skipped);
    // The counts are final only here, after the conference lines, and must be in place before the
    // send, which derives both lengths from them.
    setCount(*additions, offsetof(sConAdditionalDataMsg, count), added);
    setCount(*table, offsetof(CONN_TBL_MSG_Ver2Sub0, count), listed);
    SendConAddDataMsgOrConTblMsgVer2(*additions, *table);
    TRACE_LOG(50, "HandleLgclConnectionReport end");
    return 0;
}

// --- 11/8 ---

int COMCMsgProcess::HandleVoterConnectionsReport(ClientData& client, char* message, unsigned short length)
{
    // The minimum of 1221 bytes has room for ten records, 641 + 10 * 58. More records are checked
    // against the actual length further down, up to 60, which need 4121 bytes.
    if (length < 1221) throw Cerror(0, "Error in Voter Connections Report Message length", kSourceName, __LINE__);
    ValidateVoterConnectionsReport(message, length);
    CardData* card = findCardBySocket(m_commonData.cardMap, client.socket, client.connectionId);
    if (card == nullptr) throw Cerror(0, "HandleVoterConnectionsReport : card disconnected", kSourceName, __LINE__);
    const wire::Reader in(message, length);
    const unsigned records = in.u16(kV2CountAt);
    // An empty report changes nothing and sends nothing. Since this handler only adds connections
    // and removes none, it does not mean that the voter's connections have ended.
    if (records == 0) return 0;
    if (records > kMaxWsConnections || kV2RecordsAt + kV2Record * records > length)
        throw Cerror(0, "Error in Voter Connections Report record count", kSourceName, __LINE__);
    auto table = std::make_unique<CONN_TBL_MSG_Ver2Sub0>();
    std::memset(table.get(), 0, sizeof(*table));
    unsigned listed = 0;
    RecordAlarms alarms;
    TRACE_LOG(50, "UpdateVoterConnections begin");
    for (unsigned i = 0; i < records; ++i) {
        const wire::Reader rec = in.record(kV2RecordsAt, kV2Record, i);
        ReportedConnectionVer2 r;
        rec.copy(0, &r, sizeof(r));
        auto own = card->resources.find(r.ownResId);
        if (own == card->resources.end() || own->second == nullptr) continue;
        ResRecExt& res = *own->second;
        const std::string user = storedText(r.userName, 15);
        TRACE_LOG(55, "Voter Con resId:%d lIx:%d remoteId:%d rIx:%d conType:%d username:%s", ntohs(r.ownResId),
                  r.ownLogicalIndex, ntohs(r.peerResId), r.peerLogicalIndex, r.conType, user.c_str());
        // The record fields that the 11/9 handler passes for multicast type and values are given
        // as 0 here, and so is the source.
        if (insertConnection(m_commonData.resourceMap, res, r.peerResId, r.conType, m_database, user.c_str(),
                             r.startTime, r.ownLogicalIndex, r.peerLogicalIndex, static_cast<char>(r.firstSide),
                             static_cast<char>(r.secondSide), 0, 0, 0, 0, 0) != 0)
            unknownPeerAlarm(alarms, *card, displayName(res, r.ownLogicalIndex), r.peerResId);
        if (listed < CONN_TBL_VER2_MAX_ENTRIES) rec.copy(0, &table->entries[listed++], sizeof(CONN_ENTITY_Ver2Sub0));
    }
    TRACE_LOG(50, "UpdateVoterConnections end");
    raiseRecordAlarms(alarms);
    // Only version-2 ACP clients are told, with the table as 3/46. Without such a client the model
    // and the alarms are still updated.
    if (m_commonData.acpV2ClientSockets.size() != 0) {
        head(*table, kGroupConnTables, 46, MSG_PEER_ACP);
        setCount(*table, offsetof(CONN_TBL_MSG_Ver2Sub0, count), listed);
        send2AllSockSet(m_commonData.acpV2ClientSockets, reinterpret_cast<const char*>(table.get()), ver2Len(listed));
    }
    return 0;
}

// --- 11/23 ---

int COMCMsgProcess::HandleUpdateConnectionReport(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleUpdateConnectionReport");
    // The count occupies bytes 44 and 45, so at least 46 bytes must be there before it can be
    // read.
    if (length <= 45) throw Cerror(0, "Error Target Additiona Connections Report Data Length", kSourceName, __LINE__);
    const wire::Reader in(message, length);
    const unsigned count = in.u16(kAdditionsCountAt);
    if (length != kAdditionsBase + sizeof(sConAdditionalData) * count || count > kAdditionsMaxIn) return 0;
    CardData* card = findCardBySocket(m_commonData.cardMap, client.socket, client.connectionId);
    if (card == nullptr) throw Cerror(0, "HandleConnectionReport : card disconnected", kSourceName, __LINE__);
    // An entry that names no resource of the sender's card is dropped; the
    // others are applied and listed.
    const unsigned handled = std::min<unsigned>(count, CON_ADDITIONAL_MAX_ENTRIES);
    auto additions = std::make_unique<sConAdditionalDataMsg>();
    std::memset(additions.get(), 0, sizeof(*additions));
    // The fixed part is taken over from the received message. Its header and count are replaced
    // before sending, because the count must match the entries kept, not those received.
    in.copy(0, additions.get(), kAdditionsBase);
    unsigned kept = 0;
    for (unsigned i = 0; i < handled; ++i) {
        sConAdditionalData e;
        in.record(kAdditionsBase, sizeof(e), i).copy(0, &e, sizeof(e));
        if (ownResource(card, e.resId) == nullptr) {
            TRACE_LOG(51, "HandleConnectionReport : resource doesnt exist resId=%d", ntohs(e.resId));
            continue;
        }
        // The copy for the clients is made before the name is cut, so they get all its bytes. The
        // local entry is then terminated for the updates that follow.
        std::memcpy(&additions->entries[kept++], &e, sizeof(e));  // relayed as received
        e.userName[15] = '\0';
        if (e.isConference == 1) {
            m_database.updateConferenceTimeAndUser(e);
            SessionParam params{};
            conferenceHandler().updateResourceConfernceTimeAndUser(e, params);
            continue;
        }
        // The ownership test above must come first: indexing the map with an unknown id would
        // insert an empty entry and dereference a null pointer.
        ResRecExt& res = *card->resources[e.resId];
        // The key is the peer's id and logical index, then the own logical index. Two connections
        // to the same peer on different own indexes are therefore separate, and only the one named
        // is updated.
        auto con = res.connections.find(ConKey{{e.peerResId, e.peerLogicalIndex}, e.ownLogicalIndex});
        if (con == res.connections.end()) {
            // Only a connection the card really has: its stored rows and
            // history are not the sender's to change otherwise.
            TRACE_LOG(51, "updateResourceConnectionTimeAndUser::the resource {%d} is not connected to resource {%d}",
                      ntohs(e.resId), ntohs(e.peerResId));
            continue;
        }
        // The start time is stored as received, in wire order. The live connection is changed
        // first and the database after it, both from the same terminated entry.
        con->second.startTime = e.startTime;
        std::memcpy(con->second.userId, e.userName, sizeof(con->second.userId));
        m_database.updateConnectionTimeAndUser(e);
    }
    // Compared with handled and not with count, so entries beyond the message's capacity are not
    // reported as foreign.
    if (kept != handled) logForeignRecords(client, card, message, handled - kept);
    if (kept == 0) return 0;
    setCount(*additions, offsetof(sConAdditionalDataMsg, count), kept);
    head(*additions, kGroupConnTables, 25, MSG_PEER_ACP);
    if (m_commonData.acpV1ClientSockets.size() != 0)
        send2AllSockSet(m_commonData.acpV1ClientSockets, reinterpret_cast<const char*>(additions.get()), additionsLen(kept));
    if (m_commonData.acpV2ClientSockets.size() != 0) sendNewConTblMsg(*additions, *card);
    return 0;
}

// Gives version-2 clients the same change in their own form: first a 3/28 status of the whole
// card, then a 3/32 table with just the changed entries. The additions must already have their
// count set, and the card's connections must be up to date, because the connection type is read
// from them.
void COMCMsgProcess::sendNewConTblMsg(const sConAdditionalDataMsg& additions, CardData& card)
{
    auto status = std::make_unique<sResourceStatusMsg>();
    std::memset(status.get(), 0, sizeof(*status));
    unsigned slot = 0;
    for (auto& entry : card.resources) {
        // Only one status message is sent here, so the list stops when it is full; the reset in
        // CheckResConTbl sends further ones instead.
        if (slot == RES_STATUS_MAX_ENTRIES) break;
        ResRecExt* res = entry.second;
        if (res != nullptr && res->activeStatus == 1) {
            const uint8_t bridge = (res->deviceType == 1 && card.bridgeFlag != 0) ? 1 : 0;
            const sResourceStatusEntry line = statusEntry(*res, card, bridge);
            std::memcpy(&status->entries[slot], &line, sizeof(line));
        }
        ++slot;
    }
    head(*status, kGroupConnTables, 28, MSG_PEER_ACP);
    setCount(*status, offsetof(sResourceStatusMsg, count), slot);
    send2AllSockSet(m_commonData.acpV2ClientSockets, reinterpret_cast<const char*>(status.get()), statusLen(slot));

    auto table = std::make_unique<CONN_TBL_MSG_Ver2Sub0>();
    std::memset(table.get(), 0, sizeof(*table));
    // The two messages have separate capacities, so the number is limited to what the table can
    // hold.
    const unsigned n = std::min<unsigned>(getCount(additions, offsetof(sConAdditionalDataMsg, count)),
                                          CONN_TBL_VER2_MAX_ENTRIES);
    for (unsigned i = 0; i < n; ++i) {
        sConAdditionalData a;
        std::memcpy(&a, &additions.entries[i], sizeof(a));
        CONN_ENTITY_Ver2Sub0 e{};
        e.resId = a.resId;
        e.peerResId = a.peerResId;
        e.startTime = a.startTime;
        std::memcpy(e.userName, a.userName, sizeof(e.userName));
        e.isConference = a.isConference;
        // The additions entry does not supply a type, so it is looked up in the live connections
        // under the peer id with both logical indexes 0. Without a match conType stays 0. A
        // conference line has no peer and skips the search.
        if (a.isConference != 1) {
            auto own = card.resources.find(a.resId);
            if (own != card.resources.end() && own->second != nullptr) {
                for (const auto& con : own->second->connections) {
                    if (con.first.first.first == a.peerResId && con.first.first.second == 0 && con.first.second == 0) {
                        e.conType = con.second.conType;
                        break;
                    }
                }
            }
        }
        std::memcpy(&table->entries[i], &e, sizeof(e));
    }
    head(*table, kGroupConnTables, 32, MSG_PEER_ACP);
    setCount(*table, offsetof(CONN_TBL_MSG_Ver2Sub0, count), n);
    send2AllSockSet(m_commonData.acpV2ClientSockets, reinterpret_cast<const char*>(table.get()), ver2Len(n));
}
