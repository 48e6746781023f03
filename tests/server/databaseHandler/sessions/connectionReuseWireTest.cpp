// A descriptor number is handed to the next connection once the server has
// closed it. Whatever a connection held (a login, a card, a workstation card's
// dispatchers, a software-only position) ends with it, however it ends: the
// next connection on the same number, from the same address or another,
// inherits no right, row, card, user or count. Over real TCP through the
// server's threads, on the throwaway database; each case checks that the
// newcomer really got the old number.
#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr unsigned kCard = 7;
constexpr unsigned kRadio = kCard * 16 + 1;
constexpr uint16_t kPosition = 4090;
constexpr unsigned kGroup = 1;
constexpr uint32_t kPlan = 41;
constexpr const char* kCardAddress = "127.0.0.7";
constexpr const char* kElsewhere = "127.0.0.2";
constexpr int8_t kNoPrivilege = -84;

enum class Holder { Acp, Dispatcher, WorkstationCard, GatewayCard, SwOnlyPosition };
enum class Ending { Close, LogoutThenClose, SecondLogin, CardDeleted, RegisteredElsewhere, RegisteredAgain };

struct ReuseCase {
    const char* name;
    Holder holder;
    Ending ending;
    bool sameAddress;  // the newcomer speaks from the holder's address
    friend void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionReuseWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        holdSpareDescriptor();
        addGainesville();
        storeGainesvilleCard(kCard, kRadio, kCardAddress);
        exec("delete from sw_only_res_id where res_id between 4090 and 4099");
        exec("insert into sw_only_res_id (res_id) values (4090)");
        // A plan whose ends name no resource: any user registered on the
        // position that names it may delete it.
        exec("delete from drawer_plan");
        exec("delete from drawer_plan_properties");
        exec("insert into drawer_plan_properties (plan_id, plan_name, last_modify_user, last_modify_time) values "
             "(41, 'night', 1, now())");
        exec("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) values (41, 100, 101, 'connect')");
        addUser(621, "ann", "Secret1!", kGroup);                    // administrator (ACP)
        addUser(622, "dora", "Secret1!", kGroup, kDispatcherType);  // dispatcher
        addUser(623, "dan", "Secret1!", kGroup, kDispatcherType);   // the newcomer
        addUser(624, "cora", "Secret1!", kGroup);                   // configuration tool
        addUser(660, "swpos", "Secret1!", kGroup, kDispatcherType);
        exec("update user_info set psap_id=100, organization_id=5 where user_id=660");
        ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0);
    }
    void TearDown() override
    {
        exec("delete from drawer_plan");
        exec("delete from drawer_plan_properties");
        exec("delete from res_groups");
        exec("delete from radio_details where res_id=" + std::to_string(kRadio));
        exec("delete from sw_only_res_id where res_id between 4090 and 4099");
        exec("delete from sw_only_user_profile where user_id between 620 and 660");
        removeUsers(620, 660);
        WireFixture::TearDown();
        exec("delete from wexl_group where group_id = 1");
    }

    // Asks the server mode and waits for the answer: everything the
    // connection sent before has been handled.
    static void settle(Connection& c)
    {
        ASSERT_TRUE(c.sendFrame(protoclient::message(18, 1, 0, 1, nullptr, 12)));
        ASSERT_FALSE(nextOf(c, 18, 1).empty()) << "the mode query is not answered";
    }
    // A 12/0 login of `name` on `c`, to the end of its download.
    static void logInOn(Connection& c, const std::string& name, uint8_t source)
    {
        if (source == 6 || source == 3) {
            Bytes version = header(116, 11, 24, source);
            out(version).u16(12, 4);
            ASSERT_TRUE(c.sendFrame(version));
        }
        Bytes login = protoclient::login(source, name, "Secret1!");
        if (source == 9) login[186] = 44;
        ASSERT_TRUE(c.sendFrame(login));
        if (source == 9)
            ASSERT_FALSE(nextOf(c, 3, 22).empty()) << "the position's download ends";
        else
            expectLoggedIn(c);
        settle(c);
    }
    static Bytes logout(const std::string& name, uint8_t source)
    {
        Bytes m = header(44, 12, 1, source);
        std::memcpy(m.data() + 8, name.data(), name.size());
        return m;
    }
    void registerCard(Connection& c, bool workstation, const char* user)
    {
        ASSERT_TRUE(c.sendFrame(registration(kCard, {kRadio}, workstation, user)));
        ASSERT_FALSE(nextOf(c, 5, 0).empty()) << "the registration ends with the time";
        settle(c);
    }
    // The server's descriptor of a connection that holds `holder`; the user it names.
    int hold(Connection& c, Holder holder, std::string& user, uint8_t& source)
    {
        switch (holder) {
        case Holder::Acp:
            user = "ann";
            source = 6;
            break;
        case Holder::Dispatcher:
            user = "dora";
            source = 0;
            break;
        case Holder::SwOnlyPosition:
            user = "swpos";
            source = 9;
            break;
        case Holder::WorkstationCard:
        case Holder::GatewayCard:
            user = "admin";
            source = 0;
            c = connectClient(kCardAddress);
            registerCard(c, holder == Holder::WorkstationCard, holder == Holder::WorkstationCard ? "admin" : "");
            return serverSocketOf(c);
        }
        c = connectClient();
        logInOn(c, user, source);
        return serverSocketOf(c);
    }
    static std::string addressOf(Holder holder)
    {
        return holder == Holder::WorkstationCard || holder == Holder::GatewayCard ? kCardAddress : "127.0.0.1";
    }

    // Closes `c` (the server's descriptor `sock`), waits until the server has
    // handled its loss and closed the descriptor, and connects again from
    // `source` so that the kernel hands the server the same number
    // (connectOnNumber). Fails unless the new connection has that number.
    Connection reconnectOnSameNumber(Connection& c, int sock, const std::string& source)
    {
        c.close();
        EXPECT_TRUE(eventually([&] { return !known(sock); })) << "socket " << sock;
        eventually([&] { return !isOpen(sock); }, 2000);
        return connectOnNumber(sock, source);
    }

    // Nothing of an earlier connection stays on `sock` in the live model, the
    // client sets or the tables; `cardElsewhere` is the descriptor card 7 is
    // registered on now (-1: none).
    void expectNothingLeftOn(int sock, int cardElsewhere)
    {
        SCOPED_TRACE("socket " + std::to_string(sock));
        const uint64_t connection = connectionOf(sock);
        onHandler([&] {
            EXPECT_EQ(common_.cardsBySocket.count(sock), 0u);
            for (const auto& entry : common_.cardMap) {
                EXPECT_NE(entry.second.socket, sock) << "card " << ntohs(entry.first);
                if (entry.second.socket == cardElsewhere && cardElsewhere >= 0) continue;
                EXPECT_NE(entry.second.onlineStatus, 1) << "card " << ntohs(entry.first);
            }
            for (SocketSet* set : {&common_.cardSockets, &common_.bsiCardSockets, &common_.acpClientSockets,
                                   &common_.acpV1ClientSockets, &common_.acpV2ClientSockets,
                                   &common_.configMakerSockets, &common_.cscClientSockets,
                                   &common_.swOnlyGuSockets})
                EXPECT_FALSE(set->contains(sock));
            if (connection != 0) EXPECT_FALSE(common_.identities.identified(sock, connection));
        });
        {
            CTimedLockGuard guard(common_.clientMapLock);
            const ClientData& client = common_.clientMap[sock];
            EXPECT_EQ(client.loginKind, ClientData::kNoLogin);
            EXPECT_TRUE(client.getUserName().empty());
            EXPECT_TRUE(client.reportedUser.getUserName().empty());
            EXPECT_EQ(client.swOnlyPositionId, 0);
        }
        EXPECT_EQ(0, liveRows(sock)) << "registration rows";
        EXPECT_EQ(0, number("select count(*) from sw_only_res_id where socket=" + std::to_string(sock)));
        EXPECT_EQ(0, number("select count(*) from wexl_card_status where card_status=1 and card_id=" +
                            std::to_string(kPosition)));
        if (cardElsewhere < 0)
            EXPECT_EQ(0, number("select count(*) from wexl_card_status where card_status=1 and card_id=" +
                                std::to_string(kCard)));
    }
    // The newcomer logs in as dispatcher dan and deletes the plan naming
    // `user`: refused, the plan stays.
    void expectNoRightOf(Connection& newcomer, const std::string& user)
    {
        logInOn(newcomer, "dan", 0);
        Bytes request = header(41, 19, 5, 0);
        out(request).u32(8, kPlan);
        out(request).text(21, 16, user);
        ASSERT_TRUE(newcomer.sendFrame(request));
        const Bytes reply = nextOf(newcomer, 19, 5);
        ASSERT_EQ(reply.size(), request.size());
        EXPECT_EQ(static_cast<int8_t>(reply[12]), kNoPrivilege) << "naming " << user;
        EXPECT_EQ(1, number("select count(*) from drawer_plan where plan_id=41"));
    }
};

