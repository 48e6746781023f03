// Logins, logouts, users, system parameters and territory with the server's
// threads in this process over real TCP and the throwaway database: every
// client logs in through 12/0 as it would in the field.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "log.h"
#include "msgLogin.h"
#include "msgKeys.h"
#include "msgUser.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// User ids 600 to 699, user names that start with newbie, and group 901 are reserved for these
// tests. They are deleted before a test as well as after it, so rows left by a run that broke off
// cannot get in the way of the next one. A new test should keep its users inside that range, or
// they outlive it.
class LoginWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        // Cleaning comes before the insert because group 901 may still be there from a run that
        // never reached TearDown.
        cleanUsers();
        exec("insert into wexl_group (group_id, group_name) values (901, 'login-tests')");
    }
    void TearDown() override
    {
        // Some tests here set read_only globally, and that setting belongs to the database server,
        // not to a connection, so it would stay on for the tests that follow. It goes back to 0
        // before cleanUsers because the deletes there could be refused while it is still on.
        exec("set global read_only=0");
        cleanUsers();
        WireFixture::TearDown();
    }
    void cleanUsers()
    {
        removeUsers(600, 699);
        // Users created over the wire by 13/0 get their id from the server, so it may lie outside
        // 600 to 699. They are found by name instead, which is why such tests use names beginning
        // with newbie.
        exec("delete from user where user_name like 'newbie%'");
        exec("delete from wexl_group where group_id = 901");
    }
    // A user of 0-based type `type` in the test group.
    void addUser(unsigned id, const std::string& name, const std::string& password, int type = 0)
    {
        // The group is fixed to 901 here. The type is counted from 0 while the database counts
        // from 1: a user added with type 1 reads back as user_type+0 = 2, which the tests that
        // query the column rely on.
        WireFixture::addUser(id, name, password, 901, type);
    }
    // Frames up to the first of group/id (included); empty when it never comes.
    static std::vector<Bytes> until(Connection& c, uint8_t group, uint8_t id)
    {
        // The frames passed on the way are kept in order of arrival with the wanted one last.
        // Callers read the reply with back() and search the rest to learn what came before it.
        std::vector<Bytes> got;
        for (;;) {
            Bytes m = next(c);
            // A wait that runs out throws away what was collected, so an empty result means that
            // the wanted frame did not come, even if others did. A partial download can therefore
            // not be mistaken for a complete one.
            if (m.empty()) return {};
            got.push_back(m);
            if (m[0] == group && m[1] == id) return got;
        }
    }
    // Logs in and returns the 12/0 reply (empty when none came).
    Bytes login(Connection& c, uint8_t source, const std::string& name, const std::string& password)
    {
        // A test may declare a bare Connection and let the first login connect it. Tests that need
        // a certain source address, or the server's socket number before the login, connect it
        // themselves, and the open connection is then used as it is. A second call on the same
        // object logs in again over the same connection.
        if (!c.open()) c = connectClient();
        // This has to be EXPECT_TRUE: the ASSERT macros return without a value and do not compile
        // in a function that returns Bytes. A failed send is recorded, and the caller's check of
        // the reply ends the test.
        EXPECT_TRUE(c.sendFrame(protoclient::login(source, name, password)));
        return nextOf(c, 12, 0);
    }
    long sessionRows(int appType)
    {
        return number("select count(*) from omc_registration where app_type+0=" + std::to_string(appType) +
                      " or app_type=" + std::to_string(appType));
    }
    std::string text(const std::string& sql)
    {
        // Gives the first column of the first row. No row yields a marker text, so a failed
        // comparison tells a missing row from an empty value. The string is built from pointer and
        // length, so zero bytes inside a value do not cut it short.
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    // Alarm frames (11/14) of `code` that reach `c` before it falls quiet.
    static int alarmFramesOf(Connection& c, int code)
    {
        // Reading goes on until nothing arrives for kQuietMs, and that wait starts anew after each
        // frame. Frames of other kinds are read and dropped, so they are gone for later checks on
        // this connection. The size test comes before the read of the two-byte code at offset 8,
        // which needs ten bytes.
        int count = 0;
        for (Bytes m = next(c, kQuietMs); !m.empty(); m = next(c, kQuietMs))
            if (m[0] == 11 && m[1] == 14 && m.size() >= 10 && in(m).u16(8) == code) ++count;
        return count;
    }
    uint8_t loginKindOf(int sock)
    {
        // The server's threads run in this process and change clientMap while the test looks at
        // it, so the map is read under its lock. The kind is returned by value and stays usable
        // after the guard is gone.
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap[sock].loginKind;
    }
};

// --- the login table ---

struct KindCase {
    const char* name;
    // The sender kind written into the login. The reply repeats it in byte 3, and after an
    // accepted login the server holds it as the connection's loginKind.
    uint8_t source;
    bool download;  // streamed its lists up to 3/22
    int userType;   // one the kind is granted to
    // GoogleTest finds this function through the argument's type and uses it to print the
    // parameter. Without it a failure would show the raw bytes of the struct instead of the case's
    // name.
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};
class LoginKinds : public LoginWire, public ::testing::WithParamInterface<KindCase> {};

// Follows one accepted login per kind from the reply through the download to the server's state.
// The frames are checked first and the session last, because the row and the kind may be set after
// the final frame has gone out.
TEST_P(LoginKinds, IsAnsweredRegisteredAndStreamedItsLists)
{
    const KindCase& k = GetParam();
    addUser(601, "kim", "Secret1!", k.userType);
    Connection c = connectClient();
    // The server's own number for this connection. Session rows and clientMap entries are looked
    // up by it, so it is the link between what the client sees and what the server stored.
    const int sock = serverSocketOf(c);
    const Bytes reply = login(c, k.source, "kim", "Secret1!");
    ASSERT_EQ(reply.size(), kLoginLen);
    // The result byte is signed but Bytes holds unsigned values, hence the cast. A refusal of -32,
    // for example, travels as 224 and would not compare equal to -32 without it.
    EXPECT_EQ(static_cast<int8_t>(reply[130]), 0);
    EXPECT_EQ(reply[3], k.source);
    // Bytes 24 to 39 are the 16-byte password field of the login, which comes back in the reply.
    // It must be cleared on the way, also when the login is accepted.
    for (size_t i = 24; i < 40; ++i) EXPECT_EQ(reply[i], 0) << "password byte " << i;
    if (k.download) {
        const std::vector<Bytes> lists = until(c, 3, 22);
        ASSERT_FALSE(lists.empty());
        // The closing 3/22 names the user it was streamed for from byte 8 on. The size is checked
        // next to the text because the string is built up to its terminating zero, which has to
        // lie inside the frame.
        EXPECT_EQ(lists.back().size(), 24u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(lists.back().data()) + 8), "kim");
        // The password is looked for at each offset where eight bytes still fit, not just at known
        // fields, so a copy anywhere in the download is found. Frames shorter than eight bytes
        // skip the inner loop.
        for (const Bytes& m : lists)
            for (size_t i = 0; i + 8 <= m.size(); ++i) EXPECT_NE(std::memcmp(m.data() + i, "Secret1!", 8), 0);
    }
    // For the kinds without a download the reply is the last frame the test waits for, and it can
    // arrive before the session row is visible. Polling bridges that gap.
    EXPECT_TRUE(eventually([&] { return liveRows(sock) == 1; }));
    EXPECT_TRUE(eventually([&] { return loginKindOf(sock) == k.source; }));
}

TEST_F(LoginWire, AUserWithoutGroupsIsRecordedUnderItsOwnId)
{
    addUser(602, "loner", "Secret1!");
    // addUser has put the user into group 901, so the membership is taken away again to get a user
    // that belongs to no group.
    exec("delete from user_groups where user_id=602");
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    const Bytes reply = login(c, 6, "loner", "Secret1!");
    ASSERT_EQ(reply.size(), kLoginLen);
    ASSERT_EQ(static_cast<int8_t>(reply[130]), 0);
    EXPECT_TRUE(eventually([&] { return number("select count(*) from omc_registration where id=" +
                                               std::to_string(sock) + " and user_id=602") == 1; }));
    c.close();
    // The session ends into the history under the same user.
    EXPECT_TRUE(eventually([&] { return number("select count(*) from omc_registration_history where id=" +
                                               std::to_string(sock) + " and user_id=602") == 1; }));
    exec("delete from omc_registration_history where user_id=602");
}

