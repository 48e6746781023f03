// Radio alias databases: versions installed, modified and removed (with the
// peer mirror), listed in chunks, the active one per radio listed, downloads
// handed to the gateways of the radios and their answers relayed back.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "environment.h"
#include "fileCopy.h"
#include "liveModel.h"
#include "log.h"
#include "msgNetworkTables.h"
#include "msgReleaseLoad.h"
#include "omcMsgProcess.h"
#include "releaseStore.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessAliasDb";
constexpr const char* kAliasFolder = "/home/wexl/RadioPhoneBook/";

constexpr int8_t ERROR_ILLEGAL_NAME = -27;
constexpr int16_t RESULT_UNKNOWN_RESOURCE = -3;
constexpr int16_t RESULT_GATEWAY_OFFLINE = -9;

// Chunked lists of group 23: first/last flags at 12/13, count u16 at 114.
constexpr size_t kListHead = 116;
constexpr size_t kListPerMsg = 24;
constexpr size_t kListFirst = 12;
constexpr size_t kListLast = 13;
constexpr size_t kListCount = 114;
constexpr size_t kVersionEntry = sizeof(RadioAliasDBVersionInfo);
constexpr size_t kActiveEntry = 190;
static_assert(kVersionEntry == 201, "version record");
static_assert(kListHead + kListPerMsg * kVersionEntry == 4940, "version list message");
static_assert(kListHead + kListPerMsg * kActiveEntry == 4676, "active alias list message");
static_assert(sizeof(sRadioPhBookInfoPerResource) <= kActiveEntry, "active alias entry");

// Download (23/3).
constexpr size_t kDlNameFrom = offsetof(sGlobalAliasDBDownloadMsg, fileTimeStamp);  // time stamp and name, copied as they came
constexpr size_t kDlName = offsetof(sGlobalAliasDBDownloadMsg, name);
constexpr size_t kDlNameEnd = 90;
constexpr size_t kDlRequester = 90;  // the last bytes of the name field carry the asking socket
constexpr size_t kDlCount = offsetof(sGlobalAliasDBDownloadMsg, resNum);
constexpr size_t kDlFtp = offsetof(sGlobalAliasDBDownloadMsg, reserved2);  // the FTP parameters, in the spare room
constexpr size_t kDlEntries = offsetof(sGlobalAliasDBDownloadMsg, resId);
constexpr size_t kDlEntry = sizeof(sGlobalAliasDBDownloadMsg::resId) + sizeof(sGlobalAliasDBDownloadMsg::result);
constexpr size_t kDlLen = sizeof(sGlobalAliasDBDownloadMsg);
constexpr size_t kDlResult = offsetof(sGlobalAliasDBDownloadMsg, result);
static_assert(kDlNameFrom == 13, "download time stamp");
static_assert(kDlName == 17, "download name");
static_assert(kDlCount == 94, "download count");
static_assert(kDlFtp == 98, "download spare room");
static_assert(kDlEntries == 198 && kDlEntry == 4, "download entry");
static_assert(kDlResult == 200, "download result");
static_assert(kDlLen == 202, "download message");
static_assert(kDlFtp + sizeof(FTPSeverParameters) <= kDlEntries, "FTP parameters in the spare room");
static_assert(offsetof(WEXLOmcRadioAliasDBVersionMsg, verName) == 117, "version name");
static_assert(sizeof(RadioAliasDBVersionInfo) == 201 && offsetof(RadioAliasDBVersionInfo, description) == 57,
              "version record layout");

constexpr uint16_t kClients = accesstable::Administrators;


std::string aliasFolder() { return feldrundPath(kAliasFolder); }

