#pragma once
// The one shared state of the server, built before any thread starts and owned
// by the server object: clients, live model, socket sets by client kind, the six
// thread queues with their wake-ups, settings, limits and the active system
// parameters. Members with a lock of their own say so (GUARDED_BY); the others are
// written by the loading thread while the database handlers wait outside the
// mode gate, and read by all.
#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "CDrawerPlan.h"
#include "CDrawerPlanWatch.h"
#include "orderedWorker.h"
#include "peerMirror.h"
#include "CMutexedSignal.h"
#include "CSNMPHandler.h"
#include "CStdMutex.h"
#include "CTimedLock.h"
#include "ClientData.h"
#include "awaitedAnswers.h"
#include "connectionIdentities.h"
#include "connectionRef.h"
#include "leftEndRows.h"
#include "registrationWriters.h"
#include "handlerActivity.h"
#include "heldOutput.h"
#include "modelLock.h"
#include "modeGate.h"
#include "CconfServerData.h"
#include "SafeQueue.h"
#include "SocketSet.h"
#include "linkSeal.h"
#include "liveModelTypes.h"
#include "msg.h"
#include "secretCipher.h"
#include "stateDataRecord.h"
#include "tableWrites.h"
#include "systemParamsRecords.h"

class CcollisionDetector;

using MessageQueue = SafeQueue<std::pair<int, msg>>;
// (socket, peer IPv4 address in network byte order) of a lost connection.
using DisconnectQueue = SafeQueue<std::pair<int, unsigned long>>;

class CCommonData {
public:
    // The clock of the queue and client-map locks; tests pass a clock of their own.
    explicit CCommonData(CTimedLock::Clock lockClock = CTimedLock::systemClock);
    ~CCommonData();
    CCommonData(const CCommonData&) = delete;
    CCommonData& operator=(const CCommonData&) = delete;

    // The limits, levels and version text used when no limits row can be loaded.
    // The message version pair is left as it is.
    void applyDefaultLimits();

    std::map<int, ClientData> clientMap GUARDED_BY(clientMapLock);
    std::map<int, ClientData> spareClientMap;

    // Socket sets by client kind, each with its own lock.
    SocketSet acpClientSockets;
    SocketSet acpV2ClientSockets;
    SocketSet acpV1ClientSockets;
    SocketSet cardSockets;
    SocketSet configMakerSockets;
    SocketSet cscClientSockets;
    SocketSet bsiCardSockets;
    SocketSet swOnlyGuSockets;

    std::map<uint16_t, ResRecExt> resourceMap;
    std::map<uint16_t, CardData> cardMap;
    std::map<int, CardData*> cardsBySocket;

    CconfServerData confServerData;

    // Limits block, in this order; the defaults are the values used when no
    // limits row can be loaded.
    uint32_t maxAlarms = 100000;
    uint32_t maxRegistrationHistory = 10000;  // no column: 10000 in every case
    uint32_t maxBands = 10000;
    uint32_t maxRes = 10000;
    uint32_t maxGuInPsap = 20;
    uint32_t maxPsapInCountry = 40;           // PSAPs per county
    uint32_t maxCountyInRegion = 40;
    uint32_t maxRegionInState = 20;
    uint32_t maxActiveCons = 64000;
    uint32_t maxHistory = 10000;
    uint32_t maxUserLogIn = 100;
    uint32_t maxACPClients = 20;
    uint32_t maxCSCClients = 3;
    uint32_t sms_actions_quota = 10;
    uint32_t sms_minutes_quota = 5;
    uint16_t msgVersion = 0;                  // network byte order
    uint16_t msgSubVersion = 0;               // network byte order
    std::string dbVersion;  // the database version text; also in confServerData.DBVersion

    std::map<uint16_t, ConferenceInfoReportVer1Sub0> conferenceMap;

    // The active version's parameters, the extension directly behind them.
    // The handler lanes read them holding the live model (modelLock) and
    // replace them the same way; the supervisor replaces them with the mode
    // gate shut. Every replacement goes through setSystemParameters, under
    // systemParametersLock, so that the supervisor's reads outside the gate
    // (the link's peer, the replica's) take a whole copy under that lock
    // (systemParametersCopy) and never wait for a unit of work.
    SystemParameters systemParameters{};
    void setSystemParameters(const SystemParameters& params) EXCLUDES(systemParametersLock)
    {
        CStdMutexLock hold(systemParametersLock);
        systemParameters = params;
    }
    SystemParameters systemParametersCopy() EXCLUDES(systemParametersLock)
    {
        CStdMutexLock hold(systemParametersLock);
        return systemParameters;
    }
    CStdMutex systemParametersLock;
    SystemParamsExtention_Ver4Sub0 systemParamsExtension{};

