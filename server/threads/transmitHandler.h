#pragma once
// The transmit thread: the only writer of queued messages. It takes what the
// manager hands over (outgoingMessageToClientQueue) and keeps, per client
// connection, a queue of whole frames that it writes without blocking,
// waiting for writability with epoll; a connection that cannot take its
// output never holds up another's. Frames reach a connection in the order
// queued, paced to at most 2000 bytes per millisecond per connection, and
// only while the socket still belongs to the connection they were made for
// (the client map's record on it has the frame's connection number): a frame
// for a connection that has gone is dropped, never given to the next
// connection on its number.
// A frame for a connection with nothing waiting is written at once, without
// an output queue of its own unless part of it must wait; when many such
// connections get frames in one hand-over (a message to a whole set of
// clients), helper threads write them beside this one. The descriptors are
// held meanwhile (descriptorCloseLock), so no socket can change hands in the
// middle.
// A frame for one connection (a reply) never waits for the frames of a
// message to a set that go to other connections: the frames of messages to
// sets, and the output of connections given more than one frame at a time,
// are written a round at a time, one round per turn of the loop, and each
// turn first takes what was handed over and writes its frames for single
// connections. The frames of one connection still go in the order queued.
// A frame is never left half written on a live stream: when a connection's
// unwritten output passes its bound (CconfServerData::maxQueuedOutputKb) or
// a write fails, the connection is shut down so the peer and the receive
// thread see it end (the socket itself is closed by the disconnect handling).
// A transmit thread that ends on an exception leaves what it had routed and
// not written to the one the supervisor makes in its place: the frames not
// begun are written by the new thread in their order, and a connection left
// with a frame half written is ended (shut down, so the receive thread
// reports it lost), since its stream can no longer be read right.
// The redundancy link is written by a writer thread of its own, with
// blocking sends while it holds the link (CcollisionDetector::holdLinkSocket)
// from check to end of send: a peer server that reads slowly holds up no
// client. Only a frame made for the link (msg::toLink) goes there, and only
// to the link of the generation it was made for. Link frames wait for it in order; past the same bound they are
// dropped (logged once) until the writer catches up.
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "CStdMutex.h"
#include "CThread.h"
#include "msg.h"
#include "writeHelpers.h"

class COMCPerformanceMonitor;
class CMutexedSignal;

class CtransmitHandler : public CThread {
public:
    // Starts the thread; `wakeUp` is the transmit wake-up the manager sends.
    CtransmitHandler(CMutexedSignal* finishedSignal, CCommonData& common, COMCPerformanceMonitor& monitor,
                     CMutexedSignal& wakeUp);
    // Lets the thread take what is queued, write what it can and end, and waits for it.
    ~CtransmitHandler() override;

    void Execute() override;

    // Makes the thread end once the queue is drained after its next wake-up.
    void stop() { m_running = 0; }

    // Writes one frame with blocking sends (the redundancy link): length + 2
    // when whole; -2 when nothing could be written (the stream is intact, the
    // message is lost); -3 when only part was written (the connection has
    // been shut down).
    int sendMsg(int socket, const msg& record);

    // Bytes a connection may be sent per pacing window, and the window.
    static constexpr uint32_t kPaceBytes = 2000;
    static constexpr int64_t kPaceWindowUs = 1000;

private:
    enum class Recipient { Client, Gone };

    // The unwritten output of one client connection. Exists only while the
    // connection has frames waiting, so an idle connection costs nothing here.
    struct Output {
        uint64_t connectionId = 0;   // ClientData::connectionId of the connection
        std::deque<msg> frames;      // oldest first; the front may be partly written
        size_t frontWritten = 0;     // bytes of the front frame (length field included) written
        size_t queuedBytes = 0;      // frame bytes not yet written
        bool waitingWritable = false;  // registered for EPOLLOUT
        bool paced = false;          // waits for its next pacing window (a timer is set)
    };
    // The pacing window of a descriptor: kept per descriptor number, so that
    // a connection that drains and gets more within the window stays paced.
    struct Pace {
        int64_t windowStartUs = 0;
        uint32_t windowBytes = 0;
    };
    // A frame for a connection that had no output waiting, to be written at
    // once (a frame of a message to a set: in its round); only its own
    // writer touches it (and the pacing window of its descriptor) until the
    // writes are done.
    struct Direct {
        // Moved: its frame went to its connection's output before it was
        // written; Dropped: its connection went before it was written.
        enum class Outcome : uint8_t { Unwritten, Written, Partial, WouldBlock, Paced, Failed, Moved, Dropped };
        int socket = -1;
        uint64_t connectionId = 0;
        msg record;
        Outcome outcome = Outcome::Unwritten;
        size_t written = 0;  // bytes of the frame (length field included)
        int error = 0;
    };

