#pragma once
// Rows a write could not make because the database was away, kept for lane 0
// to try again: the bookkeeping of their retry that RegistrationWriters and
// LeftEndRows share. Noting a row wakes lane 0's handler (its wait then turns
// into a timed one); a try is claimed by one lane at a time, at most once
// every gap. Which rows wait is the deriving class's own, kept under the
// mutex held here.
#include "CMutexedSignal.h"
#include "Cmutex.h"

class RetriedRows {
public:
    RetriedRows(const RetriedRows&) = delete;
    RetriedRows& operator=(const RetriedRows&) = delete;

    // True (and noted) when rows wait and none was claimed within gapMs
    // before nowMs (monotonic): the caller tries them again.
    bool claimRetry(long long nowMs, long long gapMs);
    // Whether rows wait: lane 0 then has a pass at least every few seconds,
    // so that they are tried with no traffic at all.
    bool retryWaiting();

protected:
    // `wake`: lane 0's handler, which tries the rows again.
    explicit RetriedRows(CMutexedSignal* wake) : m_wake(wake) {}
    ~RetriedRows() = default;

    // Holds m_mutex while a row that failed is noted, and wakes lane 0's
    // handler once it is let go.
    class SCOPED_CAPABILITY Noting {
    public:
        explicit Noting(RetriedRows& rows) ACQUIRE(rows.m_mutex) : m_rows(rows) { m_rows.m_mutex.wait(); }
        ~Noting() RELEASE();
        Noting(const Noting&) = delete;
        Noting& operator=(const Noting&) = delete;

    private:
        RetriedRows& m_rows;
    };

    // Whether any of the deriving class's rows wait.
    virtual bool rowsWaiting() REQUIRES(m_mutex) = 0;

    Cmutex m_mutex;

private:
    CMutexedSignal* const m_wake;
    long long m_retryClaimedMs GUARDED_BY(m_mutex) = 0;
};
