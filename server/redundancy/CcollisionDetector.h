#pragma once
// The link to the other server of the redundant pair. On the supervisor
// thread it connects to the other server's message port and, on every pass
// (every few seconds), asks the other server's site mode over it and settles
// which of the two is active: so two active servers, or two standbys, are
// found within seconds of the link carrying data again, whatever happened
// while it did not. The rule (decide) is the same on both servers and reads
// only what both see, so both reach one answer. A standby server replicates
// from its active peer; of two active servers the one that switched later
// stays active; of two standbys the one that has been standby longer turns
// active; equal times favour the main site. The peer is always the other
// server site of the active system parameters. A new connection becomes the
// link only once both ends proved that they hold the pair's link key (a fresh
// nonce each way, peerProof.h): a server at the peer's address that cannot
// prove it (a stranger, another pair, a release before the proof) is never
// asked its mode, gets none of the link's frames, and this server keeps its
// role; it is tried again every kProofRetrySeconds, or at once when the peer
// comes back meanwhile (its own link proves itself here, or its port answers
// again after it did not). Every frame after the proof, either way, is sealed
// (linkSeal.h): a frame that fails its check ends the link, which is formed
// anew on the next pass. The server object owns the
// detector; CCommonData points to it so that the transmit thread and the
// message handlers reach the link socket (-1 while closed). Whoever writes to
// the link socket holds it (holdLinkSocket) from the check of its number and
// generation to the end of the send: the detector closes or replaces the
// descriptor only under the same lock, and only on the supervisor's thread,
// which reads it; other threads ask it to (requestClose).
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "CStdMutex.h"
#include "linkSeal.h"
#include "msgLogin.h"

class CCommonData;
class CconfServerData;
struct msg;
class SqlFunctiond;
struct SystemParameters;

class CcollisionDetector {
public:
    // How long the connect and the wait for the mode reply may take.
    static constexpr int kConnectSeconds = 5;
    static constexpr int kReplySeconds = 5;
    // How long after a failed proof the peer is tried again, unless it comes
    // back before; how long a look at its port may take meanwhile.
    static constexpr int kProofRetrySeconds = 30;
    static constexpr int kProbeMs = 500;

    // What a pass of handleLinkBetweenServers did, as bits of its result.
    enum PassEvent : int {
        kLinkOpened = 1,     // the link was (re)connected in this pass
        kTurnedActive = 2,   // this server became active: its live data must be reloaded
        kTurnedStandby = 4,  // this server became standby
    };

    // One server of the pair as the rule sees it.
    struct SiteState {
        uint32_t ip = 0;          // network order
        int siteType = 0;         // 1 main, 2 secondary, other: neither
        uint8_t mode = 0;         // 1 active, 0 standby, other: neither
        uint32_t switchTime = 0;  // host order, Unix seconds; 0 when never switched
    };
    enum class Decision {
        Nothing,      // nothing to do (this server is neither, or the peer is the one to move)
        FollowPeer,   // standby beside an active peer: replicate it, read-only
        StayActive,   // active beside a standby peer (or the winner of two actives)
        TurnStandby,  // the loser of two actives
        TurnActive,   // the winner of two standbys
    };
    // The rule, the same on both servers; `why` tells it in words for the log.
    static Decision decide(const SiteState& own, const SiteState& peer, std::string& why);

    CcollisionDetector(SqlFunctiond& database, CCommonData& common);
    ~CcollisionDetector();
    CcollisionDetector(const CcollisionDetector&) = delete;
    CcollisionDetector& operator=(const CcollisionDetector&) = delete;

    // The supervisor's per-pass step: opens the link when it is closed, asks
    // the peer's mode and decides. A failure closes the link for the next
    // pass. The PassEvent bits of what happened.
    int handleLinkBetweenServers();
    // Once the server's threads run: a turn to active from then on shuts the
    // mode-switch gate, so that the database handlers wait for the reload the
    // supervisor runs on kTurnedActive. Before, at start-up, the load follows.
    void setServing(bool serving) { m_serving = serving; }
    // Descriptors whose readability ends a wait on the peer at once (the
    // supervisor's mode-switch and signal wake-ups), so that a silent peer
    // never holds a reload or a stop; the link is then tried again on the
    // next pass. -1 for none.
    void setInterruptFds(int first, int second)
    {
        m_interruptFds[0] = first;
        m_interruptFds[1] = second;
    }
    // The link leaves from a free port of this range: a privileged port,
    // which only root binds, so that the peer counts the connection in its
    // link's room and not in this address's share (CpeerLinkRoom).
    static constexpr unsigned kFirstLinkPort = 600;
    static constexpr unsigned kLastLinkPort = 1023;
    // 0 when connected and proven both ways; -1 when the peer cannot be
    // reached, kUnproven when it answered but did not prove itself.
    static constexpr int kUnproven = -3;
    int openSyncLinkSockfd();
    // Asks the other server's mode over the link; throws Cerror on a missing,
    // malformed or foreign reply.
    void getSecondOMCMode(WEXLOMCMode& mode);
    // Applies the rule to the peer's record; the PassEvent bits it caused.
    int performCollisionDetection(WEXLOMCMode& mode);
    void setStandbyMode();
    // `address` (network order) is recorded as standby; this server stays
    // active and keeps replicating from it.
    void setSecondOMCModeInSysParams(uint32_t address);

    // The peer proved itself on a link it opened to this server: this
    // server's own link to it is tried at the next pass, not after the pause
    // a failed proof set. Any thread.
    void peerCameBack() { m_peerCameBack.store(true, std::memory_order_release); }

