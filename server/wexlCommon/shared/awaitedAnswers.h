#pragma once
// The orders the server has sent to each connection and not yet seen
// answered. A gateway's answer counts only when an order it answers went to
// that same connection: the answer takes the oldest such order (with the same
// key, where the pair has one), and the handler reads what was asked from the
// order the server sent, never from the answer. Written by the send path
// (any thread), read by the database handler; forgotten with the connection.
// Gateways and requesters are named as connections (ConnectionRef), not by
// descriptor number: what was asked of, or for, one connection is never
// taken for the next one on its number.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Cmutex.h"
#include "connectionRef.h"

class AwaitedAnswers {
public:
    // Orders kept per connection; the oldest goes when a newer one comes.
    static constexpr size_t kPerConnection = 128;

    struct Order {
        uint8_t group = 0;
        uint8_t id = 0;
        std::vector<char> bytes;  // as it was sent, header first
        ConnectionRef requester;  // the client whose message made the server send it
    };

    // While it lives, orders sent from this thread are noted as made for the
    // client connection `requester` (the handler thread sets it around a
    // handler).
    class OrderingClient {
    public:
        explicit OrderingClient(ConnectionRef requester);
        ~OrderingClient();
        OrderingClient(const OrderingClient&) = delete;
        OrderingClient& operator=(const OrderingClient&) = delete;

    private:
        ConnectionRef m_previous;
    };

    // Notes `message` sent to `gateway` when it is an order a gateway answers.
    void noteSent(ConnectionRef gateway, const char* message, uint16_t length);
    void noteSent(const std::vector<ConnectionRef>& gateways, const char* message, uint16_t length);

    // Whether group/id from a gateway is an answer to an order.
    static bool isAnswer(uint8_t group, uint8_t id);
    // The order the answer `message` from `gateway` answers, taken out of the
    // awaited ones; none when the server did not ask this connection for it.
    std::optional<Order> take(ConnectionRef gateway, const char* message, uint16_t length);

    // Whether group/id from a gateway reports on an order's progress (a
    // download's progress and completion), which it may send only after
    // such an order went to its connection.
    static bool isProgress(uint8_t group, uint8_t id);
    // The clients whose orders the progress follows; none when no such
    // order went to the connection.
    std::optional<std::set<ConnectionRef>> followsOrder(ConnectionRef gateway, const char* message, uint16_t length);

    // The connection has ended: what was asked of it is forgotten, and it
    // is no longer a requester of what was asked of others.
    void forget(ConnectionRef connection);

    // Orders awaited from `gateway` (for tests and the dump).
    size_t awaited(ConnectionRef gateway);

private:
    // Notes `message`, an order, as sent to `gateway`.
    void noteLocked(ConnectionRef gateway, const char* message, uint16_t length) REQUIRES(m_mutex);

    Cmutex m_mutex;
    std::map<ConnectionRef, std::deque<Order>> m_orders GUARDED_BY(m_mutex);
    // Every kind of order (group << 8 | id) a connection was sent, answered
    // or not, with the clients it was sent for.
    std::map<ConnectionRef, std::map<uint16_t, std::set<ConnectionRef>>> m_sent GUARDED_BY(m_mutex);
};
