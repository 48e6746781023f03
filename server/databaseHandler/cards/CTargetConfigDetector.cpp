/*
 * Builds each alarm, decides whether its sender may raise it, and hands it on. fillWEXLAlarm is
 * the centre: admission comes first, then the text and the PSAP lookup, then a database row on the
 * active server or a new code on the standby, and last the detected list and the SNMP trap.
 * sendErrorAlarmMsgs turns registration errors into such calls. While a StoredAlarmBatch lives,
 * rows collect in m_pendingAlarms and are inserted together at its end. The sender, known card and
 * current card are state kept between calls, so they must be set before the alarms they describe.
 */
#include "CTargetConfigDetector.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CCommonData.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "liveModelTypes.h"
#include "log.h"
#include "msgGatewayReport.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "utilities.h"

namespace {

// Indexed by failureSource, so the order is fixed: source 3 is sent as "OMC". The level names
// below are indexed in the same way by the result of transCSCLevel.
const char* const alarmSourceNames[] = {"Board", "Resource", "SIP", "OMC", "DA", "ACP", "WMS"};
const char* const alarmLevelNames[] = {"Error", "Warning", "Notification"};

// Texts of the registration alarms 25 to 30, by code - 25.
const char* const registrationAlarmTexts[] = {
    "GU was not registred in OMC. Please, add the GU via ACP",
    "GU location error. Modification is needed",
    "failed to register: Too many GUs in PSAP ",
    "failed to register: Duplicate GU Name",
    "failed to register: Duplicate GU SIP phone number",
    "failed to register: GU with no resources",
};

// Handled apart from the codes 25 to 30, because it has its own text and would give a negative
// index into registrationAlarmTexts.
constexpr int ALARM_DUPLICATE_RESOURCE_NAME = 10;
constexpr unsigned int kCommentRoom = MAX_ALARM_COMMENT_LEN - 1;  // byte 221 stays 0
constexpr const char* kRedundantPrefix = "Redundant OMC: ";

// The code a standby server relays an alarm under; 0: not relayed.
int standbyCode(int code)
{
    // A code without a pair here becomes 0 on the standby. Such an alarm still enters the detected
    // list, but no trap is sent for it.
    switch (code) {
    case 63: return 133;
    case 67: return 134;
    case 72: return 135;
    case 73: return 131;
    default: return 0;
    }
}

// Reads at most size bytes, so a fixed-width field filled to its last byte, with no NUL, is still
// read within its bounds. Null gives an empty string.
std::string boundedText(const char* text, size_t size)
{
    return text ? std::string(text, strnlen(text, size)) : std::string();
}

}  // namespace

CTargetConfigDetector::CTargetConfigDetector(CCommonData& commonData, SqlFunctiond& database)
    : m_commonData(commonData), m_database(database)
{
    initErrorAlarmMap();
}

CTargetConfigDetector::~CTargetConfigDetector() = default;

// Turns direct inserts into queued ones for the lifetime of the object, which must end before the
// detector does. The flag is a plain bool, not a counter, so batches must not be nested: the end
// of an inner one would switch queuing off for the outer one too.
CTargetConfigDetector::StoredAlarmBatch::StoredAlarmBatch(CTargetConfigDetector& detector) : m_detector(detector)
{
    m_detector.m_batching = true;
}

CTargetConfigDetector::StoredAlarmBatch::~StoredAlarmBatch()
{
    m_detector.storePendingAlarms();
    m_detector.m_batching = false;
    // The card row is valid for this batch only; later alarms ask the database again.
    m_detector.m_knownCard.reset();
}

// Spares a database query for each alarm of this card. cardId must be in network order, since it
// is compared with the unconverted id, and confirmedIp must have the byte order of clientIp. A
// second call replaces the first row.
void CTargetConfigDetector::StoredAlarmBatch::useCardRow(uint16_t cardId, unsigned short psapId,
                                                         unsigned short organizationId, uint32_t confirmedIp)
{
    m_detector.m_knownCard = KnownCardRow{cardId, psapId, organizationId, confirmedIp};
}

void CTargetConfigDetector::storePendingAlarms()
{
    if (m_pendingAlarms.empty()) return;
    // Taken out first: the store never raises alarms, but the list is emptied
    // whatever happens.
    std::vector<PendingAlarmRow> rows;
    rows.swap(m_pendingAlarms);
    m_database.insertAlarmRows(rows);
}

void CTargetConfigDetector::initErrorAlarmMap()
{
    m_errorToAlarmMap = {{-45, 25}, {-47, 26}, {-73, 27}, {-67, 28}, {-68, 29}, {-14, ALARM_DUPLICATE_RESOURCE_NAME}};
}

