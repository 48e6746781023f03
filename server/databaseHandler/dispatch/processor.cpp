/*
 * Sets up and tears down a message processor with its clock tick, and decides which card a message
 * may speak for and which log lines get written. The card is taken from the connection a message
 * came in on (senderCard), and reportsOwnCard and admitHistoryReport judge the message against it.
 * Refusals are logged through logLimited, which rations lines per client address. The limiters
 * live in a HandlerShared that the processor owns at first and shareState can replace with a
 * common one.
 */
#include "omcMsgProcess.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <system_error>

#include "CCommonData.h"
#include "clockThread.h"
#include "liveModel.h"
#include "log.h"
#include "messageTable.h"
#include "wireAccess.h"
#include "sharedHelpers.h"
#include "utilities.h"
#include "wexlMsgHeader.h"

namespace {

constexpr const char* kSourceName = "../server/databaseHandler/omcmsgprocess";

// Gateways keep their clocks by the server's once a day.
constexpr std::chrono::hours kClockInterval{24};

}  // namespace

COMCMsgProcess::COMCMsgProcess(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor)
    : COMCMsgSender(commonData, database),
      m_performanceMonitor(monitor),
      m_pTargetConfigDetector(new CTargetConfigDetector(commonData, database)),
      m_ownShared(std::make_unique<HandlerShared>()),
      m_shared(m_ownShared.get())
{
    // The thread starts in the body, once the base, the detector and the shared state exist,
    // because its first tick may already use this object.
    try {
        // A tick is a unit of work of its own: it reads the socket sets.
        m_clockThread = std::make_unique<CclockThread>(kClockInterval, [this] {
            // The gate pass is taken before the model lock and, being destroyed in reverse order,
            // is given back after it.
            ModeGatePass pass(m_commonData.modeGate);
            ModelHold hold(m_commonData.modelLock);
            GUTimeUpdate();
        });
    } catch (const std::system_error& e) {
        // The processor works on without it.
        TRACE_LOG(51, "GU ClockUpdateThread pthread_create failed %d", e.code().value());
    }
}

// Only addresses are kept here and in the detector, so `shared` must outlive this processor. The
// processor's own HandlerShared stays allocated but is no longer the one consulted.
void COMCMsgProcess::shareState(HandlerShared* shared)
{
    m_shared = shared;
    m_refusals = &shared->refusals;
    m_pTargetConfigDetector->shareAlarmLimiter(&shared->registrationAlarms);
    m_pTargetConfigDetector->shareAlarmAllowance(&shared->alarmAllowance);
}

void COMCMsgProcess::stopClock()
{
    // Destroys the thread object early; the destructor's reset then finds an empty pointer and
    // does nothing.
    m_clockThread.reset();
}

COMCMsgProcess::~COMCMsgProcess()
{
    // Stopped first: it sends through this object.
    m_clockThread.reset();
    stopExposedNotifier();
    delete m_pTargetConfigDetector;
}

// Both lookups match the connection id as well as the socket number, since a number can be reused
// by a later connection. Null means that the sender has no card, which callers must allow for.
CardData* COMCMsgProcess::senderCard(const ClientData& client)
{
    CardData* registered = cardOfConnection(m_commonData.cardsBySocket, client.socket, client.connectionId);
    if (registered != nullptr) return registered;
    // A software-only position's card is not registered: the server stored it
    // on the position's connection when the position logged in.
    if (client.loginKind == MSG_PEER_SW_ONLY_GU)
        return findCardBySocket(m_commonData.cardMap, client.socket, client.connectionId);
    return nullptr;
}

// Accepts a null card, so the result of senderCard can be passed straight in; an unknown resource
// id also gives null.
ResRecExt* COMCMsgProcess::ownResource(CardData* card, uint16_t resId)
{
    if (card == nullptr) return nullptr;
    auto found = card->resources.find(resId);
    return found == card->resources.end() ? nullptr : found->second;
}

// Reads four bytes at offset `at` of the order being answered. 0 stands for no order or one too
// short: offset 8 needs at least 12 bytes.
uint32_t COMCMsgProcess::answeredRequester(size_t at) const
{
    if (!m_answeredOrder.has_value() || m_answeredOrder->bytes.size() < at + 4) return 0;
    return wire::Reader(m_answeredOrder->bytes.data(), m_answeredOrder->bytes.size()).u32(at);
}

