// SMS commands: a gateway's modem passes texts from mobile phones (0/23),
// which log in and connect or disconnect two resources; clients send texts
// out through a modem resource (20/4). No text of an SMS reaches a log line:
// a login text carries a password.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "smsParser.h"
#include "utilities.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// Byte positions in the SMS message, the same for texts from phones and texts to them. The number,
// the text and the wait follow each other without a gap: 118 + 20 = 138 and 138 + 141 = 279.
constexpr size_t kSmsResourceAt = 114;
constexpr size_t kSmsNumberLenAt = 117;
constexpr size_t kSmsNumberAt = 118;
constexpr size_t kSmsNumberSize = 20;
constexpr size_t kSmsTextAt = 138;
constexpr size_t kSmsTextSize = 141;
constexpr size_t kSmsWaitAt = 279;
constexpr size_t kSmsMinLen = 281;
// One less than the text field, so that the longest answer still has its NUL.
constexpr size_t kAnswerMax = 140;
// The answer to a command the database could not serve.
constexpr const char* kFailureAnswer = "ERROR: SMS commands cannot be served now, try again later";

// These have to match what the database calls return. kUserLocked is also what checkSmsPassword
// itself gives for a number that is held back.
constexpr int kSessionExpired = -4;
constexpr int kUserLocked = -17;
constexpr int kNotCreator = -6;
constexpr int kNoSuchConnection = -7;

constexpr uint8_t kAlarmSeverity = 2;
constexpr uint8_t kAlarmCategory = 3;

// The answer text over the whole text field, NUL-terminated, at most 140
// characters: nothing of the received text (a password) stays behind it.
// `message` is a checked SMS command: it holds at least kSmsMinLen bytes.
void writeAnswer(char* message, const char* text)
{
    // The bound is the least length of a checked message, as the real one is not passed in; the
    // text field ends at 279, inside it.
    wire::Writer out(message, kSmsMinLen);
    out.fill(kSmsTextAt, kSmsTextSize);
    out.bytes(kSmsTextAt, text, strnlen(text, kAnswerMax));
}

// Reads at most 19 of the field's 20 bytes and does not consult the length byte in front of the
// number.
std::string numberOf(const char* message)
{
    return wire::Reader(message, kSmsMinLen).text(kSmsNumberAt, kSmsNumberSize - 1);
}

// Words a refusal of HandleConnectionOneToOne for the phone. A code that is not listed gets the
// general text, so the phone has an answer in any case; a new text must fit in 140 characters.
const char* connectRefusal(int code)
{
    switch (code) {
    case -49:
        return "Error: GU connections limitation";
    case -48:
        return "Error: radio connections limitation";
    case -36:
        return "Error: incompatible session parameters";
    case -21:
        return "Error: invalid connection";
    case -16:
        return "Error: resources already connected";
    case -15:
        return "Error: resources have audio connection";
    case -3:
        return "Error: unknown resource";
    default:
        return "SMS connection creation failed";
    }
}

}  // namespace

// The whole message goes back at its received length, so the phone's side gets whatever the text
// field holds at this moment. Callers write the answer first.
void COMCMsgProcess::sendSMSAnswer(int socket, char* message, unsigned short length)
{
    sendMessage(socket, message, length, false);
}

// True only when an answer went out; a message too short or one that does not parse gives false.
// The parse serves just to tell a command from other text, and its result is dropped.
bool COMCMsgProcess::answerSMSFailure(ClientData& client, char* message, unsigned short length)
{
    if (length < kSmsMinLen) return false;
    // Whether the number may send commands is what could not be read: a text
    // that does not parse gets no answer, as an unauthorised number's does not.
    char text[kSmsTextSize];
    // The parser changes the text it is given, so it works on a copy and the message stays whole
    // until the answer is written.
    wire::Reader(message, length).copy(kSmsTextAt, text, sizeof(text));
    text[sizeof(text) - 1] = '\0';
    SMSmsgData data{};
    const int parsed = SMSMsgParser(text, sizeof(text), &data);
    // Both buffers may hold the password and are wiped ahead of either return. A plain memset
    // could be dropped by the compiler here, since the buffers are not read again.
    OPENSSL_cleanse(data.password, sizeof(data.password));
    OPENSSL_cleanse(text, sizeof(text));
    if (parsed != 0) return false;
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, header->groupID, header->MsgID, header->msgSrc);
    writeAnswer(message, kFailureAnswer);
    sendSMSAnswer(client.socket, message, length);
    return true;
}

