/*
 * Decides per card and address whether a registration leaves an alarm. Under the lock, note()
 * first lets forgetOld() drop what is an hour old, then tests the address, the card's ten places
 * and the bound mark, in that order. A Quiet verdict renews no time, so repeated registrations do
 * not postpone the next alarm.
 */
#include "awayRegistrations.h"

void CawayRegistrations::forgetOld(Card& card, long long nowMs)
{
    for (auto it = card.alarmed.begin(); it != card.alarmed.end();) {
        if (nowMs - it->second >= kHourMs)
            it = card.alarmed.erase(it);
        else
            ++it;
    }
    if (card.boundSaidMs >= 0 && nowMs - card.boundSaidMs >= kHourMs) card.boundSaidMs = -1;
}

CawayRegistrations::Verdict CawayRegistrations::note(uint16_t cardId, uint32_t address, long long nowMs)
{
    CStdMutexLock lock(m_lock);
    Card& card = m_cards[cardId];
    forgetOld(card, nowMs);
    if (card.alarmed.count(address) != 0) return Verdict::Quiet;
    if (card.alarmed.size() < kPerCardPerHour) {
        card.alarmed.emplace(address, nowMs);
        return Verdict::Alarm;
    }
    if (card.boundSaidMs >= 0) return Verdict::Quiet;
    card.boundSaidMs = nowMs;
    return Verdict::Bound;
}
