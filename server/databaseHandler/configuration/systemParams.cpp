// System-parameter messages: 5/20, 5/21 and group 17.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "CcollisionDetector.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "log.h"
#include "msgRelease.h"
#include "msgSystemParams.h"
#include "omcMsgProcess.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// Answers requests for the running or a stored parameter version, installs, changes, lists and
// removes versions, and activates one on the server or on gateways. Most requests are copied into
// a zeroed buffer, carried out against the store and sent back as their own answer with result and
// header rewritten. The running server works from a record and an extension in the common data,
// which are replaced together, and only after both were read back from the store. Clients of older
// message versions neither send nor receive the extension. Version ids must be in wire order for
// the two store reads, but in host order for removal and activation.
constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessSysParams";
constexpr unsigned char kLevel = 2;
constexpr unsigned char kSourceAcp = 5;

// Results travel as one signed byte. The cast makes 232 into -24, and writing that as an unsigned
// byte puts 232 on the wire again.
constexpr int8_t RESULT_SAME_SITES = static_cast<int8_t>(232);
constexpr int8_t RESULT_ACTIVE_VERSION = static_cast<int8_t>(138);
constexpr int RESULT_NO_REGION = -64;
// Appears as byte 247 in the state of an acknowledgement entry.
constexpr int8_t STATE_NOT_CONNECTED = -9;

constexpr size_t kDetailsLen = sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0);
// The record starts behind the 8-byte header, the result byte at 8 and a tag byte at 9. The
// extension has a fixed place, so the whole record must be present in any message that carries
// one.
constexpr size_t kRecordAt = 10;
constexpr size_t kExtensionAt = 2256;
constexpr size_t kRegionLen = sizeof(RegionalSiteParams);
constexpr size_t kRegionExtLen = sizeof(DnsNameEntry);
constexpr unsigned kMaxRegions = MAX_REGIONAL_SITES;

// Activation order and its acknowledgement.
constexpr size_t kOrderSocket = 2260;
// An administrator's order lists up to 1100 ids from 2268 on. A gateway's order has exactly one
// id, so its extension follows directly at 2270.
constexpr size_t kOrderCount = 2264;
constexpr size_t kOrderIds = 2268;
constexpr size_t kGuOrderLen = 3576;
constexpr size_t kGuOrderExt = kOrderIds + 2;
// Room for the full number of entries: 19 + 1100 * 3 = 3319 bytes.
constexpr size_t kAckLen = 3319;
constexpr size_t kAckVersion = 9;
constexpr size_t kAckSocket = 11;
constexpr size_t kAckCount = 15;
constexpr size_t kAckEntries = 19;
constexpr size_t kAckEntryLen = 3;
constexpr uint32_t kMaxActivated = 1100;

// Region records of the move-county message.
constexpr size_t kRegionRecordAt = 103;
constexpr size_t kRegionExtAt = 2935;

// The checked total of 2971 leaves 36 bytes for the one extension entry at the end. The second
// condition below keeps the record from running into it.
constexpr size_t kRegionMsgLen = kRegionExtAt + kRegionExtLen;
static_assert(kRegionMsgLen == 2971 && kRegionRecordAt + sizeof(SystemParameters) <= kRegionExtAt, "region records");

// Requests and answers that name a version.
constexpr size_t kResult = 8;
// Offset 9 has two readings. Requests for details have a one-byte tag there and the version at 10,
// while removal and activation have the two-byte version itself at 9.
constexpr size_t kRequestTag = 9;  // echoed in the answer
constexpr size_t kVersion = 9;
constexpr size_t kDetailsVersion = 10;
constexpr size_t kMsgId = offsetof(WEXLCHeader, MsgID);

// The defaults of the extension an older client does not send: session type 5
// of 20 ms frames, the BSI RTCP keep-alive interval and time-out (16-bit,
// big-endian like every field of the record), the RTP DTMF flag and payload type.
constexpr size_t kExtDefaultA = 257;
constexpr size_t kExtDefaultB = 258;
constexpr size_t kExtDefaultC = 260;
constexpr size_t kExtDefaultD = 262;
constexpr size_t kExtDefaultE = 263;