// Names the gateway behind a socket for the alarm texts. Without a registered card it gives "N/A"
// and 0, so callers can format the result without a test.
void COMCMsgProcess::smsGatewayOf(int socket, std::string& name, int& id)
{
    name = "N/A";
    id = 0;
    auto card = m_commonData.cardsBySocket.find(socket);
    if (card == m_commonData.cardsBySocket.end() || card->second == nullptr) return;
    // The length is bounded by the array, as a name that fills it may have no NUL.
    name.assign(card->second->cardName, strnlen(card->second->cardName, sizeof(card->second->cardName)));
    id = ntohs(card->second->cardId);
}

// Takes a phone's command through its checks in order: the card's address, the sender's number,
// the parse, the message quota, and then either the login or the session and both resources. A
// step that fails ends the command with 0, usually after an answer. The received message is also
// the answer buffer: its header is turned round at the start and its text is overwritten, so
// whatever is needed from the text must be taken out before writeAnswer.
int COMCMsgProcess::HandleSMSCmd(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleSMSCmd socket=%d", client.socket);
    ValidateSMSCmd(message, length);
    // A text acts in a user's name: only a card at its confirmed address relays one.
    if (!cardAtConfirmedAddress(client, "text commands")) return 0;
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, header->groupID, header->MsgID, header->msgSrc);

    const std::string number = numberOf(message);
    SMSmsgData data{};
    // Parses in place: afterwards the text field holds the parser's fault wording or the split
    // pieces, no longer the text as received.
    const int parsed = SMSMsgParser(message + kSmsTextAt, kSmsTextSize, &data);
    // Clears the password on every way out, also when a database call throws. It is declared after
    // `data`, so it is destroyed first and the memory it wipes is still alive.
    struct Wipe {
        SMSmsgData& d;
        ~Wipe() { OPENSSL_cleanse(d.password, sizeof(d.password)); }
    } wipe{data};

    std::string sender;
    // The sender is looked at before the parse result. An unauthorised number gets an answer only
    // to a text that parsed, while an authorised one is also told of a faulty text.
    if (m_database.isAuthrizedSMSSender(number.c_str(), &sender) != 0) {
        TRACE_LOG(51, "COMCMsgProcess::HandleSMSCmd unauthorised sender");
        if (parsed != 0) return 0;
        writeAnswer(message, "ERROR: Unauthorized SMS Sender");
        sendSMSAnswer(client.socket, message, length);
        return 0;
    }
    if (parsed != 0) {
        // The parser names the fault; a malformed argument leaves only the
        // split text, which is not an answer.
        const char* text = message + kSmsTextAt;
        if (std::strcmp(text, "Unknown SMS message command") != 0 && std::strcmp(text, "Invalid SMS message") != 0)
            text = "Invalid SMS message";
        // Copied first, because writeAnswer clears the very field `text` may point into.
        const std::string answer = text;
        writeAnswer(message, answer.c_str());
        sendSMSAnswer(client.socket, message, length);
        return 0;
    }

    unsigned short wait = 0;
    // On refusal `wait` holds seconds: 150 reads "2 min and 30 sec" in the answer, and the same
    // number goes into the message's wait field.
    if (m_database.validateSMSCredits(number.c_str(), wait) != 0) {
        char text[kAnswerMax + 1];
        snprintf(text, sizeof(text), "ERROR - messages quota reached, try again in %d min and %d sec ", wait / 60,
                 wait % 60);
        writeAnswer(message, text);
        wire::Writer(message, length).u16(kSmsWaitAt, wait);
        sendSMSAnswer(client.socket, message, length);
        return 0;
    }
    // Done before the command is looked at, so a failed login or an unknown resource is counted
    // like a command that succeeds.
    m_database.updateUserSMSCredits(number.c_str());

    std::string gateway;
    int gatewayId = 0;
    smsGatewayOf(client.socket, gateway, gatewayId);

    if (data.command == kSmsLogin) {
        const int login = checkSmsPassword(data, number, sender);
        // Wiped as soon as the check is over; the guard above would do it only at the return,
        // after the answer and the alarm.
        OPENSSL_cleanse(data.password, sizeof(data.password));
        // One wording for every refusal: the phone cannot tell a wrong password from an unknown
        // user or a locked one.
        if (login != 0) {
            writeAnswer(message, "ERROR: Incorrect username or password");
            sendSMSAnswer(client.socket, message, length);
            return 0;
        }
        writeAnswer(message, "You have succesfully logged in to TPW2600 System");
        sendSMSAnswer(client.socket, message, length);
        m_pTargetConfigDetector->fillWEXLAlarm(120, 0, 0, kAlarmSeverity, kAlarmCategory,
                                               "SMS GU Name<%s> GU Id<%d>: User <%s> logged in from mobile <%s>",
                                               gateway.c_str(), gatewayId, wire::fieldText(data.userName).c_str(),
                                               number.c_str());
        // fillWEXLAlarm leaves the alarm in the builder's list; this call sends the list and
        // empties it. Socket -1 names no single client, so the alarm takes the general
        // distribution only.
        sendAllAlarmMsgs(-1);
        return 0;
    }

    // Keeps other commands from HandleSMSConnectDisconnect, which takes whatever is not a connect
    // for a disconnect.
    if (data.command != kSmsDisconnect && data.command != kSmsConnect) {
        writeAnswer(message, "Invalid SMS message format");
        sendSMSAnswer(client.socket, message, length);
        return 0;
    }

    unsigned short userId = 0;
    char userName[USER_NAME_LEN] = {};
    if (m_database.checkSMSRegistration(number.c_str(), userId, userName, sizeof(userName)) == kSessionExpired) {
        writeAnswer(message, "SMS session has expired");
        sendSMSAnswer(client.socket, message, length);
        return 0;
    }
    // The command acts in the name of the number's logged-in user.
    std::memset(data.userName, 0, sizeof(data.userName));
    // At most one byte less than the field is copied, so the cleared field keeps a NUL at its end.
    std::memcpy(data.userName, userName, strnlen(userName, sizeof(data.userName) - 1));

    // Element 0 belongs to data.first and element 1 to data.second in all three arrays. The ids
    // later serve as keys of the resource map, so they must be in its wire order.
    uint16_t ids[2] = {0, 0};
    uint16_t indexes[2] = {0, 0};
    const SMSResourcePart* parts[2] = {&data.first, &data.second};
    for (int i = 0; i < 2; ++i) {
        const int found = m_database.getResByNameAndPsap(parts[i]->resourceName, parts[i]->psapName,
                                                         parts[i]->logicalAlias, userId, ids[i], indexes[i]);
        if (found != 0) {
            // snprintf cuts a long token, so the answer stays within 140 characters.
            char text[kAnswerMax + 1];
            snprintf(text, sizeof(text), "Error: unkown resource %s", wire::fieldText(parts[i]->token).c_str());
            writeAnswer(message, text);
            sendSMSAnswer(client.socket, message, length);
            return 0;
        }
    }
    // The second index goes before the first, as the parameters are declared. Both are uint8_t, so
    // the compiler would not notice a swap.
    return HandleSMSConnectDisconnect(message, length, client, data, ids[0], ids[1],
                                      static_cast<uint8_t>(indexes[1]), static_cast<uint8_t>(indexes[0]), userId);
}

