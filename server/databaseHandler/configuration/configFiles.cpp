// System configuration file updates (23/9): the per-file update lock and the
// hand-over of a finished upload to the configuration-file worker.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "CTargetConfigDetector.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "msgConfigFileRecords.h"
#include "msgReleaseLoad.h"
#include "configFileInstall.h"
#include "configFiles.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "recordAlarms.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr uint8_t kBeginUpdate = 1;
constexpr uint8_t kUpdateDone = 0;
constexpr uint8_t kRemove = 3;
constexpr int16_t kFileLocked = -79;

// The update's result field carries its low byte first.
void putResult(wire::Writer& message, int16_t result)
{
    message.u8(33, static_cast<uint8_t>(result & 0xFF));
    message.u8(34, static_cast<uint8_t>((result >> 8) & 0xFF));
}

}  // namespace

int COMCMsgProcess::HandleUpdateSysConfigFile(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleUpdateSysConfigFile");
    ValidateSysConfigFilesUpdatedToServerMsg(message, length);
    wire::Writer frame(message, length);
    frame.u8(9, 0);
    const uint8_t operation = frame.u8(8);
    const uint16_t key = frame.raw16(10);  // the id as the map keys it (big-endian)
    const uint16_t id = frame.u16(10);
    // Only the known files get a lock; any other id is echoed.
    if (id >= kConfigFileIdCount) return sendMessage(client.socket, message, length, false);

    // The lock is the login's that took it: the name it shows is the user the
    // server recorded for that login, never the message's field, and it ends
    // with that login as well as at its deadline. Whether the holder still
    // stands is asked outside the file lock (the client map has its own).
    const LoginRef me = client.login();
    LoginRef seen;
    {
        CStdMutexLock guard(m_commonData.configFileLock);
        auto holder = m_commonData.configFileLockHolder.find(key);
        if (holder != m_commonData.configFileLockHolder.end()) seen = holder->second;
    }
    const bool seenStands = seen != me && m_commonData.loginHolds(seen);
    const std::string& userName = client.getUserName();

    bool install = false;
    {
        CStdMutexLock guard(m_commonData.configFileLock);
        auto& map = m_commonData.configFileMap;
        auto entry = map.find(key);
        const int64_t now = m_commonData.configFileClock();
        auto deadline = m_commonData.configFileLockDeadline.find(key);
        auto holder = m_commonData.configFileLockHolder.find(key);
        const LoginRef current = holder != m_commonData.configFileLockHolder.end() ? holder->second : LoginRef{};
        const bool locked = entry != map.end() && entry->second.updateInProgress == 1 &&
                            deadline != m_commonData.configFileLockDeadline.end() && deadline->second > now;
        // Held by another login that still stands (one that took the lock
        // since the look above has just logged in).
        const bool heldByOther = locked && current != me && (current != seen || seenStands);
        const bool held = heldByOther || (locked && current == me);
        const bool finishing = operation == kUpdateDone || operation == kRemove;
        if ((operation == kBeginUpdate && held) || (finishing && heldByOther)) {
            frame.bytes(35, entry->second.updater, 16);
            frame.raw32(51, entry->second.updaterAddress);
            putResult(frame, kFileLocked);
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 9, MSG_PEER_ACP);
        } else if (operation == kBeginUpdate) {
            if (entry == map.end()) {
                configFileInfo fresh{};
                fresh.fileId = key;
                fresh.languageCode = frame.raw32(105);
                fresh.recordLanguageCode = fresh.languageCode;
                entry = map.emplace(key, fresh).first;
            }
            // A free lock, expired or left by an ended login: the new holder takes it over.
            std::memset(entry->second.updater, 0, sizeof(entry->second.updater));
            userName.copy(entry->second.updater, sizeof(entry->second.updater) - 1);
            entry->second.updaterAddress = client.clientIp;
            entry->second.updateInProgress = 1;
            m_commonData.configFileLockDeadline[key] = now + kConfigFileLockSeconds;
            m_commonData.configFileLockHolder[key] = me;
        } else if (finishing && entry != map.end()) {
            frame.copy(17, entry->second.installer, 16);
            entry->second.installer[15] = '\0';
            entry->second.updateInProgress = 0;
            m_commonData.configFileLockDeadline.erase(key);
            m_commonData.configFileLockHolder.erase(key);
            install = true;
        }
    }
    if (!install) return sendMessage(client.socket, message, length, false);
    CCommonData& common = m_commonData;
    // The answer is for this login: not for whoever holds its number once
    // the work is done, nor for the next login on its connection.
    const LoginRef requester = client.login();
    if (id == kLanguagePackFileKind) {
        LanguagePackJob job;
        job.operation = operation;
        job.time = frame.raw32(13);
        // The pack's row and alarm name the user this login recorded, as its
        // answer does (the lock holder's name), not the message's field.
        userName.copy(job.user, sizeof(job.user) - 1);
        common.configFileWorker.post(
            [&common, requester, job] { HandleCopyConfigFileLanguages(common, requester, job); });
        return 0;
    }
    // The copy runs on the one worker, in order with every other install.
    common.configFileWorker.post([&common, requester, id] { installConfigFile(common, requester, id); });
    return 0;
}

