#pragma once
// The receive thread: owns the listening socket, accepts every peer and is
// the only reader of the accepted sockets. One event loop (epoll, so its cost
// follows the active connections, not the idle ones) reads each socket
// without blocking, keeping a partial frame per socket, so a peer that sends
// half a frame and stops delays no one else. Each whole frame goes on
// incomingMessageFromClientQueue, tagged with its connection, each lost
// connection on incomingDisconnectedClientQueue; per pass the frames are
// queued before the losses and the manager is woken once. A connection with
// CCommonData::kMaxQueuedFramesPerConnection frames on their way is not read
// until the handlers have taken some (receiveSignal wakes the loop then).
// Accepted sockets are never closed here: the disconnect handling closes
// them after their loss has been queued (the exceptions are a descriptor too
// high for the select set and a connection over the limits of
// connectionLimits.h, closed at once and never reported). A connection that
// has neither logged in nor registered (nor speaks for the peer server)
// within the login time is shut down and reported lost; so is one that
// loses its identity (its card registered elsewhere, a logout) and does not
// say who it is within the login time from then (CCommonData::identities). A
// connection from the peer server's address and a privileged source port is
// counted in the peer link's room (CpeerLinkRoom) instead of its address's
// share, and ended the same way when it has not proved itself the peer's
// link in time or a newer one takes its place. Every line a peer
// can cause here is kept to its share by a per-address limiter.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "CThread.h"
#include <netinet/in.h>
#include <sys/epoll.h>

#include "FdBitset.h"
#include "connectionLimits.h"
#include "msg.h"
#include "refusalLimiter.h"

class CCommonData;
class COMCPerformanceMonitor;
class CMutexedSignal;

class CreceiveHandler : public CThread {
public:
    // Starts the thread, which binds `port` (the server settings' listening
    // port); a port that cannot be bound ends the process with status 1.
    CreceiveHandler(CMutexedSignal* finishedSignal, CCommonData& common, COMCPerformanceMonitor& monitor,
                    uint16_t& port);
    // Stops the loop, waits for the thread and closes the listening socket.
    ~CreceiveHandler() override;

    void Execute() override;

    // Ends the loop at its next pass; the listening socket is shut down so
    // that a waiting select returns at once.
    void stop();

    int bindSocket(uint16_t port);
    // The start's one line: version, role and address, port, database, limits.
    void logStarted(const ConnectionLimits& limits);
    // One wait for events (5 seconds at most); fills the ready lists and
    // returns the number of events, negative on failure.
    int setSelect();
    // Accepts one pending connection; false when none was pending (or the
    // accept failed).
    bool handleNewConnection();
    // Reads what the socket has, queueing every frame completed; returns the
    // bytes read (0 when nothing was there), -1 when the connection is lost
    // (peer closed, read error, or a length of 0 or above 5000).
    int recvMsg(int socket);

private:
    // Connections still to log in or register: deadline (monotonic ms) to socket.
    using Deadlines = std::multimap<long long, int>;
    // A frame in progress on one socket.
    struct ClientState {
        uint32_t peerIp = 0;             // from accept, network order
        uint64_t connectionId = 0;
        unsigned char prefix[2] = {};
        unsigned int prefixGot = 0;
        unsigned int payloadGot = 0;
        std::unique_ptr<std::pair<int, msg>> record;  // the frame being read, kept for the next
        std::vector<char> stash;  // bytes read past the bound of queued frames, not yet taken
        bool waitsForLogin = false;
        Deadlines::iterator loginDeadline;  // valid while waitsForLogin
        // When its deadline first found frames of it still on their way
        // (monotonic ms, 0: not since its last deadline was set).
        long long framesPendingSinceMs = 0;
        // Counted in the peer link's room (m_linkRoom), not in its address's share.
        bool linkRoom = false;
    };

    // Takes the frames in data[used..size) into `state`, queueing each one
    // completed, until the data ends or the connection reaches the bound at
    // a frame's start; false on a length of 0 or above 5000.
    bool takeFrames(int socket, ClientState& state, const char* data, size_t size, size_t& used);

