// System configuration file updates (23/9): the per-file update lock and the
// hand-over of a finished upload to the configuration-file worker.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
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
#include "wexlMsgHeader.h"

namespace {

constexpr uint8_t kBeginUpdate = 1;
constexpr uint8_t kUpdateDone = 0;
constexpr uint8_t kRemove = 3;
// Result code of a refused begin request, written by putResult next to the name and address of the
// current holder.
constexpr int16_t kFileLocked = -79;

// Stores the result at bytes 33 and 34, low byte first, whatever the host order. -79 is 0xFFB1, so
// byte 33 gets 0xB1 and byte 34 gets 0xFF. The download messages further down carry their result
// at byte 9 in big-endian order instead, so this helper does not fit them.
void putResult(char* message, int16_t result)
{
    message[33] = static_cast<char>(result & 0xFF);
    message[34] = static_cast<char>((result >> 8) & 0xFF);
}

}  // namespace

// Byte 8 selects the operation. A begin request takes the per-file lock or is refused with the
// holder's details; done and remove release the lock and post the work to the worker. Requests
// that post nothing are answered at once with the same buffer, edited in place. An unknown
// operation, or a done or remove for an id without an entry, changes no lock and is echoed.
int COMCMsgProcess::HandleUpdateSysConfigFile(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleUpdateSysConfigFile");
    ValidateSysConfigFilesUpdatedToServerMsg(message, length);
    message[9] = 0;
    const uint8_t operation = static_cast<uint8_t>(message[8]);
    uint16_t key;  // the id as the map keys it (big-endian)
    std::memcpy(&key, message + 10, 2);
    const uint16_t id = ntohs(key);
    // Only the known files get a lock; any other id is echoed.
    if (id >= kConfigFileIdCount) return sendMessage(client.socket, message, length, false);

    bool install = false;
    {
        // The guard covers only the map and deadline work. The block ends before the reply is sent
        // or the job is posted, so a slow socket cannot hold up other users of the map.
        CStdMutexLock guard(m_commonData.configFileLock);
        auto& map = m_commonData.configFileMap;
        auto entry = map.find(key);
        const int64_t now = m_commonData.configFileClock();
        if (operation == kBeginUpdate) {
            auto deadline = m_commonData.configFileLockDeadline.find(key);
            // Held needs all of these: an entry, its flag at 1, and a deadline still in the
            // future. A flag without a deadline counts as free, and so does a deadline equal to
            // now. The requester's name is not compared, so a second begin from the same user
            // before the deadline is refused too.
            const bool held = entry != map.end() && entry->second.updateInProgress == 1 &&
                              deadline != m_commonData.configFileLockDeadline.end() && deadline->second > now;
            if (held) {
                std::memcpy(message + 35, entry->second.updater, 16);
                std::memcpy(message + 51, &entry->second.updaterAddress, 4);
                putResult(message, kFileLocked);
                FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 9, MSG_PEER_ACP);
            } else {
                if (entry == map.end()) {
                    // First update of this id: the entry starts zeroed, and the id and language
                    // code are stored in the byte order of the message, which is what later
                    // lookups and comparisons expect.
                    configFileInfo fresh{};
                    fresh.fileId = key;
                    std::memcpy(&fresh.languageCode, message + 105, 4);
                    fresh.recordLanguageCode = fresh.languageCode;
                    entry = map.emplace(key, fresh).first;
                }
                // An expired lock is free: the new holder takes it over.
                std::memcpy(entry->second.updater, message + 17, 16);
                // The field is 16 bytes and the message may fill all of them, so the last one is
                // overwritten and a name keeps at most 15 characters.
                entry->second.updater[15] = '\0';
                entry->second.updaterAddress = client.clientIp;
                entry->second.updateInProgress = 1;
                // The flag and the deadline are set together under the lock. Without the deadline
                // the flag alone would not hold the file.
                m_commonData.configFileLockDeadline[key] = now + kConfigFileLockSeconds;
            }
        } else if ((operation == kUpdateDone || operation == kRemove) && entry != map.end()) {
            std::memcpy(entry->second.installer, message + 17, 16);
            entry->second.installer[15] = '\0';
            entry->second.updateInProgress = 0;
            m_commonData.configFileLockDeadline.erase(key);
            install = true;
        }
    }
    if (!install) return sendMessage(client.socket, message, length, false);
    // The jobs capture the common data by reference and everything else by value, because they run
    // after this handler has returned and the message buffer may be reused by then. The common
    // data must outlive every queued job.
    CCommonData& common = m_commonData;
    const int socket = client.socket;
    // A language pack needs the operation, time and user from the message, so they are copied into
    // a job. The other files need only their id.
    if (id == kLanguagePackFileKind) {
        LanguagePackJob job;
        job.operation = operation;
        std::memcpy(&job.time, message + 13, 4);
        std::memcpy(job.user, message + 17, sizeof(job.user) - 1);
        common.configFileWorker.post([&common, socket, job] { HandleCopyConfigFileLanguages(common, socket, job); });
        return 0;
    }
    // The copy runs on the one worker, in order with every other install.
    common.configFileWorker.post([&common, socket, id] { installConfigFile(common, socket, id); });
    return 0;
}

