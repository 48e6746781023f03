// PSTN calls and patches that gateways report (8/13, 8/14), the calls of a
// phone resource's connection table, the direct phone-to-radio links (8/17,
// forwarded as 8/18; the list on login and on 11/30) and radio-to-radio patch
// notices (0/19), with their alarms 79, 80, 82 and 83.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "log.h"
#include "msgPhToRadio.h"
#include "omcMsgProcess.h"
#include "recordAlarms.h"
#include "recordListCodecs.h"
#include "serverRole.h"
#include "wireAccess.h"

namespace {

constexpr size_t kPstnRecordsAt = offsetof(PstnConStatMsg, records);  // 73
constexpr size_t kPstnRecordLen = sizeof(PstnConStat);
constexpr size_t kPstnCount = offsetof(PstnConStatMsg, count);
static_assert(kPstnCount == 72 && kPstnRecordsAt == 73, "wire offset");

// The phone-to-radio link list (8/17, 8/18, 11/30).
constexpr size_t kLinkMoreFlag = 12;   // 1 in every message after the first
constexpr size_t kLinkLastFlag = 13;   // 1 in a further message that ends the list, or an empty list
constexpr size_t kLinkCount = 78;
constexpr size_t kLinkDataLen = 80;
constexpr size_t kLinkData = 82;
constexpr uint16_t kLinkMaxData = 4700;
// Every encoded link takes at least this many bytes, which lets HandleDirectPSTN2RadioConStat
// bound a claimed count by the data length.
constexpr size_t kLinkMinElement = 2 + offsetof(sPhToRadioConData, callId);  // prefix and fixed head

// The radio patch notice (0/19).
constexpr size_t kPatchAction = 8;
constexpr size_t kPatchCard = 9;
constexpr size_t kPatchFirst = 11;
constexpr size_t kPatchSecond = 13;
constexpr size_t kPatchUser = 15;
// The name fills bytes 15 to 30, so the first index follows at 31.
constexpr size_t kPatchUserLen = 16;
constexpr size_t kPatchFirstIndex = 31;
constexpr size_t kPatchSecondIndex = 32;

unsigned short pstnListLength(unsigned count)
{
    count = std::min(count, PSTN_CON_STAT_MAX_RECORDS);
    return static_cast<unsigned short>(sizeof(PstnConStatMsg) - (PSTN_CON_STAT_MAX_RECORDS - count) * kPstnRecordLen);
}

}  // namespace

