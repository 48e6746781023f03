#pragma once
// The message frame: reading one frame from a socket, and handing one message to
// the transmit side through the shared state's outgoing queue.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "connectionRef.h"
#include "loginRef.h"
#include "heldOutput.h"
#include "msg.h"
#include "threadAnnotations.h"
#include "wexlMsgHeader.h"

class CCommonData;

// Blocking read of one frame into `buffer`, which holds `bufferSize` bytes.
// Returns the message length (0 for an empty frame, nothing further read). Throws
// Cerror when the length cannot be read (line 1270), when the length is above
// 5000 or above bufferSize, and when the message does not arrive whole (line
// 1280): nothing is ever written past bufferSize.
int recvMessage_old(int socket, char* buffer, unsigned int bufferSize = MAX_MSG_LEN);

// Copies the message (cut to 5000 bytes) into a zero-filled queue record with the
// time, the connection it is made for and its address (as the client map holds it;
// 0 for an answer to the connection served, which needs none), queues it on
// incomingMessageToClientQueue and wakes the manager thread. Returns 0. Throws
// Cerror when the message is empty or cannot be queued (the queue lock ran
// out). The transmit thread delivers it only while the client map's record
// on the socket is of that connection; otherwise it is dropped.
// With a socket alone, the connection is the one served on the calling thread
// when it is on that socket (ServingConnection: an answer to the sender, even
// when the sender has gone), else the one the client map holds on the socket
// now (none when it holds none: the frame is dropped). Nothing sent this way
// goes to the link to the peer server: sendMessageToLink does.
int sendMessage_old(int socket, const char* message, uint16_t length, CCommonData& commonData);
int sendMessage_old(ConnectionRef connection, const char* message, uint16_t length, CCommonData& commonData);
// For that login only: dropped with a trace line (-1, nothing queued) once it
// has ended (a logout, a second login, the user's deletion, the connection's
// loss), so that the next login on the connection never gets it.
int sendToLogin(const LoginRef& login, const char* message, uint16_t length, CCommonData& commonData);

// Queues the message for the link this server opened to its peer server, as
// it is now (its generation, CcollisionDetector::linkGeneration): dropped if
// that link has gone before it is written. -1 (nothing queued) while there is
// no link; 0 otherwise. Throws as sendMessage_old does.
int sendMessageToLink(const char* message, uint16_t length, CCommonData& commonData);

// sendMessage_old for each of `sockets`, in their order: the same records,
// except that they share one copy of the bytes, the connections and peer
// addresses come from the client map under one holding of its lock (the
// served connection for its own socket), and the records are queued with one
// push and one wake-up. Returns 0 (at once for no socket). Throws Cerror as
// sendMessage_old does; then none of them is queued.
int sendMessageToAll(const std::vector<int>& sockets, const char* message, uint16_t length,
                     CCommonData& commonData);

// While one exists on a thread, what that thread sends with sendMessage_old
// and sendMessageToAll waits and is queued, in order per connection, by
// release() or at the end of its scope: a handler that writes its rows in one
// transaction lets its replies go only once the rows are committed. What any
// other thread sends meanwhile to a connection with frames held here waits
// behind them (heldOutput.h). One at a time per thread.
class HeldReplies {
public:
    explicit HeldReplies(CCommonData& commonData);
    // With the connection whose request the unit answers: should the unit
    // end by an exception (its work failed), what it held for that
    // connection is dropped (the failure's answer goes instead), and the
    // rest is released.
    HeldReplies(CCommonData& commonData, ConnectionRef requester);
    ~HeldReplies();
    HeldReplies(const HeldReplies&) = delete;
    HeldReplies& operator=(const HeldReplies&) = delete;
    // Queues what was held (and what waits behind it only) and stops holding.
    void release();
    // The one holding on the calling thread, or null.
    static HeldReplies* current();
    // How many were held; dropFrom(n) forgets those held after the first n
    // (a part of the replies built again). Other threads' frames stay.
    size_t size() const { return m_held; }
    void dropFrom(size_t count);
    // Forgets what it held for `connection`.
    void dropFor(ConnectionRef connection);

private:
    // Parks `items` behind what is held for their connections (owned by
    // `owner`, or ready when it is null) and queues the rest at once.
    static void send(CCommonData& commonData, std::deque<std::pair<int, msg>>& items, HeldReplies* owner);
    // The frames waiting for each of `sockets` that has any.
    static std::vector<std::deque<HeldOutput::Parked>*> parkedOf(HeldOutput& held,
                                                                 const std::vector<ConnectionRef>& connections)
        REQUIRES(held.lock);
    // Moves, under the held output's lock, what leads each of `connections`
    // and is ready into `out`.
    static void takeReady(HeldOutput& held, const std::vector<ConnectionRef>& connections,
                          std::deque<std::pair<int, msg>>& out) REQUIRES(held.lock);
    static void queue(CCommonData& commonData, std::deque<std::pair<int, msg>>& out, const char* what);

    CCommonData& m_commonData;
    std::vector<ConnectionRef> m_connections;  // the connections it held frames for
    size_t m_held = 0;
    ConnectionRef m_requester;
    int m_exceptionsAtStart = 0;
    bool m_holding = true;
    friend void queueRecords(std::deque<std::pair<int, msg>>&, CCommonData&);
    friend int sendMessageToAll(const std::vector<int>&, const char*, uint16_t, CCommonData&);
};
