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

namespace {

// Answers client requests about radio alias databases and passes downloads between clients and
// gateways. Install, modify and remove change the database, tell the peer mirror and send the
// request back with its result filled in. Both lists are read from the database and cut into
// messages by one shared sender. A download becomes one order per radio that carries the client's
// socket number; the gateway's answer brings the number back, and that is how the client is found
// again, with no table of pending downloads kept here.
constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessAliasDb";
// Not a path to use directly: aliasFolder() passes it through feldrundPath first, and the code
// below builds its paths from that result.
constexpr const char* kAliasFolder = "/home/wexl/RadioPhoneBook/";

constexpr int8_t ERROR_ILLEGAL_NAME = -27;
// This and the next code go into the entry of one radio in the download reply, so one bad radio
// does not stop the orders for the others.
constexpr int16_t RESULT_UNKNOWN_RESOURCE = -3;
constexpr int16_t RESULT_GATEWAY_OFFLINE = -9;

// Chunked lists of group 23: first/last flags at 12/13, count u16 at 114.
constexpr size_t kListHead = 116;
// The static asserts below tie this number to the message sizes, for example 116 + 24 * 201 = 4940
// for the version list, so changing it means changing them as well.
constexpr size_t kListPerMsg = 24;
constexpr size_t kListFirst = 12;
constexpr size_t kListLast = 13;
constexpr size_t kListCount = 114;
constexpr size_t kVersionEntry = sizeof(RadioAliasDBVersionInfo);
// Width of one entry in the message, not of the record behind it: the record may be shorter and
// the rest of the entry stays zero.
constexpr size_t kActiveEntry = 190;
static_assert(kVersionEntry == 201, "version record");
static_assert(kListHead + kListPerMsg * kVersionEntry == 4940, "version list message");
static_assert(kListHead + kListPerMsg * kActiveEntry == 4676, "active alias list message");
static_assert(sizeof(sRadioPhBookInfoPerResource) <= kActiveEntry, "active alias entry");

// Download (23/3).
constexpr size_t kDlNameFrom = 13;    // time stamp and name, copied as they came
constexpr size_t kDlName = 17;
constexpr size_t kDlNameEnd = 90;
constexpr size_t kDlRequester = 90;
constexpr size_t kDlCount = 94;
constexpr size_t kDlFtp = 98;         // the FTP parameters, in the spare room after the count
constexpr size_t kDlEntries = 198;
// Two bytes of resource id, then two bytes of result, which is why the first result sits at 198 +
// 2 = 200.
constexpr size_t kDlEntry = 4;
// Length of a message with exactly one entry, 198 + 4; orders to gateways have this size and their
// answers must reach it.
constexpr size_t kDlLen = 202;
constexpr size_t kDlResult = 200;
static_assert(sizeof(sGlobalAliasDBDownloadMsg) == kDlLen, "download message");
static_assert(offsetof(sGlobalAliasDBDownloadMsg, resNum) == kDlCount, "download count");
static_assert(offsetof(sGlobalAliasDBDownloadMsg, name) == kDlName, "download name");
static_assert(offsetof(sGlobalAliasDBDownloadMsg, resId) == kDlEntries, "download entry");
static_assert(offsetof(sGlobalAliasDBDownloadMsg, result) == kDlResult, "download result");
static_assert(kDlFtp + sizeof(FTPSeverParameters) <= kDlEntries, "FTP parameters in the spare room");
static_assert(offsetof(WEXLOmcRadioAliasDBVersionMsg, verName) == 117, "version name");
static_assert(sizeof(RadioAliasDBVersionInfo) == 201 && offsetof(RadioAliasDBVersionInfo, description) == 57,
              "version record layout");

// The client kinds named when a gateway's download answer is relayed.
constexpr uint16_t kClients = accesstable::Administrators;

// Returns the two bytes in the order they arrived. Resource ids stay that way because the resource
// map is searched with the big-endian id; memcpy also allows an unaligned address.
uint16_t getRaw16(const char* at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}
uint32_t getBe32(const char* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return ntohl(v);
}
void putBe16(char* at, uint16_t value)
{
    const uint16_t be = htons(value);
    std::memcpy(at, &be, 2);
}
void putBe32(char* at, uint32_t value)
{
    const uint32_t be = htonl(value);
    std::memcpy(at, &be, 4);
}

// The version name of a 23/5-23/7 message (the check terminated it).
std::string versionName(const char* message)
{
    const char* name = message + offsetof(WEXLOmcRadioAliasDBVersionMsg, verName);
    return std::string(name, strnlen(name, sizeof(WEXLOmcRadioAliasDBVersionMsg::verName)));
}

std::string aliasFolder() { return feldrundPath(kAliasFolder); }

// `count` entries of `entrySize` (zero-padded from `recordSize`) in chunks of 24.
void sendAliasChunks(COMCMsgSender& sender, int socket, uint8_t msgId, uint32_t serverValue, const char* records,
                     size_t recordSize, size_t count, size_t entrySize)
{
    // The loop body runs before the test, so an empty list still produces one message, with count
    // 0 and both the first and last flags set. A list of 50 entries gives messages of 24, 24 and
    // 2.
    size_t next = 0;
    bool first = true;
    do {
        const size_t n = std::min(kListPerMsg, count - next);
        // The buffer has room for a full chunk and starts zeroed, which supplies the padding after
        // short records; only the used part is sent.
        std::vector<char> out(kListHead + kListPerMsg * entrySize, 0);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out.data()), MSG_GROUP_SYSTEM_UPDATES, msgId, MSG_PEER_ACP);
        std::memcpy(out.data() + 8, &serverValue, 4);
        out[kListFirst] = first ? 1 : 0;
        // Computed before next moves on: with 50 entries the third chunk has next = 48 and n = 2,
        // so 48 + 2 == 50 marks it as last.
        out[kListLast] = next + n == count ? 1 : 0;
        putBe16(out.data() + kListCount, static_cast<uint16_t>(n));
        // Source and target advance by different steps: records lie recordSize apart in memory and
        // entrySize apart in the message. recordSize must not exceed entrySize, or an entry would
        // run into the next one.
        for (size_t i = 0; i < n; ++i)
            std::memcpy(out.data() + kListHead + i * entrySize, records + (next + i) * recordSize, recordSize);
        sender.sendMessage(socket, out.data(), static_cast<uint16_t>(kListHead + n * entrySize), false);
        next += n;
        first = false;
    } while (next < count);
}