// Handles calls (13) and patches (14) alike: keep the sender's own records, store each, gather the
// alarms, then forward to the ACP clients in the same buffer. Returns -1 for another id and 0
// otherwise, also when nothing is left to forward.
int COMCMsgProcess::HandlePstnConnections(ClientData& client, char* message, WEXLCHeader* header, unsigned short length)
{
    const uint8_t id = header->MsgID;
    if (id != 13 && id != 14) {
        TRACE_LOG(50, "the message ID - %d is unknown", id);
        return -1;
    }
    FillMsgHeader(*header, MSG_GROUP_SIP, id, MSG_PEER_ACP);
    const bool calls = id == 13;

    // Only records inside the received message count, at most 41, whatever
    // the count byte says.
    wire::Writer out(message, length);
    const unsigned count = length > kPstnCount ? out.u8(kPstnCount) : 0;
    // Counts whole records only: room for two and a half gives 2.
    const unsigned present =
        length >= kPstnRecordsAt ? std::min<unsigned>((length - kPstnRecordsAt) / kPstnRecordLen,
                                                      PSTN_CON_STAT_MAX_RECORDS)
                                 : 0;
    // A count of 0 or 1 is a single change, whose state tells creation from end; a larger count is
    // a list, whose records are all taken as created.
    const bool oneChange = count <= 1;
    // One change takes the first record if it is there, even with count 0. A count of 5 with three
    // records present gives 3.
    const unsigned records = oneChange ? std::min(1u, present) : std::min(count, present);
    // A card reports the calls of its own phone resources: a record naming
    // another resource is dropped, and the ones kept close up in the message.
    CardData* own = senderCard(client);
    unsigned kept = 0;
    RecordAlarms alarms;
    for (unsigned i = 0; i < records; ++i) {
        PstnConStat record;
        out.record(kPstnRecordsAt, kPstnRecordLen, i).copy(0, &record, sizeof(record));
        if (ownResource(own, record.conResUniqueId) == nullptr) continue;
        // kept never passes i, so this overwrites only records already read. If record 1 of 0, 1,
        // 2 is foreign, record 2 moves to slot 1.
        if (kept != i) out.record(kPstnRecordsAt, kPstnRecordLen, kept).bytes(0, &record, sizeof(record));
        ++kept;
        dumpPstnConStat(record);
        const bool created = !oneChange || record.state == 1;
        if (created) {
            if (calls)
                m_database.insertPstnConnectionToDB(record);
            else
                m_database.insertPstnPatchesToDB(record);
        } else {
            // The name comes from the call's or the patch's initiator field, depending on the
            // message; the move below needs it as a user id.
            const std::string user = calls ? wire::fieldText(record.phoneCallInitiatorUserName)
                                           : wire::fieldText(record.pstn2RadioInitiatorUserName);
            const auto userId = static_cast<unsigned short>(m_database.GetUserIdbyName(user.c_str()));
            if (calls)
                m_database.movePstnConnectionForResourceAndLine(record.conResUniqueId, userId, record.lineIx,
                                                                record.phoneCallTimeStamp);
            else
                m_database.movePstnPatchForResourceAndLine(record.conResUniqueId, userId, record.lineIx,
                                                           record.pstn2RadioCallTimeStamp);
        }
        if (calls)
            SendPstnAlarm(alarms, record, created ? 1 : 0);
        else
            SendPatchAlarm(alarms, record, created ? 1 : 0);
    }
    // SendPstnAlarm and SendPatchAlarm only note their alarms; they are raised here together,
    // after the last record is handled.
    raiseRecordAlarms(alarms);
    // With nothing dropped the message goes on in its received length. This also covers a message
    // without records, where both are 0.
    if (kept == records) {
        send2AllACPs(message, length, -1);
        return 0;
    }
    logForeignRecords(client, own, message, records - kept);
    if (kept == 0) return 0;
    // The count has to match the closed-up records, and the length is worked out again so the old
    // copies behind them are not sent.
    out.u8(kPstnCount, static_cast<uint8_t>(kept));
    send2AllACPs(message, pstnListLength(kept), -1);
    return 0;
}

// Stores and announces the calls found in one resource's connection table, all as created; this
// path reports no ended calls.
void COMCMsgProcess::UpdatePstnConnection(const SIPCallsDataList& calls, uint16_t resId)
{
    TRACE_LOG(50, "COMCMsgProcess::UpdatePstnConnection con num{%d}", calls.numOfSipUsers);
    // A connection table's PSTN part holds at most four calls.
    const unsigned count = std::min<unsigned>(calls.numOfSipUsers, MAX_CONF_SIP_USERS);
    if (count == 0) return;
    auto list = std::make_unique<PstnConStatMsg>();
    std::memset(list.get(), 0, sizeof(PstnConStatMsg));
    list->count = static_cast<uint8_t>(count);
    RecordAlarms alarms;
    for (unsigned i = 0; i < count; ++i) {
        PstnConStat& record = list->records[i];
        const CONNECT_SIP_DATA& call = calls.calls[i];
        record.state = 1;
        record.conResUniqueId = resId;
        record.patchResUniqueId = 0xFFFF;
        record.lineIx = call.lineIx;
        // The lengths are those of the record's fields, so the source arrays must be at least as
        // long.
        std::memcpy(record.sipMemberName, call.sipPhoneNumber, sizeof(record.sipMemberName));
        std::memcpy(record.callId, call.callId, sizeof(record.callId));
        const PstnConStat copy = record;
        m_database.insertPstnConnectionToDB(copy);
        SendPstnAlarm(alarms, copy, 1);
    }
    raiseRecordAlarms(alarms);
    SendPstnList(*list, 13);
}

