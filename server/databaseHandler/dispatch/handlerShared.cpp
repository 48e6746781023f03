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

std::string sessionKey(const std::string& name)
{
    const size_t end = name.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

UserSessionTurn::UserSessionTurn(HandlerShared& shared, ModelLock& model, const std::string& named,
                                 const std::string& loggedIn)
    : m_shared(shared)
{
    for (const std::string& name : {named, loggedIn}) {
        std::string key = sessionKey(name);
        if (!key.empty()) m_names.insert(std::move(key));
    }
    // Rare (one user's logins or logouts at once): the other ends within its
    // own database work.
    while (!m_shared.sessionWork.begin(m_names)) {
        ModelAside aside(model);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