    CMutexedSignal managerSignal;
    // Wakes lane 0's handler, which also runs the drawer plan's steps and the
    // tasks handed to the handlers.
    CMutexedSignal databaseHandlerSignal;
    // Wakes the receive thread when a connection it stopped reading may be
    // read again (its queued frames fell to the resume mark).
    CMutexedSignal receiveSignal;
    // Who has identified itself on each connection, for the idle rule; a
    // connection that loses its identity wakes the receive thread.
    ConnectionIdentities identities{&receiveSignal};
    // Which connection wrote the registration rows of each number.
    RegistrationWriters registrationWriters{&databaseHandlerSignal};
    // The registration rows on `socket` are those of the connection that
    // holds the number now: this server wrote them for that very connection.
    // Rows that outlived their connection (a failed delete, a standby's,
    // the peer's replicated ones) name no one. The one check of every reader
    // that turns the rows into sockets to send to or into a right. Takes
    // the client map's lock.
    bool registrationRowsHeld(int socket) EXCLUDES(clientMapLock);
    // Whether `login` still holds its connection: the connection on its
    // number is its own, and no logout, second login or other end came since
    // (the record's login generation is the login's). False when the client
    // map's lock ran out. What is made for a login is delivered only then.
    bool loginHolds(const LoginRef& login) EXCLUDES(clientMapLock);
    // The card status rows and software-only positions that connections'
    // ends could not write, for the next try.
    LeftEndRows leftEndRows{&databaseHandlerSignal};

    // The orders sent to each gateway connection that it has not answered yet.
    AwaitedAnswers awaitedAnswers;
    // The peer server's links this server accepted and sealed (linkSeal.h).
    linkseal::AcceptedLinks acceptedLinks;

    // Received frames of one connection still on their way to a handler.
    // The receive thread stops reading a connection that has this many
    // queued (TCP then slows its sender), so one fast peer cannot grow the
    // queues without bound and no frame is dropped.
    static constexpr uint32_t kMaxQueuedFramesPerConnection = 64;
    // ... and reads it again once this few are left, so that a steady sender
    // is not stopped and woken for every frame.
    static constexpr uint32_t kResumeQueuedFramesPerConnection = kMaxQueuedFramesPerConnection / 2;
    // Counted by descriptor: a descriptor is reused only after the
    // disconnect handling, which comes after every frame of the old
    // connection. The receive thread counts a frame up when it queues it;
    // whoever takes it off the road (served or dropped) counts it down.
    void frameQueued(int socket);
    void frameDone(int socket);
    uint32_t queuedFramesOf(int socket) const;
    // The number of the next accepted connection (ClientData::connectionId).
    std::atomic<uint64_t> nextConnectionId{0};
    CTimedLock clientMapLock;
    // Keeps the descriptors of client connections open while the transmit
    // thread writes to them (held shared, without the client map): a client's
    // descriptor is closed only with it held exclusively, so a number checked
    // against the client map cannot meanwhile pass to a new connection. Taken
    // before the client map's lock, never while holding it.
    std::shared_mutex descriptorCloseLock;

    // Key in network byte order; shared by the handlers and the copy worker.
    std::map<uint16_t, configFileInfo> configFileMap GUARDED_BY(configFileLock);
    CStdMutex configFileLock;
    // When each held update lock expires, on configFileClock(); keyed as the map.
    std::map<uint16_t, int64_t> configFileLockDeadline GUARDED_BY(configFileLock);
    // The login holding each update lock: only it finishes the update, and
    // the lock ends with it (found at the next 23/9 for the file).
    std::map<uint16_t, LoginRef> configFileLockHolder GUARDED_BY(configFileLock);
    // Seconds added to the wall clock of the update locks (tests move it on).
    std::atomic<int64_t> configFileClockShift{0};
    int64_t configFileClock() const;

