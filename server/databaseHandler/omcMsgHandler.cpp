/*
 * Routes each client message to its handler by the group and message id in its header. There are
 * two entry points, one for an active server and one for a standby; both stamp the start time,
 * check the length, set the alarm sender and ask admit() whether this kind of connection may send
 * this message. An admitted message then goes to dispatchActive, which has one method per group,
 * or to dispatchStandby, which serves a small part and answers or drops the rest. A refusal
 * returns -1, while a handled message returns its handler's result. If a dispatch throws, alarms
 * already detected are sent before the exception travels on.
 */
#include "omcMsgHandler.h"

#include <arpa/inet.h>

#include <cstring>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "log.h"
#include "sharedHelpers.h"
#include "msgLogin.h"
#include "wexlMsgHeader.h"

namespace {

// Source name handed to Cerror by unknown() and to the log by admit(); together with the line
// number it tells where an error or refusal arose.
constexpr const char* kSourceName = "../server/databaseHandler/omcmsghandler";
// Result code put into the reply when a server mode change is refused; the other refusals are
// logged and send no reply.
constexpr int8_t ERROR_NOT_PERMITTED = -84;

// Ends a dispatch that found no handler. Being noreturn, it lets the int methods finish in a
// default branch without a return value. Callers pass their own __LINE__, because several switches
// use the same text and the line then tells them apart; taking __LINE__ in here would give one
// number for all of them.
[[noreturn]] void unknown(const char* text, int line)
{
    throw Cerror(0, text, kSourceName, line);
}

}  // namespace

COMCMsgHandler::COMCMsgHandler(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor)
    : COMCMsgProcess(commonData, database, monitor)
{
}

// Entry point for an active server. Returns -1 when the sender may not send this message,
// otherwise the handler's result; exceptions from the handler are passed on to the caller after
// the alarm flush.
int COMCMsgHandler::handleClientMessage(ClientData& client, char* message, unsigned short length)
{
    // The stamp is taken before the checks, so they count towards the measured time. It is held in
    // a member and each message overwrites it, so two messages must not run through one handler
    // object at the same time.
    m_performanceMonitor.getTime(m_operationStart);
    // The length has to be checked before the cast below, since from there on the group, id and
    // source are read straight out of the buffer.
    ValidateMsgHeader(length);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    TRACE_LOG(54, "COMCMsgHandler::handleClientMessage client socket=%d ip=%s gID: %d mID: %d mSrc: %d", client.socket,
              dottedAddress(client.clientIp).c_str(), header->groupID, header->MsgID, header->msgSrc);
    // Declared outside the try block on purpose: the sender is then still set while the catch
    // block flushes alarms, and is cleared on every way out, including the early return of -1.
    const AlarmSenderScope sender(*this, client);
    // Admission stands outside the try block, so a refused message reaches neither a handler nor
    // the alarm flush.
    if (!admit(client, message, length)) return -1;
    try {
        return dispatchActive(client, message, length);
    } catch (...) {
        // The flush must come before the rethrow, because leaving this function clears the alarm
        // sender.
        flushAlarmsAfterFailure();
        throw;
    }
}

// Entry point for a standby server. The steps and their order match handleClientMessage, except
// that the header is also dumped and dispatchStandby picks the handler; a change to the common
// steps belongs in both methods.
int COMCMsgHandler::handleClientMessageForSecondary(ClientData& client, char* message, unsigned short length)
{
    m_performanceMonitor.getTime(m_operationStart);
    ValidateMsgHeader(length);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    // The dump comes before admit(), so the headers of refused messages are dumped too.
    DumpMsgHeader(*header);
    TRACE_LOG(54, "COMCMsgHandler::handleClientMessageForSecondary client socket=%d gID: %d mID: %d mSrc: %d",
              client.socket, header->groupID, header->MsgID, header->msgSrc);
    const AlarmSenderScope sender(*this, client);
    if (!admit(client, message, length)) return -1;
    try {
        return dispatchStandby(client, message, length);
    } catch (...) {
        flushAlarmsAfterFailure();
        throw;
    }
}

// Ties the alarm sender to the lifetime of a local object. The detector is given the address of
// the client, so the client must outlive this scope.
COMCMsgHandler::AlarmSenderScope::AlarmSenderScope(COMCMsgHandler& handler, const ClientData& client)
    : m_handler(handler)
{
    handler.targetConfigDetector().setAlarmSender(&client);
}

// Sets the sender to null instead of putting back an earlier one, so scopes must not be nested:
// after an inner scope ends, the rest of the outer one would run without a sender.
COMCMsgHandler::AlarmSenderScope::~AlarmSenderScope()
{
    m_handler.targetConfigDetector().setAlarmSender(nullptr);
}