// The extension a version kept in the store has, for a change of that version
// from a client that sends none: its per-region entries follow the regions of
// the changed record by region id (a region new to the version has none).
int storedExtensionFor(SqlFunctiond& database, const SystemParameters& changed, SystemParamsExtention_Ver4Sub0& out)
{
    // Both stored parts are needed: the record gives the old order of the regions, the extension
    // the entries that belong to them.
    SystemParameters stored{};
    SystemParamsExtention_Ver4Sub0 storedExtension{};
    int result = database.FillSystemParametersPrimary(stored, changed.versionId);
    if (result == 0) result = database.FillSystemParamsDNSAndVersionExt(storedExtension, changed.versionId);
    // On a failed read the caller's extension is left as it was.
    if (result != 0) return result;
    out = storedExtension;
    // Everything else of the stored extension is kept, but its region entries follow the old order
    // and must be placed anew.
    std::memset(out.regionalSiteDns, 0, sizeof(out.regionalSiteDns));
    // The counts come from a message and from the store, so both are capped at the array size
    // before they serve as loop limits.
    const unsigned regions = std::min<unsigned>(ntohs(changed.sitesParameters.regionsNum), kMaxRegions);
    const unsigned storedRegions = std::min<unsigned>(ntohs(stored.sitesParameters.regionsNum), kMaxRegions);
    for (unsigned i = 0; i < regions; ++i)
        for (unsigned j = 0; j < storedRegions; ++j)
            if (stored.sitesParameters.regionalSites[j].regionId == changed.sitesParameters.regionalSites[i].regionId) {
                // With stored regions 3, 7, 9 and changed regions 7, 12 the first place gets the
                // stored second entry, and the second place stays zero because 12 is new.
                out.regionalSiteDns[i] = storedExtension.regionalSiteDns[j];
                break;
            }
    return 0;
}

}  // namespace

int COMCMsgProcess::HandleSetSystemParams()
{
    TRACE_LOG(51, "***********HandleSetSystemParams************");
    return 0;
}

// Answers with the running parameters. Unless siteMode is 1, GetActiveSystemParams runs first; in
// that mode the answer comes from what the common data already holds.
int COMCMsgProcess::HandleGetSystemParams(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleGetSystemParams");
    ValidateGetSystemParams(length);
    if (m_commonData.confServerData.siteMode != 1) GetActiveSystemParams();
    sendSystemParams(client, message, length, 0);
    TRACE_LOG(50, "COMCMsgProcess::HandleGetSystemParams Completed");
    return 0;
}

// Sends the running record to a client with the given result, and with the extension if its
// message version is above 3. The request is needed only for the tag byte, which is returned
// unchanged.
void COMCMsgProcess::sendSystemParams(ClientData& client, const char* message, unsigned short length, int8_t result)
{
    std::vector<char> reply(kDetailsLen, 0);
    wire::Writer out(reply.data(), reply.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply.data()), MSG_GROUP_BOARD_CONTROL, 21, MSG_PEER_DA_OR_GU);
    out.u8(kResult, static_cast<uint8_t>(result));
    out.u8(kRequestTag, wire::Reader(message, length).u8(kRequestTag));
    // Works on copies, since the unused regions are cleared below and the running values must not
    // change.
    SystemParameters params = m_commonData.systemParameters;
    const unsigned regions = std::min<unsigned>(ntohs(params.sitesParameters.regionsNum), kMaxRegions);
    // Clears the places behind the counted regions, which may hold leftovers. With all places in
    // use the length is 0 and nothing is touched.
    std::memset(&params.sitesParameters.regionalSites[regions], 0, kRegionLen * (kMaxRegions - regions));
    out.bytes(kRecordAt, &params, sizeof(params));
    SystemParamsExtention_Ver4Sub0 extension = m_commonData.systemParamsExtension;
    std::memset(&extension.regionalSiteDns[regions], 0, kRegionExtLen * (kMaxRegions - regions));
    out.bytes(kExtensionAt, &extension, sizeof(extension));
    // Either of the two client version fields is enough, as this answer goes to both kinds of
    // client.
    const bool newer = client.ACPMsgVer.version > 3 || client.DAMsgVer.version > 3;
    // Only the tail can be cut off. A newer client gets the whole record and an extension
    // shortened by its unused region entries; an older one gets just the record, shortened by its
    // unused regions. This works because the region arrays stand last in their structures.
    const size_t size = newer ? kDetailsLen - kRegionExtLen * (kMaxRegions - regions)
                              : kExtensionAt - kRegionLen * (kMaxRegions - regions);
    sendMessage(client.socket, reply.data(), static_cast<uint16_t>(size), false);
}