// The last function turns the case's name into part of the test's name. GoogleTest accepts
// letters, digits and underscores there and wants each name once, which sets the form of the names
// in the tables of this file.
INSTANTIATE_TEST_SUITE_P(Kinds, LoginKinds,
                         ::testing::Values(KindCase{"acp", 6, true, 0}, KindCase{"config_tool", 3, true, 1},
                                           KindCase{"dispatcher", 0, true, 3}, KindCase{"csc", 7, false, 0},
                                           KindCase{"csc_of_a_dispatcher", 7, false, 9}),
                         [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

struct RefusalCase {
    const char* name;
    int userType;
    std::string password;
    const char* setup;  // SQL run before the login, or ""
    int8_t result;
    int alarm;          // 0: none
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};
class LoginRefusals : public LoginWire, public ::testing::WithParamInterface<RefusalCase> {};

// A refused login must leave no trace but its reply and its alarm: no list follows, no session row
// appears and the connection stays without a login kind. The password field is cleared in the
// refusal too.
TEST_P(LoginRefusals, AreAnsweredWithTheirCodeAndNoSession)
{
    const RefusalCase& r = GetParam();
    addUser(602, "lee", "Secret1!", r.userType);
    // Looks at the first character, so an empty string means that there is no SQL to run.
    if (*r.setup) exec(r.setup);
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    const Bytes reply = login(c, 6, "lee", r.password);
    ASSERT_EQ(reply.size(), kLoginLen);
    EXPECT_EQ(static_cast<int8_t>(reply[130]), r.result);
    for (size_t i = 24; i < 40; ++i) EXPECT_EQ(reply[i], 0) << "password byte " << i;
    EXPECT_TRUE(quiet(c));  // no lists
    EXPECT_EQ(liveRows(sock), 0);
    EXPECT_EQ(loginKindOf(sock), ClientData::kNoLogin);
    if (r.alarm != 0) EXPECT_TRUE(eventually([&] { return alarms(r.alarm) == 1; }));
    // Counted after the wait for the refusal's own alarm. Asked at once, a zero could just mean
    // that nothing had been stored yet.
    EXPECT_EQ(alarms(63), 0);
}

// The two dispatcher cases send the right password, so their -84 comes from the user's type (3 and
// 9), which login kind 6 is not granted to. The first case is the reverse: type 0 may use the
// kind, and -32 comes from the password.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LoginRefusals,
    ::testing::Values(RefusalCase{"wrong_password", 0, "Wrong1!", "", -32, 158},
                      RefusalCase{"dispatcher_type_acp", 3, "Secret1!", "", -84, 158},
                      RefusalCase{"dispatcher_type_9_acp", 9, "Secret1!", "", -84, 158}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// --- what a connection without a login can make the server do ---

TEST_F(LoginWire, RefusedLoginsOfAConnectionWithoutLoginRaiseAtMostTenAlarmsInTenSeconds)
{
    addUser(601, "kim", "Secret1!");
    Connection acp = connectClient();
    ASSERT_EQ(static_cast<int8_t>(login(acp, 6, "kim", "Secret1!").at(130)), 0);
    // The watcher's own download is read to its end first, and the count after it drains what is
    // left. That leaves its connection empty, so the later count holds just what the stranger
    // caused.
    ASSERT_FALSE(until(acp, 3, 22).empty());
    EXPECT_EQ(alarmFramesOf(acp, 158), 0);

    Connection stranger = connectClient();
    // Thirty different names on one connection, so the limit on alarms cannot be reached by
    // counting per user. The answers are not limited: the loop insists on a full reply to each
    // login.
    for (int i = 0; i < 30; ++i) {
        const Bytes reply = login(stranger, 6, "nobody" + std::to_string(i), "Wrong1!");
        ASSERT_EQ(reply.size(), kLoginLen) << "login " << i;
        // The exact code is left open. Wrong logins for several names from one address lead to a
        // hold, as the SharedAddress cases show, and the answer then changes from -32 to -17.
        ASSERT_NE(static_cast<int8_t>(reply[130]), 0);
    }
    const int sent = alarmFramesOf(acp, 158);
    // Both bounds matter: zero alarms would hide the refusals, and more than ten would let a
    // stranger flood the watchers. The stored rows are bounded separately from the frames, since
    // sending and storing are two effects.
    EXPECT_GE(sent, 1);
    EXPECT_LE(sent, 10);
    EXPECT_GE(alarms(158), 1);
    EXPECT_LE(alarms(158), 10);
}

// --- wrong logins per user at an address, and the guesser rule per address ---

struct GuessCase {
    const char* name;
    std::vector<const char*> guessers;  // the source address of each wrong login, in order
    // Runs in step with guessers: answers[i] belongs to the login from guessers[i]. A case has to
    // give both lists the same length, because the loop indexes this one by the position in the
    // other.
    std::vector<int8_t> answers;        // what each is answered
    friend void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.name; }
};
class WrongLoginsPerAddress : public LoginWire, public ::testing::WithParamInterface<GuessCase> {};

// No combination of guessing addresses keeps the user out from another
// address: the right password logs in from a third address and from the
// server's own host, and the user's row records nothing.
TEST_P(WrongLoginsPerAddress, NeverLockTheUserOutFromAnotherAddress)
{
    const GuessCase& g = GetParam();
    addUser(601, "admin2", "Secret1!");
    // Holding the connections in a vector keeps the earlier ones open while later guesses are
    // made. The guesses thus come from several live connections, and the counting cannot depend on
    // a connection being reused or closed.
    std::vector<Connection> strangers;
    for (size_t i = 0; i < g.guessers.size(); ++i) {
        strangers.push_back(connectClient(g.guessers[i]));
        const Bytes reply = login(strangers.back(), 6, "admin2", "Wrong1!");
        ASSERT_EQ(reply.size(), kLoginLen) << "guess " << i;
        EXPECT_EQ(static_cast<int8_t>(reply[130]), g.answers[i]) << "guess " << i;
    }
    // The failures are counted in the running server by user and address. A counter in the user's
    // row would apply wherever the user logs in from, which is what these cases rule out.
    EXPECT_EQ(number("select login_failed_counter from user where user_id=601"), 0);
    for (const char* address : {"127.0.0.9", "127.0.0.1"}) {
        Connection admin = connectClient(address);
        EXPECT_EQ(static_cast<int8_t>(login(admin, 6, "admin2", "Secret1!").at(130)), 0) << address;
    }
    // A guesser's own address keeps the user locked after its third wrong login.
    if (std::count(g.guessers.begin(), g.guessers.end(), g.guessers.back()) >= 3) {
        // Reached when the last guessing address made at least three guesses. With one guess from
        // each of three addresses the count is 1 and this part is skipped; with two addresses of
        // three guesses it is 3 for the last one. The right password is then refused there with
        // -17, although it was just accepted from two other addresses.
        Connection again = connectClient(g.guessers.back());
        EXPECT_EQ(static_cast<int8_t>(login(again, 6, "admin2", "Secret1!").at(130)), -17);
    }
}

// The third wrong login is itself still answered -32, and the lock shows from the next one on. Ten
// guesses from one address therefore give three times -32 and seven times -17, while six guesses
// split over two addresses give -32 throughout, as each address has a count of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongLoginsPerAddress,
    ::testing::Values(
        GuessCase{"three_from_one_stranger", {"127.0.0.2", "127.0.0.2", "127.0.0.2"}, {-32, -32, -32}},
        GuessCase{"ten_from_one_stranger",
                  std::vector<const char*>(10, "127.0.0.2"),
                  {-32, -32, -32, -17, -17, -17, -17, -17, -17, -17}},
        GuessCase{"two_strangers_three_times_each",
                  {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.60", "127.0.0.60", "127.0.0.60"},
                  {-32, -32, -32, -32, -32, -32}},
        GuessCase{"one_guess_from_each_of_three", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, {-32, -32, -32}}),
    [](const ::testing::TestParamInfo<GuessCase>& i) { return std::string(i.param.name); });

// People behind one address (a NAT, a card relaying consoles) and a guesser
// there, each login on a connection of its own. Users desk1..desk10 have the
// password Secret1!; ghost names belong to nobody.
struct LoginStep {
    const char* from;  // the source address
    std::string user;
    bool right;     // the user's password, or a wrong one
    int8_t answer;  // the 12/0 result
};
using LoginSteps = std::vector<LoginStep>;

// The left list is taken by value, so a chain of sums appends to a copy and leaves the operands
// alone. Order matters: the steps are replayed one after another against counts that the server
// keeps between them.
LoginSteps operator+(LoginSteps a, const LoginSteps& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Names desk1 to desk10 belong to user ids 670 to 679, which the test adds. The ghost names have
// the same signature, so that spray can take either function as its source of names.
std::string desk(int i) { return "desk" + std::to_string(i); }
std::string ghost(int i) { return "ghost" + std::to_string(i); }
// Wrong logins from `from` for `names` first..last, the first `answered` of
// them answered -32 and the rest -17.
LoginSteps spray(const char* from, std::string (*names)(int), int first, int last, int answered)
{
    LoginSteps steps;
    // The position within the range decides the expected answer. spray(from, desk, 1, 10, 5)
    // expects -32 for desk1 to desk5, where i - first runs from 0 to 4, and -17 for desk6 to
    // desk10. With answered = 0 the whole range is expected to be refused with -17.
    for (int i = first; i <= last; ++i)
        steps.push_back({from, names(i), false, static_cast<int8_t>(i - first < answered ? -32 : -17)});
    return steps;
}
LoginSteps repeat(int count, const LoginStep& step) { return LoginSteps(static_cast<size_t>(count), step); }

// Twenty wrong logins over ten names from one address, twice the five names that bring a hold in
// other cases. No hold is expected, because the right login of a user follows its two typos before
// the next name starts. Two wrong passwords also stay below the three that lock a user.
LoginSteps tenMistypeTwiceThenLogIn()
{
    LoginSteps steps;
    for (int i = 1; i <= 10; ++i)
        steps = steps + LoginSteps{{"127.0.0.40", desk(i), false, -32},
                                   {"127.0.0.40", desk(i), false, -32},
                                   {"127.0.0.40", desk(i), true, 0}};
    return steps;
}

struct SharedAddressCase {
    const char* name;
    LoginSteps steps;
    const char* hold;  // the text of the hold's alarm; nullptr: no hold
    friend void PrintTo(const SharedAddressCase& c, std::ostream* os) { *os << c.name; }
};
class SharedAddress : public LoginWire, public ::testing::WithParamInterface<SharedAddressCase> {};

// Plays the steps in order and checks the answer of each one, so a case fixes not just that an
// address is held but at which login the hold begins. The alarm text is checked once at the end.
TEST_P(SharedAddress, HoldsBackOnlyAGuesser)
{
    const SharedAddressCase& k = GetParam();
    // Ids run from 670 for desk1 to 679 for desk10, inside the range that the cleanup removes. The
    // query at the end of the test names the same range.
    for (int i = 1; i <= 10; ++i) addUser(669 + static_cast<unsigned>(i), desk(i), "Secret1!");
    int i = 0;
    for (const LoginStep& step : k.steps) {
        // A new connection per step means that whatever the server remembers between steps has to
        // be tied to the address and the user name. The step's index is printed on failure, since
        // many steps of a case look alike.
        Connection c = connectClient(step.from);
        const Bytes reply = login(c, 6, step.user, step.right ? "Secret1!" : "Wrong1!");
        ASSERT_EQ(reply.size(), kLoginLen) << "step " << i;
        EXPECT_EQ(static_cast<int8_t>(reply[130]), step.answer)
            << "step " << i << ": " << step.user << (step.right ? " right" : " wrong") << " from " << step.from;
        ++i;
    }
    expectHoldAlarm(k.hold);
    // The users' rows count nothing: the counts live in the running server.
    EXPECT_EQ(number("select count(*) from user where user_id between 670 and 679 and login_failed_counter<>0"), 0);
}

// Two limits are traced here. For names: ghost1 to ghost4 are answered -32, desk1 logs in, ghost5
// is the fifth name and still gets -32, and the next login, desk2 with the right password, is
// refused with -17. For tries: 3 wrong passwords plus 27 refused logins make 30, after which desk2
// is refused as well. In both cases another address lets desk2 in.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedAddress,
    ::testing::Values(
        SharedAddressCase{"ten_users_mistype_twice_then_log_in", tenMistypeTwiceThenLogIn(), nullptr},
        // Four at a time mistype before any of them logs in, eight names in all.
        SharedAddressCase{"names_that_then_log_in_were_typos",
                          spray("127.0.0.49", desk, 1, 4, 4) +
                              LoginSteps{{"127.0.0.49", desk(1), true, 0},
                                         {"127.0.0.49", desk(2), true, 0},
                                         {"127.0.0.49", desk(3), true, 0},
                                         {"127.0.0.49", desk(4), true, 0}} +
                              spray("127.0.0.49", desk, 5, 8, 4) +
                              LoginSteps{{"127.0.0.49", desk(5), true, 0}, {"127.0.0.49", desk(8), true, 0}},
                          nullptr},
        SharedAddressCase{"three_typos_lock_that_user_at_that_address_only",
                          repeat(3, {"127.0.0.41", desk(1), false, -32}) +
                              LoginSteps{{"127.0.0.41", desk(1), true, -17},
                                         {"127.0.0.41", desk(2), true, 0},
                                         {"127.0.0.42", desk(1), true, 0},
                                         {"127.0.0.41", desk(3), false, -32},
                                         {"127.0.0.41", desk(3), true, 0}},
                          nullptr},
        SharedAddressCase{"a_sprayer_over_thirty_names_is_held_back",
                          spray("127.0.0.43", desk, 1, 10, 5) + spray("127.0.0.43", ghost, 1, 20, 0) +
                              LoginSteps{{"127.0.0.43", desk(1), true, -17}, {"127.0.0.44", desk(2), true, 0}},
                          "Logins from address 127.0.0.43 are held back for 600 s - wrong logins for 5 user names "
                          "within 600 s"},
        SharedAddressCase{"unknown_names_count_as_names",
                          spray("127.0.0.45", ghost, 1, 4, 4) +
                              LoginSteps{{"127.0.0.45", desk(1), true, 0},
                                         {"127.0.0.45", ghost(5), false, -32},
                                         {"127.0.0.45", desk(2), true, -17},
                                         {"127.0.0.46", desk(2), true, 0}},
                          "Logins from address 127.0.0.45 are held back for 600 s - wrong logins for 5 user names "
                          "within 600 s"},
        // Three wrong passwords lock desk1 there; its tries after that count too.
        SharedAddressCase{"thirty_wrong_logins_hold_the_address",
                          repeat(3, {"127.0.0.47", desk(1), false, -32}) +
                              repeat(27, {"127.0.0.47", desk(1), true, -17}) +
                              LoginSteps{{"127.0.0.47", desk(2), true, -17}, {"127.0.0.48", desk(2), true, 0}},
                          "Logins from address 127.0.0.47 are held back for 600 s - 30 wrong logins within 600 s"}),
    [](const ::testing::TestParamInfo<SharedAddressCase>& i) { return std::string(i.param.name); });

// A guesser that logs in as itself between its guesses gains nothing: the
// user it guesses at is still locked at its address after three wrong
// passwords, and only there.
TEST_F(LoginWire, AGuesserWithAnAccountOfItsOwnIsLockedOutOfTheUserItGuesses)
{
    addUser(601, "target", "Secret1!");
    addUser(602, "mallory", "Mallory1!");
    // One connection serves for all guesses and for the guesser's own logins. If a successful
    // login cleared the counts of the whole address or connection, the target would never be
    // locked; the test expects it to clear those of the user that logged in.
    Connection guesser = connectClient("127.0.0.2");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(static_cast<int8_t>(login(guesser, 6, "target", "Wrong1!").at(130)), -32) << "guess " << i;
        ASSERT_EQ(static_cast<int8_t>(login(guesser, 6, "mallory", "Mallory1!").at(130)), 0) << "own " << i;
    }
    // The guesser spends its address's allowance of alarms first (below the
    // guesser rule: four names, twelve wrong logins): the lock's alarm comes
    // all the same.
    for (int i = 0; i < 9; ++i) {
        // i % 3 spreads nine wrong logins over three names, three for each, so the third of a name
        // is still answered -32 and none is tried a fourth time. Together with the three guesses
        // at target that makes the twelve wrong logins over four names.
        ASSERT_EQ(static_cast<int8_t>(login(guesser, 6, "nobody" + std::to_string(i % 3), "x").at(130)), -32);
        ASSERT_EQ(static_cast<int8_t>(login(guesser, 6, "mallory", "Mallory1!").at(130)), 0);
    }
    // The right password, sent from the guesser's address, meets the lock. This refusal, not the
    // third wrong password, is what raises alarm 159.
    EXPECT_EQ(static_cast<int8_t>(login(guesser, 6, "target", "Secret1!").at(130)), -17);
    ASSERT_TRUE(eventually([&] { return alarms(159) == 1; }));
    EXPECT_EQ(alarmText(159), "User <target> has failed to login - user is locked at address 127.0.0.2");
    // Its second refusal raises no second alarm.
    EXPECT_EQ(static_cast<int8_t>(login(guesser, 6, "target", "Secret1!").at(130)), -17);
    Connection owner = connectClient("127.0.0.1");
    EXPECT_EQ(static_cast<int8_t>(login(owner, 6, "target", "Secret1!").at(130)), 0);
    // Counted again after the second refusal and the owner's login, so that neither of them has
    // added an alarm.
    EXPECT_EQ(alarms(159), 1);
    EXPECT_EQ(number("select login_failed_counter from user where user_id=601"), 0);
}

TEST_F(LoginWire, ARefusedNameWithControlBytesIsStoredAndSentEscaped)
{
    addUser(601, "kim", "Secret1!");
    Connection acp = connectClient();
    ASSERT_EQ(static_cast<int8_t>(login(acp, 6, "kim", "Secret1!").at(130)), 0);
    ASSERT_FALSE(until(acp, 3, 22).empty());

    Connection stranger = connectClient();
    // A hex escape in C++ swallows the hex digits that follow it. Here l and [ are none, so the
    // name holds the single bytes 01 and 1b. In the expected texts the backslash is doubled: there
    // the escape has to appear as four readable characters.
    const Bytes reply = login(stranger, 6, "ev\x01l\x1b[2J", "Wrong1!");
    ASSERT_EQ(reply.size(), kLoginLen);
    ASSERT_TRUE(eventually([&] { return alarms(158) == 1; }));
    EXPECT_EQ(alarmText(158), "User <ev\\x01l\\x1b[2J> has failed to login - wrong username or password");
    // The watcher also receives alarms with other codes, so reading goes on until 158 turns up.
    // When a wait runs out the frame is empty, the loop ends on its size test, and the size check
    // after it fails the test.
    Bytes alarm = nextOf(acp, 11, 14);
    while (alarm.size() >= 10 && in(alarm).u16(8) != 158) alarm = nextOf(acp, 11, 14);
    // The description starts at byte 22 of the alarm frame, so a frame of 22 bytes or fewer would
    // have no text to compare.
    ASSERT_GT(alarm.size(), 22u);
    EXPECT_EQ(in(alarm).text(22, kToFrameEnd), "User <ev\\x01l\\x1b[2J> has failed to login - wrong username or password");
}

TEST_F(LoginWire, RefusedModeChangesOfAConnectionWithoutLoginWriteAtMostTenLines)
{
    Connection stranger = connectClient();
    // A routine refusal: a plain line (standard output's copy), not a critical one.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int answered = 0;
    // All thirty requests must be answered with -84 in the last byte of the 20-byte reply, while
    // the log lines about them are capped. The limit is on writing, not on serving. If a send
    // fails the loop stops, and the count of answers then falls short.
    for (int i = 0; i < 30; ++i) {
        if (!stranger.sendFrame(header(20, 18, 0, 6))) break;
        const Bytes reply = nextOf(stranger, 18, 0);
        if (reply.size() == 20 && static_cast<int8_t>(reply[19]) == -84) ++answered;
    }
    // critical receives what went to standard error and err what went to standard output. Both
    // captures end before the first check, so that the message of a failing check reaches the real
    // output.
    const std::string critical = ::testing::internal::GetCapturedStderr();
    const std::string err = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(critical.find("server mode change from"), std::string::npos) << critical;
    EXPECT_EQ(answered, 30);
    // Counts how often the phrase occurs. The search resumes one character behind the last hit,
    // and a result of npos ends the loop.
    size_t lines = 0;
    for (size_t at = err.find("server mode change from"); at != std::string::npos;
         at = err.find("server mode change from", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 10u);
}

TEST_F(LoginWire, AWorkstationGatewaysLoginGetsNoDownloadAndNoSession)
{
    addUser(646, "wsu", "Secret1!", 5);
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    // A fixed time far in the past makes the update visible: a last_login later than this one can
    // only come from the login below.
    exec("update user set last_login='2001-02-03 04:05:06' where user_id=646");
    // The monitor's figures add up, so the value before the login is kept and compared afterwards
    // instead of an absolute number.
    const uint32_t passedBefore = monitor_->counts(COMCPerformanceMonitor::Login).passed;
    const Bytes reply = login(c, 8, "wsu", "Secret1!");
    ASSERT_EQ(reply.size(), kLoginLen);
    EXPECT_EQ(static_cast<int8_t>(reply[130]), 0);
    for (size_t i = 24; i < 40; ++i) EXPECT_EQ(reply[i], 0) << "password byte " << i;
    // Only list records follow, each sized by its count: no download, no 3/22.
    for (Bytes m = next(c, kQuietMs); !m.empty(); m = next(c, kQuietMs)) {
        EXPECT_FALSE(m[0] == 3 && m[1] == 22);
        // The length is asserted before the count in byte 8 is used. From there the size is exact:
        // 109 bytes and 56 for each record, so a count of 2 makes 221 bytes.
        ASSERT_GE(m.size(), 109u);
        EXPECT_EQ(m.size(), 109u + 56u * m[8]);
    }
    EXPECT_EQ(liveRows(sock), 0);
    // The right password marks the user's login; the list request is no
    // login of the performance figures.
    EXPECT_TRUE(eventually([&] { return number("select count(*) from user where user_id=646 and "
                                               "last_login > '2001-02-03 04:05:06'") == 1; }));
    // Compared after the wait for last_login, when the login is known to have been processed.
    // Earlier, an unchanged figure would prove little.
    EXPECT_EQ(monitor_->counts(COMCPerformanceMonitor::Login).passed, passedBefore);
}

// An ACP's download carries the active PSTN calls (8/13, empty when there
// is none); when they cannot be read it carries no list, never an empty one
// that says no call is active, and the login ends as always.
TEST_F(LoginWire, AnAcpWhosePstnCallsCannotBeReadGetsNoListAndItsSession)
{
    addUser(650, "pia", "Secret1!");
    for (const bool readable : {true, false}) {
        // The table is emptied so that the readable round expects one 8/13 without any call in it.
        // This sets an empty list apart from the missing list of the second round.
        exec("delete from active_pstn_connection");
        // Renaming the table makes the server's query fail while the rest of the database keeps
        // working.
        if (!readable) exec("rename table active_pstn_connection to active_pstn_connection_away");
        Connection c = connectClient();
        const int sock = serverSocketOf(c);
        const Bytes reply = login(c, 6, "pia", "Secret1!");
        const std::vector<Bytes> got = until(c, 3, 22);
        // The name is restored before the first assertion. A failed ASSERT leaves the test at
        // once, and the table would stay away for the tests that follow.
        if (!readable) exec("rename table active_pstn_connection_away to active_pstn_connection");
        ASSERT_EQ(reply.size(), kLoginLen) << readable;
        EXPECT_EQ(static_cast<int8_t>(reply[130]), 0) << readable;
        ASSERT_FALSE(got.empty()) << readable;
        const auto lists = std::count_if(got.begin(), got.end(), [](const Bytes& m) { return m[0] == 8 && m[1] == 13; });
        EXPECT_EQ(lists, readable ? 1 : 0);
        EXPECT_TRUE(eventually([&] { return liveRows(sock) == 1; })) << readable;
        c.close();
        // The session must be gone before the next round, which logs in the same user again.
        EXPECT_TRUE(eventually([&] { return liveRows(sock) == 0; })) << readable;
    }
}

TEST_F(LoginWire, AnAcpAtTheLimitIsRefused)
{
    // With the limit at one, the second login is already over it. Both use the same user on
    // different connections, so the limit counts clients and not users. The first connection stays
    // open and keeps its place.
    common_.maxACPClients = 1;
    addUser(603, "ann", "Secret1!");
    Connection first;
    ASSERT_EQ(static_cast<int8_t>(login(first, 6, "ann", "Secret1!")[130]), 0);
    Connection second;
    const Bytes reply = login(second, 6, "ann", "Secret1!");
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(static_cast<int8_t>(reply[130]), -50);
}

TEST_F(LoginWire, TheEleventhConfigurationToolIsRefused)
{
    addUser(604, "tom", "Secret1!");
    // The vector keeps all eleven connections alive, so the ten sessions accepted first still
    // exist when the last login arrives and is refused with -100.
    std::vector<Connection> tools(11);
    for (int i = 0; i < 10; ++i) {
        const Bytes reply = login(tools[i], 3, "tom", "Secret1!");
        ASSERT_FALSE(reply.empty()) << i;
        ASSERT_EQ(static_cast<int8_t>(reply[130]), 0) << i;
    }
    EXPECT_EQ(static_cast<int8_t>(login(tools[10], 3, "tom", "Secret1!")[130]), -100);
}

TEST_F(LoginWire, ASecondLoginEndsTheFirstSession)
{
    addUser(605, "sam", "Secret1!");
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    // The first download is read to its end before the second login is sent. The 3/22 waited for
    // afterwards then belongs to the second login and cannot be a leftover of the first.
    ASSERT_EQ(static_cast<int8_t>(login(c, 6, "sam", "Secret1!")[130]), 0);
    ASSERT_FALSE(until(c, 3, 22).empty());
    ASSERT_EQ(static_cast<int8_t>(login(c, 3, "sam", "Secret1!")[130]), 0);
    ASSERT_FALSE(until(c, 3, 22).empty());
    // Waiting for kind 3 gives the server time to finish the change before the socket sets and the
    // row are read. The socket must have left the set of its old kind, and the old row must be
    // replaced: two rows would mean that the first session was never ended.
    EXPECT_TRUE(eventually([&] { return loginKindOf(sock) == 3; }));
    EXPECT_FALSE(common_.acpClientSockets.contains(sock));
    EXPECT_TRUE(common_.configMakerSockets.contains(sock));
    EXPECT_EQ(liveRows(sock), 1);
}

TEST_F(LoginWire, OnAReadOnlyDatabaseTheLoginStillSucceeds)
{
    addUser(606, "ros", "Secret1!");
    // The user has to be stored before this line, since inserts may be refused after it. TearDown
    // switches writing on again.
    exec("set global read_only=1");
    Connection c;
    const Bytes reply = login(c, 6, "ros", "Secret1!");
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(static_cast<int8_t>(reply[130]), 0);
    EXPECT_FALSE(until(c, 3, 22).empty());
}

// On a standby (read-only database) a logout and a second login write no
// critical line: the refused writes are trace lines. A configuration tool's,
// whose login and logout raise no alarm (which a standby cannot store).
TEST_F(LoginWire, OnAReadOnlyDatabaseLogoutsAndSecondLoginsWriteNoCriticalLine)
{
    addUser(606, "ros", "Secret1!");
    exec("set global read_only=1");
    Connection c;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Results go into variables and no assertion runs until both captures have ended. A failing
    // ASSERT in between would leave the test with the output still captured.
    const Bytes first = login(c, 3, "ros", "Secret1!");
    const bool downloaded = !until(c, 3, 22).empty();
    Bytes logout(44, 0);
    logout[0] = 12;
    logout[1] = 1;
    std::memcpy(logout.data() + 8, "ros", 3);
    const bool sent = c.sendFrame(logout);
    // A login after a logout; the next one comes without a logout before it. The captured log
    // therefore covers both ways a session can end: by a message of its own and by being replaced.
    const Bytes again = login(c, 3, "ros", "Secret1!");
    const bool downloadedAgain = !until(c, 3, 22).empty();
    const Bytes second = login(c, 3, "ros", "Secret1!");
    const bool downloadedThird = !until(c, 3, 22).empty();
    const std::string log = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent);
    for (const Bytes* reply : {&first, &again, &second}) {
        ASSERT_FALSE(reply->empty());
        EXPECT_EQ(static_cast<int8_t>((*reply)[130]), 0);
    }
    EXPECT_TRUE(downloaded && downloadedAgain && downloadedThird);
    EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
    EXPECT_EQ(log.find("1290"), std::string::npos) << log;
}

// --- routing-data reload (3/21) ---

Bytes reloadMsg(const std::string& name)
{
    // The user's name starts at byte 8 and is closed by the zeros around it. The times of the
    // stored lists, from byte 32 on, stay zero here; the test of the returning client fills them
    // in.
    Bytes m(52, 0);
    m[0] = 3;
    m[1] = 21;
    m[2] = 6;
    m[3] = 1;
    std::memcpy(m.data() + 8, name.data(), name.size());
    return m;
}

// Three requests with one right answer: without a login, logged in but naming somebody else, and
// logged in as oneself. A reload depends on the login held by the connection, not on the name in
// the message.
TEST_F(LoginWire, AReloadFromAConnectionWithoutThatUsersLoginStreamsNothing)
{
    addUser(607, "vic", "Secret1!");
    addUser(608, "eve", "Secret1!");
    Connection stranger = connectClient();
    ASSERT_TRUE(stranger.sendFrame(reloadMsg("vic")));
    EXPECT_TRUE(quiet(stranger));

    Connection eve;
    ASSERT_EQ(static_cast<int8_t>(login(eve, 6, "eve", "Secret1!")[130]), 0);
    ASSERT_FALSE(until(eve, 3, 22).empty());
    ASSERT_TRUE(eve.sendFrame(reloadMsg("vic")));
    EXPECT_TRUE(quiet(eve));

    // The same message with the right name is served. This shows that the silence before was a
    // refusal and not a sign of a malformed request.
    ASSERT_TRUE(eve.sendFrame(reloadMsg("eve")));
    const std::vector<Bytes> lists = until(eve, 3, 22);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lists.back().data()) + 8), "eve");
}