// A version name that is one plain path component of the alias folder.
bool isValidAliasDBName(const std::string& name)
{
    // The strict comparison keeps one byte of the field for the terminating NUL. Names that pass
    // are appended to the alias folder path, so the check has to come before any use of the name
    // as a path.
    return name.size() < sizeof(WEXLOmcRadioAliasDBVersionMsg::verName) && isValidReleaseName(name);
}

}  // namespace

// Serves both install and modify and tells them apart by message id 7. The work is done on a local
// copy of the message, and the outcome is read from its result field.
int COMCMsgProcess::HandleInstallRadioAliasDBVersion(ClientData& client, char* message, unsigned short length)
{
    ValidateInstallRadioAliasDBMsg(message, length);
    WEXLOmcRadioAliasDBVersionMsg msg;
    std::memcpy(&msg, message, sizeof(msg));
    const std::string name = versionName(message);
    const bool modify = msg.header.MsgID == 7;
    TRACE_LOG(50, "HandleInstallRadioAliasDBVersion %s {%s}", modify ? "modify" : "install", name.c_str());
    if (!isValidAliasDBName(name)) {
        msg.result = ERROR_ILLEGAL_NAME;
    } else if (modify) {
        m_database.UpdateRadioAliasDBVersion(msg);
    } else {
        m_database.AddRadioAliasDBVersion(msg);
    }
    // The peer is told only about a change that ended with result 0, so a refused name never
    // reaches it.
    if (msg.result == 0) {
        // The remote call is given a writable, NUL-terminated buffer, which the const string does
        // not offer. The second argument is 2 here and 1 for a removal.
        std::vector<char> copy(name.begin(), name.end());
        copy.push_back('\0');
        initInstallRemoveAliasDBRemote(copy.data(), 2);
    }
    // The reply is the request itself with the structure copied back over it; it keeps the
    // received length.
    std::memcpy(message, &msg, sizeof(msg));
    sendMessage(client.socket, message, length, false);
    return msg.result;
}

int COMCMsgProcess::HandleModifyRadioAliasDBVersion(ClientData& client, char* message, unsigned short length)
{
    // The message id is still in the header, so the shared handler takes its modify branch by
    // itself.
    return HandleInstallRadioAliasDBVersion(client, message, length);
}