class ConnectionReuse : public ConnectionReuseWire, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(ConnectionReuse, TheNextConnectionOnTheNumberInheritsNothing)
{
    const ReuseCase& k = GetParam();
    Connection held;
    std::string user;
    uint8_t source = 0;
    const int sock = hold(held, k.holder, user, source);
    ASSERT_GT(sock, 0);
    Connection keeper;  // an administrator, or the card's newer connection
    int cardElsewhere = -1;

    switch (k.ending) {
    case Ending::Close:
        break;
    case Ending::LogoutThenClose:
        ASSERT_TRUE(held.sendFrame(logout(user, source)));
        settle(held);
        break;
    case Ending::SecondLogin:
        logInOn(held, "dan", 0);
        // The first session is over while the connection stays.
        EXPECT_EQ(0, number("select count(*) from omc_registration where id=" + std::to_string(sock) +
                            " and user_id <> 623"));
        break;
    case Ending::CardDeleted: {
        keeper = connectClient();
        logInOn(keeper, "cora", 3);
        ASSERT_TRUE(keeper.sendFrame(cardDelete(kCard)));
        const Bytes done = nextOf(keeper, 15, 0);
        ASSERT_EQ(done.size(), 14u);
        ASSERT_EQ(done[8], 0);
        ASSERT_FALSE(nextOf(held, 5, 10).empty()) << "the card is told it is refused";
        break;
    }
    case Ending::RegisteredElsewhere:
        keeper = connectClient(kCardAddress);
        registerCard(keeper, k.holder == Holder::WorkstationCard, "");
        cardElsewhere = serverSocketOf(keeper);
        break;
    case Ending::RegisteredAgain:
        // The same connection registers again, naming no dispatcher now.
        registerCard(held, k.holder == Holder::WorkstationCard, "");
        EXPECT_EQ(0, liveRows(sock));
        break;
    }
    if (k.ending == Ending::CardDeleted || k.ending == Ending::RegisteredElsewhere) {
        // Still open, the connection is no card any more: a stranger that
        // the idle rule ends unless it says who it is anew.
        settle(keeper);
        const uint64_t connection = connectionOf(sock);
        onHandler([&] {
            EXPECT_EQ(common_.cardsBySocket.count(sock), 0u);
            EXPECT_FALSE(common_.cardSockets.contains(sock));
            EXPECT_FALSE(common_.identities.identified(sock, connection));
        });
        EXPECT_EQ(0, liveRows(sock));
    }
    if (k.holder == Holder::SwOnlyPosition && k.ending != Ending::Close) {
        // The position ended with its session: pool row, card and its rows.
        EXPECT_EQ(0, number("select count(*) from sw_only_res_id where socket=" + std::to_string(sock)));
        EXPECT_EQ(0, number("select count(*) from wexl_card where card_id=" + std::to_string(kPosition)));
        onHandler([&] {
            const CardData& card = common_.cardMap.at(htons(kPosition));
            EXPECT_EQ(card.onlineStatus, 0);
            EXPECT_EQ(card.socket, -1);
            EXPECT_FALSE(common_.swOnlyGuSockets.contains(sock));
        });
    }

