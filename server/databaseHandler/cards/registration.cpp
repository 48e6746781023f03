// A gateway card's registration (5/1, active and standby), its logical
// report (5/35) and cellular numbers (5/36), and the card-address notice 23/0.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "CTargetConfigDetector.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "liveModel.h"
#include "log.h"
#include "msgCellNumbers.h"
#include "msgGatewayReport.h"
#include "msgNetworkTables.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlCommon.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"
#include "writesBeforeCommit.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessGateway";

// The target-configuration report, whose fields are read here by their offsets.
using TargetConfig = TCP_TARGET_CONFIG_MSG;
constexpr size_t kWsResourceFlag = 55;  // within a resource record
constexpr size_t kRefusalLen = 9;       // 5/10
constexpr uint8_t kRefusal = 10;
// A registration's first read is made with the live model let go this many
// times at most while other units of work write meanwhile; then with it held.
constexpr int kRegistrationReadsAside = 3;

// Logical-configuration report.
constexpr size_t kLgclGuName = 12;
constexpr size_t kLgclCardId = 32;
constexpr size_t kLgclSpeedDialTime = 67;
constexpr size_t kLgclSpeedDialVersion = 71;
constexpr size_t kLgclRadioValues = 73;
constexpr size_t kLgclRadioFlags = 89;
constexpr size_t kLgclPrivateMask = 105;
constexpr size_t kLgclParallelMask = 106;
constexpr size_t kLgclCount = 112;
constexpr size_t kLgclRecords = 113;
constexpr size_t kLgclRecordLen = 363;
constexpr size_t kLgclEntryLen = 24;
constexpr size_t kLgclAliasLen = 23;
constexpr unsigned kLgclMaxEntries = 15;
constexpr unsigned kRadioSlots = 8;

// Card-address notice 23/0.
constexpr size_t kCardAddressLen = 47;

constexpr uint8_t kResourceRadio = 0;
constexpr uint8_t kWorkStationType = 1;
constexpr uint8_t kCardDeleted = 2;

// One logical entry of a reported resource.
struct LgclEntry {
    uint8_t index;
    std::string alias;
};

struct LgclRecord {
    uint16_t resId;  // big-endian
    std::vector<LgclEntry> entries;
};

// The reported records sorted by resource id, each one's entries sorted by
// index (a gateway may send either in any order), at most 15 entries each.
std::vector<LgclRecord> sortedLgclRecords(const wire::Reader& in)
{
    std::vector<LgclRecord> records;
    const unsigned count = in.u8(kLgclCount);
    for (unsigned r = 0; r < count; ++r) {
        const wire::Reader rec = in.record(kLgclRecords, kLgclRecordLen, r);
        LgclRecord record;
        record.resId = rec.raw16(0);
        const unsigned entries = std::min<unsigned>(rec.u8(2), kLgclMaxEntries);
        for (unsigned e = 0; e < entries; ++e) {
            const wire::Reader entry = rec.record(3, kLgclEntryLen, e);
            record.entries.push_back({entry.u8(0), entry.text(1, kLgclAliasLen)});
        }
        std::stable_sort(record.entries.begin(), record.entries.end(),
                         [](const LgclEntry& a, const LgclEntry& b) { return a.index < b.index; });
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const LgclRecord& a, const LgclRecord& b) { return ntohs(a.resId) < ntohs(b.resId); });
    return records;
}

}  // namespace

bool COMCMsgProcess::IsTargetWS(TCP_TARGET_CONFIG_MSG* report)
{
    const unsigned count = std::min<unsigned>(report->activeResourceNum, MAX_RESOURCE_ON_BOARD);
    const char* records = reinterpret_cast<const char*>(report->resources);
    for (unsigned i = 0; i < count; ++i)
        if (records[sizeof(TargetConfigResource) * i + kWsResourceFlag] == 1) return true;
    return false;
}

void COMCMsgProcess::registrationResources(const wire::Reader& in, uint16_t cardId, std::vector<uint16_t>& resources,
                                           std::vector<uint16_t>& workStations)
{
    std::set<uint16_t> all;
    std::set<uint16_t> stations;
    auto found = m_commonData.cardMap.find(cardId);
    if (found != m_commonData.cardMap.end()) {
        for (const auto& entry : found->second.resources) {
            if (entry.second == nullptr) continue;
            all.insert(entry.first);
            if (entry.second->deviceType == kWorkStationType) stations.insert(entry.first);
        }
    }
    const unsigned count = std::min<unsigned>(in.u8(offsetof(TargetConfig, activeResourceNum)), MAX_RESOURCE_ON_BOARD);
    for (unsigned i = 0; i < count; ++i) {
        const wire::Reader record = in.record(offsetof(TargetConfig, resources), sizeof(TargetConfigResource), i);
        const uint16_t resId = record.raw16(0);
        all.insert(resId);
        if (record.u8(kWsResourceFlag) == kWorkStationType) stations.insert(resId);
    }
    resources.assign(all.begin(), all.end());
    workStations.assign(stations.begin(), stations.end());
}