// Logins waiting for the handler hold up no quick request of another peer:
// the mode query that came after them is answered first. A connection's own
// messages keep their order: its query waits for its own login.
TEST_F(LoginWire, LoginsQueuedAheadHoldUpNoModeQueryOfAnotherPeer)
{
    constexpr int kLogins = 12;
    // Thirteen users, q0 to q12 with ids 620 to 632. The first twelve belong to the peers and the
    // last one to the connection that also sends a query.
    for (int i = 0; i <= kLogins; ++i) addUser(620 + i, "q" + std::to_string(i), "Secret1!", 3);
    std::vector<Connection> peers;
    for (int i = 0; i < kLogins; ++i) peers.push_back(connectClient());
    Connection own = connectClient();
    Connection asker = connectClient();
    const Bytes modeQuery = protoclient::message(18, 1, 0, 1, nullptr, 12);

    // The handler thread is held while everything is queued.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    // runOnThread waits for its function to finish, so it is called from a thread of its own;
    // otherwise the test would block itself and could not queue anything. The handler stays inside
    // the function until the promise is fulfilled.
    std::thread holder([&] {
        handler_->runOnThread([&] {
            held = true;
            released.wait();
        });
    });
    // held is set from within the handler, so from here on it is known to be occupied. Frames sent
    // earlier could be handled one by one, and no queue would form.
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    for (int i = 0; i < kLogins; ++i) ASSERT_TRUE(peers[i].sendFrame(protoclient::login(0, "q" + std::to_string(i), "Secret1!")));
    ASSERT_TRUE(own.sendFrame(protoclient::login(0, "q" + std::to_string(kLogins), "Secret1!")));
    ASSERT_TRUE(own.sendFrame(modeQuery));
    ASSERT_TRUE(asker.sendFrame(modeQuery));
    // Twelve peer logins, the own login, the own query and the asker's query make 15 messages. The
    // handler is released once all of them wait, because the test is about the order in which a
    // full queue is served.
    const bool queued =
        eventually([&] { return common_.lane(0).messages.size() == static_cast<size_t>(kLogins + 3); });
    // Released and joined before the result is asserted. Leaving the test with a thread that can
    // still be joined would end the whole program.
    release.set_value();
    holder.join();
    ASSERT_TRUE(queued);

    ASSERT_FALSE(nextOf(asker, 18, 1).empty());
    // Fewer than 13 sessions at the moment the asker has its answer means that at least one login
    // was still to be done. The query came last into the queue, so it must have been taken ahead
    // of it.
    EXPECT_LT(number("select count(*) from omc_registration where user_id between 620 and 632"), kLogins + 1)
        << "the query waited for every login queued ahead of it";

    // The own connection: login reply, its download, then the query's answer.
    const std::vector<Bytes> ownFrames = until(own, 18, 1);
    // Frames are read up to the query's answer. The first must be the login's reply and a 3/22
    // must lie in between, which shows that the connection's two messages kept their order.
    ASSERT_FALSE(ownFrames.empty());
    EXPECT_EQ(ownFrames.front()[0], 12);
    bool downloaded = false;
    for (const Bytes& m : ownFrames) downloaded = downloaded || (m[0] == 3 && m[1] == 22);
    EXPECT_TRUE(downloaded);
    // Being overtaken must not cost a login: all twelve peers still get theirs.
    for (Connection& c : peers) expectLoggedIn(c);
}

// --- logout and chat-dispatcher departures ---

class CardSide : public LoginWire {
protected:
    // A gateway card connected and registered as a card client.
    // Workstation card 70 (one position, 700) at its confirmed address.
    int connectCard(Connection& card)
    {
        storeCard(70);
        card = connectClient();
        const int sock = serverSocketOf(card);
        // The card is entered under the socket number that the server has for this connection, so
        // frames meant for card 70 arrive on it. The reference points at the registered card
        // itself; the name and the position set through it change what the server uses.
        CardData& ws = WireFixture::card(70, sock, "WS North");
        std::strcpy(ws.psapName, "Gainesville");
        resource(700, 1, &ws, "Position 1");
        return sock;
    }
};

TEST_F(CardSide, ARemoteDispatchersLogoutTellsTheCards)
{
    addUser(610, "rda", "Secret1!", 4);
    Connection card;
    connectCard(card);
    Connection da = connectClient();
    Bytes m = protoclient::login(0, "rda", "Secret1!");
    // Byte 135 marks the login as remote, and the four bytes from 136 on hold the address of the
    // PC. inet_addr already gives network byte order, so the value is copied without conversion.
    m[135] = 1;
    const uint32_t pc = inet_addr("10.9.8.7");
    std::memcpy(m.data() + 136, &pc, 4);
    ASSERT_TRUE(da.sendFrame(m));
    ASSERT_FALSE(until(da, 12, 0).empty());
    ASSERT_FALSE(until(da, 3, 22).empty());
    // The arrival has to be read here, or it would be taken for the departure below. The two
    // updates have the same size and differ in byte 33: 1 for a dispatcher that came, 0 for one
    // that left. Byte 28 is the number of records.
    const Bytes joined = next(card);  // the new dispatcher's arrival
    ASSERT_EQ(joined.size(), 434u);
    EXPECT_EQ(joined[28], 1);
    EXPECT_EQ(joined[33], 1);

    Bytes logout(44, 0);
    logout[0] = 12;
    logout[1] = 1;
    logout[2] = 6;  // the header's claim does not count
    std::memcpy(logout.data() + 8, "rda", 3);
    logout[28] = 1;
    std::memcpy(logout.data() + 29, &pc, 4);
    ASSERT_TRUE(da.sendFrame(logout));
    const Bytes left = next(card);
    ASSERT_EQ(left.size(), 434u);
    EXPECT_EQ(left[0], 30);
    EXPECT_EQ(left[1], 1);
    EXPECT_EQ(left[28], 1);
    EXPECT_EQ(left[33], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(left.data()) + 34), "rda");
    // Waits for the alarm of the remote logout first, then makes sure that 67 was not raised with
    // it.
    EXPECT_TRUE(eventually([&] { return alarms(113) == 1; }));
    EXPECT_EQ(alarms(67), 0);
}

