/*
 * Maps a message's group and id to who may send it, which check covers it, which handler serves it
 * and what a standby server does with it. MessageTableRows::make and groups() hold the data; the
 * first look-up folds both into an Index of pointers, and find and findGroup read that for the
 * dispatcher. dispatchActive and dispatchStandby then pass the row to serve, or fall back on the
 * group's record when the id has no row. Nothing changes after the build, so the look-ups take no
 * lock. A group needs its record in groups() before it can have rows.
 */
#include "messageTable.h"

#include <array>
#include <cstdlib>

#include "CCommonData.h"
#include "ClientData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "omcMsgHandler.h"
#include "wexlMsgHeader.h"

using namespace accesstable;

namespace messagetable {
namespace {

// The same text as in the dispatcher's own source, so an error thrown from a handler written in a
// row carries the same source name as one thrown by `unknown` there. The line number passed with
// it counts in this source, so the message text is what tells the two apart.
constexpr const char* kSourceName = "../server/databaseHandler/omcmsghandler";

// For messages that must get through before the sender has logged in or proved what it is: card
// registration, login, version reports, the server mode query, the peer link's challenge and
// proof. The messages accepted and ignored outside the conference group use it too. A row meant
// for the peer server's link as well names PeerServer beside it, as the mode query does.
constexpr uint16_t Any = Anyone;
// For rows that change users, devices, releases or system tables, and for a few queries about
// alias databases. The dispatcher tests the same mask in answersAnOrder: a sender with one of
// these bits gives an order, so its message is not matched against the orders sent to a card.
constexpr uint16_t A = Administrators;
// For the commands and queries of ordinary clients. It is also what the group records give for ids
// without a row, except in two groups: maintenance, which gives ThisHost, and the conference
// application, which gives Any.
constexpr uint16_t D = Default;
// For ids that travel both ways: an administrator sends the order and a card sends back its answer
// under the same group and id. The mask lets both in, and the handler has to tell the two forms
// apart. For ids that AwaitedAnswers counts as answers or progress, serve also asks
// answersAnOrder, which drops a card's message that fits no order sent to that card. So a new row
// with this mask does not by itself get that second test.
constexpr uint16_t OA = OrderOrAnswer;
// For reports on live connections and calls, such as the connect report or the SIP call status.
// Kept apart from C: changing a row from one to the other changes which senders are heard. On a
// standby the same bit matters again, since a ByKind row tells a gateway the server mode instead
// of turning it away.
constexpr uint16_t G = Gateway;
// For what a card says about itself: its configuration, alarms, download progress and completed
// releases. Passing this mask is not the last hurdle: serve still drops these messages while the
// card is marked as away from its confirmed address, because admitAwayCard lets through just
// registration, server mode, version reports, login and logout.
constexpr uint16_t C = Card;
// Two masks joined bit by bit, for messages that make sense from a person's client and from a card
// alike: the routing-data reload, the active system parameters query, the logout and the active
// audio key query.
constexpr uint16_t LCC = LoggedInClient | Card;
// Stores configuration under the login's user: never from a card alone.
constexpr uint16_t U = LoggedInClient;

// A check that serve runs ahead of the handler. The name is resolved here, while the table is
// built, so a message costs no search by name. serve calls the resolved check without a null test
// and ignores any result, which gives two rules: the name must be one that messageCheckNamed can
// resolve, and a check can stop a message only by throwing. It runs before the test for cards away
// from their address and before an answer is matched to its order, so those steps see a message
// that has passed it.
Check before(const char* name) { return {Check::Before, name, messageCheckNamed(name)}; }
// A check that the handler makes itself. The text is a note for the reader of the table: serve
// does not run or parse it, and the resolved check stays null. Changing the names in a row
// therefore changes nothing in how the message is checked; the handler has to be changed for that.
// The text is held as a pointer, so it must outlive the table, as a string literal does.
Check in(const char* names) { return {Check::InHandler, names, nullptr}; }
// No named check: the handler measures the message against its length itself. serve runs nothing
// for such a row, so a handler listed with it must compare `l` with what it is about to read
// before it goes past the header. The logout, the device removal and the PSTN reports are of this
// kind.
constexpr Check kOwn{Check::OwnBounds, nullptr, nullptr};
// For messages whose header is enough, such as plain queries, reload commands and ignored notices.
// The header's length has been tested by ValidateMsgHeader at the start of handling, on an active
// server and on a standby. If a handler listed with it begins to read fields behind the header,
// the row needs a real check.
constexpr Check kHeader{Check::HeaderOnly, nullptr, nullptr};

// The standby runs the row's active handler, through the same serve and so with the same checks as
// an active server. As a group's rule it has a further effect: an id without a row then throws the
// group's unknownId text on a standby too, and the group's trace line is written there.
constexpr Standby Served = Standby::Served;
// The sender gets the short refusal from SendOmcModeLimitedOperation. serve is not reached, so
// neither the row's check nor its handler runs on a standby.
constexpr Standby Away = Standby::TurnedAway;
// The sender gets the server's mode whatever its kind. In this table the rule belongs to the
// gateway control group: its reports and the system parameters set, and its ids without a row.
constexpr Standby Mode = Standby::ToldTheMode;
// The reply depends on the sender's kind bits: one with LoggedInDispatcher or Gateway is told the
// mode, another gets the short refusal. A connection with one of those bits and others besides is
// told the mode, since a single matching bit is enough.
constexpr Standby ByKind = Standby::ModeOrTurnedAway;
// Nothing is sent back and nothing is run. A client that waits for a reply to such a message gets
// none from a standby, so the rule suits reports better than a new query.
constexpr Standby Ignored = Standby::Ignored;

// A card's reports that add history rows each time they come, stored per card
// per minute: a bandwidth report sums up a period of its sectors' traffic;
// connection reports follow what people connect on a card's few resources.
// Far above what a working card sends: only a card gone wrong meets them.
constexpr uint16_t kBandwidthReportsPerMinute = 30;
// Five rows carry this bound: the direct PSTN-to-radio status, the connection report, the BSI
// connect and disconnect reports and the BSI target connection list. The bound belongs to a row
// and the count is kept per card and message, so a card's connect reports do not use up the share
// of its disconnect reports.
constexpr uint16_t kConnectionReportsPerMinute = 60;
// A card reports the configuration files it holds at its own time and after
// each download order: a handful an hour.
constexpr uint16_t kFileReportsPerMinute = 10;

}  // namespace
}  // namespace messagetable

// Builds the rows; a friend of the dispatcher, so that a row's handler may
// call what the dispatcher may call.
struct MessageTableRows {
    // The handlers written in its body are lambdas local to a member of this struct, and so they
    // share its friendship with the dispatcher. The same code moved to a free function would lose
    // it and could not reach what the dispatcher keeps private, so new rows belong in this
    // function.
    static std::vector<messagetable::MessageRow> make();
};

// A handler written as the call it makes: `h` the dispatcher, `c` the client's
// record, `m` the message, `l` its length.
#define CALL(expr)                                                                        \
    [](COMCMsgHandler& h, ClientData& c, char* m, unsigned short l) -> int {              \
        (void)c;                                                                          \
        (void)m;                                                                          \
        (void)l;                                                                          \
        return h.expr;                                                                    \
    }
// For a handler that needs more than one call. It takes variable arguments because braces do not
// shield commas from the preprocessor: a body with "(void)c, (void)m, (void)l;" arrives as several
// arguments, and __VA_ARGS__ puts them together again with their commas. Unlike CALL it does not
// mark unused parameters, so the body does that itself, and it must return an int on every path
// that does not throw. That int is what serve returns to its caller.
#define BODY(...) [](COMCMsgHandler& h, ClientData& c, char* m, unsigned short l) -> int __VA_ARGS__

