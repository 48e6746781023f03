/*
 * Plays the peers of a server over real connections: a dispatch application, an ACP client and a
 * gateway card. The free functions build the frames, deriving a card's whole registration from its
 * number, and the peer methods send them and read until the awaited group and id arrive or the
 * time is up. Frames read while waiting for another are dropped, so calls on one connection have
 * to follow the order in which the answers come. A wait has one deadline for all its frames, so
 * unrelated traffic does not prolong it.
 */
#include "simPeers.h"

#include <chrono>

#include "clientMessages.h"

namespace simpeers {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kLoginResult = protoclient::kLoginResultAt;
const std::string kClientVersion = "4.8";

// Clamped at 0, so a passed deadline never becomes a negative timeout.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Bytes loginMessage(uint8_t source, const std::string& user, const std::string& password)
{
    return protoclient::login(source, user, password, kClientVersion);
}

Bytes logoutMessage(const std::string& user) { return protoclient::logout(kDispatcherSource, user); }

// Cards count from 1, and psaps, counties and countiesPerRegion must not be 0. Card 7 with 4
// psaps, 3 counties and 2 counties per region lands in psap 3, county 3, region 2 and organization
// 4, with resources 31 to 35. Resource ids fit 16 bits up to card 13107.
Bytes cardRegistration(unsigned card, unsigned psaps, unsigned countiesPerRegion, unsigned counties)
{
    constexpr unsigned kPerCard = 5;
    constexpr uint8_t kVoterType = 9;
    constexpr uint8_t kFullDuplexBit = 0x04;
    protoclient::CardRegistration reg;
    reg.card = static_cast<uint16_t>(card);
    const unsigned psap = 1 + (card - 1) % psaps;
    const unsigned county = 1 + (psap - 1) % counties;
    reg.psap = "psap" + std::to_string(psap);
    reg.county = static_cast<uint16_t>(county);
    reg.region = static_cast<uint16_t>(1 + (county - 1) / countiesPerRegion);
    reg.organization = static_cast<uint16_t>(1 + card % 4);
    for (unsigned i = 0; i < kPerCard; ++i) {
        const unsigned res = (card - 1) * kPerCard + 1 + i;
        protoclient::RegisteredResource r;
        r.id = static_cast<uint16_t>(res);
        r.name = "res" + std::to_string(res);
        // The pattern repeats every four cards. The first four resources of a card are radios; its
        // fifth falls on 4, 9 or 14 and has a phone number, or on 19, for every fourth card, and
        // is a voter.
        const unsigned position = (res - 1) % 20;
        if (position == 4 || position == 9 || position == 14) {
            r.type = 1;
            r.sipPhone = "5" + std::to_string(res);
        } else if (position == 19) {
            r.type = kVoterType;
        } else {
            // The radio details as stored: type, interface, RF mode, the
            // full-duplex flag, silence and PTT priority.
            r.radioType = static_cast<uint8_t>(res % 4);
            r.radioInterface = static_cast<uint8_t>(res % 3);
            r.rfMode = static_cast<uint8_t>(res % 2);
            r.radioFlags = res % 2 != 0 ? kFullDuplexBit : 0;
            r.silenceMs = static_cast<uint8_t>(res % 200);
            r.priority = static_cast<uint8_t>(res % 8);
        }
        reg.resources.push_back(r);
    }
    return protoclient::cardRegistration(reg);
}

// Gives each card its own loopback address as long as card / 250 stays within 255, so below card
// 64000.
std::string cardAddress(unsigned card)
{
    return "127." + std::to_string(card / 250) + "." + std::to_string(card % 250) + ".1";
}

Bytes radioConnect(uint16_t initiator, uint16_t recipient, const std::string& user)
{
    return protoclient::connectCommand(1, initiator, recipient, user);
}

Bytes radioDisconnect(uint16_t initiator, uint16_t recipient, const std::string& user)
{
    return protoclient::connectCommand(0, initiator, recipient, user);
}

Bytes modeQuery() { return protoclient::modeQuery(); }

// False means the time ran out or the read gave something other than a frame. A frame shorter than
// two bytes has no group and id and is skipped.
bool DispatchApp::readUntil(uint8_t group, uint8_t id, int timeoutMs, Bytes* found)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes m;
    for (;;) {
        if (m_connection.readFrame(m, remainingMs(deadline)) != protoclient::ReadResult::Frame) return false;
        if (m.size() >= 2 && m[0] == group && m[1] == id) {
            if (found != nullptr) *found = std::move(m);
            return true;
        }
    }
}

