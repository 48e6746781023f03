/*
 * Matches what a gateway sends back with the orders the server sent it, and remembers which login
 * asked. noteSent() files each order twice: a full copy in m_orders, which take() removes when the
 * matching answer arrives, and an entry per kind of order in m_sent, which followsOrder() reads
 * for progress reports and leaves in place. Both are keyed by the card once bindCard() has tied
 * the connection to one, else by the connection. One mutex guards the maps; the methods ending in
 * Locked and addresseeOf() expect it held. The requester comes from a thread-local that
 * OrderingClient sets for its lifetime.
 */
#include "awaitedAnswers.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <ctime>
#include <iterator>

#include "wexlMsgHeader.h"

namespace {

// An answer a gateway sends and the orders of the server it may answer. Where
// `keyLength` is not 0, the answer and its order carry the same bytes at
// `keyAt` (the voter, the radio, the resource the order was about).
struct Pair {
    uint8_t group;
    uint8_t answer;
    uint8_t orders[4];  // ids in the same group; 0 ends the list unless first
    uint8_t orderCount;
    uint16_t keyAt;
    uint16_t keyLength;
    uint16_t radioAt = 0;  // a second key, 2 bytes (the one radio of 15/31)
};

// The voter radio list (15/28 order, 15/30 answer; 15/31 order, 15/32
// answer) names its voter at 122, and 15/31 its one radio at 226; the radio
// removal (15/33) its voter and radio at 121; the alias download (23/3) its
// first resource at 198.
constexpr Pair kPairs[] = {
    {MSG_GROUP_SIP, 20, {20}, 1, 0, 0},
    {MSG_GROUP_SYSTEM_CALLS, 5, {5}, 1, 0, 0},
    {MSG_GROUP_SYSTEM_CALLS, 6, {6}, 1, 0, 0},
    {MSG_GROUP_SYSTEM_CALLS, 7, {7}, 1, 0, 0},
    {MSG_GROUP_SYSTEM_CALLS, 8, {8}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 5, {5}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 7, {7}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 10, {10}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 12, {12}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 15, {15}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 16, {16}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 21, {21}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 25, {25}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 27, {27}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 30, {30}, 1, 0, 0},
    {MSG_GROUP_CONFIG_WEXL_SYS, 22, {24}, 1, 0, 0},
    {MSG_GROUP_CONFIG_WEXL_SYS, 30, {28}, 1, 122, 2},
    {MSG_GROUP_CONFIG_WEXL_SYS, 32, {31}, 1, 122, 2, 226},
    {MSG_GROUP_CONFIG_WEXL_SYS, 33, {33}, 1, 121, 4},
    {MSG_GROUP_CONFIG_WEXL_SYS, 34, {34}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, 4, {4}, 1, 0, 0},
    {MSG_GROUP_DA_LOAD_RELEASE, 4, {4}, 1, 0, 0},
    {MSG_GROUP_DA_LOAD_RELEASE, 6, {6}, 1, 0, 0},
    {MSG_GROUP_SYSTEM_UPDATES, 3, {3}, 1, 198, 2},
    {MSG_GROUP_SYSTEM_UPDATES, 12, {12}, 1, 0, 0},
    {MSG_GROUP_BSI, 22, {22}, 1, 0, 0},
    {MSG_GROUP_BSI, 26, {26}, 1, 0, 0},
    {MSG_GROUP_BSI, 27, {19, 20, 21, 26}, 4, 0, 0},
    {MSG_GROUP_VOZO_SYSTEM_CONFIG, 4, {4}, 1, 0, 0},
};

// Reports of a download's progress and completion, and the orders they
// follow.
constexpr Pair kProgress[] = {
    {MSG_GROUP_GU_LOAD_RELEASE, 9, {5, 7}, 2, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 23, {21}, 1, 0, 0},
    {MSG_GROUP_GU_LOAD_RELEASE, 24, {5, 7, 21}, 3, 0, 0},
    {MSG_GROUP_DA_LOAD_RELEASE, 8, {4, 6}, 2, 0, 0},
    {MSG_GROUP_SYSTEM_UPDATES, 13, {12}, 1, 0, 0},
};

// The tables by group and id, built once: every message handled and every
// frame sent to a gateway asks them.
struct Index {
    // Indexed by group * 256 + id, so 15/30 is slot 3870 and 65536 slots cover every two-byte
    // pair. A null slot means the id is no answer.
    std::array<const Pair*, 1 << 16> answers{};
    std::array<const Pair*, 1 << 16> progress{};
    std::bitset<1 << 16> orders;