// Called from rows(), which keeps the result for the life of the process. To see how a row works,
// take "device add": admit tests the sender, find gives the row, and on an active server serve
// goes to HandleAddDevice without a check of its own, because the row's check is an `in`. On a
// standby the rule is ByKind, so the handler is not called and the sender is told the mode or
// turned away. A new message needs a row here and, if its group is new, a record in groups() as
// well.
std::vector<messagetable::MessageRow> MessageTableRows::make()
{
    using namespace messagetable;
    // Reused by rows that share a handler.
    const Handler territory = CALL(HandleAddModifyRemTerritory(c, m, l));
    // Serves ids 1, 20 and 25 of the system configuration group, the three forms of a device
    // change. The id is still in the message's second byte, so the handler can tell the forms
    // apart. The device add, id 2, names the same checks but has its own handler.
    const Handler updateDevice = CALL(HandleUpdateDevice(c, m, l));
    // Serves six rows in two groups: ids 10, 12, 25 and 27 of the gateway releases and ids 4 and 6
    // of the position releases. The lambda passes neither group nor id, so the handler has just
    // the message's first two bytes to learn which of them it was called for. A change to it
    // touches both gateways and dispatch positions.
    const Handler activateVersion = CALL(HandleActivateDeviceVersionLast(c, m, l));
    // Serves ids 24, 25 and 26 of the indications. The three rows differ in their standby rule: 24
    // and 26 are served there, 25 is ignored. These are also the ids that admitAwayCard lets
    // through from a card away from its confirmed address.
    const Handler versionReport = CALL(HandleVersionReport(c, m, l));
    // Accepts a message and does nothing. Despite its name it also serves the software-only
    // position's report and the whole conference application group. The rows are needed although
    // nothing happens in them: without a row, dispatchActive would throw an unknown-message error
    // when such a message came. The body marks `h` as unused too, which CALL never has to do
    // because its call goes through `h`.
    const Handler conferenceNothing = BODY({
        (void)h, (void)c, (void)m, (void)l;
        return 0;
    });
    // Shared by the three version report rows, so that they cannot drift apart in what they state.
    // The `l` inside the text is part of the note and is not evaluated.
    const Check versionChecks = in("CheckVersionReportValidity(l)");
    // Goes with activateVersion in the same six rows. It names four checks because the ids carry
    // orders as well as the answers to them, and the handler picks the one that fits. The two
    // string pieces are joined by the compiler into one text, so the space after the last bar of
    // the first piece matters to how it reads.
    const Check activateChecks = in("ValidateGuReleaseActivateMsg(m, l) | ValidateGuReleaseDownloadMsg(m, l) | "
                                    "ValidateLoadActivateGuVersionAck(m, l) | ValidateLoadActivateDAVersionAck(m, l)");

    // The values of a row stand in this order: group, id, name for the trace, allowed senders,
    // check, active handler, standby rule, standby handler, long work, and in some rows a bound
    // per card and minute. The standby handler is needed where the rule is ServedByStandby, which
    // here is the card registration: dispatchStandby passes it on without a null test. Four rows
    // are long work: the routing-data reload, the card registration, the login and the logout. If
    // two rows had the same group and id, the later one would win in the index without a sign.
    return {
        // Connections, patches and texts (group 0).
        {MSG_GROUP_RADIO_INTERCOM, 0, "disconnect command", D,
         in("ValidateConDisconOMCReportMsg(m, l) | ValidateConDisconOneToOneMsg(m, l)"),
         BODY({
             // The source byte picks the form; it must agree with what the
             // connection logged in as.
             const uint8_t source = reinterpret_cast<const WEXLCHeader*>(m)->msgSrc;
             const uint16_t kinds = senderKinds(c, h.m_commonData);
             if (source == MSG_PEER_ACP && (kinds & LoggedInAcp) != 0) return h.HandleOMCDisconnect(c, m, l);
             if ((source == MSG_PEER_DA_OR_GU || source == MSG_PEER_SW_ONLY_GU) &&
                 (kinds & (LoggedInDispatcher | Gateway)) != 0)
                 return h.HandleTargetDisconnect(c, m, l);
             throw Cerror(0, "Handle Radio Disconect Error in message source", kSourceName, __LINE__);
         }),
         ByKind, nullptr, false},
        {MSG_GROUP_RADIO_INTERCOM, 1, "connect command", D,
         in("ValidateConDisconOMCReportMsg(m, l) | ValidateConDisconOneToOneMsg(m, l)"),
         CALL(HandleRadioIntercomConnect(c, m, reinterpret_cast<WEXLCHeader*>(m), l)), ByKind, nullptr, false},
        {MSG_GROUP_RADIO_INTERCOM, 10, "connect report", G, in("ValidateConDisconOMCReportMsg(m, l)"),
         CALL(HandleConnectReport(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_RADIO_INTERCOM, 11, "disconnect report", G, in("ValidateDisconTargetOMCReportMsg(m, l)"),
         CALL(HandleDisconnectReport(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_RADIO_INTERCOM, 13, "connection-not-exist report", G, in("ValidateConDisconOMCReportMsg(m, l)"),
         CALL(HandleConnectionNotExistReport(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_RADIO_INTERCOM, 19, "radio patch notice", G, in("ValidateConDisconnRadioPatchInfo(m, l)"),
         CALL(HandleConDisconnRadioPatchInfo(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_RADIO_INTERCOM, 20, "short disconnect one from one", D,
         in("validateShortConnectOneToOneMsg(m, l)"), CALL(HandleShortDisconnectOneFromOne(c, m, l)), ByKind,
         nullptr, false},
        {MSG_GROUP_RADIO_INTERCOM, 21, "short connect one to one", D, in("validateShortConnectOneToOneMsg(m, l)"),
         CALL(HandleShortConnectOneToOne(c, m, l)), ByKind, nullptr, false},
        // A text a card's modem received: the phone number is its only credential.
        {MSG_GROUP_RADIO_INTERCOM, 23, "received text", C, in("ValidateSMSCmd(m, l)"), CALL(HandleSMSCmd(c, m, l)),
         ByKind, nullptr, false},

        // Conferences (group 1).
        {MSG_GROUP_CONFERENCE, 0, "conference destroy", D, in("CheckDestroyConfMsgValidity(m, l)"),
         CALL(HandleDestroyConf(c.socket, m, l, c)), ByKind, nullptr, false},
        {MSG_GROUP_CONFERENCE, 1, "conference create", D, in("CheckCreateConfMsgValidity(m, l)"),
         CALL(HandleCreateConf(c.socket, m, l, c)), ByKind, nullptr, false},
        {MSG_GROUP_CONFERENCE, 6, "resource added to a conference", D, in("CheckAddRemConfUserMsgValidity(m, l)"),
         CALL(HandleAddResourceToConf(c.socket, m, l, c)), ByKind, nullptr, false},
        {MSG_GROUP_CONFERENCE, 7, "resource removed from a conference", D,
         in("CheckAddRemConfUserMsgValidity(m, l)"), CALL(HandleRemResourceFromConf(c.socket, m, l, c)), ByKind,
         nullptr, false},
        {MSG_GROUP_CONFERENCE, 10, "two conferences united", D, in("ValidateUnite2ConfsMsg(m, l)"),
         CALL(HandleUnite2Confs(c.socket, m, l, c)), ByKind, nullptr, false},
        {MSG_GROUP_CONFERENCE, 11, "conference moved", D, in("ValidateHandleMoveConf(m, l)"),
         CALL(HandleMoveConf(c.socket, m, l, c)), ByKind, nullptr, false},
        {MSG_GROUP_CONFERENCE, 14, "conference notice (ignored)", D, kHeader, conferenceNothing, ByKind, nullptr,
         false},
        {MSG_GROUP_CONFERENCE, 15, "SIP party added to a conference", D, before("ValidateAddRemSipConfUserMsg(m, l)"),
         CALL(HandleAddSip2Conference(c.socket, m, l, c)), ByKind, nullptr, false},
        {MSG_GROUP_CONFERENCE, 16, "SIP party removed from a conference", D,
         before("ValidateAddRemSipConfUserMsg(m, l)"), CALL(HandleRemoveSip2Conference(c.socket, m, l, c)), ByKind,
         nullptr, false},

        // Routing data and speed dialling (group 3). A standby's client still
        // gets its working data.
        {MSG_GROUP_ROUTING_DATA, 21, "routing-data reload", LCC, in("ValidateReloadRoutingDataMsg(m, l)"),
         CALL(HandleReloadRoutingData(c, m, l)), Served, nullptr, true},
        {MSG_GROUP_ROUTING_DATA, 49, "radio speed-dial table set", A, before("ValidateSetRadioSpeedDialingMsg(m, l)"),
         CALL(HandleSetRadioSpeedDialingTable(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_ROUTING_DATA, 50, "radio speed-dial table query", D, kOwn,
         CALL(HandleGetRadioSpeedDialingTable(c, m, l)), Away, nullptr, false},

        // Gateway registration and reports, system parameters (group 5).
        {MSG_GROUP_BOARD_CONTROL, 1, "card registration", Any, in("CheckTargetConfigMsgValidity(m, l)"),
         CALL(HandleTargetConfigMsg(c, m, l)), Standby::ServedByStandby,
         CALL(HandleTargetConfigStandByMsg(c, m, l)), true},
        {MSG_GROUP_BOARD_CONTROL, 20, "system parameters set", A, kHeader, CALL(HandleSetSystemParams()), Mode,
         nullptr, false},
        {MSG_GROUP_BOARD_CONTROL, 21, "active system parameters query", LCC, in("ValidateGetSystemParams(l)"),
         CALL(HandleGetSystemParams(c, m, l)), Served, nullptr, false},
        {MSG_GROUP_BOARD_CONTROL, 35, "logical configuration report", C,
         before("CheckTargetConfigLgclReportMsgValidity(m, l)"), CALL(HandleTargetConfigLgclReportMsg(c, m, l)), Mode,
         nullptr, false},
        {MSG_GROUP_BOARD_CONTROL, 36, "cellular phone number report", C, before("ValidateZantCellNumberReport(m, l)"),
         CALL(HandleUpdateCellularGWPhone(c, m, l)), Mode, nullptr, false},
        {MSG_GROUP_BOARD_CONTROL, 49, "voters configuration report", C, before("ValidateVotersTargetConfig(m, l)"),
         CALL(HandleVotersTargetConfigMsg(c, m, l)), Mode, nullptr, false},
        {MSG_GROUP_BOARD_CONTROL, 58, "radio alias database report", C, before("ValidateRadioAliasDBReport(m, l)"),
         CALL(HandleRadioAliasDBReport(c, m, l)), Mode, nullptr, false},

        // Server figures (group 7).
        {MSG_GROUP_BOARD_STATISTICS, 7, "server performance query", D, kHeader,
         CALL(HandleGetServerPerformance(c.socket, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BOARD_STATISTICS, 8, "bandwidth usage report", C, before("ValidateBandwidthUsageReport(l)"),
         CALL(HandleBandwidthUsageReport(c, m, l)), ByKind, nullptr, false, kBandwidthReportsPerMinute},
        {MSG_GROUP_BOARD_STATISTICS, 12, "system performance query", D, kHeader,
         CALL(HandleSystemPerfomanceMsg(c, m, l, 12)), ByKind, nullptr, false},
        {MSG_GROUP_BOARD_STATISTICS, 13, "system performance query without server data", D, kHeader,
         CALL(HandleSystemPerfomanceMsg(c, m, l, 13)), ByKind, nullptr, false},

        // SIP calls, status and registration, PSTN calls and links (group 8).
        {MSG_GROUP_SIP, 0, "SIP connect call report", C, before("ValidateSipCallReport(m, l)"),
         CALL(HandleSipConnectCallReport(c.socket, m, l, c)), ByKind, nullptr, false},
        {MSG_GROUP_SIP, 1, "SIP disconnect call report", C, before("ValidateSipCallReport(m, l)"),
         CALL(HandleSipDisconnectCallReport(c.socket, m, l, c)), ByKind, nullptr, false},
        {MSG_GROUP_SIP, 7, "SIP call status", G, in("CheckSipStatusMessageValidity(m, l)"),
         CALL(HandleSipCallStatus(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SIP, 10, "SIP call status report", G, kOwn, CALL(HandleSipCallStatusRep(c, m, l)), ByKind,
         nullptr, false},
        {MSG_GROUP_SIP, 13, "PSTN connections", G, kOwn,
         CALL(HandlePstnConnections(c, m, reinterpret_cast<WEXLCHeader*>(m), l)), ByKind, nullptr, false},
        {MSG_GROUP_SIP, 14, "PSTN links", G, kOwn,
         CALL(HandlePstnConnections(c, m, reinterpret_cast<WEXLCHeader*>(m), l)), ByKind, nullptr, false},
        {MSG_GROUP_SIP, 17, "direct PSTN-to-radio connection status", G,
         before("ValidateDirectPSTN2RadioConStatMsg(m, l)"), CALL(HandleDirectPSTN2RadioConStat(c, m, l)), ByKind,
         nullptr, false, kConnectionReportsPerMinute},
        {MSG_GROUP_SIP, 20, "SIP registration request", OA,
         in("ValidateGUSipRegisterRqstMsg(m, l) | ValidateGuSipRegisterRqstAckMsg(m, l)"),
         CALL(HandleGUSipRegisterRqstMsg(c, m, l)), ByKind, nullptr, false},

        // Texts and orders to gateways (group 10).
        {MSG_GROUP_SYSTEM_CALLS, 4, "free-format text", D, in("ValidateFreeFormatMsg(m, l)"),
         CALL(HandleFreeFormatMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_CALLS, 5, "gateway reboot", OA, in("ValidateGUSystemReboot(m, l)"),
         CALL(HandleGUSystemReboot(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_CALLS, 6, "gateway reboot (second form)", OA, in("ValidateGUSystemReboot(m, l)"),
         CALL(HandleGUSystemReboot(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_CALLS, 7, "gateway routing order", OA, in("ValidateSysRoutingMsg(m, l)"),
         CALL(HandleSysRoutingMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_CALLS, 8, "gateway routing order (second form)", OA, in("ValidateSysRoutingMsg(m, l)"),
         CALL(HandleSysRoutingMsg(c, m, l)), ByKind, nullptr, false},

        // Indications (group 11): a standby takes only the version reports.
        {MSG_GROUP_INDICATIONS, 5, "conference list query", D, kHeader,
         CALL(HandleUpdateConferenceList(c.socket, m, l, c)), Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 8, "voter connections report", C, in("ValidateVoterConnectionsReport(m, l)"),
         CALL(HandleVoterConnectionsReport(c, m, l)), Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 9, "connection report", G, in("ValidateLgclConnectionsReport(m, l)"),
         BODY({
             if (c.ReportMsgVer.version < 2) return h.HandleConnectionReport(c, m, l);
             return h.HandleLgclConnectionReport(c, m, l);
         }),
         Ignored, nullptr, false, kConnectionReportsPerMinute},
        {MSG_GROUP_INDICATIONS, 13, "repeater list query", D, kHeader,
         BODY({
             // Older clients do not read the link list.
             const uint8_t source = reinterpret_cast<const WEXLCHeader*>(m)->msgSrc;
             if (c.DAMsgVer.version < 2 && (c.ReportMsgVer.version < 4 || source != 0)) return 0;
             return h.HandleUpdateRepeaterList(c, source, l);
         }),
         Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 14, "alarm", C, in("ValidateAlarmMsg(m, l)"), CALL(HandleAlarmMsg(c, m, l)), Ignored,
         nullptr, false},
        {MSG_GROUP_INDICATIONS, 15, "alarm history query", D, in("ValidateResourceAlarmsMsg(l)"),
         CALL(HandleGetAlarmHistoryMsg(c.socket, m, l)), Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 20, "active system information query", D, kHeader,
         CALL(HandleGetActiveSysInfo(c.socket, m, l)), Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 21, "short gateway versions query", D, kOwn,
         CALL(HandleGetShortGUVersionsReport(c, c.socket, m, l)), Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 23, "connection report update", G, kOwn, CALL(HandleUpdateConnectionReport(c, m, l)),
         Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 24, "message version report", Any, versionChecks, versionReport, Served, nullptr,
         false},
        {MSG_GROUP_INDICATIONS, 25, "report version report", Any, versionChecks, versionReport, Ignored, nullptr,
         false},
        {MSG_GROUP_INDICATIONS, 26, "client version report", Any, versionChecks, versionReport, Served, nullptr,
         false},
        // Only the other server of the pair.
        {MSG_GROUP_INDICATIONS, 28, "peer server alarm", PeerServer, in("ValidateAlarmMsg(m, l)"),
         CALL(HandleRedundantOMCAlarmMsg(c, m, l)), Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 29, "BSI repeater list", C, before("ValidateBSIRepeaterList(l)"),
         CALL(HandleBSIRepeaterList(c, m, l)), Ignored, nullptr, false},
        {MSG_GROUP_INDICATIONS, 30, "PSTN-to-radio report query", G, kHeader,
         CALL(HandlePstn2RadioReport(c.socket, MSG_GROUP_INDICATIONS, 30, MSG_PEER_DA_OR_GU)), Ignored, nullptr,
         false},

        // Sessions (group 12): served by a standby as by an active server.
        {MSG_GROUP_USER_LOGON, 0, "login", Any, before("ValidateUserLoginMsg(m, l)"), CALL(HandleUserLoginMsg(c, m, l)),
         Served, nullptr, true},
        // A logout moves the session's rows and writes its alarms (a few
        // milliseconds): long work, like the login.
        {MSG_GROUP_USER_LOGON, 1, "logout", LCC, kOwn, CALL(HandleUserLogoutMsg(c, m, l)), Served, nullptr, true},
        {MSG_GROUP_USER_LOGON, 5, "connected users query", D, before("ValidateConnectedUsers(l)"),
         CALL(HandleConnectedUsersMsg(c, m, l)), Served, nullptr, false},
        // A workstation card's dispatchers, from the card only.
        {MSG_GROUP_USER_LOGON, 10, "workstation dispatchers list", C, in("ValidateWsDispatchersList(m, l)"),
         CALL(HandleUpdateDispacherList(c, m, l)), Served, nullptr, false},
        {MSG_GROUP_USER_LOGON, 11, "workstation dispatchers change", C, in("ValidateWsDispatchersList(m, l)"),
         CALL(HandleUpdateDispacherList(c, m, l)), Served, nullptr, false},

        // Users (group 13).
        {MSG_GROUP_USER_CONFIG, 0, "user add", A, before("CheckAddModifyUserConfigMsgValidity(m, l)"),
         CALL(HandleAddModifySystemUser(c, m, l, 0)), ByKind, nullptr, false},
        {MSG_GROUP_USER_CONFIG, 1, "user change", A, before("CheckAddModifyUserConfigMsgValidity(m, l)"),
         CALL(HandleAddModifySystemUser(c, m, l, 1)), ByKind, nullptr, false},
        {MSG_GROUP_USER_CONFIG, 2, "user removal", A, before("CheckRemoveUserConfigMsgValidity(m, l)"),
         CALL(HandleRemoveSystemUser(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_USER_CONFIG, 3, "user query", D, before("CheckGetSingleUserMsgValidity(m, l)"),
         CALL(HandleGetSystemUser(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_USER_CONFIG, 4, "user list query", D, in("ValidateFilteredUserShortMsg(m, l)"),
         CALL(HandleGetUserList(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_USER_CONFIG, 5, "user add with password", A, before("CheckAddModifyUserConfigMsgValidity(m, l)"),
         CALL(HandleAddModifySystemUser(c, m, l, 5)), ByKind, nullptr, false},
        {MSG_GROUP_USER_CONFIG, 6, "user change with password", A, before("CheckAddModifyUserConfigMsgValidity(m, l)"),
         CALL(HandleAddModifySystemUser(c, m, l, 6)), ByKind, nullptr, false},

        // Gateway releases, keys and files (group 14): a standby gives only
        // the file-transfer parameters.
        {MSG_GROUP_GU_LOAD_RELEASE, 0, "gateway release install", A,
         in("ValidateInstallOMCReleaseVer4Sub0(m, l) | ValidateRemInstallOMCRelease(m, l)"),
         CALL(HandleInstallOMCGURelease(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 1, "gateway release removal", A, in("ValidateRemInstallOMCRelease(m, l)"),
         CALL(HandleRemoveOMCRelease(c.socket, m, l, c)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 2, "active gateway release set", A, before("ValidateRemInstallOMCRelease(m, l)"),
         CALL(HandleSetActiveOMCRelease(c.socket, m, l)), Away, nullptr, false},
        // The parameters carry the system password: logged-in administrators
        // and positions, and cards (whose address the handler checks against
        // the one an operator confirmed).
        {MSG_GROUP_GU_LOAD_RELEASE, 3, "file-transfer parameters query", A | SwOnlyPosition | Card,
         in("ValidateGetOMCFTPParams(l)"), CALL(HandleFTPParamsRequest(c, m, l)), Served, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 4, "gateway release list query", D, before("ValidateGetOMCReleaseList(l)"),
         CALL(HandleGetGUReleaseList(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 5, "release download", OA,
         in("ValidateGuReleaseDownloadMsg(m, l) | ValidateLoadActivateGuVersionAck(m, l)"),
         CALL(HandleDownloadDeviceVersionLast(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 7, "release download (second form)", OA,
         in("ValidateGuReleaseDownloadMsg(m, l) | ValidateLoadActivateGuVersionAck(m, l)"),
         CALL(HandleDownloadDeviceVersionLast(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 9, "release download complete", C, in("ValidateLoadActivateGuVersionAck(m, l)"),
         CALL(HandleDownloadGUReleaseComlete(m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 10, "release activation", OA, activateChecks, activateVersion, Away, nullptr,
         false},
        {MSG_GROUP_GU_LOAD_RELEASE, 12, "release activation (second form)", OA, activateChecks, activateVersion, Away,
         nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 15, "release load cancel", OA,
         in("ValidateGuReleaseCancelMsg(m, l) | ValidateGuReleaseCancelMsgACk(m, l)"),
         CALL(HandleCancelGUReleaseLoad(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 16, "encryption key load", OA,
         in("ValidateLoadEncryptionKey(m, l) | ValidateLoadEncryptionKeyAck(m, l)"),
         CALL(HandleLoadEncryptionKeyLast(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 19, "active audio key query", LCC, kOwn,
         CALL(HandleGetAudioKeyMsg(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 21, "auxiliary files update", OA,
         in("ValidateGuReleaseDownloadMsg(m, l) | ValidateLoadActivateGuVersionAck(m, l)"),
         CALL(HandleUpdateGUAUXFilesLast(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 23, "auxiliary files update complete", C,
         in("ValidateLoadActivateGuVersionAck(m, l)"), CALL(HandleUpdateGUAUXFilesComlete(m, l)), Away, nullptr,
         false},
        {MSG_GROUP_GU_LOAD_RELEASE, 24, "release download progress", C, before("ValidateReportDownloadRelProgress(l)"),
         CALL(HandleReportDownloadRelProgress(m, l)), Away, nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 25, "release activation (third form)", OA, activateChecks, activateVersion, Away,
         nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 27, "release activation (fourth form)", OA, activateChecks, activateVersion, Away,
         nullptr, false},
        {MSG_GROUP_GU_LOAD_RELEASE, 30, "radio speed-dial table activation", OA,
         before("ValidateActivateRadioSpeedDialingTableMsg(m, l)"), CALL(HandleActivateRadioSpeedDialingTable(c, m, l)),
         Away, nullptr, false},

        // Devices, territory, groups, voters and network tables (group 15).
        {MSG_GROUP_CONFIG_WEXL_SYS, 0, "device removal", A, kOwn, CALL(HandleDeleteDevice(c, m, l)), ByKind, nullptr,
         false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 1, "device change", A,
         in("CheckAddModifyDeviceMsgValidity(m, l, 3) | CheckAddModifyDeviceMsgValidity(m, l, 4)"), updateDevice,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 2, "device add", A,
         in("CheckAddModifyDeviceMsgValidity(m, l, 3) | CheckAddModifyDeviceMsgValidity(m, l, 4)"),
         CALL(HandleAddDevice(c, m, l)), ByKind, nullptr, false},
        // The territory handler turns away the ids between the kinds (12 to 14) itself.
        {MSG_GROUP_CONFIG_WEXL_SYS, 3, "territory change 3", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 4, "territory change 4", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 5, "territory change 5", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 6, "territory change 6", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 7, "territory change 7", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 8, "territory change 8", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 9, "region add", A, before("ValidateAddRegionMsg(m, l)"),
         CALL(HandleAddRegion(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 10, "territory change 10", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 11, "territory change 11", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 12, "territory change 12", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 13, "territory change 13", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 14, "territory change 14", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 15, "territory change 15", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 16, "territory change 16", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 17, "territory change 17", A, before("ValidateAddModifyTerrMsg(m, l)"), territory,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 18, "group removal", A, before("ValidateAddRemoveGroupMsg(m, l)"),
         CALL(HandleAddRemoveGroup(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 19, "group add", A, before("ValidateAddRemoveGroupMsg(m, l)"),
         CALL(HandleAddRemoveGroup(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 20, "device change (second form)", A,
         in("CheckAddModifyDeviceMsgValidity(m, l, 3) | CheckAddModifyDeviceMsgValidity(m, l, 4)"), updateDevice,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 21, "state data query", D, in("ValidateStateDataMsg(m, l)"),
         CALL(HandleGetStateData(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 22, "county move", OA, kOwn, CALL(HandleMoveCounty(c, m, l)), ByKind, nullptr,
         false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 25, "device change (third form)", A,
         in("CheckAddModifyDeviceMsgValidity(m, l, 3) | CheckAddModifyDeviceMsgValidity(m, l, 4)"), updateDevice,
         ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 26, "device logical configuration", A,
         before("ValidateAddModifyDeviceLgclConfMsg(m, l)"), CALL(HandleAddModifyDeviceLgclConf(c, m, l)), ByKind,
         nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 27, "device voters", A, before("ValidateAddModifyDeviceVoterConfMsg(m, l)"),
         CALL(HandleUpdateDeviceVoters(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 28, "voter radios list", A, before("ValidateUpdateVoterRadiosListMsg(m, l)"),
         CALL(HandleConfigVoterRadiosList(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 30, "voter radios list answer", C, before("ValidateUpdateVoterRadiosListMsg(m, l)"),
         CALL(HandleConfigVoterRadiosListVoterAck(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 32, "radio voter answer", C, before("ValidateUpdateVoterRadiosListMsg(m, l)"),
         CALL(HandleConfigRadioVoterAck(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 33, "radio removed from a voter", OA,
         before("ValidateRemoveRadioFromVoterMsg(m, l)"),
         CALL(HandleRemoveRadioFromVoter(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 34, "workstation neighbours set", OA, before("ValidateOneWSNeighboursMsg(m, l)"),
         CALL(HandleSetOneWSNeighboursMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 35, "workstation neighbours query", D, before("ValidateOneWSNeighboursMsg(m, l)"),
         CALL(HandleGetWSNeighboursTableMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 45, "multicast proxy table set", A, before("ValidateMcastProxyTblMsg(m, l)"),
         CALL(HandleSetMcastProxyTableMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 46, "multicast proxy table query", D, kOwn,
         CALL(HandleGetMcastProxyTableMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 47, "network segment table set", A, before("ValidateNetworkSegmentTblMsg(m, l)"),
         CALL(HandleSetNetworkSegmentTableMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 48, "network segment table query", D, kOwn,
         CALL(HandleGetNetworkSegmentTableMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 50, "voter-to-radio details", A,
         before("ValidateVoterToRadioDetailsUpdateMsg(m, l)"),
         CALL(HandleVoterToRadioDetailsMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_CONFIG_WEXL_SYS, 53, "free board id query", D, before("ValidateGetFreeBoardIdMsg(m, l)"),
         CALL(HandleGetFreeBoardId(c, m, l)), ByKind, nullptr, false},

        // System parameter versions (group 17).
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, 0, "system parameters install", A,
         before("ValidateSystemParamsDetailsMsg(m, l)"),
         CALL(HandleInstallSysParams(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, 1, "system parameters removal", A, before("ValidateSystemParamsMsg(l)"),
         CALL(HandleRemoveSysParams(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, 2, "system parameters list query", D, before("ValidateGetOMCSysParamsList(l)"),
         CALL(HandleGetOMCSysParamsList(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, 3, "system parameters details query", D, in("ValidateGetSystemParams(l)"),
         CALL(HandleGetOMCSysParamsDetails(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, 4, "system parameters activation", OA,
         in("ValidateActivateGUSysParams(m, l) | ValidateActivateGUSysParamsAck(m, l)"),
         CALL(HandleActivateGUSysParams(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, 6, "active system parameters set", A, in("ValidateSystemParamsMsg(l)"),
         CALL(HandleSetActiveOMCSysParams(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, 9, "system parameters install (second form)", A,
         before("ValidateSystemParamsDetailsMsg(m, l)"), CALL(HandleInstallSysParams(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, 10, "system parameters details query (second form)", D,
         in("ValidateGetSystemParams(l)"), CALL(HandleGetOMCSysParamsDetails(c, m, l)), ByKind, nullptr, false},

        // Server mode (group 18): served by a standby as by an active server.
        // A mode change only from a logged-in ACP (others are answered -84).
        {MSG_GROUP_SWITCH, 0, "server mode change", LoggedInAcp,
         in("CheckOMCSiteModeMsgValidity(l) | CheckOmcSwitchValidity"), CALL(HandleChangeOmcMode(c, m, l)), Served,
         nullptr, false},
        // The mode query is anyone's, the peer's over its link too.
        {MSG_GROUP_SWITCH, 1, "server mode query", Any | PeerServer, in("CheckOMCSiteModeMsgValidity(l)"),
         CALL(HandleGetOmcMode(c.socket, m, l)), Served, nullptr, false},
        {MSG_GROUP_SWITCH, 2, "peer server mode", PeerServer,
         in("CheckOMCSiteModeMsgValidity(l) | CheckOmcSwitchValidity"),
         CALL(HandleAnotherFeldrundModeInfo(c.socket, m, l)), Served, nullptr, false},
        // The link's proof: anyone may ask, the handler answers only the
        // peer site's address, and only a proof makes it the peer.
        {MSG_GROUP_SWITCH, 5, "peer link challenge", Any, before("ValidatePeerChallenge(l)"),
         CALL(HandlePeerChallenge(c, m, l)), Served, nullptr, false},
        {MSG_GROUP_SWITCH, 6, "peer link proof", Any, before("ValidatePeerProof(l)"), CALL(HandlePeerProof(c, m, l)),
         Served, nullptr, false},

        // Drawer plans (group 19): clients that speak the second or third
        // message set at version 2 or later carry logical indexes. What
        // stores a plan is stored under the login's user: only a login sends it.
        {MSG_GROUP_DRAWER_PLANS, 0, "drawer plan list query", D, in("ValidateWEXLGetDrawerPlanListMsg(m, l)"),
         CALL(HandleGetDrawerPlanListMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_DRAWER_PLANS, 1, "drawer plan properties", U,
         in("ValidateWEXLDrawerPlanPropMsg(m, l) | ValidateWEXLDrawerPlanPropMsgVer2Sub0(m, l)"),
         BODY({
             if (c.DAMsgVer.version >= 2 || c.ACPMsgVer.version >= 2)
                 return h.HandleDrawerPlanPropMsgVer2Sub0(c, m, l);
             return h.HandleDrawerPlanPropMsg(c, m, l);
         }),
         ByKind, nullptr, false},
        {MSG_GROUP_DRAWER_PLANS, 2, "drawer plan list set", U,
         in("ValidateSetDrawerPlanListMsg(m, l) | ValidateSetDrawerPlanListMsgVer2Sub0(m, l)"),
         BODY({
             if (c.DAMsgVer.version >= 2 || c.ACPMsgVer.version >= 2)
                 return h.HandleSetUpdateDrawerPlanListMsgVer2Sub0(c, m, l);
             return h.HandleSetUpdateDrawerPlanListMsg(c, m, l);
         }),
         ByKind, nullptr, false},
        {MSG_GROUP_DRAWER_PLANS, 3, "drawer plan activation", U, in("ValidateWEXLDrawerPlanIdMsg(m, l)"),
         CALL(HandleActivateDrawerPlans(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_DRAWER_PLANS, 5, "drawer plan removal", U, in("ValidateWEXLDrawerPlanIdMsg(m, l)"),
         CALL(HandleDeleteDrawerPlan(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_DRAWER_PLANS, 8, "drawer plan list update", U,
         in("ValidateSetDrawerPlanListMsg(m, l) | ValidateSetDrawerPlanListMsgVer2Sub0(m, l)"),
         BODY({
             if (c.DAMsgVer.version >= 2 || c.ACPMsgVer.version >= 2)
                 return h.HandleSetUpdateDrawerPlanListMsgVer2Sub0(c, m, l);
             return h.HandleSetUpdateDrawerPlanListMsg(c, m, l);
         }),
         ByKind, nullptr, false},

        // Internal maintenance commands (group 20), from root on this machine only.
        {MSG_GROUP_WMS, 0, "start-up data reload", ThisHost, kHeader,
         BODY({
             (void)c, (void)m, (void)l;
             h.m_database.initializationsAndReadingFromDB();
             TRACE_LOG(55, "COMCMsgHandler::RELOAD_PRINT_DEFS");
             return 0;
         }),
         ByKind, nullptr, false},
        {MSG_GROUP_WMS, 1, "card table dump", ThisHost, kHeader,
         BODY({
             (void)c, (void)m, (void)l;
             h.dumpCardMap();
             TRACE_LOG(55, "COMCMsgHandler::DUMP_MEMORY_STRUCTS");
             return 0;
         }),
         ByKind, nullptr, false},
        {MSG_GROUP_WMS, 2, "alarm to the ACP clients", ThisHost, kOwn,
         BODY({
             (void)c;
             h.notifyACPOfAlarm(m, l);
             TRACE_LOG(55, "COMCMsgHandler::NOTICE_ACP_OF_ALARAM");
             return 0;
         }),
         ByKind, nullptr, false},
        {MSG_GROUP_WMS, 3, "SNMP definitions reload", ThisHost, kHeader,
         BODY({
             (void)c, (void)m, (void)l;
             h.m_database.LoadSnmpDefinitions(h.m_commonData);
             TRACE_LOG(55, "COMCMsgHandler::RELOAD_PRINT_DEFS");
             return 0;
         }),
         ByKind, nullptr, false},
        // A text out through a gateway's modem, from a logged-in client.
        {MSG_GROUP_WMS, 4, "text through a gateway modem", LoggedInClient, kOwn, CALL(sendSMSMessage(c, m, l)),
         ByKind, nullptr, false},
        {MSG_GROUP_WMS, 5, "limits reload", ThisHost, kHeader,
         BODY({
             (void)c, (void)m, (void)l;
             h.HandleReloadLimits();
             return 0;
         }),
         ByKind, nullptr, false},

        // Dispatch-position releases (group 22): a standby turns them all away.
        {MSG_GROUP_DA_LOAD_RELEASE, 0, "position release install", A, before("ValidateRemInstallOMCDARelease(m, l)"),
         CALL(HandleInstallOMCDARelease(c, m, l)), Away, nullptr, false},
        {MSG_GROUP_DA_LOAD_RELEASE, 1, "position release removal", A, in("ValidateRemInstallOMCRelease(m, l)"),
         CALL(HandleRemoveOMCRelease(c.socket, m, l, c)), Away, nullptr, false},
        {MSG_GROUP_DA_LOAD_RELEASE, 2, "active position release set", A, before("ValidateRemInstallOMCRelease(m, l)"),
         CALL(HandleSetActiveOMCRelease(c.socket, m, l)), Away, nullptr, false},
        {MSG_GROUP_DA_LOAD_RELEASE, 3, "position release list query", D, before("ValidateGetOMCReleaseList(l)"),
         CALL(HandleGetDAReleaseList(c.socket, m, l)), Away, nullptr, false},
        {MSG_GROUP_DA_LOAD_RELEASE, 4, "position release activation", OA, activateChecks, activateVersion, Away,
         nullptr, false},
        {MSG_GROUP_DA_LOAD_RELEASE, 6, "position release activation (second form)", OA, activateChecks,
         activateVersion, Away, nullptr, false},
        // A dispatch position's release, recorded on its own card only.
        {MSG_GROUP_DA_LOAD_RELEASE, 8, "position release activation complete", C,
         before("ValidateLoadActivateDAVersionAck(m, l)"), CALL(HandleActivateDAReleaseComlete(c, m, l)), Away, nullptr,
         false},
        {MSG_GROUP_DA_LOAD_RELEASE, 9, "position release report", C, before("ValidateDaSwReleaseReportMsg(m, l)"),
         CALL(HandleDaSwReleaseReport(c, m, l)), Away, nullptr, false},

        // Alias databases, configuration files and language packs (group 23).
        {MSG_GROUP_SYSTEM_UPDATES, 2, "global alias database query by resource", A,
         before("ValidateGetGlobalAliasDBByRes(m, l)"), CALL(HandleGetGlobalAliasDBByRes(c, m, l)), ByKind, nullptr,
         false},
        {MSG_GROUP_SYSTEM_UPDATES, 3, "global alias database download", OA,
         before("ValidateGlobalAliasDBDownloadMsg(m, l)"), CALL(HandleGlobalAliasDBDownload(c, m, l)), ByKind, nullptr,
         false},
        {MSG_GROUP_SYSTEM_UPDATES, 5, "radio alias database install", A, in("ValidateInstallRadioAliasDBMsg(m, l)"),
         CALL(HandleInstallRadioAliasDBVersion(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_UPDATES, 6, "radio alias database removal", A, before("ValidateRemoveRadioAliasDBMsg(m, l)"),
         CALL(HandleRemoveRadioAliasDBVersion(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_UPDATES, 7, "radio alias database change", A, in("ValidateInstallRadioAliasDBMsg(m, l)"),
         CALL(HandleModifyRadioAliasDBVersion(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_UPDATES, 8, "radio alias database list query", A,
         before("ValidateGetRadioAliasDBListMsg(m, l)"), CALL(HandleGetRadioAliasDBList(c, m, l)), ByKind, nullptr,
         false},
        {MSG_GROUP_SYSTEM_UPDATES, 9, "system configuration file update", A,
         in("ValidateSysConfigFilesUpdatedToServerMsg(m, l)"), CALL(HandleUpdateSysConfigFile(c, m, l)), ByKind,
         nullptr, false},
        {MSG_GROUP_SYSTEM_UPDATES, 11, "configuration files on the server", OA,
         in("ValidateSysConfigFilesListOnServer(m, l) | ValidateSysConfigFilesInfo(m, l)"),
         CALL(HandleSysConfigFilesListOnServer(c, m, l)), ByKind, nullptr, false, kFileReportsPerMinute},
        {MSG_GROUP_SYSTEM_UPDATES, 12, "configuration files for download", OA,
         before("ValidateSysConfigFilesListForDownload(m, l)"), CALL(HandleSysConfigFilesListForDownload(c, m, l)),
         ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_UPDATES, 13, "configuration files download progress", C,
         before("ValidateSysConfigFilesListForDLoadProgress(m, l)"),
         CALL(HandleSysConfigFilesListForDLoadProgress(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_SYSTEM_UPDATES, 14, "language pack request", A,
         before("ValidatesLanguagePackListOnDesksetMsg(m, l)"),
         CALL(HandleGULanguagePackAcpREquestFromOMC(c, m, l)), ByKind, nullptr, false},

        // BSI systems, external resources and their connections (group 25).
        {MSG_GROUP_BSI, 0, "BSI disconnect one from one", D, before("ValidateBSIConnectDisconnectOneFromOneMsg(m, l)"),
         CALL(HandleBSIConDisconOneFromOne(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 1, "BSI connect one to one", D, before("ValidateBSIConnectDisconnectOneFromOneMsg(m, l)"),
         CALL(HandleBSIConDisconOneFromOne(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 5, "BSI connect report", C, before("ValidateBSIConDisconReportMsg(m, l)"),
         CALL(HandleBSIConDisconReport(c, m, l)), ByKind, nullptr, false, kConnectionReportsPerMinute},
        {MSG_GROUP_BSI, 6, "BSI disconnect report", C, before("ValidateBSIConDisconReportMsg(m, l)"),
         CALL(HandleBSIConDisconReport(c, m, l)), ByKind, nullptr, false, kConnectionReportsPerMinute},
        {MSG_GROUP_BSI, 8, "BSI system add", A, before("ValidateAddModifyRemBSISystemMsg(m, l)"),
         CALL(HandleBSIAddModifyRemSystem(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 9, "BSI system change", A, before("ValidateAddModifyRemBSISystemMsg(m, l)"),
         CALL(HandleBSIAddModifyRemSystem(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 10, "BSI system removal", A, before("ValidateAddModifyRemBSISystemMsg(m, l)"),
         CALL(HandleBSIAddModifyRemSystem(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 11, "BSI resource add", A, before("ValidateBSIAddRemMsg(m, l)"),
         CALL(HandleBSIAddRemoveResource(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 12, "BSI resource change", A, before("ValidateBSIModifyMsg(m, l)"),
         CALL(HandleBSIModifyResource(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 13, "BSI resource removal", A, before("ValidateBSIAddRemMsg(m, l)"),
         CALL(HandleBSIAddRemoveResource(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 14, "BSI resource list add", A, before("ValidateBSIAddResourceListMsg(m, l)"),
         CALL(HandleBSIAddReplaceResourceList(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 15, "BSI resource list replace", A, before("ValidateBSIAddResourceListMsg(m, l)"),
         CALL(HandleBSIAddReplaceResourceList(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 22, "BSI exposed resources set", OA, in("ValidateSetBSIResourceExposedMsg(m, l)"),
         CALL(HandleBSIExposedResources(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 24, "BSI target connection list", C, before("ValidateBSITargetConListMsg(m, l)"),
         CALL(HandleBSITargetConList(c, m, l)), ByKind, nullptr, false, kConnectionReportsPerMinute},
        {MSG_GROUP_BSI, 26, "BSI exposed resources update", OA, in("ValidateSetBSIResourceExposedMsg(m, l)"),
         CALL(HandleBSIExposedResources(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_BSI, 27, "gateway external resources answer", C, kOwn, CALL(HandleBSIUpdateGuExtResAck(c, m, l)),
         ByKind, nullptr, false},

        // The software-only position's own report is accepted and ignored.
        {MSG_GROUP_SW_ONLY_DISP, 0, "software-only position report (ignored)", Any, kHeader, conferenceNothing,
         ByKind, nullptr, false},
        // The conference application: every message accepted and ignored.
        {MSG_GROUP_CONFERENCE_APP, kEveryId, "conference application message (ignored)", Any, kHeader,
         conferenceNothing, ByKind, nullptr, false},

        // VOZO configuration versions and languages (group 32).
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 0, "VOZO configuration install", A,
         in("ValidateVOZOConfVersionMsg(m, l) | ValidateVOZOConfVersionMsgVer2sub0(m, l)"),
         CALL(HandleInstallVOZOSystemParams(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 1, "VOZO configuration removal", A, before("ValidateVOZOConfVersionMsg(m, l)"),
         CALL(HandleRemoveVOZOSystemParams(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 2, "VOZO configuration list query", D, kHeader,
         CALL(HandleGetVOZOSystemParamsList(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 3, "VOZO configuration details query", D,
         before("ValidateVOZOConfVersionMsg(m, l)"), CALL(HandleGetVOZOSystemParamsDetails(c, m, l)), ByKind, nullptr,
         false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 4, "VOZO configuration activation", OA,
         in("ValidateOMCActivateVOZOSystemParams(m, l) | ValidateActivateVOZOSystemParamsAck(m, l)"),
         CALL(HandleActivateVOZOSystemParamsMsg(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 9, "VOZO configuration install (second form)", A,
         in("ValidateVOZOConfVersionMsg(m, l) | ValidateVOZOConfVersionMsgVer2sub0(m, l)"),
         CALL(HandleInstallVOZOSystemParams(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 10, "VOZO configuration details query (second form)", D,
         before("ValidateVOZOConfVersionMsg(m, l)"), CALL(HandleGetVOZOSystemParamsDetails(c, m, l)), ByKind, nullptr,
         false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 16, "VOZO soft keys in an additional language", A,
         in("ValidateVOZOSoftKeyInAdditionalLangMsg(m, l) | ValidateTetraSoftKeyInAdditionalLangMsg(m, l)"),
         CALL(HandleInstallVOZOAndTetraAdditionalLanguages(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 17, "VOZO soft keys in an additional language (second form)", A,
         in("ValidateVOZOSoftKeyInAdditionalLangMsg(m, l) | ValidateTetraSoftKeyInAdditionalLangMsg(m, l)"),
         CALL(HandleInstallVOZOAndTetraAdditionalLanguages(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 18, "TETRA soft keys in an additional language", A,
         in("ValidateVOZOSoftKeyInAdditionalLangMsg(m, l) | ValidateTetraSoftKeyInAdditionalLangMsg(m, l)"),
         CALL(HandleInstallVOZOAndTetraAdditionalLanguages(c, m, l)), ByKind, nullptr, false},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, 19, "TETRA soft keys in an additional language (second form)", A,
         in("ValidateVOZOSoftKeyInAdditionalLangMsg(m, l) | ValidateTetraSoftKeyInAdditionalLangMsg(m, l)"),
         CALL(HandleInstallVOZOAndTetraAdditionalLanguages(c, m, l)), ByKind, nullptr, false},
    };
}

#undef CALL
#undef BODY

namespace messagetable {

// Gives the whole table in the order it is written, for code that walks it; the index is built
// from it as well. To serve a single message use find, which does not search.
const std::vector<MessageRow>& rows()
{
    // Built on the first call. C++ lets one thread initialise a local static while others that
    // arrive meanwhile wait, so lanes may race to the first call. The vector is const and lives
    // until the process ends, which is what allows the index and the callers of find to keep plain
    // pointers to its rows.
    static const std::vector<MessageRow> table = MessageTableRows::make();
    // Returned by reference, so that the addresses of the rows are the ones find hands out. A
    // caller that copies the vector gets rows that no pointer from find refers to.
    return table;
}

// Gives one record for each group the server knows. A record answers for the ids of its group that
// have no row, and it makes room in the index for those that have one. So a record is needed even
// for a group where a row exists for each id in use.
const std::vector<MessageGroup>& groups()
{
    // The values stand in this order: group, name, trace line, error text for an unknown id,
    // senders and standby rule of ids without a row. Two of them are null on purpose. The position
    // releases have no trace line, and the dispatcher tests for that. The conference application
    // has no error text, and that is not tested: it works because its kEveryId row fills all 256
    // cells, so no id of the group is unknown. Take that row away and the group needs a text here.
    static const std::vector<MessageGroup> table = {
        {MSG_GROUP_RADIO_INTERCOM, "connections", "COMCMsgHandler::HandleRadioIntercomMsg", "Unknown Message Type", D,
         ByKind},
        {MSG_GROUP_CONFERENCE, "conferences", "COMCMsgHandler::HandleConferenceMsg",
         "Unknown Conference Message Type", D, ByKind},
        {MSG_GROUP_ROUTING_DATA, "routing data", "COMCMsgHandler::HandleRoutingDataMsg",
         "Handle Routing Data: Msg Unknown Message Type", D, Away},
        {MSG_GROUP_BOARD_CONTROL, "gateway control", "COMCMsgHandler::HandleBoardControlMsg", "Unknown Message Type",
         D, Mode},
        {MSG_GROUP_BOARD_STATISTICS, "figures", "COMCMsgHandler::HandleBoardStatisticsMsg", "Unknown Message Type",
         D, ByKind},
        {MSG_GROUP_SIP, "SIP and PSTN", "COMCMsgHandler::HandleSipMsg", "Unknown SIP Message Type ", D, ByKind},
        {MSG_GROUP_SYSTEM_CALLS, "system calls", "COMCMsgHandler::HandleSystemCallsMsg",
         "Unknown System Calls Message Type", D, ByKind},
        {MSG_GROUP_INDICATIONS, "indications", "COMCMsgHandler::HandleIndicationsMsg",
         "Unknown Indications Message Type", D, Ignored},
        {MSG_GROUP_USER_LOGON, "sessions", "COMCMsgHandler::HandleUserLogonMsg", "Unknown Message Type", D, Served},
        {MSG_GROUP_USER_CONFIG, "users", "COMCMsgHandler::HandleUserConfigMsg", "Unknown User Config Message Type",
         D, ByKind},
        {MSG_GROUP_GU_LOAD_RELEASE, "gateway releases", "COMCMsgHandler::HandleGULoadReleaseMsg",
         "Unknown GU Load Release Message Type", D, Away},
        {MSG_GROUP_CONFIG_WEXL_SYS, "system configuration", "COMCMsgHandler::HandleConfigWexlSysMsg",
         "Handle Config WEXL Sys Unknown Message Type", D, ByKind},
        {MSG_GROUP_GU_LOAD_SYS_PARAMS, "system parameters", "COMCMsgHandler::HandleSysParamsMsg",
         "Unknown GU Load System Parameters Type", D, ByKind},
        {MSG_GROUP_SWITCH, "server mode", "COMCMsgHandler::HandleSwitchMsg", "Unknown Gtype Primary Backup OMC", D,
         Served},
        {MSG_GROUP_DRAWER_PLANS, "drawer plans", "COMCMsgHandler::HandleDrawerPlansMsg", "Unknown Message Type", D,
         ByKind},
        {MSG_GROUP_WMS, "maintenance", "COMCMsgHandler::HandleWmsMsg", "Unknown Message Type", ThisHost, ByKind},
        {MSG_GROUP_DA_LOAD_RELEASE, "position releases", nullptr, "Unknown DA SW Load Release Message Type", D, Away},
        {MSG_GROUP_SYSTEM_UPDATES, "system updates", "COMCMsgHandler::HandleSystemUpdatesMsg",
         "Unknown System Updates Message", D, ByKind},
        {MSG_GROUP_BSI, "BSI", "COMCMsgHandler::HandleBSIMsg", "Unknown Message Group Type", D, ByKind},
        {MSG_GROUP_SW_ONLY_DISP, "software-only positions", "COMCMsgHandler::HandleSWOnlyDispMsg",
         "Unknown Message Type", D, ByKind},
        {MSG_GROUP_CONFERENCE_APP, "conference application", "COMCMsgHandler::HandleConferenceAppMsg", nullptr, Any,
         ByKind},
        {MSG_GROUP_VOZO_SYSTEM_CONFIG, "VOZO configuration", "COMCMsgHandler::HandleVOZOSystemConfig",
         "Unknown System Updates Message", D, ByKind},
    };
    return table;
}

namespace {

// Rows and group records by group and id: one look-up per message.
struct Index {
    // Indexed by the group byte itself. With 256 places an index of type uint8_t cannot run past
    // the end, so the look-ups need no range test. Null means that the group has no record.
    std::array<const MessageGroup*, 256> groups{};
    // For each group a pointer to its block of 256 cells, one for each id, or null where the group
    // has no record. Going through a pointer keeps the index small: with 22 groups there are 22 x
    // 256 = 5632 cells, where a full square would take 256 x 256 = 65536.
    std::array<std::array<const MessageRow*, 256>*, 256> rows{};
    // Owns the blocks that `rows` points into. It must not grow after the constructor, since a
    // reallocation would move the blocks away from under those pointers. For the same reason an
    // Index must not be copied: the copy's `rows` would still point into the storage of the first
    // one.
    std::vector<std::array<const MessageRow*, 256>> storage;

    // Works in two passes, and their order matters: the first gives each group an empty block, the
    // second files each row in the block of its group. Run the other way round, the first row
    // would find no block and end the process.
    Index()
    {
        // Makes room for all the blocks at once. Without it a later emplace_back could move the
        // earlier blocks to new memory, and the addresses already stored in `rows` would dangle.
        // With 22 records the 22 calls below stay within the reserved space. The function has to
        // be named with its namespace here, because the member `groups` hides it inside this
        // struct.
        storage.reserve(messagetable::groups().size());
        // Taken by reference, because the address of the record is stored below. A loop over
        // copies would store the address of a variable that is gone after its turn.
        for (const MessageGroup& group : messagetable::groups()) {
            groups[group.group] = &group;
            // One block per record, in the order of the records. The place of a block in `storage`
            // has no meaning of its own; it is found again through `rows` alone.
            storage.emplace_back();
            // Null is the mark for an id without a row. find passes it on as it is, and the
            // dispatcher then turns to the group's record.
            storage.back().fill(nullptr);
            // The address stays good because the reserve above rules out a move. From here on
            // `rows[group]` is not null, which is how the second pass and find recognise a group
            // that has a record.
            rows[group.group] = &storage.back();
        }
        // Walks the rows in table order and stores their addresses, so a row is not copied and its
        // handler and texts have one home. A later row for the same group and id takes the cell
        // over from an earlier one.
        for (const MessageRow& row : messagetable::rows()) {
            // A row of a group without a record is a fault of the table: the
            // table's test walks every row.
            if (rows[row.group] == nullptr) std::abort();
            // A reference to the block itself: a copy would take the entries and lose them at the
            // end of the turn.
            auto& cells = *rows[row.group];
            // A catch-all row goes into all 256 cells of its group. The test must come before the
            // cast to a byte, which would turn kEveryId into one ordinary cell. Since fill
            // overwrites what is there, a row for a single id in such a group has to stand after
            // the catch-all row in the table; before it, its cell would be lost.
            if (row.id == kEveryId)
                cells.fill(&row);
            else
                cells[static_cast<uint8_t>(row.id)] = &row;
        }
    }
};

// The one way to the index. Building it on first use rather than as a global keeps it clear of the
// order in which globals of different sources are initialised: it calls groups() and rows(), and
// those build their own tables when asked. It also means that a row without a group record stops
// the process at the first look-up and not at start-up, unless something looks up a message while
// starting.
const Index& lookup()
{
    // The first caller pays for the whole build, both tables included; later calls pay for little
    // more than a test that it is done. Lanes that come in during the build wait for it and do not
    // see a half-filled index.
    static const Index built;
    return built;
}

}  // namespace

// Finds the row in two steps, the group's block and then the id's cell. Null has two meanings: the
// group has no record, or the group is known and this id has no row. A caller that must treat them
// differently asks findGroup as well, as the dispatcher does. For example, BSI id 7 has no row:
// find gives null and findGroup gives the BSI record, so an active server throws that record's
// error text and a standby follows its ByKind rule.
const MessageRow* find(uint8_t group, uint8_t id)
{
    // Null for a group without a record, so it has to be tested before the cell is read.
    const auto* cells = lookup().rows[group];
    // The cell may itself be null, so a result that came from a known group still needs the
    // caller's test. The pointer stays good for the life of the process and is not the caller's to
    // free.
    return cells == nullptr ? nullptr : (*cells)[id];
}

// Gives the group's record, or null for a group the table does not know. dispatchActive tests this
// before it looks for the row, so an unknown group and an unknown id end in different error texts.
const MessageGroup* findGroup(uint8_t group)
{
    return lookup().groups[group];
}

// Goes from the particular to the general: the row, then the group's record, then the rule for
// unknown groups. So there is an answer for each of the 65536 pairs of group and id, and the
// caller has no null to handle. In the maintenance group, id 4 has a row and gives LoggedInClient,
// while id 9 has none and gives the record's ThisHost.
uint16_t allowedSenders(uint8_t group, uint8_t id)
{
    // The row's mask replaces the group's and is not joined with it, so it can be narrower or
    // wider. The peer server alarm gives PeerServer alone, although its group's record says D.
    if (const MessageRow* row = find(group, id)) return row->senders;
    // Reached for an id without a row in a known group. Widening a record's mask therefore opens
    // no message that has a row, but it does change who gets as far as the unknown-id handling.
    if (const MessageGroup* record = findGroup(group)) return record->otherSenders;
    // Reached when the group byte has no record at all. It is the counterpart of
    // kUnknownGroupStandby, which dispatchStandby uses for the same case.
    return kUnknownGroupSenders;
}

// Tells whether the table marks a message as long work. The mark sits on the row and not on the
// group, so the login is long work while the connected users query of the same group is not. An id
// without a row counts as short.
bool isLongWork(uint8_t group, uint8_t id)
{
    const MessageRow* row = find(group, id);
    // The null test comes first and cuts the expression short, so an unknown id does not read
    // through a null pointer.
    return row != nullptr && row->longWork;
}

// Gives the bound that goes with HandlerShared's cardHistoryReports, which counts per card and
// message over 60000 ms. For example, the bandwidth usage report gives 30, the BSI connect report
// 60 and the configuration file list 10.
uint16_t perCardPerMinute(uint8_t group, uint8_t id)
{
    const MessageRow* row = find(group, id);
    // An id without a row gives 0. No handler is reached for such an id, so it adds no history
    // rows that would need a bound.
    return row != nullptr ? row->perCardPerMinute : 0;
}

// Turns a rule into words for people. The texts follow what dispatchStandby does with the rule, so
// a change there calls for a change here. They are string literals: the caller may keep the
// pointer and must not free it.
const char* describe(Standby rule)
{
    // Has no default on purpose of use: a compiler that warns about unhandled enumerators can then
    // point out a new Standby value that has no text yet.
    switch (rule) {
    case Standby::Served: return "served";
    // Differs from plain "served" in the handler that runs. For the card registration a standby
    // calls HandleTargetConfigStandByMsg where an active server calls HandleTargetConfigMsg.
    case Standby::ServedByStandby: return "served by its standby handler";
    case Standby::TurnedAway: return "turned away";
    case Standby::ToldTheMode: return "told the mode";
    // The kind meant is the sender's, so the words cannot say which of the two answers a given
    // connection gets; that is settled per message from its kind bits.
    case Standby::ModeOrTurnedAway: return "told the mode or turned away, by kind";
    case Standby::Ignored: return "ignored";
    }
    // Reached just for a value outside the enumerators, for instance one cast from a number. It
    // also gives the function a result on that path, since running off its end without one would
    // be undefined behaviour.
    return "?";
}

}  // namespace messagetable