// Writes the running parameters, reduced to one region, into a buffer of at least 2971 bytes. The
// region is given in host order.
int COMCMsgProcess::FillSysParamsForRegion(char* message, unsigned short region)
{
    // The caller's region-change message of kRegionMsgLen bytes.
    wire::Writer out(message, kRegionMsgLen);
    SystemParameters params = m_commonData.systemParameters;
    const unsigned regions = ntohs(params.sitesParameters.regionsNum);
    TRACE_LOG(50, "FillSysParamsForRegion, regionsNum=%d", regions);
    // Written before the search, so an unknown region returns -64 with the full record, all
    // regions counted, in the message.
    out.bytes(kRegionRecordAt, &params, sizeof(params));
    for (unsigned i = 0; i < std::min(regions, kMaxRegions); ++i) {
        if (ntohs(params.sitesParameters.regionalSites[i].regionId) != region) continue;
        // Moves the wanted region to the first place and sets the count to 1; the other places
        // keep their content. With regions 4 and 8 and a request for 8, both places then hold 8,
        // but only the first counts.
        params.sitesParameters.regionalSites[0] = params.sitesParameters.regionalSites[i];
        params.sitesParameters.regionsNum = htons(1);
        out.bytes(kRegionRecordAt, &params, sizeof(params));
        // The extension entries run parallel to the regions, so the original index must be used
        // here and not 0.
        out.bytes(kRegionExtAt, &m_commonData.systemParamsExtension.regionalSiteDns[i], kRegionExtLen);
        return 0;
    }
    return RESULT_NO_REGION;
}