    // Takes the socket out of every set of this thread and queues it as lost.
    void reportLost(int socket);
    // Queues the frames and then the losses of this pass; one manager wake-up.
    void flushPass();
    // Reads a connection still held, and reports it lost when the read fails.
    void readClient(int socket);
    // Stops reading the connection until its queued frames fall to the resume mark.
    void pause(int socket);
    // True when the connection has as many frames on their way as it may.
    bool isFull(int socket) const;
    // Reports as lost every accepted descriptor that was closed under this
    // thread (at most once a second).
    void sweepClosed();
    // Adds (EPOLL_CTL_ADD) or changes (EPOLL_CTL_MOD) the watch on fd.
    void watch(int fd, int operation, bool readable);
    // Closes the connections whose login time has run out without a login,
    // a registration or the peer server's address behind them.
    void closeSilent();
    // Whether the handlers know who is on the connection (a login, a
    // registered card, the peer server; or it is gone), do not, or cannot
    // tell yet (frames of it still on their way, the client map busy).
    enum class Identity { Known, Unknown, NotYet };
    // With `waitForFrames` false, frames still on their way do not put the
    // answer off: what the handlers recorded so far decides.
    Identity identify(int socket, uint64_t connectionId, bool waitForFrames = true);
    // Counts the connection in the peer link's room, ending the unproven one
    // it replaces; false when refused (the descriptor is closed).
    bool admitToLinkRoom(int socket, const sockaddr_in& peer);
    // Closes the connections of the peer link's room whose time to prove
    // themselves ran out unproven.
    void closeUnprovenLinks();
    // Whether the connection proved itself the peer's link, has not, or
    // cannot tell yet (frames of it still on their way, the client map busy).
    enum class LinkProof { Proven, Unproven, NotYet };
    LinkProof linkProofOf(int socket, uint64_t connectionId);
    // Marks the room's connections that proved themselves since last looked at.
    void noteProvenLinks();
    // Ends a connection this thread reads, as the idle rule does: reported
    // lost, then shut down; the disconnect handling closes the descriptor.
    void endConnection(int socket);
    // Gives the connections that lost their identity a deadline from the loss.
    void rearmLost();
    // The milliseconds until the next login deadline, at most `ceilingMs`.
    int untilNextDeadline(int ceilingMs) const;

    // This pass's completed frames and lost connections, in arrival order.
    std::deque<std::pair<int, msg>> m_frames;
    std::deque<std::pair<int, unsigned long>> m_lost;
    // Connections not read while their queued frames are at the bound.
    std::set<int> m_paused;
    // Connections let go of the pause this pass whose stash waits to be taken.
    std::vector<int> m_resumed;

    CCommonData& m_common;
    uint16_t& m_port;
    COMCPerformanceMonitor& m_monitor;
    std::atomic<int> m_running{0};
    int m_epoll = -1;
    std::vector<epoll_event> m_events = std::vector<epoll_event>(1024);
    std::vector<int> m_ready;  // client sockets readable in this pass, ascending
    bool m_listenReady = false;
    bool m_wakeUpReady = false;
    long long m_lastSweepMs = 0;
    std::atomic<int> m_listeningSocket{-1};
    std::map<int, ClientState> m_clients;  // the accepted sockets, ascending
    std::vector<char> m_buffer = std::vector<char>(64 * 1024);  // one read
    long long m_acceptPausedUntilMs = 0;   // monotonic; 0 when accepting
    // The limits in force and the connections counted against them.
    CconnectionCount m_count{ConnectionLimits{}};
    // The peer server's link's own connections (privileged source ports of
    // the peer's address), outside that address's share.
    CpeerLinkRoom m_linkRoom;
    long long m_loginMs = 60000;
    Deadlines m_deadlines;
    // Forgets the connection's login deadline.
    void dropDeadline(ClientState& state);
    // The lines peers cause, each kind kept to its share per address.
    CrefusalLimiter m_frameLines, m_refusedLines, m_silentLines, m_acceptLines;
    // errno of the read that failed in the last recvMsg returning -1; 0 when
    // no call failed (the peer closed, or its length was refused).
    int m_readErrno = 0;
    static constexpr unsigned int kHeaderSize = 2;
};
