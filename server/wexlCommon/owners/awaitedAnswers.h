#pragma once
// The orders the server has sent to gateways and not yet seen answered. An
// order is the ordered card's: kept under the card a registration bound the
// connection to (on whichever connection the card registers next, until the
// order's time runs out or the card is deleted), else under the connection
// it went to. A gateway's answer counts only when an order it answers went
// to its card (or, without a card, to that same connection): the answer takes
// the oldest such order (with the same key, where the pair has one), and the
// handler reads what was asked from the order the server sent, never from the
// answer. Each order names the login it was made for (LoginRef): the answer
// goes on to that login only, never to the next login on its connection.
// Written by the send path (any thread), read by the database handler.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Cmutex.h"
#include "connectionRef.h"
#include "loginRef.h"

class AwaitedAnswers : public LoginEnds {
public:
    // Orders kept per card (or per connection without a card); the oldest
    // goes when a newer one comes.
    static constexpr size_t kPerConnection = 128;
    // How long an order is awaited: its answer or its progress counts until
    // then. Each progress report that follows it gives it this long again, so
    // that a download the card reports on keeps going however slow.
    static constexpr int64_t kLifetimeMs = 60LL * 60 * 1000;

    // Milliseconds of a steady clock; tests pass one of their own.
    using Clock = std::function<int64_t()>;
    explicit AwaitedAnswers(Clock clock = steadyClock);
    static int64_t steadyClock();

    struct Order {
        uint8_t group = 0;
        uint8_t id = 0;
        std::vector<char> bytes;  // as it was sent, header first
        LoginRef requester;       // the login whose message made the server send it
        int64_t deadline = 0;     // on the clock: not awaited past it
    };

    // While it lives, orders sent from this thread are noted as made for the
    // login `requester` (the handler thread sets it around a handler).
    class OrderingClient {
    public:
        explicit OrderingClient(LoginRef requester);
        ~OrderingClient();
        OrderingClient(const OrderingClient&) = delete;
        OrderingClient& operator=(const OrderingClient&) = delete;

    private:
        LoginRef m_previous;
    };

    // Notes `message` sent to `gateway` when it is an order a gateway answers.
    void noteSent(ConnectionRef gateway, const char* message, uint16_t length);
    void noteSent(const std::vector<ConnectionRef>& gateways, const char* message, uint16_t length);

    // Whether group/id from a gateway is an answer to an order.
    static bool isAnswer(uint8_t group, uint8_t id);
    // The order the answer `message` from `gateway` answers, taken out of the
    // awaited ones; none when the server did not ask its card (or, without a
    // card, this connection) for it.
    std::optional<Order> take(ConnectionRef gateway, const char* message, uint16_t length);

    // Whether group/id from a gateway reports on an order's progress (a
    // download's progress and completion), which it may send only after
    // such an order went to its card.
    static bool isProgress(uint8_t group, uint8_t id);
    // The logins whose orders the progress follows; none when no such order
    // went to the card (or connection).
    std::optional<std::set<LoginRef>> followsOrder(ConnectionRef gateway, const char* message, uint16_t length);

    // A registration bound `connection` to card `card` (network order): the
    // card's orders are awaited from it now, and from no connection before.
    void bindCard(ConnectionRef connection, uint16_t card);
    // The card was deleted: what was asked of it is forgotten.
    void forgetCard(uint16_t card);

    // The connection has ended: what was asked of it (not of its card, which
    // may register again elsewhere) is forgotten, and no login of it is a
    // requester of what was asked of others.
    void forget(ConnectionRef connection);
    // A login has ended (LoginEnds): it is no requester any more. An order
    // still awaited keeps its connection only, so that its answer is handled
    // and then dropped with a trace line instead of reaching a later login.
    void loginEnded(const LoginRef& login) override;

    // Orders awaited from `gateway`'s card or connection (for tests and the dump).
    size_t awaited(ConnectionRef gateway);
    // Orders awaited from card `card` (network order).
    size_t awaitedOfCard(uint16_t card);

private:
    // What orders are kept under: a card, or a connection no card is bound to.
    struct Addressee {
        bool isCard = false;
        uint16_t card = 0;
        ConnectionRef connection;
        friend bool operator<(const Addressee& a, const Addressee& b)
        {
            if (a.isCard != b.isCard) return a.isCard < b.isCard;
            if (a.isCard) return a.card < b.card;
            return a.connection < b.connection;
        }
    };
    // Every kind of order an addressee was sent, answered or not.
    struct Kind {
        std::set<LoginRef> requesters;
        int64_t deadline = 0;
    };

    Addressee addresseeOf(ConnectionRef gateway) const REQUIRES(m_mutex);
    // Notes `message`, an order, as sent to `gateway`.
    void noteLocked(ConnectionRef gateway, const char* message, uint16_t length) REQUIRES(m_mutex);
    // Drops what has run out of time, at most once a minute.
    void sweepLocked(int64_t now) REQUIRES(m_mutex);

    Clock m_clock;
    Cmutex m_mutex;
    std::map<Addressee, std::deque<Order>> m_orders GUARDED_BY(m_mutex);
    // Every kind of order (group << 8 | id) an addressee was sent, with the
    // logins it was sent for.
    std::map<Addressee, std::map<uint16_t, Kind>> m_sent GUARDED_BY(m_mutex);
    // The card each card connection registered as, and back.
    std::map<ConnectionRef, uint16_t> m_cardOf GUARDED_BY(m_mutex);
    std::map<uint16_t, ConnectionRef> m_connectionOf GUARDED_BY(m_mutex);
    int64_t m_lastSweep GUARDED_BY(m_mutex) = 0;
};
