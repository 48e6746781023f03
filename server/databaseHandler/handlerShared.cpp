#include "handlerShared.h"

#include <chrono>
#include <thread>

#include "modelLock.h"

CardRegistrationTurn::CardRegistrationTurn(HandlerShared& shared, ModelLock& model, uint16_t cardId)
    : m_shared(shared), m_cardId(cardId)
{
    // Rare (one card from two connections at once): the other registration
    // ends within its own database work.
    while (!m_shared.registering.begin(m_cardId)) {
        ModelAside aside(model);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