    Connection newcomer = reconnectOnSameNumber(held, sock, k.sameAddress ? addressOf(k.holder) : kElsewhere);
    ASSERT_TRUE(newcomer.open());
    settle(newcomer);
    expectNothingLeftOn(sock, cardElsewhere);
    expectNoRightOf(newcomer, user);
    EXPECT_EQ(0, number("select count(*) from omc_registration where id=" + std::to_string(sock) +
                        " and user_id <> 623"));
}

std::vector<ReuseCase> reuseCases()
{
    struct Kind {
        const char* name;
        Holder holder;
        std::vector<std::pair<const char*, Ending>> endings;
    };
    const Kind kinds[] = {
        {"acp", Holder::Acp,
         {{"close", Ending::Close}, {"logout", Ending::LogoutThenClose}, {"second_login", Ending::SecondLogin}}},
        {"dispatcher", Holder::Dispatcher,
         {{"close", Ending::Close}, {"logout", Ending::LogoutThenClose}, {"second_login", Ending::SecondLogin}}},
        {"sw_only", Holder::SwOnlyPosition,
         {{"close", Ending::Close}, {"logout", Ending::LogoutThenClose}, {"second_login", Ending::SecondLogin}}},
        {"workstation", Holder::WorkstationCard,
         {{"close", Ending::Close},
          {"logout", Ending::LogoutThenClose},
          {"deleted", Ending::CardDeleted},
          {"registered_elsewhere", Ending::RegisteredElsewhere},
          {"registered_again", Ending::RegisteredAgain}}},
        {"gateway", Holder::GatewayCard,
         {{"close", Ending::Close},
          {"deleted", Ending::CardDeleted},
          {"registered_elsewhere", Ending::RegisteredElsewhere},
          {"registered_again", Ending::RegisteredAgain}}},
    };
    static std::vector<std::string> names;
    std::vector<ReuseCase> cases;
    for (const Kind& kind : kinds)
        for (const auto& ending : kind.endings)
            for (const bool same : {true, false}) {
                names.push_back(std::string(kind.name) + "_" + ending.first + (same ? "_same_address" : "_elsewhere"));
                cases.push_back({nullptr, kind.holder, ending.second, same});
            }
    for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Relations, ConnectionReuse, ::testing::ValuesIn(reuseCases()),
                         [](const ::testing::TestParamInfo<ReuseCase>& info) { return info.param.name; });

