#pragma once
// What a connection's end could not write because the database was away (or
// refused the server's session), kept for the next try as the registration
// rows are (RegistrationWriters): the status row of a card that went offline,
// and the pool row and card rows of a software-only position that its
// connection let go. Whoever tries them again writes each only while nothing
// newer stands in its way in the live model (the card registered again, a
// newer login holds the position); a refusal of a read-only database is not
// kept (nothing of the kind is written there, and the switch to active resets
// these rows).
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "CMutexedSignal.h"
#include "Cmutex.h"
#include "connectionRef.h"
#include "retriedRows.h"

class LeftEndRows final : public RetriedRows {
public:
    // The position that the connection `ended` let go: its pool row names
    // that number and user `userId`; `positionId` (host order, 0 unknown) is
    // its pool id and the id of its card.
    struct Position {
        ConnectionRef ended;
        uint32_t userId = 0;
        uint16_t positionId = 0;
    };

    // `wake`: lane 0's handler, woken when a row is noted (as RegistrationWriters).
    explicit LeftEndRows(CMutexedSignal* wake = nullptr) : RetriedRows(wake) {}

    // Card `cardId` (host order) went offline, its status row still says connected.
    void cardStatusFailed(uint16_t cardId);
    void cardStatusDone(uint16_t cardId);
    std::vector<uint16_t> failedCardStatuses();

    // Keyed by the pool row's number and user: a later end on the same key
    // replaces an earlier one, and a try of the earlier one leaves it.
    void positionFailed(const Position& position);
    void positionDone(const Position& position);
    std::vector<Position> failedPositions();

    // claimRetry, retryWaiting (RetriedRows): card status rows or positions wait.

private:
    bool rowsWaiting() override REQUIRES(m_mutex);

    std::set<uint16_t> m_cardStatuses GUARDED_BY(m_mutex);
    std::map<std::pair<int, uint32_t>, Position> m_positions GUARDED_BY(m_mutex);
};
