#pragma once
// What a card registering away from its confirmed address may leave in the
// alarm table: alarm 17 once per card and address an hour, and at most
// kPerCardPerHour of them per card an hour, whatever the number of addresses.
// The registration that finds the card's hour full gets one line saying so;
// the others leave nothing. Shared by the handler lanes, behind its own lock.
// Each card keeps at most kPerCardPerHour addresses, and only cards of the
// live model are noted.
#include <cstdint>
#include <map>
#include <unordered_map>

#include "CStdMutex.h"

class CawayRegistrations {
public:
    static constexpr unsigned kPerCardPerHour = 10;
    static constexpr long long kHourMs = 3600000;

    enum class Verdict {
        Alarm,  // store alarm 17 for this address
        Bound,  // the card's hour is full: store the one line that says so
        Quiet,  // store nothing
    };

    // Notes a registration of `cardId` (host order) from `address` at
    // monotonic time `nowMs`.
    Verdict note(uint16_t cardId, uint32_t address, long long nowMs) EXCLUDES(m_lock);

private:
    struct Card {
        std::map<uint32_t, long long> alarmed;  // address -> when its alarm was stored
        long long boundSaidMs = -1;              // when the bound's line was stored
    };
    static void forgetOld(Card& card, long long nowMs);
    CStdMutex m_lock;
    std::unordered_map<uint16_t, Card> m_cards GUARDED_BY(m_lock);
};