// Decides by group, id and the kinds of the connection whether a message may go on. On false the
// refusal has already been logged and, for a mode change, answered, so the caller has nothing more
// to do than return.
bool COMCMsgHandler::admit(ClientData& client, char* message, unsigned short length)
{
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    // A set of bits, since one connection can be of several kinds; other methods test single bits
    // of it with a mask. It is worked out from the connection and the common data, and the source
    // byte in the message is not consulted.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if (accesstable::mayAccept(header->groupID, header->MsgID, kinds)) return true;

    // The readable form of the kinds is built after the permission test, so admitted messages do
    // not pay for it.
    const std::string kind = accesstable::describe(kinds);
    if (header->groupID == MSG_GROUP_SWITCH && header->MsgID == 0) {
        // A mode change is answered, so that the asker learns why nothing
        // happened.
        logAccessRefusal(client, kSourceName, __LINE__, "server mode change from %s socket %d (%s) refused",
                         dottedAddress(client.clientIp).c_str(), client.socket, kind.c_str());
        // Zeroed first, because a short request fills just part of it and the whole array is sent.
        char reply[20] = {};
        // The reply starts as a copy of the request, cut to the 20 bytes of the array. A request
        // of 12 bytes leaves the last 8 at zero, while one of 60 bytes gives its first 20 and no
        // more.
        std::memcpy(reply, message, length < sizeof(reply) ? length : sizeof(reply));
        auto* mode = reinterpret_cast<WEXLOMCSiteModeMsg*>(reply);
        // Header and result are written after the copy; in the other order the request's own bytes
        // would overwrite them.
        FillMsgHeader(mode->header, MSG_GROUP_SWITCH, 0, MSG_PEER_ACP);
        mode->result = ERROR_NOT_PERMITTED;
        // The full 20 bytes go out whatever the length of the request was.
        sendMessage(client.socket, reply, sizeof(reply), false);
        return false;
    }
    // A peer asking what its connection may not ask is no fault of the
    // server: one plain line, within the peer's share of the log.
    logAccessRefusal(client, kSourceName, __LINE__,
                     "message %u/%u refused from a connection of kind %s: peer %s socket %d length %u",
                     header->groupID, header->MsgID, kind.c_str(), dottedAddress(client.clientIp).c_str(),
                     client.socket, static_cast<unsigned>(length));
    return false;
}

// Called from the catch blocks of both entry points, while the alarm sender is still set. It does
// nothing when no alarm has been detected, and passes -1 where a socket number would go.
void COMCMsgHandler::flushAlarmsAfterFailure()
{
    // Alarms raised before the failure still reach everyone, and never a
    // later sender's socket.
    if (!m_pTargetConfigDetector->detectedAlarms().empty()) sendAllAlarmMsgs(-1);
}

// Hands the message to the method of its group and returns that method's result unchanged. The
// header pointer is a view of the first bytes of the message and not a copy, so a handler that
// changes one changes the other.
int COMCMsgHandler::dispatchActive(ClientData& client, char* message, unsigned short length)
{
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    // A new group needs a case here, and accesstable::mayAccept must let it through, since admit()
    // runs first. On a standby it falls into the default branch of dispatchStandby until it gets a
    // case there as well.
    switch (header->groupID) {
    case MSG_GROUP_RADIO_INTERCOM:
        return HandleRadioIntercomMsg(client, message, header, length);
    case MSG_GROUP_CONFERENCE:
        return HandleConferenceMsg(client, message, header, length);
    case MSG_GROUP_SIP:
        return HandleSipMsg(client, message, header, length);
    case MSG_GROUP_BOARD_STATISTICS:
        return HandleBoardStatisticsMsg(client, message, header, length);
    case MSG_GROUP_INDICATIONS:
        return HandleIndicationsMsg(client, message, header, length);
    case MSG_GROUP_SWITCH:
        return HandleSwitchMsg(client, message, header, length);
    case MSG_GROUP_WMS:
        return HandleWmsMsg(client, message, header, length);
    case MSG_GROUP_SW_ONLY_DISP:
        return HandleSWOnlyDispMsg(client, message, header, length);
    case MSG_GROUP_CONFERENCE_APP:
        return HandleConferenceAppMsg(client, message, header, length);
    case MSG_GROUP_ROUTING_DATA:
        return HandleRoutingDataMsg(client, message, header, length);
    case MSG_GROUP_BOARD_CONTROL:
        return HandleBoardControlMsg(client, message, header, length);
    case MSG_GROUP_USER_LOGON:
        return HandleUserLogonMsg(client, message, header, length);
    case MSG_GROUP_USER_CONFIG:
        return HandleUserConfigMsg(client, message, header, length);
    case MSG_GROUP_CONFIG_WEXL_SYS:
        return HandleConfigWexlSysMsg(client, message, header, length);
    case MSG_GROUP_GU_LOAD_SYS_PARAMS:
        return HandleSysParamsMsg(client, message, header, length);
    case MSG_GROUP_SYSTEM_CALLS:
        return HandleSystemCallsMsg(client, message, header, length);
    case MSG_GROUP_GU_LOAD_RELEASE:
        return HandleGULoadReleaseMsg(client, message, header, length);
    case MSG_GROUP_VOZO_SYSTEM_CONFIG:
        return HandleVOZOSystemConfig(client, message, header, length);
    case MSG_GROUP_DA_LOAD_RELEASE:
        return HandleDALoadReleaseMsg(client, message, header, length);
    case MSG_GROUP_BSI:
        return HandleBSIMsg(client, message, header, length);
    case MSG_GROUP_DRAWER_PLANS:
        return HandleDrawerPlansMsg(client, message, header, length);
    case MSG_GROUP_SYSTEM_UPDATES:
        return HandleSystemUpdatesMsg(client, message, header, length);
    default:
        // The throw passes through the catch block of handleClientMessage, so the caller sees an
        // exception here and not the -1 of a refusal.
        unknown("Unknown Message Group Type", __LINE__);
    }
}

