// Checks of the connection, conference, SMS, BSI, drawer-plan, release, key,
// system-command, system-parameter, VOZO, configuration-file, session and
// conference-application messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Cerror.h"
#include "log.h"
#include "omcmsgvalidate.h"

#include "validateTestHarness.h"

namespace {

using namespace validatetest;



// Each row names a check, the byte count it is tested around, the text of its refusal and, last,
// an optional preparation of the buffer. The preparation is needed where a check also looks at
// content: bsiExposed sets the 32-bit field at 157 to 1 because 0 there is refused with another
// text, and bsiConnect puts a character at 184 because an empty URI is refused too. Without it, a
// message of the right length would still be turned down. Several checks share one text, such as
// releaseDownload and releaseActivate, so the row name is what tells failures apart.
INSTANTIATE_TEST_SUITE_P(
    Families, MinimumLength,
    ::testing::Values(
        LengthCase{"shortConnect", CHECK_OF(validateShortConnectOneToOneMsg(m, l)), 192,
                   "Error ShortConDisconCmdmessage lenght", {}},
        LengthCase{"radioPatchInfo", CHECK_OF(ValidateConDisconnRadioPatchInfo(m, l)), 156,
                   "Error ConDisconnRadioPatchInfo Message length", {}},
        LengthCase{"sms", CHECK_OF(ValidateSMSCmd(m, l)), 281, "Error SMS Command Message length", {}},
        LengthCase{"createConf", CHECK_OF(CheckCreateConfMsgValidity(m, l)), 1514,
                   "Error Create Conference Message length", {}},
        LengthCase{"destroyConf", CHECK_OF(CheckDestroyConfMsgValidity(m, l)), 30,
                   "Error Destroy Conference Message length", {}},
        LengthCase{"addRemConfUser", CHECK_OF(CheckAddRemConfUserMsgValidity(m, l)), 106,
                   "Error Add Remove Conference Resource Msg length", {}},
        LengthCase{"addRemSipConfUser", CHECK_OF(ValidateAddRemSipConfUserMsg(m, l)), 82,
                   "ValidateAddRemSipConfUserMsg : Wrong length of message: len != sizeof(AddRemSipConfUserMsg)", {}},
        LengthCase{"moveConf", CHECK_OF(ValidateHandleMoveConf(m, l)), 1516,
                   "ValidateHandleMoveConf: Wrong length of message: len != sizeof(Bridge2BridgeMsg)", {}},
        LengthCase{"unite", CHECK_OF(ValidateUnite2ConfsMsg(m, l)), 195,
                   "ValidateUnite2ConfsMsg : Wrong length of message: len != sizeof(Bridge2BridgeMsg)", {}},
        LengthCase{"addBridge", CHECK_OF(ValidateHandleAddBridgeToBridge(m, l)), 195,
                   "ValidateHandleAddBridgeToBridge : Wrong length of message: len != sizeof(Bridge2BridgeMsg)", {}},
        LengthCase{"remBridge", CHECK_OF(ValidateHandleRemBridgeToBridge(m, l)), 195,
                   "ValidateHandleRemBridgeToBridge : Wrong length of message: len != sizeof(Bridge2BridgeMsg)", {}},
        LengthCase{"bsiConnect", CHECK_OF(ValidateBSIConnectDisconnectOneFromOneMsg(m, l)), 310,
                   "Error BSI Connect Disconnect Msg length", byteAt(184, 'b')},
        LengthCase{"bsiSystem", CHECK_OF(ValidateAddModifyRemBSISystemMsg(m, l)), 342,
                   "Error AddModifyRemBSISystemMsg Message length", {}},
        LengthCase{"bsiAddRem", CHECK_OF(ValidateBSIAddRemMsg(m, l)), 1297, "Error BSI Add Remove Resource Msg length", {}},
        LengthCase{"bsiModify", CHECK_OF(ValidateBSIModifyMsg(m, l)), 2322, "Error BSI Modify Resource Msg length", {}},
        LengthCase{"bsiResourceList", CHECK_OF(ValidateBSIAddResourceListMsg(m, l)), 120,
                   "Error BSI Resource List Msg length", word16(116, 1)},
        LengthCase{"bsiExposed", CHECK_OF(ValidateSetBSIResourceExposedMsg(m, l)), 168,
                   "Error BSI Set Resource Exposed Msg length", word32(157, 1)},
        LengthCase{"bsiRepeaterList", CHECK_OF(ValidateBSIRepeaterList(l)), 8, "Error BSI Repeater List Msg length", {}},
        LengthCase{"getPlanList", CHECK_OF(ValidateWEXLGetDrawerPlanListMsg(m, l)), 8,
                   "Error ValidateWEXLGetDrawerPlanListMsg Message length", {}},
        LengthCase{"planProp", CHECK_OF(ValidateWEXLDrawerPlanPropMsg(m, l)), 8,
                   "Error WEXLDrawerPlanPropMsg Message length", {}},
        LengthCase{"planPropV2", CHECK_OF(ValidateWEXLDrawerPlanPropMsgVer2Sub0(m, l)), 8,
                   "Error WEXLDrawerPlanPropMsgVer2Sub0 Message length", {}},
        LengthCase{"planList", CHECK_OF(ValidateSetDrawerPlanListMsg(m, l)), 159,
                   "Error ValidateSetDrawerPlanListMsg Message length", {}},
        LengthCase{"planListV2", CHECK_OF(ValidateSetDrawerPlanListMsgVer2Sub0(m, l)), 275,
                   "Error ValidateSetDrawerPlanListMsg Message length", {}},
        LengthCase{"planId", CHECK_OF(ValidateWEXLDrawerPlanIdMsg(m, l)), 21,
                   "Error ValidateWEXLDrawerPlanMsg Message length", {}},
        LengthCase{"releaseDownload", CHECK_OF(ValidateGuReleaseDownloadMsg(m, l)), 77,
                   "Error GuReleaseDownloadMsg length", {}},
        LengthCase{"releaseActivate", CHECK_OF(ValidateGuReleaseActivateMsg(m, l)), 42,
                   "Error GuReleaseDownloadMsg length", {}},
        LengthCase{"encryptionKey", CHECK_OF(ValidateLoadEncryptionKey(m, l)), 69, "Error WEXLGuEncKeyLoadMsg length", {}},
        LengthCase{"encryptionKeyAck", CHECK_OF(ValidateLoadEncryptionKeyAck(m, l)), 72,
                   "Error WEXL Device Encryption Key Ack Msg length", word32(65, 1)},
        LengthCase{"guVersionAck", CHECK_OF(ValidateLoadActivateGuVersionAck(m, l)), 44,
                   "Error WEXL Device Versions Msg length", {}},
        LengthCase{"daVersionAckHoldsItsGu", CHECK_OF(ValidateLoadActivateDAVersionAck(m, l)), 77,
                   "Error WEXLDaSwReleaseDownloadAck length", {}},
        LengthCase{"releaseProgress", CHECK_OF(ValidateReportDownloadRelProgress(l)), 3039,
                   "Error Gu Release Load Progress Message length", {}},
        LengthCase{"remInstallRelease", CHECK_OF(ValidateRemInstallOMCRelease(m, l)), 29,
                   "Error  Remove\\Install OMC Release Msg length", {}},
        LengthCase{"installReleaseV4", CHECK_OF(ValidateInstallOMCReleaseVer4Sub0(m, l)), 178,
                   "Error Install OMC Release Msg length", {}},
        LengthCase{"daRelease", CHECK_OF(ValidateRemInstallOMCDARelease(m, l)), 178,
                   "Error  Remove\\Install DA OMC Release Msg length", {}},
        LengthCase{"releaseList", CHECK_OF(ValidateGetOMCReleaseList(l)), 8, "Error  Release List Req  Msg length", {}},
        LengthCase{"ftpParams", CHECK_OF(ValidateGetOMCFTPParams(l)), 8, "Error  Get OMC FTP Params  Msg length", {}},
        LengthCase{"daSwReport", CHECK_OF(ValidateDaSwReleaseReportMsg(m, l)), 136,
                   "Error  WEXLDaSwReleaseReportMsg length1", {}},
        LengthCase{"freeFormat", CHECK_OF(ValidateFreeFormatMsg(m, l)), 76,
                   "Error COMCMsgValidate::ValidateFreeFormatMsg length: too small", {}},
        LengthCase{"cancelAck", CHECK_OF(ValidateGuReleaseCancelMsgACk(m, l)), 19, "Error GuReleaseDownloadMsg length", {}},
        LengthCase{"sysParams", CHECK_OF(ValidateSystemParamsDetailsMsg(m, l)), 394,
                   "Error ValidateInstallSysParams Msg length", {}},
        LengthCase{"sysParamsVersion", CHECK_OF(ValidateSystemParamsMsg(l)), 11, "Error System Params Msg length", {}},
        LengthCase{"getSysParams", CHECK_OF(ValidateGetSystemParams(l)), 10, "Error GetSystemParams Msg length", {}},
        LengthCase{"sysParamsList", CHECK_OF(ValidateGetOMCSysParamsList(l)), 8, "Error  GetOMCSysParamsList length", {}},
        LengthCase{"activateGuSysParams", CHECK_OF(ValidateActivateGUSysParams(m, l)), 2268,
                   "Error ValidateActivateGUSysParams length", {}},
        LengthCase{"activateGuSysParamsAck", CHECK_OF(ValidateActivateGUSysParamsAck(m, l)), 22,
                   "Error WEXL Device Versions Msg length", word32(15, 1)},
        LengthCase{"activeSysInfo", CHECK_OF(ValidateActiveSysInfoMsg(m, l)), 313, "Error ActiveSysInfo Message length", {}},
        LengthCase{"sysParamsDetails", CHECK_OF(ValidateGetOMCSysParamsDetails(l)), 2256,
                   "Error  WEXLOmcSystemParamsDetailsMsg length", {}},
        LengthCase{"vozo", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351, "Error in VOZO Message  Config length", {}},
        LengthCase{"vozoV2", CHECK_OF(ValidateVOZOConfVersionMsgVer2sub0(m, l)), 3635,
                   "Error in VOZO Message  Config length", {}},
        LengthCase{"vozoLang", CHECK_OF(ValidateVOZOSoftKeyInAdditionalLangMsg(m, l)), 3172,
                   "ValidateVOZOSoftKeyInAdditionalLangMsg: Error in VOZO Message Config length", {}},
        LengthCase{"tetraLang", CHECK_OF(ValidateTetraSoftKeyInAdditionalLangMsg(m, l)), 4439,
                   "ValidateTetraSoftKeyInAdditionalLangMsg: Error in VOZO Message  Config length", {}},
        LengthCase{"activateVozo", CHECK_OF(ValidateOMCActivateVOZOSystemParams(m, l)), 1179,
                   "Error in Activate VOZO System Params Message length", {}},
        LengthCase{"activateVozoAck", CHECK_OF(ValidateActivateVOZOSystemParamsAck(m, l)), 146,
                   "Error in Activate GU VOZO System Params Ack Message length", {}},
        LengthCase{"configUpdated", CHECK_OF(ValidateSysConfigFilesUpdatedToServerMsg(m, l)), 155,
                   "Error SysConfig Files Updated To Server Message length", {}},
        LengthCase{"configListOnServer", CHECK_OF(ValidateSysConfigFilesListOnServer(m, l)), 8,
                   "Error Sys Config Files List On Server Message length", {}},
        LengthCase{"configInfo", CHECK_OF(ValidateSysConfigFilesInfo(m, l)), 110, "Error Sys Config Files Info length", {}},
        LengthCase{"configDownload", CHECK_OF(ValidateSysConfigFilesListForDownload(m, l)), 275,
                   "Error Sys Config Files List Download  Message length", {}},
        LengthCase{"configProgress", CHECK_OF(ValidateSysConfigFilesListForDLoadProgress(m, l)), 158,
                   "Error Sys Config Files List Download Progress Message length", {}},
        LengthCase{"languagePacks", CHECK_OF(ValidatesLanguagePackListOnDesksetMsg(m, l)), 140,
                   "Error Language Pack Files List Download Progress Message length", {}},
        LengthCase{"logout", CHECK_OF(ValidateUserLogoutMsg(m, l)), 24, "Error UserLogoutMsg  Message Length", {}},
        LengthCase{"filteredShort", CHECK_OF(ValidateFilteredUserShortMsg(m, l)), 89,
                   "Error FilteredUserShortMsg length", {}},
        LengthCase{"displayRadio", CHECK_OF(ValidateUpdateDisplayRadio(l)), 78,
                   "Error COMCMsgValidate::ValidateUpdateDisplayRadio length: too small", {}},
        LengthCase{"swOnlyConfig", CHECK_OF(CheckTCPSWOnlyDispConfig(m, l)), 635,
                   "Error SW Only Target Config Message length", {}},
        LengthCase{"peerToPeer", CHECK_OF(ValidatePeerToPeerCall(m, l)), 361, "Error in Peer To Peer Call Message length",
                   {}},
        LengthCase{"rpdfl", CHECK_OF(ValidateUnexpectedRPDFL(m, l)), 19, "Error in Peer To Peer Call Message length", {}},
        LengthCase{"appLogin", CHECK_OF(ValidateConferenceAppLoginMsg(m, l)), 443,
                   "Error in Conference App Login Message length", {}},
        LengthCase{"appLogout", CHECK_OF(ValidateConferenceAppLogout(m, l)), 270,
                   "Error in Conference App Logout Message length", {}},
        LengthCase{"presence", CHECK_OF(ValidateConferencePresenceMsg(m, l)), 339,
                   "Error in Conference Presence Message length", {}},
        LengthCase{"filteredList", CHECK_OF(ValidateConfereceFilteredUserList(m, l)), 341,
                   "Error in Filtered User List Message length", {}},
        LengthCase{"addContact", CHECK_OF(ValidateAddContactMsg(m, l)), 445, "Error in Add Contact Message length", {}},
        LengthCase{"blockedContacts", CHECK_OF(ValidateSetBlockedContactsList(m, l)), 272,
                   "Error in Set Blocked Contacts List Message length", {}},
        LengthCase{"conferencesToStart", CHECK_OF(ValidateCheckConferencesToStart(m, l)), 8,
                   "Error in Check Conferences To Start Message length", {}},
        LengthCase{"approveParticipant", CHECK_OF(ValidateApproveParticipantInConf(m, l)), 282,
                   "Error in Approve Participant In Conference Message length", {}},
        LengthCase{"tcpTargetConfig", CHECK_OF(ValidateConferenceTCPTargetConfig(m, l)), 309,
                   "Error in Conference TCP Target Config Message length", {}},
        LengthCase{"setConferenceList", CHECK_OF(ValidateSetConferenceList(m, l)), 272,
                   "Error in Set Conference List Message length", {}},
        LengthCase{"removeSchedule", CHECK_OF(ValidateRemoveScheduleConference(m, l)), 272,
                   "Error in Remove Schedule Conference Message length", {}},
        LengthCase{"schedule", CHECK_OF(ValidateScheduleConference(m, l)), 2187,
                   "Error in Schedule Conference Message length", {}},
        LengthCase{"addExternal", CHECK_OF(ValidateAddExternalParticipantMsg(m, l)), 2867,
                   "Error in Add External Participant Message length", {}},
        LengthCase{"disconnectExternal", CHECK_OF(ValidateDisconnectExternalParticipantMsg(m, l)), 232,
                   "Error in Disconnect External Participant Message length", {}}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Layouts told apart by length: exactly two lengths pass, with 0 for the older
// layout and 1 for the newer one.

using LayoutCheck = std::function<int(COMCMsgValidate&, char*, unsigned short)>;
// The sign of the result decides which half of the test runs, so a row states either a layout
// number or a refusal text, not both.
struct LayoutCase {
    // Becomes part of the test's name, so within the suite it must be unique, non-empty and made
    // of letters and digits.
    const char* name;
    // Keeps the int that the check returns, because here the return value itself is under test and
    // not just whether the message was refused.
    LayoutCheck check;
    // This is the length told to the check, not the size of the buffer, which stays at MAX_MSG_LEN
    // for every row.
    unsigned short length;
    int result;  // -1: refused with `text`
    // Read only when the result is negative; accepting rows leave it as an empty string.
    const char* text;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
class TwoLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Accepted and refused lengths go through one body: a refusal must arrive as a Cerror with the
// row's text, while an accepted length must return the row's number. A Cerror thrown for a length
// expected to pass is not caught here, and GoogleTest reports it as a failure of the test.
TEST_P(TwoLayouts, ResultNamesTheLayout)
{
    const LayoutCase& c = GetParam();
    // The buffer is zeroed and equally large for every row, so the length argument alone can tell
    // the check which layout it has.
    std::vector<char> m(MAX_MSG_LEN, 0);
    COMCMsgValidate validator;
    if (c.result < 0) {
        try {
            c.check(validator, m.data(), c.length);
            // Reached only when the check returned instead of throwing. Without this line a
            // wrongly accepted length would leave the test with no assertion and it would pass.
            ADD_FAILURE() << "accepted";
        } catch (const Cerror& e) {
            EXPECT_EQ(e.getText(), c.text);
        }
    } else {
        EXPECT_EQ(c.check(validator, m.data(), c.length), c.result);
    }
}

// Takes the bare name of a member function and wraps the call in a lambda without captures, which
// converts to LayoutCheck. It works only for members that take the message and its length and
// return something convertible to int.
#define LAYOUT_OF(name) [](COMCMsgValidate& v, char* m, unsigned short l) { return v.name(m, l); }
// Shared by the refused one-to-one rows. These texts are compared whole, so spelling and spacing
// must follow the check to the character.
const char* const kOneToOne = "Error ConDisconOneToOne Message length";
const char* const kOmcReport = "Error ConDisconOMCReport Message length";
const char* const kDisconReport = "Error DisconTargetOMCReport Message length";

// The refused rows sit right next to the accepted lengths to show that each length is matched
// exactly and is not a minimum. For the one-to-one message 185 gives 0 and 233 gives 1, while 184,
// 186 and 234 are refused; a plain "at least 185" test would let 186 and 234 through. The newer
// layout is 48 bytes longer for the first two messages (185 to 233, 19 to 67) and 52 longer for
// the third (41 to 93).
INSTANTIATE_TEST_SUITE_P(
    Families, TwoLayouts,
    ::testing::Values(LayoutCase{"oneToOne185", LAYOUT_OF(ValidateConDisconOneToOneMsg), 185, 0, ""},
                      LayoutCase{"oneToOne233", LAYOUT_OF(ValidateConDisconOneToOneMsg), 233, 1, ""},
                      LayoutCase{"oneToOne184", LAYOUT_OF(ValidateConDisconOneToOneMsg), 184, -1, kOneToOne},
                      LayoutCase{"oneToOne186", LAYOUT_OF(ValidateConDisconOneToOneMsg), 186, -1, kOneToOne},
                      LayoutCase{"oneToOne234", LAYOUT_OF(ValidateConDisconOneToOneMsg), 234, -1, kOneToOne},
                      LayoutCase{"omcReport19", LAYOUT_OF(ValidateConDisconOMCReportMsg), 19, 0, ""},
                      LayoutCase{"omcReport67", LAYOUT_OF(ValidateConDisconOMCReportMsg), 67, 1, ""},
                      LayoutCase{"omcReport20", LAYOUT_OF(ValidateConDisconOMCReportMsg), 20, -1, kOmcReport},
                      LayoutCase{"omcReport66", LAYOUT_OF(ValidateConDisconOMCReportMsg), 66, -1, kOmcReport},
                      LayoutCase{"disconReport41", LAYOUT_OF(ValidateDisconTargetOMCReportMsg), 41, 0, ""},
                      LayoutCase{"disconReport93", LAYOUT_OF(ValidateDisconTargetOMCReportMsg), 93, 1, ""},
                      LayoutCase{"disconReport42", LAYOUT_OF(ValidateDisconTargetOMCReportMsg), 42, -1, kDisconReport},
                      LayoutCase{"disconReport94", LAYOUT_OF(ValidateDisconTargetOMCReportMsg), 94, -1, kDisconReport}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });


// Offsets where the one-to-one check ends its texts in both layouts. The newer layout keeps all
// six in place and adds one at 200, which is why the longer row joins {200} to this set.
const std::set<size_t> kOneToOneNuls{33, 53, 77, 117, 137, 161};
// These lie in front of the member count at byte 99 and do not depend on it. The same set
// therefore serves messages with no member, with 15, and with the refused 16.
const std::set<size_t> kConfHead{30, 50, 74, 98};
// These follow the member area at fixed places, whatever the count. With 15 members the last
// member offset is 167 + 14 * 74 = 1203, still below the first entry here, 1230.
const std::set<size_t> kConfTail{1230, 1253, 1273, 1297, 1324, 1354, 1376, 1406, 1428, 1458, 1480, 1510};
// Gives the three text ends of each conference member, with members 74 bytes apart. For a count of
// 2 that is 123 and 197, 143 and 217, 167 and 241. Counts above 15 would run into the offsets of
// kConfTail: a 16th member would end a text at 167 + 15 * 74 = 1277.
std::set<size_t> confMembers(size_t count)
{
    return join({range(123, 74, count), range(143, 74, count), range(167, 74, count)});
}
// Shared by the unite, add-bridge and remove-bridge checks and by validateBridge2BridgeMsg, which
// takes no length. The remove-bridge row uses 300 bytes instead of 195 to show that a longer
// message does not move the offsets.
const std::set<size_t> kBridgeNuls{32, 52, 76, 100, 120, 143, 163, 187};
// Common to the schedule and the external-participant messages. All four lie before the
// participant count at byte 506, so they are written even when that count is then refused.
const std::set<size_t> kScheduleHead{317, 357, 384, 484};
// Used both for 20 groups and for the rejected 21, since the check ends these texts in either
// case.
const std::set<size_t> kSwOnlyNuls{35, 57, 77, 229, 253, 285, 305, 337, 357, 389, 409, 441, 468, 506};

// Each row gives a length, the counts to plant and the offsets expected to hold a NUL afterwards.
// Where texts repeat, the offsets follow the count: blockedContacts2 has 289, 329 and 369 for the
// first contact and the same plus 173 for the second. In vozoKeys a key text ends every 17 bytes
// after its count, so 2 at byte 299 gives 316 and 333, and 1 at byte 640 gives 657; negative
// counts give none. moveConfAllSlots differs on purpose: byte 99 says 1, yet all 15 member slots
// are terminated. Short forms such as bsiConnectShort expect no NUL.
INSTANTIATE_TEST_SUITE_P(
    Families, Termination,
    ::testing::Values(
        NulCase{"oneToOneOld", CHECK_OF(ValidateConDisconOneToOneMsg(m, l)), 185, {}, kOneToOneNuls},
        NulCase{"oneToOneNew", CHECK_OF(ValidateConDisconOneToOneMsg(m, l)), 233, {}, join({kOneToOneNuls, {200}})},
        NulCase{"omcReportOldWritesNothing", CHECK_OF(ValidateConDisconOMCReportMsg(m, l)), 19, {}, {}},
        NulCase{"omcReportNew", CHECK_OF(ValidateConDisconOMCReportMsg(m, l)), 67, {}, {34}},
        NulCase{"disconReportOld", CHECK_OF(ValidateDisconTargetOMCReportMsg(m, l)), 41, {}, {}},
        NulCase{"disconReportNew", CHECK_OF(ValidateDisconTargetOMCReportMsg(m, l)), 93, {}, {60}},
        NulCase{"shortConnect", CHECK_OF(validateShortConnectOneToOneMsg(m, l)), 192, {}, {30}},
        NulCase{"radioPatchInfo", CHECK_OF(ValidateConDisconnRadioPatchInfo(m, l)), 156, {}, {30}},
        NulCase{"sms", CHECK_OF(ValidateSMSCmd(m, l)), 281, {}, {137, 277}},
        NulCase{"createConf15Members", CHECK_OF(CheckCreateConfMsgValidity(m, l)), 1514, byteAt(99, 15),
                join({kConfHead, confMembers(15), kConfTail})},
        NulCase{"createConfNoMember", CHECK_OF(CheckCreateConfMsgValidity(m, l)), 1514, byteAt(99, 0),
                join({kConfHead, kConfTail})},
        NulCase{"destroyConf", CHECK_OF(CheckDestroyConfMsgValidity(m, l)), 30, {}, {29}},
        NulCase{"addRemConfUser", CHECK_OF(CheckAddRemConfUserMsgValidity(m, l)), 106, {}, {29, 54, 74, 98}},
        NulCase{"addRemSipConfUser", CHECK_OF(ValidateAddRemSipConfUserMsg(m, l)), 82, {}, {29, 50, 80}},
        NulCase{"moveConfAllSlots", CHECK_OF(ValidateHandleMoveConf(m, l)), 1516, byteAt(99, 1),
                join({kConfHead, confMembers(15), kConfTail})},
        NulCase{"unite", CHECK_OF(ValidateUnite2ConfsMsg(m, l)), 195, {}, kBridgeNuls},
        NulCase{"addBridge", CHECK_OF(ValidateHandleAddBridgeToBridge(m, l)), 195, {}, kBridgeNuls},
        NulCase{"remBridge", CHECK_OF(ValidateHandleRemBridgeToBridge(m, l)), 300, {}, kBridgeNuls},
        NulCase{"bridge2Bridge", CHECK_OF(validateBridge2BridgeMsg(m)), 195, {}, kBridgeNuls},
        NulCase{"bsiConnect", CHECK_OF(ValidateBSIConnectDisconnectOneFromOneMsg(m, l)), 1300, {}, {1208, 1225}},
        NulCase{"bsiConnectShort", CHECK_OF(ValidateBSIConnectDisconnectOneFromOneMsg(m, l)), 310, {}, {}},
        NulCase{"bsiReport", CHECK_OF(ValidateBSIConDisconReportMsg(m, l)), 1200, {}, {134, 1167}},
        NulCase{"bsiSystem", CHECK_OF(ValidateAddModifyRemBSISystemMsg(m, l)), 342, {}, {53}},
        NulCase{"bsiAddRem", CHECK_OF(ValidateBSIAddRemMsg(m, l)), 1297, {}, {1038}},
        NulCase{"bsiModify", CHECK_OF(ValidateBSIModifyMsg(m, l)), 2322, {}, {1038, 2063}},
        NulCase{"getPlanList", CHECK_OF(ValidateWEXLGetDrawerPlanListMsg(m, l)), 30, {}, {29}},
        NulCase{"getPlanListHeaderOnly", CHECK_OF(ValidateWEXLGetDrawerPlanListMsg(m, l)), 8, {}, {}},
        NulCase{"planPropV2", CHECK_OF(ValidateWEXLDrawerPlanPropMsgVer2Sub0(m, l)), 29, {}, {28}},
        NulCase{"planPropV2HeaderOnly", CHECK_OF(ValidateWEXLDrawerPlanPropMsgVer2Sub0(m, l)), 8, {}, {}},
        NulCase{"planList", CHECK_OF(ValidateSetDrawerPlanListMsg(m, l)), 169, word32(155, 2), {32, 52}},
        NulCase{"planListV2", CHECK_OF(ValidateSetDrawerPlanListMsgVer2Sub0(m, l)), 315, word32(271, 2), {148, 168}},
        NulCase{"releaseDownload", CHECK_OF(ValidateGuReleaseDownloadMsg(m, l)), 83, word32(73, 3), {27}},
        NulCase{"releaseActivate", CHECK_OF(ValidateGuReleaseActivateMsg(m, l)), 42, word32(38, 0), {27}},
        NulCase{"guVersionAck", CHECK_OF(ValidateLoadActivateGuVersionAck(m, l)), 44, word32(37, 1), {27}},
        NulCase{"daVersionAck", CHECK_OF(ValidateLoadActivateDAVersionAck(m, l)), 77, word32(70, 1), {27}},
        NulCase{"remInstallRelease", CHECK_OF(ValidateRemInstallOMCRelease(m, l)), 29, {}, {28}},
        NulCase{"installReleaseV4", CHECK_OF(ValidateInstallOMCReleaseVer4Sub0(m, l)), 178, {}, {28, 45, 177}},
        NulCase{"daRelease", CHECK_OF(ValidateRemInstallOMCDARelease(m, l)), 178, {}, {28, 45, 177}},
        NulCase{"daSwReport", CHECK_OF(ValidateDaSwReleaseReportMsg(m, l)), 136, {}, {35}},
        NulCase{"sysParams3Regions", CHECK_OF(ValidateSystemParamsDetailsMsg(m, l)), 3000, word16(290, 3),
                join({{93, 161, 204, 272, 2539, 2556, 2688, 2729, 2765, 2801, 2837}, range(321, 98, 3),
                      range(389, 98, 3), range(2873, 36, 3)})},
        NulCase{"activeSysInfo", CHECK_OF(ValidateActiveSysInfoMsg(m, l)), 313, {}, {28}},
        NulCase{"vozoKeys", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351, both(byteAt(299, 2), byteAt(640, 1)),
                {132, 149, 281, 316, 333, 657, 1138, 1222}},
        NulCase{"vozoKeysNegative", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351,
                both(byteAt(299, 0x80), byteAt(640, 0xff)), {132, 149, 281, 1138, 1222}},
        NulCase{"vozoV2", CHECK_OF(ValidateVOZOConfVersionMsgVer2sub0(m, l)), 3635, {},
                join({range(1367, 160, 10), range(1509, 160, 10), range(2967, 44, 10), range(2994, 44, 10),
                      {3407, 3427, 3447, 3467}})},
        NulCase{"activateVozo", CHECK_OF(ValidateOMCActivateVOZOSystemParams(m, l)), 1179, {}, {935}},
        NulCase{"configUpdated", CHECK_OF(ValidateSysConfigFilesUpdatedToServerMsg(m, l)), 155, {}, {32}},
        NulCase{"logout", CHECK_OF(ValidateUserLogoutMsg(m, l)), 24, {}, {23}},
        NulCase{"filteredShort", CHECK_OF(ValidateFilteredUserShortMsg(m, l)), 89, {}, {29, 70}},
        NulCase{"swOnlyConfig", CHECK_OF(CheckTCPSWOnlyDispConfig(m, l)), 635, word32(102, 20), kSwOnlyNuls},
        NulCase{"peerToPeer", CHECK_OF(ValidatePeerToPeerCall(m, l)), 361, {}, {61, 101}},
        NulCase{"appLogin", CHECK_OF(ValidateConferenceAppLoginMsg(m, l)), 443, {}, {29, 45, 145, 165, 185}},
        NulCase{"presence", CHECK_OF(ValidateConferencePresenceMsg(m, l)), 339, {}, {82}},
        NulCase{"filteredList", CHECK_OF(ValidateConfereceFilteredUserList(m, l)), 341, {}, {283, 299, 339}},
        NulCase{"tcpTargetConfig", CHECK_OF(ValidateConferenceTCPTargetConfig(m, l)), 309, {},
                {33, 53, 77, 109, 129, 161, 181, 213, 233, 265, 292}},
        NulCase{"blockedContacts2", CHECK_OF(ValidateSetBlockedContactsList(m, l)), 618, word16(270, 2),
                {289, 329, 369, 462, 502, 542}},
        NulCase{"scheduleNoParticipant", CHECK_OF(ValidateScheduleConference(m, l)), 2187, byteAt(506, 0), kScheduleHead},
        NulCase{"schedule2Participants", CHECK_OF(ValidateScheduleConference(m, l)), 2187, byteAt(506, 2),
                join({kScheduleHead, {554, 594, 642, 682}})},
        NulCase{"external2Participants", CHECK_OF(ValidateAddExternalParticipantMsg(m, l)), 2867, byteAt(506, 2),
                join({kScheduleHead, {546, 586, 626, 668, 708, 748}})},
        NulCase{"disconnectExternal", CHECK_OF(ValidateDisconnectExternalParticipantMsg(m, l)), 232, {}, {58, 98}},
        NulCase{"getParticipantsNothing", CHECK_OF(ValidateGetConferenceParticipants(m, l)), 0, {}, {}}),
    [](const ::testing::TestParamInfo<NulCase>& info) { return std::string(info.param.name); });


// For the connect message the URI starts at byte 184, for the report at byte 143. A report of 143
// bytes ends at byte 142, so it is refused for lacking a URI although the buffer behind it holds a
// 'b'; one byte more and the same buffer passes. At 142 bytes the length test comes first and
// gives its own text.
const char* const kUri = "Invalid BSI Resource URI";
// The trailing space belongs to the text. Two 16-bit fields are involved: the one at 116 must not
// be 0, and the one at 118 may go up to 4700. The row that sets only 118 is therefore refused,
// while the row that sets only byte 117 passes, which shows that the second byte of the first
// field counts as well.
const char* const kBsiList = "Error BSI Add Resources Number ";
// One element needs 34 bytes, so the smallest message that holds one is 18 + 34 = 52 bytes, and 51
// is refused. A count of 2 needs 68 list bytes, so 67 is refused even when the message itself is
// long enough. At the upper end 138 * 34 = 4692 fits in the permitted 4700, while a list of 4701
// bytes is refused although its count is 1. A list size of 0 is refused too, even with a count of
// 0.
const char* const kBsiTargets = "Error BSI Target Connections Number";
// The 32-bit count at 157 must lie between 1 and 650. The rows take 0, 650 and 651, all at the
// same 168 bytes, so only the count can decide.
const char* const kBsiExposed = "Error BSI Exposed Resources Number ";
// Used by both plan-list layouts. The expected size is 159 + 5 * count for the older one and 275 +
// 20 * count for the newer: 750 connections need 159 + 3750 = 3909 bytes, and 3908 is refused. In
// the newer layout surplus bytes are refused as well, as 276 bytes with a count of 0 shows.
const char* const kPlanLength = "Error ValidateSetDrawerPlanListMsg Message length";
// The limit is 750 connections in the older layout and 200 in the newer. The rows that exceed it
// still have the length that fits their count, 159 + 5 * 751 = 3914 and 275 + 20 * 201 = 4295, so
// the limit alone can cause the refusal.
const char* const kPlanMany = "Error ValidateSetDrawerPlanListMsg: too many connections";
// Three checks answer with this text. A download needs 77 + 2 * count bytes exactly, so 3 GUs take
// 83 and 84 is refused. A cancel needs 16 + 3 * count but must name at least one GU, so 16 bytes
// with a count of 0 is refused. The cancel acknowledgement has one size, 19, and both 16 and 20
// fail.
const char* const kReleaseLength = "Error GuReleaseDownloadMsg length";
// The upper limit is 1500 GUs. Both rows with 1501 use the length that matches this count, 77 + 2
// * 1501 = 3079 and 16 + 3 * 1501 = 4519, so a length test cannot answer in place of the range
// test.
const char* const kGusRange = "Error GUs # Out Of Range";
// The count at byte 299 is taken as a signed byte with an upper limit of 20, so 0x80 is negative
// and passes where 21 does not. The limit fits the layout: with 17 bytes per key the twentieth
// text ends at 299 + 20 * 17 = 639, right before the second count at 640.
const char* const kVozoKeys = "Error in VOZO Config Msg: VOZO soft keys number overflow";
// The second count, at byte 640, follows the same rule as the first but has its own text. The row
// leaves the first count at 0 so that the first test cannot fire.
const char* const kRadioKeys = "Error in VOZO Config Msg: RADIO soft keys number overflow";
// The size needed is 272 + 173 * count. Two contacts make 618; a count of 3 needs 791 and is
// refused for the same message. The row with 0xffff guards the arithmetic: in 16 bits the sum
// would wrap to 99 and seem to fit into 5000 bytes, as it would if the count were read as -1.
const char* const kBlocked = "Error in Set Blocked Contacts List Message length";
// The count at byte 506 may be at most 19. The text ends are 88 bytes apart, so the last one for
// 19 participants is 594 + 18 * 88 = 2178, inside the 2187-byte message. The refused rows use 5000
// bytes so that shortness cannot be the reason. The row with 255 makes sure the byte is read as
// unsigned, since -1 would slip under the limit.
const char* const kSchedule = "Error in Schedule Conference Message length";
// The limit is again 19, here with text ends 122 bytes apart: the last is 626 + 18 * 122 = 2822,
// below the message size of 2867.
const char* const kExternal = "Error in Add External Participant Message length";

// An empty expected text means the message is accepted. Rows come in pairs on either side of a
// limit, and each changes one thing so that the text shows which test fired. Some fix the order of
// tests: key33WrongListLengthFirst breaks both the key size and the length (69 + 3 * 1 = 72, not
// 73) and expects the length text, while key1501 keeps a length that does not fit its count and
// expects the range text. Reordering the tests in a check would change these answers. The
// swOnly21Groups row is accepted because that check reports the excess inside the message.
INSTANTIATE_TEST_SUITE_P(
    Families, Rules,
    ::testing::Values(
        RuleCase{"createConf15", CHECK_OF(CheckCreateConfMsgValidity(m, l)), 1514, byteAt(99, 15), ""},
        RuleCase{"createConf16", CHECK_OF(CheckCreateConfMsgValidity(m, l)), 1514, byteAt(99, 16),
                 "Error Requested Conference Memebers # Out Of Range"},
        RuleCase{"bsiConnectEmptyUri", CHECK_OF(ValidateBSIConnectDisconnectOneFromOneMsg(m, l)), 310, {}, kUri},
        RuleCase{"bsiReport143HasNoUri", CHECK_OF(ValidateBSIConDisconReportMsg(m, l)), 143, byteAt(143, 'b'), kUri},
        RuleCase{"bsiReport144WithUri", CHECK_OF(ValidateBSIConDisconReportMsg(m, l)), 144, byteAt(143, 'b'), ""},
        RuleCase{"bsiReport144EmptyUri", CHECK_OF(ValidateBSIConDisconReportMsg(m, l)), 144, {}, kUri},
        RuleCase{"bsiReport142", CHECK_OF(ValidateBSIConDisconReportMsg(m, l)), 142, byteAt(143, 'b'),
                 "Error BSI Connect Disconnect Report Msg length"},
        RuleCase{"bsiList4700", CHECK_OF(ValidateBSIAddResourceListMsg(m, l)), 120,
                 both(word16(116, 1), word16(118, 4700)), ""},
        RuleCase{"bsiList4701", CHECK_OF(ValidateBSIAddResourceListMsg(m, l)), 120,
                 both(word16(116, 1), word16(118, 4701)), kBsiList},
        RuleCase{"bsiListZeroField", CHECK_OF(ValidateBSIAddResourceListMsg(m, l)), 120, word16(118, 1), kBsiList},
        RuleCase{"bsiListFieldLowByte", CHECK_OF(ValidateBSIAddResourceListMsg(m, l)), 120, byteAt(117, 1), ""},
        // The count at 14, the list's bytes at 16; an element takes at least 2 + 32 bytes.
        RuleCase{"bsiTargets17", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 17, both(word16(14, 1), word16(16, 34)),
                 "Error BSI Target Con List Msg length"},
        RuleCase{"bsiTargetsOneHeld", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 52,
                 both(word16(14, 1), word16(16, 34)), ""},
        RuleCase{"bsiTargetsOneCutShort", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 51,
                 both(word16(14, 1), word16(16, 34)), kBsiTargets},
        RuleCase{"bsiTargetsTwoCountedOneHeld", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 52,
                 both(word16(14, 2), word16(16, 34)), kBsiTargets},
        RuleCase{"bsiTargetsCountPastTheList", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 4718,
                 both(word16(14, 2), word16(16, 67)), kBsiTargets},
        RuleCase{"bsiTargets65535In18", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 18, word16(14, 65535), kBsiTargets},
        RuleCase{"bsiTargets4700", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 4718,
                 both(word16(14, 138), word16(16, 4700)), ""},
        RuleCase{"bsiTargets4701", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 4719,
                 both(word16(14, 1), word16(16, 4701)), kBsiTargets},
        RuleCase{"bsiTargetsZeroField", CHECK_OF(ValidateBSITargetConListMsg(m, l)), 18, {}, kBsiTargets},
        RuleCase{"bsiExposed0", CHECK_OF(ValidateSetBSIResourceExposedMsg(m, l)), 168, {}, kBsiExposed},
        RuleCase{"bsiExposed650", CHECK_OF(ValidateSetBSIResourceExposedMsg(m, l)), 168, word32(157, 650), ""},
        RuleCase{"bsiExposed651", CHECK_OF(ValidateSetBSIResourceExposedMsg(m, l)), 168, word32(157, 651), kBsiExposed},
        RuleCase{"planList750", CHECK_OF(ValidateSetDrawerPlanListMsg(m, l)), 3909, word32(155, 750), ""},
        RuleCase{"planList750OneShort", CHECK_OF(ValidateSetDrawerPlanListMsg(m, l)), 3908, word32(155, 750),
                 kPlanLength},
        RuleCase{"planList751", CHECK_OF(ValidateSetDrawerPlanListMsg(m, l)), 3914, word32(155, 751), kPlanMany},
        RuleCase{"planListV2200", CHECK_OF(ValidateSetDrawerPlanListMsgVer2Sub0(m, l)), 4275, word32(271, 200), ""},
        RuleCase{"planListV2201", CHECK_OF(ValidateSetDrawerPlanListMsgVer2Sub0(m, l)), 4295, word32(271, 201),
                 kPlanMany},
        RuleCase{"planListV2EmptyLonger", CHECK_OF(ValidateSetDrawerPlanListMsgVer2Sub0(m, l)), 276, {}, kPlanLength},
        RuleCase{"download3Gus", CHECK_OF(ValidateGuReleaseDownloadMsg(m, l)), 83, word32(73, 3), ""},
        RuleCase{"download3GusLonger", CHECK_OF(ValidateGuReleaseDownloadMsg(m, l)), 84, word32(73, 3), kReleaseLength},
        RuleCase{"download1501", CHECK_OF(ValidateGuReleaseDownloadMsg(m, l)), 3079, word32(73, 1501), kGusRange},
        RuleCase{"activate1Gu", CHECK_OF(ValidateGuReleaseActivateMsg(m, l)), 44, word32(38, 1), ""},
        RuleCase{"activate1500", CHECK_OF(ValidateGuReleaseActivateMsg(m, l)), 3042, word32(38, 1500), ""},
        RuleCase{"cancelNoGu", CHECK_OF(ValidateGuReleaseCancelMsg(m, l)), 16, {}, kReleaseLength},
        RuleCase{"cancel1Gu", CHECK_OF(ValidateGuReleaseCancelMsg(m, l)), 19, word32(12, 1), ""},
        RuleCase{"cancel1501", CHECK_OF(ValidateGuReleaseCancelMsg(m, l)), 4519, word32(12, 1501), kGusRange},
        RuleCase{"rebootNoGu", CHECK_OF(ValidateGUSystemReboot(m, l)), 17, {}, "Error ValidateGUSystemReboot length"},
        RuleCase{"reboot1Gu", CHECK_OF(ValidateGUSystemReboot(m, l)), 20, word32(13, 1), ""},
        RuleCase{"reboot1GuLonger", CHECK_OF(ValidateGUSystemReboot(m, l)), 21, word32(13, 1),
                 "ValidateGUSystemReboot : Error ValidateGuResetMsg length"},
        RuleCase{"reboot1501", CHECK_OF(ValidateGUSystemReboot(m, l)), 18, word32(13, 1501),
                 "ValidateGUSystemReboot : Error GUs number is Out Of Range"},
        RuleCase{"routing2Gus", CHECK_OF(ValidateSysRoutingMsg(m, l)), 40, word32(30, 2), ""},
        RuleCase{"routing2Gus41", CHECK_OF(ValidateSysRoutingMsg(m, l)), 41, word32(30, 2),
                 "COMCMsgValidate::ValidateSysRoutingMsg : Error  length"},
        RuleCase{"routingNoGu", CHECK_OF(ValidateSysRoutingMsg(m, l)), 34, {},
                 "Error COMCMsgValidate::ValidateSysRoutingMsg length"},
        RuleCase{"routing1501", CHECK_OF(ValidateSysRoutingMsg(m, l)), 35, word32(30, 1501),
                 "COMCMsgValidate::ValidateSysRoutingMsg : Error GUs number is Out Of Range"},
        RuleCase{"key32", CHECK_OF(ValidateLoadEncryptionKey(m, l)), 72, both(word16(42, 32), word32(65, 1)), ""},
        RuleCase{"key33", CHECK_OF(ValidateLoadEncryptionKey(m, l)), 72, both(word16(42, 33), word32(65, 1)),
                 "Error WEXLGuEncKeyLoadMsg Encryption Key size"},
        RuleCase{"key33WrongListLengthFirst", CHECK_OF(ValidateLoadEncryptionKey(m, l)), 73,
                 both(word16(42, 33), word32(65, 1)), "Error WEXLGuEncKeyLoadMsg length"},
        RuleCase{"key1501", CHECK_OF(ValidateLoadEncryptionKey(m, l)), 69, word32(65, 1501),
                 "WEXLGuEncKeyLoadMsg : Error GUs # Out Of Range"},
        RuleCase{"keyAck2Gus", CHECK_OF(ValidateLoadEncryptionKeyAck(m, l)), 72, word32(65, 2),
                 "Error Encryption Key number of guIds is not 1"},
        RuleCase{"keyAck33", CHECK_OF(ValidateLoadEncryptionKeyAck(m, l)), 72, both(word16(42, 33), word32(65, 1)),
                 "Error WEXL Device Encryption Key size"},
        RuleCase{"freeFormat10", CHECK_OF(ValidateFreeFormatMsg(m, l)), 86, word16(74, 10), ""},
        RuleCase{"freeFormat10Longer", CHECK_OF(ValidateFreeFormatMsg(m, l)), 87, word16(74, 10),
                 "COMCMsgValidate:: ValidateFreeFormatMsg: Error length do not match"},
        RuleCase{"freeFormatTextBeyondMessage", CHECK_OF(ValidateFreeFormatMsg(m, l)), 76, word16(74, 10),
                 "COMCMsgValidate:: ValidateFreeFormatMsg: Error length do not match"},
        RuleCase{"cancelAck16", CHECK_OF(ValidateGuReleaseCancelMsgACk(m, l)), 16, {}, kReleaseLength},
        RuleCase{"cancelAck20", CHECK_OF(ValidateGuReleaseCancelMsgACk(m, l)), 20, {}, kReleaseLength},
        RuleCase{"sysParams20Regions", CHECK_OF(ValidateSystemParamsDetailsMsg(m, l)), 394, word16(290, 20), ""},
        RuleCase{"sysParams21Regions", CHECK_OF(ValidateSystemParamsDetailsMsg(m, l)), 5000, word16(290, 21),
                 "Error SystemParams regionsNum overflow"},
        RuleCase{"activateGus1100", CHECK_OF(ValidateActivateGUSysParams(m, l)), 4468, word32(2264, 1100), ""},
        RuleCase{"activateGus1100Short", CHECK_OF(ValidateActivateGUSysParams(m, l)), 4467, word32(2264, 1100),
                 "Error ValidateActivateGUSysParams Msg length"},
        RuleCase{"activateGus1101", CHECK_OF(ValidateActivateGUSysParams(m, l)), 4470, word32(2264, 1101),
                 "Error GUs # Out Of Range "},
        RuleCase{"activateAck23", CHECK_OF(ValidateActivateGUSysParamsAck(m, l)), 23, word32(15, 1),
                 "Error WEXL Device Versions Msg length"},
        RuleCase{"activateAck2Gus", CHECK_OF(ValidateActivateGUSysParamsAck(m, l)), 22, word32(15, 2),
                 "Error number of guIds is not 1"},
        RuleCase{"vozoKeys20", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351, both(byteAt(299, 20), byteAt(640, 20)),
                 ""},
        RuleCase{"vozoKeys21", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351, byteAt(299, 21), kVozoKeys},
        RuleCase{"radioKeys21", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351, byteAt(640, 21), kRadioKeys},
        // A negative count (top bit set) passes: it names no soft key.
        RuleCase{"vozoKeysTopBitSet", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351, byteAt(299, 0x80), ""},
        RuleCase{"radioKeysMinusOne", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351, byteAt(640, 0xff), ""},
        RuleCase{"swOnly21GroupsNotRefused", CHECK_OF(CheckTCPSWOnlyDispConfig(m, l)), 635, word32(102, 21), ""},
        RuleCase{"blocked2", CHECK_OF(ValidateSetBlockedContactsList(m, l)), 618, word16(270, 2), ""},
        RuleCase{"blocked3NotReceived", CHECK_OF(ValidateSetBlockedContactsList(m, l)), 618, word16(270, 3), kBlocked},
        RuleCase{"blockedHugeCount", CHECK_OF(ValidateSetBlockedContactsList(m, l)), 5000, word16(270, 0xffff), kBlocked},
        RuleCase{"schedule19", CHECK_OF(ValidateScheduleConference(m, l)), 2187, byteAt(506, 19), ""},
        RuleCase{"schedule20", CHECK_OF(ValidateScheduleConference(m, l)), 5000, byteAt(506, 20), kSchedule},
        RuleCase{"schedule255", CHECK_OF(ValidateScheduleConference(m, l)), 5000, byteAt(506, 255), kSchedule},
        RuleCase{"external19", CHECK_OF(ValidateAddExternalParticipantMsg(m, l)), 2867, byteAt(506, 19), ""},
        RuleCase{"external20", CHECK_OF(ValidateAddExternalParticipantMsg(m, l)), 5000, byteAt(506, 20), kExternal},
        RuleCase{"languagePacksNullMessage", CHECK_OF(ValidatesLanguagePackListOnDesksetMsg(nullptr, l)), 140, {},
                 "Error Language Pack Files List Download Progress Message length"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// NULs written before a refusal stay in the dropped buffer.
struct EarlyNulCase {
    const char* name;
    Check check;
    unsigned short length;
    // Called without a test for emptiness, so every row of this suite must supply one.
    Prepare prepare;
    // The refusal text, never empty here: a row that expected acceptance would not fit the purpose
    // of the suite.
    const char* expected;
    // Offsets that must already hold a NUL when the check gives up. Offsets that are not listed
    // are not examined.
    std::set<size_t> nuls;
};
void PrintTo(const EarlyNulCase& c, std::ostream* os) { *os << c.name; }
class WritesBeforeRefusal : public ::testing::TestWithParam<EarlyNulCase> {};

// Fixes the order inside the checks: texts in front of a count are ended first and the count is
// tested afterwards. Moving the count test to the top of a check would give the same refusal text
// but fail here on the offsets.
TEST_P(WritesBeforeRefusal, TextsAreTerminatedBeforeTheCountIsTested)
{
    const EarlyNulCase& c = GetParam();
    // Filled with a printable character, not zeros, so that a NUL found at a listed offset must
    // have been written during the test. The only zero the rows plant themselves, at byte 184, is
    // not among the listed offsets.
    std::vector<char> m(MAX_MSG_LEN, 'A');
    c.prepare(m);
    // The check works on this very buffer, which is what lets the next line look at the bytes it
    // left behind.
    EXPECT_EQ(refusal(c.check, m, c.length), c.expected);
    for (size_t offset : c.nuls) EXPECT_EQ(m[offset], 0) << offset;
}
// In the first three rows the listed offsets all lie before the count that causes the refusal, for
// instance 132, 149 and 281 before byte 299. The last row is different: 1208 and 1225 lie far
// behind the URI at 184 and are still written before it is tested. It needs 1300 bytes, because a
// message of 310 bytes gets no NUL at all.
INSTANTIATE_TEST_SUITE_P(
    Families, WritesBeforeRefusal,
    ::testing::Values(
        EarlyNulCase{"createConf16Members", CHECK_OF(CheckCreateConfMsgValidity(m, l)), 1514, byteAt(99, 16),
                     "Error Requested Conference Memebers # Out Of Range", kConfHead},
        EarlyNulCase{"vozo21Keys", CHECK_OF(ValidateVOZOConfVersionMsg(m, l)), 1351, byteAt(299, 21), kVozoKeys,
                     {132, 149, 281}},
        EarlyNulCase{"schedule20Participants", CHECK_OF(ValidateScheduleConference(m, l)), 5000, byteAt(506, 20),
                     kSchedule, kScheduleHead},
        EarlyNulCase{"bsiConnectEmptyUri", CHECK_OF(ValidateBSIConnectDisconnectOneFromOneMsg(m, l)), 1300,
                     byteAt(184, 0), kUri, {1208, 1225}}),
    [](const ::testing::TestParamInfo<EarlyNulCase>& info) { return std::string(info.param.name); });

// Acknowledgements that answer for one GU: any other count becomes 1.
struct OneGuAckCase {
    const char* name;
    Check check;
    unsigned short length;
    // Offset of the 32-bit GU count, 37 in one acknowledgement and 70 in the other.
    size_t countAt;
    // The count as received. A row with 1 would prove nothing, since the value would be right
    // without a rewrite.
    uint32_t count;
};
void PrintTo(const OneGuAckCase& c, std::ostream* os) { *os << c.name; }
class OneGuAck : public ::testing::TestWithParam<OneGuAckCase> {};

// A wrong count must be repaired in place and the message accepted, so code that runs after the
// check can rely on exactly one GU. This differs from the encryption-key acknowledgement, which
// refuses a count of 2.
TEST_P(OneGuAck, CountIsRewrittenToOneAndNameTerminated)
{
    const OneGuAckCase& c = GetParam();
    std::vector<char> m(MAX_MSG_LEN, 'A');
    // Written and later read back through the matching harness helpers, so the byte order is the
    // same on both sides and the test does not depend on the host's.
    out(m).u32(c.countAt, c.count);
    EXPECT_EQ(refusal(c.check, m, c.length), "");
    EXPECT_EQ(in(m).u32(c.countAt), 1u);
    // The name ends at byte 27 in both acknowledgements, although their counts lie at different
    // offsets. The 'A' filling ensures that this zero comes from the check.
    EXPECT_EQ(m[27], 0);
}
// Both lengths leave room for the count and three more bytes: 37 + 4 + 3 = 44 and 70 + 4 + 3 = 77.
// The counts lie on both sides of 1, and the largest 32-bit value shows that the count is not used
// to work out a length before it is replaced.
INSTANTIATE_TEST_SUITE_P(
    Families, OneGuAck,
    ::testing::Values(OneGuAckCase{"gu0", CHECK_OF(ValidateLoadActivateGuVersionAck(m, l)), 44, 37, 0},
                      OneGuAckCase{"gu2", CHECK_OF(ValidateLoadActivateGuVersionAck(m, l)), 44, 37, 2},
                      OneGuAckCase{"guMax", CHECK_OF(ValidateLoadActivateGuVersionAck(m, l)), 44, 37, 0xffffffffu},
                      OneGuAckCase{"da0", CHECK_OF(ValidateLoadActivateDAVersionAck(m, l)), 77, 70, 0},
                      OneGuAckCase{"da3", CHECK_OF(ValidateLoadActivateDAVersionAck(m, l)), 77, 70, 3}),
    [](const ::testing::TestParamInfo<OneGuAckCase>& info) { return std::string(info.param.name); });

// Unlike the other group and member limits in these tests, this one does not throw. The check
// returns 0 and puts an error number into the message, so a caller that looks only at the return
// value or for an exception will miss it.
TEST(SoftwareOnlyConfig, TooManyGroupsAreAnsweredInTheResultField)
{
    std::vector<char> m(MAX_MSG_LEN, 'A');
    // One more than the 20 groups that the termination row for this message uses.
    out(m).u32(102, 21);
    COMCMsgValidate validator;
    EXPECT_EQ(validator.CheckTCPSWOnlyDispConfig(m.data(), 635), 0);
    // The result is a 16-bit field with the high byte first: -30 is 65536 - 30 = 65506, or 0xffe2.
    // The casts are needed because plain char may be signed, and 0xff would then compare as -1 and
    // not as 255.
    EXPECT_EQ(static_cast<unsigned char>(m[12]), 0xff);
    EXPECT_EQ(static_cast<unsigned char>(m[13]), 0xe2);  // -30
    // The texts are ended even though the result is an error, so the marked message can still be
    // read as strings.
    for (size_t offset : kSwOnlyNuls) EXPECT_EQ(m[offset], 0) << offset;
}

// Trace lines the checks write under their switches.
struct TraceCase {
    const char* name;
    Check check;
    unsigned short length;
    // May be left empty, as in the conference-name row, which does not use the buffer.
    Prepare prepare;
    // Index into printingArray, the global table of trace switches that the checks consult.
    int traceSwitch;
    // Searched for as a part of the output, so prefixes or other lines around it do not matter.
    const char* line;
};
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }
class TraceLines : public ::testing::TestWithParam<TraceCase> {
protected:
    // The loop in the test ends with the switch on. Clearing the table here keeps that from
    // leaking trace output into later tests, and it also happens when an assertion has failed.
    void TearDown() override { setAllTraceSwitches(0); }
};

// Runs the same check with the switch off and then on. The first pass shows that the line is not
// printed unconditionally, the second that it is printed at all.
TEST_P(TraceLines, LineAppearsOnlyUnderItsSwitch)
{
    const TraceCase& c = GetParam();
    for (const bool on : {false, true}) {
        // Must be fresh for each pass. The acknowledgement checks rewrite the count to 1, so with
        // a shared buffer the first pass would repair the message and the second would have
        // nothing to trace.
        std::vector<char> m(MAX_MSG_LEN, 0);
        if (c.prepare) c.prepare(m);
        // Set in both passes, not only when on, so the outcome does not depend on a value left by
        // an earlier test.
        printingArray[c.traceSwitch] = on ? 1 : 0;
        ::testing::internal::CaptureStdout();
        // The returned text is dropped on purpose, because only the printed output matters here.
        refusal(c.check, m, c.length);
        // Ends the capture begun above; GoogleTest allows one capture of stdout at a time, so the
        // two calls must stay paired within a pass. The name hides the harness function out() for
        // the rest of the loop body.
        const std::string out = ::testing::internal::GetCapturedStdout();
        // One comparison covers both passes: the line must be found when the switch is on and be
        // absent when it is off. The captured text is added to a failure message.
        EXPECT_EQ(out.find(c.line) != std::string::npos, on) << out;
    }
}
// The numbers in the expected lines come from the row itself: 37 is 34 plus 3 bytes for one GU,
// and 86 is 76 plus a text of 10. The two acknowledgement rows need a count other than 1, because
// the line belongs to the rewrite; 2 and 0 both bring it out. The conference-name row ignores
// message and length, so its length is 0.
INSTANTIATE_TEST_SUITE_P(
    Families, TraceLines,
    ::testing::Values(
        TraceCase{"routing", CHECK_OF(ValidateSysRoutingMsg(m, l)), 37, word32(30, 1), 16, "len 37 minMsgSize 34"},
        TraceCase{"freeFormatMinimum", CHECK_OF(ValidateFreeFormatMsg(m, l)), 86, word16(74, 10), 16,
                  "len 86 minMsgSize 76"},
        TraceCase{"freeFormatTextLength", CHECK_OF(ValidateFreeFormatMsg(m, l)), 86, word16(74, 10), 16,
                  "COMCMsgValidate::ValidateFreeFormatMsg 10"},
        TraceCase{"guAckRewrite", CHECK_OF(ValidateLoadActivateGuVersionAck(m, l)), 44, word32(37, 2), 11,
                  "Error WEXLGuReleaseDownloadAck number of guIds is bigger then 1"},
        TraceCase{"daAckRewrite", CHECK_OF(ValidateLoadActivateDAVersionAck(m, l)), 77, word32(70, 0), 11,
                  "Error WEXLDaSwReleaseDownloadAck number of guIds is bigger then 1"},
        TraceCase{"conferenceName", CHECK_OF(IsValidConferenceName("bad name")), 0, {}, 11,
                  "invalid conference name:bad name"}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// Conference names.
struct NameCase {
    const char* name;
    // Passed on through c_str(), so a name with an embedded NUL would be tested only up to that
    // point.
    std::string text;
    // Either 0 or ERROR_INVALID_CONF_NAME. A bad name is reported by the return value and not by a
    // Cerror.
    int result;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
class ConferenceName : public ::testing::TestWithParam<NameCase> {};

// Besides the alphabet, the rows show that position does not matter: an unsuitable character is
// found at the start, in the middle or at the end of a name.
TEST_P(ConferenceName, AlphabetIsLettersDigitsHyphenUnderscoreAndHebrew)
{
    COMCMsgValidate validator;
    EXPECT_EQ(validator.IsValidConferenceName(GetParam().text.c_str()), GetParam().result);
}
// Hebrew is recognised by byte value, from 0xe0 to 0xfa inclusive, and the rows with 0xdf and 0xfb
// test the values just outside. As only the byte counts, a Latin-1 letter such as 0xe9 passes too.
// An empty name is accepted, so a caller that needs one must test for that itself. When adding
// rows, note that a hex escape swallows every hex digit after it: a letter from a to f right
// behind one would become part of the number.
INSTANTIATE_TEST_SUITE_P(
    Families, ConferenceName,
    ::testing::Values(NameCase{"lettersDigitsHyphenUnderscore", "Ops-Room_12", 0}, NameCase{"empty", "", 0},
                      NameCase{"space", "ops room", ERROR_INVALID_CONF_NAME},
                      NameCase{"fullStop", "ops.room", ERROR_INVALID_CONF_NAME},
                      NameCase{"hebrewFirst", "\xe0", 0}, NameCase{"hebrewLast", "a\xfa", 0},
                      NameCase{"belowHebrew", "\xdf", ERROR_INVALID_CONF_NAME},
                      NameCase{"aboveHebrew", "ab\xfb", ERROR_INVALID_CONF_NAME},
                      NameCase{"latin1Letter", "\xe9t\xe9", 0},
                      NameCase{"controlCharacter", "a\tb", ERROR_INVALID_CONF_NAME}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