namespace {

constexpr size_t kListCountAt = 108;
constexpr size_t kListHeaderLen = 110;
constexpr size_t kMaxListRecords = 80;
constexpr size_t kRecordLen = sizeof(sSysOneConfigFileInfo);

}  // namespace

int COMCMsgProcess::HandleSysConfigFilesListOnServer(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleSysConfigFilesListOnServer len %d", length);
    ValidateSysConfigFilesListOnServer(message, length);
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if (length > sizeof(WEXLCHeader)) {
        TRACE_LOG(56, " SysConfigFilesInfo Report from GU");
        if ((kinds & accesstable::Card) == 0) return -1;
        // The card's own report, asked by a download order or not: it stores
        // the card's rows, from its confirmed address, so many a minute.
        if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
        if (!admitHistoryReport(client, message)) return 0;
        return HandleSysConfigFilesInfo(client, message, length);
    }
    TRACE_LOG(56, " SysConfigFilesInfo Report from ACP");
    if ((kinds & accesstable::Administrators) == 0) return -1;

    std::vector<configFileInfo> entries;
    {
        CStdMutexLock guard(m_commonData.configFileLock);
        for (const auto& entry : m_commonData.configFileMap) entries.push_back(entry.second);
    }
    // The map is keyed big-endian: sort by the id itself.
    std::sort(entries.begin(), entries.end(), [](const configFileInfo& a, const configFileInfo& b) {
        return ntohs(a.fileId) < ntohs(b.fileId);
    });
    if (entries.size() > kMaxListRecords) entries.resize(kMaxListRecords);

    std::vector<char> answer(kListHeaderLen + kRecordLen * entries.size(), 0);
    wire::Writer out(answer.data(), answer.size());
    wire::Reader(message, length).copy(0, answer.data(), sizeof(WEXLCHeader));
    for (size_t i = 0; i < entries.size(); ++i) {
        sSysOneConfigFileInfo record{};
        std::memcpy(&record, &entries[i], kRecordLen);
        if (ntohs(entries[i].fileId) > 5) m_database.fillOMCLanguagePacksFileInfo(record);
        out.record(kListHeaderLen, kRecordLen, i).bytes(0, &record, kRecordLen);
    }
    out.u16(kListCountAt, static_cast<uint16_t>(entries.size()));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(answer.data()), MSG_GROUP_SYSTEM_UPDATES, 11, MSG_PEER_ACP);
    return sendMessage(client.socket, answer.data(), static_cast<uint16_t>(answer.size()), false);
}