// `count` entries of `entrySize` (zero-padded from `recordSize`) in chunks of 24.
void sendAliasChunks(COMCMsgSender& sender, int socket, uint8_t msgId, uint32_t serverValue, const char* records,
                     size_t recordSize, size_t count, size_t entrySize)
{
    size_t next = 0;
    bool first = true;
    do {
        const size_t n = std::min(kListPerMsg, count - next);
        std::vector<char> buffer(kListHead + kListPerMsg * entrySize, 0);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer.data()), MSG_GROUP_SYSTEM_UPDATES, msgId, MSG_PEER_ACP);
        wire::Writer out(buffer.data(), buffer.size());
        out.raw32(8, serverValue);
        out.u8(kListFirst, first ? 1 : 0);
        out.u8(kListLast, next + n == count ? 1 : 0);
        out.u16(kListCount, static_cast<uint16_t>(n));
        for (size_t i = 0; i < n; ++i)
            out.record(kListHead, entrySize, i).bytes(0, records + (next + i) * recordSize, recordSize);
        sender.sendMessage(socket, buffer.data(), static_cast<uint16_t>(kListHead + n * entrySize), false);
        next += n;
        first = false;
    } while (next < count);
}

// A version name that is one plain path component of the alias folder.
bool isValidAliasDBName(const std::string& name)
{
    return name.size() < sizeof(WEXLOmcRadioAliasDBVersionMsg::verName) && isValidReleaseName(name);
}

}  // namespace

int COMCMsgProcess::HandleInstallRadioAliasDBVersion(ClientData& client, char* message, unsigned short length)
{
    ValidateInstallRadioAliasDBMsg(message, length);
    WEXLOmcRadioAliasDBVersionMsg msg;
    std::memcpy(&msg, message, sizeof(msg));
    const std::string name = wire::fieldText(msg.verName);
    const bool modify = msg.header.MsgID == 7;
    TRACE_LOG(50, "HandleInstallRadioAliasDBVersion %s {%s}", modify ? "modify" : "install", name.c_str());
    if (!isValidAliasDBName(name)) {
        msg.result = ERROR_ILLEGAL_NAME;
    } else if (modify) {
        m_database.UpdateRadioAliasDBVersion(msg);
    } else {
        m_database.AddRadioAliasDBVersion(msg);
    }
    if (msg.result == 0) {
        std::vector<char> copy(name.begin(), name.end());
        copy.push_back('\0');
        initInstallRemoveAliasDBRemote(copy.data(), 2);
    }
    std::memcpy(message, &msg, sizeof(msg));
    sendMessage(client.socket, message, length, false);
    return msg.result;
}

int COMCMsgProcess::HandleModifyRadioAliasDBVersion(ClientData& client, char* message, unsigned short length)
{
    return HandleInstallRadioAliasDBVersion(client, message, length);
}

int COMCMsgProcess::HandleRemoveRadioAliasDBVersion(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateRemoveRadioAliasDBMsg(message, length) (the check of its row).
    WEXLOmcRadioAliasDBVersionMsg msg;
    std::memcpy(&msg, message, sizeof(msg));
    const std::string name = wire::fieldText(msg.verName);
    TRACE_LOG(50, "HandleRemoveRadioAliasDBVersion {%s}", name.c_str());
    if (!isValidAliasDBName(name)) {
        msg.result = ERROR_ILLEGAL_NAME;
    } else {
        m_database.RemoveRadioAliasDBVersion(msg);
        // The folder goes with its row only.
        if (msg.result == 0) {
            removeVersionDir(aliasFolder() + name);
            std::vector<char> copy(name.begin(), name.end());
            copy.push_back('\0');
            initInstallRemoveAliasDBRemote(copy.data(), 1);
        }
    }
    std::memcpy(message, &msg, sizeof(msg));
    sendMessage(client.socket, message, length, false);
    return msg.result;
}

void COMCMsgProcess::SyncRadioAliasDBListToDir(std::vector<RadioAliasDBVersionInfo>& list)
{
    const std::string folder = aliasFolder();
    std::vector<RadioAliasDBVersionInfo> kept;
    kept.reserve(list.size());
    for (const RadioAliasDBVersionInfo& record : list) {
        const std::string name(record.verName, strnlen(record.verName, sizeof(record.verName)));
        // A stored name (an earlier release may have taken names that 23/5
        // refuses now) is looked for as one entry of the folder; a name that
        // would reach past that entry has no folder here.
        const bool oneEntry = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
        if (oneEntry && CheckIfFileExists(folder, name)) {
            kept.push_back(record);
            continue;
        }
        TRACE_LOG(51, "SyncRadioAliasDBListToDir: {%s} has no folder, removed", name.c_str());
        WEXLOmcRadioAliasDBVersionMsg gone;
        std::memset(&gone, 0, sizeof(gone));
        std::memcpy(gone.verName, record.verName, sizeof(gone.verName));
        m_database.RemoveRadioAliasDBVersion(gone);
    }
    list.swap(kept);
}

