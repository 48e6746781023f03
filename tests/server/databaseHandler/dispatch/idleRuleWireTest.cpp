// The idle rule over real TCP through the server's threads, on the throwaway
// database, with the login time cut to two seconds: a connection that has
// said who it is (a gateway card, a workstation card, a software-only
// position, a logged-in client) stays however long it is silent; one that
// never says it, or stops being identified (its card registered on another
// connection, a logout), is closed once the login time has passed since.
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "wireFixture.h"

namespace {

using namespace wirefixture;
using Clock = std::chrono::steady_clock;

constexpr int kLimitSeconds = 2;
constexpr int kLimitMs = kLimitSeconds * 1000;
constexpr unsigned kGateway = 7;
constexpr unsigned kDesk = 8;
constexpr unsigned kPositionUser = 660;

class IdleRule : public WireFixture {
protected:
    void SetUp() override
    {
        // Read by the receive thread when it starts, in the fixture's SetUp.
        common_.confServerData.loginTimeoutSeconds = kLimitSeconds;
        WireFixture::SetUp();
        if (HasFatalFailure()) return;
        addGainesville();
        for (unsigned card : {kGateway, kDesk}) {
            exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values (" +
                 std::to_string(card) + ", '127.0.0.1', '127.0.0.1', '', 100, 5)");
            exec("insert into res_element (res_id, res_name, res_type, card_id) values (" +
                 std::to_string(card * 16 + 1) + ", 'res" + std::to_string(card * 16 + 1) + "', 1, " +
                 std::to_string(card) + ")");
            exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(card * 16 + 1) + ", 1)");
        }
        removeUsers(kPositionUser, kPositionUser + 1);
        addUser(kPositionUser, "swpos", "Secret1!", 1, kDispatcherType);
        exec("update user_info set psap_id=100, organization_id=5 where user_id=" + std::to_string(kPositionUser));
        addUser(kPositionUser + 1, "admin2", "Secret2!", 1);
        exec("delete from sw_only_res_id where res_id between 4090 and 4099");
        exec("insert into sw_only_res_id (res_id) values (4090)");
        ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0);
    }
    void TearDown() override
    {
        exec("delete from res_groups");
        exec("delete from wexl_card_versions");
        exec("delete from sw_only_res_id where res_id between 4090 and 4099");
        exec("delete from sw_only_user_profile where user_id=" + std::to_string(kPositionUser));
        removeUsers(kPositionUser, kPositionUser + 1);
        WireFixture::TearDown();
        exec("delete from wexl_group where group_id = 1");
    }
    // Registers `card` on `c` and waits for its clock (5/0), the end of its answer.
    static void registerCard(Connection& c, unsigned card, bool workstation)
    {
        ASSERT_TRUE(c.sendFrame(registration(card, {card * 16 + 1}, workstation, workstation ? "alice" : "")));
        ASSERT_FALSE(nextOf(c, 5, 0).empty()) << "card " << card << " registered";
    }
    // Logs `name` in as an ACP; the result of its 12/0.
    static int logIn(Connection& c, const std::string& name, const std::string& password)
    {
        if (!c.sendFrame(protoclient::login(6, name, password))) return 1;
        const Bytes reply = nextOf(c, 12, 0);
        return reply.size() > protoclient::kLoginResultAt ? static_cast<int8_t>(reply[protoclient::kLoginResultAt])
                                                          : 1;
    }
    // Logs the software-only position in; the result of its profile reply (26/1).
    static int logInPosition(Connection& c)
    {
        Bytes m = protoclient::login(9, "swpos", "Secret1!");
        m[186] = 44;
        if (!c.sendFrame(m)) return 1;
        const Bytes reply = nextOf(c, 26, 1);
        return reply.size() > 14 ? in(reply).u16(12) : 1;
    }
    // Reads what comes until `c` is closed or `ms` have passed; true when closed.
    static bool closedWithin(Connection& c, int ms) { return c.waitClosed(ms); }
    long cardStatus(unsigned card)
    {
        return number("select card_status+0 from wexl_card_status where card_id=" + std::to_string(card));
    }
};

TEST_F(IdleRule, IdentifiedConnectionsStaySilentPastTheLoginTimeAStrangerIsClosed)
{
    Connection gateway = connectClient();
    Connection desk = connectClient();
    Connection position = connectClient();
    Connection acp = connectClient();
    Connection stranger = connectClient();
    ASSERT_NO_FATAL_FAILURE(registerCard(gateway, kGateway, false));
    ASSERT_NO_FATAL_FAILURE(registerCard(desk, kDesk, true));
    ASSERT_EQ(logInPosition(position), 0);
    ASSERT_EQ(logIn(acp, "admin2", "Secret2!"), 0);

    EXPECT_TRUE(closedWithin(stranger, kLimitMs + 3000)) << "a connection that never says who it is";
    // Past twice the login time from every accept, nothing else is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs));
    struct Held {
        const char* what;
        Connection* connection;
    };
    for (const Held& held : {Held{"gateway card", &gateway}, Held{"workstation card", &desk},
                             Held{"software-only position", &position}, Held{"logged-in ACP", &acp}})
        EXPECT_FALSE(closedWithin(*held.connection, 0)) << held.what;
    EXPECT_EQ(cardStatus(kGateway), 1) << "the gateway card is still connected";
    EXPECT_EQ(cardStatus(kDesk), 1) << "the workstation card is still connected";
}