// Serves the few messages a standby can deal with. Most other requests are answered with the
// server mode or a limited-operation notice and return 0, so to the caller they look like handled
// messages and not like refusals.
int COMCMsgHandler::dispatchStandby(ClientData& client, char* message, unsigned short length)
{
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    const uint8_t id = header->MsgID;
    switch (header->groupID) {
    case MSG_GROUP_ROUTING_DATA:
        // A client of a standby server still gets its working data.
        if (id == 21) return HandleReloadRoutingData(client, message, length);
        // Reached by every routing id but 21. Id 49, for example, sets a speed dialing table on an
        // active server, but here it gets this notice and changes nothing.
        SendOmcModeLimitedOperation(client.socket);
        return 0;
    case MSG_GROUP_BOARD_CONTROL:
        // The handlers are called directly and not through HandleBoardControlMsg, so an id without
        // a handler gets the mode below instead of a Cerror.
        if (id == 21) return HandleGetSystemParams(client, message, length);
        // The same id goes to HandleTargetConfigMsg on an active server; a standby has its own
        // handler for it.
        if (id == 1) return HandleTargetConfigStandByMsg(client, message, length);
        // The remaining board control ids are told the server mode without a look at the kind of
        // connection, unlike in the default branch.
        prepareAndSendOmcMode(client.socket, 0, 0);
        return 0;
    case MSG_GROUP_INDICATIONS:
        // Other indications, id 25 included, are dropped with 0 and get no reply.
        if (id == 24 || id == 26) return HandleVersionReport(client, message, length);
        return 0;
    case MSG_GROUP_USER_LOGON:
        // Sessions and the connected-user lists are served here as on an
        // active server.
        return HandleUserLogonMsg(client, message, header, length);
    case MSG_GROUP_GU_LOAD_RELEASE:
        // The one id of this group that is served here; the rest, such as installing or activating
        // a release, get the limited-operation notice.
        if (id == 3) return HandleFTPParamsRequest(client, message, length);
        SendOmcModeLimitedOperation(client.socket);
        return 0;
    case MSG_GROUP_SWITCH:
        // Mode changes and mode queries work as on an active server, through the same method. An
        // id other than 0, 1 or 2 therefore throws here too.
        return HandleSwitchMsg(client, message, header, length);
    case MSG_GROUP_DA_LOAD_RELEASE:
        SendOmcModeLimitedOperation(client.socket);
        return 0;
    // Takes in every group without a case above, even a group number that dispatchActive would
    // reject with an exception.
    default: {
        // Dispatchers and gateways are told the mode, so that they move to
        // the active server; everyone else gets the short refusal.
        const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
        // One of the two bits is enough. A connection with just the Gateway bit gets the mode
        // message, and one with neither bit gets the limited-operation notice.
        if ((kinds & (accesstable::LoggedInDispatcher | accesstable::Gateway)) != 0)
            prepareAndSendOmcMode(client.socket, 0, 0);
        else
            SendOmcModeLimitedOperation(client.socket);
        return 0;
    }
    }
}

// Requests and reports of the statistics group. Like the other group methods it is a table from id
// to handler, and an id without a case throws.
int COMCMsgHandler::HandleBoardStatisticsMsg(ClientData& client, char* message, WEXLCHeader* header,
                                             unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleBoardStatisticsMsg");
    switch (header->MsgID) {
    case 7:
        return HandleGetServerPerformance(client.socket, message, length);
    case 8:
        return HandleBandwidthUsageReport(client, message, length);
    case 12:
    case 13:
        // Ids 12 and 13 share this handler, which is given the id as an argument of its own.
        return HandleSystemPerfomanceMsg(client, message, length, header->MsgID);
    default:
        unknown("Unknown Message Type", __LINE__);
    }
}

