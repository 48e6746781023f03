/*
 * Gathers the log dumps of the server's messages and in-memory records in one class without data,
 * so a handler that inherits it can log what it receives or holds with a single call. Methods
 * whose names begin with a capital D mostly take messages, the others take live records, and each
 * gets its record by const reference or, for plain lists, as a pointer with a count. Dumps of
 * composite records call those of their parts: a card leads to its location and session
 * parameters, a conference to its neighbour and its SIP calls.
 */
#pragma once
// Debug dumps of messages and in-memory records: one labelled line per field or
// group of fields, each written only while its trace switch is on (58 for most,
// 57, 55 and 73 for a few; the alarm dumps follow log level 11). Dumps never
// change the record, read text fields only up to their size, print password
// fields masked, and stop list walks at the room of the record.
// Base of COMCMsgValidate, so every message handler can call any dump.
#include <cstdint>
#include <map>
#include <set>

#include "ClientData.h"
#include "liveModelTypes.h"
#include "msgAlarm.h"
#include "msgConference.h"
#include "msgConnection.h"
#include "msgDevice.h"
#include "msgDrawerPlan.h"
#include "msgGatewayReport.h"
#include "msgLogin.h"
#include "msgRelease.h"
#include "msgSip.h"
#include "msgTerritory.h"
#include "msgUser.h"
#include "stateDataRecord.h"
#include "systemParamsRecords.h"
#include "wexlMsgHeader.h"

// A forward declaration is enough here, because the class is used only by reference in
// dumpConfServerData. A source file that reads its members must include CCommonData.h, as the one
// with that dump does.
class CCommonData;
// Records whose dumps are empty operations.
struct CONNECT_SIP_DATA;
// These types may stay incomplete in this header: their dumps take a reference and never touch it,
// so no member or size is needed.
struct DisconTargetOMCReport;
struct GeneralCardData;

class COMCMsgDump {
public:
    COMCMsgDump() = default;
    // The destructor is public and not virtual, so a handler derived from this class must not be
    // deleted through a COMCMsgDump pointer.
    ~COMCMsgDump() = default;

