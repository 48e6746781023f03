#pragma once
// The work that follows a lost connection, on a database-handler thread: the
// client's socket leaves every socket set and table, its registration ends,
// and a gateway card's loss is told to the ACP clients, stored and sent as an
// alarm. The socket is closed here, once, and only while this process still
// owns it for that client. Uses the thread's database object and dispatcher
// (as the message sender); owns nothing shared.
#include <utility>

#include "msg.h"

class CCommonData;
class COMCMsgHandler;
class SqlFunctiond;
class ClientData;
struct CardData;

class CclientDisconnectHandler {
public:
    CclientDisconnectHandler(CCommonData& commonData, SqlFunctiond& database, COMCMsgHandler& dispatcher);
    ~CclientDisconnectHandler() = default;
    CclientDisconnectHandler(const CclientDisconnectHandler&) = delete;
    CclientDisconnectHandler& operator=(const CclientDisconnectHandler&) = delete;

    // (socket, peer IPv4 address in network order, 0 when unknown). False
    // when the client map's lock ran out and the loss has to be handled
    // again (the descriptor is then not closed); what ran before is done
    // again harmlessly.
    bool disconnectClient(const std::pair<int, unsigned long>& lost);

    void closeSocket(int socket);
    // Erases the socket from the client-kind socket sets.
    void removeClient(int socket);
    // Erases the socket from the card sets (gateways and BSI-capable gateways).
    void removeCardsClientSock(int socket);
    // Raises the GU-offline alarm of a card.
    void sendGUAlarmMsg(const CardData& card);
    // Writes what connections' ends could not (CCommonData::leftEndRows):
    // a card's status row while the card is still offline, and a
    // software-only position's rows while no newer login holds it. Stops at
    // the first failure; with the live model held.
    void writeLeftEndRows();

private:
    void cardWentOffline(CardData& card, int socket);
    // True while the descriptor is still open and connected (or reset) to the
    // peer the client record names, i.e. not closed or reused elsewhere.
    static bool ownsDescriptor(int socket, uint32_t recordedPeer);

    CCommonData& m_commonData;
    SqlFunctiond& m_database;
    COMCMsgHandler& m_dispatcher;
    char m_message[MAX_MSG_LEN];
};