// Dispatches indications for an active server; a standby calls HandleVersionReport itself for ids
// 24 and 26 and does not come through here. For two ids the message set versions of the client
// also decide what happens.
int COMCMsgHandler::HandleIndicationsMsg(ClientData& client, char* message, WEXLCHeader* header,
                                         unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleIndicationsMsg");
    switch (header->MsgID) {
    case 13:
        // Older clients do not read the link list.
        if (client.DAMsgVer.version < 2 && (client.ReportMsgVer.version < 4 || header->msgSrc != 0)) return 0;
        // Reached with DAMsgVer at 2 or more, or with ReportMsgVer at 4 or more and a source byte
        // of 0. With DAMsgVer 1 and ReportMsgVer 5, source 0 gets here, while source 3 has already
        // returned 0 without a reply.
        return HandleUpdateRepeaterList(client, header->msgSrc, length);
    case 14:
        return HandleAlarmMsg(client, message, length);
    case 15:
        return HandleGetAlarmHistoryMsg(client.socket, message, length);
    case 20:
        return HandleGetActiveSysInfo(client.socket, message, length);
    case 21:
        return HandleGetShortGUVersionsReport(client, client.socket, message, length);
    case 24:
    case 25:
    case 26:
        return HandleVersionReport(client, message, length);
    case 28:
        return HandleRedundantOMCAlarmMsg(client, message, length);
    case 30:
        // The answer is described by fixed arguments and the client's socket; neither the message
        // nor its length is passed on.
        return HandlePstn2RadioReport(client.socket, MSG_GROUP_INDICATIONS, 30, MSG_PEER_DA_OR_GU);
    case 5:
        return HandleUpdateConferenceList(client.socket, message, length, client);
    case 29:
        return HandleBSIRepeaterList(client, message, length);
    case 9:
        // The version splits the two report forms at 2: a client at version 1 gets the first
        // handler, one at 2 or above the logical one.
        if (client.ReportMsgVer.version < 2) return HandleConnectionReport(client, message, length);
        return HandleLgclConnectionReport(client, message, length);
    case 8:
        return HandleVoterConnectionsReport(client, message, length);
    case 23:
        return HandleUpdateConnectionReport(client, message, length);
    default:
        unknown("Unknown Indications Message Type", __LINE__);
    }
}

// Used by the active and the standby dispatch alike, so a change here affects both. A mode change
// from a connection that may not ask for it has already been answered by admit() and does not
// arrive.
int COMCMsgHandler::HandleSwitchMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleSwitchMsg");
    switch (header->MsgID) {
    case 0:
        return HandleChangeOmcMode(client, message, length);
    case 1:
        return HandleGetOmcMode(client.socket, message, length);
    case 2:
        return HandleAnotherFeldrundModeInfo(client.socket, message, length);
    default:
        unknown("Unknown Gtype Primary Backup OMC", __LINE__);
    }
}

// Maintenance commands. Apart from id 4, whose handler supplies the result, they return 0 once the
// work is done, and a failure can show itself just as an exception.
int COMCMsgHandler::HandleWmsMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleWmsMsg");
    switch (header->MsgID) {
    case 0:
        m_database.initializationsAndReadingFromDB();
        // Traced after the reload, so the line appears in the log only if the reload did not
        // throw.
        TRACE_LOG(55, "COMCMsgHandler::RELOAD_PRINT_DEFS");
        return 0;
    case 1:
        dumpCardMap();
        TRACE_LOG(55, "COMCMsgHandler::DUMP_MEMORY_STRUCTS");
        return 0;
    case 2:
        notifyACPOfAlarm(message, length);
        TRACE_LOG(55, "COMCMsgHandler::NOTICE_ACP_OF_ALARAM");
        return 0;
    case 3:
        m_database.LoadSnmpDefinitions(m_commonData);
        TRACE_LOG(55, "COMCMsgHandler::RELOAD_PRINT_DEFS");
        return 0;
    case 4:
        return sendSMSMessage(client, message, length);
    case 5:
        HandleReloadLimits();
        return 0;
    default:
        unknown("Unknown Message Type", __LINE__);
    }
}

// Reached on an active server alone; a standby answers this group in its default branch.
int COMCMsgHandler::HandleSWOnlyDispMsg(ClientData&, char*, WEXLCHeader* header, unsigned short)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleSWOnlyDispMsg");
    // The position's own report is accepted and ignored.
    if (header->MsgID != 0) unknown("Unknown Message Type", __LINE__);
    return 0;
}

