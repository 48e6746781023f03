#pragma once
// Which connection wrote the omc_registration rows of each descriptor number.
// The rows name their connection by number only, and a number outlives its
// connection: a delete that failed at the connection's end, the rows a
// read-only standby could not move, the rows replicated from the peer server
// (which carry its numbers). A row is the connection's only while the
// connection that wrote it still holds the number
// (CCommonData::registrationRowsHeld); everything else on the number is a
// leftover that names no one.
//
// Set after a row's insert succeeded for the connection served; forgotten
// when the rows of the number are deleted and at the connection's end,
// before its number is closed. The numbers whose delete failed are kept for
// the next try.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "CMutexedSignal.h"
#include "Cmutex.h"
#include "connectionRef.h"
#include "retriedRows.h"

class RegistrationWriters final : public RetriedRows {
public:
    // `wake`: the handler lane that tries failed moves again (lane 0), woken
    // when one is noted so that its wait turns into a timed one.
    explicit RegistrationWriters(CMutexedSignal* wake = nullptr) : RetriedRows(wake) {}

    // `writer` wrote a row on its number.
    void wrote(ConnectionRef writer);
    // The connection that wrote the rows on `socket`; none (id 0) when no
    // connection of this server did, or they were deleted.
    ConnectionRef writerOf(int socket);
    // The rows on `socket` were deleted, or their connection ended.
    void forget(int socket);
    // Every row went (the start-up reset of an active server).
    void forgetAll();

    // The rows on `socket` could not be deleted: tried again later.
    void deleteFailed(int socket);
    void deleteDone(int socket);
    std::vector<int> failedDeletes();

    // claimRetry, retryWaiting (RetriedRows): failed deletes wait.

private:
    bool rowsWaiting() override REQUIRES(m_mutex);

    std::map<int, ConnectionRef> m_writers GUARDED_BY(m_mutex);
    std::set<int> m_failedDeletes GUARDED_BY(m_mutex);
};