int COMCMsgProcess::HandleSysConfigFilesInfo(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "Inside HandleSysConfigFilesInfo msg len %d", length);
    ValidateSysConfigFilesInfo(message, length);
    std::string name = "N/A";
    uint16_t cardId = 0;  // big-endian
    auto card = m_commonData.cardsBySocket.find(client.socket);
    if (card != m_commonData.cardsBySocket.end() && card->second != nullptr) {
        name.assign(card->second->cardName, strnlen(card->second->cardName, 19));
        cardId = card->second->cardId;
    }
    m_database.cleanConfigFilesTableForVOZOCard(cardId);

    const wire::Reader in(message, length);
    // Only records the message holds: zeros past its end are no report.
    const size_t held = (length - kListHeaderLen) / kRecordLen;
    const size_t records = std::min<size_t>({in.u16(kListCountAt), kMaxListRecords, held});
    // One alarm per record that differs, raised once the report is stored.
    RecordAlarms alarms;
    for (size_t i = 0; i < records; ++i) {
        sSysOneConfigFileInfo record;
        in.record(kListHeaderLen, kRecordLen, i).copy(0, &record, kRecordLen);
        const uint16_t id = ntohs(record.fileId);
        const char* fileName = configFileName(id);
        if (fileName == nullptr) {
            alarms.note(165, cardId, 0, 2, 0, "GU name <%s>: Unknown system configuration file id <%d>", name.c_str(),
                        id);
            continue;
        }
        configFileInfo entry{};
        bool known = false;
        {
            CStdMutexLock guard(m_commonData.configFileLock);
            auto found = m_commonData.configFileMap.find(record.fileId);
            if (found != m_commonData.configFileMap.end()) {
                entry = found->second;
                known = true;
            }
        }
        if (!known) {
            alarms.note(165, cardId, 0, 2, 0, "GU name <%s>: <%s> configuration file is not configured in system",
                        name.c_str(), fileName);
            continue;
        }
        const uint32_t recordTime = record.installTime;
        const uint32_t recordLanguage = record.languageCode;
        if (record.version != entry.version || recordTime != entry.installTime ||
            recordLanguage != entry.languageCode) {
            if (id == kLanguagePackFileKind)
                alarms.note(168, cardId, 0, 2, 0,
                            "GU <%s>: active language pack does not match system's. GU: Language <%s> Version "
                            "<%d>. SYS: Language  <%s> Version <%d>",
                            name.c_str(), languageIdToString(ntohl(recordLanguage)).c_str(), record.version,
                            std::string(entry.languageName, strnlen(entry.languageName, 31)).c_str(), entry.version);
            else
                alarms.note(165, cardId, 0, 2, 0, "GU name <%s>: <%s> configuration file is different from system",
                            name.c_str(), fileName);
        }
        m_database.UpdateConfigFileVersion(cardId, record);
    }
    if (alarms.raise(*m_pTargetConfigDetector) != 0) sendAllAlarmMsgs(-1);
    return 0;
}

namespace {

constexpr size_t kDownloadFixedLen = 275;
constexpr size_t kMaxDownloadGateways = 2000;
constexpr size_t kDownloadCopyLen = kDownloadFixedLen + 2 * kMaxDownloadGateways;
constexpr size_t kDownloadOneGatewayLen = kDownloadFixedLen + 2;
constexpr size_t kFtpParamsAt = 11;
constexpr size_t kRequesterAt = 48;
constexpr uint16_t kRelayTargets = accesstable::LoggedInAcp | accesstable::LoggedInConfigTool;
constexpr size_t kProgressFixedLen = 115;
// Fields of the download list and of its progress report.
constexpr size_t kDirectionAt = 8;
constexpr size_t kResultAt = 9;
constexpr size_t kTargetAt = 11;
constexpr size_t kCardIdAt = 111;
constexpr size_t kFileCountAt = 111;
constexpr size_t kFirstFileAt = 113;
constexpr size_t kGatewayCountAt = 273;
// Within one progress record.
constexpr size_t kRecordDoneAt = 0;
constexpr size_t kRecordFileAt = 1;
constexpr size_t kRecordErrorAt = 11;

}  // namespace