    Index()
    {
        for (const Pair& pair : kPairs) {
            answers[pair.group << 8 | pair.answer] = &pair;
            // Only the orders of kPairs are marked. An order named in kProgress must also stand in
            // kPairs, as each now does, or noteSent() would ignore it and its progress would
            // follow nothing.
            for (uint8_t i = 0; i < pair.orderCount; ++i) orders.set(pair.group << 8 | pair.orders[i]);
        }
        for (const Pair& pair : kProgress) progress[pair.group << 8 | pair.answer] = &pair;
    }
};

const Index& index()
{
    static const Index built;
    return built;
}

const Pair* progressOf(uint8_t group, uint8_t id)
{
    return index().progress[group << 8 | id];
}

const Pair* pairOfAnswer(uint8_t group, uint8_t id)
{
    return index().answers[group << 8 | id];
}

bool isOrder(uint8_t group, uint8_t id)
{
    return index().orders.test(group << 8 | id);
}

// An order goes to a gateway: the server's replies to clients carry the
// same ids towards the clients' kinds.
bool orderSent(const char* message, uint16_t length)
{
    if (message == nullptr || length < sizeof(WEXLCHeader)) return false;
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    return header->msgDest == MSG_PEER_DA_OR_GU && isOrder(header->groupID, header->MsgID);
}

// Per thread, so threads sending orders at the same time keep their requesters apart. Outside an
// OrderingClient scope it is a default LoginRef.
thread_local LoginRef tOrderingClient;

// How often what ran out of time is looked for beyond the addressee at hand.
constexpr int64_t kSweepEveryMs = 60 * 1000;

}  // namespace

int64_t AwaitedAnswers::steadyClock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds on a clock that setting the date does not move, so deadlines keep their length:
    // 12 s and 345678901 ns give 12345.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

AwaitedAnswers::AwaitedAnswers(Clock clock) : m_clock(std::move(clock)) {}

// Keeps the outer requester so that nested scopes restore it in turn. The object must be destroyed
// on the thread that made it, because the variable is thread-local.
AwaitedAnswers::OrderingClient::OrderingClient(LoginRef requester) : m_previous(tOrderingClient)
{
    tOrderingClient = requester;
}

AwaitedAnswers::OrderingClient::~OrderingClient()
{
    tOrderingClient = m_previous;
}

bool AwaitedAnswers::isAnswer(uint8_t group, uint8_t id)
{
    return pairOfAnswer(group, id) != nullptr;
}

// Reads m_cardOf, so the mutex must be held. For a bound connection the result carries only the
// card, which lets orders sent over the card's earlier connection be found from its present one.
AwaitedAnswers::Addressee AwaitedAnswers::addresseeOf(ConnectionRef gateway) const
{
    Addressee addressee;
    auto card = m_cardOf.find(gateway);
    if (card != m_cardOf.end()) {
        addressee.isCard = true;
        addressee.card = card->second;
    } else {
        addressee.connection = gateway;
    }
    return addressee;
}

void AwaitedAnswers::noteSent(ConnectionRef gateway, const char* message, uint16_t length)
{
    // This test touches no shared map, so frames that are not orders never take the mutex.
    if (!orderSent(message, length) || gateway.id == 0) return;
    CmutexLock lock(m_mutex);
    noteLocked(gateway, message, length);
}

void AwaitedAnswers::noteSent(const std::vector<ConnectionRef>& gateways, const char* message, uint16_t length)
{
    if (!orderSent(message, length)) return;
    CmutexLock lock(m_mutex);
    for (const ConnectionRef& gateway : gateways)
        if (gateway.id != 0) noteLocked(gateway, message, length);
}

void AwaitedAnswers::noteLocked(ConnectionRef gateway, const char* message, uint16_t length)
{
    const int64_t now = m_clock();
    sweepLocked(now);
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    const Addressee addressee = addresseeOf(gateway);
    Kind& kind = m_sent[addressee][static_cast<uint16_t>(header->groupID << 8 | header->MsgID)];
    // A full set turns further requesters away, while the full deque below drops its oldest order
    // instead. An order whose requester is refused here is still filed.
    if (kind.requesters.size() < kPerConnection) kind.requesters.insert(tOrderingClient);
    kind.deadline = now + kLifetimeMs;
    std::deque<Order>& orders = m_orders[addressee];
    if (orders.size() >= kPerConnection) orders.pop_front();
    // The same order sent twice makes two entries, each used up by its own answer. The bytes are
    // copied because take() later compares keys inside them.
    orders.push_back(Order{header->groupID, header->MsgID, std::vector<char>(message, message + length),
                           tOrderingClient, now + kLifetimeMs});
}

