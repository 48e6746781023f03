#pragma once
// The transmit thread: the only writer of queued messages. It drains
// outgoingMessageToClientQueue after each wake-up and writes each message as
// one frame, but only to a socket that still belongs to the peer the message
// was queued for (same address in the client map), or to the redundancy link,
// which it holds (CcollisionDetector::holdLinkSocket) from check to end of send.
// A frame is never left half written: when the peer stops taking bytes in the
// middle of one, the connection is shut down so the peer and the receive
// thread see it end (the socket itself is closed by the disconnect handling).
#include <atomic>
#include <cstdint>

#include "CThread.h"
#include "msg.h"

class CCommonData;
class COMCPerformanceMonitor;
class CMutexedSignal;

class CtransmitHandler : public CThread {
public:
    // Starts the thread; `wakeUp` is the transmit wake-up the manager sends.
    CtransmitHandler(CMutexedSignal* finishedSignal, CCommonData& common, COMCPerformanceMonitor& monitor,
                     CMutexedSignal& wakeUp);
    // Lets the thread drain the queue and end, and waits for it.
    ~CtransmitHandler() override;

    void Execute() override;

    // Makes the thread end once the queue is drained after its next wake-up.
    void stop() { m_running = 0; }

    // Writes one frame: length + 2 when whole; -2 when nothing could be
    // written (the stream is intact, the message is lost); -3 when only part
    // was written (the connection has been shut down).
    int sendMsg(int socket, const msg& record);

private:
    enum class Recipient { Client, Gone, NoClient };
    // Client: `socket` belongs to the peer the message was queued for; Gone:
    // to another peer, or the client map could not be locked; NoClient: to no
    // client (it may be the redundancy link).
    Recipient recipientOf(int socket, const msg& record);
    // When `socket` is the redundancy link's, sends the message while holding
    // the link, puts sendMsg's result in `result` and returns true.
    bool sendToLink(int socket, const msg& record, int& result);

    CCommonData& m_common;
    COMCPerformanceMonitor& m_monitor;
    CMutexedSignal& m_wakeUp;
    std::atomic<int> m_running{1};
    uint32_t m_bytesSent = 0;
    uint32_t m_bytesSincePause = 0;
};
