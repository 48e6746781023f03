// Whether a gateway card speaks from the address an operator confirmed for it:
// the one rule for giving a card the system password or an audio key and for
// letting its messages change stored configuration.
#include <arpa/inet.h>

#include "CCommonData.h"
#include "CTargetConfigDetector.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "handlerShared.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "utilities.h"
#include "wireAccess.h"

namespace {

// Decides whether a connection may act as a gateway card, by comparing the address it speaks from
// with the one confirmed in the database. speaksFromConfirmedAddress makes that comparison and
// logs a refusal; the methods around it work out which card and which confirmed address to hand
// it. Others judge registrations and note connections or cards that are away from their confirmed
// address. Card ids appear in two byte orders: cardMap keys and CardData::cardId are in network
// order, while database calls and the address checks take host order.
constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessCardTrust";

// The connection's record, copied under the client map's lock; false when
// the socket has none (the connection is gone).
bool clientOf(CCommonData& common, int socket, ClientData& client)
{
    // The lock is a timed one, so false can also mean that it was not obtained. The copy lets
    // callers use the record after the lock is released.
    CTimedLockGuard guard(common.clientMapLock);
    if (!guard.owns()) return false;
    auto entry = common.clientMap.find(socket);
    if (entry == common.clientMap.end()) return false;
    client = entry->second;
    return true;
}

}  // namespace

bool COMCMsgProcess::speaksFromConfirmedAddress(const ClientData& client, uint16_t cardId, uint32_t confirmedIp,
                                                const char* withheld)
{
    // Zero stands for "no address confirmed". The explicit test keeps a zero confirmed address
    // from matching a client whose own address is zero.
    if (confirmedIp != 0 && confirmedIp == client.clientIp) return true;
    logRefusal(client, kSourceName, __LINE__,
               "card %d speaks from %s, its confirmed address is %s: %s withheld until an operator confirms the "
               "card's address",
               cardId, dottedAddress(client.clientIp).c_str(),
               confirmedIp != 0 ? dottedAddress(confirmedIp).c_str() : "none", withheld);
    return false;
}

// A cardId of 0 means the card registered on this socket; any other value is taken in host order.
// Leaving confirmedIp empty makes the method read it from the database, whereas a supplied 0 is a
// real answer, no confirmed address, and is refused without a read.
bool COMCMsgProcess::cardAtConfirmedAddress(const ClientData& client, const char* withheld, uint16_t cardId,
                                            std::optional<uint32_t> confirmedIp)
{
    if (cardId == 0) {
        auto registered = m_commonData.cardsBySocket.find(client.socket);
        // A connection with no registered card is turned down here without a log line.
        if (registered == m_commonData.cardsBySocket.end() || registered->second == nullptr) return false;
        cardId = ntohs(registered->second->cardId);
    }
    if (!confirmedIp.has_value()) {
        uint32_t storedIp = 0;
        uint32_t read = 0;
        // A failed read is treated as no confirmed address, so the card is refused rather than
        // judged on a half-filled value.
        if (!m_database.getStoredCardAddresses(cardId, storedIp, read)) read = 0;
        confirmedIp = read;
    }
    return speaksFromConfirmedAddress(client, cardId, *confirmedIp, withheld);
}

uint32_t COMCMsgProcess::confirmedAddressOf(uint16_t cardId, const CardRegistrationRows* known)
{
    // Rows already read for the registration spare a second query. When they say the card was not
    // found, the answer is 0 and the database is not asked again.
    if (known != nullptr) return known->cardFound ? known->confirmedIp : 0;
    uint32_t storedIp = 0;
    uint32_t confirmed = 0;
    if (!m_database.getStoredCardAddresses(cardId, storedIp, confirmed)) confirmed = 0;
    return confirmed;
}

bool COMCMsgProcess::speaksForAnotherCard(const ClientData& client, uint16_t cardId)
{
    auto own = m_commonData.cardsBySocket.find(client.socket);
    // Both ids are in network order and are compared as they are; ntohs is only for the log. A
    // connection without a card, or one registering its own card again, passes.
    if (own == m_commonData.cardsBySocket.end() || own->second == nullptr || own->second->cardId == cardId) return false;
    logRefusal(client, kSourceName, __LINE__,
               "registration of card %d from %s socket %d refused: the connection speaks for card %d", ntohs(cardId),
               dottedAddress(client.clientIp).c_str(), client.socket, ntohs(own->second->cardId));
    return true;
}

// True means the registration must be refused. For example, a MSG_PEER_WS login on a socket with
// no registered card is refused, even if that card is online on another socket.
bool COMCMsgProcess::loggedInAsClient(const ClientData& client, uint16_t cardId)
{
    if (client.loginKind == ClientData::kNoLogin) return false;
    // A card's own connection may carry its dispatcher's login and register
    // again as that card; no other login makes a connection a card.
    auto own = m_commonData.cardsBySocket.find(client.socket);
    const bool dispatcher = client.loginKind == MSG_PEER_DA_OR_GU || client.loginKind == MSG_PEER_WS;
    if (dispatcher && own != m_commonData.cardsBySocket.end() && own->second != nullptr &&
        own->second->cardId == cardId)
        return false;
    logRefusal(client, kSourceName, __LINE__,
               "registration of card %d from %s socket %d refused: the connection is logged in as a client (kind %d) "
               "and cannot also speak for a card",
               ntohs(cardId), dottedAddress(client.clientIp).c_str(), client.socket, client.loginKind);
    return true;
}