    // --- messages ---
    void DumpMsgHeader(const WEXLCHeader& header) const;
    void DumpSwitchModeMsg(const WEXLOMCSiteModeMsg& msg) const;
    void DumpLoginMsg(const UserLoginMsg& msg) const;
    void DumpLoginMsgVer2Sub0(const sUserLoginMsg_Ver2Sub0& msg) const;
    // In the acknowledgement dumps, prefix is printed with %s at the head of the line to tell the
    // log reader which event it belongs to. It must point to a terminated string.
    void DumpActivateGUSysParamsAck(const WEXLGuSystemParamsActivateAck& msg, const char* prefix) const;
    void DumpLoadActivateDAVersionAck(const WEXLDaSwReleaseDownloadAck& msg, const char* prefix) const;
    void DumpSipRegistrationGuVersionAck(const WEXLGuSIPRegistrationMsg& msg, const char* prefix) const;
    void DumpLoadActivateGuVersionAck(const WEXLGuReleaseDownloadAck& msg, const char* prefix) const;
    void DumpLoadEncryptionKeyAck(const WEXLGuEncKeyLoadMsg& msg, const char* prefix) const;
    // The two release completion dumps take the same types as the acknowledgement dumps above but
    // no prefix, and they print one GU without regard to the count in the message.
    void DumpDownloadDAReleaseComlete(const WEXLDaSwReleaseDownloadAck& msg) const;
    void DumpDownloadGUReleaseComlete(const WEXLGuReleaseDownloadAck& msg) const;
    void DumpHandleMoveConf(const MoveConfMsg& msg) const;
    void DumpAddRemSipConfUserMsg(const AddRemSipConfUserMsg& msg, uint8_t msgId) const;
    void DumpBridge2bridgeMsg(const Bridge2BridgeMsg& msg, uint8_t msgId) const;
    void DumpHandleCreateConf(const CreateConfMsg& msg) const;
    void DumpAddRemConfUserMsg(const AddRemConfUserMsgVer1Sub0& msg) const;
    void DumpResourceData(const resourceDataForConf& data) const;
    void DumpBandwidthUsageReport(const BandwidthUsageReport& msg) const;
    void DumpSipProxyFailMsg(const ProxyFailReportMsg& msg) const;
    void DumpTCPTargetConfigMsg(const TCP_TARGET_CONFIG_MSG& msg) const;
    void DumpTCPSWOnlyDispConfigMsg(const TCPSWOnlyDispConfigMsg& msg) const;
    void DumpConDisconOMCReportMsg(const DisconTargetOMCReportVer1Sub0& msg, const char* prefix) const;
    void DumpConDisconOneToOneMsg(const ConDisconOneToOneVer1Sub0& msg, const char* prefix) const;
    void DumpGUReportVer4Sub2Msg(const GUReportMsg_Ver4Sub2& msg, const char* prefix) const;
    void DumpGUReportVer4Sub0Msg(const GUReportMsg_Ver4Sub0& msg, const char* prefix) const;
    void DumpGUReportMsg(const GUReportMsg& msg, const char* prefix) const;
    // Prints the request part of a short report alone; use DumpGUShortReportMsg2 for the cards it
    // lists.
    void DumpGUShortReportMsg(const GUShortReportMsg& msg, const char* prefix) const;
    void DumpGUShortReportMsg2(const GUShortReportMsg& msg, const char* prefix) const;
    void DumpWEXLGetDrawerPlanListMsg(const WEXLGetDrawerPlanListExtMsgVer2Sub0& msg, const char* prefix) const;
    void DumpWEXLDrawerPlanIdMsg(const WEXLDrawerPlanIdMsgVer2Sub0& msg, const char* prefix) const;
    // The overload is chosen by the type of msg, so the plain message and its Ver2Sub0 form can be
    // dumped through the same name. DumpSetDrawerPlanListMsg is overloaded in the same way.
    void DumpWEXLDrawerPlanPropMsg(const WEXLDrawerPlanPropExtMsg& msg, const char* prefix) const;
    void DumpWEXLDrawerPlanPropMsg(const WEXLDrawerPlanPropExtMsgVer2Sub0& msg, const char* prefix) const;
    void DumpSetDrawerPlanListMsg(const WEXLDrawerPlanPropExtMsg& msg, const char* prefix) const;
    void DumpSetDrawerPlanListMsg(const WEXLDrawerPlanPropExtMsgVer2Sub0& msg, const char* prefix) const;
    // `list` holds at least `count` elements.
    void DumpDrawerPlanConnectionProp(const DrawerPlanConnectionProp* list, uint32_t count) const;
    // A bare pointer carries no length, so count is all that this method is told about the size of
    // the list.
    void DumpDrawerPlanConnectionPropVer2Sub0(const DrawerPlanConnectionPropVer2Sub0* list, uint32_t count) const;
    void DumpMoveCounty(const MoveCountyConfigMsg& msg, const char* prefix) const;
    void DumpSendMoveCountyMsgToCards(const ChangeGULocationMsg& msg, const char* prefix) const;
    void DumpMoveCountyConfigReportMsg(const MoveCountyConfigReportMsg& msg, const char* prefix) const;
    void DumpMoveCountyConfigReportMsg2(const ChangeGULocationReplyMsg& msg, const char* prefix) const;
    void DumpFreeFormatMsg(const FreeFormatMsg& msg) const;
    void DumpFreeFormatMsgAddress(const sFreeFormatMsgAddress& address) const;
    // The two alarm dumps test _log_flag[11], so turning on trace switch 58 does not make them
    // print.
    void DumpAlarmMsg(const WEXLAlarmsMsg& msg) const;
    void DumpResourceAlarmsMsg(const ResourceAlarmsMsg& msg) const;
    void DumpActiveSysInfoMsg(const ActiveSysInfoMsg& msg, const char* prefix) const;
    void DumpAddModifyUserMsg(const WexlConfigUser& user) const;
    void DumpAddModifyTerrConfMsg(const ExtTerrData& terr) const;
    void DumpAddRegionMsg(const RegionData& region) const;
    void DumpStateDataMsg(const StateDataMsg& msg, const char* prefix) const;
    void DumpStateData(const StateData& state) const;
    void DumpAddDeviceMsg(const AddModifyDeviceConfMsg& msg) const;
    void DumpResourcesConfig(const AddModifyResourcesConfig& resource) const;
    void DumpTerritorialResData(const TerritorialResData& terr) const;
    void DumpResourceDetailsForOMCMsg(const ResourceDetailsForOMC& resource) const;
    void DumpGetUserAccList(const sSignature& signature, const char* userName) const;
    void DumpRegionalSiteParams(const RegionalSiteParams& site, const char* prefix) const;
    void DumpSystemParameters(const SystemParameters& params) const;
    // The three empty dumps leave their parameter unnamed because it is not used. Calls to them
    // compile and write nothing, whatever switches are on.
    void DumpSipMembersData(const CONNECT_SIP_DATA&) const {}
    void DumpDisconnectReport(const DisconTargetOMCReport&) const {}
    void DumpGeneralCardData(const GeneralCardData&) const {}

    // --- in-memory records ---
    void dumpClientData(const ClientData& client) const;
    // The map dumps print a title, each entry through the dump of a single record, and a total.
    // They walk the map through a reference, so the caller must keep it unchanged until the call
    // returns.
    void dumpAllClientMap(const std::map<int, ClientData>& clients) const;
    void dumpCardData(const CardData& card) const;
    void dumpAllCardsMap(const std::map<uint16_t, CardData>& cards) const;
    // Includes the radio details, groups and connections of the resource, so these need no
    // separate call.
    void dumpResourceData(const ResRecExt& resource) const;
    void dumpAllResourcesMap(const std::map<uint16_t, ResRecExt>& resources) const;
    void dumpResourceConnections(const ResConMap& connections) const;
    void dumpResourceGroups(const std::set<uint32_t>& groups) const;
    // Meant for a resource of device type 0; the method prints the radio fields without checking
    // the type.
    void DumpRadioDetails(const ResRecExt& radio) const;
    void dumpDefaultSessionParam(const DefaultSessionParam& params) const;
    void dumpLocationData(const LocationData& location) const;
    void dumpConferenceMap(const std::map<uint16_t, ConferenceInfoReportVer1Sub0>& conferences) const;
    // Covers the nested ConferenceInfoReport as well, by way of dumpConferenceReport, which in
    // turn dumps the neighbour conference and the SIP calls.
    void dumpConferenceReportVer1Sub0(const ConferenceInfoReportVer1Sub0& conference) const;
    void dumpConferenceReport(const ConferenceInfoReport& report) const;
    void dumpNeighborConfData(const NeighborConfDataForList& neighbor) const;
    void dumpSipCallsDataList(const SIPCallsDataList& calls) const;
    void dumpPstnConStat(const PstnConStat& stat) const;
    void dumpSocketSet(const std::set<int>& sockets) const;
    // The settings with the limits that the shared state keeps beside them.
    void dumpConfServerData(const CCommonData& common) const;
};