void COMCMsgProcess::logLimited(CrefusalLimiter* limiter, const ClientData& client, const char* what,
                                const char* file, int line, const char* text, bool critical)
{
    CrefusalLimiter::Verdict verdict;
    // A default verdict says not to log, so this makes a null limiter mean that every line is
    // written.
    verdict.log = true;
    if (limiter != nullptr) verdict = limiter->note(client.clientIp, monotonicMs());
    const std::string peer = dottedAddress(client.clientIp);
    char lineText[640];
    // Prints whatever lineText holds at the call, so each text must be written out before the next
    // is formatted. Passing it through "%s" keeps percent signs in the text from being read as
    // formats.
    auto write = [&](const char* from, int at) {
        if (critical)
            _log_critical(from, at, "%s", lineText);
        else
            _log_deb("%s", lineText);
    };
    // With 10 lines a window and 25 failures, the first of the next window writes "15 more" here,
    // ahead of its own line.
    if (verdict.suppressedBefore != 0) {
        std::snprintf(lineText, sizeof(lineText), "%u more %s from %s were not logged", verdict.suppressedBefore,
                      what, peer.c_str());
        write(kSourceName, __LINE__);
    }
    if (!verdict.log) return;
    std::snprintf(lineText, sizeof(lineText), "%s", text);
    write(file, line);
    // Follows the last permitted line, the tenth in that example, so the silence after it is
    // explained in the log.
    if (verdict.lastLogged) {
        std::snprintf(lineText, sizeof(lineText), "further %s from %s are not logged for %lld seconds", what,
                      peer.c_str(), CrefusalLimiter::kWindowMs / 1000);
        write(kSourceName, __LINE__);
    }
}

bool COMCMsgProcess::admitHistoryReport(const ClientData& client, const char* message)
{
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    const messagetable::MessageRow* row = messagetable::find(header->groupID, header->MsgID);
    // Messages without a table row or with a zero limit are admitted uncounted.
    if (row == nullptr || row->perCardPerMinute == 0) return true;
    const CardData* card = senderCard(client);
    // Senders without a card all count as card 0 and so share one allowance per message.
    const unsigned cardId = card != nullptr ? ntohs(card->cardId) : 0;
    // One count per card and message: a card's bandwidth reports do not
    // take its connection reports' share.
    const uint32_t key = static_cast<uint32_t>(cardId) << 16 | static_cast<uint32_t>(header->groupID) << 8 |
                         header->MsgID;
    // With a limit of 3, reports 1 to 3 return true, the fourth logs the firstHeld line and
    // returns false, and the fifth returns false silently. The first of the next window reports 2
    // suppressed and is admitted.
    const CrefusalLimiter::Verdict verdict =
        m_shared->cardHistoryReports.note(key, monotonicMs(), row->perCardPerMinute);
    if (verdict.suppressedBefore == 0 && !verdict.firstHeld) return verdict.log;
    // Only when there is a line to write: most reports pass without one.
    const std::string peer = dottedAddress(client.clientIp);
    if (verdict.suppressedBefore != 0)
        _log_critical(kSourceName, __LINE__,
                      "card %u (%s): %u messages %u/%u (%s) past its %u a minute were not stored", cardId,
                      peer.c_str(), verdict.suppressedBefore, header->groupID, header->MsgID, row->name,
                      row->perCardPerMinute);
    if (verdict.firstHeld)
        _log_critical(kSourceName, __LINE__,
                      "card %u (%s socket %d): more than %u messages %u/%u (%s) within a minute: the rest of the "
                      "minute's are not stored",
                      cardId, peer.c_str(), client.socket, row->perCardPerMinute, header->groupID, header->MsgID,
                      row->name);
    return verdict.log;
}

void COMCMsgProcess::logAccessRefusal(const ClientData& client, const char* file, int line, const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // Draws on the same per-address allowance as logRefusal, but writes to the debug log instead
    // of the critical one.
    logLimited(m_refusals, client, "failed messages", file, line, text, false);
}

void COMCMsgProcess::logRefusal(const ClientData& client, const char* file, int line, const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    logLimited(m_refusals, client, "failed messages", file, line, text);
}

void COMCMsgProcess::logForeignRecords(const ClientData& client, const CardData* card, const char* message,
                                       unsigned skipped)
{
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    char text[256];
    std::snprintf(text, sizeof(text),
                  "message %u/%u from %s socket %d (card %d): %u records naming no resource of its card skipped",
                  header->groupID, header->MsgID, dottedAddress(client.clientIp).c_str(), client.socket,
                  card != nullptr ? ntohs(card->cardId) : 0, skipped);
    // Uses a limiter apart from m_refusals, so a card sending many foreign records does not use up
    // the lines for its failed messages.
    logLimited(&m_shared->foreignRecords, client, "reports of other cards' resources", kSourceName, __LINE__, text);
}

bool COMCMsgProcess::reportsOwnCard(const ClientData& client, const char* message, uint16_t namedCard)
{
    const CardData* own = senderCard(client);
    // `namedCard` must be in host byte order, as the stored id is converted before comparing. A
    // sender without a card is refused even when it names card 0.
    if (own != nullptr && ntohs(own->cardId) == namedCard) return true;
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    char text[256];
    std::snprintf(text, sizeof(text), "message %u/%u from %s socket %d (card %d) names card %u: ignored",
                  header->groupID, header->MsgID, dottedAddress(client.clientIp).c_str(), client.socket,
                  own != nullptr ? ntohs(own->cardId) : 0, namedCard);
    logLimited(&m_shared->foreignRecords, client, "reports of other cards' resources", kSourceName, __LINE__, text);
    return false;
}