int COMCMsgProcess::HandleGetRadioAliasDBList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateGetRadioAliasDBListMsg(message, length) (the check of its row).
    std::vector<RadioAliasDBVersionInfo> list;
    m_database.GetRadioAliasDBList(list);
    SyncRadioAliasDBListToDir(list);
    sendAliasChunks(*this, client.socket, 8, m_commonData.confServerData.serverValue,
                    reinterpret_cast<const char*>(list.data()), kVersionEntry, list.size(), kVersionEntry);
    return 0;
}

int COMCMsgProcess::HandleGetGlobalAliasDBByRes(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateGetGlobalAliasDBByRes(message, length) (the check of its row).
    std::vector<sRadioPhBookInfoPerResource> records;
    m_database.GetRadioActiveAliasDBInfo(records);
    sendAliasChunks(*this, client.socket, 2, m_commonData.confServerData.serverValue,
                    reinterpret_cast<const char*>(records.data()), sizeof(sRadioPhBookInfoPerResource),
                    records.size(), kActiveEntry);
    return 0;
}

int COMCMsgProcess::HandleGlobalAliasDBDownload(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateGlobalAliasDBDownloadMsg(message, length) (the check of its row).
    const bool fromCard = (accesstable::senderKinds(client, m_commonData) & accesstable::Card) != 0;
    const wire::Reader in(message, length);
    if (fromCard) {
        if (length < kDlLen) throw Cerror(0, "Error in Global Alias DB Download Message length", kSourceName, __LINE__);
        const uint16_t resId = in.raw16(kDlEntries);
        const int16_t result = static_cast<int16_t>(in.u16(kDlResult));
        // The answer goes to whoever the server sent the order for.
        const uint32_t asked = answeredRequester(kDlRequester);
        wire::Writer(message, length).u32(kDlRequester, asked);
        const int requester = static_cast<int>(asked);
        TRACE_LOG(51, "HandleGlobalAliasDBDownload: resid=%d res=%d socket=%d", ntohs(resId), result, requester);
        // Only the card that carries the radio answers for it.
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, resId, where, 0) || where->second.card == nullptr ||
            where->second.card->socket != client.socket)
            throw Cerror(0, "alias download answer not from the radio's gateway", kSourceName, __LINE__);
        // The file the order named is the one the radio now has: a name or
        // time stamp of the answer's own is not stored.
        const bool asOrdered = m_answeredOrder.has_value() && m_answeredOrder->bytes.size() >= kDlNameEnd &&
                               std::memcmp(m_answeredOrder->bytes.data() + kDlNameFrom, message + kDlNameFrom,
                                           kDlNameEnd - kDlNameFrom) == 0;
        if (result == 0 && asOrdered) {
            sGlobalAliasDBDownloadMsg answer;
            std::memcpy(&answer, message, sizeof(answer));
            m_database.SetRadioActiveAliasDB(answer);
        }
        if (requester > 0) {
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 3, MSG_PEER_ACP);
            relayToClient(requester, kClients, message, length);
        }
        return 0;
    }

    const uint32_t count = in.u32(kDlCount);
    if (kDlEntries + kDlEntry * static_cast<size_t>(count) > length)
        throw Cerror(0, "Error in Global Alias DB Download: resources past the message", kSourceName, __LINE__);
    // The gateways fetch the named file over FTP: only a plain name of the alias folder.
    const std::string name = in.text(kDlName, kDlNameEnd - kDlName);
    if (name.size() == kDlNameEnd - kDlName || !isValidAliasDBName(name)) {
        TRACE_LOG(51, "HandleGlobalAliasDBDownload: illegal name refused");
        refuseAliasDownload(client.socket, message, length, ERROR_ILLEGAL_NAME);
        return ERROR_ILLEGAL_NAME;
    }
    std::vector<char> reply(message, message + length);
    wire::Writer replyOut(reply.data(), reply.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply.data()), MSG_GROUP_SYSTEM_UPDATES, 4, MSG_PEER_ACP);
    char order[kDlLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(order), MSG_GROUP_SYSTEM_UPDATES, 3, MSG_PEER_DA_OR_GU);
    wire::Writer orderOut(order, sizeof(order));
    orderOut.raw32(8, m_commonData.confServerData.serverValue);
    orderOut.u8(12, 1);
    in.copy(kDlNameFrom, order + kDlNameFrom, kDlNameEnd - kDlNameFrom);
    orderOut.u32(kDlRequester, static_cast<uint32_t>(client.socket));
    orderOut.u32(kDlCount, 1);
    FTPSeverParameters ftp{};
    FillFTPServerParameters(client.socket, ftp);
    orderOut.bytes(kDlFtp, &ftp, sizeof(ftp));

    // A gateway away from its confirmed address gets no file-transfer login:
    // answered as offline.
    ConfirmedAddresses confirmed = confirmedCardAddresses();
    for (uint32_t i = 0; i < count; ++i) {
        wire::Writer entry = replyOut.record(kDlEntries, kDlEntry, i);
        const uint16_t resId = entry.raw16(0);
        int16_t result = 0;
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, resId, where, 1)) {
            result = RESULT_UNKNOWN_RESOURCE;
        } else if (where->second.card == nullptr || where->second.card->socket <= 0 ||
                   where->second.card->onlineStatus != 1 ||
                   !gatewayAtConfirmedAddress(*where->second.card, confirmed, "the file-transfer login")) {
            result = RESULT_GATEWAY_OFFLINE;
        } else {
            entry.copy(0, order + kDlEntries, kDlEntry);
            sendMessage(where->second.card->socket, order, kDlLen, false);
        }
        entry.u16(2, static_cast<uint16_t>(result));
    }
    orderOut.fill(kDlFtp, sizeof(ftp));
    std::memset(&ftp, 0, sizeof(ftp));
    sendMessage(client.socket, reply.data(), length, false);
    return 0;
}