int COMCMsgProcess::HandleSysConfigFilesListForDownload(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateSysConfigFilesListForDownload(message, length) (the check of its row).
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    wire::Writer frame(message, length);
    const uint8_t direction = frame.u8(kDirectionAt);
    if (direction == 4) {
        TRACE_LOG(56, "HandleSysConfigFilesListForDownload. num of gus %d msgDirection %d updatefileIDNum %d "
                  "updatedFileIdList[0] %d",
                  frame.u16(kGatewayCountAt), direction, frame.u16(kFileCountAt), frame.u16(kFirstFileAt));
        if ((kinds & accesstable::Card) == 0) return -1;
        const int16_t result = static_cast<int16_t>(frame.u16(kResultAt));
        const uint16_t firstFile = frame.u16(kFirstFileAt);
        if (result == 0 && firstFile > 5) {
            // A card records the pack on itself only, from its confirmed address.
            const uint16_t gateway = frame.raw16(kDownloadFixedLen);
            if (reportsOwnCard(client, message, ntohs(gateway)) &&
                cardAtConfirmedAddress(client, "changes of stored configuration"))
                m_database.setGuLanguagePackFileInfo(firstFile, gateway);
        }
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 12, MSG_PEER_ACP);
        frame.u8(kDirectionAt, 5);
        const uint32_t requester = frame.u32(kRequesterAt);
        if (requester != 0) return relayToClient(static_cast<int>(requester), kRelayTargets, message, length);
        send2AllACPs(message, length, -1);
        return 0;
    }
    if ((kinds & accesstable::Administrators) == 0) return -1;

    // Only the ids the received message holds, at most 2000.
    const size_t received = std::min<size_t>(length, kDownloadCopyLen);
    std::vector<char> copy(kDownloadCopyLen, 0);
    frame.copy(0, copy.data(), received);
    const size_t gateways =
        std::min<size_t>({frame.u16(kGatewayCountAt), kMaxDownloadGateways, (received - kDownloadFixedLen) / 2});
    std::vector<uint16_t> ids(gateways);
    for (size_t i = 0; i < gateways; ++i) ids[i] = frame.record(kDownloadFixedLen, 2, i).raw16(0);

    char* order = copy.data();
    wire::Writer orderOut(copy.data(), copy.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(order), MSG_GROUP_SYSTEM_UPDATES, 12, MSG_PEER_ACP);
    orderOut.u16(kGatewayCountAt, 1);
    FTPSeverParameters ftp{};
    FillFTPServerParameters(client.socket, ftp);
    orderOut.bytes(kFtpParamsAt, &ftp, sizeof(ftp));
    OPENSSL_cleanse(&ftp, sizeof(ftp));
    if (gateways == 0) return 0;

    // A gateway away from its confirmed address gets no file-transfer login:
    // answered as not connected.
    ConfirmedAddresses confirmed = confirmedCardAddresses();
    for (uint16_t gateway : ids) {
        TRACE_LOG(56, "HandleSysConfigFilesListForDownload GuId %d", ntohs(gateway));
        orderOut.raw16(kDownloadFixedLen, gateway);
        int16_t result = -45;
        auto card = m_commonData.cardMap.find(gateway);
        if (card != m_commonData.cardMap.end() && card->second.onlineStatus != 2) {
            result = -9;
            if (card->second.onlineStatus == 1 && card->second.socket > 0 &&
                gatewayAtConfirmedAddress(card->second, confirmed, "the file-transfer login")) {
                orderOut.u8(offsetof(WEXLCHeader, msgDest), 0);
                orderOut.u8(kDirectionAt, 3);
                orderOut.u32(kRequesterAt, static_cast<uint32_t>(client.socket));
                if (sendMessage(card->second.socket, order, kDownloadOneGatewayLen, false) == 0) result = 0;
            }
        }
        answerDownloadOrder(client.socket, order, result);
    }
    OPENSSL_cleanse(copy.data(), copy.size());
    return 0;
}

void COMCMsgProcess::answerDownloadOrder(int socket, const char* order, int16_t result)
{
    // The answer to the client never carries the system password.
    char answer[kDownloadOneGatewayLen];
    std::memcpy(answer, order, sizeof(answer));
    wire::Writer out(answer, sizeof(answer));
    out.u16(kResultAt, static_cast<uint16_t>(result));
    out.u8(offsetof(WEXLCHeader, msgDest), MSG_PEER_ACP);
    out.u8(kDirectionAt, 2);
    out.fill(kFtpParamsAt + offsetof(FTPSeverParameters, password), sizeof(FTPSeverParameters::password));
    sendMessage(socket, answer, sizeof(answer), false);
    OPENSSL_cleanse(answer, sizeof(answer));
}

