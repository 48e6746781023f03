#pragma once
// Watches the local database's replica on the supervisor's periodic pass and
// logs each change of its health once: a stopped IO or SQL thread with its
// error as a critical line, the return to health as a plain one. On the
// active server a replica stopped without error is the intended state (the
// active database replicates from no one); on a standby every replica thread
// has to run. Runs on the supervisor thread only.
#include <string>

#include "SqlFunctiond.h"

class CCommonData;

class CreplicationWatch {
public:
    explicit CreplicationWatch(CCommonData& common) : m_common(common) {}

    // Reads the replica's status with the administration account and logs a
    // change; a database that cannot be asked is a change of its own.
    void check(SqlFunctiond& database);
    // The health as last logged: "" while healthy, else the logged text.
    const std::string& lastFault() const { return m_lastFault; }

    // The fault text of `status` on a server in `siteMode`, "" when healthy.
    static std::string faultOf(const SqlFunctiond::ReplicaStatus& status, int siteMode);

private:
    CCommonData& m_common;
    std::string m_lastFault;
    bool m_checked = false;
    long long m_lastCheckMs = 0;
    static constexpr long long kMinimumGapMs = 3000;
};