void CTargetConfigDetector::fillWEXLAlarm(int alarmCode, int cardId, unsigned short resId, unsigned char level,
                                          unsigned char failureSource, const char* format, ...)
{
    const uint16_t card = static_cast<uint16_t>(cardId & 0xffff);  // network order
    TRACE_LOG(50, "CTargetConfigDetector::fillWEXLAlarm %d cardId=%d resId=%d fmt=%s", alarmCode, ntohs(card),
              ntohs(resId), format ? format : "");

    // Checked before any other work, so a refused alarm is neither stored, listed nor trapped. The
    // check may itself raise an alarm about dropped ones, which then precedes this one in the
    // list.
    if (!admitSenderAlarm(alarmCode)) return;

    WEXLAlarmsMsg alarm;
    std::memset(&alarm, 0, sizeof(alarm));
    unsigned short psapId = 0;
    unsigned short organizationId = 0;

    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(alarm.comment, kCommentRoom + 1, format, arguments);
        va_end(arguments);
    }
    alarm.comment[MAX_ALARM_COMMENT_LEN - 1] = '\0';
    // Names and texts from messages are in the comment: it is stored, sent and
    // trapped as the server keeps every text (storedText), cut at a character.
    const std::string printable = storedText(alarm.comment, sizeof(alarm.comment), kCommentRoom);
    // Clearing first leaves no remains of a longer raw text behind the printable one, and supplies
    // the NUL that memcpy does not copy.
    std::memset(alarm.comment, 0, sizeof(alarm.comment));
    std::memcpy(alarm.comment, printable.data(), printable.size());
    alarm.alarmNum = htons(static_cast<uint16_t>(alarmCode));
    alarm.failureSrc = failureSource;
    alarm.alarmLevel = level;
    alarm.cardId = card;
    alarm.resourceId = resId;
    // Counts the terminating NUL: "abc" gives 4, and an empty comment gives 1.
    alarm.commentLen = htons(static_cast<uint16_t>(strlen(alarm.comment) + 1));
    alarm.timeStamp = htonl(GetTheTime());

    // Card 0 means that no gateway is concerned; the PSAP and organization then stay 0.
    if (card != 0) {
        if (m_knownCard.has_value() && m_knownCard->cardId == card) {
            psapId = m_knownCard->psapId;
            organizationId = m_knownCard->organizationId;
        } else {
            m_database.getPsapAndOrganizationOfCard(ntohs(card), psapId, organizationId);
        }
    }

    if (m_commonData.confServerData.siteMode == 1) {
        WEXLAlarmData stored;
        // Copies everything from alarmNum onward, so WEXLAlarmData must keep the same layout as
        // that part of WEXLAlarmsMsg. A field changed in one has to be changed in the other.
        std::memcpy(&stored, &alarm.alarmNum, sizeof(stored));
        if (m_batching)
            m_pendingAlarms.push_back(PendingAlarmRow{stored, psapId, organizationId});
        else
            m_database.insertAlarmsToDataBase(stored, psapId, organizationId);
    } else {
        // Code 63, for example, goes out as 133. Nothing is inserted into the database on this
        // branch.
        alarm.alarmNum = htons(static_cast<uint16_t>(standbyCode(alarmCode)));
        char prefixed[MAX_ALARM_COMMENT_LEN] = {};
        // Built in a second buffer because snprintf must not read from the buffer it writes to.
        // The prefix takes 15 characters, so a long comment loses its end.
        snprintf(prefixed, MAX_ALARM_COMMENT_LEN - 1, "%s%s", kRedundantPrefix, alarm.comment);  // at most 198
        std::memcpy(alarm.comment, prefixed, sizeof(prefixed));
        alarm.commentLen = htons(static_cast<uint16_t>(strlen(alarm.comment) + 1));
        TRACE_LOG(51, "Redundant alarm comment: %s", alarm.comment);
    }

    m_detectedAlarms.push_back(alarm);

    // The code after standby renumbering decides whether a trap is sent, while the trap level
    // below is taken from the original alarmCode, as transCSCLevel does not list the standby
    // codes.
    const int sentCode = ntohs(alarm.alarmNum);
    if (sentCode != 0 && !m_commonData.snmpHandler.isTrapSinksEmpty()) {
        SnmpAlarmData names;
        names.cardIp = "0";
        names.resourceName = "N/A";
        m_database.getIPAndName(ntohs(card), ntohs(resId), names);
        const int trapLevel = transCSCLevel(alarmCode, level);
        // A source past the table, such as 7, is named "Unknown" instead of being read out of
        // bounds.
        const char* sourceName = failureSource < sizeof(alarmSourceNames) / sizeof(alarmSourceNames[0])
                                     ? alarmSourceNames[failureSource]
                                     : "Unknown";
        const std::string area = boundedText(m_commonData.stateData.stateName, sizeof(m_commonData.stateData.stateName));
        m_commonData.snmpHandler.sendNotification(sentCode, alarmLevelNames[trapLevel], sourceName,
                                                  names.resourceName.c_str(), ntohs(card), names.cardIp.c_str(),
                                                  GetTheTime(), alarm.comment, area.c_str());
    }
}

