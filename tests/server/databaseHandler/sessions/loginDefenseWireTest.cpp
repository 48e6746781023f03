// Every road to the password check over real TCP with the server's threads
// and the throwaway database: the short connect and disconnect (0/21, 0/20)
// count wrong passwords per user at the address and hold back a guessing
// address as the login does, and a flood of refused logins costs the
// database nothing.
#include <arpa/inet.h>

#include <string>
#include <thread>
#include <vector>

#include "utilities.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr size_t kShortLen = 192;
constexpr size_t kShortResultAt = 90;
constexpr uint16_t kCard = 4321;

// A short command (0/20 disconnect, 0/21 connect) naming `user` and
// `password` and no resources.
Bytes shortCommand(uint8_t id, const std::string& user, const std::string& password)
{
    Bytes m = header(kShortLen, 0, id, 1);
    out(m).text(15, 16, user);
    out(m).text(31, 16, password);
    return m;
}

class LoginDefenseWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        removeUsers(660, 679);
        exec("insert into wexl_group (group_id, group_name) values (902, 'defense-tests')");
    }
    void TearDown() override
    {
        removeUsers(660, 679);
        exec("delete from wexl_group where group_id = 902");
        WireFixture::TearDown();
    }
    void addUser(unsigned id, const std::string& name, const std::string& password)
    {
        WireFixture::addUser(id, name, password, 902, 0);
    }
    int8_t login(Connection& c, const std::string& name, const std::string& password)
    {
        EXPECT_TRUE(c.sendFrame(protoclient::login(6, name, password)));
        const Bytes reply = nextOf(c, 12, 0);
        return reply.size() == kLoginLen ? static_cast<int8_t>(reply[130]) : int8_t{99};
    }
    int8_t shortAnswer(Connection& c, uint8_t id, const std::string& name, const std::string& password)
    {
        EXPECT_TRUE(c.sendFrame(shortCommand(id, name, password)));
        const Bytes reply = nextOf(c, 0, id);
        return reply.size() == kShortLen ? static_cast<int8_t>(reply[kShortResultAt]) : int8_t{99};
    }
    long connectionsOpened()
    {
        return number("select variable_value from information_schema.global_status where variable_name='CONNECTIONS'");
    }
};

struct RoadCase {
    const char* name;
    uint8_t id;  // 20 short disconnect, 21 short connect
    friend void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }
};
class ShortCommandRoad : public LoginDefenseWire, public ::testing::WithParamInterface<RoadCase> {};

// A card (here one away from any confirmed address) guesses a user's
// password through short commands: the user is locked at the card's address
// after three wrong ones, for logins too, and only there; other users log in
// from that address, and the user logs in from its own.
TEST_P(ShortCommandRoad, CountsWrongPasswordsForTheUserAtTheSendersAddressOnly)
{
    const uint8_t id = GetParam().id;
    addUser(661, "admin3", "Secret1!");
    addUser(666, "neighbour", "Other1!!");
    Connection stranger = connectClient("127.0.0.7");
    card(kCard, serverSocketOf(stranger), "stranger");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shortAnswer(stranger, id, "admin3", "Wrong1!"), -32) << "guess " << i;
    // Locked there now: the right password too, before it is compared.
    EXPECT_EQ(shortAnswer(stranger, id, "admin3", "Secret1!"), -17);
    Connection loginThere = connectClient("127.0.0.7");
    EXPECT_EQ(login(loginThere, "admin3", "Secret1!"), -17);
    Connection neighbour = connectClient("127.0.0.7");
    EXPECT_EQ(login(neighbour, "neighbour", "Other1!!"), 0);
    EXPECT_EQ(shortAnswer(stranger, id, "neighbour", "Other1!!"), 0);

    Connection owner = connectClient("127.0.0.1");
    EXPECT_EQ(login(owner, "admin3", "Secret1!"), 0);
    Connection another = connectClient("127.0.0.8");
    card(kCard + 1, serverSocketOf(another), "another");
    EXPECT_EQ(shortAnswer(another, id, "admin3", "Secret1!"), 0);
    EXPECT_EQ(number("select login_failed_counter from user where user_id=661"), 0);
}