// Stores a new version or, with message id 9, a changed one. The client gets its own message back,
// at its own length, with the result filled in. A change of the active version is then taken over
// into the running server, and a success raises an alarm.
int COMCMsgProcess::HandleInstallSysParams(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateSystemParamsDetailsMsg(message, length) (the check of its row).
    std::vector<char> buffer(std::max<size_t>(MAX_MSG_LEN, kDetailsLen), 0);
    // The buffer holds at least a complete details message, so the extension can be filled in and
    // read even if the client's message ends before it.
    std::memcpy(buffer.data(), message, length);
    auto& msg = *reinterpret_cast<WEXLOmcSystemParamsDetailsMsg_Ver4Sub0*>(buffer.data());
    // Saved before the header is rewritten; the answer and the choice of alarm both depend on it.
    const uint8_t id = msg.header.MsgID;
    const bool older = client.ACPMsgVer.version < 4;
    if (older) {
        // Older clients send no extension: the defaults stand in.
        std::memset(&msg.extension, 0, sizeof(msg.extension));
        wire::Writer ext(&msg.extension, sizeof(msg.extension));
        ext.u8(kExtDefaultA, 20);
        ext.u16(kExtDefaultB, 5);
        ext.u16(kExtDefaultC, 5);
        ext.u8(kExtDefaultD, 1);
        ext.u8(kExtDefaultE, 'e');
    }

    int result = 0;
    bool activeVersion = false;
    WEXLSitesParameters& sites = msg.systemParams.sitesParameters;
    const uint32_t mainIp = sites.mainSite.omcIp;
    const uint32_t secondIp = sites.secondarySite.omcIp;
    // The two sites must have different addresses; otherwise nothing is stored and the client gets
    // 232.
    if (mainIp == secondIp) {
        result = RESULT_SAME_SITES;
    } else if (id == 9 && msg.systemParams.versionId == m_commonData.systemParameters.versionId) {
        // A change of the active version keeps it active, whatever the
        // client's message version; an older client's change keeps the
        // extension the active version has, which that client never sees.
        activeVersion = true;
        // The match by region id matters because the client may have added, removed or reordered
        // regions.
        if (older) result = storedExtensionFor(m_database, msg.systemParams, msg.extension);
        // Type 0 is set for the active version and 2 in the other branch, whatever the client put
        // there.
        msg.extension.versionType = 0;
        // The activity of the sites is taken from the running parameters, so editing a version
        // cannot switch the sites over.
        sites.mainSite.activestatus = m_commonData.systemParameters.sitesParameters.mainSite.activestatus;
        sites.secondarySite.activestatus = m_commonData.systemParameters.sitesParameters.secondarySite.activestatus;
        const uint32_t own = m_commonData.confServerData.ownIp;
        // The active version must still name this server as one of its two sites. If it does not,
        // the change is refused with the same code as equal addresses.
        if (own != mainIp && own != secondIp) result = RESULT_SAME_SITES;
    } else {
        msg.extension.versionType = 2;
    }
    // The name of the logged-in user replaces whatever the message had. The copy stops one byte
    // short of the field, so a closing zero remains.
    std::memset(msg.extension.userName, 0, sizeof(msg.extension.userName));
    std::memcpy(msg.extension.userName, client.getUserName().data(),
                std::min(client.getUserName().size(), sizeof(msg.extension.userName) - 1));
    if (result == 0) {
        result = m_database.insertSystemParametersIntoTheDataBase(msg, client);
        if (result != 0) TRACE_LOG(51, "ERROR: HandleInstallSysParams %d ", result);
    }
    // Written into the same buffer that is sent back; the result is narrowed to the one byte the
    // message has for it.
    msg.result = static_cast<int8_t>(result);
    FillMsgHeader(msg.header, MSG_GROUP_GU_LOAD_SYS_PARAMS, id, MSG_PEER_ACP);
    // The original length is used, so an older client does not see the extension that was added in
    // the buffer.
    sendMessage(client.socket, buffer.data(), length, false);
    if (result == 0 && activeVersion) {
        // The running server works with the active version as it was stored
        // (and as a start would load it): the store keeps not every field the
        // message carries.
        SystemParameters params{};
        // Read into separate variables, so the running values stay whole if either of the two
        // reads fails.
        SystemParamsExtention_Ver4Sub0 extension{};
        const uint16_t version = msg.systemParams.versionId;
        if (m_database.FillSystemParametersPrimary(params, version) == 0 &&
            m_database.FillSystemParamsDNSAndVersionExt(extension, version) == 0)
            replaceSystemParameters(params, extension);
        else
            TRACE_LOG(51, "ERROR: HandleInstallSysParams: the stored active version %d cannot be read back",
                      ntohs(version));
    }
    if (result == 0) {
        const std::string name = wire::fieldText(msg.extension.versionName);
        const int version = ntohs(msg.systemParams.versionId);
        // A change raises alarm 144 and a new version alarm 55; the arguments are otherwise the
        // same.
        if (id == 9)
            targetConfigDetector().fillWEXLAlarm(144, 0, 0, kLevel, kSourceAcp,
                                                 "System Parameters version <%d> with name: <%s> was modified by user %s",
                                                 version, name.c_str(), client.getUserName().c_str());
        else
            targetConfigDetector().fillWEXLAlarm(
                55, 0, 0, kLevel, kSourceAcp, "New System Parameters version <%d> with name: <%s> was installed by user %s",
                version, name.c_str(), client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
    }
    return 0;
}

// Removes a stored version and returns the request with the result in byte 8. The version behind
// it stays untouched, so the answer still names what it refers to.
int COMCMsgProcess::HandleRemoveSysParams(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateSystemParamsMsg(length) (the check of its row).
    std::vector<char> buffer(MAX_MSG_LEN, 0);
    std::memcpy(buffer.data(), message, length);
    wire::Writer out(buffer.data(), buffer.size());
    // Read in host order, the form in which it is compared, removed and logged below.
    const unsigned short version = out.u16(kVersion);
    int result;
    char name[21] = {};
    // The active version is refused before the store is touched, since the server still needs it;
    // the client gets 138.
    if (version == m_database.getSystemParametersActiveVersion())
        result = RESULT_ACTIVE_VERSION;
    else
        result = m_database.RemoveSysParamsFromDB(version, name);
    out.u8(kResult, static_cast<uint8_t>(result));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer.data()), MSG_GROUP_GU_LOAD_SYS_PARAMS, 1, MSG_PEER_ACP);
    sendMessage(client.socket, buffer.data(), length, false);
    // Only a removal that happened is reported.
    if (result == 0) {
        targetConfigDetector().fillWEXLAlarm(143, 0, 0, kLevel, kSourceAcp,
                                             "System Parameters version <%d> with name: <%s> was removed by user %s",
                                             version, name, client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
    }
    return 0;
}

