#pragma once
// The sending half of the message layer, base of each database-handler thread's
// message processor: queues a message for one socket, keeps the socket sets by
// client kind (members of CCommonData, each with its own lock) and broadcasts to
// them. Broadcasts take a snapshot of their set, so the disconnect handling may
// remove sockets meanwhile; a socket removed during a broadcast may still get a
// record queued, which the transmit side checks against the client map. A
// broadcast queues its records at once (sendMessageToAll), the bytes held once.
#include <cstdint>
#include <set>
#include <vector>

#include "CCommonData.h"
#include "ClientData.h"
#include "SocketSet.h"

class SqlFunctiond;

class COMCMsgSender {
public:
    COMCMsgSender(CCommonData& commonData, SqlFunctiond& database);
    ~COMCMsgSender() = default;

    // Queues one message for `socket` (sendMessage_old). 0 on success; on failure
    // logs it and returns -1, or throws Cerror " sendMessage Failed" when
    // throwOnFailure is set.
    int sendMessage(int socket, const char* message, uint16_t length, bool throwOnFailure);
    // The same, for that connection only (dropped once it has gone).
    int sendMessage(ConnectionRef connection, const char* message, uint16_t length, bool throwOnFailure);

    // A reply relayed to "the socket the message names": queued only when the
    // connection on `socket` is of one of the `senders` kinds (accesstable::Sender
    // bits, as the server recorded them), so a message cannot steer a reply
    // to any other peer. While a gateway's answer is handled, only to a
    // login whose order it answers that still holds the socket (a login that
    // has ended since, or a connection gone, gets nothing: a trace line). 0,
    // or -1 (logged) when refused.
    int relayToClient(int socket, uint16_t senders, const char* message, uint16_t length);
    // The login a relay to `socket` would reach: while a gateway's answer is
    // handled, the requester on `socket` that still holds it (none, socket
    // -1, when it has ended or gone); otherwise whoever holds it now.
    LoginRef requesterOn(int socket);
    // The connection on `socket` as a frame made now would name it (the
    // served one on its own socket, else the client map's holder); and
    // whether `connection` still holds its number.
    ConnectionRef connectionOn(int socket);
    bool stillHolds(ConnectionRef connection);

    // To every socket of `sockets`, in their order, as one set (sendMessageToAll).
    // 0; on failure logs it and returns -1 (nothing queued).
    int sendToAll(const std::vector<int>& sockets, const char* message, uint16_t length);

    // To every socket, ascending, without skipping or logging.
    void send2AllSockSet(const std::set<int>& sockets, const char* message, uint16_t length);
    void send2AllSockSet(SocketSet& sockets, const char* message, uint16_t length);
    // To every socket but `originator` (-1 skips none); a failure is logged.
    void send2AllClientMap(const std::set<int>& sockets, const char* message, uint16_t length, int originator);
    void send2AllClientMap(SocketSet& sockets, const char* message, uint16_t length, int originator);

    void send2AllACPs(const char* message, uint16_t length, int originator);
    void send2AllCardsClients(const char* message, uint16_t length, int originator);
    void send2AllSWOnlyClients(const char* message, uint16_t length, int originator);
    void send2AllBSISupportedCardsClients(const char* message, uint16_t length, int originator);
    void send2AllCSCClients(const char* message, uint16_t length);
    void send2AllConfigMakers(const char* message, uint16_t length);

    // Staggered fan-out. Without a time field: to every socket, ascending. With
    // one (a big-endian u32 inside `message`): batches of batchSize sockets in
    // ascending order, the field stepped by `interval` after every batch, the last
    // included; each socket's record holds the field as it stood for its batch.
    void parallelSendAllSockSet(const std::set<int>& sockets, char* message, uint16_t length, void* timeField,
                                int batchSize, int interval);
    void parallelSendAllSockSet(SocketSet& sockets, char* message, uint16_t length, void* timeField,
                                int batchSize, int interval);

    // Each returns the socket passed, except removeAllClientSockets (0),
    // which takes the socket out of the sets of the logins (ACPs,
    // configuration tools, CSCs).
    int insertOmcClientSock(int socket, const sMsgsVer& version);
    int removeOmcClientSock(int socket);
    int removeAllClientSockets(int socket);
    int insertCardsClientSock(int socket);
    int removeCardsClientSock(int socket);
    int insertConfMakerSock(int socket);
    int removeConfMakerSock(int socket);
    int insertCSCSock(int socket);
    int removeCSCSock(int socket);
    int insertSwOnlyGUsSock(int socket);
    int removeSwOnlyGUsSock(int socket);

    int getConnectedOmcClientsNum();
    int getConnectedCardsNum();
    int getConnectedConfMakerNum();
    int getConnectedCSCsNum();

    // Writes the logout of the session that `client` records (its user name and
    // its own socket) to the database: the result of SqlFunctiond::userLogOut,
    // or 1 without a database call when no user is logged in on it. Leaves the
    // socket sets and the connection as they are. Database failures throw Cerror.
    int HandleUserLogout(ClientData& client);

    // Closes a socket the system knows and sets the variable to -1; returns 0.
    int CloseSocket(int& socket);

protected:
    CCommonData& m_commonData;
    SqlFunctiond& m_database;
    // While a gateway's answer (or a download's progress) is handled: the
    // logins whose orders it answers, the only ones it is relayed to.
    const std::set<LoginRef>* m_answerRequesters = nullptr;
    int m_senderKind = 2;  // set by the constructor; not read by the sender itself
};
