// How a login ends, with the server's threads in this process over real TCP
// and the throwaway database: a user's deletion or new type ends the user's
// open logins that may no longer be, as a logout would; what an end raises is
// raised for the login that ends (its alarm stored whoever sent the message,
// however many end behind one address); a logout acts only for the login
// it names on its own connection; and the cards learn once that a remote DA
// left, however its login ended.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "msgUser.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr unsigned kGroup = 902;
constexpr uint32_t kPcOne = 0x0708090a;  // 10.9.8.7, network order
constexpr uint32_t kPcTwo = 0x0608090a;  // 10.9.8.6

class LoginEnds : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        clean();
        exec("insert into wexl_group (group_id, group_name) values (" + std::to_string(kGroup) + ", 'login-ends')");
    }
    void TearDown() override
    {
        clean();
        WireFixture::TearDown();
    }
    void clean()
    {
        removeUsers(640, 699);
        removeUsers(1100, 1199);
        exec("delete from user where user_name like 'added%'");
        exec("delete from wexl_group where group_id = " + std::to_string(kGroup));
    }
    void addUser(unsigned id, const std::string& name, const std::string& password, int type)
    {
        WireFixture::addUser(id, name, password, kGroup, type);
    }
    // A login of `source`; a remote DA's with `remote`, from PC `pc`. The
    // reply's result, the download read to its end.
    int login(Connection& c, uint8_t source, const std::string& name, const std::string& password,
              bool remote = false, uint32_t pc = kPcOne)
    {
        Bytes m = protoclient::login(source, name, password);
        if (source == 0) std::memcpy(m.data() + 136, &pc, 4);
        if (remote) m[135] = 1;
        EXPECT_TRUE(c.sendFrame(m));
        const Bytes reply = nextOf(c, 12, 0);
        if (reply.size() != kLoginLen) return -999;
        const int result = static_cast<int8_t>(reply[protoclient::kLoginResultAt]);
        if (result == 0 && source != 7) {
            EXPECT_FALSE(nextOf(c, 3, 22).empty()) << name;
        }
        return result;
    }
    static Bytes logout(const std::string& name, uint8_t remoteFlag, uint32_t pc)
    {
        Bytes m(44, 0);
        m[0] = 12;
        m[1] = 1;
        std::memcpy(m.data() + 8, name.data(), name.size());
        m[28] = remoteFlag;
        std::memcpy(m.data() + 29, &pc, 4);
        return m;
    }
    // 13/1 (or 13/0 with a password) of `name` as a user of 0-based `type`.
    static Bytes userMsg(uint8_t id, const std::string& name, const std::string& password, uint8_t type)
    {
        return userConfig(id, name, password, type, kGroup);
    }
    static Bytes removal(const std::string& name)
    {
        Bytes m(44, 0);
        m[0] = 13;
        m[1] = 2;
        m[2] = 6;
        std::memcpy(m.data() + 12, name.data(), name.size());
        return m;
    }
    // `admin` deletes `name` (13/2), answered 0.
    void deleteUser(Connection& admin, const std::string& name)
    {
        ASSERT_TRUE(admin.sendFrame(removal(name)));
        const Bytes reply = nextOf(admin, 13, 2);
        ASSERT_GE(reply.size(), 29u);
        ASSERT_EQ(static_cast<int8_t>(reply[28]), 0);
        ASSERT_EQ(number("select count(*) from user where user_name='" + name + "'"), 0);
    }
    // `admin` gives `name` the 0-based type `type` (13/1), answered 0.
    void retype(Connection& admin, const std::string& name, uint8_t type)
    {
        ASSERT_TRUE(admin.sendFrame(userMsg(1, name, "", type)));
        const Bytes reply = nextOf(admin, 13, 1);
        ASSERT_GE(reply.size(), 13u);
        ASSERT_EQ(static_cast<int8_t>(reply[12]), 0);
    }
    ClientData recordOf(int sock)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap[sock];
    }
    // Whether the connection is served as logged in: a connected-users
    // query (12/5) is answered only then.
    bool answeredAsLoggedIn(Connection& c)
    {
        EXPECT_TRUE(c.sendFrame(protoclient::message(12, 5, 0, 1)));
        return !quietOf(c, 12, 5, 1000);
    }
    // Card `id` online on a connection of its own, a member of the cards' set.
    int connectCard(Connection& card, uint16_t id)
    {
        storeCard(id);
        card = connectClient();
        const int sock = serverSocketOf(card);
        WireFixture::card(id, sock, "WS North");
        return sock;
    }
    // The 30/1 departures of `user` a card reads before it falls quiet.
    static int departuresOf(Connection& card, const std::string& user)
    {
        int count = 0;
        for (Bytes m = next(card, kQuietMs); !m.empty(); m = next(card, kQuietMs)) {
            if (m[0] != 30 || m[1] != 1 || m.size() < 34) continue;
            for (size_t i = 0; i < m[28] && 29 + 149 * (i + 1) <= m.size(); ++i)
                if (m[29 + 149 * i + 4] == 0 && in(m).text(29 + 149 * i + 5, 16) == user) ++count;
        }
        return count;
    }
    long rowsOf(unsigned userId)
    {
        return number("select count(*) from omc_registration where user_id=" + std::to_string(userId));
    }
};