// A remote DA that logs in through a workstation gateway's connection whose
// position the user may not use is told so by alarm 114 (a gateway that
// reports in the second form or later); the login goes on.
TEST_F(CardSide, ARemoteDispatcherOnAWorkstationItMayNotUseIsTold)
{
    // told holds in just one of the four cases. Each of the others changes one condition of the
    // first: the position lies in the user's group, the gateway reports in the first form, or the
    // dispatcher is not remote. Any one of these is enough to keep the alarm away.
    struct Case {
        const char* what;
        bool remote;
        uint16_t reportVersion;
        bool positionInUsersGroup;
        bool told;
    };
    const Case cases[] = {
        {"remote DA, position outside the user's groups", true, 2, false, true},
        {"remote DA, position in the user's group", true, 2, true, false},
        {"remote DA, gateway of the first report form", true, 1, false, false},
        {"local DA, position outside the user's groups", false, 2, false, false},
    };
    const uint32_t pc = inet_addr("10.9.8.7");
    Connection card;
    const int sock = connectCard(card);
    unsigned id = 640;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "ws" + std::to_string(id);
        addUser(id, name, "Secret1!", 4);
        // The position's groups are changed on the handler's thread, which works with resourceMap,
        // so no lock is needed. The map is keyed in network byte order, hence htons. The groups
        // are cleared first, since the cases share one position.
        onHandler([&] {
            ResRecExt& position = common_.resourceMap.at(htons(700));
            position.groups.clear();
            if (c.positionInUsersGroup) position.groups.insert(901);
        });
        {
            CTimedLockGuard guard(common_.clientMapLock);
            common_.clientMap[sock].ReportMsgVer.version = c.reportVersion;
        }
        // Alarms of earlier cases stay in the table. The counts before the login are kept, and the
        // checks look at the increase.
        const long told = alarms(114);
        const long connected = alarms(116) + alarms(117);
        Bytes m = protoclient::login(0, name, "Secret1!");
        if (c.remote) {
            m[135] = 1;
            std::memcpy(m.data() + 136, &pc, 4);
        }
        // Sent over the card's own connection, as a dispatcher behind the gateway would. The
        // reply, the download and a possible alarm therefore all arrive on card, and the reply is
        // picked out of the frames by its numbers.
        ASSERT_TRUE(card.sendFrame(m));
        const std::vector<Bytes> got = until(card, 3, 22);
        const auto reply = std::find_if(got.begin(), got.end(), [](const Bytes& f) { return f[0] == 12 && f[1] == 0; });
        ASSERT_NE(reply, got.end());
        EXPECT_EQ(static_cast<int8_t>(reply->at(protoclient::kLoginResultAt)), 0);
        EXPECT_EQ(number("select count(*) from omc_registration where user_id=" + std::to_string(id)), 1);
        // The connection's own alarm (116 or 117) is stored after 114.
        ASSERT_TRUE(eventually([&] { return alarms(116) + alarms(117) > connected; }));
        EXPECT_EQ(alarms(114) - told, c.told ? 1 : 0);
        if (c.told) {
            EXPECT_EQ(alarmText(114), "Remote DA IP<10.9.8.7>: unauthorized login of User <" + name +
                                          "> to GU Name<WS North> GU Id<70>");
            bool sent = false;
            for (Bytes f = next(card, kQuietMs); !f.empty() && !sent; f = next(card, kQuietMs))
                sent = f[0] == 11 && f[1] == 14 &&
                       std::string(f.begin(), f.end()).find("unauthorized login of User <" + name) != std::string::npos;
            EXPECT_TRUE(sent) << "the alarm is sent to the dispatcher's connection";
        }
        // A new user per case keeps the session counts by user id apart, although all logins use
        // the same connection.
        ++id;
    }
}

// Which session a dispatcher's logout ends. A logout ends the session of
// the login it names, held on its own connection, and no other: naming
// another user changes nothing. Every own logout, a remote DA's flagged
// one too, logs the connection out: it keeps no right of a login without a
// user. Another user's session is never touched.
TEST_F(CardSide, ADispatchersLogoutEndsOnlySessionsOfItsOwnConnection)
{
    struct Case {
        const char* what;
        bool remoteLogin;
        uint8_t flag;
        bool namesItself;
        // In the cases listed, a connection stays logged in exactly when its session is not ended.
        // The outcome follows from namesItself alone; the kind of login and the flag of the logout
        // do not change it.
        bool ownSessionEnds;
        bool staysLoggedIn;
    };
    const Case cases[] = {
        {"remote DA, remote logout naming another", true, 1, false, false, true},
        {"remote DA, remote logout naming itself", true, 1, true, true, false},
        {"remote DA, local logout naming another", true, 0, false, false, true},
        {"remote DA, local logout naming itself", true, 0, true, true, false},
        {"local DA, remote logout naming another", false, 1, false, false, true},
        {"local DA, local logout naming another", false, 0, false, false, true},
        {"local DA, local logout naming itself", false, 0, true, true, false},
    };
    addUser(611, "lee", "Secret1!", 4);
    // lee stays logged in on another connection through all cases and is the other user that some
    // logouts name. The session and the status of lee are checked after each case, so damage is
    // tied to the case that caused it.
    Connection lee = connectClient();
    ASSERT_EQ(static_cast<int8_t>(login(lee, 0, "lee", "Secret1!").at(protoclient::kLoginResultAt)), 0);
    const uint32_t pc = inet_addr("10.9.8.7");
    unsigned id = 620;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "rd" + std::to_string(id);
        addUser(id, name, "Secret1!", 4);
        Connection da = connectClient();
        const int sock = serverSocketOf(da);
        Bytes m = protoclient::login(0, name, "Secret1!");
        if (c.remoteLogin) {
            m[135] = 1;
            std::memcpy(m.data() + 136, &pc, 4);
        }
        ASSERT_TRUE(da.sendFrame(m));
        ASSERT_FALSE(until(da, 3, 22).empty());
        const std::string own = "select count(*) from omc_registration where user_id=" + std::to_string(id);
        ASSERT_EQ(number(own), 1);

        Bytes out(44, 0);
        out[0] = 12;
        out[1] = 1;
        const std::string named = c.namesItself ? name : "lee";
        std::memcpy(out.data() + 8, named.data(), named.size());
        out[28] = c.flag;
        std::memcpy(out.data() + 29, &pc, 4);
        ASSERT_TRUE(da.sendFrame(out));
        // The list of connected users is asked for right behind the logout. Messages of one
        // connection keep their order, so the presence or absence of an answer shows what the
        // logout did to the login. It also means that the logout has been dealt with before the
        // counts below are taken without polling.
        ASSERT_TRUE(da.sendFrame(protoclient::message(12, 5, 0, 1)));
        EXPECT_EQ(!nextOf(da, 12, 5).empty(), c.staysLoggedIn) << "answered only while logged in";
        // Kind 0 is a real kind, the dispatcher's. A connection that is logged out holds kNoLogin
        // instead, so comparing with 0 tells the two apart.
        EXPECT_EQ(loginKindOf(sock) == 0, c.staysLoggedIn);
        EXPECT_EQ(number(own), c.ownSessionEnds ? 0 : 1);
        // An ended session is moved, not just deleted: its row leaves omc_registration and appears
        // in the history. The user's status then reads 2, while a user with a running session has
        // 1.
        EXPECT_EQ(number("select count(*) from omc_registration_history where user_id=" + std::to_string(id)),
                  c.ownSessionEnds ? 1 : 0);
        if (c.ownSessionEnds) EXPECT_EQ(number("select status from user where user_id=" + std::to_string(id)), 2);
        EXPECT_EQ(number("select count(*) from omc_registration where user_id=611"), 1) << "lee's session stays";
        EXPECT_EQ(number("select status from user where user_id=611"), 1);
        ++id;
    }
}

// A second login on a remote DA's connection ends the remote DA's session
// as a logout does.
TEST_F(CardSide, ASecondLoginOnARemoteDispatchersConnectionEndsItsSession)
{
    addUser(610, "rda", "Secret1!", 4);
    addUser(611, "lee", "Secret1!", 4);
    Connection da = connectClient();
    Bytes m = protoclient::login(0, "rda", "Secret1!");
    m[135] = 1;
    ASSERT_TRUE(da.sendFrame(m));
    ASSERT_FALSE(until(da, 3, 22).empty());
    ASSERT_EQ(static_cast<int8_t>(login(da, 0, "lee", "Secret1!").at(protoclient::kLoginResultAt)), 0);
    // These counts are taken at once and without polling, so the old session must already be
    // closed when the new login is answered. If it were closed later, both users would have a
    // session on one connection for a while.
    EXPECT_EQ(number("select count(*) from omc_registration where user_id=610"), 0);
    EXPECT_EQ(number("select count(*) from omc_registration_history where user_id=610"), 1);
    EXPECT_EQ(number("select status from user where user_id=610"), 2);
    EXPECT_EQ(number("select count(*) from omc_registration where user_id=611"), 1);
}

TEST_F(CardSide, ThirtyOneDepartedDispatchersGoInTwoUpdates)
{
    Connection card;
    const int cardSock = connectCard(card);
    // The rows of a connection that holds number cardSock + 1000.
    const ConnectionRef gone{cardSock + 1000, ~0ull};
    {
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[gone.socket].connectionId = gone.id;
    }
    for (int i = 0; i < 31; ++i) {
        const unsigned id = 620 + i;
        addUser(id, "d" + std::to_string(i), "1234", 3);
        ASSERT_EQ(db_.insertOmcRegistrationToDB(cardSock + 1000, inet_addr("10.1.1.1"), 8, static_cast<uint16_t>(id), 0,
                                                inet_addr("10.2.0.1") + htonl(i)),
                  0);
    }
    processor().SendChatDispatchersDisconnected(cardSock + 1000);
    {
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap.erase(gone.socket);
    }
    common_.registrationWriters.forget(gone.socket);
    // One update holds up to 30 records. The sizes fit 285 bytes plus 149 for each: 285 + 30 * 149
    // = 4755 for the first update and 285 + 149 = 434 for the one dispatcher left over. The sizes
    // are asserted before byte 28 is read from either frame.
    const Bytes first = next(card);
    const Bytes second = next(card);
    ASSERT_EQ(first.size(), 4755u);
    ASSERT_EQ(second.size(), 434u);
    EXPECT_EQ(first.size(), 4755u);
    EXPECT_EQ(first[28], 30);
    EXPECT_EQ(second.size(), 434u);
    EXPECT_EQ(second[28], 1);
    exec("delete from omc_registration where id=" + std::to_string(cardSock + 1000));
}

TEST_F(CardSide, AWorkstationCardsDispatcherCountIsBoundedByTheMessage)
{
    Connection card;
    const int sock = connectCard(card);
    addUser(611, "wsd", "1234", 3);
    // Room for the fixed part of 113 bytes and a single record of 92. The count in byte 112 says
    // 255, so the server has to limit itself by the length it received; one stored session shows
    // that it read the real record and nothing behind it.
    Bytes m(113 + 92, 0);
    m[0] = 12;
    m[1] = 10;
    m[112] = 255;  // claims far more records than the message holds
    std::memcpy(m.data() + 113, "wsd", 3);
    ASSERT_TRUE(card.sendFrame(m));
    EXPECT_TRUE(eventually([&] { return liveRows(sock) == 1; }));
}

// A standby serves the whole session group as an active server does: a
// workstation card's dispatchers (12/10, 12/11), the connected users (12/5)
// and the logout (12/1).
TEST_F(CardSide, AStandbyServesTheWholeSessionGroup)
{
    common_.confServerData.siteMode = 0;
    addUser(616, "sby", "Secret1!");
    addUser(617, "wsa", "1234", 3);
    addUser(618, "wsb", "1234", 3);
    Connection acp;
    const Bytes reply = login(acp, 6, "sby", "Secret1!");
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(static_cast<int8_t>(reply[130]), 0);
    ASSERT_FALSE(until(acp, 3, 22).empty());
    const int acpSock = serverSocketOf(acp);

    Connection card;
    const int cardSock = connectCard(card);
    // The two messages carry one record each, the first as 12/10 and the second as 12/11. Two rows
    // under the card's socket mean that the second message added its dispatcher without ending the
    // first one's session.
    for (auto [id, name] : {std::pair<uint8_t, const char*>{10, "wsa"}, {11, "wsb"}}) {
        Bytes m(113 + 92, 0);
        m[0] = 12;
        m[1] = id;
        m[112] = 1;
        std::memcpy(m.data() + 113, name, std::strlen(name));
        ASSERT_TRUE(card.sendFrame(m));
    }
    EXPECT_TRUE(eventually([&] { return liveRows(cardSock) == 2; }));

    ASSERT_TRUE(acp.sendFrame(header(8, 12, 5, 6)));
    const Bytes users = nextOf(acp, 12, 5);
    // Nine bytes are needed before the count in byte 8 can be trusted to exist. The size must then
    // match it: with three users that is 9 + 3 * 89 = 276 bytes.
    ASSERT_GE(users.size(), 9u);
    EXPECT_EQ(users[3], 6);
    EXPECT_EQ(users.size(), 9u + 89u * users[8]);
    std::set<std::string> names;
    // A name lies five bytes into its 89-byte record and takes up to 16. The names are collected
    // in a set because the order of the records is not fixed by the test.
    for (size_t i = 0; i < users[8]; ++i) names.insert(in(users).text(9 + 89 * i + 5, 16));
    for (const char* name : {"sby", "wsa", "wsb"}) EXPECT_EQ(names.count(name), 1u) << name;

    Bytes logout(44, 0);
    logout[0] = 12;
    logout[1] = 1;
    logout[2] = 6;
    std::memcpy(logout.data() + 8, "sby", 3);
    ASSERT_TRUE(acp.sendFrame(logout));
    EXPECT_TRUE(eventually([&] { return liveRows(acpSock) == 0; }));
    // The card's connection is still open at this point, so nothing has ended its two sessions and
    // their rows are deleted directly.
    exec("delete from omc_registration where id=" + std::to_string(cardSock));
}

// --- users ---

struct PasswordCase {
    const char* password;
    int userType;
    bool passes;
    friend void PrintTo(const PasswordCase& c, std::ostream* os)
    {
        *os << c.password << " type " << c.userType;
    }
};
class PasswordRule : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordRule, Holds)
{
    AddModifyUserConfigMsg msg{};
    // The message starts out zeroed and one byte less than the field is copied, so the password is
    // always closed by a zero.
    std::strncpy(msg.user.passwd, GetParam().password, sizeof(msg.user.passwd) - 1);
    msg.user.userType = static_cast<uint8_t>(GetParam().userType);
    const int result = COMCMsgProcess::CheckPasswordStrength(msg);
    EXPECT_EQ(result, GetParam().passes ? 0 : -33);
    // The function reports the refusal twice, as its return value and in the message that goes
    // back to the client. Read as an unsigned byte, -33 is 256 - 33 = 223.
    EXPECT_EQ(static_cast<uint8_t>(msg.result), GetParam().passes ? 0 : 223);
}

// Types 3 and 9 take a number: 1234 passes, 123 is too short and 1234a has a letter. For types 0
// to 2, Abcd12! passes, and the cases around it leave out one part at a time: the sign in Abcd12,
// the capital in abcd12!, the small letters in ABCD12! and the digits in Abcdef!. A1! has too few
// characters.
INSTANTIATE_TEST_SUITE_P(Cases, PasswordRule,
                         ::testing::Values(PasswordCase{"A1!", 0, false}, PasswordCase{"123", 3, false},
                                           PasswordCase{"1234", 3, true}, PasswordCase{"1234a", 3, false},
                                           PasswordCase{"1234", 9, true}, PasswordCase{"Abcd12", 0, false},
                                           PasswordCase{"Abcd12!", 0, true}, PasswordCase{"abcd12!", 1, false},
                                           PasswordCase{"ABCD12!", 1, false}, PasswordCase{"Abcdef!", 2, false}));

// userConfig with a full name, in group 901 named as the fixture names it.
Bytes userMsg(uint8_t id, const std::string& name, const std::string& password, uint8_t type)
{
    Bytes m = userConfig(id, name, password, type, 901);
    std::memcpy(m.data() + 45, "Full Name", 9);
    std::memcpy(m.data() + 183, "login-tests", 11);
    return m;
}