void COMCMsgProcess::SendPstnList(PstnConStatMsg& list, uint8_t id)
{
    TRACE_LOG(50, "COMCMsgProcess::UpdatePstnConnection sending list");
    FillMsgHeader(list.header, MSG_GROUP_SIP, id, MSG_PEER_ACP);
    send2AllACPs(reinterpret_cast<const char*>(&list), pstnListLength(list.count), -1);
}

// Sends the stored calls to one socket. Returns -2 with nothing sent if the read throws a Cerror,
// otherwise the status of the read.
int COMCMsgProcess::HandlePstnReport(int socket)
{
    std::vector<PstnConStatMsg> lists;
    int status;
    try {
        status = m_database.FillPstnConnectionsVector(lists);
    } catch (const Cerror& e) {
        // No list rather than an empty one, which would say that no call is
        // active; the login's download goes on.
        TRACE_LOG(50, "COMCMsgProcess::HandlePstnReport read failed: %s", e.getText().c_str());
        return -2;
    }
    TRACE_LOG(50, "COMCMsgProcess::HandlePstnReport status returned {%d} vector size {%d}", status,
              static_cast<int>(lists.size()));
    // A nonzero status is answered with an empty list: 73 zeroed bytes with a header, so the count
    // at 72 is 0. The status is still passed back to the caller.
    if (status != 0) {
        char empty[kPstnRecordsAt] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(empty), MSG_GROUP_SIP, 13, MSG_PEER_ACP);
        sendMessage(socket, empty, sizeof(empty), false);
        return status;
    }
    for (PstnConStatMsg& list : lists) {
        FillMsgHeader(list.header, MSG_GROUP_SIP, 13, MSG_PEER_ACP);
        sendMessage(socket, reinterpret_cast<const char*>(&list), pstnListLength(list.count), false);
    }
    return 0;
}

// Sends the links in as many messages as they need, each holding what SerializeInfoRoutine packed
// into it. Group, id and receiver come from the caller, so one routine serves several requests.
int COMCMsgProcess::HandlePstn2RadioReport(int socket, uint8_t group, uint8_t id, uint8_t dest)
{
    int total = 0;
    try {
        total = m_database.getPstnToRadioConnectionsNum();
    } catch (const Cerror& e) {
        // total stays 0, so a failed count is answered like an empty list.
        TRACE_LOG(50, "COMCMsgProcess::HandlePstn2RadioReport count failed: %s", e.getText().c_str());
    }
    std::vector<char> buffer(kLinkData + kLinkMaxData);
    wire::Writer out(buffer.data(), buffer.size());
    auto header = [&] { FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer.data()), group, id, dest); };
    if (total <= 0) {
        header();
        out.u8(kLinkLastFlag, 1);
        sendMessage(socket, buffer.data(), kLinkData, false);
        return 0;
    }
    std::vector<sPhToRadioConData> links(static_cast<size_t>(std::min(total, 0xFFFF)));
    const int read = m_database.getPstnToRadioConnections(links.data(), links.size());
    const size_t have = static_cast<size_t>(std::max(read, 0));
    size_t sent = 0;
    bool first = true;
    // Runs at least once, so that a positive count followed by a read of no links still gives the
    // client a closing message.
    do {
        // Each pass starts from zeros, or flags and links of the message before would remain; the
        // header has to come after it.
        std::fill(buffer.begin(), buffer.end(), 0);
        header();
        uint16_t used = 0;
        const auto remaining = static_cast<uint16_t>(have - sent);
        const short packed =
            remaining == 0 ? 0
                           : SerializeInfoRoutine(buffer.data() + kLinkData, kLinkMaxData,
                                                  reinterpret_cast<char*>(links.data() + sent), remaining,
                                                  sizeof(sPhToRadioConData), serializePhToRadioConDataFunc, &used);
        // Stopping here also prevents an endless loop, as sent would no longer grow. A first
        // message with packed = 0 goes on instead and is sent as an empty list.
        if (packed < 0 || (packed == 0 && !first)) {
            // A link that fits no message ends the list here.
            TRACE_LOG(50, "COMCMsgProcess::HandlePstn2RadioReport record %d does not fit", static_cast<int>(sent));
            break;
        }
        sent += static_cast<size_t>(packed);
        // Over a list of three messages the more and last flags run 0/0, 1/0 and 1/1. A list that
        // fits one message has neither flag set.
        if (!first) {
            out.u8(kLinkMoreFlag, 1);
            if (sent == have) out.u8(kLinkLastFlag, 1);
        } else if (packed == 0) {
            out.u8(kLinkLastFlag, 1);
        }
        out.u16(kLinkCount, static_cast<uint16_t>(packed));
        out.u16(kLinkDataLen, used);
        sendMessage(socket, buffer.data(), static_cast<uint16_t>(kLinkData + used), false);
        first = false;
        if (packed == 0) break;
    } while (sent < have);
    return 0;
}