// Returns 0 for a right password, otherwise the code of the refusal. The limiter is asked first,
// by number; then the database checks the password and asks back through the callback whether this
// user is locked for this number. The result is noted in the limiter and the account lock that all
// handler lanes share, so attempts falling to different lanes meet one count.
int COMCMsgProcess::checkSmsPassword(SMSmsgData& data, const std::string& number, const std::string& sender)
{
    // The number is the origin: a guesser's wrong passwords lock the user
    // for that number only, never for the user's own positions. It is named
    // as its authorised row holds it, so that no other spelling of the same
    // sender is another origin.
    const std::string origin = "mobile " + printableText(sender.c_str(), sender.size());
    // A number held back as a guesser is refused before its password is
    // looked at, as an address is.
    if (m_shared->loginLimiter.heldBack(origin, monotonicMs())) return kUserLocked;
    const std::string shownName = wire::fieldText(data.userName);
    unsigned short known = 0;
    const int result = m_database.smsUserLogin(
        data.userName, data.password, number.c_str(),
        [&](unsigned short userId) { return userLockedAt(userId, shownName, origin); }, &known);
    if (result == 0) {
        // A right login is told to both counters, the limiter's for the number and the lock's for
        // this user from this number.
        m_shared->loginLimiter.noteRight(origin, CloginLimiter::nameKey(known, shownName));
        m_shared->accountLock.noteRight(known, origin);
        return 0;
    }
    // An attempt on a locked user is not counted against the account again, and an unknown name
    // (known is 0) has no account to count against. The number's own count of wrong logins grows
    // in either case.
    if (result != kUserLocked && known != 0) noteWrongPassword(known, shownName, origin, 0);
    noteWrongLogin(origin, known, shownName);
    return result;
}