// Accepts every id of this group with 0 and no reply; unlike the tables around it, it does not
// throw for an unknown id.
int COMCMsgHandler::HandleConferenceAppMsg(ClientData&, char*, WEXLCHeader*, unsigned short)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleConferenceAppMsg");
    return 0;
}

int COMCMsgHandler::HandleRoutingDataMsg(ClientData& client, char* message, WEXLCHeader* header,
                                         unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleRoutingDataMsg");
    // A standby serves this id too, calling the same handler directly from dispatchStandby.
    if (header->MsgID == 21) return HandleReloadRoutingData(client, message, length);
    if (header->MsgID == 49) return HandleSetRadioSpeedDialingTable(client, message, length);
    if (header->MsgID == 50) return HandleGetRadioSpeedDialingTable(client, message, length);
    // Needs no return after it, because unknown() does not come back.
    unknown("Handle Routing Data: Msg Unknown Message Type", __LINE__);
}

int COMCMsgHandler::HandleBoardControlMsg(ClientData& client, char* message, WEXLCHeader* header,
                                          unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleBoardControlMsg");
    switch (header->MsgID) {
    case 1:
        return HandleTargetConfigMsg(client, message, length);
    case 35:
        return HandleTargetConfigLgclReportMsg(client, message, length);
    case 36:
        return HandleUpdateCellularGWPhone(client, message, length);
    case 20:
        // Takes neither client nor message, so the handler cannot depend on who asked or on what
        // the request contains.
        return HandleSetSystemParams();
    case 21:
        return HandleGetSystemParams(client, message, length);
    case 49:
        return HandleVotersTargetConfigMsg(client, message, length);
    case 58:
        return HandleRadioAliasDBReport(client, message, length);
    default:
        unknown("Unknown Message Type", __LINE__);
    }
}

// Shared by the active and the standby dispatch, so a handler added here also runs on a standby
// server.
int COMCMsgHandler::HandleUserLogonMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleUserLogonMsg");
    switch (header->MsgID) {
    case 0:
        return HandleUserLoginMsg(client, message, length);
    case 1:
        return HandleUserLogoutMsg(client, message, length);
    case 5:
        return HandleConnectedUsersMsg(client, message, length);
    case 10:
    case 11:
        // Ids 10 and 11 share the handler and the id is not passed separately; it can still be
        // read from the header at the start of the message.
        return HandleUpdateDispacherList(client, message, length);
    default:
        unknown("Unknown Message Type", __LINE__);
    }
}

int COMCMsgHandler::HandleUserConfigMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleUserConfigMsg");
    switch (header->MsgID) {
    case 0:
    case 1:
    case 5:
    case 6:
        // Four ids share one handler, and the id is passed along so that it can tell them apart.
        return HandleAddModifySystemUser(client, message, length, header->MsgID);
    case 2:
        return HandleRemoveSystemUser(client, message, length);
    case 3:
        return HandleGetSystemUser(client, message, length);
    case 4:
        return HandleGetUserList(client, message, length);
    default:
        unknown("Unknown User Config Message Type", __LINE__);
    }
}

// The largest table, covering territories, devices, voters and network tables. Its ids have gaps:
// 23, 24, 29 and 31, for example, have no case and throw.
int COMCMsgHandler::HandleConfigWexlSysMsg(ClientData& client, char* message, WEXLCHeader* header,
                                           unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleConfigWexlSysMsg");
    switch (header->MsgID) {
    // The territory handler turns away the ids between the kinds (12 to 14) itself.
    case 3: case 4: case 5: case 6: case 7: case 8:
    // With the line above this covers 3 to 17 except 9, which has its own case below. Id 13 thus
    // reaches the territory handler and does not end in the default branch.
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
        return HandleAddModifyRemTerritory(client, message, length);
    case 9:
        return HandleAddRegion(client, message, length);
    case 18:
    case 19:
        return HandleAddRemoveGroup(client, message, length);
    case 22:
        return HandleMoveCounty(client, message, length);
    case 0:
        return HandleDeleteDevice(client, message, length);
    case 1:
    case 20:
    case 25:
        return HandleUpdateDevice(client, message, length);
    case 2:
        return HandleAddDevice(client, message, length);
    case 21:
        return HandleGetStateData(client, message, length);
    case 26:
        return HandleAddModifyDeviceLgclConf(client, message, length);
    case 53:
        return HandleGetFreeBoardId(client, message, length);
    case 27:
        return HandleUpdateDeviceVoters(client, message, length);
    case 28:
        return HandleConfigVoterRadiosList(client, message, length);
    case 30:
        return HandleConfigVoterRadiosListVoterAck(client, message, length);
    case 32:
        return HandleConfigRadioVoterAck(client, message, length);
    case 33:
        return HandleRemoveRadioFromVoter(client, message, length);
    case 50:
        return HandleVoterToRadioDetailsMsg(client, message, length);
    case 34:
        return HandleSetOneWSNeighboursMsg(client, message, length);
    case 35:
        return HandleGetWSNeighboursTableMsg(client, message, length);
    case 45:
        return HandleSetMcastProxyTableMsg(client, message, length);
    case 46:
        return HandleGetMcastProxyTableMsg(client, message, length);
    case 47:
        return HandleSetNetworkSegmentTableMsg(client, message, length);
    case 48:
        return HandleGetNetworkSegmentTableMsg(client, message, length);
    default:
        unknown("Handle Config WEXL Sys Unknown Message Type", __LINE__);
    }
}