bool CTargetConfigDetector::admitSenderAlarm(int alarmCode)
{
    // With no sender set, the alarm is the server's own and is not limited.
    if (m_sender == nullptr) return true;
    // A negative value means not yet decided. The answer is kept for the following alarms, so
    // setting another m_sender requires a negative m_senderTrusted as well, or the previous
    // sender's verdict and key would apply.
    if (m_senderTrusted < 0) {
        // A registered card counts only at its confirmed address, whatever
        // else its connection logged in as: a stranger registering a known
        // card id is limited as any stranger. A client that is no card is.
        auto registered = m_commonData.cardsBySocket.find(m_sender->socket);
        const bool card = registered != m_commonData.cardsBySocket.end() && registered->second != nullptr;
        m_senderTrusted = !card && m_sender->loginKind != ClientData::kNoLogin ? 1 : 0;
        m_senderKey = AlarmAllowance::connectionKey(m_sender->connectionId);
        m_senderCard = 0;
        if (card && (accesstable::senderKinds(*m_sender, m_commonData) & accesstable::Card) != 0) {
            const uint16_t cardId = registered->second->cardId;
            uint32_t storedIp = 0;
            uint32_t confirmedIp = 0;
            if (m_knownCard.has_value() && m_knownCard->cardId == cardId)
                confirmedIp = m_knownCard->confirmedIp;
            else if (!m_database.getStoredCardAddresses(ntohs(cardId), storedIp, confirmedIp))
                confirmedIp = 0;
            // A confirmed address of 0 means there is none and must not match.
            if (confirmedIp != 0 && confirmedIp == m_sender->clientIp) {
                m_senderTrusted = 1;
                // Keyed by card id and not by connection, so a card that reconnects continues on
                // the same allowance.
                m_senderKey = AlarmAllowance::cardKey(ntohs(cardId));
                m_senderCard = cardId;
            }
        }
    }
    if (m_senderTrusted != 1) {
        // Senders without trust are limited by address; the limiter's log verdict also decides
        // whether the alarm is admitted.
        const CrefusalLimiter::Verdict verdict = m_alarmLines->note(m_sender->clientIp, monotonicMs());
        if (verdict.suppressedBefore != 0)
            _log_critical(__FILE__, __LINE__, "%u alarms from %s suppressed", verdict.suppressedBefore,
                          dottedAddress(m_sender->clientIp).c_str());
        return verdict.log;
    }
    const AlarmAllowance::Verdict verdict = m_allowance->take(m_senderKey, monotonicMs(), alarmCode);
    if (verdict.firstDropped || verdict.droppedBefore != 0) tellAllowance(verdict);
    return verdict.admit;
}

// Reports drops in two steps: the first dropped alarm gives a log line only, and once alarms are
// admitted again their count is logged and raised as an alarm.
void CTargetConfigDetector::tellAllowance(const AlarmAllowance::Verdict& verdict)
{
    const std::string peer = dottedAddress(m_sender->clientIp);
    char who[160];
    if (m_senderCard != 0)
        std::snprintf(who, sizeof(who), "card %u (%s socket %d)", ntohs(static_cast<uint16_t>(m_senderCard)),
                      peer.c_str(), m_sender->socket);
    else
        std::snprintf(who, sizeof(who), "the connection of user %s (%s socket %d)", m_sender->getUserName().c_str(),
                      peer.c_str(), m_sender->socket);
    if (verdict.firstDropped) {
        _log_critical(__FILE__, __LINE__,
                      "%s: more than %u alarms at once or %u a minute: its further alarms are not stored until it "
                      "has room again",
                      who, AlarmAllowance::kBurst, AlarmAllowance::kPerMinute);
        return;
    }
    _log_critical(__FILE__, __LINE__, "%s: %u alarms past its allowance of %u a minute were not stored", who,
                  verdict.droppedBefore, AlarmAllowance::kPerMinute);
    // The count is an alarm of its own, outside the allowance it reports on.
    const ClientData* sender = m_sender;
    const int trusted = m_senderTrusted;
    // Without a sender, the nested fillWEXLAlarm passes admission at once. Otherwise it would draw
    // on the same allowance and could come back here.
    m_sender = nullptr;
    // Puts the sender back when the function is left, after the nested alarm has been built.
    struct Restore {
        CTargetConfigDetector& detector;
        const ClientData* sender;
        int trusted;
        ~Restore()
        {
            detector.m_sender = sender;
            detector.m_senderTrusted = trusted;
        }
    } restore{*this, sender, trusted};
    if (m_senderCard != 0)
        fillWEXLAlarm(verdict.droppedCode, m_senderCard, 0, 1, 3,
                      "GU Id<%d>: %u alarms past its allowance of %u a minute were not stored",
                      ntohs(static_cast<uint16_t>(m_senderCard)), verdict.droppedBefore, AlarmAllowance::kPerMinute);
    else
        fillWEXLAlarm(verdict.droppedCode, 0, 0, 1, 3,
                      "User <%s> at %s: %u alarms past the connection's allowance of %u a minute were not stored",
                      sender->getUserName().c_str(), peer.c_str(), verdict.droppedBefore, AlarmAllowance::kPerMinute);
}