int COMCMsgProcess::HandleRemoveRadioAliasDBVersion(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateRemoveRadioAliasDBMsg(message, length) (the check of its row).
    WEXLOmcRadioAliasDBVersionMsg msg;
    std::memcpy(&msg, message, sizeof(msg));
    const std::string name = versionName(message);
    TRACE_LOG(50, "HandleRemoveRadioAliasDBVersion {%s}", name.c_str());
    // This test guards a directory removal: the name is joined to the alias folder below, so it
    // must be a single plain component.
    if (!isValidAliasDBName(name)) {
        msg.result = ERROR_ILLEGAL_NAME;
    } else {
        m_database.RemoveRadioAliasDBVersion(msg);
        removeVersionDir(aliasFolder() + name);
        std::vector<char> copy(name.begin(), name.end());
        copy.push_back('\0');
        initInstallRemoveAliasDBRemote(copy.data(), 1);
    }
    std::memcpy(message, &msg, sizeof(msg));
    sendMessage(client.socket, message, length, false);
    return msg.result;
}

// The folders on disk decide which versions exist. A record without a folder leaves both the list
// and the database, so merely asking for the list can change stored data.
void COMCMsgProcess::SyncRadioAliasDBListToDir(std::vector<RadioAliasDBVersionInfo>& list)
{
    const std::string folder = aliasFolder();
    std::vector<RadioAliasDBVersionInfo> kept;
    kept.reserve(list.size());
    for (const RadioAliasDBVersionInfo& record : list) {
        const std::string name(record.verName, strnlen(record.verName, sizeof(record.verName)));
        // A name that cannot be a folder here has no folder either.
        if (isValidAliasDBName(name) && CheckIfFileExists(folder, name)) {
            kept.push_back(record);
            continue;
        }
        TRACE_LOG(51, "SyncRadioAliasDBListToDir: {%s} has no folder, removed", name.c_str());
        // The removal call takes a whole message, so a zeroed one is built that carries just the
        // name.
        WEXLOmcRadioAliasDBVersionMsg gone;
        std::memset(&gone, 0, sizeof(gone));
        std::memcpy(gone.verName, record.verName, sizeof(gone.verName));
        m_database.RemoveRadioAliasDBVersion(gone);
    }
    // Hands the surviving records to the caller in their former order.
    list.swap(kept);
}

int COMCMsgProcess::HandleGetRadioAliasDBList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateGetRadioAliasDBListMsg(message, length) (the check of its row).
    std::vector<RadioAliasDBVersionInfo> list;
    m_database.GetRadioAliasDBList(list);
    // Has to run before sending, because the chunk counts and the last flag are worked out from
    // the list's final size.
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
    // Goes out as 23/2. Record size and entry size differ here, so each record is followed by
    // zeros up to 190 bytes.
    sendAliasChunks(*this, client.socket, 2, m_commonData.confServerData.serverValue,
                    reinterpret_cast<const char*>(records.data()), sizeof(sRadioPhBookInfoPerResource),
                    records.size(), kActiveEntry);
    return 0;
}