bool COMCMsgProcess::refuseAliasDownload(int socket, const char* message, unsigned short length, int16_t result)
{
    // Every resource the request holds gets the result; none is ordered.
    const wire::Reader in(message, length);
    const uint32_t count = in.u32(kDlCount);
    if (length < kDlEntries || kDlEntries + kDlEntry * static_cast<size_t>(count) > length) return false;
    std::vector<char> reply(message, message + length);
    wire::Writer replyOut(reply.data(), reply.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply.data()), MSG_GROUP_SYSTEM_UPDATES, 4, MSG_PEER_ACP);
    for (uint32_t i = 0; i < count; ++i) replyOut.record(kDlEntries, kDlEntry, i).u16(2, static_cast<uint16_t>(result));
    sendMessage(socket, reply.data(), length, false);
    return true;
}

int COMCMsgProcess::HandleRadioAliasDBReport(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateRadioAliasDBReport(message, length) (the check of its row).
    (void)length;
    sGuRadioAliasDbRprtMsg report;
    std::memcpy(&report, message, sizeof(report));
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    // A card reports on its own resources only: one row per resource it holds.
    CardData* own = senderCard(client);
    unsigned skipped = 0;
    auto keepOwn = [&](sRadioPhBookInfoPerResource* list, uint8_t& count, unsigned room) {
        const unsigned listed = std::min<unsigned>(count, room);
        unsigned kept = 0;
        for (unsigned i = 0; i < listed; ++i) {
            if (ownResource(own, list[i].resId) == nullptr) {
                ++skipped;
                continue;
            }
            list[kept++] = list[i];
        }
        count = static_cast<uint8_t>(kept);
    };
    keepOwn(report.first, report.firstNum, ALIAS_REPORT_FIRST_LIST);
    keepOwn(report.second, report.secondNum, ALIAS_REPORT_SECOND_LIST);
    if (skipped != 0) logForeignRecords(client, own, message, skipped);
    m_database.SetGUResActiveAliasDB(report);
    return 0;
}