// A stranger that keeps frames on their way (registrations of a card the
// database lacks, refused one after another) puts its closing off by one
// login time at most.
TEST_F(IdleRule, AStrangerKeepingFramesOnTheirWayIsClosedAllTheSame)
{
    Connection stranger = connectClient("127.0.0.9");
    const Bytes refused = registration(99, {99 * 16 + 1});
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(4 * kLimitMs + 5000);
        while (!stop && Clock::now() < until)
            if (!stranger.sendFrame(refused)) break;
    });
    const Clock::time_point accepted = Clock::now();
    // The log's debug copy goes to standard output.
    ::testing::internal::CaptureStdout();
    const bool closed = closedWithin(stranger, 4 * kLimitMs + 3000);
    const std::string log = ::testing::internal::GetCapturedStdout();
    stop = true;
    flood.join();
    EXPECT_TRUE(closed) << "still open while it floods";
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - accepted).count(),
              2 * kLimitMs + 2500);
    EXPECT_NE(log.find("connection from 127.0.0.9 socket"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("closed: no login or registration within 2 s"), std::string::npos);
}

// The connection a card left, the one whose card was deleted, and the one
// that logged out, have to say who they are again: each is closed a login
// time after its loss, not before, however long ago it first identified itself.
enum class Loss { CardMoves, CardDeleted, LogsOut };
struct LossCase {
    const char* name;
    Loss how;
    bool workstation;
    friend void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }
};

class IdentityLost : public IdleRule, public ::testing::WithParamInterface<LossCase> {};

TEST_P(IdentityLost, TheConnectionGetsAFreshDeadlineFromTheLoss)
{
    const LossCase& loss = GetParam();
    const bool card = loss.how != Loss::LogsOut;
    Connection first = connectClient();
    if (card)
        ASSERT_NO_FATAL_FAILURE(registerCard(first, kGateway, loss.workstation));
    else
        ASSERT_EQ(logIn(first, "admin2", "Secret2!"), 0);
    // Its first deadline passes while it is identified.
    EXPECT_FALSE(closedWithin(first, kLimitMs + 1000));

    Connection second = connectClient();
    if (loss.how == Loss::CardDeleted) {
        // An operator's configuration tool deletes the card while it is online.
        ASSERT_TRUE(second.sendFrame(protoclient::login(3, "admin2", "Secret2!")));
        ASSERT_FALSE(nextOf(second, 12, 0).empty());
    }
    const Clock::time_point lost = Clock::now();
    if (loss.how == Loss::CardMoves) {
        ASSERT_NO_FATAL_FAILURE(registerCard(second, kGateway, loss.workstation));
    } else if (loss.how == Loss::CardDeleted) {
        ASSERT_TRUE(second.sendFrame(cardDelete(kGateway)));
        const Bytes done = nextOf(second, 15, 0);
        ASSERT_EQ(done.size(), 14u);
        EXPECT_EQ(done[8], 0) << "the card is deleted";
    } else {
        ASSERT_TRUE(first.sendFrame(protoclient::logout(6, "admin2")));
        ASSERT_TRUE(second.sendFrame(protoclient::modeQuery()));  // the stranger beside it
    }
    EXPECT_TRUE(closedWithin(first, kLimitMs + 4000)) << "closed once its fresh login time ran out";
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost).count();
    EXPECT_GE(after, kLimitMs - 500) << "not before a login time has passed since the loss";
    if (loss.how == Loss::CardMoves) {
        EXPECT_FALSE(closedWithin(second, 1000)) << "the card's new connection stays";
        EXPECT_EQ(cardStatus(kGateway), 1) << "the card is still connected on its new connection";
    }
}

INSTANTIATE_TEST_SUITE_P(Losses, IdentityLost,
                         ::testing::Values(LossCase{"GatewayCardMoves", Loss::CardMoves, false},
                                           LossCase{"WorkstationCardMoves", Loss::CardMoves, true},
                                           LossCase{"GatewayCardDeleted", Loss::CardDeleted, false},
                                           LossCase{"WorkstationCardDeleted", Loss::CardDeleted, true},
                                           LossCase{"ClientLogsOut", Loss::LogsOut, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