int COMCMsgProcess::HandleGetOMCSysParamsList(ClientData& client, char*, unsigned short length)
{
    // The dispatcher has run ValidateGetOMCSysParamsList(length) (the check of its row).
    WEXLOmcSystemParamsListMsg reply{};
    // Stays 0 if the read throws, so the answer is then an empty list with an error and not
    // silence.
    int count = 0;
    try {
        count = m_database.getSystemVersionList(reply);
    } catch (const Cerror&) {
        TRACE_LOG(51, "Unknown DB Error HandleGetOMCSysParamsList");
        // The failed read may have filled some entries already; they are wiped so that none goes
        // out with the error.
        std::memset(&reply, 0, sizeof(reply));
        reply.result = -2;
        count = 0;
    }
    // Kept between 0 and the number of places, as the count is narrowed to a byte and used in the
    // length below. A count above the limit would make that subtraction wrong.
    count = std::min<int>(std::max(count, 0), MAX_SYS_PARAMS_LISTED);
    reply.versionsNum = static_cast<uint8_t>(count);
    FillMsgHeader(reply.header, MSG_GROUP_GU_LOAD_SYS_PARAMS, 2, MSG_PEER_ACP);
    // Only the used entries are sent: with three versions the message ends after the third.
    sendMessage(client.socket, reinterpret_cast<const char*>(&reply),
                static_cast<uint16_t>(sizeof(reply) - sizeof(SysParamsVersionShortEntry) * (MAX_SYS_PARAMS_LISTED - count)),
                false);
    return 0;
}