void COMCMsgProcess::sendTargetRefusal(int socket)
{
    char refusal[kRefusalLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(refusal), MSG_GROUP_BOARD_CONTROL, kRefusal, MSG_PEER_DA_OR_GU);
    sendMessage(socket, refusal, sizeof(refusal), false);
}

void COMCMsgProcess::mapCardSocket(const ClientData& client, CardData& card)
{
    const int socket = client.socket;
    // A card that registers again on a new connection leaves its old one:
    // the old socket no longer speaks for it, and has to say who it is anew.
    unbindCardConnections(card, false, socket);
    m_commonData.cardsBySocket[socket] = &card;
    card.socket = socket;
    card.connectionId = client.connectionId;
    m_commonData.identities.record(socket, client.connectionId, ConnectionIdentities::Card, true);
    // The card's awaited orders are answered from this connection now.
    m_commonData.awaitedAnswers.bindCard(ConnectionRef{socket, client.connectionId}, card.cardId);
}

int COMCMsgProcess::HandleTargetConfigMsg(ClientData& client, char* message, unsigned short length)
{
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    CheckTargetConfigMsgValidity(message, length);
    const wire::Reader in(message, length);
    auto* report = reinterpret_cast<TCP_TARGET_CONFIG_MSG*>(message);
    if (printingArray[58]) DumpTCPTargetConfigMsg(*report);
    client.ReportMsgVer.version = in.u16(offsetof(TargetConfig, msgVersion));
    client.ReportMsgVer.subVersion = in.u16(offsetof(TargetConfig, msgSubVersion));
    const uint16_t cardId = report->cardId;  // big-endian, the card map's key
    const int socket = client.socket;
    try {
        // The registration's rows are written as one transaction; what it
        // sends leaves once they are committed.
        HeldReplies held(m_commonData, ConnectionRef{socket, client.connectionId});
        prepareAndSendOmcMode(socket, 0, 0);
        if (loggedInAsClient(client, cardId)) {
            sendTargetRefusal(socket);
            return socket;
        }
        // One registration of a card at a time: a second one of the same card
        // (from another connection, on another lane) waits until the first
        // has committed, so that it reads what the first wrote.
        const CardRegistrationTurn turn(*m_shared, m_commonData.modelLock, cardId);
        std::optional<SqlWork> work;
        // What the report is compared with, read in one statement; should
        // that fail, each step reads what it needs itself.
        const std::string psapName = wire::fieldText(report->psap_name);
        std::vector<uint16_t> resources;
        std::vector<uint16_t> workStations;
        registrationResources(in, cardId, resources, workStations);
        CardRegistrationRows rows;
        bool read = false;
        bool failed = false;
        auto readRows = [&] {
            return m_database.readCardRegistrationRows(ntohs(cardId), psapName, socket,
                                                       in.raw16(offsetof(TargetConfig, paramsVersionId)), resources,
                                                       workStations, rows);
        };
        // The transaction's start and the read touch no part of the live
        // model: the other lanes' requests are served meanwhile. What a unit
        // of work other than a registration wrote meanwhile may or may not be
        // in the rows, so then they are read again, at last with the model
        // held. Other cards' registrations write only their own card's rows
        // and end connections (they add none), and this card's waits for its
        // turn.
        for (int attempt = 0; attempt < kRegistrationReadsAside && !read && !failed; ++attempt) {
            const uint64_t writesBefore = m_commonData.modelWrites.load();
            {
                ModelAside aside(m_commonData.modelLock);
                if (!work) work.emplace(m_database);
                failed = !readRows();
            }
            read = !failed && m_commonData.modelWrites.load() == writesBefore &&
                   m_commonData.sessionCommitsInFlight.load() == 0;
            if (!read && !failed) m_commonData.registrationRereads.fetch_add(1);
        }
        if (!read && !failed) read = readRows();
        // Made after the work: the alarm rows are stored before it commits.
        std::optional<CTargetConfigDetector::StoredAlarmBatch> alarmRows(std::in_place, targetConfigDetector());
        // Rows that no later step reads or decides on, and that no other unit
        // of work changes (the move of an earlier connection's registration
        // row to the history, keyed by this descriptor; the alarm rows), are
        // written with the model let go, just before the commit: no other
        // session sees them before the commit either way. The card's status
        // and versions rows are written where they were: a deletion of the
        // card by another lane must find them written (and wait for the
        // commit), not be undone by them. Should the registration end early,
        // what was left for the end is written as it ends.
        WritesBeforeCommit beforeCommit;
        const CardRegistrationRows* known = read ? &rows : nullptr;
        char region[21] = {};
        if (known != nullptr) {
            const std::string name = known->psapFound ? known->regionName : std::string("N/A");
            std::memcpy(region, name.data(), std::min(name.size(), sizeof(region) - 1));
            // A card without a row has none in its alarm rows either.
            alarmRows->useCardRow(cardId, static_cast<unsigned short>(known->cardFound ? known->psapId : 0),
                                 static_cast<unsigned short>(known->cardFound ? known->organizationId : 0),
                                 known->cardFound ? known->confirmedIp : 0);
        } else {
            m_database.getRegionByPSAP(psapName, region, sizeof(region));
        }

        auto found = m_commonData.cardMap.find(cardId);
        if (found == m_commonData.cardMap.end() || found->second.onlineStatus == kCardDeleted) {
            TRACE_LOG(51, "CTargetConfigDetector::DetectCardResUpdate no such card %d", ntohs(cardId));
            targetConfigDetector().sendErrorAlarmMsgs(client, -45, report, region);
            sendAllAlarmMsgs(-1);
            sendTargetRefusal(socket);
            return socket;
        }
        CardData& card = found->second;
        if (speaksForAnotherCard(client, cardId)) {
            sendTargetRefusal(socket);
            return socket;
        }
        const uint32_t confirmedIp = confirmedAddressOf(ntohs(cardId), known);
        // A card registered from its confirmed address keeps its connection:
        // a registration of it from anywhere else changes nothing.
        if (displacesRegisteredCard(client, card, confirmedIp)) {
            logRefusal(client, kSourceName, __LINE__,
                       "registration of card %d from %s socket %d refused: the card is registered from its confirmed "
                       "address %s",
                       ntohs(cardId), dottedAddress(client.clientIp).c_str(), socket,
                       dottedAddress(confirmedIp).c_str());
            sendTargetRefusal(socket);
            return socket;
        }
        // Only a registration from the confirmed address announces a new
        // address: one no operator confirmed is announced to no one.
        card.ipChanged = card.cardIp != client.clientIp && confirmedIp != 0 && client.clientIp == confirmedIp ? 1 : 0;
        card.msgVersion = client.ReportMsgVer.version;
        card.msgSubVersion = client.ReportMsgVer.subVersion;
        // Away from its confirmed address the card is held on its connection,
        // but nothing it says is recorded and it is given no audio key; its
        // one trace is the bounded alarm 17 (noteAwayRegistration).
        const bool trusted = confirmedIp != 0 && confirmedIp == client.clientIp;
        noteCardTrust(client, trusted);

        if (trusted && card.cardName[0] == '\0') {
            char name[21] = {};
            snprintf(name, sizeof(name), "MB-%s-%d", wire::fieldText(card.psapName).c_str(), ntohs(cardId));
            if (m_database.updateGUName(cardId, name) == 0) {
                std::memcpy(card.cardName, name, sizeof(card.cardName));
                card.cardName[sizeof(card.cardName) - 1] = '\0';
                card.lastModified = static_cast<uint32_t>(time(nullptr));
            }
        }

        bool routingChanged = false;
        const int detected =
            targetConfigDetector().DetectCardResUpdate(client, *report, card, region, routingChanged, trusted, known);
        if (targetConfigDetector().foreignRecords() != 0)
            logForeignRecords(client, &card, message, targetConfigDetector().foreignRecords());
        // The resources the card no longer has are deleted: their conferences
        // and links end with them, whatever the other side's card is doing.
        for (const uint16_t resId : targetConfigDetector().deletedResources()) {
            ResourceMap::iterator gone;
            if (findResourceIter(m_commonData.resourceMap, resId, gone, 0)) endDeletedResource(gone->second, client);
        }
        if (detected != 0) {
            // A refused registration leaves the connection no card's rights.
            noteCardTrust(client, false);
            sendAllAlarmMsgs(-1);
            sendTargetRefusal(socket);
            TRACE_LOG(51, "COMCMsgProcess::HandleTargetConfigMsg completed with errors");
            return socket;
        }
        if (!trusted) noteAwayRegistration(client, card);
        if (card.ipChanged) notifyACPAndCTOfCard(cardId, client.clientIp);
        // The rows of an earlier connection on this descriptor go to the
        // history; a workstation card writes its own row below, after them.
        const std::optional<unsigned long> registrationRows =
            known != nullptr ? std::optional<unsigned long>(known->registrationRows) : std::nullopt;
        // A login on this connection keeps its rows: of the card's, only the
        // row of the dispatcher its last registration named goes.
        const bool loggedIn = client.loginKind != ClientData::kNoLogin;
        const std::string login = client.sessionUserName();
        const std::string named = client.reportedUser.getUserName();
        client.reportedUser.clearUserData();
        if (loggedIn && IsTargetWS(report))
            unbindCardRows(socket, true, login, named);
        else if (loggedIn)
            beforeCommit.add([this, socket, login, named] { unbindCardRows(socket, true, login, named); });
        else if (IsTargetWS(report))
            m_database.deleteFromOMCRegistrationTable(socket, registrationRows);
        else
            beforeCommit.add([this, socket, registrationRows] {
                m_database.deleteFromOMCRegistrationTable(socket, registrationRows);
            });

        if (IsTargetWS(report)) {
            // The dispatcher named by a workstation card is recorded for
            // alarms and rows only: no password was given, so the
            // connection stays a card without a login kind.
            const std::string user = in.text(offsetof(TargetConfig, wsUserName), sizeof(TargetConfig::wsUserName));
            // Away from its confirmed address a workstation card changes no
            // user's row and records no session.
            if (!user.empty() && trusted) {
                m_database.userLogIn(user.c_str());
                const unsigned int userId = m_database.GetUserIdbyName(user.c_str());
                client.reportedUser.setUserData(user, userId, -1);
                m_database.insertOmcRegistrationToDB(socket, client.clientIp, 2, static_cast<uint16_t>(userId), 0, 0);
            }
            insertCardsClientSock(socket);
            auto proxy = std::make_unique<sMcastStaticProxyConfig>();
            std::memset(proxy.get(), 0, sizeof(*proxy));
            if (known != nullptr && known->mcastProxyRows == 0) m_database.emptyMcastStaticProxyConfig(cardId, *proxy);
            else m_database.GetMcastStaticProxyConfig(cardId, *proxy);
            const size_t entries = std::min<size_t>(proxy->entriesNum, MAX_MCAST_STATIC_ENTRIES);
            sendMessage(socket, reinterpret_cast<const char*>(proxy.get()),
                        static_cast<uint16_t>(sizeof(*proxy) -
                                              (MAX_MCAST_STATIC_ENTRIES - entries) * sizeof(sMcastStaticProxyEntry)),
                        false);
            client.swOnlyGuMark = 0;
        } else {
            // A gateway gets no workstation's notices: a workstation card
            // registering again as a gateway on its connection leaves them.
            removeCardsClientSock(socket);
        }
        mapCardSocket(client, card);
        card.socket = socket;
        // The card's status row, its connections and its connected alarm
        // say what the card at its confirmed address does: a registration
        // from anywhere else leaves them as they are.
        if (trusted) {
            m_database.setCardStatuesToConnected(ntohs(cardId),
                                                 static_cast<unsigned short>(client.attributedUserId()),
                                                 in.u8(offsetof(TargetConfig, connectionState)));
            card.statusRowSocket = socket;
        }

        int storedKey = -1;
        int versionsKey;
        bool keyRead;
        if (known != nullptr) {
            // As GetCardAudioKey: a row without a recorded id reads as -1.
            keyRead = known->versionsFound;
            if (keyRead) storedKey = known->audioKeyId.has_value() ? static_cast<int>(*known->audioKeyId) : -1;
        } else {
            keyRead = m_database.GetCardAudioKey(ntohs(cardId), storedKey) == 0;
        }
        if (keyRead && storedKey == -1) {
            if (trusted) CheckAndSendAudioKey(-1, socket);
            versionsKey = -1;
        } else {
            versionsKey = in.u16(offsetof(TargetConfig, audioKeyId));
        }
        // The installed versions are the card's word: not taken from elsewhere.
        const std::string release = in.text(offsetof(TargetConfig, swVersion), sizeof(TargetConfig::swVersion));
        if (trusted)
            m_database.insertWexlCardVersionsIntoDB(
                ntohs(cardId), versionsKey, in.u16(offsetof(TargetConfig, paramsVersionId)), release.c_str(),
                in.u32(offsetof(TargetConfig, paramsInstallTime)), in.u32(offsetof(TargetConfig, releaseInstallTime)),
                known);
        UpdateCardTime(socket);
        if (trusted) {
            CheckResConTbl(client, in.u16(offsetof(TargetConfig, connectionsNum)),
                           in.u8(offsetof(TargetConfig, connectionFlag444)),
                           in.u8(offsetof(TargetConfig, connectionFlag445)),
                           in.u8(offsetof(TargetConfig, connectionFlag453)),
                           in.u8(offsetof(TargetConfig, connectionState)), message, card,
                           known != nullptr ? &known->connections : nullptr);
            targetConfigDetector().fillWEXLAlarm(
                73, cardId, 0, 2, 0, "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> is connected from IP<%s>",
                wire::fieldText(card.cardName).c_str(), ntohs(cardId), wire::fieldText(report->psap_name).c_str(),
                region, dottedAddress(client.clientIp).c_str());
        }
        sendAllAlarmMsgs(-1);
        if (routingChanged) {
            sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
            sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
        }
        // The rows left for the end and the alarm rows are written, then the
        // commit runs, all with the model let go: nothing after reads or
        // changes the model, and the replies held leave once it is done.
        commitAside([&] {
            beforeCommit.run();
            alarmRows.reset();
            work->commit();
            work.reset();
        }, AsideCommit::kRegistration);
    } catch (const Cerror& e) {
        _log_critical(kSourceName, __LINE__, "Error in card %d registration", ntohs(cardId));
        // The session was lost with the registration's rows (its commit among
        // them), while the live model may hold the card online on this
        // connection: the connection is ended, and its loss, handled as any
        // other (on a new session), takes the card offline; the card
        // registers again.
        auto onHere = m_commonData.cardsBySocket.find(socket);
        if (dberr::isSessionLost(static_cast<unsigned int>(e.getCode())) &&
            onHere != m_commonData.cardsBySocket.end() && onHere->second != nullptr) {
            TRACE_LOG(51, "COMCMsgProcess::HandleTargetConfig card %d: connection %d ended", ntohs(cardId), socket);
            shutdown(socket, SHUT_RDWR);
        }
        sendAllAlarmMsgs(-1);
        throw;  // the thread logs it and reconnects on a lost session
    }
    timespec ended{};
    clock_gettime(CLOCK_MONOTONIC, &ended);
    TRACE_LOG(56, "HandleTargetConfig cardId=%d socket=%d total execution time in millisec:%d ", ntohs(cardId), socket,
              static_cast<int>((ended.tv_sec - started.tv_sec) * 1000 + (ended.tv_nsec - started.tv_nsec) / 1000000));
    return 0;
}