namespace {

// The record count is the 16-bit value at 108, and the records follow directly at 110.
constexpr size_t kListHeaderLen = 110;
constexpr size_t kMaxListRecords = 80;
// Records are copied between messages and structs as raw bytes, so the struct layout is the
// message layout. Changing a field changes the protocol.
constexpr size_t kRecordLen = sizeof(sSysOneConfigFileInfo);

}  // namespace

// One message type serves two senders, told apart by length. Anything longer than the bare header
// is a card's report and goes to HandleSysConfigFilesInfo; a bare header is a request for the
// list. A sender of the wrong kind gets -1 and no answer.
int COMCMsgProcess::HandleSysConfigFilesListOnServer(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleSysConfigFilesListOnServer len %d", length);
    ValidateSysConfigFilesListOnServer(message, length);
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if (length > sizeof(WEXLCHeader)) {
        TRACE_LOG(56, " SysConfigFilesInfo Report from GU");
        if ((kinds & accesstable::Card) == 0) return -1;
        return HandleSysConfigFilesInfo(client, message, length);
    }
    TRACE_LOG(56, " SysConfigFilesInfo Report from ACP");
    if ((kinds & accesstable::Administrators) == 0) return -1;

    std::vector<configFileInfo> entries;
    {
        // Entries are copied out so that sorting, database calls and sending run without the lock.
        CStdMutexLock guard(m_commonData.configFileLock);
        for (const auto& entry : m_commonData.configFileMap) entries.push_back(entry.second);
    }
    // The map is keyed big-endian: sort by the id itself.
    std::sort(entries.begin(), entries.end(), [](const configFileInfo& a, const configFileInfo& b) {
        return ntohs(a.fileId) < ntohs(b.fileId);
    });
    // The cut comes after the sort, so the lowest ids are the ones kept. It also bounds the
    // answer, whose length is cast to 16 bits: with 80 records that fits as long as a record is at
    // most 817 bytes.
    if (entries.size() > kMaxListRecords) entries.resize(kMaxListRecords);

    std::vector<char> answer(kListHeaderLen + kRecordLen * entries.size(), 0);
    std::memcpy(answer.data(), message, sizeof(WEXLCHeader));
    for (size_t i = 0; i < entries.size(); ++i) {
        sSysOneConfigFileInfo record{};
        // Copies the leading bytes of the entry, so configFileInfo must begin with the same fields
        // in the same layout as sSysOneConfigFileInfo.
        std::memcpy(&record, &entries[i], kRecordLen);
        if (ntohs(entries[i].fileId) > 5) m_database.fillOMCLanguagePacksFileInfo(record);
        std::memcpy(answer.data() + kListHeaderLen + kRecordLen * i, &record, kRecordLen);
    }
    const uint16_t count = htons(static_cast<uint16_t>(entries.size()));
    // With an empty map the answer is still sent: 110 bytes with a count of 0.
    std::memcpy(answer.data() + 108, &count, 2);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(answer.data()), MSG_GROUP_SYSTEM_UPDATES, 11, MSG_PEER_ACP);
    return sendMessage(client.socket, answer.data(), static_cast<uint16_t>(answer.size()), false);
}