// A workstation card names the administrator, an operator deletes it while it
// is online, it closes; a dispatcher gets its number and names the
// administrator to delete a plan: refused, the plan stays.
TEST_F(ConnectionReuseWire, ADeletedWorkstationCardLeavesItsDispatcherToNoOne)
{
    Connection ws = connectClient(kCardAddress);
    const int sock = serverSocketOf(ws);
    registerCard(ws, true, "admin");
    ASSERT_EQ(1, number("select user_id from omc_registration where id=" + std::to_string(sock)));
    Connection tool = connectClient();
    logInOn(tool, "cora", 3);
    ASSERT_TRUE(tool.sendFrame(cardDelete(kCard)));
    ASSERT_EQ(nextOf(tool, 15, 0).size(), 14u);
    ASSERT_FALSE(nextOf(ws, 5, 10).empty());
    Connection dan = reconnectOnSameNumber(ws, sock, "127.0.0.1");
    ASSERT_TRUE(dan.open());
    expectNoRightOf(dan, "admin");
    EXPECT_EQ(0, number("select count(*) from omc_registration where user_id=1"));
}

// A software-only position logs out, then closes: its card is offline at the
// logout already, and the next connection on the number finds no card.
TEST_F(ConnectionReuseWire, ASoftwareOnlyPositionsLogoutTakesItsCardOffline)
{
    Connection position = connectClient();
    const int sock = serverSocketOf(position);
    logInOn(position, "swpos", 9);
    ASSERT_TRUE(eventuallyOnHandler([&] {
        auto found = common_.cardMap.find(htons(kPosition));
        return found != common_.cardMap.end() && found->second.onlineStatus == 1 && found->second.socket == sock;
    }));
    ASSERT_TRUE(position.sendFrame(logout("swpos", 9)));
    settle(position);
    onHandler([&] {
        const CardData& card = common_.cardMap.at(htons(kPosition));
        EXPECT_EQ(card.onlineStatus, 0);
        EXPECT_EQ(card.socket, -1);
    });
    EXPECT_EQ(0, number("select count(*) from sw_only_res_id where socket<>0"));
    Connection next = reconnectOnSameNumber(position, sock, "127.0.0.1");
    ASSERT_TRUE(next.open());
    onHandler([&] {
        ClientData client;
        {
            CTimedLockGuard guard(common_.clientMapLock);
            client = common_.clientMap[sock];
        }
        client.loginKind = 9;
        EXPECT_EQ(findCardBySocket(common_.cardMap, sock, client.connectionId), nullptr);
    });
    expectNothingLeftOn(sock, -1);
}