// Stores link changes from a gateway and forwards them to the cards and the ACP clients. Nothing
// is stored until the whole list has been decoded and admitted.
int COMCMsgProcess::HandleDirectPSTN2RadioConStat(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateDirectPSTN2RadioConStatMsg(message, length) (the check of its row).
    const wire::Reader in(message, length);
    const uint16_t count = in.u16(kLinkCount);
    const uint16_t dataLength = in.u16(kLinkDataLen);
    // Sizes the vector by what the data could hold, not by the claimed count alone: a count of
    // 5000 with data for exactly 10 smallest elements gives room for 11.
    const size_t room = std::min<size_t>(count, dataLength / kLinkMinElement + 1);
    std::vector<sPhToRadioConData> links(room);
    const short decoded = DeserializeInfoRoutine(message + kLinkData, dataLength, reinterpret_cast<char*>(links.data()),
                                                 static_cast<uint16_t>(room), sizeof(sPhToRadioConData),
                                                 deserializePhToRadioConDataFunc);
    if (decoded < 0) throw Cerror(0, "Error Direct PSTN To Radio Connections list", __FILE__, __LINE__);
    if (!admitHistoryReport(client, message)) return 0;
    // A card reports the links of its own resources; the others are dropped.
    CardData* own = senderCard(client);
    std::vector<sPhToRadioConData> kept;
    for (short i = 0; i < decoded; ++i) {
        if (ownResource(own, links[i].resId) == nullptr) continue;
        if (links[i].entryFlag == 0)
            m_database.DeleteResConnections(links[i]);
        else
            m_database.AddToRtpConnections(links[i]);
        kept.push_back(links[i]);
    }
    // Declared outside the block because message may point into it until both sends are done.
    std::vector<char> list;
    if (kept.size() != static_cast<size_t>(decoded)) {
        logForeignRecords(client, own, message, static_cast<unsigned>(decoded) - static_cast<unsigned>(kept.size()));
        if (kept.empty()) return 0;
        // What goes on holds the kept links only.
        list.assign(kLinkData + kLinkMaxData, 0);
        wire::Writer out(list.data(), list.size());
        // The first 82 bytes are taken over as received; the count and data length are then
        // replaced to match the kept links.
        in.copy(0, list.data(), kLinkData);
        uint16_t used = 0;
        const short packed = SerializeInfoRoutine(list.data() + kLinkData, kLinkMaxData,
                                                  reinterpret_cast<char*>(kept.data()),
                                                  static_cast<uint16_t>(kept.size()), sizeof(sPhToRadioConData),
                                                  serializePhToRadioConDataFunc, &used);
        if (packed <= 0) return 0;
        out.u16(kLinkCount, static_cast<uint16_t>(packed));
        out.u16(kLinkDataLen, used);
        // Cuts the buffer to what was packed; the pointer and length are taken after that, so both
        // describe the final buffer.
        list.resize(kLinkData + used);
        message = list.data();
        length = static_cast<unsigned short>(list.size());
    }
    // Set on every forwarded change, so that it reads as a further message and not as the start of
    // a new list.
    wire::Writer(message, length).u8(kLinkMoreFlag, 1);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, MSG_GROUP_SIP, 18, MSG_PEER_DA_OR_GU);
    send2AllCardsClients(message, length, -1);
    FillMsgHeader(*header, MSG_GROUP_SIP, 18, MSG_PEER_ACP);
    send2AllACPs(message, length, -1);
    return 0;
}