// --- a user's rights are the user's now ---

// Two state administrators logged in as ACPs: the second deletes the first,
// whose open session then can add no administrator; its login has ended as a
// logout ends it.
TEST_F(LoginEnds, ADeletedAdministratorsOpenSessionAddsNoAdministrator)
{
    addUser(641, "adm1", "Secret1!", 0);
    addUser(642, "adm2", "Secret1!", 0);
    Connection one = connectClient();
    const int oneSock = serverSocketOf(one);
    Connection two = connectClient();
    ASSERT_EQ(login(one, 6, "adm1", "Secret1!"), 0);
    ASSERT_EQ(login(two, 6, "adm2", "Secret1!"), 0);
    deleteUser(two, "adm1");

    ASSERT_TRUE(one.sendFrame(userMsg(0, "added1", "Added1!x", 0)));
    EXPECT_TRUE(quietOf(one, 13, 0, 1000)) << "a deleted user's session is answered";
    EXPECT_EQ(number("select count(*) from user where user_name='added1'"), 0);
    EXPECT_EQ(recordOf(oneSock).loginKind, ClientData::kNoLogin);
    EXPECT_EQ(liveRows(oneSock), 0);
    EXPECT_EQ(historyRows(oneSock), 1);
    EXPECT_TRUE(eventually([&] { return alarms(67) == 1; }));
    EXPECT_EQ(alarmText(67), "ACP IP<127.0.0.1>: User <adm1> logged out");
    EXPECT_TRUE(onHandler([&] { return !common_.acpClientSockets.contains(oneSock); }));
    // The administrator who deleted is as it was.
    ASSERT_TRUE(two.sendFrame(userMsg(0, "added2", "Added2!x", 0)));
    EXPECT_FALSE(nextOf(two, 13, 0).empty());
    EXPECT_EQ(number("select count(*) from user where user_name='added2'"), 1);
}

struct ChangeCase {
    const char* name;
    uint8_t source;  // the login's kind
    int type;        // the user's 0-based type at the login
    bool remote;     // a remote DA's login
    int newType;     // -1: the user is deleted
    bool ends;       // the login ends
    int alarm;       // the alarm its end raises (0: none)
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};
class UserChanges : public LoginEnds, public ::testing::WithParamInterface<ChangeCase> {};

