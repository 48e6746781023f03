#pragma once
// What the supervisor's periodic pass watches besides the threads: a request
// that holds the database-handler thread, and the free space of the file
// systems the server writes to. Each logs a change once: one line when it
// begins, one when it ends. Both run on the supervisor thread only and never
// touch the database, so a database that hangs (a lock wait, a full disk)
// cannot hold them up.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "handlerActivity.h"

class CCommonData;

class ChandlerWatch {
public:
    // A request that holds the handler this long is reported.
    static constexpr long long kHeldMs = 5000;

    explicit ChandlerWatch(ChandlerActivity& activity, long long heldMs = kHeldMs)
        : m_activity(activity), m_heldMs(heldMs) {}

    // Looks at the handler's request: logs a request held past the bound
    // (group, id, peer, socket and since when), and later its end.
    void check(long long nowMs);
    bool reporting() const { return m_reported != 0; }

private:
    ChandlerActivity& m_activity;
    long long m_heldMs;
    uint64_t m_reported = 0;  // the number of the request reported as held, 0: none
    ChandlerActivity::Request m_held;
};

class CdiskSpaceWatch {
public:
    struct Place {
        std::string what;  // "the database's data folder", ...
        std::string path;  // a path on the file system; "" with fd >= 0
        int fd = -1;       // an open file on it instead of a path
    };
    // Raises the alarm of a file system that became nearly full (the line is
    // already written): code, text.
    using Alarm = std::function<void(int code, const std::string& text)>;
    // The alarm code of a nearly full file system.
    static constexpr int kAlarmCode = 201;

    CdiskSpaceWatch(std::vector<Place> places, unsigned long long minimumFreeBytes, Alarm alarm)
        : m_places(std::move(places)), m_minimum(minimumFreeBytes), m_alarm(std::move(alarm)),
          m_low(m_places.size(), false) {}

    // Reads each place's free space (statvfs: what an unprivileged writer
    // such as the database may still use): below the bound, one critical
    // line and the alarm; above it again, one plain line.
    void check();
    void setMinimumFreeBytes(unsigned long long bytes) { m_minimum = bytes; }
    bool low(size_t place) const { return m_low.at(place); }

private:
    std::vector<Place> m_places;
    unsigned long long m_minimum;
    Alarm m_alarm;
    std::vector<bool> m_low;
};

// The alarm of a nearly full file system as an SNMP trap to every receiver
// (level Error, category OMC). Not stored: storing would wait on the
// database that a full disk holds up.
void sendSpaceAlarm(CCommonData& common, int code, const std::string& text);