int COMCMsgProcess::HandleTargetConfigStandByMsg(ClientData& client, char* message, unsigned short length)
{
    // Checked here too: the workstation test and the user name read the
    // resource records and the name field.
    CheckTargetConfigMsgValidity(message, length);
    const wire::Reader in(message, length);
    auto* report = reinterpret_cast<TCP_TARGET_CONFIG_MSG*>(message);
    const uint16_t cardId = report->cardId;
    const int socket = client.socket;
    // A card is a card only when the database holds it now: the active
    // server may have added or deleted it since this standby loaded its cards.
    uint32_t storedIp = 0;
    uint32_t confirmedIp = 0;
    if (!m_database.getStoredCardAddresses(ntohs(cardId), storedIp, confirmedIp)) {
        logRefusal(client, kSourceName, __LINE__,
                   "standby: card %d registering from %s (socket %d) is not stored: refused", ntohs(cardId),
                   dottedAddress(client.clientIp).c_str(), socket);
        prepareAndSendOmcMode(socket, 0, 0);
        return 0;
    }
    auto found = m_commonData.cardMap.find(cardId);
    if (speaksForAnotherCard(client, cardId) || loggedInAsClient(client, cardId)) {
        prepareAndSendOmcMode(socket, 0, 0);
        return 0;
    }
    if (found != m_commonData.cardMap.end() && displacesRegisteredCard(client, found->second, confirmedIp)) {
        logRefusal(client, kSourceName, __LINE__,
                   "standby: registration of card %d from %s socket %d refused: the card is registered from its "
                   "confirmed address %s",
                   ntohs(cardId), dottedAddress(client.clientIp).c_str(), socket, dottedAddress(confirmedIp).c_str());
        prepareAndSendOmcMode(socket, 0, 0);
        return 0;
    }
    // An address no operator confirmed is announced to no one.
    const bool mayMove = confirmedIp != 0 && client.clientIp == confirmedIp;
    CardData* card;
    if (found != m_commonData.cardMap.end()) {
        card = &found->second;
        card->ipChanged = card->cardIp != client.clientIp && mayMove ? 1 : 0;
    } else {
        card = &insertCard(cardId, m_commonData.cardMap);
        card->socket = socket;
        card->cardIp = storedIp;
        card->ipChanged = card->cardIp != client.clientIp && mayMove ? 1 : 0;
    }
    client.ReportMsgVer.version = in.u16(offsetof(TargetConfig, msgVersion));
    client.ReportMsgVer.subVersion = in.u16(offsetof(TargetConfig, msgSubVersion));
    card->msgVersion = client.ReportMsgVer.version;
    card->msgSubVersion = client.ReportMsgVer.subVersion;
    mapCardSocket(client, *card);
    noteCardTrust(client, mayMove);
    if (mayMove) card->statusRowSocket = socket;
    TRACE_LOG(56, "COMCMsgProcess::HandleTargetConfigStandByMsg cardId=%d cardIP=%d socket=%d", ntohs(cardId),
              static_cast<int>(client.clientIp), socket);
    UpdateCardState(socket, client.connectionId, card);
    if (IsTargetWS(report)) {
        const std::string user = in.text(offsetof(TargetConfig, wsUserName), sizeof(TargetConfig::wsUserName));
        if (!user.empty() && mayMove)
            client.reportedUser.setUserData(user, m_database.GetUserIdbyName(user.c_str()), -1);
    }
    prepareAndSendOmcMode(socket, 0, 0);
    // Away from its confirmed address the card leaves no alarm here: the
    // active server records the one it may leave.
    if (!mayMove) return 0;
    char region[21] = {};
    m_database.getRegionByPSAP(wire::fieldText(report->psap_name), region, sizeof(region));
    targetConfigDetector().fillWEXLAlarm(73, cardId, 0, 2, 0,
                                         "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> is connected from IP <%s>",
                                         wire::fieldText(card->cardName).c_str(), ntohs(cardId),
                                         wire::fieldText(report->psap_name).c_str(), region,
                                         dottedAddress(client.clientIp).c_str());
    sendAllAlarmMsgs(-1);
    return 0;
}