// Carries out the command once the user and both resources are known. Every path of the connect
// part returns, so the code after it is the disconnect. On success the phone is answered first and
// the alarm follows.
int COMCMsgProcess::HandleSMSConnectDisconnect(char* message, unsigned short length, ClientData& client,
                                               SMSmsgData& data, uint16_t firstId, uint16_t secondId,
                                               uint8_t secondIndex, uint8_t firstIndex, uint16_t userId)
{
    const std::string number = numberOf(message);
    std::string gateway;
    int gatewayId = 0;
    smsGatewayOf(client.socket, gateway, gatewayId);
    // Compared by id alone: two indexes of one resource count as the same resource, and both
    // commands refuse them.
    const bool sameResource = firstId == secondId;

    if (data.command == kSmsConnect) {
        if (sameResource) {
            writeAnswer(message, "Error: Invalid connection");
            sendSMSAnswer(client.socket, message, length);
            return 0;
        }
        const int result =
            HandleConnectionOneToOne(data.userName, firstId, firstIndex, secondId, secondIndex, 1, 1);
        // The log line keeps the number and the phone gets the words: -16, for instance, becomes
        // "Error: resources already connected".
        if (result != 0) {
            TRACE_LOG(51, "COMCMsgProcess::HandleSMSConnectDisconnect connect refused {%d}", result);
            writeAnswer(message, connectRefusal(result));
            sendSMSAnswer(client.socket, message, length);
            return 0;
        }
        writeAnswer(message, "SMS successful connection creation");
        sendSMSAnswer(client.socket, message, length);
        m_pTargetConfigDetector->fillWEXLAlarm(
            121, 0, 0, kAlarmSeverity, kAlarmCategory,
            "SMS GU Name<%s> GU Id<%d>: A connection between <%s> and <%s> has been created by user <%s> from "
            "mobile <%s>",
            gateway.c_str(), gatewayId, wire::fieldText(data.first.token).c_str(),
            wire::fieldText(data.second.token).c_str(), wire::fieldText(data.userName).c_str(), number.c_str());
        sendAllAlarmMsgs(-1);
        return 0;
    }

    if (sameResource) {
        writeAnswer(message, "Error: Invalid disconnection");
        sendSMSAnswer(client.socket, message, length);
        return 0;
    }
    char creator[USER_NAME_LEN] = {};
    // Asked before anything goes to the resources, so a connection made by another user is left
    // untouched; the creator's name comes back for the answer.
    const int owner = m_database.isUserCreatedConnection(firstId, firstIndex, secondId, secondIndex, userId, creator,
                                                         sizeof(creator));
    if (owner != 0) {
        char text[kAnswerMax + 1];
        if (owner == kNotCreator) {
            snprintf(text, sizeof(text), "Error: The connection was created by user %s", creator);
            writeAnswer(message, text);
        } else if (owner == kNoSuchConnection) {
            writeAnswer(message, "Error: The connection doesn't exist");
        }
        sendSMSAnswer(client.socket, message, length);
        return 0;
    }

    auto& resources = m_commonData.resourceMap;
    ResourceMap::iterator first;
    ResourceMap::iterator second;
    // Both sides are found before either is disconnected, so a missing second resource cannot
    // leave the work half done.
    if (!findResourceIter(resources, firstId, first, 0) || !findResourceIter(resources, secondId, second, 0)) {
        TRACE_LOG(51, "COMCMsgProcess::HandleSMSConnectDisconnect resource not in the model");
        return 0;
    }
    // One command serves both resources: the user's name goes in here, the two sides with
    // FillDisconMsg.
    ConDisconOneToOneVer1Sub0 command{};
    wire::Writer(&command, sizeof(command))
        .bytes(offsetof(ConDisconOneToOneVer1Sub0, userName), data.userName, strnlen(data.userName, USER_NAME_LEN - 1));
    FillDisconMsg(command, first->second, firstIndex, second->second, secondIndex);

    bool failed = false;
    const SMSResourcePart* parts[2] = {&data.first, &data.second};
    ResRecExt* sides[2] = {&first->second, &second->second};
    // The second side is tried even when the first fails, so that one offline resource does not
    // keep the other connected. Each failing side sends its own answer, so the phone can get two.
    for (int i = 0; i < 2; ++i) {
        if (HandleOMCResDisconnect(*sides[i], command) == 0) continue;
        char text[kAnswerMax + 1];
        snprintf(text, sizeof(text), "Error: resource %s is offline", wire::fieldText(parts[i]->token).c_str());
        writeAnswer(message, text);
        sendSMSAnswer(client.socket, message, length);
        failed = true;
    }
    // One failed side is enough to leave out the success answer and the alarm.
    if (failed) return 0;
    writeAnswer(message, "SMS disconnection succeeded");
    sendSMSAnswer(client.socket, message, length);
    m_pTargetConfigDetector->fillWEXLAlarm(
        122, 0, 0, kAlarmSeverity, kAlarmCategory,
        "SMS GU Name<%s> GU Id<%d>: The connection between <%s> and <%s> has been disconnected by user <%s> from "
        "mobile <%s>",
        gateway.c_str(), gatewayId, wire::fieldText(data.first.token).c_str(),
        wire::fieldText(data.second.token).c_str(), wire::fieldText(data.userName).c_str(), number.c_str());
    sendAllAlarmMsgs(-1);
    return 0;
}

