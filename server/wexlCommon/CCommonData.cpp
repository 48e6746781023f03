/*
 * Sets up the shared queues and default limits, and keeps two tables indexed by socket descriptor:
 * the lane of a connection and the number of its frames still queued. frameQueued and frameDone
 * change that number atomically, and frameDone signals the receiving side when a backlog shrinks
 * to the resume mark. Descriptors out of range are not counted and get their lane from the number
 * itself.
 */
#include "CCommonData.h"

#include <ctime>
#include <new>

#include "FdBitset.h"

CCommonData::CCommonData(CTimedLock::Clock lockClock)
    : clientMapLock(3, lockClock),
      incomingMessageFromClientQueue(lockClock),
      incomingMessageToClientQueue(lockClock),
      outgoingMessageToClientQueue(lockClock),
      incomingDisconnectedClientQueue(lockClock),
      m_queuedFrames(new std::atomic<uint32_t>[FdBitset::kMaxDescriptors]()),
      m_socketLanes(new std::atomic<uint8_t>[FdBitset::kMaxDescriptors]())
{
    // Lane 0 is given the shared databaseHandlerSignal; the others fall back on their own signal.
    for (size_t i = 0; i < kMaxLanes; ++i)
        m_lanes[i] = std::make_unique<HandlerLane>(lockClock, i == 0 ? &databaseHandlerSignal : nullptr);
}

void CCommonData::assignLane(int socket, uint64_t connectionId)
{
    if (FdBitset::inRange(socket)) m_socketLanes[socket] = static_cast<uint8_t>(connectionId % laneCount);
}

size_t CCommonData::laneOf(int socket) const
{
    if (FdBitset::inRange(socket)) return m_socketLanes[socket].load() % laneCount;
    // Zero and below map to lane 0, since a negative number cast to size_t would become a huge
    // value.
    return socket <= 0 ? 0 : static_cast<size_t>(socket) % laneCount;
}

CCommonData::HandlerLane::HandlerLane(CTimedLock::Clock clock, CMutexedSignal* wake)
    : messages(clock), lost(clock), signal(wake != nullptr ? *wake : ownSignal)
{
}

CCommonData::~CCommonData() = default;

void CCommonData::applyDefaultLimits()
{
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
    // A failed exchange reloads queued, so after the loop it holds the count from just before this
    // decrement, or 0.
    uint32_t queued = m_queuedFrames[socket].load();
    // Never below zero, also for a frame that was never counted.
    while (queued != 0 && !m_queuedFrames[socket].compare_exchange_weak(queued, queued - 1)) {
    }
    // Equality signals only on the step down to the mark: were the mark 10, going from 11 to 10
    // signals, from 10 to 9 does not.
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