// Sends one stored version, with its extension if the ACP version is above 3. A failed read is
// answered with the client's own short request and the error instead of the large details message.
int COMCMsgProcess::HandleGetOMCSysParamsDetails(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleGetOMCSysParamsDetails begin");
    ValidateGetSystemParams(length);
    std::vector<char> reply(std::max<size_t>(kDetailsLen, length), 0);
    auto& msg = *reinterpret_cast<WEXLOmcSystemParamsDetailsMsg_Ver4Sub0*>(reply.data());
    const wire::Reader in(message, length);
    wire::Writer out(reply.data(), reply.size());
    const uint8_t id = in.u8(kMsgId);
    out.u8(kRequestTag, in.u8(kRequestTag));
    uint16_t version = 0;
    // The version takes bytes 10 and 11, so it can only be read from a message of at least 12
    // bytes; a shorter one asks for version 0. It stays in wire order for the store.
    if (length >= 12) version = in.raw16(kDetailsVersion);
    int result = m_database.FillSystemParametersPrimary(msg.systemParams, version);
    const bool newer = client.ACPMsgVer.version > 3;
    // Skipped for older clients, whose answer ends with the record anyway.
    if (result == 0 && newer) result = m_database.FillSystemParamsDNSAndVersionExt(msg.extension, version);
    msg.result = static_cast<int8_t>(result);
    FillMsgHeader(msg.header, MSG_GROUP_GU_LOAD_SYS_PARAMS, id, MSG_PEER_ACP);
    if (result != 0) {
        answerSysParamsRequest(client.socket, message, length, static_cast<int8_t>(result));
        return 0;
    }
    const unsigned regions = ntohs(msg.systemParams.sitesParameters.regionsNum);
    // The difference in the length below is unsigned: one region too many would wrap to a huge
    // number and not go below zero.
    if (regions > kMaxRegions)
        throw Cerror(0, "Error GetSystemParams regionsNum out of range length", kSourceName, __LINE__);
    const size_t size = newer ? kDetailsLen - kRegionExtLen * (kMaxRegions - regions)
                              : kExtensionAt - kRegionLen * (kMaxRegions - regions);
    sendMessage(client.socket, reply.data(), static_cast<uint16_t>(size), false);
    TRACE_LOG(50, "HandleGetOMCSysParamsDetails end");
    return 0;
}

// Returns a request to its sender with the given result in byte 8. It needs at least 9 bytes to
// have a place for the result; with fewer nothing is sent and false tells the caller so.
bool COMCMsgProcess::answerSysParamsRequest(int socket, const char* message, unsigned short length, int8_t result)
{
    if (length <= kResult) return false;
    // A copy, so the caller's message keeps its header and content.
    std::vector<char> reply(message, message + length);
    const uint8_t id = reply[kMsgId];
    wire::Writer(reply.data(), reply.size()).u8(kResult, static_cast<uint8_t>(result));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply.data()), MSG_GROUP_GU_LOAD_SYS_PARAMS, id, MSG_PEER_ACP);
    sendMessage(socket, reply.data(), length, false);
    return true;
}

// Makes a stored version the one the server runs with. If the other server's address changes with
// it, the connections known as the peer's are forgotten and the link to it is closed.
void COMCMsgProcess::replaceSystemParameters(const SystemParameters& record,
                                             const SystemParamsExtention_Ver4Sub0& extension)
{
    SystemParameters params = record;
    const uint32_t ownIp = m_commonData.confServerData.ownIp;
    // Must be worked out before the next statement, which overwrites the old record that is
    // compared here.
    const bool peerMoved = getSecondOmcIP(m_commonData.systemParameters, ownIp) != getSecondOmcIP(params, ownIp);
    m_commonData.setSystemParameters(params);
    m_commonData.systemParamsExtension = extension;
    // The link still leads to the old peer: the supervisor, which reads
    // it, is asked to close it and opens it again to the address the new
    // record names.
    CcollisionDetector* link = m_commonData.collisionDetector.load(std::memory_order_acquire);
    // Connections the former peer opened are strangers from now on:
    // the peer's own connections say so again with their next frame.
    if (peerMoved) m_commonData.identities.keepOnly(ConnectionIdentities::PeerServer, {});
    // Without a link there is nothing to close. The link is only asked to close, so this method
    // does not wait for it.
    if (peerMoved && link != nullptr) {
        TRACE_LOG(50, "HandleSetActiveOMCSysParams: the peer server's address changed, its link is closed");
        link->requestClose();
    }
}