void COMCMsgProcess::notifyACPAndCTOfCard(uint16_t cardId, uint32_t ip)
{
    char notice[kCardAddressLen] = {};
    wire::Writer out(notice, sizeof(notice));
    out.raw32(8, m_commonData.confServerData.serverValue);
    out.u8(12, 1);
    out.u16(33, 1);
    out.raw16(35, cardId);
    out.raw32(39, ip);
    auto* header = reinterpret_cast<WEXLCHeader*>(notice);
    FillMsgHeader(*header, MSG_GROUP_SYSTEM_UPDATES, 0, MSG_PEER_ACP);
    send2AllACPs(notice, sizeof(notice), -1);
    FillMsgHeader(*header, MSG_GROUP_SYSTEM_UPDATES, 0, MSG_PEER_CONFIG_TOOL);
    send2AllConfigMakers(notice, sizeof(notice));
    FillMsgHeader(*header, MSG_GROUP_SYSTEM_UPDATES, 0, MSG_PEER_DA_OR_GU);
    send2AllSWOnlyClients(notice, sizeof(notice), -1);
}

CardData* COMCMsgProcess::reportingCard(const ClientData& client, uint16_t cardId)
{
    auto bySocket = m_commonData.cardsBySocket.find(client.socket);
    if (bySocket == m_commonData.cardsBySocket.end() || bySocket->second == nullptr) return nullptr;
    CardData* card = bySocket->second;
    if (card->cardId != cardId || card->onlineStatus == kCardDeleted) return nullptr;
    return card;
}

