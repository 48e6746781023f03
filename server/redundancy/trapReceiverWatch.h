#pragma once
// Reads the SNMP trap receivers again when the enabled rows of
// snmp_trap_manager change. The table is written on one server of a pair and
// reaches the other by replication, which no reload message follows: without
// this the other server would go on sending its own alarms (a nearly full
// disk) to the receivers it read at its start, and keep them when it turns
// active. Runs on the supervisor's periodic pass, on the supervisor's own
// database object, asking at most once every kGapMs. The session is the
// supervisor's: the watch never closes it, and opens it again when a read
// found it lost (one log line until the table can be read again).
#include <cstddef>
#include <string>

class CCommonData;
class SqlFunctiond;

class CtrapReceiverWatch {
public:
    // A change is taken within kPromisedMs of reaching this server's
    // database: the table is looked at every kGapMs, on the supervisor's
    // pass, which comes every 2 s (a little later while it waits on the
    // peer), so the gap leaves room for one pass.
    static constexpr long long kPromisedMs = 10000;
    static constexpr long long kGapMs = kPromisedMs - 3000;

    CtrapReceiverWatch(CCommonData& common, SqlFunctiond& database, long long gapMs = kGapMs)
        : m_common(common), m_database(database), m_gapMs(gapMs) {}

    // Reads the rows' digest when the gap has passed; reloads the receivers
    // when it differs from the one last seen (the first read reloads too:
    // the table may have changed since the start-up load). True when it
    // reloaded.
    bool check(long long nowMs);

private:
    // The rows' digest; reopens a lost session and reads once more.
    bool readDigest(size_t& digest);

    CCommonData& m_common;
    SqlFunctiond& m_database;
    long long m_gapMs;
    bool m_read = false;
    long long m_lastMs = 0;
    size_t m_digest = 0;
    bool m_failing = false;  // the last read failed (and was logged)
    std::string m_why;       // why the session could not be opened again
};