// Ids 0 to 4, 9 and 10 are laid out as in HandleVOZOSystemConfig: install, remove, list, details
// and activate, with 9 and 10 as second ids for install and details. Id 6 exists in this table
// alone.
int COMCMsgHandler::HandleSysParamsMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleSysParamsMsg");
    switch (header->MsgID) {
    case 0:
    case 9:
        return HandleInstallSysParams(client, message, length);
    case 1:
        return HandleRemoveSysParams(client, message, length);
    case 2:
        return HandleGetOMCSysParamsList(client, message, length);
    case 3:
    case 10:
        return HandleGetOMCSysParamsDetails(client, message, length);
    case 4:
        return HandleActivateGUSysParams(client, message, length);
    case 6:
        return HandleSetActiveOMCSysParams(client, message, length);
    default:
        unknown("Unknown GU Load System Parameters Type", __LINE__);
    }
}

// Ids 5 and 6 share the reboot handler, and 7 and 8 the routing handler; each is given the whole
// message, whose header still carries the id.
int COMCMsgHandler::HandleSystemCallsMsg(ClientData& client, char* message, WEXLCHeader* header,
                                         unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleSystemCallsMsg");
    switch (header->MsgID) {
    case 4:
        return HandleFreeFormatMsg(client, message, length);
    case 5:
    case 6:
        return HandleGUSystemReboot(client, message, length);
    case 7:
    case 8:
        return HandleSysRoutingMsg(client, message, length);
    default:
        unknown("Unknown System Calls Message Type", __LINE__);
    }
}

// Connect and disconnect requests and their reports. Id 0 is the one case where the id alone does
// not settle the handler.
int COMCMsgHandler::HandleRadioIntercomMsg(ClientData& client, char* message, WEXLCHeader* header,
                                           unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleRadioIntercomMsg");
    switch (header->MsgID) {
    case 0: {
        // The source byte picks the form; it must agree with what the
        // connection logged in as.
        const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
        // Both tests are needed: the source byte is whatever the sender wrote, while the kinds
        // come from the connection. admit() has looked at the kinds, but it does not pass the
        // source byte to the access table.
        if (header->msgSrc == MSG_PEER_ACP && (kinds & accesstable::LoggedInAcp) != 0)
            return HandleOMCDisconnect(client, message, length);
        // Two source values are accepted for this form, and either a logged-in dispatcher or a
        // gateway may use it.
        if ((header->msgSrc == MSG_PEER_DA_OR_GU || header->msgSrc == MSG_PEER_SW_ONLY_GU) &&
            (kinds & (accesstable::LoggedInDispatcher | accesstable::Gateway)) != 0)
            return HandleTargetDisconnect(client, message, length);
        // Reached when source and connection disagree. A gateway that writes MSG_PEER_ACP fails
        // the first test by its kind and the second by its source, so it ends here with an
        // exception and neither disconnect form runs.
        unknown("Handle Radio Disconect Error in message source", __LINE__);
    }
    case 20:
        return HandleShortDisconnectOneFromOne(client, message, length);
    case 1:
        return HandleRadioIntercomConnect(client, message, header, length);
    case 19:
        return HandleConDisconnRadioPatchInfo(client, message, length);
    case 21:
        return HandleShortConnectOneToOne(client, message, length);
    case 23:
        return HandleSMSCmd(client, message, length);
    case 10:
        return HandleConnectReport(client, message, length);
    case 11:
        return HandleDisconnectReport(client, message, length);
    case 13:
        return HandleConnectionNotExistReport(client, message, length);
    default:
        unknown("Unknown Message Type", __LINE__);
    }
}