// Compares each file a card reports with the system's entry and raises an alarm for an unknown id,
// a file not configured here, or a difference. The first two are skipped; the rest are written to
// the database.
int COMCMsgProcess::HandleSysConfigFilesInfo(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "Inside HandleSysConfigFilesInfo msg len %d", length);
    ValidateSysConfigFilesInfo(message, length);
    std::string name = "N/A";
    // Stays 0, with the name N/A, when no card is registered for this socket; the report is still
    // processed.
    uint16_t cardId = 0;  // big-endian
    auto card = m_commonData.cardsBySocket.find(client.socket);
    if (card != m_commonData.cardsBySocket.end() && card->second != nullptr) {
        name.assign(card->second->cardName, strnlen(card->second->cardName, 19));
        cardId = card->second->cardId;
    }
    // Must run before the loop, which writes the card's reported records one by one.
    m_database.cleanConfigFilesTableForVOZOCard(cardId);

    uint16_t count;
    std::memcpy(&count, message + 108, 2);
    // Only records the message holds: zeros past its end are no report.
    const size_t held = (length - kListHeaderLen) / kRecordLen;
    // The smallest of three limits wins: a count of 100 in a message holding 90 records gives 80.
    const size_t records = std::min<size_t>({ntohs(count), kMaxListRecords, held});
    CTargetConfigDetector& alarms = *m_pTargetConfigDetector;
    for (size_t i = 0; i < records; ++i) {
        sSysOneConfigFileInfo record;
        std::memcpy(&record, message + kListHeaderLen + kRecordLen * i, kRecordLen);
        const uint16_t id = ntohs(record.fileId);
        const char* fileName = configFileName(id);
        if (fileName == nullptr) {
            alarms.fillWEXLAlarm(165, cardId, 0, 2, 0, "GU name <%s>: Unknown system configuration file id <%d>",
                                 name.c_str(), id);
            sendAllAlarmMsgs(-1);
            continue;
        }
        // A copy taken under the lock, so the alarms and the database call below run without it.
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
            alarms.fillWEXLAlarm(165, cardId, 0, 2, 0, "GU name <%s>: <%s> configuration file is not configured in system",
                                 name.c_str(), fileName);
            sendAllAlarmMsgs(-1);
            continue;
        }
        const uint32_t recordTime = record.installTime;
        const uint32_t recordLanguage = record.languageCode;
        // Both sides hold these fields as they came in the message, so they are compared without
        // conversion. Only the language id is converted, for the alarm text.
        if (record.version != entry.version || recordTime != entry.installTime ||
            recordLanguage != entry.languageCode) {
            if (id == kLanguagePackFileKind)
                alarms.fillWEXLAlarm(168, cardId, 0, 2, 0,
                                     "GU <%s>: active language pack does not match system's. GU: Language <%s> Version "
                                     "<%d>. SYS: Language  <%s> Version <%d>",
                                     name.c_str(), languageIdToString(ntohl(recordLanguage)).c_str(), record.version,
                                     std::string(entry.languageName, strnlen(entry.languageName, 31)).c_str(),
                                     entry.version);
            else
                alarms.fillWEXLAlarm(165, cardId, 0, 2, 0, "GU name <%s>: <%s> configuration file is different from system",
                                     name.c_str(), fileName);
            sendAllAlarmMsgs(-1);
        }
        // Runs after a mismatch as well: the database records what the card reports, not what the
        // system expects.
        m_database.UpdateConfigFileVersion(cardId, record);
    }
    return 0;
}

namespace {

constexpr size_t kDownloadFixedLen = 275;
constexpr size_t kMaxDownloadGateways = 2000;
// Room for the fixed part and the longest list: 275 + 2 * 2000 = 4275 bytes. The gateway count
// sits at 273 and the 16-bit ids start at 275.
constexpr size_t kDownloadCopyLen = kDownloadFixedLen + 2 * kMaxDownloadGateways;
constexpr size_t kDownloadOneGatewayLen = kDownloadFixedLen + 2;
constexpr size_t kFtpParamsAt = 11;
constexpr size_t kRequesterAt = 48;
constexpr uint16_t kRelayTargets = accesstable::LoggedInAcp | accesstable::LoggedInConfigTool;
constexpr size_t kProgressFixedLen = 115;

// Reads through memcpy because the offsets are often odd, where a direct 16-bit access would be
// misaligned. Bytes 0x01 0x2C give 300.
uint16_t be16At(const char* message, size_t at)
{
    uint16_t value;
    std::memcpy(&value, message + at, 2);
    return ntohs(value);
}

uint32_t be32At(const char* message, size_t at)
{
    uint32_t value;
    std::memcpy(&value, message + at, 4);
    return ntohl(value);
}

}  // namespace