// Handles both directions of a download. A card's message is an answer to store and relay; a
// message from another sender is a request to split into orders.
int COMCMsgProcess::HandleGlobalAliasDBDownload(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateGlobalAliasDBDownloadMsg(message, length) (the check of its row).
    const bool fromCard = (accesstable::senderKinds(client, m_commonData) & accesstable::Card) != 0;
    if (fromCard) {
        // The result occupies bytes 200 and 201, so a shorter answer could not be read in full.
        if (length < kDlLen) throw Cerror(0, "Error in Global Alias DB Download Message length", kSourceName, __LINE__);
        const uint16_t resId = getRaw16(message + kDlEntries);
        const int16_t result = static_cast<int16_t>(ntohs(getRaw16(message + kDlResult)));
        // This is the socket number the request branch wrote into the order. The value -1 means
        // there is no client to relay to.
        const int requester = static_cast<int>(getBe32(message + kDlRequester));
        TRACE_LOG(51, "HandleGlobalAliasDBDownload: resid=%d res=%d socket=%d", ntohs(resId), result, requester);
        // Only the card that carries the radio answers for it.
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, resId, where, 0) || where->second.card == nullptr ||
            where->second.card->socket != client.socket)
            throw Cerror(0, "alias download answer not from the radio's gateway", kSourceName, __LINE__);
        // The stored active database changes only when the gateway reports success; a failure is
        // just relayed to the requester.
        if (result == 0) {
            sGlobalAliasDBDownloadMsg answer;
            std::memcpy(&answer, message, sizeof(answer));
            m_database.SetRadioActiveAliasDB(answer);
        }
        if (requester != -1) {
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 3, MSG_PEER_ACP);
            relayToClient(requester, kClients, message, length);
        }
        return 0;
    }

    const uint32_t count = getBe32(message + kDlCount);
    // The count is widened before the multiplication, so a huge value cannot wrap around and pass.
    // With length 206, for example, a count of 2 fits exactly: 198 + 2 * 4.
    if (kDlEntries + kDlEntry * static_cast<size_t>(count) > length)
        throw Cerror(0, "Error in Global Alias DB Download: resources past the message", kSourceName, __LINE__);
    // Results are written into this copy, so the client gets its own list back with each radio id
    // next to its result.
    std::vector<char> reply(message, message + length);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply.data()), MSG_GROUP_SYSTEM_UPDATES, 4, MSG_PEER_ACP);
    // The gateways fetch the named file over FTP: only a plain name of the alias folder.
    const char* nameField = message + kDlName;
    const size_t nameLen = strnlen(nameField, kDlNameEnd - kDlName);
    // The field is 90 - 17 = 73 bytes. A name that fills it without a NUL is refused along with
    // names that are not plain folder names.
    if (nameLen == kDlNameEnd - kDlName || !isValidAliasDBName(std::string(nameField, nameLen))) {
        TRACE_LOG(51, "HandleGlobalAliasDBDownload: illegal name refused");
        // A bad name concerns the whole request, so every entry gets the same code and no gateway
        // is contacted.
        for (uint32_t i = 0; i < count; ++i)
            putBe16(reply.data() + kDlEntries + kDlEntry * i + 2, static_cast<uint16_t>(int16_t{ERROR_ILLEGAL_NAME}));
        sendMessage(client.socket, reply.data(), length, false);
        return ERROR_ILLEGAL_NAME;
    }
    // One order buffer serves all radios: everything but the entry at 198 is filled once, before
    // the loop.
    char order[kDlLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(order), MSG_GROUP_SYSTEM_UPDATES, 3, MSG_PEER_DA_OR_GU);
    const uint32_t serverValue = m_commonData.confServerData.serverValue;
    std::memcpy(order + 8, &serverValue, 4);
    order[12] = 1;
    std::memcpy(order + kDlNameFrom, message + kDlNameFrom, kDlNameEnd - kDlNameFrom);
    // Travels to the gateway and back, and the answer branch above uses it to find this client.
    putBe32(order + kDlRequester, static_cast<uint32_t>(client.socket));
    putBe32(order + kDlCount, 1);
    FTPSeverParameters ftp{};
    FillFTPServerParameters(client.socket, ftp);
    std::memcpy(order + kDlFtp, &ftp, sizeof(ftp));

    for (uint32_t i = 0; i < count; ++i) {
        char* entry = reply.data() + kDlEntries + kDlEntry * i;
        const uint16_t resId = getRaw16(entry);
        int16_t result = 0;
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, resId, where, 1)) {
            result = RESULT_UNKNOWN_RESOURCE;
        } else if (where->second.card == nullptr || where->second.card->socket <= 0 ||
                   where->second.card->onlineStatus != 1) {
            result = RESULT_GATEWAY_OFFLINE;
        } else {
            // Copied before the result is written into the entry, so the gateway sees the entry as
            // the client sent it.
            std::memcpy(order + kDlEntries, entry, kDlEntry);
            sendMessage(where->second.card->socket, order, kDlLen, false);
        }
        // A 0 here says only that the order was handed to the gateway. Whether the radio took the
        // database follows later in the gateway's own 23/3 answer.
        putBe16(entry + 2, static_cast<uint16_t>(result));
    }
    std::memset(order + kDlFtp, 0, sizeof(ftp));
    std::memset(&ftp, 0, sizeof(ftp));
    sendMessage(client.socket, reply.data(), length, false);
    return 0;
}

// Stores the active alias database that a gateway reports; no answer is sent.
int COMCMsgProcess::HandleRadioAliasDBReport(ClientData&, char* message, unsigned short length)
{
    // The dispatcher has run ValidateRadioAliasDBReport(message, length) (the check of its row).
    sGuRadioAliasDbRprtMsg report;
    std::memcpy(&report, message, sizeof(report));
    m_database.SetGUResActiveAliasDB(report);
    return 0;
}