// Whatever the login's kind: a deleted user's login ends (rows, sets, the
// alarm of its end), a retyped user's login ends when the new type no longer
// allows its kind and otherwise carries the new type; the user's other
// logins go the same way, the administrator's stays.
TEST_P(UserChanges, LeaveNoLoginARightItsUserNoLongerHas)
{
    const ChangeCase& k = GetParam();
    addUser(640, "boss", "Secret1!", 0);
    addUser(643, "kim", k.type == 0 ? "Secret1!" : "1234", k.type);
    Connection boss = connectClient();
    ASSERT_EQ(login(boss, 6, "boss", "Secret1!"), 0);
    const std::string password = k.type == 0 ? "Secret1!" : "1234";
    std::vector<Connection> kims(2);
    std::vector<int> socks;
    for (Connection& c : kims) {
        c = connectClient("127.0.0.3");
        socks.push_back(serverSocketOf(c));
        ASSERT_EQ(login(c, k.source, "kim", password, k.remote), 0);
    }
    ASSERT_TRUE(eventually([&] { return rowsOf(643) == 2; }));

    if (k.newType < 0)
        deleteUser(boss, "kim");
    else
        retype(boss, "kim", static_cast<uint8_t>(k.newType));

    for (size_t i = 0; i < kims.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answeredAsLoggedIn(kims[i]), !k.ends);
        const ClientData record = recordOf(socks[i]);
        if (k.ends) {
            EXPECT_EQ(record.loginKind, ClientData::kNoLogin);
            EXPECT_TRUE(record.sessionUserName().empty());
            EXPECT_EQ(liveRows(socks[i]), 0);
        } else {
            EXPECT_EQ(record.loginKind, k.source);
            EXPECT_EQ(record.connectedUser.getUserType(), k.newType);
            EXPECT_EQ(liveRows(socks[i]), 1);
        }
    }
    if (k.alarm != 0) {
        EXPECT_TRUE(eventually([&] { return alarms(k.alarm) == 2; }));
    }
    for (int code : {67, 113, 118, 130}) {
        if (code != k.alarm) {
            EXPECT_EQ(alarms(code), 0) << code;
        }
    }
    EXPECT_TRUE(answeredAsLoggedIn(boss));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserChanges,
    ::testing::Values(ChangeCase{"deleted_acp", 6, 0, false, -1, true, 67},
                      ChangeCase{"acp_retyped_as_dispatcher", 6, 0, false, 3, true, 67},
                      ChangeCase{"configuration_tool_retyped_as_another_administrator", 3, 0, false, 2, false, 0},
                      ChangeCase{"deleted_configuration_tool", 3, 0, false, -1, true, 0},
                      ChangeCase{"deleted_dispatcher", 0, 3, false, -1, true, 118},
                      ChangeCase{"dispatcher_retyped_as_administrator", 0, 3, false, 1, true, 118},
                      ChangeCase{"dispatcher_retyped_as_another_dispatcher", 0, 3, false, 9, false, 0},
                      ChangeCase{"deleted_remote_da", 0, 3, true, -1, true, 113},
                      ChangeCase{"deleted_csc", 7, 0, false, -1, true, 0},
                      ChangeCase{"csc_retyped_as_dispatcher", 7, 0, false, 3, false, 0}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// --- a logout acts for the login it ends, and says so as that login ---

// Sixty dispatchers behind one address (a dispatch centre's NAT) log out
// within seconds: every logout's alarm is stored, none counted against the
// address as a stranger's.
TEST_F(LoginEnds, EveryLogoutAlarmOfDispatchersBehindOneAddressIsStored)
{
    constexpr int kDispatchers = 60;
    std::vector<Connection> das(kDispatchers);
    for (int i = 0; i < kDispatchers; ++i) {
        const std::string name = "nat" + std::to_string(i);
        addUser(1100 + i, name, "1234", 3);
        das[i] = connectClient("127.0.0.5");
        ASSERT_EQ(login(das[i], 0, name, "1234"), 0) << name;
    }
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < kDispatchers; ++i)
        ASSERT_TRUE(das[i].sendFrame(logout("nat" + std::to_string(i), 0, kPcOne)));
    const bool stored = eventually([&] { return alarms(118) == kDispatchers; });
    // A stranger's next alarm from the address would tell what was held back.
    Connection stranger = connectClient("127.0.0.5");
    ASSERT_TRUE(stranger.sendFrame(protoclient::login(6, "nobody", "Wrong1!")));
    nextOf(stranger, 12, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stored) << alarms(118) << " of " << kDispatchers << " logout alarms stored";
    EXPECT_EQ(err.find("suppressed"), std::string::npos) << err;
    EXPECT_EQ(number("select count(*) from omc_registration where user_id between 1100 and 1199"), 0);
}

