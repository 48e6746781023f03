// The release catalogue of the gateways (14/0-14/4) and of the dispatch
// application (22/0-22/3): install, remove, activate, list.
#include <cstring>
#include <exception>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "fileCopy.h"
#include "log.h"
#include "msgReleaseList.h"
#include "omcMsgProcess.h"
#include "releaseStore.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// Keeps each software release as two halves, a database row and a folder of files, and answers the
// requests that change or list them. Install and remove take the name out of the message, let
// releaseDirectory turn it into a folder path, and then work on files and row in an order meant to
// keep the two in step. These handlers and the activate handler write a result byte into the
// request buffer and send that same buffer back as the reply. The two list handlers build a
// separate reply whose length depends on the number of rows. Database exceptions are caught in the
// handlers, so the client still gets an answer.
constexpr size_t kResultAt = 8;
constexpr size_t kNameAt = 9;
constexpr size_t kNameLen = 20;
constexpr size_t kDescriptionAt = 50;
constexpr size_t kDescriptionLen = 128;
// Result codes are negative int8_t values that travel as one unsigned byte, so -82 goes out as 174
// and -108 as 148. The reader has to turn the byte back into a signed value.
constexpr int8_t kEmptyName = -82;
constexpr int8_t kUnknownError = -2;
constexpr int8_t kUnknownVersion = -87;
constexpr int8_t kCatalogueFull = -108;
// Sizes the arrays in both list handlers and enters the length arithmetic, so it cannot change
// without the full lengths and entry offsets below.
constexpr int kMaxReleases = 10;
// Full lengths are those of a reply with ten entries. 1910 - 220 and 1700 - 10 both leave 1690
// bytes, or 169 per ReleaseInfo, so a change in that struct's size breaks both layouts.
constexpr size_t kGuListFull = 1910;
constexpr size_t kDaListFull = 1700;
constexpr size_t kGuListEntriesAt = 220;
constexpr size_t kDaListEntriesAt = 10;
constexpr uint16_t kFirstReleaseMsgVersionWithDescription = 4;
constexpr size_t kListCountAt = 9;
constexpr size_t kGuListPropertiesAt = 10;

}  // namespace

// Returns 0 only when the group has a table, the name gives a folder, the database knows the
// release and the file check passes. The database is asked before the disk, so a folder without a
// row counts as missing. A failed file check passes its own code on to the caller.
uint8_t COMCMsgProcess::CheckIfReleaseExists(const char* name, uint8_t group)
{
    // The name field read within its bytes, whether or not a NUL ends it.
    const std::string release(name, strnlen(name, kNameLen));
    std::string table;
    getReleaseVersionNameTable(group, table);
    std::string dir;
    if (table.empty() || !releaseDirectory(group, release, dir)) return static_cast<uint8_t>(kReleaseDirMissing);
    if (m_database.checkIfWEXLVersionExists(release.c_str(), table.c_str()) == 0)
        return static_cast<uint8_t>(kReleaseDirMissing);
    return static_cast<uint8_t>(CheckIfVersionFilesExists(dir, group));
}

// Checks the files first and inserts the row afterwards, so a release with missing files never
// gets a row. The result starts as kEmptyName and keeps that value when releaseDirectory refuses
// the name.
int COMCMsgProcess::HandleInstallOMCGURelease(ClientData& client, char* message, unsigned short length)
{
    // The client's message version decides the layout. Before version 4 there is no description
    // field, so the other validator runs and the description is stored empty instead of being read
    // from the message.
    const bool withDescription = client.ACPMsgVer.version >= kFirstReleaseMsgVersionWithDescription;
    if (withDescription)
        ValidateInstallOMCReleaseVer4Sub0(message, length);
    else
        ValidateRemInstallOMCRelease(message, length);
    wire::Writer in(message, length);
    const std::string name = in.text(kNameAt, kNameLen);
    const std::string description = withDescription ? in.text(kDescriptionAt, kDescriptionLen) : std::string();
    TRACE_LOG(50, "HandleInstallOMCGURelease releaseName:{%s}", name.c_str());
    int8_t result = kEmptyName;
    std::string dir;
    // A name that cannot be a folder name touches no file.
    if (releaseDirectory(kGatewayReleaseKind, name, dir)) {
        try {
            // The check gets a copy, so dir stays as releaseDirectory built it for the removal or
            // the remote step below, whatever the check does to its argument.
            std::string checked = dir;
            const int check = CheckIfVersionFilesExists(checked, kGatewayReleaseKind);
            if (check != 0) {
                removeVersionDir(dir);
                result = static_cast<int8_t>(check);
            } else {
                result = static_cast<int8_t>(m_database.insertWEXLGUVersionToDataBase(
                    name.c_str(), description.c_str(), static_cast<unsigned short>(client.connectedUser.getUserID())));
                // A full catalogue takes no row, so the folder is deleted again rather than left
                // without an entry.
                if (result == kCatalogueFull)
                    removeVersionDir(dir);
                else
                    initInstallRemoveVersionFilesRemote(dir, 2);
            }
        } catch (...) {
            HandleCriticalSysLog(&m_database, __FILE__, __LINE__, "Unknown Error HandleInstallOMCGURelease");
            result = kUnknownError;
        }
    }
    // Only the result byte and the header are rewritten. The rest of the request, including the
    // name, goes back to the client as it came.
    in.u8(kResultAt, static_cast<uint8_t>(result));
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, header->groupID, header->MsgID, MSG_PEER_ACP);
    sendMessage(client.socket, message, length, false);
    return result;
}