void COMCMsgProcess::UpdateGURadiosAdditionalSettings(CardData& card, const wire::Reader& in)
{
    for (auto& entry : card.resources) {
        ResRecExt* res = entry.second;
        if (res == nullptr || res->activeStatus == 0 || res->deviceType != kResourceRadio) continue;
        const unsigned slot = (ntohs(res->resId) - 1u) % 16u;
        if (slot >= kRadioSlots) continue;
        const uint16_t value = in.u16(kLgclRadioValues + 2 * slot);
        const uint8_t enable = in.u8(kLgclRadioFlags + 2 * slot);
        const uint8_t mode = in.u8(kLgclRadioFlags + 2 * slot + 1);
        res->tsgPortId = htons(value);
        if (enable != 0) {
            m_database.UpdateRadioAdditionalSettings(ntohs(res->resId), value, enable, mode);
            res->radToRadLimit = enable;
            res->connectivityFlags = mode;
        } else {
            res->radToRadLimit = 15;
            res->connectivityFlags = 1;
        }
    }
}

void COMCMsgProcess::UpdatePrivatePorts(CardData& card, uint8_t mask)
{
    for (unsigned slot = 1; slot <= kRadioSlots; ++slot) {
        ResourceMap::iterator res;
        if (!findResourceIter(m_commonData.resourceMap, htons(static_cast<uint16_t>(ntohs(card.cardId) * 16 + slot)),
                              res, 0) ||
            card.resources.count(res->first) == 0)
            continue;
        const uint8_t flag = (mask >> (slot - 1)) & 1u;
        if (res->second.privateFlag == flag) continue;
        res->second.privateFlag = flag;
        m_database.UpdateRadioPrivateFlag(ntohs(res->first), flag);
    }
}