// Byte 8 gives the direction. A 4 is a card's answer, which is passed on to clients as 5. Any
// other value is an administrator's order, split into one message per gateway: each reachable card
// gets a 3, and the client gets a 2 with the result for every gateway.
int COMCMsgProcess::HandleSysConfigFilesListForDownload(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateSysConfigFilesListForDownload(message, length) (the check of its row).
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    const uint8_t direction = static_cast<uint8_t>(message[8]);
    if (direction == 4) {
        TRACE_LOG(56, "HandleSysConfigFilesListForDownload. num of gus %d msgDirection %d updatefileIDNum %d "
                  "updatedFileIdList[0] %d",
                  be16At(message, 273), direction, be16At(message, 111), be16At(message, 113));
        if ((kinds & accesstable::Card) == 0) return -1;
        const int16_t result = static_cast<int16_t>(be16At(message, 9));
        const uint16_t firstFile = be16At(message, 113);
        // Only a successful download of a file with an id above 5 is recorded. The file id is
        // passed in host order, the gateway id as it stands in the message.
        if (result == 0 && firstFile > 5) {
            uint16_t gateway;
            std::memcpy(&gateway, message + 275, 2);
            m_database.setGuLanguagePackFileInfo(firstFile, gateway);
        }
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 12, MSG_PEER_ACP);
        message[8] = 5;
        // The order sent to a card carries the requesting client's socket in this field, so the
        // answer can be routed back to that client. Zero means no particular requester, and the
        // answer goes to all ACPs.
        const uint32_t requester = be32At(message, kRequesterAt);
        if (requester != 0) return relayToClient(static_cast<int>(requester), kRelayTargets, message, length);
        send2AllACPs(message, length, -1);
        return 0;
    }
    if ((kinds & accesstable::Administrators) == 0) return -1;

    // Only the ids the received message holds, at most 2000.
    const size_t received = std::min<size_t>(length, kDownloadCopyLen);
    std::vector<char> copy(kDownloadCopyLen, 0);
    std::memcpy(copy.data(), message, received);
    // A length of 279 leaves (279 - 275) / 2 = 2 ids, so a count of 10 is cut to 2.
    const size_t gateways =
        std::min<size_t>({be16At(message, 273), kMaxDownloadGateways, (received - kDownloadFixedLen) / 2});
    // The ids stay big-endian because cardMap is looked up with them in that form.
    std::vector<uint16_t> ids(gateways);
    for (size_t i = 0; i < gateways; ++i) std::memcpy(&ids[i], message + kDownloadFixedLen + 2 * i, 2);

    char* order = copy.data();
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(order), MSG_GROUP_SYSTEM_UPDATES, 12, MSG_PEER_ACP);
    const uint16_t one = htons(1);
    // The order is reused for every gateway with a list of exactly one id; the loop rewrites only
    // that id and the routing fields.
    std::memcpy(order + 273, &one, 2);
    FTPSeverParameters ftp{};
    FillFTPServerParameters(client.socket, ftp);
    std::memcpy(order + kFtpParamsAt, &ftp, sizeof(ftp));
    // A plain memset of a local that is not read again may be optimised away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(&ftp, sizeof(ftp));
    if (gateways == 0) return 0;

    std::vector<char> answer(kDownloadOneGatewayLen);
    for (uint16_t gateway : ids) {
        TRACE_LOG(56, "HandleSysConfigFilesListForDownload GuId %d", ntohs(gateway));
        std::memcpy(order + kDownloadFixedLen, &gateway, 2);
        // Each gateway ends with one of three results: -45 when it is not in the map or its status
        // is 2, -9 when it is known but not connected or the send failed, and 0 when the order was
        // sent.
        int16_t result = -45;
        auto card = m_commonData.cardMap.find(gateway);
        if (card != m_commonData.cardMap.end() && card->second.onlineStatus != 2) {
            result = -9;
            if (card->second.onlineStatus == 1 && card->second.socket > 0) {
                // Byte 3 is 0 towards a card and MSG_PEER_ACP towards the client. The answer is a
                // copy of the order, so it has to set its own value again below.
                order[3] = 0;
                order[8] = 3;
                const uint32_t requester = htonl(static_cast<uint32_t>(client.socket));
                std::memcpy(order + kRequesterAt, &requester, 4);
                if (sendMessage(card->second.socket, order, kDownloadOneGatewayLen, false) == 0) result = 0;
            }
        }
        // The answer to the client never carries the system password.
        std::memcpy(answer.data(), order, kDownloadOneGatewayLen);
        // Big-endian here, unlike putResult: -9 is 0xFFF7 and goes out as 0xFF 0xF7.
        const uint16_t resultBe = htons(static_cast<uint16_t>(result));
        std::memcpy(answer.data() + 9, &resultBe, 2);
        answer[3] = MSG_PEER_ACP;
        answer[8] = 2;
        // Cleared in the answer only. The order must keep the password for the next card in the
        // list.
        std::memset(answer.data() + kFtpParamsAt + offsetof(FTPSeverParameters, password), 0,
                    sizeof(FTPSeverParameters::password));
        sendMessage(client.socket, answer.data(), kDownloadOneGatewayLen, false);
    }
    OPENSSL_cleanse(copy.data(), copy.size());
    OPENSSL_cleanse(answer.data(), answer.size());
    return 0;
}