TEST_F(LoginWire, AnAdministratorAddsModifiesAndRemovesAUser)
{
    addUser(612, "boss", "Secret1!");
    Connection acp;
    ASSERT_EQ(static_cast<int8_t>(login(acp, 6, "boss", "Secret1!")[130]), 0);
    ASSERT_FALSE(until(acp, 3, 22).empty());

    ASSERT_TRUE(acp.sendFrame(userMsg(0, "newbie", "Newbie1!", 1)));
    // until skips over other frames, such as alarms, that may reach the administrator before the
    // reply.
    Bytes reply = until(acp, 13, 0).back();
    EXPECT_EQ(static_cast<int8_t>(reply[12]), 0);
    for (size_t i = 29; i < 45; ++i) EXPECT_EQ(reply[i], 0) << "password byte " << i;
    EXPECT_EQ(number("select count(*) from user where user_name='newbie'"), 1);
    EXPECT_TRUE(eventually([&] { return alarms(58) == 1; }));

    // The modified user's own session is told.
    Connection newbie;
    // The user logs in before being modified, because the notice 3/31 goes to a running session.
    ASSERT_EQ(static_cast<int8_t>(login(newbie, 3, "newbie", "Newbie1!")[130]), 0);
    ASSERT_FALSE(until(newbie, 3, 22).empty());
    // The modification carries an empty password and a new type. Type 2 in the message reads back
    // as 3 from the database, which counts from 1.
    ASSERT_TRUE(acp.sendFrame(userMsg(1, "newbie", "", 2)));
    reply = until(acp, 13, 1).back();
    EXPECT_EQ(static_cast<int8_t>(reply[12]), 0);
    const std::vector<Bytes> notice = until(newbie, 3, 31);
    ASSERT_FALSE(notice.empty());
    EXPECT_EQ(notice.back().size(), 57u);
    EXPECT_EQ(notice.back()[8], 1);
    EXPECT_EQ(number("select user_type+0 from user where user_name='newbie'"), 3);

    // The removal has a layout of its own, 44 bytes long: the name starts at byte 12 and the
    // result comes back in byte 28, right behind the 16 bytes of the name.
    Bytes remove(44, 0);
    remove[0] = 13;
    remove[1] = 2;
    remove[2] = 6;
    std::memcpy(remove.data() + 12, "newbie", 6);
    ASSERT_TRUE(acp.sendFrame(remove));
    reply = until(acp, 13, 2).back();
    EXPECT_EQ(static_cast<int8_t>(reply[28]), 0);
    EXPECT_EQ(number("select count(*) from user where user_name='newbie'"), 0);
}

TEST_F(LoginWire, ADispatcherMayNotAddUsers)
{
    addUser(613, "dave", "1234", 3);
    Connection da;
    ASSERT_EQ(static_cast<int8_t>(login(da, 0, "dave", "1234")[130]), 0);
    ASSERT_FALSE(until(da, 3, 22).empty());
    ASSERT_TRUE(da.sendFrame(userMsg(0, "newbie2", "Newbie1!", 1)));
    // The request is dropped without any answer, so silence is the expected outcome here and not a
    // reply with an error code. The query after it makes sure that nothing was stored.
    EXPECT_TRUE(quiet(da));
    EXPECT_EQ(number("select count(*) from user where user_name='newbie2'"), 0);
}

// --- software-only positions ---

// A software-only position's pool id 4090 and the territory its card is stored under.
class PositionWire : public LoginWire {
protected:
    void SetUp() override
    {
        LoginWire::SetUp();
        exec("delete from audio_encryption_key");
        exec("delete from sw_only_res_id where res_id between 4090 and 4099");
        // 4090 is the one id of the range 4090 to 4099 that is put into the pool, so the tests can
        // name the id that a position will get.
        exec("insert into sw_only_res_id (res_id) values (4090)");
        // Runs after the base class's SetUp, so the alarm counts of a test start from zero.
        exec("delete from wexl_alarms");
        // The position's card is stored under its user's PSAP.
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
    }
    // A dispatcher (type 3) whose position lies in PSAP Gainesville.
    void addPositionUser(unsigned id, const std::string& name, int type = 3)
    {
        addUser(id, name, "Secret1!", type);
        // Both the PSAP and the agency are needed for the position's card to be stored. Without an
        // agency the login is refused with -47, as a later test shows.
        exec("update user_info set psap_id=100, organization_id=5 where user_id=" + std::to_string(id));
    }
    // An id counts as taken when it has a user or a socket, so zero means that a refused login
    // left neither behind.
    long takenPoolIds() { return number("select count(*) from sw_only_res_id where user_id<>0 or socket<>0"); }
    void TearDown() override
    {
        exec("delete from audio_encryption_key");
        exec("delete from sw_only_res_id where res_id between 4090 and 4099");
        exec("delete from res_groups");
        LoginWire::TearDown();
    }
    // The active key as a client loads it; the server remembers its id.
    void storeKey(char useEncryption)
    {
        // The key's length is kept in network byte order. The id is taken from the key after the
        // call that stores it and is handed to the running server, which compares or sends it
        // without reading the database again.
        CurrentRpdflKey key{};
        std::memcpy(key.key, "0123456789abcdef", 16);
        key.keyLength = htons(16);
        ASSERT_EQ(db_.setAudioKey(key, 0, useEncryption), 0);
        common_.confServerData.audioKeyId = key.keyId;
    }
    static Bytes swLogin(const std::string& name)
    {
        // Login kind 9 with the card id in bytes 185 and 186, high byte first, so 0 and 44 mean
        // card 44. This is the id the client names and is different from the pool id it is given.
        Bytes m = protoclient::login(9, name, "Secret1!");
        m[185] = 0;
        m[186] = 44;  // the position's card id
        return m;
    }
};

struct SwOnlyCase {
    const char* name;
    char useEncryption;  // of the stored key
    bool keySent;        // 14/16 after the clock
    bool alarm145;
    friend void PrintTo(const SwOnlyCase& c, std::ostream* os) { *os << c.name; }
};
class SwOnlyLogin : public PositionWire, public ::testing::WithParamInterface<SwOnlyCase> {};

bool isAlarmNumber(const Bytes& m, int code)
{
    // The size is tested first; && stops there, so a short frame is never read past its end.
    return m.size() >= 10 && m[0] == 11 && m[1] == 14 && in(m).u16(8) == code;
}

TEST_P(SwOnlyLogin, GetsItsPositionTheClockAndTheKeyInOrder)
{
    const SwOnlyCase& k = GetParam();
    storeKey(k.useEncryption);
    addPositionUser(640, "swp");
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    ASSERT_TRUE(c.sendFrame(swLogin("swp")));
    // The whole download is collected first and the order is then checked by position, starting
    // the search for each frame behind the one before it.
    const std::vector<Bytes> got = until(c, 3, 22);
    // The profile, its card's connection notices, then the clock and the key.
    size_t reply = 0;
    while (reply < got.size() && !(got[reply][0] == 26 && got[reply][1] == 1)) ++reply;
    ASSERT_LT(reply, got.size());
    ASSERT_EQ(got[reply].size(), 3910u);
    // In the answer 26/1 the result is a two-byte field at offset 12, and the pool id stands at
    // offset 22. The id appears a second time as text at offset 3749, and both must agree.
    EXPECT_EQ(in(got[reply]).u16(12), 0);
    EXPECT_EQ(in(got[reply]).u16(22), 4090);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[reply].data()) + 3749), "4090");
    size_t clock = reply + 1;
    while (clock < got.size() && !(got[clock][0] == 5 && got[clock][1] == 0)) ++clock;
    // At least one frame has to follow the clock, the closing 3/22 if no key is sent, so the
    // access behind it stays within the list.
    ASSERT_LT(clock + 1, got.size());
    EXPECT_EQ(got[clock].size(), 12u);
    // Between the profile and the clock just frames of groups 11 and 3 may appear. A key arriving
    // ahead of the clock would fail here.
    for (size_t i = reply + 1; i < clock; ++i) EXPECT_TRUE(got[i][0] == 11 || got[i][0] == 3) << "frame " << i;
    size_t at = clock + 1;
    if (k.keySent) {
        ASSERT_EQ(got[at].size(), 69u);
        EXPECT_EQ(got[at][0], 14);
        EXPECT_EQ(got[at][1], 16);
        EXPECT_EQ(std::memcmp(got[at].data() + 8, "0123456789abcdef", 16), 0);
        // The frame is read in host byte order while the server keeps the id in network order, so
        // one side goes through ntohs. The server's value is fetched on its handler thread.
        EXPECT_EQ(in(got[at]).u16(40), onHandler([&] { return ntohs(common_.confServerData.audioKeyId); }));
        EXPECT_EQ(got[at][54], 1);
        for (size_t i = 61; i < 69; ++i) EXPECT_EQ(got[at][i], 0) << "byte " << i;
        ++at;
    }
    bool alarm = false;
    for (const Bytes& m : got) {
        // Without a key to send, no frame of group 14 may appear anywhere in the download, not
        // just behind the clock.
        EXPECT_FALSE(m[0] == 14 && !k.keySent) << "no key for an id-0 key";
        if (isAlarmNumber(m, 145)) {
            alarm = true;
            // The alarm names card 44 from the login message and not the pool id 4090 that the
            // position was given.
            EXPECT_EQ(in(m).u16(16), 44) << "the position's card";
        }
    }
    EXPECT_EQ(alarm, k.alarm145);
    EXPECT_EQ(alarms(145), k.alarm145 ? 1 : 0);
    EXPECT_TRUE(common_.swOnlyGuSockets.contains(sock));
    EXPECT_TRUE(eventually([&] { return loginKindOf(sock) == 9; }));
}

INSTANTIATE_TEST_SUITE_P(Keys, SwOnlyLogin,
                         ::testing::Values(SwOnlyCase{"encrypting_key", 1, true, true},
                                           SwOnlyCase{"key_id_0", 0, false, false}),
                         [](const ::testing::TestParamInfo<SwOnlyCase>& i) { return std::string(i.param.name); });

TEST_F(SwOnlyLogin, TheOlderHolderOfThePositionOnAnotherAddressIsTold)
{
    addPositionUser(641, "swq");
    // The first position sits on another PC.
    Connection first = connectClient("127.0.0.2");
    const int firstSock = serverSocketOf(first);
    ASSERT_TRUE(first.sendFrame(swLogin("swq")));
    ASSERT_FALSE(until(first, 3, 22).empty());
    ASSERT_TRUE(eventually([&] { return loginKindOf(firstSock) == 9; }));

    Connection second = connectClient();
    ASSERT_TRUE(second.sendFrame(swLogin("swq")));
    const std::vector<Bytes> secondGot = until(second, 3, 22);
    ASSERT_FALSE(secondGot.empty());
    size_t secondReply = 0;
    while (secondReply < secondGot.size() && secondGot[secondReply][0] != 26) ++secondReply;
    ASSERT_LT(secondReply, secondGot.size());
    // The second login gets the same pool id as the first. The position moves with the user, and
    // so the first connection loses it.
    EXPECT_EQ(in(secondGot[secondReply]).u16(22), 4090);

    const std::vector<Bytes> told = until(first, 12, 17);
    ASSERT_FALSE(told.empty());
    const Bytes& notice = told.back();
    ASSERT_EQ(notice.size(), 132u);
    // The notice tells the old holder the address of the new one, in network byte order as
    // inet_addr gives it, and the user's name behind it.
    EXPECT_EQ(in(notice).raw32(12), inet_addr("127.0.0.1"));
    EXPECT_EQ(in(notice).text(16, kToFrameEnd), "swq");
    // The first keeps its connection and login but no longer holds the
    // position: it gets no file-transfer account for it; the second does.
    ASSERT_TRUE(first.sendFrame(protoclient::message(14, 3, 9, 1)));
    EXPECT_TRUE(quietOf(first, 14, 3));
    ASSERT_TRUE(second.sendFrame(protoclient::message(14, 3, 9, 1)));
    const std::vector<Bytes> ftp = until(second, 14, 3);
    ASSERT_FALSE(ftp.empty());
    EXPECT_EQ(ftp.back().size(), 45u);

    // The same PC logging in again tells nobody: not the second, whose
    // position it takes by address, nor the first, told once already.
    Connection third = connectClient();
    ASSERT_TRUE(third.sendFrame(swLogin("swq")));
    ASSERT_FALSE(until(third, 3, 22).empty());
    // The second only hears of the position's card (3/31), of no takeover.
    for (Bytes m = next(second, kQuietMs); !m.empty(); m = next(second, kQuietMs))
        EXPECT_FALSE(m[0] == 12 && m[1] == 17);
    EXPECT_TRUE(quietOf(first, 12, 17));
}

// A position whose user has no agency cannot have its card stored: the
// refusal reaches the position, and the pool id it was given goes back at
// once (as when a session ends), whatever the connection does next.
TEST_F(SwOnlyLogin, APositionRefusedAtCardInsertionGivesItsPoolIdBack)
{
    addUser(642, "swnoagency", "Secret1!", 3);
    // The PSAP is set and the agency is not, so the login gets past the password and the pool id
    // and fails when the card is to be stored.
    exec("update user_info set psap_id=100, organization_id=0 where user_id=642");
    exec("update sw_only_res_id set user_id=642 where res_id=4090");  // the user's own id
    Connection refused = connectClient();
    const int refusedSock = serverSocketOf(refused);
    ASSERT_TRUE(refused.sendFrame(swLogin("swnoagency")));
    const std::vector<Bytes> got = until(refused, 26, 1);
    ASSERT_FALSE(got.empty());
    // The result is read as a signed 16-bit value. The pool id still stands in the refused
    // profile, which shows that it had been given out before the card was refused.
    EXPECT_EQ(static_cast<int16_t>(in(got.back()).u16(12)), -47);
    EXPECT_EQ(in(got.back()).u16(22), 4090);
    // An id counts as released when it has no socket and a real end time. The user stays entered
    // in the row, since an id remains the user's own between sessions.
    const std::string released =
        "select count(*) from sw_only_res_id where res_id=4090 and socket=0 and end_at>'0000-00-00 00:00:00'";
    EXPECT_TRUE(eventually([&] { return number(released) == 1; })) << "the refused position still holds its pool id";
    EXPECT_EQ(number("select count(*) from sw_only_res_id where user_id=642"), 1) << "one id per user";
    EXPECT_EQ(number("select count(*) from wexl_card where card_id=4090"), 0);
    // The refusal must also undo the marks in memory: the flag of the connection and its place
    // among the positions. Otherwise the end of the connection could be treated as the end of a
    // position.
    EXPECT_EQ(onHandler([&] { return common_.clientMap[refusedSock].swOnlyGuMark; }), 0);
    EXPECT_FALSE(onHandler([&] { return common_.swOnlyGuSockets.contains(refusedSock); }));

    // A logout on that connection (which ends the session without the
    // position's release) leaves the id free, and so does the connection's end.
    Bytes logout(44, 0);
    logout[0] = 12;
    logout[1] = 1;
    std::memcpy(logout.data() + 8, "swnoagency", 10);
    ASSERT_TRUE(refused.sendFrame(logout));
    refused.close();
    // The entry in clientMap disappears when the server has finished with the connection. Asking
    // before that would not show what the disconnect did to the pool id.
    EXPECT_TRUE(eventually([&] { return onHandler([&] { return common_.clientMap.count(refusedSock); }) == 0; }));
    EXPECT_EQ(number(released), 1);
}

// --- the kind a user's type grants ---

struct TypeCase {
    const char* name;
    uint8_t source;
    int userType;       // 0-based; 3, 4, 5 and 9 are dispatcher types
    const char* kind;   // in the alarm text of a refusal; nullptr: accepted
    friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }
};
class KindByType : public PositionWire, public ::testing::WithParamInterface<TypeCase> {
protected:
    // A running total since the start of the monitor, so the test compares it with the value from
    // before the login.
    uint32_t failedLogins() const { return monitor_->counts(COMCPerformanceMonitor::Login).failed; }
    bool userOnConnection(int sock)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        return !common_.clientMap[sock].isEmpty();
    }
};