    MessageQueue incomingMessageFromClientQueue;   // receive thread -> manager
    MessageQueue incomingMessageToClientQueue;     // any sender -> manager
    // Frames waiting behind frames a unit of work holds until its commit (heldOutput.h).
    HeldOutput heldOutput;
    MessageQueue outgoingMessageToClientQueue;     // manager -> transmit thread
    // What a transmit thread that ended on an exception left: the frames it
    // had routed and not begun to write, each connection's in order (sealed
    // where the peer's link seals them), the connections it left a frame
    // half written on (their stream is torn), and what it had taken from
    // outgoingMessageToClientQueue and not routed yet. The transmit thread
    // made in its place writes the frames, shuts the torn connections down
    // and routes the rest ahead of anything queued since.
    struct TransmitHandover {
        std::deque<std::pair<int, msg>> frames;
        std::vector<ConnectionRef> torn;
        std::deque<std::pair<int, msg>> unrouted;
    };
    CStdMutex transmitHandoverLock;
    TransmitHandover transmitHandover GUARDED_BY(transmitHandoverLock);
    DisconnectQueue incomingDisconnectedClientQueue;  // receive thread -> manager

    // The handler lanes: each has its own handler thread (with its own
    // database session), fed by the manager with the frames and the losses
    // of the connections whose descriptor falls to it, in the order they
    // came. A connection's messages all go to one lane, so they are handled
    // one after the other, its loss after them; different connections' are
    // handled side by side, one unit at a time in the live model (modelLock).
    static constexpr size_t kMaxLanes = 8;
    struct HandlerLane {
        HandlerLane(CTimedLock::Clock clock, CMutexedSignal* wake);
        MessageQueue messages;  // manager -> the lane's handler
        DisconnectQueue lost;   // manager -> the lane's handler
        CMutexedSignal ownSignal;
        CMutexedSignal& signal;  // lane 0's is databaseHandlerSignal
        // What a handler of the lane that ended on an exception had taken off
        // the queues and not finished, oldest first: the handler made in its
        // place takes it over before anything newer.
        CStdMutex handoverLock;
        std::deque<std::pair<int, msg>> handedOverMessages GUARDED_BY(handoverLock);
        std::deque<std::pair<int, unsigned long>> handedOverLost GUARDED_BY(handoverLock);
    };
    // How many lanes serve; set before the threads start, never changed after.
    size_t laneCount = 1;
    // With more than one lane: whether the last one is the quick lane. It
    // takes a connection's quick request (a message that is not long work)
    // when the connection has nothing on its way to a lane, so that the
    // request waits for no login or registration queued ahead of it on the
    // connection's own lane, only for the unit of work in the model. Set
    // before the threads start.
    bool quickLane = false;
    HandlerLane& lane(size_t index) { return *m_lanes[index]; }
    // The lanes that take connections: all but the quick lane.
    size_t homeLanes() const { return quickLane && laneCount > 1 ? laneCount - 1 : laneCount; }
    // The home lane of a connection's descriptor: the home lanes take the
    // accepted connections in turn (assignLane, by connection number), so
    // that they share the load whatever descriptors the connections get. A
    // descriptor passes to a new connection only after its old one's loss
    // was handled. Called at accept: the descriptor's counts of frames on
    // their way (queued, routed) start from zero for the new connection.
    void assignLane(int socket, uint64_t connectionId);
    size_t laneOf(int socket) const;
    // The manager's choice of lane for a connection's next frame: while any
    // frame it routed of the connection is on its way (queued or being
    // served), the lane of those frames, so that one connection's messages
    // are served one after the other in the order they came; otherwise the
    // quick lane for a quick request, the home lane for the rest. A loss
    // goes where the connection's frames on their way are, else home. The
    // handlers report each routed frame done (served or dropped) once its
    // record is stored back.
    size_t routeFrame(int socket, bool quick);
    size_t routeLoss(int socket);
    void routedFrameDone(int socket);
    // The lock of the live model (modelLock.h): one unit of work at a time.
    ModelLock modelLock;
    // Counts the units of work, other than card registrations, that ran a
    // statement: a registration that read its rows with the model let go
    // keeps them only when no such unit ran meanwhile, and none had its
    // commit in flight then (sessionCommitsInFlight; counted here again as
    // such a commit lands).
    std::atomic<uint64_t> modelWrites{0};
    // Logins' and logouts' commits made with the model let go, not landed yet.
    std::atomic<int> sessionCommitsInFlight{0};
    // The tables the server's statements wrote, counted per table: a login's
    // download read with the model let go is read again when a table it read
    // was written meanwhile (tableWrites.h).
    TableWrites tableWrites;
    // How many downloads were read again so (for the figures).
    std::atomic<uint64_t> downloadRereads{0};
    // How many registrations' first reads were made again because such a
    // unit ran meanwhile (for the figures).
    std::atomic<uint64_t> registrationRereads{0};