namespace {

// The live name of an active resource, else the stored one, else "NA".
std::string resourceName(ResourceMap& resources, SqlFunctiond& db, uint16_t resId)
{
    // resId is in network order here, as the live map is keyed; the database call below takes it
    // in host order.
    ResourceMap::iterator res;
    if (findResourceIter(resources, resId, res, 1)) return wire::fieldText(res->second.resName);
    // Zeroed and one byte longer than the 20 characters read, so a failed lookup that wrote
    // nothing yields an empty name and thus "NA".
    char stored[21] = {};
    try {
        db.GetResourceNameById(stored, ntohs(resId));
    } catch (const Cerror& e) {
        TRACE_LOG(50, "resource name of %d not read: %s", ntohs(resId), e.getText().c_str());
    }
    const std::string name(stored, strnlen(stored, 20));
    return name.empty() || name == "UNKNOWN" ? "NA" : name;
}

}  // namespace

// Notes alarm 79 for the caller to raise. Only created == 1 gives the connected text; any other
// value gives the disconnected one.
void COMCMsgProcess::SendPstnAlarm(RecordAlarms& alarms, const PstnConStat& record, int created)
{
    const uint16_t resId = record.conResUniqueId;
    const std::string name = resourceName(m_commonData.resourceMap, m_database, resId);
    const std::string number = wire::fieldText(record.sipMemberName);
    const std::string call = wire::fieldText(record.callId);
    if (created == 1)
        alarms.note(79, 0, resId, 2, 0,
                    "PSTN connection created for resource <%s> on line <%d>, SIP phone number <%s> ,call id <%s>",
                    name.c_str(), record.lineIx, number.c_str(), call.c_str());
    else
        alarms.note(79, 0, resId, 2, 0,
                    "PSTN connection of resource <%s> on line <%d>, SIP phone number <%s> ,call id <%s> has been "
                    "disconnected",
                    name.c_str(), record.lineIx, number.c_str(), call.c_str());
}

// Like SendPstnAlarm, for alarm 80, but names the radio as well and files the alarm under the
// phone resource's card, or 0 if that resource is not active or has no card.
void COMCMsgProcess::SendPatchAlarm(RecordAlarms& alarms, const PstnConStat& record, int created)
{
    ResourceMap& resources = m_commonData.resourceMap;
    // Stays "NA" if the radio is not an active resource; there is no lookup of a stored name as
    // for the phone resource.
    std::string radio = "NA";
    const uint16_t radioId = record.patchResUniqueId;
    ResourceMap::iterator patched;
    if (findResourceIter(resources, radioId, patched, 1)) getResLgclName(patched->second, record.radioLogicalIndex, radio);

    const uint16_t resId = record.conResUniqueId;
    const std::string name = resourceName(resources, m_database, resId);
    int card = 0;
    ResourceMap::iterator phone;
    if (findResourceIter(resources, resId, phone, 1) && phone->second.card != nullptr) card = phone->second.card->cardId;

    const std::string number = wire::fieldText(record.sipMemberName);
    const std::string call = wire::fieldText(record.callId);
    if (created == 1)
        alarms.note(80, card, resId, 2, 0,
                    "PSTN patch created between resource <%s> and radio <%s> on line <%d> , SIP phone number <%s> "
                    ",call id <%s>",
                    name.c_str(), radio.c_str(), record.lineIx, number.c_str(), call.c_str());
    else
        alarms.note(80, card, resId, 2, 0,
                    "PSTN patch between resource <%s> and radio <%s> on line <%d> , SIP phone number <%s> ,call id "
                    "<%s> has been disconnected",
                    name.c_str(), radio.c_str(), record.lineIx, number.c_str(), call.c_str());
}