void COMCMsgProcess::UpdateparallelConsPorts(CardData& card, uint8_t mask)
{
    for (unsigned slot = 1; slot <= kRadioSlots; ++slot) {
        ResourceMap::iterator res;
        if (!findResourceIter(m_commonData.resourceMap, htons(static_cast<uint16_t>(ntohs(card.cardId) * 16 + slot)),
                              res, 0) ||
            card.resources.count(res->first) == 0)
            continue;
        const uint8_t flag = (mask >> (slot - 1)) & 1u;
        if (res->second.parallelConFlag == flag) continue;
        res->second.parallelConFlag = flag;
        m_database.UpdateRadioParralelConFlag(ntohs(res->first), flag);
    }
}

int COMCMsgProcess::HandleTargetConfigLgclReportMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run CheckTargetConfigLgclReportMsgValidity(message, length) (the check of its row).
    const wire::Reader in(message, length);
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    const uint16_t cardId = in.raw16(kLgclCardId);
    auto found = m_commonData.cardMap.find(cardId);
    if (found == m_commonData.cardMap.end() || found->second.onlineStatus == kCardDeleted) return 0;
    // A card reports for itself only.
    CardData* card = reportingCard(client, cardId);
    if (card == nullptr) {
        TRACE_LOG(51, "COMCMsgProcess::HandleTargetConfigLgclReportMsg card %d is not the sender's (socket %d)",
                  ntohs(cardId), client.socket);
        return 0;
    }
    // Away from its confirmed address the card's report changes nothing.
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    // The report's rows (one per logical index it adds, changes or removes)
    // are written as one transaction; the notices leave once it is committed.
    HeldReplies held(m_commonData);
    SqlWork work(m_database);
    UpdateGURadiosAdditionalSettings(*card, in);

    bool changed = false;
    const std::vector<LgclRecord> records = sortedLgclRecords(in);
    std::set<uint16_t> reported;
    unsigned foreign = 0;
    for (const LgclRecord& record : records) {
        // A card speaks for its own resources only.
        if (card->resources.count(record.resId) == 0) {
            ++foreign;
            continue;
        }
        reported.insert(record.resId);
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, record.resId, where, 0)) continue;
        ResRecExt& res = where->second;
        const uint16_t hostId = ntohs(record.resId);
        bool resChanged = false;
        auto stored = res.logicalIndexes.begin();
        auto entry = record.entries.begin();
        while (entry != record.entries.end() || stored != res.logicalIndexes.end()) {
            if (entry != record.entries.end() && entry + 1 != record.entries.end() && (entry + 1)->index == entry->index) {
                ++entry;  // a repeated index: the last one given holds
                continue;
            }
            if (stored == res.logicalIndexes.end() || (entry != record.entries.end() && entry->index < stored->first)) {
                m_database.insertResLgclIndex(hostId, entry->index, entry->alias.c_str(), kLgclAliasLen);
                res.logicalIndexes[entry->index] = entry->alias;
                resChanged = true;
                ++entry;
            } else if (entry == record.entries.end() || entry->index > stored->first) {
                m_database.removeResLgclIndex(hostId, stored->first);
                stored = res.logicalIndexes.erase(stored);
                resChanged = true;
            } else {
                if (stored->second != entry->alias) {
                    m_database.updateResLgclIndex(hostId, entry->index, entry->alias.c_str(), kLgclAliasLen);
                    stored->second = entry->alias;
                    resChanged = true;
                }
                ++stored;
                ++entry;
            }
        }
        if (resChanged) {
            res.lastModified = now;
            m_database.updateResLastModified(hostId);
            changed = true;
        }
    }
    if (foreign != 0) logForeignRecords(client, card, message, foreign);
    UpdatePrivatePorts(*card, in.u8(kLgclPrivateMask));
    UpdateparallelConsPorts(*card, in.u8(kLgclParallelMask));
    m_database.UpdateSpeedDialVersion(ntohs(cardId), in.u16(kLgclSpeedDialVersion),
                                      in.u32(kLgclSpeedDialTime));

    // Resources the report leaves out hold no logical indexes any more.
    for (auto& entry : card->resources) {
        ResRecExt* res = entry.second;
        if (res == nullptr || res->activeStatus == 0 || reported.count(res->resId) != 0) continue;
        m_database.removeResLgclIndex(ntohs(res->resId), 0);
        res->lastModified = now;
        m_database.updateResLastModified(ntohs(res->resId));
        res->logicalIndexes.clear();
        changed = true;
    }

    const std::string guName = in.text(kLgclGuName, 20);
    if (!guName.empty() && guName != wire::fieldText(card->cardName)) {
        if (m_database.updateGUName(cardId, guName.c_str()) != 0) {
            char region[21] = {};
            m_database.getRegionByPSAP(wire::fieldText(card->psapName), region, sizeof(region));
            targetConfigDetector().fillWEXLAlarm(
                28, 0, 0, 0, 0, "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> failed to register: Duplicate GU Name",
                guName.c_str(), ntohs(cardId), wire::fieldText(card->psapName).c_str(), region);
            sendAllAlarmMsgs(-1);
            sendTargetRefusal(client.socket);
            TRACE_LOG(51, "COMCMsgProcess::HandleTargetConfigLgclReportMsg completed with errors duplicate GU name");
            return client.socket;
        }
        std::memset(card->cardName, 0, sizeof(card->cardName));
        std::memcpy(card->cardName, guName.data(), std::min(guName.size(), sizeof(card->cardName) - 1));
        card->lastModified = now;
    }
    AlarmNonExistingRadiosInVoters(message);
    if (changed) {
        sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
        sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    }
    return 0;
}