    StateData stateData{};
    uint32_t serverStartTime = 0;

    // Row counts of the history tables, shared by every database object; changed
    // through historyCounter.h, trimmed under the one lock per table (SqlFunctiond::historyLock).
    uint32_t wexlAlarmsRows = 0;
    uint32_t omcRegistrationHistoryRows = 0;
    uint32_t pstnConnectionHistRows = 0;
    uint32_t wexlGuBandwidthUsageRows = 0;
    uint32_t performanceMonitorRows = 0;
    uint32_t wexlConferenceHistoryRows = 0;
    uint32_t wexlConnectionHistoryRows = 0;
    uint32_t softPhoneConnectionHistRows = 0;
    uint32_t activeTalkpathStatisticsRows = 0;
    uint32_t sysLogRows = 0;
    uint32_t bsiConnectionHistoryRows = 0;

    uint32_t swOnlyGusLoggedIn = 0;
    uint32_t maxParallelSwGus = 0;
    // The message each lane's handler serves now, for the supervisor's watch.
    ChandlerActivity handlerActivity[kMaxLanes];
    // The mode switch's gate (modeGate.h): every handler passes it per
    // message, lost connection, drawer-plan step and task; the supervisor
    // shuts it, waiting for the handlers to be between two of them, while it
    // reloads the live model or writes the system parameters, and opens it
    // after. Entered before any other lock; never shut or entered with
    // clientMapLock, descriptorCloseLock or the link's lock held.
    ModeGate modeGate{handlerActivity, kMaxLanes};

    char adminPassword[16] = {};
    char replicationPassword[16] = {};
    char systemUserPassword[16] = {};  // the download account wexl's
    char uploadUserPassword[16] = {};  // the upload account wexlupload's; empty without its vault row
    SecretKeys secrets;  // the stored secrets' keys, loaded at start-up

    // Set once the start line is in the log: role lines before it (the
    // start-up's own decision) are part of that line.
    std::atomic<bool> startLogged{false};

    std::atomic<CcollisionDetector*> collisionDetector{nullptr};  // owned by the server; set before threads start
    // The link this server opened to its peer (its descriptor and its
    // generation, a number drawn from nextConnectionId that no client
    // connection has), as the detector opened it; none while it is closed.
    // Frames for it are made for that link (sendMessageToLink) and dropped
    // once a newer one replaced it.
    class OutboundLinkName {
    public:
        ConnectionRef get() const
        {
            CStdMutexLock guard(m_lock);
            return m_current;
        }
        void set(ConnectionRef link)
        {
            CStdMutexLock guard(m_lock);
            m_current = link;
        }

    private:
        mutable CStdMutex m_lock;
        ConnectionRef m_current GUARDED_BY(m_lock);
    } outboundLink;
    CDrawerPlan drawerPlan{databaseHandlerSignal};
    // The time-outs of the activation's phases; declared after the tracker so
    // that its threads are joined before the tracker goes.
    CDrawerPlanWatch drawerPlanWatch{drawerPlan, databaseHandlerSignal};
    CSNMPHandler snmpHandler;
    // Copies of installed release folders and alias phone books on the peer
    // server, in order; its worker is joined when the shared state goes.
    PeerMirror peerMirror;
    // Installs uploaded configuration files one after the other; declared
    // after the mirror so that it is joined first.
    OrderedWorker configFileWorker;

private:
    std::unique_ptr<std::atomic<uint32_t>[]> m_queuedFrames;  // one per descriptor 0..10239
    std::unique_ptr<HandlerLane> m_lanes[kMaxLanes];
    std::unique_ptr<std::atomic<uint8_t>[]> m_socketLanes;  // one per descriptor 0..10239
    // Per descriptor: frames routed to a lane and not done yet, and that lane.
    std::unique_ptr<std::atomic<uint32_t>[]> m_routedFrames;
    std::unique_ptr<std::atomic<uint8_t>[]> m_routedLane;
};