void AwaitedAnswers::sweepLocked(int64_t now)
{
    // A last sweep of 0 lets the first call through. Sweeping happens only when an order is noted,
    // so take() and followsOrder() must check deadlines themselves.
    if (now - m_lastSweep < kSweepEveryMs && m_lastSweep != 0) return;
    m_lastSweep = now;
    for (auto addressee = m_orders.begin(); addressee != m_orders.end();) {
        std::deque<Order>& orders = addressee->second;
        orders.erase(std::remove_if(orders.begin(), orders.end(), [now](const Order& o) { return o.deadline <= now; }),
                     orders.end());
        addressee = orders.empty() ? m_orders.erase(addressee) : std::next(addressee);
    }
    for (auto addressee = m_sent.begin(); addressee != m_sent.end();) {
        auto& kinds = addressee->second;
        for (auto kind = kinds.begin(); kind != kinds.end();)
            kind = kind->second.deadline <= now ? kinds.erase(kind) : std::next(kind);
        addressee = kinds.empty() ? m_sent.erase(addressee) : std::next(addressee);
    }
}

// Removes and returns the oldest live order that this answer fits, with its bytes and requester.
// The result is empty when the message is no answer, is too short for its key, or fits no live
// order. Since the order is used up, a repeated answer needs a second order to match.
std::optional<AwaitedAnswers::Order> AwaitedAnswers::take(ConnectionRef gateway, const char* message, uint16_t length)
{
    if (message == nullptr || length < sizeof(WEXLCHeader)) return std::nullopt;
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    const Pair* pair = pairOfAnswer(header->groupID, header->MsgID);
    if (pair == nullptr) return std::nullopt;
    const bool keyed = pair->keyLength != 0;
    // For 15/30 the key is bytes 122 and 123, so 124 bytes must be there before memcmp reads them.
    if (keyed && length < pair->keyAt + pair->keyLength) return std::nullopt;
    CmutexLock lock(m_mutex);
    const int64_t now = m_clock();
    auto found = m_orders.find(addresseeOf(gateway));
    if (found == m_orders.end()) return std::nullopt;
    std::deque<Order>& orders = found->second;
    for (auto order = orders.begin(); order != orders.end(); ++order) {
        if (order->deadline <= now) continue;
        if (order->group != pair->group) continue;
        if (std::find(pair->orders, pair->orders + pair->orderCount, order->id) == pair->orders + pair->orderCount)
            continue;
        if (keyed && (order->bytes.size() < pair->keyAt + pair->keyLength ||
                      std::memcmp(order->bytes.data() + pair->keyAt, message + pair->keyAt, pair->keyLength) != 0))
            continue;
        // 15/32 must also agree on the radio at bytes 226 and 227, so both messages need 228
        // bytes. This tells apart two orders for one voter but different radios.
        if (pair->radioAt != 0 && (length < pair->radioAt + 2u || order->bytes.size() < pair->radioAt + 2u ||
                                   std::memcmp(order->bytes.data() + pair->radioAt, message + pair->radioAt, 2) != 0))
            continue;
        // Moved out first, because erase() destroys the element. Erasing the map entry then
        // destroys the deque itself, so `orders` must not be used afterwards.
        Order taken = std::move(*order);
        orders.erase(order);
        if (orders.empty()) m_orders.erase(found);
        return taken;
    }
    return std::nullopt;
}

bool AwaitedAnswers::isProgress(uint8_t group, uint8_t id)
{
    return progressOf(group, id) != nullptr;
}

// Collects the logins to tell about a progress report. No value means no live order explains the
// report; an empty set means the order is live but its requesters' connections have gone. It goes
// by m_sent, so progress is still recognised after take() has used up the order's answer.
std::optional<std::set<LoginRef>> AwaitedAnswers::followsOrder(ConnectionRef gateway, const char* message,
                                                               uint16_t length)
{
    if (message == nullptr || length < sizeof(WEXLCHeader)) return std::nullopt;
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    const Pair* pair = progressOf(header->groupID, header->MsgID);
    if (pair == nullptr) return std::nullopt;
    CmutexLock lock(m_mutex);
    const int64_t now = m_clock();
    const Addressee addressee = addresseeOf(gateway);
    auto sent = m_sent.find(addressee);
    if (sent == m_sent.end()) return std::nullopt;
    std::optional<std::set<LoginRef>> requesters;
    for (uint8_t i = 0; i < pair->orderCount; ++i) {
        auto kind = sent->second.find(static_cast<uint16_t>(pair->group << 8 | pair->orders[i]));
        if (kind == sent->second.end() || kind->second.deadline <= now) continue;
        if (!requesters.has_value()) requesters.emplace();
        // Report 24 of the gateway release group follows orders 5, 7 and 21, so the requesters of
        // whichever are live are merged.
        requesters->insert(kind->second.requesters.begin(), kind->second.requesters.end());
        // The card reports on it: the order, and its awaited answer, live on.
        kind->second.deadline = now + kLifetimeMs;
        auto orders = m_orders.find(addressee);
        if (orders == m_orders.end()) continue;
        for (Order& order : orders->second)
            if (order.group == pair->group && order.id == pair->orders[i] && order.deadline > now)
                order.deadline = now + kLifetimeMs;
    }
    return requesters;
}