    // Takes every handed-over message and routes it: client messages to
    // their connection's output, link messages to the link writer. Then
    // writes a round (writeRound).
    void takeHandedOver();
    // Frames of messages to sets wait for a round.
    bool setFramesPending() const { return m_setsAt < m_directs.size(); }
    // Frames of messages to sets or connections with output wait for a round.
    bool roundsPending() const { return setFramesPending() || !m_toFlush.empty(); }
    // Takes what waits in the hand-over queue and routes it: client frames to
    // route(), frames made for the link to `toLink`. False when nothing was
    // taken or the client map could not be had (then the frames are dropped).
    bool routeHandedOver(std::vector<int>& touched, std::vector<std::pair<int, msg>>& toLink);
    // Client: `socket` belongs to the connection the message was made for
    // (msg::connectionId, put in `connectionId`); Gone: to another one, or to
    // none (dropped, with a trace line).
    // `peerLink`: the connection is the peer's proven (sealed) link.
    Recipient recipientOf(int socket, const msg& record, uint64_t& connectionId, bool& peerLink)
        REQUIRES(m_common.clientMapLock);
    // When `socket` is still the link the message was made for (the same
    // generation), sends the message while holding the link, puts sendMsg's
    // result in `result` and returns true.
    bool sendToLink(int socket, const msg& record, int& result);
    // Hands a message made for the link to the link writer, in order; past
    // the bound it is dropped.
    void queueForLink(std::pair<int, msg>&& item);
    // The link writer's loop: sends what waits for the link until stopped.
    void writeLink();
    // A frame for a client connection: written at once when the connection
    // has nothing waiting (a Direct), else appended to its output (and the
    // socket added to `touched`).
    void route(int socket, uint64_t connectionId, msg&& record, std::vector<int>& touched)
        REQUIRES(m_common.clientMapLock);
    // True when the connection was shut down for its output: its frames are dropped.
    bool shutForOutput(int socket, uint64_t connectionId);
    // Appends one frame to a connection's output; past the bound the
    // connection is shut down instead.
    void enqueue(int socket, uint64_t connectionId, msg&& record) REQUIRES(m_common.clientMapLock);
    // One round: the Directs of frames for single connections, then the
    // output of at most kDirectsPerPart connections of m_toFlush and at most
    // kSetFramesPerRound Directs of messages to sets (with the helpers when
    // they are many); what is left of a Direct gets an output, or its
    // connection is ended.
    // Called with the descriptors held (descriptorCloseLock, shared), as are
    // the other functions here that write or shut a connection.
    void writeRound();
    // One Direct's write, paced; safe beside the writes of other Directs.
    void writeDirect(Direct& direct);
    void settleDirect(Direct& direct);
    // Counts the bytes of one write.
    void countSent(size_t bytes);
    // Writes what the connection can take now, paced; called with the
    // connection checked. Erases the output once it is empty.
    void flush(int socket);
    // Ends a connection whose output cannot be delivered whole: shut down,
    // its frames dropped, later ones for it dropped too. Called with the
    // connection checked.
    void closeConnection(int socket, Output& out);
    // Writes every connection named in `sockets` that is still the one its
    // output is for; takes the client map once, to check them.
    void flushAll(const std::vector<int>& sockets);
    // Connections whose pacing window has ended, by the earliest first.
    void pacingDue();
    // Drops the output of connections that have gone.
    void sweep();
    // When the thread ends on an exception: leaves the frames routed and not
    // begun (each connection's in order) to the thread made in its place,
    // and the connections with a frame half written to be ended by it
    // (CCommonData::transmitHandover).
    void handOver();
    // Takes over what an ended transmit thread left: ends the connections
    // whose stream it tore, routes its frames for connections still there.
    void takeOver(std::vector<int>& touched) REQUIRES(m_common.clientMapLock);
    void watchWritable(int socket, Output& out, bool on);
    void armTimer();
    bool stillConnected(int socket, uint64_t connectionId) const REQUIRES(m_common.clientMapLock);

    CCommonData& m_common;
    COMCPerformanceMonitor& m_monitor;
    CMutexedSignal& m_wakeUp;
    std::atomic<int> m_running{1};
    std::atomic<uint32_t> m_bytesSent{0};
    uint32_t m_bytesSincePause = 0;

    int m_epoll = -1;
    int m_timer = -1;
    std::unordered_map<int, Output> m_outputs;
    std::vector<Direct> m_directs;         // in the order routed
    size_t m_repliesAt = 0;                // m_directs before it: frames for single connections written
    size_t m_setsAt = 0;                   // m_directs before it: written, moved or dropped
    std::vector<int> m_ready;  // flushAll's, pacingDue's and writeRound's connections to write, kept for its room
    // Connections given frames for their output, to be written in a round,
    // oldest first; m_flushQueued marks their descriptors.
    std::deque<int> m_toFlush;
    std::vector<bool> m_flushQueued;
    std::vector<int32_t> m_directOf;       // per descriptor: its unsettled Direct's index, or -1
    std::vector<size_t> m_round;           // writeRound: the Directs written in one round
    WriteHelpers m_helpers;
    // Connections shut down for their output (socket -> connection number):
    // what is still queued for them is dropped without another log line.
    std::unordered_map<int, uint64_t> m_closed;
    std::vector<Pace> m_pace;
    using Due = std::pair<int64_t, int>;  // (time in microseconds, socket)
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_due;
    int64_t m_timerArmedFor = 0;
    long long m_lastSweepMs = 0;
    bool m_takeOver = false;  // an ended thread left work in the shared state's hand-over
    std::deque<std::pair<int, msg>> m_routing;  // taken from the hand-over queue, not routed yet

    // Messages waiting for the link writer.
    CStdMutex m_linkLock;
    std::condition_variable m_linkWake;
    std::deque<std::pair<int, msg>> m_linkQueue GUARDED_BY(m_linkLock);
    size_t m_linkQueuedBytes GUARDED_BY(m_linkLock) = 0;
    bool m_linkOverBound GUARDED_BY(m_linkLock) = false;  // the drop is logged once per episode
    bool m_linkStop GUARDED_BY(m_linkLock) = false;
    std::thread m_linkWriter;
};
