/*
 * Builds the messages a client sends, as byte buffers, and leaves the sending to the caller. Each
 * builder gets a zeroed buffer with its header filled in from headed(), then writes its own fields
 * over it through a wire::Writer. Positions come from offsetof on the message structures, or from
 * constants where a field is not reached through a member. A field that no builder writes
 * therefore goes out as zero. The builders share no state and can be called in any order.
 */
#include "clientMessages.h"

#include <cstddef>

#include "connectCommandLayout.h"
#include "msgDevice.h"
#include "msgGatewayReport.h"
#include "msgGroup.h"
#include "msgLogin.h"
#include "msgUser.h"
#include "wireAccess.h"

namespace protoclient {

namespace {

// Fields of the registration's fixed part that its structure keeps in an
// opaque block (TCP_TARGET_CONFIG_MSG::cardData).
constexpr size_t kRegCounty = 30;
// These positions count from the start of the whole message, not from the start of cardData,
// because the writer they are used with covers the full buffer. The release text, for example,
// takes bytes 150 to 169.
constexpr size_t kRegRegion = 32;
constexpr size_t kRegOrganization = 36;
constexpr size_t kRegRelease = 150;
constexpr size_t kRegReleaseLength = 20;
constexpr size_t kRegWsUser = 415;
constexpr size_t kRegWsUserLength = 16;
constexpr size_t kRegMsgVersion = 446;
constexpr uint16_t kRegMsgVersionValue = 4;
constexpr size_t kRegCardType = 450;
constexpr uint8_t kRegCardTypeValue = 2;
constexpr size_t kRegNetMask = 458;  // 255.255.255.0, network order
constexpr uint32_t kRegNetMaskValue = 0xffffff00;

// The builders place fields by offsetof, so a changed member or different packing would silently
// shift bytes on the wire. These checks turn such a shift into a compile error.
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, cardId) == 8, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, resources) == kRegistrationHead, "wire offset");
static_assert(sizeof(ResourceDetailsForOMC) == kRegistrationRecord, "wire size");
static_assert(offsetof(ResourceDetailsForOMC, sipPhoneNum) == 34, "wire offset");
static_assert(offsetof(ResourceDetailsForOMC, resourceType) == 55, "wire offset");
static_assert(sizeof(ConDisconOneToOneVer1Sub0) == 233, "wire size");

// A zeroed message of `length` bytes with its header.
Bytes headed(size_t length, uint8_t group, uint8_t id, uint8_t source, uint8_t destination = MSG_PEER_SERVER)
{
    // The length is that of the complete message, header included, since the header fields are
    // written at their offsets from byte 0.
    Bytes m(length, 0);
    wire::Writer out(m.data(), m.size());
    out.u8(offsetof(WEXLCHeader, groupID), group);
    out.u8(offsetof(WEXLCHeader, MsgID), id);
    out.u8(offsetof(WEXLCHeader, msgSrc), source);
    out.u8(offsetof(WEXLCHeader, msgDest), destination);
    return m;
}

}  // namespace

// Name and password go to members of UserLoginMsg, while the version text has its own position and
// length constants.
Bytes login(uint8_t source, const std::string& name, const std::string& password, const std::string& version)
{
    Bytes m = headed(kLoginLength, MSG_GROUP_USER_LOGON, 0, source);
    wire::Writer out(m.data(), m.size());
    out.text(offsetof(UserLoginMsg, userName), USER_NAME_LEN, name);
    out.text(offsetof(UserLoginMsg, password), USER_PASSWORD_LEN, password);
    out.text(kLoginVersionAt, kLoginVersionLength, version);
    return m;
}

// Uses the login's message group with id 1 instead of 0, and puts the name at the same place as
// login() does. The caller picks the length, which has to reach past the userName field.
Bytes logout(uint8_t source, const std::string& name, size_t length)
{
    Bytes m = headed(length, MSG_GROUP_USER_LOGON, 1, source);
    wire::Writer(m.data(), m.size()).text(offsetof(UserLoginMsg, userName), USER_NAME_LEN, name);
    return m;
}

// Carries nothing beyond the header; the rest of the structure stays zero.
Bytes modeQuery(uint8_t source) { return headed(sizeof(WEXLOMCSiteModeMsg), MSG_GROUP_SWITCH, 1, source); }

// The caller's id selects the command within the intercom group; the layout is the same for every
// id. The source is fixed, and the destination is headed()'s default, the server.
Bytes connectCommand(uint8_t id, uint16_t initiator, uint16_t recipient, const std::string& user, uint8_t serverFlag)
{
    Bytes m = headed(sizeof(ConDisconOneToOneVer1Sub0), MSG_GROUP_RADIO_INTERCOM, id, MSG_PEER_DA_OR_GU);
    wire::Writer out(m.data(), m.size());
    out.u8(connectcmd::kServerFlag, serverFlag);
    out.u16(offsetof(ConDisconOneToOneVer1Sub0, initiatorId), initiator);
    out.u16(offsetof(ConDisconOneToOneVer1Sub0, recipientId), recipient);
    out.text(offsetof(ConDisconOneToOneVer1Sub0, userName), sizeof(ConDisconOneToOneVer1Sub0::userName), user);
    return m;
}