struct NamingCase {
    const char* name;
    bool remoteSender;  // the sender is a remote DA's login, else a local DA's
    uint8_t flag;       // the logout's remote flag
    friend void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }
};
class LogoutNamingAnother : public LoginEnds, public ::testing::WithParamInterface<NamingCase> {};

// A logout naming another user (a remote DA logged in elsewhere, with its PC
// address) changes nothing: no row, no alarm, no departure, and both logins
// stay.
TEST_P(LogoutNamingAnother, ChangesNothing)
{
    const NamingCase& k = GetParam();
    addUser(644, "rda1", "1234", 3);
    addUser(645, "rda2", "1234", 3);
    Connection card;
    connectCard(card, 70);
    Connection victim = connectClient("127.0.0.3");
    Connection sender = connectClient("127.0.0.4");
    ASSERT_EQ(login(victim, 0, "rda1", "1234", true, kPcOne), 0);
    ASSERT_EQ(login(sender, 0, "rda2", "1234", k.remoteSender, kPcTwo), 0);
    departuresOf(card, "");  // the arrivals

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(sender.sendFrame(logout("rda1", k.flag, kPcOne)));
    EXPECT_TRUE(answeredAsLoggedIn(sender));
    std::fflush(stdout);
    const std::string err = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(departuresOf(card, "rda1"), 0);
    for (int code : {113, 118, 130}) EXPECT_EQ(alarms(code), 0) << code;
    EXPECT_EQ(rowsOf(644), 1);
    EXPECT_EQ(rowsOf(645), 1);
    EXPECT_EQ(number("select status from user where user_id=644"), 1);
    EXPECT_TRUE(answeredAsLoggedIn(victim));
    EXPECT_NE(err.find("names user <rda1>, not the login it holds (<rda2>): nothing done"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, LogoutNamingAnother,
                         ::testing::Values(NamingCase{"remote_da_flagged", true, 1},
                                           NamingCase{"remote_da_not_flagged", true, 0},
                                           NamingCase{"local_da_flagged", false, 1},
                                           NamingCase{"local_da_not_flagged", false, 0}),
                         [](const ::testing::TestParamInfo<NamingCase>& i) { return std::string(i.param.name); });

// --- a remote DA's end, however it comes ---

enum class End { Logout, Close, Reset, SecondLogin, Deletion };
struct EndCase {
    const char* name;
    End end;
    int alarm113;  // the alarms 113 its end stores
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};
class RemoteDaEnds : public LoginEnds, public ::testing::WithParamInterface<EndCase> {};

// Every card learns exactly once that the remote DA left, and its row goes.
TEST_P(RemoteDaEnds, TellEveryCardOnce)
{
    const EndCase& k = GetParam();
    addUser(640, "boss", "Secret1!", 0);
    addUser(646, "rda", "1234", 3);
    addUser(647, "lee", "1234", 3);
    std::vector<Connection> cards(2);
    connectCard(cards[0], 70);
    connectCard(cards[1], 71);
    Connection boss = connectClient();
    ASSERT_EQ(login(boss, 6, "boss", "Secret1!"), 0);
    Connection da = connectClient("127.0.0.3");
    const int sock = serverSocketOf(da);
    ASSERT_EQ(login(da, 0, "rda", "1234", true, kPcOne), 0);
    for (Connection& card : cards) departuresOf(card, "");  // the arrival

    switch (k.end) {
    case End::Logout:
        ASSERT_TRUE(da.sendFrame(logout("rda", 1, kPcOne)));
        break;
    case End::Close:
        da.close();
        break;
    case End::Reset: {
        const linger abortive{1, 0};
        ASSERT_EQ(setsockopt(da.fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive)), 0);
        da.close();
        break;
    }
    case End::SecondLogin:
        ASSERT_EQ(login(da, 0, "lee", "1234"), 0);
        break;
    case End::Deletion:
        deleteUser(boss, "rda");
        break;
    }
    for (size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(departuresOf(cards[i], "rda"), 1) << "card " << i;
    EXPECT_TRUE(eventually([&] { return number("select count(*) from omc_registration where id=" +
                                               std::to_string(sock) + " and app_type=8") == 0; }));
    EXPECT_TRUE(eventually([&] { return alarms(113) == k.alarm113; }));
    // Nothing more comes later (the connection's end after a logout included).
    if (k.end == End::Logout || k.end == End::SecondLogin || k.end == End::Deletion) {
        da.close();
        for (size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(departuresOf(cards[i], "rda"), 0) << "card " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteDaEnds,
                         ::testing::Values(EndCase{"logout", End::Logout, 1}, EndCase{"close", End::Close, 0},
                                           EndCase{"reset", End::Reset, 0},
                                           EndCase{"second_login", End::SecondLogin, 1},
                                           EndCase{"deletion", End::Deletion, 1}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// --- a text or notice for a user reaches where the user is ---

enum class Holder { Acp, ConfigTool, Dispatcher, WorkstationCard };
enum class Notice { TextToAcp, TextToConfigTool, UserChanged };
struct NoticeCase {
    const char* name;
    Holder holder;  // where kim is: a login of that kind, or named by a workstation card only
    int type;       // kim's 0-based type
    Notice notice;
    bool reaches;
    friend void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }
};
class UserNotices : public LoginEnds, public ::testing::WithParamInterface<NoticeCase> {
protected:
    static constexpr unsigned kCard = 7;
    static constexpr unsigned kRadio = kCard * 16 + 1;
    void SetUp() override
    {
        LoginEnds::SetUp();
        addGainesville();
        storeGainesvilleCard(kCard, kRadio, "127.0.0.7");
        ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0);
    }
    void TearDown() override
    {
        exec("delete from res_groups");
        exec("delete from radio_details where res_id=" + std::to_string(kRadio));
        LoginEnds::TearDown();
        exec("delete from wexl_group where group_id = 1");
    }
    // A free-format text (10/4) to the receivers of `type` named `name`.
    static Bytes textTo(uint8_t type, const std::string& name)
    {
        Bytes m = header(80, 10, 4, 6);
        m[39] = type;
        out(m).text(50, 16, name);
        out(m).u16(70, 3);
        out(m).u16(72, 1);
        out(m).u16(74, 4);
        std::memcpy(m.data() + 76, "ping", 4);
        return m;
    }
    // Card 7 registers from its confirmed address as a workstation card
    // whose dispatcher is `user`.
    void registerWorkstation(Connection& c, const char* user)
    {
        c = connectClient("127.0.0.7");
        ASSERT_TRUE(c.sendFrame(registration(kCard, {kRadio}, true, user)));
        ASSERT_FALSE(nextOf(c, 5, 0).empty());
        ASSERT_TRUE(eventually([&] { return rowsOf(648) == 1; }));
    }
};

// Texts addressed to user kim and the notice that kim changed: to kim's
// logins (an administrator's of the addressed kind), and to the workstation
// card kim sits at only when kim is a dispatcher; a card naming an
// administrator hears nothing, though the administrator is logged in.
TEST_P(UserNotices, ReachOnlyWhereTheUserIs)
{
    const NoticeCase& k = GetParam();
    const std::string password = k.type == 0 ? "Secret1!" : "1234";
    addUser(640, "boss", "Secret1!", 0);
    addUser(648, "kim", password, k.type);
    Connection boss = connectClient();
    ASSERT_EQ(login(boss, 6, "boss", "Secret1!"), 0);
    Connection holder;
    // With a card, kim is logged in elsewhere too (the card only names kim).
    Connection own;
    switch (k.holder) {
    case Holder::Acp:
    case Holder::ConfigTool:
    case Holder::Dispatcher:
        holder = connectClient("127.0.0.3");
        ASSERT_EQ(login(holder, k.holder == Holder::Acp ? 6 : k.holder == Holder::ConfigTool ? 3 : 0, "kim", password),
                  0);
        break;
    case Holder::WorkstationCard:
        registerWorkstation(holder, "kim");
        own = connectClient("127.0.0.4");
        ASSERT_EQ(login(own, k.type == 0 ? 6 : 0, "kim", password), 0);
        break;
    }
    while (!next(holder, kQuietMs).empty()) {
    }

    uint8_t group = 10;
    uint8_t id = 4;
    switch (k.notice) {
    case Notice::TextToAcp:
        ASSERT_TRUE(boss.sendFrame(textTo(6, "kim")));
        break;
    case Notice::TextToConfigTool:
        ASSERT_TRUE(boss.sendFrame(textTo(3, "kim")));
        break;
    case Notice::UserChanged:
        group = 3;
        id = 31;
        retype(boss, "kim", static_cast<uint8_t>(k.type));
        break;
    }
    if (k.reaches)
        EXPECT_FALSE(nextOf(holder, group, id).empty());
    else
        EXPECT_TRUE(quietOf(holder, group, id, 1000));
    if (k.holder == Holder::WorkstationCard && k.notice != Notice::TextToConfigTool)
        EXPECT_FALSE(nextOf(own, group, id).empty()) << "kim's own login";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserNotices,
    ::testing::Values(NoticeCase{"acp_text_to_acp", Holder::Acp, 0, Notice::TextToAcp, true},
                      NoticeCase{"acp_text_to_configuration_tool", Holder::Acp, 0, Notice::TextToConfigTool, false},
                      NoticeCase{"acp_changed", Holder::Acp, 0, Notice::UserChanged, true},
                      NoticeCase{"configuration_tool_text_to_acp", Holder::ConfigTool, 0, Notice::TextToAcp, false},
                      NoticeCase{"configuration_tool_text_to_configuration_tool", Holder::ConfigTool, 0,
                                 Notice::TextToConfigTool, true},
                      NoticeCase{"configuration_tool_changed", Holder::ConfigTool, 0, Notice::UserChanged, true},
                      NoticeCase{"dispatcher_text", Holder::Dispatcher, 3, Notice::TextToAcp, true},
                      NoticeCase{"dispatcher_changed", Holder::Dispatcher, 3, Notice::UserChanged, true},
                      NoticeCase{"card_naming_administrator_text_to_acp", Holder::WorkstationCard, 0,
                                 Notice::TextToAcp, false},
                      NoticeCase{"card_naming_administrator_text_to_configuration_tool", Holder::WorkstationCard, 0,
                                 Notice::TextToConfigTool, false},
                      NoticeCase{"card_naming_administrator_changed", Holder::WorkstationCard, 0,
                                 Notice::UserChanged, false},
                      NoticeCase{"card_of_dispatcher_text", Holder::WorkstationCard, 3, Notice::TextToAcp, true},
                      NoticeCase{"card_of_dispatcher_changed", Holder::WorkstationCard, 3, Notice::UserChanged,
                                 true}),
    [](const ::testing::TestParamInfo<NoticeCase>& i) { return std::string(i.param.name); });

}  // namespace
