/*
 * Keeps the plan of links to make and link ends to drop, and counts down the reports still
 * expected for each. The adders fill two maps and raise two running totals; incoming reports lower
 * them, and when a total runs out the phase moves from Connecting to ConnectionsDone or from
 * Disconnecting to DisconnectionsDone and the wake-up signal is sent. Entry points that touch this
 * state take one timed lock, and nothing is read or changed when it cannot be had. Setters and
 * getters then return false, while report handlers send the signal anyway.
 */
#include "CDrawerPlan.h"

#include "log.h"

CDrawerPlan::CDrawerPlan(CMutexedSignal& wakeUp, CTimedLock::Clock clock)
    : m_lock(kLockTimeoutSeconds, clock), m_wakeUp(wakeUp)
{
    initData();
}

// Empties the plan for the next use but leaves m_activation as it was. When the lock is not
// obtained the old plan stays, and only the log lines are written.
void CDrawerPlan::initData()
{
    TRACE_LOG(50, "CDrawerPlan initData begin");
    {
        CTimedLockGuard guard(m_lock);
        if (guard.owns()) {
            m_disconnections.clear();
            m_connections.clear();
            m_sumCon = 0;
            m_sumDiscon = 0;
            m_phase = Idle;
            m_requester = DrawerPlanRequester{};
        }
    }
    TRACE_LOG(50, "CDrawerPlan initData end");
}

// Storing a link that is already planned replaces its status.
bool CDrawerPlan::addConnection(uint16_t srcId, uint8_t srcIndex, uint16_t dstId, uint8_t dstIndex,
                                const DrawerPlanConnStatus& status)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    m_connections[PlanLink{{srcId, srcIndex}, {dstId, dstIndex}}] = status;
    // Each end of a link reports once, so three links make the total 6.
    m_sumCon += 2;
    return true;
}

// Counts for the same end add up: 2 and then 1 leave 3 in its entry and raise the total by 3.
bool CDrawerPlan::addDisconnection(uint16_t resId, uint8_t index, uint16_t count)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    m_disconnections[ResEnd{resId, index}].count += count;
    m_sumDiscon += count;
    return true;
}

bool CDrawerPlan::setPhase(uint8_t phase)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    m_phase = phase;
    return true;
}

bool CDrawerPlan::setActivation(const DrawerPlanActivation& activation)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    m_activation = activation;
    return true;
}

bool CDrawerPlan::completeConnections()
{
    // Only from its exact source state: a late report after a time-out
    // changes nothing, though it still wakes the activation.
    if (m_phase == Connecting) m_phase = ConnectionsDone;
    return true;
}

// The caller must hold the lock. An unknown link returns false and leaves the total alone.
bool CDrawerPlan::countConReport(const PlanLink& link, uint8_t conType, char errorType)
{
    TRACE_LOG(50, "CDrawerPlan updateConStatus srcId=%d lgclIx1=%d destId=%d lgclIx2=%d conTyp=%d _sumCon=%d errorType=%d",
              link.first.first, link.first.second, link.second.first, link.second.second, conType, m_sumCon.load(),
              errorType);
    auto entry = m_connections.find(link);
    if (entry == m_connections.end()) return false;
    // The first non-zero error stays; a later report from the other end cannot overwrite it.
    if (entry->second.errorType == 0) entry->second.errorType = static_cast<uint8_t>(errorType);
    ++entry->second.reportCount;
    --m_sumCon;
    return true;
}

// Matches the link only in the direction given. Returns 1 when the report was counted, and 0 for
// an unknown link or a lock that was not obtained.
int CDrawerPlan::updateConStatus(uint16_t srcId, uint8_t srcIndex, uint16_t dstId, uint8_t dstIndex, uint8_t conType,
                                 char errorType)
{
    int found = 0;
    bool wake = false;
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) {
            wake = true;
        } else if (countConReport(PlanLink{{srcId, srcIndex}, {dstId, dstIndex}}, conType, errorType)) {
            found = 1;
            // Surplus reports can take the total below zero, hence the test is not for equality.
            if (m_sumCon <= 0) wake = completeConnections();
        }
    }
    // Sent after the guard's scope ends, so the woken thread does not run into a lock still held
    // here.
    if (wake) m_wakeUp.send();
    return found;
}

// Like updateConStatus, but tries the link in both directions. The second lookup runs only if the
// first fails, so one report is never counted twice.
int CDrawerPlan::conReport(uint16_t srcId, uint8_t srcIndex, uint16_t dstId, uint8_t dstIndex, uint8_t conType, char errorType)
{
    int found = 0;
    bool wake = false;
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) {
            wake = true;
        } else if (countConReport(PlanLink{{srcId, srcIndex}, {dstId, dstIndex}}, conType, errorType) ||
                   countConReport(PlanLink{{dstId, dstIndex}, {srcId, srcIndex}}, conType, errorType)) {
            found = 1;
            if (m_sumCon <= 0) wake = completeConnections();
        }
    }
    if (wake) m_wakeUp.send();
    return found;
}