// Follows the same order as the gateway install, files before row, but always reads a description
// and raises an alarm on success.
int COMCMsgProcess::HandleInstallOMCDARelease(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateRemInstallOMCDARelease(message, length) (the check of its row).
    wire::Writer in(message, length);
    const std::string name = in.text(kNameAt, kNameLen);
    const std::string description = in.text(kDescriptionAt, kDescriptionLen);
    TRACE_LOG(50, "HandleInstallOMCDARelease releaseName:{%s}", name.c_str());
    int8_t result = kEmptyName;
    std::string dir;
    if (releaseDirectory(kDispatchAppReleaseKind, name, dir)) {
        try {
            std::string checked = dir;
            // Unlike the gateway install, the code from the check is not passed on: any failed
            // check is reported as kEmptyName.
            if (CheckIfVersionFilesExists(checked, kDispatchAppReleaseKind) != 0) {
                removeVersionDir(dir);
                result = kEmptyName;
            } else {
                // The description comes before the name here, the reverse of the gateway insert.
                // Both are plain C strings, so a swap would compile without complaint.
                result = static_cast<int8_t>(m_database.insertWEXLDAVersionToDataBase(
                    description.c_str(), name.c_str(), client.getUserName().c_str(),
                    static_cast<unsigned short>(client.connectedUser.getUserID())));
                if (result == kCatalogueFull)
                    removeVersionDir(dir);
                else
                    initInstallRemoveVersionFilesRemote(dir, 2);
            }
        } catch (...) {
            HandleCriticalSysLog(&m_database, __FILE__, __LINE__, "Unknown Error HandleInstallOMCDARelease");
            result = kUnknownError;
        }
    }
    in.u8(kResultAt, static_cast<uint8_t>(result));
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, header->groupID, header->MsgID, MSG_PEER_ACP);
    sendMessage(client.socket, message, length, false);
    // The alarm goes out after the reply, and only when the insert returned 0.
    if (result == 0) {
        m_pTargetConfigDetector->fillWEXLAlarm(111, 0, 0, 2, 5,
                                               "New TPW 2600 Version <%s> was installed on OMC Server by user <%s>",
                                               name.c_str(), client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
    }
    return result;
}