// Makes a stored version the active one of this server. The steps run in order and each only if
// the one before gave 0, so the first error is what the client gets, and the running parameters
// change only if all steps succeeded.
int COMCMsgProcess::HandleSetActiveOMCSysParams(ClientData& client, char* message, unsigned short length)
{
    ValidateSystemParamsMsg(length);
    std::vector<char> buffer(MAX_MSG_LEN, 0);
    std::memcpy(buffer.data(), message, length);
    wire::Writer out(buffer.data(), buffer.size());
    // The check and the activation take this host-order value; the two reads need it turned back
    // with htons.
    const unsigned short version = out.u16(kVersion);
    const CconfServerData& settings = m_commonData.confServerData;
    // Comes first, so a version that fails the check against this server's address is not marked
    // active.
    int result = m_database.checkServerIPAndkeepActiveState(settings.ownIp, settings.switchTime, version);
    if (result == 0) result = m_database.setActiveVersionSystemSites(version);
    SystemParameters params{};
    SystemParamsExtention_Ver4Sub0 extension{};
    if (result == 0) result = m_database.FillSystemParametersPrimary(params, htons(version));
    if (result == 0) result = m_database.FillSystemParamsDNSAndVersionExt(extension, htons(version));
    out.u8(kResult, static_cast<uint8_t>(result));
    // Done before the answer goes out, so a client told of success can already ask for the new
    // parameters.
    if (result == 0) replaceSystemParameters(params, extension);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer.data()), MSG_GROUP_GU_LOAD_SYS_PARAMS, 6, MSG_PEER_ACP);
    sendMessage(client.socket, buffer.data(), length, false);
    return 0;
}

// Builds the acknowledgement an administrator gets, with the version in wire order and no entries.
// The count is left at zero for a caller that adds entries to set.
std::vector<char> COMCMsgProcess::sysParamsActivateAck(int socket, uint16_t version, int8_t result)
{
    std::vector<char> ack(kAckLen, 0);
    wire::Writer out(ack.data(), ack.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(ack.data()), MSG_GROUP_GU_LOAD_SYS_PARAMS, 4, MSG_PEER_ACP);
    out.u8(kResult, static_cast<uint8_t>(result));
    out.raw16(kAckVersion, version);
    out.u32(kAckSocket, static_cast<uint32_t>(socket));
    return ack;
}

// Answers an activation order that is not carried out. The order must have at least 12 bytes to
// include a version; otherwise nothing is sent and false is returned.
bool COMCMsgProcess::refuseSysParamsActivation(int socket, const char* message, unsigned short length, int8_t result)
{
    // The version the order names; the acknowledgement lists no gateway.
    if (length < kRecordAt + sizeof(uint16_t)) return false;
    const std::vector<char> ack = sysParamsActivateAck(socket, wire::Reader(message, length).raw16(kRecordAt), result);
    sendMessage(socket, ack.data(), static_cast<uint16_t>(ack.size()), false);
    return true;
}