// Lays out a fixed head followed by one record per resource, so the buffer is sized as head plus
// record size times the number of resources. A card without resources yields the head alone, with
// a count of 0.
Bytes cardRegistration(const CardRegistration& card)
{
    // A card's registration names no destination.
    Bytes m = headed(kRegistrationHead + kRegistrationRecord * card.resources.size(), MSG_GROUP_BOARD_CONTROL, 1,
                     MSG_PEER_DA_OR_GU, 0);
    wire::Writer out(m.data(), m.size());
    out.u16(offsetof(TCP_TARGET_CONFIG_MSG, cardId), card.card);
    out.text(offsetof(TCP_TARGET_CONFIG_MSG, psap_name), sizeof(TCP_TARGET_CONFIG_MSG::psap_name), card.psap);
    out.u16(kRegCounty, card.county);
    out.u16(kRegRegion, card.region);
    out.u16(kRegOrganization, card.organization);
    out.text(kRegRelease, kRegReleaseLength, card.release);
    out.text(kRegWsUser, kRegWsUserLength, card.workstationUser);
    out.u16(kRegMsgVersion, kRegMsgVersionValue);
    out.u8(kRegCardType, kRegCardTypeValue);
    out.u32(kRegNetMask, kRegNetMaskValue);
    // The count travels in one byte while the buffer length follows the real number of resources,
    // so the two agree only up to 255 of them.
    out.u8(offsetof(TCP_TARGET_CONFIG_MSG, activeResourceNum), static_cast<uint8_t>(card.resources.size()));
    for (size_t i = 0; i < card.resources.size(); ++i) {
        const RegisteredResource& r = card.resources[i];
        // Record i starts at kRegistrationHead + i * kRegistrationRecord, and the offsets used
        // with rec count from there, not from the start of the message.
        wire::Writer rec = out.record(kRegistrationHead, kRegistrationRecord, i);
        rec.u16(offsetof(ResourceDetailsForOMC, resourceUniqueId), r.id);
        rec.text(offsetof(ResourceDetailsForOMC, resourceName), sizeof(ResourceDetailsForOMC::resourceName), r.name);
        // The radio fields sit in a structure nested inside the record, so each needs this base
        // added to its own offset.
        const size_t radio = offsetof(ResourceDetailsForOMC, radioDetails);
        rec.u8(radio + offsetof(ResourceRadioDetails, radioType), r.radioType);
        rec.u8(radio + offsetof(ResourceRadioDetails, radioInterface), r.radioInterface);
        rec.u8(radio + offsetof(ResourceRadioDetails, rfMode), r.rfMode);
        rec.u8(radio + offsetof(ResourceRadioDetails, flags), r.radioFlags);
        rec.u8(radio + offsetof(ResourceRadioDetails, silenceMs), r.silenceMs);
        rec.text(offsetof(ResourceDetailsForOMC, sipPhoneNum), sizeof(ResourceDetailsForOMC::sipPhoneNum), r.sipPhone);
        rec.u8(offsetof(ResourceDetailsForOMC, WS_GU_priority), r.priority);
        rec.u8(offsetof(ResourceDetailsForOMC, resourceType), r.type);
    }
    return m;
}

Bytes groupAdd(const std::string& name)
{
    Bytes m = headed(sizeof(AddRemoveGroupConfigMsg), MSG_GROUP_CONFIG_WEXL_SYS, 19, MSG_PEER_ACP);
    wire::Writer(m.data(), m.size()).text(offsetof(AddRemoveGroupConfigMsg, groupName), GROUP_NAME_LEN, name);
    return m;
}

Bytes userAdd(const std::string& name, const std::string& password, uint8_t type, uint32_t group)
{
    // The result field is not filled in here and goes out as zero; the check only ties its
    // constant to the structure.
    static_assert(offsetof(AddModifyUserConfigMsg, result) == kUserAddResultAt, "wire offset");
    Bytes m = headed(sizeof(AddModifyUserConfigMsg), MSG_GROUP_USER_CONFIG, 0, MSG_PEER_ACP);
    wire::Writer out(m.data(), m.size());
    const size_t user = offsetof(AddModifyUserConfigMsg, user);
    out.text(user + offsetof(WexlConfigUser, userName), USER_NAME_LEN, name);
    out.text(user + offsetof(WexlConfigUser, passwd), USER_PASSWORD_LEN, password);
    // The full name is filled with the login name, as the caller supplies no separate one.
    out.text(user + offsetof(WexlConfigUser, userFullName), sizeof(WexlConfigUser::userFullName), name);
    out.u8(user + offsetof(WexlConfigUser, userType), type);
    // The user is put in exactly one group. The offset of groups without an index addresses the
    // first entry, so the total and the entry written below must change together.
    out.u32(user + offsetof(WexlConfigUser, totalGroups), 1);
    out.u32(user + offsetof(WexlConfigUser, groups) + offsetof(WexlConfigUserGroup, groupNum), group);
    return m;
}

}  // namespace protoclient
