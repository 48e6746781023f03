/*
 * Keeps the bookkeeping that ties a connection's descriptor to a handler lane and counts its
 * frames in flight. A descriptor gets its home lane at accept; after that, each routed frame
 * either follows the connection's unfinished frames or picks a lane afresh, and the done calls
 * count it down again. Two counts run separately: queued frames throttle reading, routed frames
 * pin the lane. The per-descriptor arrays are atomics used without a lock, whereas the login and
 * registration checks take the client map's lock and answer false when they cannot get it.
 */
#include "CCommonData.h"

#include <ctime>
#include <new>

#include "FdBitset.h"

// The trailing () value-initializes each array, so every count and lane number starts at zero.
CCommonData::CCommonData(CTimedLock::Clock lockClock)
    : clientMapLock(3, lockClock),
      incomingMessageFromClientQueue(lockClock),
      incomingMessageToClientQueue(lockClock),
      outgoingMessageToClientQueue(lockClock),
      incomingDisconnectedClientQueue(lockClock),
      m_queuedFrames(new std::atomic<uint32_t>[FdBitset::kMaxDescriptors]()),
      m_socketLanes(new std::atomic<uint8_t>[FdBitset::kMaxDescriptors]()),
      m_routedFrames(new std::atomic<uint32_t>[FdBitset::kMaxDescriptors]()),
      m_routedLane(new std::atomic<uint8_t>[FdBitset::kMaxDescriptors]())
{
    // All kMaxLanes lanes are built whatever laneCount says, so any index below kMaxLanes is valid
    // for lane().
    for (size_t i = 0; i < kMaxLanes; ++i)
        m_lanes[i] = std::make_unique<HandlerLane>(lockClock, i == 0 ? &databaseHandlerSignal : nullptr);
}

void CCommonData::assignLane(int socket, uint64_t connectionId)
{
    if (!FdBitset::inRange(socket)) return;
    // Every frame of the descriptor's previous connection was done before
    // its loss was handled, and that came before this accept. The counts
    // start afresh all the same: one its predecessor left behind (a frame a
    // failing thread never counted down) would defer or stop reading the new
    // connection.
    m_socketLanes[socket] = static_cast<uint8_t>(connectionId % homeLanes());
    m_routedFrames[socket] = 0;
    m_queuedFrames[socket] = 0;
}

size_t CCommonData::laneOf(int socket) const
{
    // With laneCount 4 and a quick lane there are 3 home lanes: connection 7 gets lane 1, and lane
    // 3 is never a home lane.
    if (FdBitset::inRange(socket)) return m_socketLanes[socket].load() % homeLanes();
    return socket <= 0 ? 0 : static_cast<size_t>(socket) % homeLanes();
}

size_t CCommonData::routeFrame(int socket, bool quick)
{
    if (!FdBitset::inRange(socket)) return laneOf(socket);
    // Seen as none on their way only once the last one is done: then the
    // next may go to another lane without overtaking it.
    size_t lane;
    // A quick request also stays on the old lane while frames are unfinished, since order within a
    // connection outranks speed.
    if (m_routedFrames[socket].load() != 0)
        lane = m_routedLane[socket].load();
    else if (quick && quickLane && laneCount > 1)
        lane = laneCount - 1;
    else
        lane = laneOf(socket);
    m_routedLane[socket] = static_cast<uint8_t>(lane);
    ++m_routedFrames[socket];
    return lane;
}

size_t CCommonData::routeLoss(int socket)
{
    if (FdBitset::inRange(socket) && m_routedFrames[socket].load() != 0) return m_routedLane[socket].load();
    return laneOf(socket);
}

void CCommonData::routedFrameDone(int socket)
{
    if (!FdBitset::inRange(socket)) return;
    uint32_t routed = m_routedFrames[socket].load();
    // A failed exchange reloads `routed`, so the zero test is repeated on the current value and
    // the unsigned count cannot wrap.
    while (routed != 0 && !m_routedFrames[socket].compare_exchange_weak(routed, routed - 1)) {
    }
}

CCommonData::HandlerLane::HandlerLane(CTimedLock::Clock clock, CMutexedSignal* wake)
    : messages(clock), lost(clock), signal(wake != nullptr ? *wake : ownSignal)
{
}

CCommonData::~CCommonData() = default;

void CCommonData::applyDefaultLimits()
{
    // These values repeat the member initializers in the header; change both together.
    dbVersion = "4.2";
    confServerData.DBVersion = dbVersion;
    confServerData.dbLogLevelVal = 8;
    confServerData.logLevelVal = 11;
    maxAlarms = 100000;
    maxRegistrationHistory = 10000;
    maxBands = 10000;
    maxRes = 10000;
    maxGuInPsap = 20;
    maxPsapInCountry = 40;
    maxCountyInRegion = 40;
    maxRegionInState = 20;
    maxActiveCons = 64000;
    maxHistory = 10000;
    maxUserLogIn = 100;
    maxACPClients = 20;
    maxCSCClients = 3;
    sms_actions_quota = 10;
    sms_minutes_quota = 5;
}

void CCommonData::frameQueued(int socket)
{
    if (FdBitset::inRange(socket)) ++m_queuedFrames[socket];
}

void CCommonData::frameDone(int socket)
{
    if (!FdBitset::inRange(socket)) return;
    uint32_t queued = m_queuedFrames[socket].load();
    // Never below zero, also for a frame that was never counted.
    while (queued != 0 && !m_queuedFrames[socket].compare_exchange_weak(queued, queued - 1)) {
    }
    // `queued` holds the value before the decrement, so only the call that takes the count from 33
    // to 32 wakes the receive thread.
    if (queued == kResumeQueuedFramesPerConnection + 1) receiveSignal.send();
}

uint32_t CCommonData::queuedFramesOf(int socket) const
{
    return FdBitset::inRange(socket) ? m_queuedFrames[socket].load() : 0;
}

int64_t CCommonData::configFileClock() const
{
    return static_cast<int64_t>(time(nullptr)) + configFileClockShift.load();
}

bool CCommonData::loginHolds(const LoginRef& login)
{
    if (!login.valid()) return false;
    CTimedLockGuard guard(clientMapLock);
    if (!guard.owns()) return false;
    const auto found = clientMap.find(login.connection.socket);
    // Comparing the whole login, not just the socket, rejects a later login on the same
    // connection.
    return found != clientMap.end() && found->second.login() == login;
}

bool CCommonData::registrationRowsHeld(int socket)
{
    const ConnectionRef writer = registrationWriters.writerOf(socket);
    if (!writer.valid()) return false;
    CTimedLockGuard guard(clientMapLock);
    if (!guard.owns()) return false;
    const auto found = clientMap.find(socket);
    // A reused descriptor has a new connectionId, so rows written for its predecessor do not
    // match.
    return found != clientMap.end() && found->second.connectionId == writer.id;
}