// Handles both directions of an activation. An administrator's order is passed on to the gateways
// with the administrator's socket in it; a gateway's acknowledgement carries such a socket at
// offset 11 and is relayed to it.
int COMCMsgProcess::HandleActivateGUSysParams(ClientData& client, char* message, unsigned short length)
{
    // Told apart by what the connection is, not by its header.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if ((kinds & accesstable::Card) != 0) {
        ValidateActivateGUSysParamsAck(message, length);
        TRACE_LOG(50, "HandleActivateGUSysParamsAck");
        const auto* ack = reinterpret_cast<const WEXLGuSystemParamsActivateAck*>(message);
        TRACE_LOG(55, "HandleDownloadDeviceVersionAck errType=%d,devId=%d", ack->errorType, ntohs(ack->GuId));
        const int requester = static_cast<int>(wire::Reader(message, length).u32(kAckSocket));
        // The header is rewritten in the received message itself, so that message is relayed as it
        // stands with only the header changed.
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_GU_LOAD_SYS_PARAMS, 4, MSG_PEER_ACP);
        // Only to the administrator that gave the order.
        relayToClient(requester, accesstable::Administrators, message, length);
        TRACE_LOG(50, "HandleActivateGUSysParamsAck Completed");
        return 0;
    }
    if ((kinds & accesstable::Administrators) == 0)
        throw Cerror(0, "Error : Unknown WEXL Message Source", kSourceName, __LINE__);

    ValidateActivateGUSysParams(message, length);
    TRACE_LOG(50, "HandleOMCActivateGUSysParams");
    const wire::Reader in(message, length);
    const uint16_t version = in.raw16(kRecordAt);  // wire order, as the database reads it
    SystemParameters params{};
    SystemParamsExtention_Ver4Sub0 extension{};
    // An error here does not end the method: the administrator still gets an acknowledgement with
    // this result, but no gateway receives an order.
    int result = m_database.FillSystemParametersPrimary(params, version);
    if (result == 0) result = m_database.FillSystemParamsDNSAndVersionExt(extension, version);

    std::vector<uint16_t> targets;  // host order
    // The cap keeps the reads within the places an order has, the last id being at 2268 + 2 * 1099
    // = 4466.
    const uint32_t listed = std::min(in.u32(kOrderCount), kMaxActivated);
    for (uint32_t i = 0; i < listed; ++i) targets.push_back(in.u16(kOrderIds + 2 * i));
    // An order without ids means all gateways that are online now, up to the same limit of 1100.
    if (targets.empty())
        for (const auto& entry : m_commonData.cardMap)
            if (entry.second.onlineStatus == 1 && targets.size() < kMaxActivated)
                targets.push_back(ntohs(entry.second.cardId));

    std::vector<char> ack = sysParamsActivateAck(client.socket, version, static_cast<int8_t>(result));
    wire::Writer ackOut(ack.data(), ack.size());

    std::vector<char> order(kGuOrderLen, 0);
    wire::Writer orderOut(order.data(), order.size());
    // Takes over the front of the administrator's order; header, record, socket and count are then
    // overwritten, and the bytes between them are passed on.
    in.copy(0, order.data(), kOrderIds);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(order.data()), MSG_GROUP_GU_LOAD_SYS_PARAMS, 4, MSG_PEER_DA_OR_GU);
    orderOut.bytes(kRecordAt, &params, sizeof(params));
    // Gives the gateway's order the socket of the administrator that waits for the outcome.
    orderOut.u32(kOrderSocket, static_cast<uint32_t>(client.socket));
    orderOut.u32(kOrderCount, 1);
    orderOut.bytes(kGuOrderExt, &extension, sizeof(extension));

    uint32_t entries = 0;
    for (uint16_t guId : targets) {
        // Each target gets an entry of 3 bytes, reached or not: the first at 19, the second at 22.
        // An id listed twice has two entries.
        wire::Writer entry = ackOut.record(kAckEntries, kAckEntryLen, entries++);
        entry.u16(0, guId);
        // The card map is keyed in wire order, so the host-order id is converted back.
        auto card = m_commonData.cardMap.find(htons(guId));
        // A failed read of the version counts as not reachable for every target, which keeps an
        // empty record from being sent out.
        const bool online = result == 0 && card != m_commonData.cardMap.end() && card->second.onlineStatus == 1 &&
                            card->second.socket >= 0;
        if (!online) {
            entry.u8(2, static_cast<uint8_t>(STATE_NOT_CONNECTED));
            TRACE_LOG(50, "HandleOMCActivateGUSysParams disconnected GuId= %d", guId);
            continue;
        }
        TRACE_LOG(50, "HandleOMCActivateGUSysParams insert GuId= %d", guId);
        // One order buffer serves all gateways; only the id differs, so it must be set before each
        // send.
        orderOut.u16(kOrderIds, guId);
        sendMessage(card->second.socket, order.data(), static_cast<uint16_t>(order.size()), false);
    }
    // Known only after the loop. Entries of gateways that were sent the order keep state 0 from
    // the cleared buffer.
    ackOut.u32(kAckCount, entries);
    // Sent at its full 3319 bytes whatever the number of entries, so the count tells the client
    // where they end.
    sendMessage(client.socket, ack.data(), static_cast<uint16_t>(ack.size()), false);
    return 0;
}