// Passes a card's progress report on to the requester, or to all ACPs when none is named, then
// updates the database for each file whose record shows a finished download. Relaying comes first
// and does not depend on the records.
int COMCMsgProcess::HandleSysConfigFilesListForDLoadProgress(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateSysConfigFilesListForDLoadProgress(message, length) (the check of its row).
    // A card reports its own download: progress under another card's id is
    // neither passed on nor recorded.
    if (!reportsOwnCard(client, message, be16At(message, 111))) return 0;
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 13, MSG_PEER_ACP);
    // In a progress message the requester's socket is at 11, not at kRequesterAt as in the
    // download messages.
    const uint32_t target = be32At(message, 11);
    if (target != 0)
        relayToClient(static_cast<int>(target), kRelayTargets, message, length);
    else
        send2AllACPs(message, length, -1);

    uint16_t cardId;  // big-endian
    std::memcpy(&cardId, message + 111, 2);
    const size_t records =
        std::min<size_t>({be16At(message, 113), kMaxListRecords, (length - kProgressFixedLen) / kRecordLen});
    const int16_t error = static_cast<int16_t>(be16At(message, 9));
    for (size_t i = 0; i < records; ++i) {
        const char* record = message + kProgressFixedLen + kRecordLen * i;
        const int16_t recordError = static_cast<int16_t>(be16At(record, 11));
        TRACE_LOG(51, "HandleSysConfigFilesListForDLoadProgress  error= %hi %hi", error, recordError);
        // Byte 0 of a record is its state, bytes 1 and 2 the file id and bytes 11 and 12 its
        // error. Only state 1 without an error is recorded; the message-wide error is just logged.
        if (record[0] != 1 || recordError != 0) continue;
        uint16_t fileId;
        std::memcpy(&fileId, record + 1, 2);
        // The progress record is not what gets stored. The system's own entry is copied and saved
        // for the card, since that is the file it has just fetched. An id no longer in the map is
        // skipped.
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

// Completes each language pack record from the database and returns the same message, at its
// received length, to the client that sent it.
int COMCMsgProcess::HandleGULanguagePackAcpREquestFromOMC(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidatesLanguagePackListOnDesksetMsg(message, length) (the check of its row).
    TRACE_LOG(50, "OMCMsgProcess::HandleGULanguagePackAcpREquestFromOMC");
    constexpr size_t kFirstRecord = 112;
    constexpr size_t kPackRecordLen = sizeof(sOneGULanguagePackInfo);
    // Records are filled in place: only those inside the received message.
    const size_t records = std::min<size_t>(be32At(message, 108), (length - kFirstRecord) / kPackRecordLen);
    for (size_t i = 0; i < records; ++i) {
        sOneGULanguagePackInfo record;
        // Works on a local copy and writes it back, since a record inside the byte buffer need not
        // be aligned for its struct.
        std::memcpy(&record, message + kFirstRecord + kPackRecordLen * i, kPackRecordLen);
        m_database.fillGuLanguagePackFileInfo(record);
        std::memcpy(message + kFirstRecord + kPackRecordLen * i, &record, kPackRecordLen);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 14, MSG_PEER_ACP);
    return sendMessage(client.socket, message, length, false);
}
