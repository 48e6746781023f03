// The database-failure replies of connections, gateway cards and clients'
// live requests (groups 0, 1, 3, 5, 7, 8, 10, 11, 12 but the login, 18, 20,
// 26, 27): each request that has a reply with a field for a failure is
// answered with its failure code. Most requests of these groups work on the
// live model and answer whatever the database does; those are not here.
#include <cstddef>
#include <cstdint>

#include "CCommonData.h"
#include "ClientData.h"
#include "accessTable.h"
#include "messageTable.h"
#include "msgAlarm.h"
#include "msgLogin.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr int8_t kDatabaseFailure = -2;

// The short connect and disconnect with credentials (0/21, 0/20).
constexpr size_t kShortLength = 192;
constexpr size_t kShortPassword = 31;
constexpr size_t kShortResult = 90;

// The mode change and the peer's mode (18/0, 18/2) are answered with the
// short mode message.
constexpr size_t kModeLength = sizeof(WEXLOMCSiteModeMsg);
constexpr size_t kModeResult = offsetof(WEXLOMCSiteModeMsg, result);
static_assert(kModeLength == 20 && kModeResult == 19, "wire offset");

// 5/21 echoes the request's byte 9.
constexpr size_t kSystemParamsRequest = 10;

enum class Form : uint8_t {
    Echo,           // the request back with the code in its result field
    CardRefusal,    // 5/10: the card is refused and registers again later
    Mode,           // 18/1: the mode message as this server holds it
    SystemParams,   // 5/21: the parameters as this server holds them
    GUVersions,     // 11/21: the report's head without records
    AlarmHistory,   // 11/15: the request back without alarms
    ActiveSysInfo,  // 11/20: the reply with nothing read
    SmsText,        // 0/23: an answer text for the phone
};

// How a request goes back as its own reply.
struct Echo {
    size_t length;    // bytes sent back; 0: as received
    size_t resultAt;  // an i8
    size_t secretAt;  // a password field cleared first (USER_PASSWORD_LEN bytes); 0: none
    bool toSource;    // the destination is the request's source byte, else an ACP
};

struct FailureReply {
    uint8_t group;
    uint8_t id;
    size_t minimum;  // bytes of the request the reply needs
    Form form;
    Echo echo;
};

constexpr FailureReply kReplies[] = {
    {MSG_GROUP_RADIO_INTERCOM, 20, kShortLength, Form::Echo, {0, kShortResult, kShortPassword, true}},
    {MSG_GROUP_RADIO_INTERCOM, 21, kShortLength, Form::Echo, {0, kShortResult, kShortPassword, true}},
    {MSG_GROUP_RADIO_INTERCOM, 23, sizeof(WEXLCHeader), Form::SmsText, {}},
    {MSG_GROUP_BOARD_CONTROL, 1, sizeof(WEXLCHeader), Form::CardRefusal, {}},
    {MSG_GROUP_BOARD_CONTROL, 21, kSystemParamsRequest, Form::SystemParams, {}},
    {MSG_GROUP_INDICATIONS, 15, sizeof(ResourceAlarmsMsg), Form::AlarmHistory, {}},
    {MSG_GROUP_INDICATIONS, 20, sizeof(WEXLCHeader), Form::ActiveSysInfo, {}},
    {MSG_GROUP_INDICATIONS, 21, sizeof(WEXLCHeader), Form::GUVersions, {}},
    {MSG_GROUP_SWITCH, 0, kModeLength, Form::Echo, {kModeLength, kModeResult, 0, false}},
    {MSG_GROUP_SWITCH, 1, sizeof(WEXLCHeader), Form::Mode, {}},
    {MSG_GROUP_SWITCH, 2, kModeLength, Form::Echo, {kModeLength, kModeResult, 0, false}},
};

const FailureReply* replyOf(uint8_t group, uint8_t id)
{
    for (const FailureReply& reply : kReplies)
        if (reply.group == group && reply.id == id) return &reply;
    return nullptr;
}

// Whether a standby answers the message by telling its sender the mode (the
// rule of the standby dispatcher): that answer reads the active parameters
// first, whatever the message's group.
bool toldTheMode(const ClientData& client, const CCommonData& common, uint8_t group, uint8_t id)
{
    using messagetable::Standby;
    const messagetable::MessageRow* row = messagetable::find(group, id);
    const messagetable::MessageGroup* record = messagetable::findGroup(group);
    const Standby rule = row != nullptr      ? row->standby
                         : record != nullptr ? record->otherStandby
                                             : messagetable::kUnknownGroupStandby;
    if (rule == Standby::ToldTheMode) return true;
    if (rule != Standby::ModeOrTurnedAway) return false;
    return (accesstable::senderKinds(client, common) & (accesstable::LoggedInDispatcher | accesstable::Gateway)) != 0;
}

}  // namespace

bool COMCMsgProcess::answerDatabaseFailureLive(ClientData& client, char* message, unsigned short length)
{
    if (length < sizeof(WEXLCHeader)) return false;
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    const uint8_t group = header->groupID;
    const uint8_t id = header->MsgID;
    if (m_commonData.confServerData.siteMode != 1 && toldTheMode(client, m_commonData, group, id)) {
        // The sender still learns that this server is the standby.
        sendOmcMode(client.socket, 0, MSG_PEER_DA_OR_GU, kDatabaseFailure);
        return true;
    }
    const FailureReply* reply = replyOf(group, id);
    if (reply == nullptr || length < reply->minimum) return false;

    switch (reply->form) {
    case Form::Echo: {
        const Echo& echo = reply->echo;
        wire::Writer out(message, length);
        // The reply is the request: its password never goes back.
        if (echo.secretAt != 0) out.fill(echo.secretAt, USER_PASSWORD_LEN);
        out.u8(echo.resultAt, static_cast<uint8_t>(kDatabaseFailure));
        FillMsgHeader(*header, group, id, echo.toSource ? header->msgSrc : static_cast<uint8_t>(MSG_PEER_ACP));
        sendMessage(client.socket, message, echo.length != 0 ? static_cast<unsigned short>(echo.length) : length,
                    false);
        return true;
    }
    case Form::CardRefusal:
        sendTargetRefusal(client.socket);
        return true;
    case Form::Mode:
        sendOmcMode(client.socket, id, header->msgSrc, kDatabaseFailure);
        return true;
    case Form::SystemParams:
        sendSystemParams(client, message, length, kDatabaseFailure);
        return true;
    case Form::GUVersions:
        return sendGUVersionsResult(client.socket, message, length, kDatabaseFailure);
    case Form::AlarmHistory:
        answerAlarmHistoryEmpty(client.socket, message, length, kDatabaseFailure);
        return true;
    case Form::ActiveSysInfo:
        answerActiveSysInfoResult(client.socket, kDatabaseFailure);
        return true;
    case Form::SmsText:
        return answerSMSFailure(client, message, length);
    }
    return false;
}
