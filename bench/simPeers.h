#pragma once
// Simulated peers of the server on the project's protocol client, for the
// load benchmark and its soak: dispatch applications that log in (12/0) and
// send requests, an ACP client that takes the notices the server pushes, and
// a gateway card that registers and answers the server's commands. Every
// wait is bounded by a time-out; a false result means the exchange failed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protoClient.h"

namespace simpeers {

using protoclient::Bytes;

// Login sources of the 12/0 header.
constexpr uint8_t kDispatcherSource = 0;
constexpr uint8_t kAcpSource = 6;

// The login (12/0) of `user` from a client of `source`.
Bytes loginMessage(uint8_t source, const std::string& user, const std::string& password);
// The logout (12/1) of `user`.
Bytes logoutMessage(const std::string& user);
// The server-mode query (18/1), answered from memory.
Bytes modeQuery();

// The registration (5/1) of generated card `card` of a network of `size`
// (see networkFixture.h): its PSAP, county, region and organization and its
// five resources with their radio details as stored, so the server finds
// nothing to change.
Bytes cardRegistration(unsigned card, unsigned psaps = 200, unsigned countiesPerRegion = 5, unsigned counties = 20);
// The loopback address a generated card connects from, the one stored for it.
std::string cardAddress(unsigned card);

// A dispatcher's connect (0/1) or disconnect (0/0) of two resources, in the
// form that asks the server for its answer (server flag 0).
Bytes radioConnect(uint16_t initiator, uint16_t recipient, const std::string& user);
Bytes radioDisconnect(uint16_t initiator, uint16_t recipient, const std::string& user);

// A dispatch application on one connection.
class DispatchApp {
public:
    explicit DispatchApp(protoclient::Connection connection) : m_connection(std::move(connection)) {}
    protoclient::Connection& connection() { return m_connection; }

    // Logs in and reads the download up to its end (3/22); false when the
    // login was refused or a frame did not come.
    bool login(const std::string& user, const std::string& password, int timeoutMs = 10000);
    // Logs out, then asks the server mode and waits for the answer: the
    // server handles a connection's frames in order, so the logout is done.
    bool logout(const std::string& user, int timeoutMs = 10000);
    // One server-mode query and its answer.
    bool query(int timeoutMs = 10000);
    // Sends `request` and waits for its answer (the frame of the same group
    // and id); false when none came or its result byte at `resultAt` is not 0.
    bool request(const Bytes& request, size_t resultAt, int timeoutMs = 10000);

private:
    // Reads up to the first frame of group/id; false on time-out or close.
    bool readUntil(uint8_t group, uint8_t id, int timeoutMs, Bytes* found = nullptr);

    protoclient::Connection m_connection;
};

// An ACP client: logs in as an administrator, then takes what the server
// pushes (alarms, routing and state notices).
class AcpClient {
public:
    explicit AcpClient(protoclient::Connection connection) : m_connection(std::move(connection)) {}
    protoclient::Connection& connection() { return m_connection; }
    bool login(const std::string& user, const std::string& password, int timeoutMs = 10000);
    // The next pushed frame within timeoutMs whose group is `group` (0: any);
    // others are counted and dropped. False on time-out.
    bool nextNotice(Bytes& notice, uint8_t group = 0, int timeoutMs = 10000);
    uint64_t noticesSeen() const { return m_seen; }

private:
    protoclient::Connection m_connection;
    uint64_t m_seen = 0;
};

// A gateway card on one connection: sends its registration and answers the
// server's commands with what `answer` makes of each (nothing when it
// returns an empty message).
class CardPeer {
public:
    using Answer = std::function<Bytes(const Bytes& command)>;
    CardPeer(protoclient::Connection connection, uint16_t cardId)
        : m_connection(std::move(connection)), m_cardId(cardId)
    {
    }
    protoclient::Connection& connection() { return m_connection; }
    uint16_t cardId() const { return m_cardId; }

    // Sends the registration message as given and waits for the first frame
    // of replyGroup/replyId (the server's acceptance); false when none came.
    bool registerWith(const Bytes& registration, uint8_t replyGroup, uint8_t replyId, int timeoutMs = 10000);
    // Answers commands for up to timeoutMs, until `stop` says so after a
    // command; the number of commands answered.
    size_t serve(const Answer& answer, int timeoutMs, const std::function<bool()>& stop);

private:
    protoclient::Connection m_connection;
    uint16_t m_cardId;
};

}  // namespace simpeers
