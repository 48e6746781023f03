#pragma once
// The drawer-plan activation tracker: the one record, in the shared state, of
// what a running activation expects from the gateways (the resource ends to be
// disconnected, the connections to be made) and of its phase. Gateway reports
// arrive on handler threads and are counted here; when a phase completes the
// tracker moves the phase on and wakes the activation through the signal it is
// built on. Every operation takes the tracker's 5-second timed lock; one that
// cannot take it by the deadline changes nothing (and a report still sends the
// signal, so that the waiting activation looks again). The signal always goes
// after the lock is released.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CMutexedSignal.h"
#include "CTimedLock.h"
#include "WEXLUser.h"

// A resource end to be disconnected: how many disconnections are outstanding.
struct DisconStatus {
    uint16_t count = 0;
    int8_t error = 0;  // 0, or why the end cannot be disconnected: -3 unknown resource, -9 its card not connected
};

// A connection of the plan: its properties as the activation stores them, the
// first error a gateway reported for it (0 none) and the reports counted.
struct DrawerPlanConnStatus {
    uint8_t conType = 0;
    uint8_t errorType = 0;
    uint32_t reportCount = 0;
};

// What the activation keeps about itself in the tracker.
struct DrawerPlanActivation {
    uint16_t numbers[2] = {0, 0};  // the running activation's numbers
    WEXLUser user;                 // who activated the plan
    uint16_t words[2] = {0, 0};
    uint32_t word = 0;
    uint32_t flags[3] = {1, 1, 1};
    uint8_t reserved[12] = {};
    uint8_t planData[142] = {};
};

// Who activated the running plan and where its results go: the login
// (socket, the number its connection was accepted under and the login's
// generation, so that neither a new owner of the descriptor nor the next
// login on the connection gets anything), the acting user, the result form
// and the plan.
struct DrawerPlanRequester {
    int socket = -1;
    uint64_t connectionId = 0;
    uint64_t loginGeneration = 0;
    std::string userName;
    uint16_t userId = 0;
    bool withIndexes = false;  // results with logical indexes
    uint32_t planId = 0;       // host order
    uint8_t planProps[142] = {};
};

class CDrawerPlan {
public:
    enum Phase : uint8_t { Idle = 0, Disconnecting = 1, DisconnectionsDone = 2, Connecting = 3, ConnectionsDone = 4 };
    using ResEnd = std::pair<uint16_t, uint8_t>;      // (resource id, logical index)
    using PlanLink = std::pair<ResEnd, ResEnd>;      // (source end, destination end)
    static constexpr unsigned int kLockTimeoutSeconds = 5;

    // The clock of the lock's deadline; tests pass one of their own.
    explicit CDrawerPlan(CMutexedSignal& wakeUp, CTimedLock::Clock clock = CTimedLock::systemClock);
    CDrawerPlan(const CDrawerPlan&) = delete;
    CDrawerPlan& operator=(const CDrawerPlan&) = delete;

    // Empties both maps, counters and phase to 0. Called before an activation.
    void initData();

    // Filling by the activation; false when the lock was not obtained (nothing
    // changed). A connection expects two reports, one per end.
    bool addConnection(uint16_t srcId, uint8_t srcIndex, uint16_t dstId, uint8_t dstIndex,
                       const DrawerPlanConnStatus& status);
    bool addDisconnection(uint16_t resId, uint8_t index, uint16_t count);
    bool setPhase(uint8_t phase);
    bool setActivation(const DrawerPlanActivation& activation);

    // A gateway's connect report; the pair is looked up as given, then
    // exchanged. 1 when the connection is in the plan, else 0.
    int conReport(uint16_t srcId, uint8_t srcIndex, uint16_t dstId, uint8_t dstIndex, uint8_t conType, char errorType);
    // The same for one order only.
    int updateConStatus(uint16_t srcId, uint8_t srcIndex, uint16_t dstId, uint8_t dstIndex, uint8_t conType,
                        char errorType);
    // A disconnect report of one resource end (index taken as a byte).
    void resDisconReport(uint16_t resId, int index);
    // A conference member of the plan could not be connected: neither end
    // will report; the error overwrites any earlier one.
    void conferenceConError(uint16_t srcId, uint16_t dstId, char errorType);

    // Visits every disconnection in key order under the lock; `check` may
    // change its count and error and returns whether the entry counts. The
    // disconnections expected become the sum of the counted entries, also
    // returned in `total`. False when the lock was not obtained (nothing visited).
    bool checkDisconnections(const std::function<bool(const ResEnd&, DisconStatus&)>& check, int32_t& total);
    // The activation's own steps; false when the lock was not obtained.
    bool setRequester(const DrawerPlanRequester& requester);
    bool requester(DrawerPlanRequester& out);
    bool setDisconnectionError(const ResEnd& end, int8_t error);
    // A connection the activation could not make: its code, and neither end
    // will report.
    bool setConnectionError(const PlanLink& link, int8_t error);
    // Both tables in key order.
    bool disconnections(std::vector<std::pair<ResEnd, DisconStatus>>& out);
    bool connections(std::vector<std::pair<PlanLink, DrawerPlanConnStatus>>& out);
    // `from` -> `to` under the lock, only from that exact state; false when the
    // lock was not obtained or the state was another.
    bool moveFrom(uint8_t from, uint8_t to);
    // The counters without the lock: the time-out watch reads them while the
    // activation and the reports change them.
    int32_t pendingConnections() const { return m_sumCon.load(); }
    int32_t pendingDisconnections() const { return m_sumDiscon.load(); }

    // Reads under the lock; false when it was not obtained.
    bool phase(uint8_t& out);
    bool outstanding(int32_t& connections, int32_t& disconnections);
    bool connectionStatus(const PlanLink& link, DrawerPlanConnStatus& out, bool& found);
    bool activation(DrawerPlanActivation& out);

    // The tracker's lock, for an activation that must hold the tracker still
    // across steps of its own (it then calls none of the methods above).
    CTimedLock& lock() RETURN_CAPABILITY(m_lock) { return m_lock; }

private:
    // A counted report (true when the link is in the plan); the end of the
    // connecting phase (true: wake the activation).
    bool countConReport(const PlanLink& link, uint8_t conType, char errorType) REQUIRES(m_lock);
    bool completeConnections() REQUIRES(m_lock);

    DrawerPlanActivation m_activation GUARDED_BY(m_lock);
    std::map<ResEnd, DisconStatus> m_disconnections GUARDED_BY(m_lock);
    std::map<PlanLink, DrawerPlanConnStatus> m_connections GUARDED_BY(m_lock);
    uint8_t m_phase GUARDED_BY(m_lock) = Idle;
    CTimedLock m_lock;
    std::atomic<int32_t> m_sumDiscon{0};
    std::atomic<int32_t> m_sumCon{0};
    DrawerPlanRequester m_requester GUARDED_BY(m_lock);
    CMutexedSignal& m_wakeUp;
};
