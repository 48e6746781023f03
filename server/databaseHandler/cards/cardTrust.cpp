// Whether a gateway card speaks from the address an operator confirmed for it:
// the one rule for giving a card the system password or an audio key and for
// letting its messages change stored configuration.
#include <arpa/inet.h>

#include "CCommonData.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessCardTrust";

// The connection's record, copied under the client map's lock; false when
// the socket has none (the connection is gone).
bool clientOf(CCommonData& common, int socket, ClientData& client)
{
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
    if (confirmedIp != 0 && confirmedIp == client.clientIp) return true;
    logRefusal(client, kSourceName, __LINE__,
               "card %d speaks from %s, its confirmed address is %s: %s withheld until an operator confirms the "
               "card's address",
               cardId, dottedAddress(client.clientIp).c_str(),
               confirmedIp != 0 ? dottedAddress(confirmedIp).c_str() : "none", withheld);
    return false;
}

bool COMCMsgProcess::cardAtConfirmedAddress(const ClientData& client, const char* withheld, uint16_t cardId,
                                            std::optional<uint32_t> confirmedIp)
{
    if (cardId == 0) {
        auto registered = m_commonData.cardsBySocket.find(client.socket);
        if (registered == m_commonData.cardsBySocket.end() || registered->second == nullptr) return false;
        cardId = ntohs(registered->second->cardId);
    }
    if (!confirmedIp.has_value()) {
        uint32_t storedIp = 0;
        uint32_t read = 0;
        if (!m_database.getStoredCardAddresses(cardId, storedIp, read)) read = 0;
        confirmedIp = read;
    }
    return speaksFromConfirmedAddress(client, cardId, *confirmedIp, withheld);
}

uint32_t COMCMsgProcess::confirmedAddressOf(uint16_t cardId, const CardRegistrationRows* known)
{
    if (known != nullptr) return known->cardFound ? known->confirmedIp : 0;
    uint32_t storedIp = 0;
    uint32_t confirmed = 0;
    if (!m_database.getStoredCardAddresses(cardId, storedIp, confirmed)) confirmed = 0;
    return confirmed;
}

bool COMCMsgProcess::speaksForAnotherCard(const ClientData& client, uint16_t cardId)
{
    auto own = m_commonData.cardsBySocket.find(client.socket);
    if (own == m_commonData.cardsBySocket.end() || own->second == nullptr || own->second->cardId == cardId) return false;
    logRefusal(client, kSourceName, __LINE__,
               "registration of card %d from %s socket %d refused: the connection speaks for card %d", ntohs(cardId),
               dottedAddress(client.clientIp).c_str(), client.socket, ntohs(own->second->cardId));
    return true;
}

bool COMCMsgProcess::displacesRegisteredCard(const ClientData& client, const CardData& card, uint32_t confirmedIp)
{
    if (confirmedIp == 0 || client.clientIp == confirmedIp) return false;
    if (card.onlineStatus != 1 || card.socket <= 0 || card.socket == client.socket) return false;
    auto registered = m_commonData.cardsBySocket.find(card.socket);
    if (registered == m_commonData.cardsBySocket.end() || registered->second != &card) return false;
    ClientData holder;
    return clientOf(m_commonData, card.socket, holder) && holder.clientIp == confirmedIp;
}

void COMCMsgProcess::noteCardTrust(const ClientData& client, bool trusted)
{
    if (trusted) m_untrustedCards.erase(client.socket);
    else m_untrustedCards[client.socket] = client.connectionId;
}

COMCMsgProcess::ConfirmedAddresses COMCMsgProcess::confirmedCardAddresses()
{
    return ConfirmedAddresses{m_database.getConfirmedCardAddresses(), {}};
}

bool COMCMsgProcess::gatewayAtConfirmedAddress(const CardData& card, ConfirmedAddresses& confirmed,
                                               const char* withheld)
{
    auto decided = confirmed.decided.find(&card);
    if (decided != confirmed.decided.end()) return decided->second;
    bool trusted = false;
    ClientData client;
    if (card.socket > 0 && clientOf(m_commonData, card.socket, client)) {
        auto registered = m_commonData.cardsBySocket.find(card.socket);
        if (client.loginKind == MSG_PEER_SW_ONLY_GU) {
            trusted = true;
        } else if (registered != m_commonData.cardsBySocket.end() && registered->second == &card) {
            const uint16_t cardId = ntohs(card.cardId);
            auto address = confirmed.byCard.find(cardId);
            trusted = speaksFromConfirmedAddress(client, cardId,
                                                 address == confirmed.byCard.end() ? 0 : address->second, withheld);
        }
    }
    confirmed.decided[&card] = trusted;
    return trusted;
}