void COMCMsgProcess::noteAwayRegistration(const ClientData& client, const CardData& card)
{
    // A card that speaks from the address it has reports no new one.
    if (card.cardIp == client.clientIp) return;
    const uint16_t cardId = ntohs(card.cardId);
    // The verdict is asked for before the database is read, so a repeat judged Quiet costs no
    // query and raises no alarm.
    const CawayRegistrations::Verdict verdict =
        m_shared->awayRegistrations.note(cardId, client.clientIp, monotonicMs());
    if (verdict == CawayRegistrations::Verdict::Quiet) return;
    // Only what the server holds of the card, and the address it spoke from:
    // nothing of what the registration says.
    char storedIp[64] = "N/A";
    char psapName[65] = "N/A";
    char regionName[65] = "N/A";
    m_database.getRegionPSAP(cardId, storedIp, sizeof(storedIp), psapName, sizeof(psapName), regionName,
                             sizeof(regionName));
    const std::string name = wire::fieldText(card.cardName);
    const std::string from = dottedAddress(client.clientIp);
    const std::string stays = dottedAddress(card.cardIp);
    // Alarm names the new address. The one verdict left after it announces that the hourly limit
    // is reached, and that goes to the critical log as well.
    if (verdict == CawayRegistrations::Verdict::Alarm) {
        targetConfigDetector().fillWEXLAlarm(
            17, card.cardId, 0, 1, 0,
            "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:reports the new IP address <%s>, which awaits an "
            "operator's confirmation; its address stays <%s>",
            name.c_str(), cardId, psapName, regionName, from.c_str(), stays.c_str());
        return;
    }
    targetConfigDetector().fillWEXLAlarm(
        17, card.cardId, 0, 1, 0,
        "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:registered from %u addresses awaiting an operator's "
        "confirmation within an hour; further ones are not recorded this hour; its address stays <%s>",
        name.c_str(), cardId, psapName, regionName, CawayRegistrations::kPerCardPerHour, stays.c_str());
    _log_critical(kSourceName, __LINE__,
                  "card %d registered from %u addresses other than its confirmed one within an hour (the last %s): "
                  "further such registrations are not recorded this hour",
                  cardId, CawayRegistrations::kPerCardPerHour, from.c_str());
}

// Takes cardId in network order, as the cardMap key. It only ever marks a connection as away; one
// already at the confirmed address is left as it was.
void COMCMsgProcess::noteAddressConfirmed(uint16_t cardId, uint32_t confirmedIp)
{
    auto found = m_commonData.cardMap.find(cardId);
    if (found == m_commonData.cardMap.end() || found->second.socket <= 0) return;
    ClientData holder;
    if (!clientOf(m_commonData, found->second.socket, holder) || holder.clientIp == confirmedIp) return;
    // The connection id goes with the socket because the system reuses socket numbers after a
    // close, and a later connection must not inherit the mark.
    m_shared->awayCards.note(holder.socket, holder.connectionId, true);
    _log_deb("card %d was given the address %s: its connection from %s socket %d is no longer the card's", ntohs(cardId),
             dottedAddress(confirmedIp).c_str(), dottedAddress(holder.clientIp).c_str(), holder.socket);
}

// True when a newcomer away from the confirmed address would take over a card still online on
// another socket at that address. If the card is held on socket 12 from the confirmed address, a
// registration on socket 30 from elsewhere gives true.
bool COMCMsgProcess::displacesRegisteredCard(const ClientData& client, const CardData& card, uint32_t confirmedIp)
{
    if (confirmedIp == 0 || client.clientIp == confirmedIp) return false;
    if (card.onlineStatus != 1 || card.socket <= 0 || card.socket == client.socket) return false;
    auto registered = m_commonData.cardsBySocket.find(card.socket);
    // Compares pointers, so the caller must pass the stored card and not a copy. It also rules out
    // a socket number that now belongs to a different card.
    if (registered == m_commonData.cardsBySocket.end() || registered->second != &card) return false;
    ClientData holder;
    return clientOf(m_commonData, card.socket, holder) && holder.clientIp == confirmedIp;
}

void COMCMsgProcess::noteCardTrust(const ClientData& client, bool trusted)
{
    m_shared->awayCards.note(client.socket, client.connectionId, !trusted);
}

COMCMsgProcess::ConfirmedAddresses COMCMsgProcess::confirmedCardAddresses()
{
    // The addresses are read once for a whole pass over many cards, with an empty table of
    // decisions. A confirmation made later is not seen through this object.
    return ConfirmedAddresses{m_database.getConfirmedCardAddresses(), {}};
}

bool COMCMsgProcess::gatewayAtConfirmedAddress(const CardData& card, ConfirmedAddresses& confirmed,
                                               const char* withheld)
{
    // Each card is decided once per ConfirmedAddresses object, so repeated questions log no second
    // refusal.
    auto decided = confirmed.decided.find(&card);
    if (decided != confirmed.decided.end()) return decided->second;
    bool trusted = false;
    ClientData client;
    if (card.socket > 0 && clientOf(m_commonData, card.socket, client)) {
        auto registered = m_commonData.cardsBySocket.find(card.socket);
        // A connection with this login kind passes without an address comparison or a
        // cardsBySocket entry.
        if (client.loginKind == MSG_PEER_SW_ONLY_GU) {
            trusted = true;
        } else if (registered != m_commonData.cardsBySocket.end() && registered->second == &card) {
            const uint16_t cardId = ntohs(card.cardId);
            auto address = confirmed.byCard.find(cardId);
            trusted = speaksFromConfirmedAddress(client, cardId,
                                                 address == confirmed.byCard.end() ? 0 : address->second, withheld);
        }
    }
    // Negative results are kept too, including those for a card with no connection. The key is the
    // card's address in memory, so the object must not outlive the cards it was asked about.
    confirmed.decided[&card] = trusted;
    return trusted;
}
