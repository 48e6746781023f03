#pragma once
// What the handler lanes keep together: the limits on a peer's logins, on an
// account's wrong passwords and on the lines a peer's failures and refusals
// write. A guesser or a flood spread over connections that fall to different
// lanes meets one count. Each limiter has its own lock.
#include <cstdint>
#include <set>

#include "CStdMutex.h"
#include "accountLock.h"
#include "loginLimiter.h"
#include "refusalLimiter.h"

class ModelLock;

// The cards whose registration runs now, on any lane.
class CardsInRegistration {
public:
    // Takes the card's turn; false when a registration of it runs.
    bool begin(uint16_t cardId) EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        return m_cards.insert(cardId).second;
    }
    void end(uint16_t cardId) EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        m_cards.erase(cardId);
    }

private:
    CStdMutex m_lock;
    std::set<uint16_t> m_cards GUARDED_BY(m_lock);
};

struct HandlerShared {
    CloginLimiter loginLimiter;            // wrong logins per source address
    CaccountLock accountLock;              // wrong passwords per user and origin
    CrefusalLimiter refusals;              // failed and refused messages' lines, per peer
    CrefusalLimiter loginLines;            // refused logins' lines, per peer
    CrefusalLimiter foreignRecords;        // lines of reports naming another card's resources
    CrefusalLimiter strangerCardMessages;  // lines of cards away from their confirmed address
    CrefusalLimiter strangerOffline;       // offline alarms of cards not at their confirmed address
    CrefusalLimiter registrationAlarms;    // registration alarms of such cards
    CardsInRegistration registering;
};

// A card's turn to register, for a scope: waits, with the live model let go
// (`model`, when this thread holds it), while another registration of the
// card runs, so that this one reads what that one committed.
class CardRegistrationTurn {
public:
    CardRegistrationTurn(HandlerShared& shared, ModelLock& model, uint16_t cardId);
    ~CardRegistrationTurn() { m_shared.registering.end(m_cardId); }
    CardRegistrationTurn(const CardRegistrationTurn&) = delete;
    CardRegistrationTurn& operator=(const CardRegistrationTurn&) = delete;

private:
    HandlerShared& m_shared;
    const uint16_t m_cardId;
};