TEST_P(KindByType, IsGrantedOnlyToItsUserTypes)
{
    const TypeCase& t = GetParam();
    addPositionUser(647, "tia", t.userType);
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    const uint32_t failedBefore = failedLogins();
    ASSERT_TRUE(c.sendFrame(protoclient::login(t.source, "tia", "Secret1!")));
    // A software-only position is answered with its 26/1, every other kind with 12/0.
    const bool position = t.source == MSG_PEER_SW_ONLY_GU;
    const Bytes reply = position ? nextOf(c, 26, 1) : nextOf(c, 12, 0);
    ASSERT_EQ(reply.size(), position ? 3910u : kLoginLen);
    // The two kinds of answer carry the result in different places and widths: two bytes at offset
    // 12 for a position, one byte at offset 130 for the others. Both are signed, and the cast has
    // to match the width.
    const int code = position ? static_cast<int16_t>(in(reply).u16(12)) : static_cast<int8_t>(reply[130]);
    if (t.kind == nullptr) {
        EXPECT_EQ(code, 0);
        // A workstation gateway's login is accepted without a session, so there is neither a kind
        // nor a row to wait for.
        if (t.source != MSG_PEER_WS) {
            EXPECT_TRUE(eventually([&] { return loginKindOf(sock) == t.source; }));
            EXPECT_TRUE(eventually([&] { return liveRows(sock) == 1; }));
        }
        EXPECT_EQ(alarms(158), 0);
        return;
    }
    // The password was right, and the type alone leads to the refusal. From here on the test goes
    // through what the login could have left behind: the download, the row, the kind, the user on
    // the connection, the pool id and the place among the positions.
    EXPECT_EQ(code, -84);
    ASSERT_TRUE(eventually([&] { return alarms(158) == 1; }));
    EXPECT_EQ(alarmText(158),
              std::string("Unauthorized ") + t.kind + " user <tia> has tried to login to the OMC Server");
    EXPECT_TRUE(quietOf(c, 3, 22));
    EXPECT_EQ(liveRows(sock), 0);
    EXPECT_EQ(loginKindOf(sock), ClientData::kNoLogin);
    EXPECT_FALSE(userOnConnection(sock));
    EXPECT_EQ(takenPoolIds(), 0);
    EXPECT_FALSE(common_.swOnlyGuSockets.contains(sock));
    EXPECT_TRUE(eventually([&] { return failedLogins() == failedBefore + 1; }));
    // The file-transfer parameters (with the system password) stay out of reach.
    ASSERT_TRUE(c.sendFrame(protoclient::message(14, 3, t.source, 1)));
    EXPECT_TRUE(quietOf(c, 14, 3));
}

// Kinds 0, 8 and 9 are granted to the dispatcher types and refused to the others tried here. Kinds
// 3 and 6 are the reverse. Kind 7 accepts a dispatcher too, and the earlier table of login kinds
// shows it with type 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, KindByType,
    ::testing::Values(TypeCase{"position_of_an_administrator", 9, 0, "software-only position"},
                      TypeCase{"position_of_type_2", 9, 2, "software-only position"},
                      TypeCase{"position_of_a_dispatcher", 9, 3, nullptr},
                      TypeCase{"da_of_an_administrator", 0, 0, "dispatcher"},
                      TypeCase{"da_of_type_8", 0, 8, "dispatcher"},
                      TypeCase{"da_of_a_dispatcher", 0, 9, nullptr},
                      TypeCase{"workstation_gu_of_an_administrator", 8, 0, "workstation GU"},
                      TypeCase{"workstation_gu_of_a_dispatcher", 8, 4, nullptr},
                      TypeCase{"acp_of_a_dispatcher", 6, 5, "ACP"},
                      TypeCase{"acp_of_an_administrator", 6, 0, nullptr},
                      TypeCase{"config_tool_of_a_dispatcher", 3, 4, "configuration tool"},
                      TypeCase{"config_tool_of_type_6", 3, 6, nullptr},
                      TypeCase{"csc_of_a_dispatcher", 7, 3, nullptr}),
    [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST_F(KindByType, ALoginOfAnUnknownKindIsNotAnswered)
{
    addPositionUser(648, "ursa", 3);
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    for (uint8_t source : {1, 2, 4, 5, 10, 255}) {
        // The counter is read before sending, and tookFrames then waits until the server has taken
        // the frame. The silence after that means the login was ignored and not that it was still
        // on its way.
        const uint64_t before = framesTaken();
        ASSERT_TRUE(c.sendFrame(protoclient::login(source, "ursa", "Secret1!")));
        ASSERT_TRUE(tookFrames(before));
        EXPECT_TRUE(quietOf(c, 12, 0)) << "source " << int{source};
    }
    EXPECT_EQ(loginKindOf(sock), ClientData::kNoLogin);
    EXPECT_FALSE(userOnConnection(sock));
    EXPECT_EQ(liveRows(sock), 0);
}

// What a login's download holds by the client's message versions: the
// radio-to-proxy table (3/53) from a dispatcher's version 4 on (a position's
// report version 4), the GU names and the corrupt voter radios (3/47) from a
// configuration client's version 4 on, and no connection lists (3/20, 3/25,
// 3/28) nor conference list at version 0.
struct VersionCase {
    const char* name;
    uint8_t source;
    int userType;
    uint16_t daVersion, acpVersion, reportVersion;
    std::vector<std::pair<int, int>> present, absent;
    friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }
};
class DownloadByVersion : public PositionWire, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(DownloadByVersion, HoldsOnlyTheListsTheClientKnows)
{
    const VersionCase& v = GetParam();
    exec("delete from voter_res_corrupt");
    // One row makes sure that there is a corrupt voter radio to report, so a missing 3/47 is due
    // to the version and not to an empty table.
    exec("insert into voter_res_corrupt (voter_id, res_id) values (4091, 4092)");
    addPositionUser(649, "vic", v.userType);
    // An online card with a radio, so that the connection lists have a row.
    Connection cardLink = connectClient();
    CardData& online = card(4094, serverSocketOf(cardLink), "ver-card");
    resource(4095, 0, &online, "ver-radio");
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    {
        // The versions are written into the connection's entry before the login, because the login
        // decides by them what to stream. The lock is needed as the server's threads use the same
        // map.
        CTimedLockGuard guard(common_.clientMapLock);
        ClientData& client = common_.clientMap[sock];
        client.DAMsgVer.version = v.daVersion;
        client.ACPMsgVer.version = v.acpVersion;
        client.ReportMsgVer.version = v.reportVersion;
    }
    Bytes m = protoclient::login(v.source, "vic", "Secret1!");
    // A position has to name its card, so its login is built by swLogin.
    if (v.source == MSG_PEER_SW_ONLY_GU) m = swLogin("vic");
    ASSERT_TRUE(c.sendFrame(m));
    const std::vector<Bytes> got = until(c, 3, 22);
    ASSERT_FALSE(got.empty());
    std::set<std::pair<int, int>> ids;
    // Just the numbers of the frames are kept. A set is enough, since the cases ask whether a list
    // was sent and not how often or in what order.
    for (const Bytes& f : got) ids.insert({f[0], f[1]});
    for (const auto& id : v.present) EXPECT_TRUE(ids.count(id)) << id.first << "/" << id.second << " missing";
    for (const auto& id : v.absent) EXPECT_FALSE(ids.count(id)) << id.first << "/" << id.second << " sent";
    exec("delete from voter_res_corrupt");
}

// Which version counts depends on the kind. The configuration tool in config_tool_version_1 has
// dispatcher version 4 and still gets no 3/53, because its own version is 1. Between versions 1
// and 3 the connection list changes from 3/20 to 3/28, and 3/47 joins at version 4. At version 0
// none of them is sent.
INSTANTIATE_TEST_SUITE_P(
    Versions, DownloadByVersion,
    ::testing::Values(
        VersionCase{"dispatcher_version_1", 0, 3, 1, 1, 1, {}, {{3, 53}, {3, 47}}},
        VersionCase{"dispatcher_version_3", 0, 3, 3, 1, 1, {}, {{3, 53}}},
        VersionCase{"dispatcher_version_4", 0, 3, 4, 1, 1, {{3, 53}}, {{3, 47}}},
        VersionCase{"position_report_version_3", 9, 3, 1, 1, 3, {}, {{3, 53}}},
        VersionCase{"position_report_version_4", 9, 3, 1, 1, 4, {{3, 53}}, {}},
        VersionCase{"acp_version_0", 6, 0, 1, 0, 1, {}, {{3, 20}, {3, 25}, {3, 28}, {3, 47}, {3, 53}}},
        VersionCase{"acp_version_1", 6, 0, 1, 1, 1, {{3, 20}}, {{3, 28}, {3, 47}, {3, 53}}},
        VersionCase{"acp_version_3", 6, 0, 1, 3, 1, {{3, 28}}, {{3, 20}, {3, 47}}},
        VersionCase{"acp_version_4", 6, 0, 1, 4, 1, {{3, 28}, {3, 47}}, {{3, 53}}},
        VersionCase{"config_tool_version_1", 3, 1, 4, 1, 1, {{3, 20}}, {{3, 47}, {3, 53}}},
        VersionCase{"config_tool_version_4", 3, 1, 1, 4, 1, {{3, 28}, {3, 47}}, {{3, 53}}}),
    [](const ::testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });

// --- the lock-out rule of a console ---

struct LockCase {
    const char* name;
    int attempts;   // the console's login_attempts_number
    int minutes;    // its error_lock_timeout
    bool fromCard;  // the wrong login comes from the connection registered as the console
    int8_t result;  // of the right password from the same address afterwards
    friend void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
};
class ConsoleLockRule : public LoginWire, public ::testing::WithParamInterface<LockCase> {
protected:
    static constexpr uint16_t kConsole = 45001;
    Bytes namingTheConsole(const std::string& password)
    {
        Bytes m = protoclient::login(6, "lou", password);
        // The console's id goes into two bytes, high byte first: 45001 is 175 * 256 + 201. Both
        // bytes are in use, so a swapped order would name another card.
        m[185] = kConsole >> 8;
        m[186] = kConsole & 0xff;
        return m;
    }
    int8_t loginFrom(Connection& c, const std::string& password)
    {
        EXPECT_TRUE(c.sendFrame(namingTheConsole(password)));
        const Bytes reply = nextOf(c, 12, 0);
        // 99 is a value that no case expects. A missing or short reply thus fails the comparison
        // instead of being read past its end.
        return reply.size() == kLoginLen ? static_cast<int8_t>(reply[130]) : int8_t{99};
    }
};

// One wrong password is far below the address's guesser rule, so only the
// user's lock at the address can refuse the right one after it: the console's
// rule tightens the defaults (3 attempts) only from the console's own
// connection, and the lock holds at that address only.
TEST_P(ConsoleLockRule, OnlyTightensTheDefaultsAndOnlyFromTheConsolesOwnConnection)
{
    const LockCase& k = GetParam();
    addUser(649, "lou", "Secret1!");
    // The rule is reached in two steps: the card leads to configuration 12, and configuration 12
    // holds the number of attempts and the lock time. Both rows are needed for the console to have
    // a rule.
    exec("insert into vozo_conf_version_per_client (card_id, vozo_conf_id) values (" + std::to_string(kConsole) +
         ", 12)");
    exec("insert into vozo_conf_login_data (vozo_conf_id, login_attempts_number, error_lock_timeout) values (12, " +
         std::to_string(k.attempts) + ", " + std::to_string(k.minutes) + ")");
    Connection console = connectClient("127.0.0.30");
    // This is the one difference between the first two cases. Without it the login still names the
    // console, but the connection is not the one registered for it, and the rule must not apply.
    if (k.fromCard) card(kConsole, serverSocketOf(console), "console");
    // The wrong password itself is answered -32 in all cases. Whether it locked the user shows in
    // the next login, which comes over a new connection from the same address.
    ASSERT_EQ(loginFrom(console, "Wrong1!"), -32);
    Connection sameAddress = connectClient("127.0.0.30");
    EXPECT_EQ(loginFrom(sameAddress, "Secret1!"), k.result);
    Connection elsewhere = connectClient("127.0.0.31");
    EXPECT_EQ(loginFrom(elsewhere, "Secret1!"), 0);
}

// With one attempt allowed, a single wrong password reaches the limit and the right one is refused
// with -17. With 100 or -1 the default of three stays in force, one wrong password is not enough,
// and the answer is 0.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConsoleLockRule,
    ::testing::Values(LockCase{"one_attempt_locks_from_the_consoles_connection", 1, 10, true, -17},
                      LockCase{"one_attempt_does_not_count_elsewhere", 1, 10, false, 0},
                      LockCase{"no_lock_time_and_100_attempts_do_not_loosen", 100, 0, true, 0},
                      LockCase{"negative_values_are_no_rule", -1, -1, true, 0}),
    [](const ::testing::TestParamInfo<LockCase>& i) { return std::string(i.param.name); });

// A software-only position's card is not registered: its own connection
// holds it (as the position's profile stores it) while the position is logged in.
TEST_F(SwOnlyLogin, APositionsOwnCardSetsTheLockOutRuleOnItsConnectionOnly)
{
    addPositionUser(650, "pia");
    exec("insert into vozo_conf_version_per_client (card_id, vozo_conf_id) values (4090, 13)");
    exec("insert into vozo_conf_login_data (vozo_conf_id, login_attempts_number, error_lock_timeout) values "
         "(13, 1, 10)");
    auto naming4090 = [](uint8_t source, const char* password) {
        Bytes m = protoclient::login(source, "pia", password);
        // 4090 is 15 * 256 + 250, written high byte first. Both the position and the plain client
        // name this card, so the connection is all that differs.
        m[185] = 4090 >> 8;
        m[186] = 4090 & 0xff;
        return m;
    };
    Connection position = connectClient();
    const int sock = serverSocketOf(position);
    ASSERT_TRUE(position.sendFrame(naming4090(9, "Secret1!")));
    ASSERT_FALSE(until(position, 3, 22).empty());
    ASSERT_TRUE(eventually([&] { return loginKindOf(sock) == 9; }));
    const uint64_t connection = connectionOf(sock);
    // The card is given the socket and the id of the position's connection, on the handler's
    // thread that owns the map. The connection id goes with the socket because socket numbers are
    // used again.
    onHandler([&] {
        CardData& card = insertCard(htons(4090), common_.cardMap);
        card.socket = sock;
        card.connectionId = connection;
    });

    // Elsewhere the defaults hold: one wrong password does not lock (the
    // kind is refused after the check).
    Connection plain = connectClient("127.0.0.5");
    ASSERT_TRUE(plain.sendFrame(naming4090(6, "Wrong1!")));
    ASSERT_EQ(static_cast<int8_t>(nextOf(plain, 12, 0).at(130)), -32);
    ASSERT_TRUE(plain.sendFrame(naming4090(6, "Secret1!")));
    // -84 is the good sign here: the kind is checked after the password and the lock, so the user
    // was not locked. A lock would have given -17.
    EXPECT_EQ(static_cast<int8_t>(nextOf(plain, 12, 0).at(130)), -84);

    // On the position's own connection one wrong password locks.
    ASSERT_TRUE(position.sendFrame(naming4090(9, "Wrong1!")));
    ASSERT_EQ(static_cast<int16_t>(in(nextOf(position, 26, 1)).u16(12)), -32);
    ASSERT_TRUE(position.sendFrame(naming4090(9, "Secret1!")));
    const Bytes reply = nextOf(position, 26, 1);
    ASSERT_EQ(reply.size(), 3910u);
    EXPECT_EQ(static_cast<int16_t>(in(reply).u16(12)), -17);
}