// Release handling for one of the two device families; HandleDALoadReleaseMsg is its counterpart.
// Some handlers serve both tables, so a change to one of them must hold for both groups.
int COMCMsgHandler::HandleGULoadReleaseMsg(ClientData& client, char* message, WEXLCHeader* header,
                                           unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleGULoadReleaseMsg");
    switch (header->MsgID) {
    case 16:
        return HandleLoadEncryptionKeyLast(client, message, length);
    case 19:
        return HandleGetAudioKeyMsg(client.socket, message, length);
    case 0:
        return HandleInstallOMCGURelease(client, message, length);
    case 1:
        // The DA table calls this handler with the same arguments, so whatever differs between the
        // groups has to come from the message itself.
        return HandleRemoveOMCRelease(client.socket, message, length, client);
    case 2:
        return HandleSetActiveOMCRelease(client.socket, message, length);
    case 3:
        return HandleFTPParamsRequest(client, message, length);
    case 4:
        return HandleGetGUReleaseList(client, message, length);
    case 5:
    case 7:
        return HandleDownloadDeviceVersionLast(client, message, length);
    case 9:
        // This handler and those for ids 23 and 24 get no client, so they must find what they need
        // in the message.
        return HandleDownloadGUReleaseComlete(message, length);
    case 10:
    case 12:
    case 25:
    case 27:
        // Four ids here and two in the DA table, 4 and 6, lead to this one handler.
        return HandleActivateDeviceVersionLast(client, message, length);
    case 15:
        return HandleCancelGUReleaseLoad(client, message, length);
    case 21:
        return HandleUpdateGUAUXFilesLast(client, message, length);
    case 23:
        return HandleUpdateGUAUXFilesComlete(message, length);
    case 24:
        return HandleReportDownloadRelProgress(message, length);
    case 30:
        return HandleActivateRadioSpeedDialingTable(client, message, length);
    default:
        unknown("Unknown GU Load Release Message Type", __LINE__);
    }
}

int COMCMsgHandler::HandleVOZOSystemConfig(ClientData& client, char* message, WEXLCHeader* header,
                                           unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleVOZOSystemConfig");
    switch (header->MsgID) {
    case 0:
    case 9:
        return HandleInstallVOZOSystemParams(client, message, length);
    case 1:
        return HandleRemoveVOZOSystemParams(client, message, length);
    case 2:
        return HandleGetVOZOSystemParamsList(client, message, length);
    case 3:
    case 10:
        return HandleGetVOZOSystemParamsDetails(client, message, length);
    case 4:
        return HandleActivateVOZOSystemParamsMsg(client, message, length);
    case 16:
    case 17:
    case 18:
    case 19:
        // Ids 16 to 19 share this handler, which gets no separate id argument.
        return HandleInstallVOZOAndTetraAdditionalLanguages(client, message, length);
    default:
        unknown("Unknown System Updates Message", __LINE__);
    }
}

// The handlers take the socket as well as the client; both belong to the same connection, the
// sender's.
int COMCMsgHandler::HandleConferenceMsg(ClientData& client, char* message, WEXLCHeader* header,
                                        unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleConferenceMsg");
    const int socket = client.socket;
    switch (header->MsgID) {
    case 0:
        return HandleDestroyConf(socket, message, length, client);
    case 1:
        return HandleCreateConf(socket, message, length, client);
    case 6:
        return HandleAddResourceToConf(socket, message, length, client);
    case 7:
        return HandleRemResourceFromConf(socket, message, length, client);
    case 10:
        return HandleUnite2Confs(socket, message, length, client);
    case 11:
        return HandleMoveConf(socket, message, length, client);
    case 14:
        // Accepted without any action, so that this id does not fall into the default branch and
        // throw.
        return 0;
    case 15:
        return HandleAddSip2Conference(socket, message, length, client);
    case 16:
        return HandleRemoveSip2Conference(socket, message, length, client);
    default:
        unknown("Unknown Conference Message Type", __LINE__);
    }
}

int COMCMsgHandler::HandleSipMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleSipMsg");
    switch (header->MsgID) {
    case 0:
        return HandleSipConnectCallReport(client.socket, message, length, client);
    case 1:
        return HandleSipDisconnectCallReport(client.socket, message, length, client);
    case 7:
        return HandleSipCallStatus(client, message, length);
    case 10:
        return HandleSipCallStatusRep(client, message, length);
    case 20:
        return HandleGUSipRegisterRqstMsg(client, message, length);
    case 13:
    case 14:
        // Passes the header along with the message, so the handler can tell 13 from 14 without
        // casting the buffer again.
        return HandlePstnConnections(client, message, header, length);
    case 17:
        return HandleDirectPSTN2RadioConStat(client, message, length);
    default:
        unknown("Unknown SIP Message Type ", __LINE__);
    }
}