bool COMCMsgProcess::refuseDownloadOrder(int socket, const char* message, unsigned short length, int16_t result)
{
    // A client's order (a gateway's answer says 4), each of its gateways
    // answered with the result; no file-transfer login in the answers.
    if (length < kDownloadFixedLen || static_cast<uint8_t>(message[kDirectionAt]) == 4) return false;
    const size_t received = std::min<size_t>(length, kDownloadCopyLen);
    std::vector<char> copy(kDownloadCopyLen, 0);
    std::memcpy(copy.data(), message, received);
    wire::Writer order(copy.data(), copy.size());
    const size_t gateways =
        std::min<size_t>({order.u16(kGatewayCountAt), kMaxDownloadGateways, (received - kDownloadFixedLen) / 2});
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(copy.data()), MSG_GROUP_SYSTEM_UPDATES, 12, MSG_PEER_ACP);
    order.fill(kFtpParamsAt, sizeof(FTPSeverParameters));
    order.u16(kGatewayCountAt, 1);
    std::vector<uint16_t> ids(gateways);
    for (size_t i = 0; i < gateways; ++i) ids[i] = order.record(kDownloadFixedLen, 2, i).raw16(0);
    for (uint16_t gateway : ids) {
        order.raw16(kDownloadFixedLen, gateway);
        answerDownloadOrder(socket, copy.data(), result);
    }
    return gateways != 0;
}

int COMCMsgProcess::HandleSysConfigFilesListForDLoadProgress(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateSysConfigFilesListForDLoadProgress(message, length) (the check of its row).
    // A card reports its own download: progress under another card's id is
    // neither passed on nor recorded.
    const wire::Reader in(message, length);
    if (!reportsOwnCard(client, message, in.u16(kCardIdAt))) return 0;
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 13, MSG_PEER_ACP);
    const uint32_t target = in.u32(kTargetAt);
    if (target != 0)
        relayToClient(static_cast<int>(target), kRelayTargets, message, length);
    else
        send2AllACPs(message, length, -1);

    // The files' rows are stored from the card's confirmed address only.
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    const uint16_t cardId = in.raw16(kCardIdAt);  // big-endian
    const size_t records =
        std::min<size_t>({in.u16(kFirstFileAt), kMaxListRecords, (length - kProgressFixedLen) / kRecordLen});
    const int16_t error = static_cast<int16_t>(in.u16(kResultAt));
    for (size_t i = 0; i < records; ++i) {
        const wire::Reader record = in.record(kProgressFixedLen, kRecordLen, i);
        const int16_t recordError = static_cast<int16_t>(record.u16(kRecordErrorAt));
        TRACE_LOG(51, "HandleSysConfigFilesListForDLoadProgress  error= %hi %hi", error, recordError);
        if (record.u8(kRecordDoneAt) != 1 || recordError != 0) continue;
        const uint16_t fileId = record.raw16(kRecordFileAt);
        sSysOneConfigFileInfo held{};
        {
            CStdMutexLock guard(m_commonData.configFileLock);
            auto entry = m_commonData.configFileMap.find(fileId);
            if (entry == m_commonData.configFileMap.end()) continue;
            std::memcpy(&held, &entry->second, kRecordLen);
        }
        m_database.UpdateConfigFileVersion(cardId, held);
    }
    return 0;
}

int COMCMsgProcess::HandleGULanguagePackAcpREquestFromOMC(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidatesLanguagePackListOnDesksetMsg(message, length) (the check of its row).
    TRACE_LOG(50, "OMCMsgProcess::HandleGULanguagePackAcpREquestFromOMC");
    constexpr size_t kFirstRecord = 112;
    constexpr size_t kPackRecordLen = sizeof(sOneGULanguagePackInfo);
    // Records are filled in place: only those inside the received message.
    wire::Writer frame(message, length);
    const size_t records = std::min<size_t>(frame.u32(kListCountAt), (length - kFirstRecord) / kPackRecordLen);
    for (size_t i = 0; i < records; ++i) {
        wire::Writer entry = frame.record(kFirstRecord, kPackRecordLen, i);
        sOneGULanguagePackInfo record;
        entry.copy(0, &record, kPackRecordLen);
        m_database.fillGuLanguagePackFileInfo(record);
        entry.bytes(0, &record, kPackRecordLen);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 14, MSG_PEER_ACP);
    return sendMessage(client.socket, message, length, false);
}
