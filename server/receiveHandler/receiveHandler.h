#pragma once
// The receive thread: owns the listening socket, accepts every peer and is
// the only reader of the accepted sockets. One select loop reads each socket
// without blocking, keeping a partial frame per socket, so a peer that sends
// half a frame and stops delays no one else. Each whole frame goes on
// incomingMessageFromClientQueue, each lost connection on
// incomingDisconnectedClientQueue, with one manager wake-up per item.
// Accepted sockets are never closed here: the disconnect handling closes
// them after their loss has been queued (the only exception is a descriptor
// too high for the select set, closed at once and never reported).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "CThread.h"
#include "FdBitset.h"
#include "msg.h"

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
    int setSelect();
    void handleNewConnection();
    // Reads what the socket has, queueing every frame completed; returns the
    // bytes read (0 when nothing was there), -1 when the connection is lost
    // (peer closed, read error, or a length of 0 or above 5000).
    int recvMsg(int socket);
    void setNewMaxfd();

private:
    // A frame in progress on one socket.
    struct ClientState {
        uint32_t peerIp = 0;             // from accept, network order
        unsigned char prefix[2] = {};
        unsigned int prefixGot = 0;
        unsigned int payloadGot = 0;
        std::unique_ptr<std::pair<int, msg>> record;  // while a frame is being read
    };

    // Takes the socket out of every set of this thread and queues it as lost.
    void reportLost(int socket);

    CCommonData& m_common;
    uint16_t& m_port;
    COMCPerformanceMonitor& m_monitor;
    std::atomic<int> m_running{0};
    int m_maxFd = -1;
    FdBitset m_readSet;
    FdBitset m_masterSet;
    std::atomic<int> m_listeningSocket{-1};
    std::map<int, ClientState> m_clients;  // the accepted sockets, ascending
    long long m_acceptPausedUntilMs = 0;   // monotonic; 0 when accepting
    static constexpr unsigned int kHeaderSize = 2;
};