// Sends a client's text out through the card of the modem resource, then returns the same buffer
// to the client as the reply. The client's group and id are saved at the start, because the header
// for the modem overwrites them. The reply goes out whether or not the modem was reached; a modem
// that is unknown or offline shows only in the log.
int COMCMsgProcess::sendSMSMessage(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::sendSMSMessage socket=%d", client.socket);
    ValidateSMSCmd(message, length);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    const uint8_t group = header->groupID;
    const uint8_t id = header->MsgID;
    wire::Writer in(message, length);
    const uint16_t resId = in.raw16(kSmsResourceAt);
    ResourceMap::iterator modem;
    if (findResourceIter(m_commonData.resourceMap, resId, modem, 1) && modem->second.card != nullptr &&
        modem->second.card->socket > 0) {
        // The length byte is set from the number itself, read over at most 19 bytes, and replaces
        // what the client sent: "12345" gives 5.
        in.u8(kSmsNumberLenAt, static_cast<uint8_t>(in.rawText(kSmsNumberAt, kSmsNumberSize - 1).size()));
        FillMsgHeader(*header, MSG_GROUP_RADIO_INTERCOM, 23, MSG_PEER_DA_OR_GU);
        sendMessage(modem->second.card->socket, message, length, false);
    } else {
        TRACE_LOG(51, "COMCMsgProcess::sendSMSMessage modem resource %d unknown or offline", ntohs(resId));
    }
    FillMsgHeader(*header, group, id, MSG_PEER_ACP);
    sendMessage(client.socket, message, length, false);
    return 0;
}

// The two-byte wait field is the last one used, so a message of the least length holds every field
// addressed above.
static_assert(kSmsMinLen == kSmsWaitAt + 2, "SMS message layout");