// Keeps m_cardOf and m_connectionOf exact inverses, one card to one connection. If card 7 moves
// from connection A to B, A's entry is erased; if B held card 9 before, the entry for 9 goes too.
// Otherwise A would still resolve to card 7 and reach its orders.
void AwaitedAnswers::bindCard(ConnectionRef connection, uint16_t card)
{
    if (!connection.valid()) return;
    CmutexLock lock(m_mutex);
    auto earlier = m_connectionOf.find(card);
    if (earlier != m_connectionOf.end() && earlier->second != connection) m_cardOf.erase(earlier->second);
    auto was = m_cardOf.find(connection);
    if (was != m_cardOf.end() && was->second != card) m_connectionOf.erase(was->second);
    m_cardOf[connection] = card;
    m_connectionOf[card] = connection;
}

// Drops the card's orders and progress records along with its binding. A connection still open
// afterwards counts as an addressee of its own.
void AwaitedAnswers::forgetCard(uint16_t card)
{
    CmutexLock lock(m_mutex);
    Addressee addressee;
    addressee.isCard = true;
    addressee.card = card;
    m_orders.erase(addressee);
    m_sent.erase(addressee);
    auto bound = m_connectionOf.find(card);
    if (bound != m_connectionOf.end()) {
        m_cardOf.erase(bound->second);
        m_connectionOf.erase(bound);
    }
}

void AwaitedAnswers::forget(ConnectionRef connection)
{
    CmutexLock lock(m_mutex);
    Addressee addressee;
    addressee.connection = connection;
    m_orders.erase(addressee);
    m_sent.erase(addressee);
    // Its card's orders stay the card's: awaited from its next connection.
    auto card = m_cardOf.find(connection);
    if (card != m_cardOf.end()) {
        auto back = m_connectionOf.find(card->second);
        if (back != m_connectionOf.end() && back->second == connection) m_connectionOf.erase(back);
        m_cardOf.erase(card);
    }
    // As a requester: progress of its logins' orders has no one left to
    // reach. (An order still awaited keeps its requester: its answer is
    // handled, and relayed to no one, since that connection has gone.)
    for (auto& gateway : m_sent)
        for (auto& kind : gateway.second) {
            std::set<LoginRef>& requesters = kind.second.requesters;
            // The range covers every generation of this connection and relies on LoginRef sorting
            // by connection before generation. The kind stays even with an empty set, so
            // followsOrder() still recognises its reports.
            requesters.erase(requesters.lower_bound(LoginRef{connection, 0}),
                             requesters.upper_bound(LoginRef{connection, UINT64_MAX}));
        }
}

// Replaces the requester instead of dropping the order, so the gateway's answer still finds its
// match while the ended login is no longer named as the one who asked.
void AwaitedAnswers::loginEnded(const LoginRef& login)
{
    if (login.generation == 0) return;
    CmutexLock lock(m_mutex);
    for (auto& gateway : m_sent)
        for (auto& kind : gateway.second)
            if (kind.second.requesters.erase(login) != 0) kind.second.requesters.insert(login.ended());
    for (auto& gateway : m_orders)
        for (Order& order : gateway.second)
            if (order.requester == login) order.requester = login.ended();
}

// Counts what is stored without looking at deadlines, so an expired order is included until a
// sweep removes it.
size_t AwaitedAnswers::awaited(ConnectionRef gateway)
{
    CmutexLock lock(m_mutex);
    auto found = m_orders.find(addresseeOf(gateway));
    return found == m_orders.end() ? 0 : found->second.size();
}

size_t AwaitedAnswers::awaitedOfCard(uint16_t card)
{
    CmutexLock lock(m_mutex);
    Addressee addressee;
    addressee.isCard = true;
    addressee.card = card;
    auto found = m_orders.find(addressee);
    return found == m_orders.end() ? 0 : found->second.size();
}