void CTargetConfigDetector::initDetectedAlarmsMap()
{
    // m_card and m_cardName are left alone; they change through setCurrentCard.
    m_detectedAlarms.clear();
    m_psapName.clear();
    m_regionName.clear();
}

void CTargetConfigDetector::printDetectedAlarmsMap() const
{
    // Avoids building the comment strings when this trace is off.
    if (!printingArray[56]) return;
    TRACE_LOG(56, "Alarms: alarm/type/card/resource/comment");
    for (const WEXLAlarmsMsg& alarm : m_detectedAlarms) {
        const std::string comment = boundedText(alarm.comment, sizeof(alarm.comment));
        TRACE_LOG(56, "%d %d %d %d %s", ntohs(alarm.alarmNum), alarm.alarmLevel, ntohs(alarm.cardId),
                  ntohs(alarm.resourceId), comment.c_str());
    }
    TRACE_LOG(56, "******** THE END **********");
}

int CTargetConfigDetector::convertError2Alarm(int error) const
{
    auto found = m_errorToAlarmMap.find(error);
    return found == m_errorToAlarmMap.end() ? 0 : found->second;
}

// The level depends on the code alone: 84 gives 0, 31 gives 1, and an unlisted code gives 2.
// Results must stay within 0 to 2, as they index alarmLevelNames.
int CTargetConfigDetector::transCSCLevel(int alarmCode, unsigned char /*level*/)
{
    switch (alarmCode) {
    case 10:
    case 35:
    case 84: return 0;
    case 31:
    case 37:
    case 57:
    case 74: return 1;
    default: return 2;
    }
}

void CTargetConfigDetector::setCurrentCard(CardData* card)
{
    // The pointer is kept without ownership, so the card must outlive its use here or be replaced
    // with null first.
    m_card = card;
    // The stored name fills its field when it is 20 characters long: no NUL then.
    m_cardName = card ? boundedText(card->cardName, sizeof(card->cardName)) : std::string();
}

void CTargetConfigDetector::sendErrorAlarmMsgs(const ClientData& client, int error,
                                               const TCP_TARGET_CONFIG_MSG* report, const char* regionName)
{
    TRACE_LOG(50, "CTargetConfigDetector::sendErrorAlarmMsgs");
    const CurrentCardRelease release(*this);
    // Without a report, the address and names stay as an earlier call left them.
    if (report != nullptr) {
        m_gatewayIp = client.clientIp;
        m_psapName = storedText(report->psap_name, sizeof(report->psap_name));
        m_regionName = boundedText(regionName, MAX_ALARM_COMMENT_LEN);
    }

    const uint16_t currentCard = m_card ? m_card->cardId : 0;  // network order
    const int code = convertError2Alarm(error);
    if (code == ALARM_DUPLICATE_RESOURCE_NAME) {
        fillWEXLAlarm(code, currentCard, 0, 0, 0,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>: Failed to register resource to OMC. Duplicate "
                      "resource name (%d)",
                      m_cardName.c_str(), ntohs(currentCard), m_psapName.c_str(), m_regionName.c_str(), error);
    } else if (code != 0) {
        // Error -73 maps to code 27 and so to index 2, "Too many GUs in PSAP". The modulo keeps
        // the index below 6, and a code under 25 gives a negative one or 0.
        const int index = (code - 25) % 6;
        // These texts need the card id from the report, so without one no alarm is raised.
        if (report == nullptr || index < 0) return;
        in_addr ip{};
        ip.s_addr = m_gatewayIp;
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &ip, dotted, sizeof(dotted));
        fillWEXLAlarm(code, report->cardId, 0, 0, 0, "GU IP<%s> GU Id<%d>, PSAP<%s> in Region<%s> %s (%d)", dotted,
                      ntohs(report->cardId), m_psapName.c_str(), m_regionName.c_str(), registrationAlarmTexts[index],
                      error);
    } else {
        // An unmapped error is raised under code 0: it is listed, and stored on the active server,
        // but not trapped. The error number in the text is what identifies it.
        fillWEXLAlarm(0, currentCard, 0, 0, 0, "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>: Unknown alarm (%d)",
                      m_cardName.c_str(), ntohs(currentCard), m_psapName.c_str(), m_regionName.c_str(), error);
    }
}