// The index is cut to eight bits for the lookup. Once the total is below 1 the signal goes out in
// any phase, but only Disconnecting moves on.
void CDrawerPlan::resDisconReport(uint16_t resId, int index)
{
    bool wake = false;
    int32_t left = 0;
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) {
            wake = true;
        } else {
            auto entry = m_disconnections.find(ResEnd{resId, static_cast<uint8_t>(index)});
            if (entry != m_disconnections.end()) {
                TRACE_LOG(54, "CDrawerPlan resDisconReport resId %d", resId);
                --entry->second.count;
                if (--m_sumDiscon < 1) {
                    if (m_phase == Disconnecting) m_phase = DisconnectionsDone;
                    wake = true;
                }
            }
            left = m_sumDiscon;
        }
    }
    if (wake) m_wakeUp.send();
    TRACE_LOG(54, "CDrawerPlan resDisconReport _sumDiscon %d", left);
}

// Looks the link up with index 0 at both ends, and replaces an error already stored.
void CDrawerPlan::conferenceConError(uint16_t srcId, uint16_t dstId, char errorType)
{
    bool wake = false;
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) {
            wake = true;
        } else {
            auto entry = m_connections.find(PlanLink{{srcId, 0}, {dstId, 0}});
            if (entry != m_connections.end()) {
                TRACE_LOG(54, "CDrawerPlan conferenceConError2 srcId=%d destId=%d errorType=%d", srcId, dstId,
                          errorType);
                entry->second.errorType = static_cast<uint8_t>(errorType);
                m_sumCon -= 2;  // neither end will report
                if (m_sumCon <= 0) wake = completeConnections();
            }
        }
    }
    if (wake) m_wakeUp.send();
}

bool CDrawerPlan::phase(uint8_t& out)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    out = m_phase;
    return true;
}

// Recounts the total from the entries that the callback accepts; refused ones stay in the map.
// With counts 2 and 1 and the second refused, the total becomes 2. The count is read after the
// callback returns, so a change it makes is included. The callback runs under the lock and holds
// up reports meanwhile.
bool CDrawerPlan::checkDisconnections(const std::function<bool(const ResEnd&, DisconStatus&)>& check,
                                      int32_t& total)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    int32_t sum = 0;
    for (auto& entry : m_disconnections)
        if (check(entry.first, entry.second)) sum += entry.second.count;
    m_sumDiscon = sum;
    total = sum;
    return true;
}

bool CDrawerPlan::outstanding(int32_t& connections, int32_t& disconnections)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    connections = m_sumCon;
    disconnections = m_sumDiscon;
    return true;
}

// True with found false means the link is not planned, and out is then untouched; false means the
// lock was not obtained.
bool CDrawerPlan::connectionStatus(const PlanLink& link, DrawerPlanConnStatus& out, bool& found)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    auto entry = m_connections.find(link);
    found = entry != m_connections.end();
    if (found) out = entry->second;
    return true;
}

bool CDrawerPlan::activation(DrawerPlanActivation& out)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    out = m_activation;
    return true;
}

bool CDrawerPlan::setRequester(const DrawerPlanRequester& requester)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    m_requester = requester;
    return true;
}

bool CDrawerPlan::requester(DrawerPlanRequester& out)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    out = m_requester;
    return true;
}

// Returns true for an unplanned end too, and leaves the total as it is.
bool CDrawerPlan::setDisconnectionError(const ResEnd& end, int8_t error)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    auto entry = m_disconnections.find(end);
    if (entry != m_disconnections.end()) entry->second.error = error;
    return true;
}

// Takes both expected reports off the total, but neither changes the phase nor sends the signal,
// so the caller has to look at the totals itself. An error of -1 is stored as 255.
bool CDrawerPlan::setConnectionError(const PlanLink& link, int8_t error)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    auto entry = m_connections.find(link);
    if (entry == m_connections.end()) return true;
    entry->second.errorType = static_cast<uint8_t>(error);
    m_sumCon -= 2;
    return true;
}

bool CDrawerPlan::disconnections(std::vector<std::pair<ResEnd, DisconStatus>>& out)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    out.assign(m_disconnections.begin(), m_disconnections.end());
    return true;
}

bool CDrawerPlan::connections(std::vector<std::pair<PlanLink, DrawerPlanConnStatus>>& out)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns()) return false;
    out.assign(m_connections.begin(), m_connections.end());
    return true;
}

// Check and change happen under one lock, so of two callers making the same step to a different
// phase only one gets true. False can also mean that the lock was not obtained.
bool CDrawerPlan::moveFrom(uint8_t from, uint8_t to)
{
    CTimedLockGuard guard(m_lock);
    if (!guard.owns() || m_phase != from) return false;
    m_phase = to;
    return true;
}