// --- user changes from a dispatcher ---

struct DaUserCase {
    const char* name;
    uint8_t id;
    friend void PrintTo(const DaUserCase& c, std::ostream* os) { *os << c.name; }
};
class DaUserChanges : public LoginWire, public ::testing::WithParamInterface<DaUserCase> {};

TEST_P(DaUserChanges, AreRefusedAndChangeNothing)
{
    addUser(642, "dora", "1234", 3);
    addUser(643, "target", "Secret1!", 1);
    Connection da;
    ASSERT_EQ(static_cast<int8_t>(login(da, 0, "dora", "1234")[130]), 0);
    ASSERT_FALSE(until(da, 3, 22).empty());
    const uint8_t id = GetParam().id;
    Bytes m;
    // A removal has its own layout, 44 bytes with the name at byte 12. The other ids share the
    // layout of userMsg.
    if (id == 2) {
        m.assign(44, 0);
        m[0] = 13;
        m[1] = 2;
        std::memcpy(m.data() + 12, "target", 6);
    } else {
        m = userMsg(id, "target", "Other1!x", 2);
    }
    // The header names the sender as kind 0, in line with the login, so the refusal cannot come
    // from a header that contradicts it.
    m[2] = 0;
    ASSERT_TRUE(da.sendFrame(m));
    EXPECT_TRUE(quiet(da));
    EXPECT_EQ(number("select count(*) from user where user_name='target'"), 1);
    // Type 1 was stored for the target and reads back as 2. The message asked for type 2, which
    // would read back as 3, so a change that slipped through would show.
    EXPECT_EQ(number("select user_type+0 from user where user_name='target'"), 2);
    EXPECT_EQ(alarms(59) + alarms(60) + alarms(160), 0);
}

INSTANTIATE_TEST_SUITE_P(Ids, DaUserChanges,
                         ::testing::Values(DaUserCase{"modify", 1}, DaUserCase{"remove", 2},
                                           DaUserCase{"modify_with_password", 5}, DaUserCase{"password", 6}),
                         [](const ::testing::TestParamInfo<DaUserCase>& i) { return std::string(i.param.name); });

TEST_F(LoginWire, ARemoveTheDatabaseRefusesIsAnsweredAsAFailure)
{
    addUser(644, "chief", "Secret1!");
    addUser(645, "keeper", "Secret1!", 1);
    // A run that broke off may have left the trigger in place, and creating it again would then
    // fail.
    exec("drop trigger if exists refuse_user_delete");
    exec("create trigger refuse_user_delete before delete on user for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    Connection acp;
    ASSERT_EQ(static_cast<int8_t>(login(acp, 6, "chief", "Secret1!")[130]), 0);
    ASSERT_FALSE(until(acp, 3, 22).empty());
    Bytes remove(44, 0);
    remove[0] = 13;
    remove[1] = 2;
    remove[2] = 6;
    std::memcpy(remove.data() + 12, "keeper", 6);
    ASSERT_TRUE(acp.sendFrame(remove));
    const std::vector<Bytes> got = until(acp, 13, 2);
    // Dropped before the first assertion. If the trigger stayed, the cleanup after the test could
    // not delete its users either.
    exec("drop trigger if exists refuse_user_delete");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().size(), 44u);
    // The refusal of the database has to reach the client as a failure. The user is still there,
    // and no alarm claims that it was removed.
    EXPECT_EQ(static_cast<int8_t>(got.back()[28]), -2);
    EXPECT_EQ(number("select count(*) from user where user_name='keeper'"), 1);
    EXPECT_EQ(alarms(59), 0);
}

// --- system parameters and territory ---

class AdminWire : public LoginWire {
protected:
    void SetUp() override
    {
        LoginWire::SetUp();
        // The tests of this group share one administrator whose download has been read to its end,
        // so they find an empty connection. The alarms are cleared last, as the login itself may
        // have raised some.
        addUser(614, "root", "Secret1!");
        ASSERT_EQ(static_cast<int8_t>(login(acp_, 6, "root", "Secret1!")[130]), 0);
        ASSERT_FALSE(until(acp_, 3, 22).empty());
        exec("delete from wexl_alarms");
    }
    void dropVersion77()
    {
        // The tables that refer to a version are emptied before the one that lists the versions.
        for (const char* t : {"system_session_parm", "system_sip_timer", "omc_server_sites", "wexl_system_sites",
                              "system_parameters_versions"})
            exec(std::string("delete from ") + t + " where sys_params_version=77");
    }
    Connection acp_;
};

TEST_F(AdminWire, RemovingTheActiveVersionIsRefusedWithoutAlarm)
{
    // The active version is asked for and not assumed, so the test holds whatever the database was
    // set up with.
    const unsigned active = db_.getSystemParametersActiveVersion();
    Bytes m(11, 0);
    m[0] = 17;
    m[1] = 1;
    m[2] = 6;
    out(m).u16(9, active);
    ASSERT_TRUE(acp_.sendFrame(m));
    const Bytes reply = until(acp_, 17, 1).back();
    EXPECT_EQ(reply[8], 138);
    EXPECT_TRUE(quiet(acp_));
    EXPECT_EQ(alarms(143), 0);
}

TEST_F(AdminWire, EqualSiteAddressesAreRefused)
{
    Bytes m(3562, 0);
    m[0] = 17;
    m[2] = 6;
    const uint32_t same = inet_addr("10.0.0.5");
    // The same address is written into both places of the message that hold a site's address. The
    // rest is zero, so the equality is what the server has to object to.
    std::memcpy(m.data() + 171, &same, 4);
    std::memcpy(m.data() + 282, &same, 4);
    ASSERT_TRUE(acp_.sendFrame(m));
    const Bytes reply = until(acp_, 17, 0).back();
    EXPECT_EQ(reply[8], 232);
    EXPECT_EQ(alarms(55), 0);
}

Bytes territoryMsg(uint8_t id, uint16_t entry, const std::string& name, uint8_t flag)
{
    // The entry's id is at byte 12 and its name at byte 14. Byte 53 has two uses: on the way in it
    // is the flag that keeps a change quiet, and in the reply it holds the result.
    Bytes m(54, 0);
    m[0] = 15;
    m[1] = id;
    m[2] = 6;
    out(m).u16(12, entry);
    std::memcpy(m.data() + 14, name.data(), name.size());
    m[53] = flag;
    return m;
}

TEST_F(AdminWire, AModifiedAgencyRaisesItsAlarmUnlessTheFlagIsSet)
{
    exec("insert into organization (org_id, org_name) values (33, 'Old Agency')");
    ASSERT_TRUE(acp_.sendFrame(territoryMsg(17, 33, "New Agency", 0)));
    Bytes reply = until(acp_, 15, 17).back();
    EXPECT_EQ(static_cast<int8_t>(reply[53]), 0);
    EXPECT_TRUE(eventually([&] { return alarms(48) == 1; }));
    EXPECT_EQ(text("select alarm_description from wexl_alarms where alarm_type=48"),
              "Agency <New Agency> data was modified by user root");

    ASSERT_TRUE(acp_.sendFrame(territoryMsg(17, 33, "Quiet Agency", 1)));
    reply = until(acp_, 15, 17).back();
    EXPECT_EQ(static_cast<int8_t>(reply[53]), 0);
    // The quiet change must still be stored; the flag affects the alarm alone. The count of alarm
    // 48 therefore stays at the one from the first change.
    EXPECT_EQ(text("select org_name from organization where org_id=33"), "Quiet Agency");
    EXPECT_EQ(alarms(48), 1);
}

TEST_F(AdminWire, AnActivationGoesToTheOnlineGatewayAndIsAcknowledgedPerGateway)
{
    Connection card = connectClient();
    const int cardSock = serverSocketOf(card);
    CardData online;
    online.cardId = htons(71);
    online.onlineStatus = 1;
    online.socket = cardSock;
    online.connectionId = connectionOf(cardSock);
    common_.cardMap[htons(71)] = online;
    // The pointer has to lead to the copy inside cardMap. The local variable is a separate object,
    // and changes that the server makes to the card would not be seen through it.
    common_.cardsBySocket[cardSock] = &common_.cardMap[htons(71)];
    CardData offline;
    offline.cardId = htons(72);
    offline.onlineStatus = 0;
    common_.cardMap[htons(72)] = offline;

    // A complete version to activate, not the active one.
    const unsigned version = 77;
    // Rows of version 77 from a run that broke off would clash with the inserts below.
    dropVersion77();
    exec("insert into system_parameters_versions set sys_params_version=77, version_creation_time=now(), "
         "user_id=0, version_type=2, version_name='v77'");
    exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, latitude, "
         "longitude, dns_name) values (77, 2000, 'main', '10.0.0.1', 0, 0, 'm.example'), "
         "(77, 2001, 'backup', '10.0.0.2', 0, 0, 's.example')");
    exec("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status, "
         "last_switch_time, sntp_ip) values (2000, 77, '10.0.0.1', 2, 0, '0.0.0.0'), "
         "(2001, 77, '10.0.0.2', 1, 0, '0.0.0.0')");
    exec("insert into system_sip_timer (sys_params_version, first_retransmit_intrv, max_retransmit_intrv, "
         "resp_tm_intrv, resp_tm_after_prov_resp_intrv, resp_tm_after_ring_resp_intrv, live_after_intrv_invite, "
         "live_after_completed_intrv, max_live_intrv, live_after_confirmed_intrv) values "
         "(77, 500, 4000, 32000, 4000, 180000, 32000, 5000, 64000, 9000)");
    exec("insert into system_session_parm (sys_params_version, sessionType, session_format, frame_duration) "
         "values (77, 5, 5, 60), (77, 1, 1, 20), (77, 2, 2, 30), (77, 3, 258, 40), (77, 4, 4, 50)");
    Bytes order(2268 + 2 * 2, 0);
    order[0] = 17;
    order[1] = 4;
    order[2] = 6;
    out(order).u16(10, version);
    // The number of gateways is a four-byte field that ends at byte 2267, and the ids follow as
    // two bytes each. 71 and 72 fit into the low bytes at 2269 and 2271, and the high bytes stay
    // zero.
    order[2267] = 2;  // two GUs
    order[2269] = 71;
    order[2271] = 72;
    ASSERT_TRUE(acp_.sendFrame(order));

    const Bytes ack = until(acp_, 17, 4).back();
    ASSERT_EQ(ack.size(), 3319u);
    EXPECT_EQ(ack[8], 0);
    // The acknowledgement lists the gateways from byte 19 on, three bytes for each: the id and a
    // result. The first stands at 19 to 21 and the second at 22 to 24. Gateway 72 is offline and
    // gets -9, which does not keep the order from going to 71.
    ASSERT_EQ(in(ack).u32(15), 2u);
    EXPECT_EQ(in(ack).u16(19), 71);
    EXPECT_EQ(static_cast<int8_t>(ack[21]), 0);
    EXPECT_EQ(in(ack).u16(22), 72);
    EXPECT_EQ(static_cast<int8_t>(ack[24]), -9);

    const Bytes toGu = until(card, 17, 4).back();
    ASSERT_EQ(toGu.size(), 3576u);
    EXPECT_EQ(toGu[3], 0);
    // The order carries the server's socket number of the administrator. The gateway sends it back
    // unchanged, and that is how its answer finds the way to the one who asked.
    EXPECT_EQ(static_cast<int>(in(toGu).u32(2260)), serverSocketOf(acp_));
    EXPECT_EQ(in(toGu).u16(2268), 71);

    // The gateway's answer carries the requester back to it.
    Bytes answer(22, 0);
    answer[0] = 17;
    answer[1] = 4;
    std::memcpy(answer.data() + 11, toGu.data() + 2260, 4);
    answer[18] = 1;
    answer[20] = 71;
    ASSERT_TRUE(card.sendFrame(answer));
    const Bytes relayed = until(acp_, 17, 4).back();
    EXPECT_EQ(relayed.size(), 22u);
    EXPECT_EQ(relayed[20], 71);
    dropVersion77();
}

// --- territory and groups: one table of changes ---

Bytes terrIn(uint8_t id, uint16_t entry, const std::string& name, uint16_t parent)
{
    Bytes m = territoryMsg(id, entry, name, 0);
    out(m).u16(34, parent);
    return m;
}

Bytes groupMsg(uint8_t id, uint32_t group, const std::string& name)
{
    // A group has a four-byte id at byte 12, so its name starts at 16 and its result comes back at
    // byte 57. This is why the table of changes holds the place of the result for each case.
    Bytes m(58, 0);
    m[0] = 15;
    m[1] = id;
    m[2] = 6;
    const uint32_t be = htonl(group);
    std::memcpy(m.data() + 12, &be, 4);
    std::memcpy(m.data() + 16, name.data(), name.size());
    return m;
}

struct TerritoryCase {
    const char* name;
    // A plain function pointer. The lambdas of the table capture nothing and convert to it, and
    // the message is built when the test runs.
    Bytes (*message)();
    const char* check;   // SQL that counts 1 after the change
    bool success;        // result 0 at the result byte
    size_t resultAt;
    int alarm;           // raised on success
    friend void PrintTo(const TerritoryCase& c, std::ostream* os) { *os << c.name; }
};
class TerritoryChanges : public AdminWire, public ::testing::WithParamInterface<TerritoryCase> {
protected:
    void SetUp() override
    {
        AdminWire::SetUp();
        // Cleaned before the inserts, because entries with these names may be left from an earlier
        // run.
        clean();
        exec("insert into region (region_id, region_name, state_id) values (880, 'R880', 1), (882, 'R882', 1)");
        exec("insert into county (county_id, county_name, region_id) values (880, 'C880', 880)");
        exec("insert into psap (psap_id, psap_name, county_id) values (881, 'P881', 880)");
        exec("insert into wexl_group (group_id, group_name) values (884, 'G884')");
    }
    void TearDown() override
    {
        clean();
        AdminWire::TearDown();
    }
    void clean()
    {
        // Entries are removed by the start of their names, since those added over the wire get
        // their ids from the server. The order goes from the bottom up: PSAPs, then counties, then
        // regions. Memberships go before the groups, as the subquery needs the group's row to find
        // them.
        exec("delete from psap where psap_name like 'P88%'");
        exec("delete from county where county_name like 'C88%'");
        exec("delete from region where region_name like 'R88%'");
        exec("delete from user_groups where group_id in (select group_id from wexl_group where group_name like "
             "'G88%')");
        exec("delete from wexl_group where group_name like 'G88%'");
    }
};

