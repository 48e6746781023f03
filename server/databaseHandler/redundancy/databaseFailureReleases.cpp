// The database-failure replies of releases, system parameters, alias
// databases, configuration files and VOZO configurations: each request an
// administrator sends is answered with its reply carrying -2 (any other
// database failure), built by the reply functions its handler uses. Requests
// whose handlers answer a failure themselves, answers and reports of cards,
// and replies with no field for a result are not answered here.
#include <cstdint>

#include "CCommonData.h"
#include "ClientData.h"
#include "accessTable.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"

namespace {

constexpr int8_t kDatabaseFailure = -2;

using Reply = bool (*)(COMCMsgProcess& process, const ClientData& client, uint16_t kinds, char* message,
                       unsigned short length);

bool fromAdministrator(uint16_t kinds) { return (kinds & accesstable::Administrators) != 0; }

// A load order from an administrator; from a card it is an answer to relay.
bool loadOrder(COMCMsgProcess& p, const ClientData& c, uint16_t kinds, char* m, unsigned short l)
{
    return fromAdministrator(kinds) && p.refuseLoadOrder(c.socket, m, l, kDatabaseFailure);
}
bool keyLoad(COMCMsgProcess& p, const ClientData& c, uint16_t kinds, char* m, unsigned short l)
{
    return fromAdministrator(kinds) && p.answerKeyLoad(c.socket, m, l, kDatabaseFailure);
}
bool keyQuery(COMCMsgProcess& p, const ClientData& c, uint16_t, char* m, unsigned short l)
{
    p.answerKeyQuery(c.socket, m, l, nullptr, 0, kDatabaseFailure);
    return true;
}
bool sysParams(COMCMsgProcess& p, const ClientData& c, uint16_t, char* m, unsigned short l)
{
    return p.answerSysParamsRequest(c.socket, m, l, kDatabaseFailure);
}
bool sysParamsActivation(COMCMsgProcess& p, const ClientData& c, uint16_t kinds, char* m, unsigned short l)
{
    return fromAdministrator(kinds) && p.refuseSysParamsActivation(c.socket, m, l, kDatabaseFailure);
}
bool aliasDownload(COMCMsgProcess& p, const ClientData& c, uint16_t kinds, char* m, unsigned short l)
{
    return (kinds & accesstable::Card) == 0 && p.refuseAliasDownload(c.socket, m, l, kDatabaseFailure);
}
bool downloadOrder(COMCMsgProcess& p, const ClientData& c, uint16_t kinds, char* m, unsigned short l)
{
    return fromAdministrator(kinds) && p.refuseDownloadOrder(c.socket, m, l, kDatabaseFailure);
}
bool vozoActivation(COMCMsgProcess& p, const ClientData& c, uint16_t kinds, char* m, unsigned short l)
{
    // A station's acknowledgement is relayed, not answered.
    return (kinds & accesstable::Card) == 0 && (kinds & accesstable::LoggedInAcp) != 0 &&
           p.refuseVozoActivation(c.socket, m, l, kDatabaseFailure);
}

struct Row {
    uint8_t group;
    uint8_t id;
    Reply reply;
};

const Row kRows[] = {
    {MSG_GROUP_GU_LOAD_RELEASE, 5, loadOrder},
    {MSG_GROUP_GU_LOAD_RELEASE, 7, loadOrder},
    {MSG_GROUP_GU_LOAD_RELEASE, 10, loadOrder},
    {MSG_GROUP_GU_LOAD_RELEASE, 12, loadOrder},
    {MSG_GROUP_GU_LOAD_RELEASE, 16, keyLoad},
    {MSG_GROUP_GU_LOAD_RELEASE, 19, keyQuery},
    {MSG_GROUP_GU_LOAD_RELEASE, 21, loadOrder},
    {MSG_GROUP_GU_LOAD_RELEASE, 25, loadOrder},
    {MSG_GROUP_GU_LOAD_RELEASE, 27, loadOrder},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, 0, sysParams},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, 1, sysParams},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, 3, sysParams},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, 4, sysParamsActivation},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, 6, sysParams},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, 9, sysParams},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, 10, sysParams},
    {MSG_GROUP_DA_LOAD_RELEASE, 4, loadOrder},
    {MSG_GROUP_DA_LOAD_RELEASE, 6, loadOrder},
    {MSG_GROUP_SYSTEM_UPDATES, 3, aliasDownload},
    {MSG_GROUP_SYSTEM_UPDATES, 12, downloadOrder},
    {MSG_GROUP_VOZO_SYSTEM_CONFIG, 4, vozoActivation},
};

}  // namespace

bool COMCMsgProcess::answerDatabaseFailureReleases(ClientData& client, char* message, unsigned short length)
{
    if (length < sizeof(WEXLCHeader)) return false;
    const auto group = static_cast<uint8_t>(message[0]);
    const auto id = static_cast<uint8_t>(message[1]);
    for (const Row& row : kRows)
        if (row.group == group && row.id == id)
            return row.reply(*this, client, accesstable::senderKinds(client, m_commonData), message, length);
    return false;
}