// Turns a patch notice into an alarm. The live connections are only searched for the patch's start
// time; the notice itself adds or removes none.
int COMCMsgProcess::HandleConDisconnRadioPatchInfo(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::ValidateConDisconnRadioPatchInfo");
    ValidateConDisconnRadioPatchInfo(message, length);
    ResourceMap& resources = m_commonData.resourceMap;
    const wire::Reader in(message, length);
    const uint8_t action = in.u8(kPatchAction);
    // These ids are kept in network order for the map lookups; ntohs is applied only where a host
    // value is needed.
    const uint16_t cardId = in.raw16(kPatchCard);
    const uint16_t firstId = in.raw16(kPatchFirst);
    const uint16_t secondId = in.raw16(kPatchSecond);
    // A position reports the patches made on it, between radios that exist;
    // the alarm goes under its own card.
    if (!reportsOwnCard(client, message, ntohs(cardId))) return 0;
    ResourceMap::iterator named;
    // The last argument 0 also accepts inactive resources, while the lookups with 1 further down
    // take active ones only. A known but inactive radio therefore passes and appears as "NA".
    if (!findResourceIter(resources, firstId, named, 0) || !findResourceIter(resources, secondId, named, 0)) {
        logForeignRecords(client, senderCard(client), message, 1);
        return 0;
    }
    const std::string user = in.text(kPatchUser, kPatchUserLen);
    const uint8_t firstIndex = in.u8(kPatchFirstIndex);
    const uint8_t secondIndex = in.u8(kPatchSecondIndex);

    std::string firstName = "NA";
    std::string secondName = "NA";
    const int alarmCard = cardId;
    bool started = false;
    uint32_t start = 0;
    ResourceMap::iterator first;
    if (findResourceIter(resources, firstId, first, 1)) {
        getResLgclName(first->second, firstIndex, firstName);
        // A connection is keyed by peer id, peer index and own index. For A on index 1 patched to
        // B on index 2, A holds {{B, 2}, 1} and B holds {{A, 1}, 2}.
        const auto con = first->second.connections.find(ConKey{{secondId, secondIndex}, firstIndex});
        if (con != first->second.connections.end()) {
            started = true;
            start = ntohl(con->second.startTime);
        }
    }
    ResourceMap::iterator second;
    if (findResourceIter(resources, secondId, second, 1)) {
        getResLgclName(second->second, secondIndex, secondName);
        // The second radio is asked only if the first gave no start time, so the first one's time
        // wins.
        if (!started) {
            const auto con = second->second.connections.find(ConKey{{firstId, firstIndex}, secondIndex});
            if (con != second->second.connections.end()) {
                started = true;
                start = ntohl(con->second.startTime);
            }
        }
    }
    // Without a connection on either side the duration is 0; otherwise start 1000 and now 1090
    // give 90 seconds.
    const int duration = started ? static_cast<int>(GetTheTime() - start) : 0;

    std::string guName = "Unknown";
    std::string psapName = "Unknown";
    const auto card = m_commonData.cardMap.find(cardId);
    if (card != m_commonData.cardMap.end()) {
        guName = wire::fieldText(card->second.cardName);
        psapName = wire::fieldText(card->second.psapName);
    }

    // Action 0 is a disconnection and reports the duration; any other value is reported as a
    // connection request.
    if (action == 0)
        m_pTargetConfigDetector->fillWEXLAlarm(83, alarmCard, firstId, 2, 5,
                                               "Radio <%s> was disconnected from Radio <%s> by user <%s> from GU Name "
                                               "<%s> in PSAP <%s> connection lasted <%d> seconds",
                                               firstName.c_str(), secondName.c_str(), user.c_str(), guName.c_str(),
                                               psapName.c_str(), duration);
    else
        m_pTargetConfigDetector->fillWEXLAlarm(82, alarmCard, firstId, 2, 5,
                                               "Radio <%s> connection to Radio <%s> was requested by user <%s> from GU "
                                               "Name <%s> in PSAP <%s>",
                                               firstName.c_str(), secondName.c_str(), user.c_str(), guName.c_str(),
                                               psapName.c_str());
    sendAllAlarmMsgs(-1);
    return 0;
}