// Two waits in a row, first for the result (0 is success), then for message 3/22, each with the
// full timeoutMs, so a login may take twice that.
bool DispatchApp::login(const std::string& user, const std::string& password, int timeoutMs)
{
    if (!m_connection.sendFrame(loginMessage(kDispatcherSource, user, password))) return false;
    Bytes reply;
    if (!readUntil(12, 0, timeoutMs, &reply)) return false;
    if (reply.size() <= kLoginResult || reply[kLoginResult] != 0) return false;
    return readUntil(3, 22, timeoutMs);
}

// Waits for the answer to a mode query sent behind the logout; true says that this answer came,
// not that a logout result was read.
bool DispatchApp::logout(const std::string& user, int timeoutMs)
{
    if (!m_connection.sendFrame(logoutMessage(user))) return false;
    return query(timeoutMs);
}

bool DispatchApp::query(int timeoutMs)
{
    if (!m_connection.sendFrame(modeQuery())) return false;
    return readUntil(18, 1, timeoutMs);
}

// Expects the reply under the request's own group and id, with 0 at resultAt for success; a reply
// too short to hold that byte counts as failure.
bool DispatchApp::request(const Bytes& request, size_t resultAt, int timeoutMs)
{
    if (request.size() < 2 || !m_connection.sendFrame(request)) return false;
    Bytes reply;
    if (!readUntil(request[0], request[1], timeoutMs, &reply)) return false;
    return reply.size() > resultAt && reply[resultAt] == 0;
}

// Unlike the dispatch login, one deadline covers both messages, and 3/22 ends the wait only once
// the result was accepted.
bool AcpClient::login(const std::string& user, const std::string& password, int timeoutMs)
{
    if (!m_connection.sendFrame(loginMessage(kAcpSource, user, password))) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes m;
    bool accepted = false;
    for (;;) {
        if (m_connection.readFrame(m, remainingMs(deadline)) != protoclient::ReadResult::Frame) return false;
        if (m.size() > kLoginResult && m[0] == 12 && m[1] == 0) {
            if (m[kLoginResult] != 0) return false;
            accepted = true;
        }
        if (accepted && m[0] == 3 && m[1] == 22) return true;
    }
}

bool AcpClient::nextNotice(Bytes& notice, uint8_t group, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_connection.readFrame(notice, remainingMs(deadline)) != protoclient::ReadResult::Frame) return false;
        // Counts skipped notices too, not just the one returned; group 0 takes the next frame
        // whatever it is.
        ++m_seen;
        if (group == 0 || (!notice.empty() && notice[0] == group)) return true;
    }
}

// Only the arrival of the reply is checked, not a result inside it.
bool CardPeer::registerWith(const Bytes& registration, uint8_t replyGroup, uint8_t replyId, int timeoutMs)
{
    if (!m_connection.sendFrame(registration)) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes m;
    for (;;) {
        if (m_connection.readFrame(m, remainingMs(deadline)) != protoclient::ReadResult::Frame) return false;
        if (m.size() >= 2 && m[0] == replyGroup && m[1] == replyId) return true;
    }
}

// An empty answer sends nothing and is not counted. stop is asked only after a command was
// handled, so on a quiet connection the deadline ends the loop.
size_t CardPeer::serve(const Answer& answer, int timeoutMs, const std::function<bool()>& stop)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t answered = 0;
    Bytes command;
    while (remainingMs(deadline) > 0) {
        if (m_connection.readFrame(command, remainingMs(deadline)) != protoclient::ReadResult::Frame) break;
        const Bytes reply = answer(command);
        if (!reply.empty()) {
            if (!m_connection.sendFrame(reply)) break;
            ++answered;
        }
        if (stop && stop()) break;
    }
    return answered;
}

}  // namespace simpeers