    // Seals `length` bytes of a message for the link into `sealed` (a whole
    // frame's payload). Only while holding the link (holdLinkSocket), for the
    // socket getSyncLinkSockfd() names then; false when it cannot be sealed.
    bool sealForLink(const char* message, unsigned int length, msg& sealed);

    int getSyncLinkSockfd() const { return m_linkSocket; }
    int getSyncLinkSockfdForSwitches() const { return m_linkMark; }
    // The generation of the link open now (0 while closed): a number drawn
    // from the connection numbers when it was opened, never given again.
    // Read while holding the link (holdLinkSocket) it names the same link as
    // getSyncLinkSockfd().
    uint64_t linkGeneration() const { return m_linkGeneration; }
    // Closes the link; waits while another thread holds the link socket.
    // The supervisor's thread only: it reads the link.
    void closeSyncLinkSockfd();
    // Any other thread: asks the supervisor to close the link (at once, or
    // at its next pass at the latest) and wakes it.
    void requestClose();
    // While the returned lock is held the link socket is neither closed nor
    // replaced, so getSyncLinkSockfd() and a send to it name one connection.
    std::unique_lock<std::mutex> holdLinkSocket() { return std::unique_lock<std::mutex>(m_linkLock.native()); }

private:
    // Binds `sock` to a free port of kFirstLinkPort..kLastLinkPort; when
    // none can be bound the link leaves from an ordinary port (one log line
    // until a privileged port is bound again).
    void bindPrivilegedPort(int sock);
    bool m_ordinaryPortLogged = false;
    // Waits until `sock` has `events` or the deadline (monotonic ms) passes:
    // 1 ready, 0 timed out, -1 failed (errno), kInterrupted when an interrupt
    // descriptor became readable first.
    static constexpr int kInterrupted = -2;
    // readFrame: a sealed frame that failed its check.
    static constexpr int kFailedCheck = -4;
    // readFrame: a sealed frame of another length than awaited, left unread
    // (its length in m_otherLength).
    static constexpr int kOtherLength = -5;
    unsigned int m_otherLength = 0;
    int waitFor(int sock, short events, long long deadlineMs);
    // Fails the connect attempt: closes the socket, link and mark -1.
    int failConnect(int sock, int error);
    // Sends the mode request on the link itself, holding the link socket.
    void sendModeRequest();
    // Reads one whole frame from `sock` within kReplySeconds; its length.
    // A frame of another length than `expected` is left unread and its
    // length returned. A sealed frame (`sealed`) is `expected` plus the tag
    // long and opened with m_receiveSeal: one that fails its check throws.
    int readFrame(int sock, char* buffer, unsigned int size, unsigned int expected, bool sealed = false);
    // Writes one whole frame to `sock`; throws Cerror when it cannot. Sealed
    // (`sealed`) with m_sendSeal, which needs the link held.
    void sendFrame(int sock, const void* message, unsigned int length, const char* what, bool sealed = false);
    // Whether the peer's port answers now (a connect within kProbeMs).
    bool peerAnswers();
    // Drops both directions' seals (the link is closed or replaced).
    void dropSeals();
    // The proof both ways on a new connection `sock`: 1 proven, 0 not (with
    // `why`), kInterrupted when the supervisor needed the thread first.
    int proveLink(int sock, std::string& why);
    // One line per reason a server at the peer's address did not prove itself.
    void noteUnproven(const std::string& why);
    // Points replication at the peer with read_only as given, reopening the
    // database session first when an earlier outcome closed it.
    void startReplicationFromPeer(int readOnly);
    // The winner of two standbys: active now, stored as active, writable.
    void setActiveMode();
    // The peer the active system parameters name (network order; 0: none),
    // read from a copy taken under their lock.
    uint32_t configuredPeer();
    // At the start of a pass: when the parameters name another peer than
    // the link's (whichever path replaced them), the link is closed through
    // requestClose and formed to the configured peer in the same pass.
    void followConfiguredPeer();
    // One log line when the link is lost, one when it is back.
    void noteLinkLost(const std::string& why);

    CStdMutex m_linkLock;  // held while the link socket is used, closed or replaced
    std::atomic<int> m_linkSocket{-1};
    std::atomic<int> m_linkMark{-1};
    std::atomic<uint64_t> m_linkGeneration{0};  // changed under m_linkLock
    std::atomic<bool> m_closeAsked{false};
    sockaddr_in m_peer{};
    CconfServerData& m_settings;
    SqlFunctiond& m_database;
    CCommonData& m_common;
    bool m_serving = false;
    int m_interruptFds[2] = {-1, -1};
    bool m_interrupted = false;  // the last wait gave way to the supervisor
    // What the last decision saw, so that a steady state is acted on and
    // logged once, not on every pass.
    bool m_seen = false;
    SiteState m_seenOwn, m_seenPeer;
    bool m_linkWasUp = false;
    bool m_lossLogged = false;
    std::string m_connectError;  // why the last connect failed
    long long m_proofRetryAtMs = 0;  // monotonic; 0: try at the next pass
    std::string m_unprovenWhy;       // the reason last logged, "" once proven
    bool m_peerWasAway = false;      // during the pause: its port did not answer
    std::atomic<bool> m_peerCameBack{false};
    // The link's seals: what this server sends (used under m_linkLock, by
    // whoever writes to the link) and what it reads (the supervisor only).
    linkseal::Direction m_sendSeal;
    linkseal::Direction m_receiveSeal;
};