// Serves both kinds of release, with the group from the header choosing the folder and the
// database call. The row is deleted before the files. If something throws in between, the client
// gets kUnknownError, and a repeated request still clears the folder because kUnknownVersion also
// leads to the file removal.
int COMCMsgProcess::HandleRemoveOMCRelease(int socket, char* message, unsigned short length, ClientData& client)
{
    ValidateRemInstallOMCRelease(message, length);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    const uint8_t group = header->groupID;
    wire::Writer in(message, length);
    const std::string name = in.text(kNameAt, kNameLen);
    TRACE_LOG(50, "HandleRemoveOMCRelease releaseName:%s", name.c_str());
    FillMsgHeader(*header, group, header->MsgID, MSG_PEER_ACP);
    int8_t result = kEmptyName;
    std::string dir;
    if (releaseDirectory(group, name, dir)) {
        try {
            result = static_cast<int8_t>(m_database.deleteWEXLVersionFromDataBase(name.c_str(), group));
            // The files go only with their row, or when no row was left:
            // a failed delete keeps both.
            if (result == 0 || result == kUnknownVersion) {
                removeVersionDir(dir);
                // The second argument is 1 for a removal, where the install handlers pass 2.
                initInstallRemoveVersionFilesRemote(dir, 1);
            }
        } catch (...) {
            HandleCriticalSysLog(&m_database, __FILE__, __LINE__, "Unknown DB Error HandleRemoveOMCRelease");
            result = kUnknownError;
        }
    }
    in.u8(kResultAt, static_cast<uint8_t>(result));
    sendMessage(socket, message, length, false);
    // Clearing a leftover folder whose row was already gone ends with kUnknownVersion, so it
    // raises no alarm.
    if (group == kDispatchAppReleaseKind && result == 0) {
        m_pTargetConfigDetector->fillWEXLAlarm(110, 0, 0, 2, 5,
                                               "TPW 2600 Version <%s> was removed from OMC Server by user <%s>",
                                               name.c_str(), client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
    }
    return result;
}

// Switches the active release in the database first and in memory second. The group from the
// header selects the table and, later, which of the two cached names is updated.
int COMCMsgProcess::HandleSetActiveOMCRelease(int socket, char* message, unsigned short length)
{
    // The dispatcher has run ValidateRemInstallOMCRelease(message, length) (the check of its row).
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    const uint8_t group = header->groupID;
    wire::Writer in(message, length);
    const std::string name = in.text(kNameAt, kNameLen);
    TRACE_LOG(16, "setWEXLVersionActive {%s}", name.c_str());
    std::string table;
    getReleaseVersionNameTable(group, table);
    int8_t result;
    try {
        result = static_cast<int8_t>(m_database.setWEXLVersionActive(name.c_str(), table.c_str()));
    } catch (...) {
        HandleCriticalSysLog(&m_database, __FILE__, __LINE__, "Unknown DB Error HandleSetActiveOMCRelease");
        result = kUnknownError;
    }
    // The cached name changes only after the database has accepted the switch. On an error or
    // exception the previous name stays, so memory does not run ahead of the stored state.
    if (result == 0) {
        if (group == kDispatchAppReleaseKind)
            m_commonData.confServerData.activeDaSwVersion = name;
        else
            m_commonData.confServerData.activeSwVersion = name;
    }
    in.u8(kResultAt, static_cast<uint8_t>(result));
    FillMsgHeader(*header, group, header->MsgID, MSG_PEER_ACP);
    sendMessage(socket, message, length, false);
    return result;
}

// Builds the reply in a zeroed buffer of full size and sends only the part in use. A database
// exception gives an empty list, and the return value is 0 in that case too.
int COMCMsgProcess::HandleGetGUReleaseList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateGetOMCReleaseList(length) (the check of its row).
    char reply[kGuListFull] = {};
    ReleaseInfo entries[kMaxReleases] = {};
    WEXLReleaseProperties properties[kMaxReleases] = {};
    int count = 0;
    try {
        count = m_database.getWEXLGUVersionListVer4Sub0(entries, properties);
    } catch (...) {
        TRACE_LOG(51, "Unknown DB Error HandleGetGUReleaseList");
        count = 0;
    }
    // The count feeds unsigned size arithmetic below. A count of -1 would turn into a huge copy
    // length, and 11 would make the subtraction wrap, so anything outside 0 to 10 becomes an empty
    // list.
    if (count < 0 || count > kMaxReleases) count = 0;
    wire::Writer out(reply, sizeof(reply));
    wire::Reader(message, length).copy(0, reply, sizeof(WEXLCHeader));
    out.u8(kListCountAt, static_cast<uint8_t>(count));
    // All ten property slots are sent whatever the count, which keeps the entries at the fixed
    // offset 220.
    out.bytes(kGuListPropertiesAt, properties, sizeof(properties));
    out.bytes(kGuListEntriesAt, entries, sizeof(ReleaseInfo) * count);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_GU_LOAD_RELEASE, 4, MSG_PEER_ACP);
    // Cuts the unused entries off the end. With 169-byte entries and three releases, 1910 - 7 *
    // 169 = 727, which equals 220 + 3 * 169.
    const size_t size = kGuListFull - (kMaxReleases - count) * sizeof(ReleaseInfo);
    sendMessage(client.socket, reply, static_cast<uint16_t>(size), false);
    return 0;
}

// Works like the gateway list but has no property block, so the entries follow directly after the
// count byte at offset 10.
int COMCMsgProcess::HandleGetDAReleaseList(int socket, char* message, unsigned short length)
{
    // The dispatcher has run ValidateGetOMCReleaseList(length) (the check of its row).
    char reply[kDaListFull] = {};
    ReleaseInfo entries[kMaxReleases] = {};
    int count = 0;
    try {
        count = m_database.getWEXLDAVersionList(entries);
    } catch (...) {
        TRACE_LOG(51, "Unknown DB Error HandleGetOMCDAReleaseList");
        count = 0;
    }
    if (count < 0 || count > kMaxReleases) count = 0;
    wire::Writer out(reply, sizeof(reply));
    wire::Reader(message, length).copy(0, reply, sizeof(WEXLCHeader));
    out.u8(kListCountAt, static_cast<uint8_t>(count));
    out.bytes(kDaListEntriesAt, entries, sizeof(ReleaseInfo) * count);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_DA_LOAD_RELEASE, 3, MSG_PEER_ACP);
    // With 169-byte entries an empty list comes to 1700 - 1690 = 10 bytes, just the header part
    // and the count.
    const size_t size = kDaListFull - (kMaxReleases - count) * sizeof(ReleaseInfo);
    sendMessage(socket, reply, static_cast<uint16_t>(size), false);
    return 0;
}
