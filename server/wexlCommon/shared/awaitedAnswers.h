#pragma once
// The orders the server has sent to each connection and not yet seen
// answered. A gateway's answer counts only when an order it answers went to
// that same connection: the answer takes the oldest such order (with the same
// key, where the pair has one), and the handler reads what was asked from the
// order the server sent, never from the answer. Written by the send path
// (any thread), read by the database handler; forgotten with the connection.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Cmutex.h"

class AwaitedAnswers {
public:
    // Orders kept per connection; the oldest goes when a newer one comes.
    static constexpr size_t kPerConnection = 128;

    struct Order {
        uint8_t group = 0;
        uint8_t id = 0;
        std::vector<char> bytes;  // as it was sent, header first
        int requester = -1;       // the client whose message made the server send it
    };

    // While it lives, orders sent from this thread are noted as made for the
    // client on `socket` (the handler thread sets it around a handler).
    class OrderingClient {
    public:
        explicit OrderingClient(int socket);
        ~OrderingClient();
        OrderingClient(const OrderingClient&) = delete;
        OrderingClient& operator=(const OrderingClient&) = delete;

    private:
        int m_previous;
    };

    // Notes `message` sent to `socket` when it is an order a gateway answers.
    void noteSent(int socket, const char* message, uint16_t length);
    void noteSent(const std::vector<int>& sockets, const char* message, uint16_t length);

    // Whether group/id from a gateway is an answer to an order.
    static bool isAnswer(uint8_t group, uint8_t id);
    // The order the answer `message` from `socket` answers, taken out of the
    // awaited ones; none when the server did not ask this connection for it.
    std::optional<Order> take(int socket, const char* message, uint16_t length);

    // Whether group/id from a gateway reports on an order's progress (a
    // download's progress and completion), which it may send only after
    // such an order went to its connection.
    static bool isProgress(uint8_t group, uint8_t id);
    // The clients whose orders the progress follows; none when no such
    // order went to the connection.
    std::optional<std::set<int>> followsOrder(int socket, const char* message, uint16_t length);

    // The connection on `socket` has ended.
    void forget(int socket);

    // Orders awaited on `socket` (for tests and the dump).
    size_t awaited(int socket);

private:
    // Notes `message`, an order, as sent to `socket`.
    void noteLocked(int socket, const char* message, uint16_t length) REQUIRES(m_mutex);

    Cmutex m_mutex;
    std::map<int, std::deque<Order>> m_orders GUARDED_BY(m_mutex);
    // Every kind of order (group << 8 | id) a connection was sent, answered
    // or not, with the clients it was sent for.
    std::map<int, std::map<uint16_t, std::set<int>>> m_sent GUARDED_BY(m_mutex);
};
