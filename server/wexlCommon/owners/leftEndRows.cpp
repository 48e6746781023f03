/*
 * Holds the rows still to be written, card statuses by id and positions by descriptor number and
 * user, so noting a row twice keeps one. The lists handed out are copies: a row stays until its
 * done call.
 */
#include "leftEndRows.h"

void LeftEndRows::cardStatusFailed(uint16_t cardId)
{
    Noting noting(*this);
    m_cardStatuses.insert(cardId);
}

void LeftEndRows::cardStatusDone(uint16_t cardId)
{
    CmutexLock lock(m_mutex);
    m_cardStatuses.erase(cardId);
}

std::vector<uint16_t> LeftEndRows::failedCardStatuses()
{
    CmutexLock lock(m_mutex);
    return std::vector<uint16_t>(m_cardStatuses.begin(), m_cardStatuses.end());
}

void LeftEndRows::positionFailed(const Position& position)
{
    Noting noting(*this);
    m_positions[{position.ended.socket, position.userId}] = position;
}

bool LeftEndRows::rowsWaiting()
{
    return !m_cardStatuses.empty() || !m_positions.empty();
}

void LeftEndRows::positionDone(const Position& position)
{
    CmutexLock lock(m_mutex);
    const auto found = m_positions.find({position.ended.socket, position.userId});
    // The key can match while the end differs: if connection id 9 replaced id 8 on socket 5,
    // finishing 8 leaves 9 waiting.
    if (found != m_positions.end() && found->second.ended == position.ended) m_positions.erase(found);
}

std::vector<LeftEndRows::Position> LeftEndRows::failedPositions()
{
    CmutexLock lock(m_mutex);
    std::vector<Position> positions;
    for (const auto& entry : m_positions) positions.push_back(entry.second);
    return positions;
}