// --- registration rows that outlived their connection ---

// A free-format text (10/4) from an administrator to the receivers of type 6
// named `name`.
Bytes textTo(const std::string& name)
{
    Bytes m = header(80, 10, 4, 6);
    m[39] = 6;
    out(m).text(50, 16, name);
    out(m).u16(70, 3);
    out(m).u16(72, 1);
    out(m).u16(74, 4);
    std::memcpy(m.data() + 76, "ping", 4);
    return m;
}
// A routing data reload (3/21) of `name`.
Bytes reloadOf(const std::string& name, uint8_t source)
{
    Bytes m = header(52, 3, 21, source);
    out(m).text(8, 16, name);
    return m;
}

class RegistrationRowsWire : public ConnectionReuseWire {
protected:
    void TearDown() override
    {
        exec("drop trigger if exists omc_registration_kept");
        ConnectionReuseWire::TearDown();
    }
    // The rows on `sock` can no longer be deleted: the statement fails.
    void keepRowsOf(int sock)
    {
        exec("create trigger omc_registration_kept before delete on omc_registration for each row if old.id = " +
             std::to_string(sock) + " then signal sqlstate '45000' set message_text = 'row kept'; end if");
    }
    std::set<int> socketsOf(const std::string& user)
    {
        std::set<int> others;
        std::set<int> dispatchers;
        db_.getUserSockets(user, others, dispatchers);
        dispatchers.insert(others.begin(), others.end());
        return dispatchers;
    }
    // The reload of `user` asked on `c`: the whole download, or nothing.
    static void expectReload(Connection& c, const std::string& user, uint8_t source, bool served)
    {
        ASSERT_TRUE(c.sendFrame(reloadOf(user, source)));
        if (served) {
            EXPECT_FALSE(nextOf(c, 3, 12).empty()) << "the download of " << user << " starts";
            EXPECT_FALSE(nextOf(c, 3, 22).empty()) << "the download of " << user << " ends";
        } else {
            EXPECT_TRUE(quietOf(c, 3, 12)) << "a download of " << user;
            EXPECT_TRUE(quietOf(c, 3, 22)) << "a download of " << user;
        }
    }
};

