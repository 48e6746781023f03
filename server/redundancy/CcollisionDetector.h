#pragma once
// The link to the other server of the redundant pair. On the supervisor
// thread it connects to the other server's message port, asks once per
// connection for the other server's site mode and settles which of the two
// is active: a standby server replicates from an active peer; of two active
// servers the one that switched more recently stays active and records the
// other as standby. The peer is always the other server site of the active
// system parameters; a reply is acted on only when it comes over the link
// from that address. The server object owns the detector; CCommonData points
// to it so that the transmit thread and the message handlers reach the link
// socket (-1 while closed). Whoever writes to the link socket holds it
// (holdLinkSocket) from the check of its number to the end of the send: the
// detector closes or replaces the descriptor only under the same lock.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "CStdMutex.h"
#include "msgLogin.h"

class CCommonData;
class CconfServerData;
class SqlFunctiond;
struct SystemParameters;

class CcollisionDetector {
public:
    // How long the connect and the wait for the mode reply may take.
    static constexpr int kConnectSeconds = 5;
    static constexpr int kReplySeconds = 5;

    CcollisionDetector(SqlFunctiond& database, CCommonData& common);
    ~CcollisionDetector();
    CcollisionDetector(const CcollisionDetector&) = delete;
    CcollisionDetector& operator=(const CcollisionDetector&) = delete;

    // The supervisor's per-pass step: when the link is closed, opens it, asks
    // the mode and decides. A failure closes the link for the next pass. 0.
    int handleLinkBetweenServers();
    // 0 when connected, -1 otherwise.
    int openSyncLinkSockfd();
    // Asks the other server's mode over the link; throws Cerror on a missing,
    // malformed or foreign reply.
    void getSecondOMCMode(WEXLOMCMode& mode);
    // The decision table; 0.
    int performCollisionDetection(WEXLOMCMode& mode);
    void setStandbyMode();
    // `address` (network order) is recorded as standby and replication stops.
    void setSecondOMCModeInSysParams(uint32_t address);

    int getSyncLinkSockfd() const { return m_linkSocket; }
    int getSyncLinkSockfdForSwitches() const { return m_linkMark; }
    // Closes the link; waits while another thread holds the link socket.
    void closeSyncLinkSockfd();
    // While the returned lock is held the link socket is neither closed nor
    // replaced, so getSyncLinkSockfd() and a send to it name one connection.
    std::unique_lock<std::mutex> holdLinkSocket() { return std::unique_lock<std::mutex>(m_linkLock.native()); }

private:
    // Fails the connect attempt: closes the socket, link and mark -1.
    int failConnect(int sock, int error);
    // Reads one whole frame from the link within kReplySeconds; its length.
    int readReply(char* buffer, unsigned int size);
    // Points replication at the peer, reopening the database session first
    // when an earlier outcome closed it.
    void startReplicationFromPeer();

    SystemParameters& m_systemParameters;
    CStdMutex m_linkLock;  // held while the link socket is used, closed or replaced
    std::atomic<int> m_linkSocket{-1};
    std::atomic<int> m_linkMark{-1};
    sockaddr_in m_peer{};
    CconfServerData& m_settings;
    SqlFunctiond& m_database;
    CCommonData& m_common;
};