// Ids 1 and 2 go to the handlers that the GU table uses for the same numbers, while installing and
// listing have handlers of their own.
int COMCMsgHandler::HandleDALoadReleaseMsg(ClientData& client, char* message, WEXLCHeader* header,
                                           unsigned short length)
{
    switch (header->MsgID) {
    case 0:
        return HandleInstallOMCDARelease(client, message, length);
    case 1:
        return HandleRemoveOMCRelease(client.socket, message, length, client);
    case 2:
        return HandleSetActiveOMCRelease(client.socket, message, length);
    case 3:
        return HandleGetDAReleaseList(client.socket, message, length);
    case 4:
    case 6:
        return HandleActivateDeviceVersionLast(client, message, length);
    case 8:
        return HandleActivateDAReleaseComlete(client, message, length);
    case 9:
        return HandleDaSwReleaseReport(client, message, length);
    default:
        unknown("Unknown DA SW Load Release Message Type", __LINE__);
    }
}

// Alias database versions, system configuration files and language packs. Ids 0, 1, 4 and 10 have
// no case and throw, as does anything above 14.
int COMCMsgHandler::HandleSystemUpdatesMsg(ClientData& client, char* message, WEXLCHeader* header,
                                           unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleSystemUpdatesMsg");
    switch (header->MsgID) {
    case 2:
        return HandleGetGlobalAliasDBByRes(client, message, length);
    case 3:
        return HandleGlobalAliasDBDownload(client, message, length);
    case 5:
        return HandleInstallRadioAliasDBVersion(client, message, length);
    case 6:
        return HandleRemoveRadioAliasDBVersion(client, message, length);
    case 7:
        return HandleModifyRadioAliasDBVersion(client, message, length);
    case 8:
        return HandleGetRadioAliasDBList(client, message, length);
    case 9:
        return HandleUpdateSysConfigFile(client, message, length);
    case 11:
        return HandleSysConfigFilesListOnServer(client, message, length);
    case 12:
        return HandleSysConfigFilesListForDownload(client, message, length);
    case 13:
        return HandleSysConfigFilesListForDLoadProgress(client, message, length);
    case 14:
        return HandleGULanguagePackAcpREquestFromOMC(client, message, length);
    default:
        unknown("Unknown System Updates Message", __LINE__);
    }
}

// Most cases here pair opposite or related requests under one handler, which has to read the id
// from the message header to know which one it was given.
int COMCMsgHandler::HandleBSIMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleBSIMsg");
    switch (header->MsgID) {
    case 0:
    case 1:
        return HandleBSIConDisconOneFromOne(client, message, length);
    case 5:
    case 6:
        return HandleBSIConDisconReport(client, message, length);
    case 8:
    case 9:
    case 10:
        return HandleBSIAddModifyRemSystem(client, message, length);
    case 11:
    case 13:
        return HandleBSIAddRemoveResource(client, message, length);
    case 12:
        // Lies between 11 and 13, which share the handler above; id 12 must stay out of that pair.
        return HandleBSIModifyResource(client, message, length);
    case 14:
    case 15:
        return HandleBSIAddReplaceResourceList(client, message, length);
    case 22:
    case 26:
        return HandleBSIExposedResources(client, message, length);
    case 24:
        return HandleBSITargetConList(client, message, length);
    case 27:
        return HandleBSIUpdateGuExtResAck(client, message, length);
    default:
        // This text is also used by dispatchActive, so the line number is what tells an unknown id
        // here from an unknown group there.
        unknown("Unknown Message Group Type", __LINE__);
    }
}

// Two message forms exist for ids 1, 2 and 8. The choice rests on the versions recorded for the
// connection, not on anything in the message; ids 0, 3 and 5 have one form for all clients.
int COMCMsgHandler::HandleDrawerPlansMsg(ClientData& client, char* message, WEXLCHeader* header,
                                        unsigned short length)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleDrawerPlansMsg");
    // Clients that speak the second or third message set at version 2 or
    // later carry logical indexes.
    const bool withIndexes = client.DAMsgVer.version >= 2 || client.ACPMsgVer.version >= 2;
    switch (header->MsgID) {
    case 0:
        return HandleGetDrawerPlanListMsg(client, message, length);
    case 1:
        // Either version is enough. A client with DAMsgVer 1 and ACPMsgVer 2 is handled in the
        // form with indexes, and one with 1 and 1 in the older form.
        return withIndexes ? HandleDrawerPlanPropMsgVer2Sub0(client, message, length)
                           : HandleDrawerPlanPropMsg(client, message, length);
    case 2:
    case 8:
        // Ids 2 and 8 follow the same version rule as id 1, so a client's messages are read in one
        // form throughout.
        return withIndexes ? HandleSetUpdateDrawerPlanListMsgVer2Sub0(client, message, length)
                           : HandleSetUpdateDrawerPlanListMsg(client, message, length);
    case 3:
        return HandleActivateDrawerPlans(client, message, length);
    case 5:
        return HandleDeleteDrawerPlan(client, message, length);
    default:
        unknown("Unknown Message Type", __LINE__);
    }
}