// A workstation card names dispatcher dora; its row cannot be deleted when
// the card goes. A stranger from elsewhere gets the number and says nothing:
// texts for dora and her user-change notices do not reach it, and the row is
// moved once it can be, at a later loss handled.
TEST_F(RegistrationRowsWire, ARowWhoseDeleteFailedNamesNoOne)
{
    Connection ws = connectClient(kCardAddress);
    const int sock = serverSocketOf(ws);
    registerCard(ws, true, "dora");
    ASSERT_EQ(1, number("select count(*) from omc_registration where user_id=622 and id=" + std::to_string(sock)));
    keepRowsOf(sock);
    Connection stranger = reconnectOnSameNumber(ws, sock, kElsewhere);
    ASSERT_TRUE(stranger.open());
    EXPECT_EQ(1, liveRows(sock)) << "the failed delete left the row";

    Connection acpClient = connectClient();
    logInOn(acpClient, "ann", 6);
    ASSERT_TRUE(acpClient.sendFrame(textTo("dora")));
    settle(acpClient);
    EXPECT_TRUE(quietOf(stranger, 10, 4));
    // The sockets the user-change notice (16/31) and the reloads go to.
    EXPECT_TRUE(socketsOf("dora").empty());

    exec("drop trigger omc_registration_kept");
    acpClient.close();
    EXPECT_TRUE(eventually([&] { return liveRows(sock) == 0; })) << "the row is moved at the next loss";
    EXPECT_LE(1, number("select count(*) from omc_registration_history where user_id=622 and id=" +
                        std::to_string(sock)));
    settle(stranger);
}

struct RowsCase {
    const char* name;
    bool leftover;  // the rows were not written by this server for the card's connection
    friend void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }
};

class RegistrationRows : public RegistrationRowsWire, public ::testing::WithParamInterface<RowsCase> {};

// Card 7 registers as a workstation card from its confirmed address. Either
// it names dora itself (its row), or it names no one and rows for dora and
// ann appear on its number as a replica or an old connection leaves them:
// only its own row brings texts and reloads.
TEST_P(RegistrationRows, OnlyTheRowsWrittenForTheConnectionServeIt)
{
    const RowsCase& k = GetParam();
    Connection ws = connectClient(kCardAddress);
    const int sock = serverSocketOf(ws);
    registerCard(ws, true, k.leftover ? "" : "dora");
    if (k.leftover)
        exec("insert into omc_registration (id, host, app_type, user_id) values (" + std::to_string(sock) +
             ", '127.0.0.9', 2, 622), (" + std::to_string(sock) + ", '127.0.0.9', 6, 621)");
    ASSERT_EQ(1, number("select count(*) from omc_registration where user_id=622 and id=" + std::to_string(sock)));

    Connection acpClient = connectClient();
    logInOn(acpClient, "ann", 6);
    ASSERT_TRUE(acpClient.sendFrame(textTo("dora")));
    settle(acpClient);
    if (k.leftover)
        EXPECT_TRUE(quietOf(ws, 10, 4));
    else
        EXPECT_FALSE(nextOf(ws, 10, 4).empty()) << "the card's dispatcher gets the text";
    EXPECT_EQ(socketsOf("dora"), k.leftover ? std::set<int>{} : std::set<int>{sock});
    expectReload(ws, "dora", 0, !k.leftover);
    expectReload(ws, "ann", 0, false);
    // The administrator logged in on its own connection: its texts and reload.
    Connection other = connectClient();
    logInOn(other, "cora", 3);
    EXPECT_EQ(socketsOf("ann"), std::set<int>{serverSocketOf(acpClient)});
    expectReload(acpClient, "ann", 6, true);
    settle(ws);
}

INSTANTIATE_TEST_SUITE_P(Rows, RegistrationRows,
                         ::testing::Values(RowsCase{"written_for_the_card", false},
                                           RowsCase{"left_on_its_number", true}),
                         [](const ::testing::TestParamInfo<RowsCase>& info) { return info.param.name; });

}  // namespace