TEST_P(TerritoryChanges, AreAnsweredStoredAndAudited)
{
    const TerritoryCase& c = GetParam();
    const Bytes m = c.message();
    ASSERT_TRUE(acp_.sendFrame(m));
    const std::vector<Bytes> got = until(acp_, m[0], m[1]);
    ASSERT_FALSE(got.empty());
    const Bytes& reply = got.back();
    // The reply is the request sent back with its result filled in, so both have the same size.
    EXPECT_EQ(reply.size(), m.size());
    EXPECT_EQ(reply[3], 6);
    EXPECT_EQ(reply[c.resultAt] == 0, c.success) << "result " << static_cast<int>(static_cast<int8_t>(reply[c.resultAt]));
    // The check runs for refused changes too and then shows that the old state is still there.
    // Removals compare the count with 0 inside the query, where MySQL yields 1 for true, so each
    // case can expect 1.
    EXPECT_EQ(number(c.check), 1) << c.check;
    if (c.success) {
        EXPECT_TRUE(eventually([&] { return alarms(c.alarm) == 1; }));
    } else {
        EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type between 41 and 54"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TerritoryChanges,
    ::testing::Values(
        TerritoryCase{"add_psap", [] { return terrIn(3, 0, "P880", 880); },
                      "select count(*) from psap where psap_name='P880' and county_id=880", true, 53, 41},
        TerritoryCase{"modify_psap", [] { return terrIn(5, 881, "P881b", 880); },
                      "select count(*) from psap where psap_id=881 and psap_name='P881b'", true, 53, 45},
        TerritoryCase{"remove_psap", [] { return terrIn(4, 881, "P881", 880); },
                      "select count(*)=0 from psap where psap_id=881", true, 53, 49},
        TerritoryCase{"add_psap_to_missing_county", [] { return terrIn(3, 0, "P883", 889); },
                      "select count(*)=0 from psap where psap_name='P883'", false, 53, 0},
        TerritoryCase{"remove_missing_psap", [] { return terrIn(4, 889, "P889", 880); },
                      "select count(*)=1 from psap where psap_id=881", false, 53, 0},
        TerritoryCase{"add_county", [] { return terrIn(6, 0, "C881", 880); },
                      "select count(*) from county where county_name='C881' and region_id=880", true, 53, 42},
        TerritoryCase{"remove_region", [] { return terrIn(10, 882, "R882", 1); },
                      "select count(*)=0 from region where region_id=882", true, 53, 51},
        TerritoryCase{"modify_region", [] { return terrIn(11, 880, "R880b", 1); },
                      "select count(*) from region where region_id=880 and region_name='R880b'", true, 53, 47},
        TerritoryCase{"add_group", [] { return groupMsg(19, 0, "G885"); },
                      "select count(*) from wexl_group where group_name='G885'", true, 57, 53},
        TerritoryCase{"add_group_twice", [] { return groupMsg(19, 0, "G884"); },
                      "select count(*) from wexl_group where group_name='G884'", false, 57, 0},
        TerritoryCase{"remove_group", [] { return groupMsg(18, 884, "G884"); },
                      "select count(*)=0 from wexl_group where group_id=884", true, 57, 54}),
    [](const ::testing::TestParamInfo<TerritoryCase>& i) { return std::string(i.param.name); });

TEST_F(TerritoryChanges, AMovedCountysOnlineGatewaysGetTheirNewRegionsParameters)
{
    exec("delete from wexl_card where card_id in (881, 882)");
    exec("insert ignore into organization (org_id, org_name) values (3, 'Org3')");
    // Both cards lie in PSAP 881, which belongs to the county being moved, but just card 881 gets
    // a connection below. The report can then tell the gateways reached from those in the county.
    exec("insert into wexl_card (card_id, psap_id, organization_id) values (881, 881, 3), (882, 881, 3)");
    // Region 882 is in the active parameters, the only one there.
    common_.systemParameters.sitesParameters.regionsNum = htons(1);
    // The new region has to be among the active parameters, or the move is refused, as the test
    // after this one shows. Numbers are kept in network byte order there.
    common_.systemParameters.sitesParameters.regionalSites[0].regionId = htons(882);
    Connection card = connectClient();
    const int cardSock = serverSocketOf(card);
    CardData online;
    online.cardId = htons(881);
    online.onlineStatus = 1;
    online.socket = cardSock;
    online.connectionId = connectionOf(cardSock);
    common_.cardMap[htons(881)] = online;
    common_.cardsBySocket[cardSock] = &common_.cardMap[htons(881)];

    Bytes m(76, 0);
    m[0] = 15;
    m[1] = 22;
    m[2] = 6;
    m[27] = 5;  // the client's sequence number
    // Ids are written high byte first; 880 is 3 * 256 + 112. The message names the county at byte
    // 32, the region it goes to at 54 and the region it comes from at 73.
    m[32] = 880 >> 8;
    m[33] = 880 & 0xff;
    std::memcpy(m.data() + 34, "C880", 4);
    m[54] = 882 >> 8;
    m[55] = 882 & 0xff;
    m[73] = 880 >> 8;
    m[74] = 880 & 0xff;
    ASSERT_TRUE(acp_.sendFrame(m));

    const Bytes report = until(acp_, 15, 23).back();
    ASSERT_EQ(report.size(), 3280u);
    EXPECT_EQ(in(report).u16(76), 1) << "one sent";
    EXPECT_EQ(in(report).u16(78), 2) << "two in the county";
    EXPECT_EQ(number("select region_id from county where county_id=880"), 882);

    const Bytes toGu = until(card, 15, 24).back();
    ASSERT_EQ(toGu.size(), 2971u);
    EXPECT_EQ(toGu[3], 0);
    // As with an activation, the gateway learns the requester's socket number and copies it into
    // its answer, here at the same offset of 28.
    EXPECT_EQ(static_cast<int>(in(toGu).u32(28)), serverSocketOf(acp_));
    EXPECT_EQ(in(toGu).u16(103 + 280), 1) << "the one region";
    EXPECT_EQ(in(toGu).u16(103 + 286), 882);
    EXPECT_TRUE(eventually([&] { return alarms(46) == 1; }));
    EXPECT_EQ(text("select alarm_description from wexl_alarms where alarm_type=46"),
              "County <C880> was moved from region id <880> to <882> by user root");

    // The gateway's answer reaches the administrator, 48 bytes long.
    Bytes answer(48, 0);
    answer[0] = 15;
    answer[1] = 22;
    std::memcpy(answer.data() + 28, toGu.data() + 28, 4);
    ASSERT_TRUE(card.sendFrame(answer));
    const Bytes relayed = until(acp_, 15, 22).back();
    EXPECT_EQ(relayed.size(), 48u);
    exec("delete from wexl_card where card_id in (881, 882)");
}

TEST_F(AdminWire, MovingACountyToARegionMissingFromTheActiveParametersFails)
{
    Bytes m(76, 0);
    m[0] = 15;
    m[1] = 22;
    m[2] = 6;
    m[32] = 0;
    m[33] = 10;  // county 10
    std::memcpy(m.data() + 34, "Alachua", 7);
    m[55] = 99;  // region 99
    ASSERT_TRUE(acp_.sendFrame(m));
    const Bytes report = until(acp_, 15, 23).back();
    // The report of a refused move is 80 bytes long, against 3280 for one that was carried out.
    // The result stands in byte 75.
    ASSERT_EQ(report.size(), 80u);
    EXPECT_EQ(report[75], 192);
    EXPECT_EQ(alarms(46), 0);
}

// A client that logs in (and later reloads) with the times of its stored
// territory lists hears which entries were removed since, each kind before
// its changes: the region, county, PSAP and agency an administrator removed.
TEST_F(TerritoryChanges, AReturningClientLearnsOfTheRemovedEntriesBeforeTheChanges)
{
    exec("insert into county (county_id, county_name, region_id) values (883, 'C883', 880)");
    exec("insert into psap (psap_id, psap_name, county_id) values (885, 'P885', 880)");
    exec("delete from organization where org_name like 'A88%'");
    exec("insert into organization (org_id, org_name) values (886, 'A886'), (887, 'A887')");
    // The removals go through the administrator's connection and not through SQL, so the server
    // makes the record of removed entries that the test reads later.
    for (const Bytes& m : {terrIn(10, 882, "R882", 1), terrIn(7, 883, "C883", 880), terrIn(4, 881, "P881", 880),
                           terrIn(16, 886, "A886", 0)}) {
        ASSERT_TRUE(acp_.sendFrame(m));
        const std::vector<Bytes> got = until(acp_, 15, m[1]);
        ASSERT_FALSE(got.empty()) << int{m[1]};
        ASSERT_EQ(got.back()[53], 0) << int{m[1]};
    }
    // The time comes from the database's own clock, the one the removals are compared with. An
    // hour back puts all four of them after it.
    const uint32_t since = static_cast<uint32_t>(number("select unix_timestamp() - 3600"));

    struct Kind {
        uint8_t removed, changes;
        uint16_t entry;
    };
    const Kind kinds[] = {{14, 13, 882}, {11, 10, 883}, {8, 7, 881}, {19, 18, 886}};
    auto check = [&](const std::vector<Bytes>& frames, const char* when) {
        ASSERT_FALSE(frames.empty()) << when;
        for (const Kind& k : kinds) {
            // The number of frames serves as the mark for not found, as no index can reach it. The
            // first frame of each number is kept, so the order is judged by where a list begins.
            size_t removedAt = frames.size(), changesAt = frames.size();
            for (size_t i = 0; i < frames.size(); ++i) {
                if (frames[i][0] != 3) continue;
                if (frames[i][1] == k.removed && removedAt == frames.size()) removedAt = i;
                if (frames[i][1] == k.changes && changesAt == frames.size()) changesAt = i;
            }
            ASSERT_LT(removedAt, frames.size()) << when << ": no 3/" << int{k.removed};
            ASSERT_LT(changesAt, frames.size()) << when << ": no 3/" << int{k.changes};
            EXPECT_LT(removedAt, changesAt) << when << ": 3/" << int{k.removed};
            const Bytes& m = frames[removedAt];
            ASSERT_GE(m.size(), 14u);
            // The count is at byte 12 and the ids follow from byte 14, two bytes each: one removed
            // entry makes 16 bytes. The entry is searched for in the list, because others may have
            // been removed in the same hour. The time at byte 8 must be the one the client sent.
            const uint16_t n = in(m).u16(12);
            EXPECT_EQ(m.size(), 14u + 2u * n) << when;
            EXPECT_EQ(m[3], 6) << when;
            EXPECT_EQ(in(m).u32(8), since) << when;
            bool listed = false;
            for (uint16_t i = 0; i < n; ++i) listed = listed || in(m).u16(14 + 2 * i) == k.entry;
            EXPECT_TRUE(listed) << when << ": " << k.entry << " in 3/" << int{k.removed};
        }
    };

    addUser(615, "back", "Secret1!");
    Connection back = connectClient();
    Bytes m = protoclient::login(6, "back", "Secret1!");
    // The login and the reload carry the same four times at different places. Both are sent with
    // the same value, so one check serves for both downloads.
    for (size_t at : {49, 53, 57, 61}) out(m).u32(at, since);  // PSAP, county, region, agency
    ASSERT_TRUE(back.sendFrame(m));
    ASSERT_FALSE(until(back, 12, 0).empty());
    check(until(back, 3, 22), "login");

    Bytes reload = reloadMsg("back");
    for (size_t at : {32, 36, 40, 44}) out(reload).u32(at, since);
    ASSERT_TRUE(back.sendFrame(reload));
    check(until(back, 3, 22), "reload");

    exec("delete from organization where org_name like 'A88%'");
    for (const char* t : {"removed_region", "removed_county", "removed_psap", "removed_organization"})
        exec(std::string("delete from ") + t + " where rem_id between 881 and 886");
}

TEST_F(AdminWire, AGatewaysActivationAnswerGoesOnlyToAnAdministrator)
{
    Connection card = connectClient();
    const int cardSock = serverSocketOf(card);
    CardData data;
    data.cardId = htons(71);
    data.onlineStatus = 1;
    data.socket = cardSock;
    data.connectionId = connectionOf(cardSock);
    common_.cardMap[htons(71)] = data;
    common_.cardsBySocket[cardSock] = &common_.cardMap[htons(71)];
    Connection bystander = connectClient();

    auto answer = [](int socket) {
        Bytes m(22, 0);
        m[0] = 17;
        m[1] = 4;
        const uint32_t s = htonl(static_cast<uint32_t>(socket));
        std::memcpy(m.data() + 11, &s, 4);
        m[18] = 1;  // one GU
        m[20] = 71;
        return m;
    };
    // Not ordered: answered to nobody.
    ASSERT_TRUE(card.sendFrame(answer(serverSocketOf(acp_))));
    EXPECT_TRUE(quiet(acp_));
    // Two orders are noted, as two answers follow. The first answer names the bystander, who has
    // no login and must hear nothing. The second names the administrator and is passed on with
    // kind 6 in byte 3.
    orderWent(cardSock, 17, 4, {}, serverSocketOf(acp_));
    orderWent(cardSock, 17, 4, {}, serverSocketOf(acp_));
    ASSERT_TRUE(card.sendFrame(answer(serverSocketOf(bystander))));
    EXPECT_TRUE(quiet(bystander));
    ASSERT_TRUE(card.sendFrame(answer(serverSocketOf(acp_))));
    const std::vector<Bytes> frames = until(acp_, 17, 4);
    ASSERT_FALSE(frames.empty());
    const Bytes relayed = frames.back();
    EXPECT_EQ(relayed.size(), 22u);
    EXPECT_EQ(relayed[3], 6);
}

// --- the file-transfer parameters in the download ---

class FtpInDownload : public LoginWire, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(FtpInDownload, CarryTheUploadAccountThatNoLogLineShows)
{
    constexpr const char* kSystemPassword = "Ftp-Sys-Pw-93";
    constexpr const char* kUploadPassword = "Ftp-Up-Pw-17";
    std::strncpy(common_.systemUserPassword, kSystemPassword, sizeof(common_.systemUserPassword) - 1);
    std::strncpy(common_.uploadUserPassword, kUploadPassword, sizeof(common_.uploadUserPassword) - 1);
    addUser(603, "fay", "Secret1!");
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    // Every trace point on while the download runs.
    const TraceSwitchTable saved = traceSwitches();
    setAllTraceSwitches(1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const Bytes reply = login(c, GetParam(), "fay", "Secret1!");
    const std::vector<Bytes> lists = until(c, 3, 22);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    setTraceSwitches(saved);
    ASSERT_EQ(static_cast<int8_t>(reply.at(130)), 0);
    ASSERT_FALSE(lists.empty());
    std::vector<Bytes> ftp;
    for (const Bytes& m : lists)
        if (m[0] == 14 && m[1] == 3) ftp.push_back(m);
    ASSERT_EQ(ftp.size(), 1u);
    ASSERT_EQ(ftp[0].size(), 45u);
    EXPECT_EQ(ftp[0][3], GetParam());
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    // The server runs in this process, so its end of the connection can be asked directly. The
    // address it was reached at is the one the client is to use for file transfers.
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size), 0);
    EXPECT_EQ(in(ftp[0]).raw32(9), local.sin_addr.s_addr);
    // A configuration client uploads: the upload account, never the system password.
    EXPECT_EQ(in(ftp[0]).text(13, kToFrameEnd), "wexlupload");
    EXPECT_STREQ(reinterpret_cast<const char*>(ftp[0].data() + 29), kUploadPassword);
    // The whole frame is searched as bytes, since a copy outside the account's fields would not
    // show in the two comparisons above.
    EXPECT_EQ(std::string(ftp[0].begin(), ftp[0].end()).find(kSystemPassword), std::string::npos);
    // Without this check the searches below would also pass if tracing had written nothing.
    EXPECT_FALSE(out.empty());  // the trace points did write
    for (const char* secret : {kSystemPassword, kUploadPassword}) {
        EXPECT_EQ(out.find(secret), std::string::npos);
        EXPECT_EQ(err.find(secret), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, FtpInDownload, ::testing::Values(uint8_t{3}, uint8_t{6}),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                             // A bare number makes a poor test name, so the two kinds are given
                             // names here.
                             return i.param == 3 ? std::string("config_tool") : std::string("acp");
                         });

}  // namespace