// Wrong passwords for five names through short commands hold the card's
// address back: its logins are refused the right password, another address is not.
TEST_P(ShortCommandRoad, HoldsBackAnAddressThatTriesFiveNames)
{
    const uint8_t id = GetParam().id;
    addUser(661, "admin3", "Secret1!");
    Connection stranger = connectClient("127.0.0.7");
    card(kCard, serverSocketOf(stranger), "stranger");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(shortAnswer(stranger, id, "ghost" + std::to_string(i), "Wrong1!"), -32) << "name " << i;
    EXPECT_EQ(shortAnswer(stranger, id, "admin3", "Secret1!"), -17);
    Connection loginThere = connectClient("127.0.0.7");
    EXPECT_EQ(login(loginThere, "admin3", "Secret1!"), -17);
    Connection another = connectClient("127.0.0.8");
    EXPECT_EQ(login(another, "admin3", "Secret1!"), 0);
    ASSERT_TRUE(eventually([&] { return alarms(159) == 1; }));
    EXPECT_EQ(alarmText(159), "Logins from address 127.0.0.7 are held back for 600 s - wrong logins for 5 user "
                              "names within 600 s");
}

INSTANTIATE_TEST_SUITE_P(Roads, ShortCommandRoad,
                         ::testing::Values(RoadCase{"short_disconnect", 20}, RoadCase{"short_connect", 21}),
                         [](const ::testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

// A user without groups: a short command with the right password answers
// -32 (the user reaches nothing) but is no wrong password. Only passwords
// that do not match count, and a right one ends the user's series there.
struct GrouplessCase {
    const char* name;
    uint8_t id;                           // 20 short disconnect, 21 short connect
    std::vector<const char*> passwords;   // in the order sent
    std::vector<int> answers;             // the result byte of each
    friend void PrintTo(const GrouplessCase& c, std::ostream* os) { *os << c.name; }
};
class GrouplessUser : public LoginDefenseWire, public ::testing::WithParamInterface<GrouplessCase> {};

TEST_P(GrouplessUser, RightShortCommandsNeverLockTheUser)
{
    const GrouplessCase& c = GetParam();
    ASSERT_EQ(c.passwords.size(), c.answers.size());
    addUser(663, "loner", "Secret1!");
    exec("delete from user_groups where user_id = 663");
    Connection sender = connectClient("127.0.0.7");
    card(kCard, serverSocketOf(sender), "gu-loner");
    for (size_t i = 0; i < c.passwords.size(); ++i)
        EXPECT_EQ(shortAnswer(sender, c.id, "loner", c.passwords[i]), c.answers[i]) << "command " << i;
    // The user's logins from that address follow the same count.
    const bool locked = !c.answers.empty() && c.answers.back() == -17;
    Connection loginThere = connectClient("127.0.0.7");
    EXPECT_EQ(login(loginThere, "loner", "Secret1!"), locked ? -17 : 0);
    EXPECT_EQ(alarms(159) > 0, locked) << "the lock's alarm";
}

constexpr const char* R = "Secret1!";
constexpr const char* W = "Wrong1!";

INSTANTIATE_TEST_SUITE_P(
    Roads, GrouplessUser,
    ::testing::Values(GrouplessCase{"connectRightFiveTimes", 21, {R, R, R, R, R}, {-32, -32, -32, -32, -32}},
                      GrouplessCase{"disconnectRightFiveTimes", 20, {R, R, R, R, R}, {-32, -32, -32, -32, -32}},
                      GrouplessCase{"connectRightEndsTheSeries", 21, {W, W, R, W, W, R}, {-32, -32, -32, -32, -32, -32}},
                      GrouplessCase{"disconnectRightEndsTheSeries", 20, {W, W, R, W, W, R},
                                    {-32, -32, -32, -32, -32, -32}},
                      GrouplessCase{"threeWrongStillLock", 21, {W, W, W, R}, {-32, -32, -32, -17}}),
    [](const ::testing::TestParamInfo<GrouplessCase>& i) { return std::string(i.param.name); });

// Wrong passwords on one road and on another add up at one address: for the
// user there, and for the address's names.
TEST_F(LoginDefenseWire, RoadsShareTheCounts)
{
    addUser(662, "admin4", "Secret1!");
    Connection stranger = connectClient("127.0.0.9");
    card(kCard, serverSocketOf(stranger), "stranger");
    EXPECT_EQ(shortAnswer(stranger, 21, "admin4", "Wrong1!"), -32);
    Connection loginThere = connectClient("127.0.0.9");
    EXPECT_EQ(login(loginThere, "admin4", "Wrong1!"), -32);
    EXPECT_EQ(shortAnswer(stranger, 20, "admin4", "Wrong1!"), -32);
    EXPECT_EQ(shortAnswer(stranger, 21, "admin4", "Secret1!"), -17);

    Connection guesser = connectClient("127.0.0.10");
    card(kCard + 1, serverSocketOf(guesser), "guesser");
    EXPECT_EQ(shortAnswer(guesser, 21, "ghost1", "Wrong1!"), -32);
    EXPECT_EQ(shortAnswer(guesser, 20, "ghost2", "Wrong1!"), -32);
    Connection guesserLogin = connectClient("127.0.0.10");
    EXPECT_EQ(login(guesserLogin, "ghost3", "Wrong1!"), -32);
    EXPECT_EQ(login(guesserLogin, "ghost4", "Wrong1!"), -32);
    EXPECT_EQ(shortAnswer(guesser, 21, "admin4", "Wrong1!"), -32);
    EXPECT_EQ(shortAnswer(guesser, 20, "admin4", "Secret1!"), -17);
    EXPECT_EQ(login(guesserLogin, "admin4", "Secret1!"), -17);
    Connection owner = connectClient("127.0.0.1");
    EXPECT_EQ(login(owner, "admin4", "Secret1!"), 0);
}

// Twenty connections from an address held back (it tried five names) send
// a thousand logins of a user. Each is answered -17 without the database: the handler runs
// no statement for them and opens no connection (the count is the database
// server's, shared with the tests beside this one, so the bound is far below
// one per login). Another user's login from elsewhere is answered while a
// second flood runs.
TEST_F(LoginDefenseWire, AFloodOfRefusedLoginsCostsTheDatabaseNothing)
{
    addUser(663, "target", "Secret1!");
    addUser(664, "other", "Other1!!");
    Connection first = connectClient("127.0.0.12");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(login(first, "ghost" + std::to_string(i), "Wrong1!"), -32);

    constexpr int kConnections = 20;
    constexpr int kEach = 50;
    std::vector<Connection> flood;
    for (int i = 0; i < kConnections; ++i) flood.push_back(connectClient("127.0.0.12"));
    auto send = [&] {
        for (int round = 0; round < kEach; ++round)
            for (Connection& c : flood) ASSERT_TRUE(c.sendFrame(protoclient::login(6, "target", "Secret1!")));
    };
    auto refusals = [&] {
        int refused = 0;
        for (Connection& c : flood)
            for (int round = 0; round < kEach; ++round) {
                const Bytes reply = nextOf(c, 12, 0);
                if (reply.size() == kLoginLen && static_cast<int8_t>(reply[130]) == -17) ++refused;
            }
        return refused;
    };
    const uint64_t statements = onHandler([&] { return handler_->database().statementsRun(); });
    const long before = connectionsOpened();
    send();
    EXPECT_EQ(refusals(), kConnections * kEach);
    EXPECT_EQ(onHandler([&] { return handler_->database().statementsRun(); }), statements);
    EXPECT_LT(connectionsOpened() - before, 500);

    send();
    Connection other = connectClient("127.0.0.1");
    EXPECT_EQ(login(other, "other", "Other1!!"), 0);
    EXPECT_EQ(refusals(), kConnections * kEach);
}

// A second login on a logged-in connection ends the first session and checks
// the password on the same database session: a wrong one is answered at once
// (a check on a session of its own once waited for the row the ending session
// had locked), and the connection holds no session after it.
TEST_F(LoginDefenseWire, AWrongSecondLoginOnALoggedInConnectionIsAnsweredAtOnce)
{
    addUser(665, "second", "Secret1!");
    Connection c = connectClient("127.0.0.14");
    ASSERT_EQ(login(c, "second", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(c, 3, 22).empty());
    const long long start = monotonicMs();
    EXPECT_EQ(login(c, "second", "Wrong1!"), -32);
    EXPECT_LT(monotonicMs() - start, 5000);
    EXPECT_EQ(number("select status from user where user_id=665"), 2);
    EXPECT_EQ(login(c, "second", "Secret1!"), 0);
}

}  // namespace
