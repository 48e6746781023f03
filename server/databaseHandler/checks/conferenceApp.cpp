// Checks of the conference application's messages (login, presence, contacts,
// scheduled conferences, external participants) and of peer-to-peer calls.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const FixedCheck kPeerToPeerCall{361, "Error in Peer To Peer Call Message length", {61, 101}};
const FixedCheck kUnexpectedRpdfl{19, "Error in Peer To Peer Call Message length", {}};
const FixedCheck kAppLogin{443, "Error in Conference App Login Message length", {29, 45, 145, 165, 185}};
const FixedCheck kAppLogout{270, "Error in Conference App Logout Message length", {}};
const FixedCheck kPresence{339, "Error in Conference Presence Message length", {82}};
const FixedCheck kFilteredUserList{341, "Error in Filtered User List Message length", {283, 299, 339}};
const FixedCheck kAddContact{445, "Error in Add Contact Message length", {}};
const FixedCheck kConferencesToStart{8, "Error in Check Conferences To Start Message length", {}};
const FixedCheck kApproveParticipant{282, "Error in Approve Participant In Conference Message length", {}};
const FixedCheck kTcpTargetConfig{
    309, "Error in Conference TCP Target Config Message length", {33, 53, 77, 109, 129, 161, 181, 213, 233, 265, 292}};
const FixedCheck kSetConferenceList{272, "Error in Set Conference List Message length", {}};
const FixedCheck kRemoveSchedule{272, "Error in Remove Schedule Conference Message length", {}};
const FixedCheck kDisconnectExternal{232, "Error in Disconnect External Participant Message length", {58, 98}};

// Blocked contacts: entries of 173 bytes follow the 272-byte fixed part.
constexpr unsigned int kBlockedFixed = 272;
constexpr size_t kBlockedCount = 270;
constexpr unsigned int kBlockedEntrySize = 173;

// Scheduled conferences and external participants: the conference's four
// texts, then a participant count at 506 and participants inside the fixed-size
// message. The room is the number of participants whose texts lie inside it.
const uint16_t kConferenceNuls[] = {317, 357, 384, 484};
constexpr size_t kParticipantsCount = 506;

struct ParticipantLayout {
    unsigned short minLength;
    const char* lengthText;
    unsigned int entrySize;
    uint16_t nuls[3];  // of participant 0; the list ends at the first 0
    uint16_t lastNul;
};
constexpr ParticipantLayout kSchedule{2187, "Error in Schedule Conference Message length", 88, {554, 594, 0}, 594};
constexpr ParticipantLayout kExternal{2867, "Error in Add External Participant Message length", 122, {546, 586, 626}, 626};

constexpr unsigned int participantRoom(const ParticipantLayout& layout)
{
    return (layout.minLength - 1 - layout.lastNul) / layout.entrySize + 1;
}
static_assert(participantRoom(kSchedule) == 19, "participants of a scheduled conference");
static_assert(participantRoom(kExternal) == 19, "external participants");

void checkParticipants(wire::Writer& bytes, const ParticipantLayout& layout)
{
    if (bytes.size() < layout.minLength) REFUSE_MSG(layout.lengthText);
    for (uint16_t offset : kConferenceNuls) bytes.u8(offset, 0);
    const unsigned int participants = bytes.u8(kParticipantsCount);
    if (participants > participantRoom(layout)) REFUSE_MSG(layout.lengthText);
    for (unsigned int i = 0; i < participants; ++i)
        for (uint16_t offset : layout.nuls)
            if (offset != 0) bytes.u8(offset + layout.entrySize * i, 0);
}

}  // namespace

void COMCMsgValidate::ValidatePeerToPeerCall(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kPeerToPeerCall);
}

void COMCMsgValidate::ValidateUnexpectedRPDFL(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kUnexpectedRpdfl);
}

void COMCMsgValidate::ValidateConferenceAppLoginMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAppLogin);
}

void COMCMsgValidate::ValidateConferenceAppLogout(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAppLogout);
}

void COMCMsgValidate::ValidateConferencePresenceMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kPresence);
}

void COMCMsgValidate::ValidateConfereceFilteredUserList(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kFilteredUserList);
}

void COMCMsgValidate::ValidateAddContactMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAddContact);
}

void COMCMsgValidate::ValidateSetBlockedContactsList(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < kBlockedFixed) REFUSE_MSG("Error in Set Blocked Contacts List Message length");
    const unsigned int contacts = bytes.u16(kBlockedCount);
    // Every counted contact must have been received.
    if (kBlockedFixed + kBlockedEntrySize * contacts > length) REFUSE_MSG("Error in Set Blocked Contacts List Message length");
    for (unsigned int i = 0; i < contacts; ++i)
        for (size_t offset : {289, 329, 369}) bytes.u8(offset + kBlockedEntrySize * i, 0);
}

void COMCMsgValidate::ValidateCheckConferencesToStart(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kConferencesToStart);
}

void COMCMsgValidate::ValidateApproveParticipantInConf(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kApproveParticipant);
}

void COMCMsgValidate::ValidateConferenceTCPTargetConfig(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kTcpTargetConfig);
}

void COMCMsgValidate::ValidateSetConferenceList(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kSetConferenceList);
}

void COMCMsgValidate::ValidateRemoveScheduleConference(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kRemoveSchedule);
}

void COMCMsgValidate::ValidateScheduleConference(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkParticipants(bytes, kSchedule);
}

void COMCMsgValidate::ValidateAddExternalParticipantMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkParticipants(bytes, kExternal);
}

void COMCMsgValidate::ValidateDisconnectExternalParticipantMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kDisconnectExternal);
}

void COMCMsgValidate::ValidateGetConferenceParticipants(char* msg, unsigned short length)
{
    (void)msg;
    (void)length;
}