int COMCMsgProcess::HandleUpdateCellularGWPhone(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateZantCellNumberReport(message, length) (the check of its row).
    const wire::Reader in(message, length);
    const uint8_t entriesNum = in.u8(offsetof(ZantCellNumberReport, entriesNum));
    TRACE_LOG(56, "COMCMsgProcess::HandleUpdateCellularGWPhone resources: %d", entriesNum);
    auto bySocket = m_commonData.cardsBySocket.find(client.socket);
    if (bySocket == m_commonData.cardsBySocket.end() || bySocket->second == nullptr) return 0;
    // The numbers are what the server trusts a text command's sender by.
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    // Only numbers of the sender's own resources, and only entries the
    // message holds.
    ZantCellNumberReport own{};
    in.copy(0, &own, offsetof(ZantCellNumberReport, entries));
    const size_t present = length > offsetof(ZantCellNumberReport, entries)
                               ? (length - offsetof(ZantCellNumberReport, entries)) / sizeof(ZantCellNumberEntry)
                               : 0;
    const size_t count = std::min<size_t>({entriesNum, present, MAX_NUM_RADIO_RES_ON_BOARD});
    uint8_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        ZantCellNumberEntry entry;
        in.record(offsetof(ZantCellNumberReport, entries), sizeof(ZantCellNumberEntry), i)
            .copy(0, &entry, sizeof(entry));
        if (ownResource(bySocket->second, entry.resId) == nullptr) continue;
        own.entries[kept++] = entry;
    }
    own.entriesNum = kept;
    if (kept == 0) return 0;
    m_database.setResCellNums(own, static_cast<unsigned short>(offsetof(ZantCellNumberReport, entries) +
                                                               sizeof(ZantCellNumberEntry) * kept));
    return 0;
}
