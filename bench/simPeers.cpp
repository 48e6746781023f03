#include "simPeers.h"

#include <chrono>
#include <algorithm>
#include <cstring>

namespace simpeers {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kLoginLength = 194;
constexpr size_t kLoginResult = 130;
constexpr size_t kLogoutLength = 44;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Bytes loginMessage(uint8_t source, const std::string& user, const std::string& password)
{
    Bytes m(kLoginLength, 0);
    m[0] = 12;
    m[2] = source;
    m[3] = 1;
    std::memcpy(m.data() + 8, user.data(), std::min<size_t>(user.size(), 15));
    std::memcpy(m.data() + 24, password.data(), std::min<size_t>(password.size(), 15));
    std::memcpy(m.data() + 69, "4.8", 3);
    return m;
}

Bytes logoutMessage(const std::string& user)
{
    Bytes m(kLogoutLength, 0);
    m[0] = 12;
    m[1] = 1;
    m[3] = 1;
    std::memcpy(m.data() + 8, user.data(), std::min<size_t>(user.size(), 15));
    return m;
}

namespace {

constexpr size_t kRegistrationHead = 465;
constexpr size_t kRegistrationRecord = 58;
// Within a resource record of the registration.
constexpr size_t kRecordRadio = 22;     // the 12 bytes of radio details
constexpr size_t kRecordSipPhone = 34;
constexpr size_t kRecordPriority = 54;  // PTT priority
constexpr size_t kRecordType = 55;      // 0 radio, 1 work station, 9 voter
constexpr uint8_t kVoterType = 9;
constexpr uint8_t kFullDuplexBit = 0x04;
constexpr size_t kConDisconLength = 233;

void putBe16(Bytes& m, size_t at, uint16_t value)
{
    m[at] = static_cast<uint8_t>(value >> 8);
    m[at + 1] = static_cast<uint8_t>(value);
}

Bytes conDiscon(uint8_t id, uint16_t initiator, uint16_t recipient, const std::string& user)
{
    Bytes m(kConDisconLength, 0);
    m[1] = id;
    m[3] = 1;
    m[10] = 0;  // server flag clear: the server answers the dispatcher
    putBe16(m, 11, initiator);
    putBe16(m, 95, recipient);
    std::memcpy(m.data() + 185, user.data(), std::min<size_t>(user.size(), 15));
    return m;
}

}  // namespace

Bytes cardRegistration(unsigned card, unsigned psaps, unsigned countiesPerRegion, unsigned counties)
{
    constexpr unsigned kPerCard = 5;
    Bytes m(kRegistrationHead + kRegistrationRecord * kPerCard, 0);
    m[0] = 5;
    m[1] = 1;
    putBe16(m, 8, static_cast<uint16_t>(card));
    const unsigned psap = 1 + (card - 1) % psaps;
    const unsigned county = 1 + (psap - 1) % counties;
    const std::string psapName = "psap" + std::to_string(psap);
    std::memcpy(m.data() + 10, psapName.data(), psapName.size());
    putBe16(m, 30, static_cast<uint16_t>(county));
    putBe16(m, 32, static_cast<uint16_t>(1 + (county - 1) / countiesPerRegion));
    putBe16(m, 36, static_cast<uint16_t>(1 + card % 4));
    std::memcpy(m.data() + 150, "rel-1", 5);
    putBe16(m, 446, 4);
    m[450] = 2;
    m[458] = m[459] = m[460] = 0xff;
    m[464] = kPerCard;
    for (unsigned i = 0; i < kPerCard; ++i) {
        const unsigned res = (card - 1) * kPerCard + 1 + i;
        const size_t at = kRegistrationHead + kRegistrationRecord * i;
        putBe16(m, at, static_cast<uint16_t>(res));
        const std::string name = "res" + std::to_string(res);
        std::memcpy(m.data() + at + 2, name.data(), name.size());
        const unsigned position = (res - 1) % 20;
        if (position == 4 || position == 9 || position == 14) {
            m[at + kRecordType] = 1;
            const std::string phone = "5" + std::to_string(res);
            std::memcpy(m.data() + at + kRecordSipPhone, phone.data(), phone.size());
        } else if (position == 19) {
            m[at + kRecordType] = kVoterType;
        } else {
            // The radio details as stored: type, interface, RF mode, the
            // full-duplex flag, silence and PTT priority.
            m[at + kRecordRadio] = static_cast<uint8_t>(res % 4);
            m[at + kRecordRadio + 1] = static_cast<uint8_t>(res % 3);
            m[at + kRecordRadio + 5] = static_cast<uint8_t>(res % 2);
            m[at + kRecordRadio + 7] = res % 2 != 0 ? kFullDuplexBit : 0;
            m[at + kRecordRadio + 8] = static_cast<uint8_t>(res % 200);
            m[at + kRecordPriority] = static_cast<uint8_t>(res % 8);
        }
    }
    return m;
}

std::string cardAddress(unsigned card)
{
    return "127." + std::to_string(card / 250) + "." + std::to_string(card % 250) + ".1";
}

Bytes radioConnect(uint16_t initiator, uint16_t recipient, const std::string& user)
{
    return conDiscon(1, initiator, recipient, user);
}

Bytes radioDisconnect(uint16_t initiator, uint16_t recipient, const std::string& user)
{
    return conDiscon(0, initiator, recipient, user);
}

Bytes modeQuery() { return protoclient::message(18, 1, 6, 1, nullptr, 12); }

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

bool DispatchApp::login(const std::string& user, const std::string& password, int timeoutMs)
{
    if (!m_connection.sendFrame(loginMessage(kDispatcherSource, user, password))) return false;
    Bytes reply;
    if (!readUntil(12, 0, timeoutMs, &reply)) return false;
    if (reply.size() <= kLoginResult || reply[kLoginResult] != 0) return false;
    return readUntil(3, 22, timeoutMs);
}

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

bool DispatchApp::request(const Bytes& request, size_t resultAt, int timeoutMs)
{
    if (request.size() < 2 || !m_connection.sendFrame(request)) return false;
    Bytes reply;
    if (!readUntil(request[0], request[1], timeoutMs, &reply)) return false;
    return reply.size() > resultAt && reply[resultAt] == 0;
}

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
        ++m_seen;
        if (group == 0 || (!notice.empty() && notice[0] == group)) return true;
    }
}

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
