#pragma once
// What the handler lanes keep together: the limits on a peer's logins, on an
// account's wrong passwords and on the lines a peer's failures and refusals
// write. A guesser or a flood spread over connections that fall to different
// lanes meets one count. Each limiter has its own lock.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "CStdMutex.h"
#include "accountLock.h"
#include "alarmAllowance.h"
#include "awayRegistrations.h"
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

// A user's name as the user table compares it (trailing spaces ignored).
std::string sessionKey(const std::string& name);

// The users whose login or logout runs now, on any lane, by name (as the
// database compares them: byte for byte, trailing spaces ignored).
class UsersInSessionWork {
public:
    // Takes the turn of every name in `names`, or of none (false) while one
    // of them is taken.
    bool begin(const std::set<std::string>& names) EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        for (const std::string& name : names)
            if (m_names.count(name) != 0) return false;
        m_names.insert(names.begin(), names.end());
        return true;
    }
    void end(const std::set<std::string>& names) EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        for (const std::string& name : names) m_names.erase(name);
    }

private:
    CStdMutex m_lock;
    std::set<std::string> m_names GUARDED_BY(m_lock);
};

// The connections (by socket, with their connection id) whose card registered
// away from its confirmed address. Shared: a connection's frames may be
// served on more than one lane. A mark ends with the card's relation to the
// connection (unbindCardConnections): the connection is a stranger then.
class AwayCardConnections {
public:
    void note(int socket, uint64_t connectionId, bool away) EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        if (away)
            m_connections[socket] = connectionId;
        else
            m_connections.erase(socket);
    }
    bool away(int socket, uint64_t connectionId) EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        auto found = m_connections.find(socket);
        return found != m_connections.end() && found->second == connectionId;
    }

private:
    CStdMutex m_lock;
    std::map<int, uint64_t> m_connections GUARDED_BY(m_lock);
};

struct HandlerShared {
    CloginLimiter loginLimiter;            // the guesser rule, per origin (address or mobile number)
    CaccountLock accountLock;              // wrong passwords per user and origin
    CrefusalLimiter refusals;              // failed and refused messages' lines, per peer
    CrefusalLimiter loginLines;            // refused logins' lines, per peer
    CrefusalLimiter foreignRecords;        // lines of reports naming another card's resources
    CrefusalLimiter strangerCardMessages;  // lines of cards away from their confirmed address
    CrefusalLimiter registrationAlarms;    // alarms of strangers and of such cards, per address
    AlarmAllowance alarmAllowance;         // alarms of a confirmed card or a logged-in connection
    CawayRegistrations awayRegistrations;  // alarm 17 of cards away from their confirmed address
    AwayCardConnections awayCards;
    // A card's reports that add history rows, per card and message in each
    // minute (the bound is the message table's).
    CrefusalLimiter cardHistoryReports{60000};
    CardsInRegistration registering;
    UsersInSessionWork sessionWork;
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

// A login's or logout's turn, for a scope, for the users it names (the one
// the message names and the one the connection is logged in as; empty names
// count for none): waits, with the live model let go (`model`, when this
// thread holds it), while a login or logout of one of them runs. Such a
// unit commits with the model let go; a unit of the same user that reads
// that user's own rows (its sessions) with the model held reads them only
// once the other's commit has landed.
class UserSessionTurn {
public:
    UserSessionTurn(HandlerShared& shared, ModelLock& model, const std::string& named, const std::string& loggedIn);
    ~UserSessionTurn() { m_shared.sessionWork.end(m_names); }
    UserSessionTurn(const UserSessionTurn&) = delete;
    UserSessionTurn& operator=(const UserSessionTurn&) = delete;

private:
    HandlerShared& m_shared;
    std::set<std::string> m_names;
};
