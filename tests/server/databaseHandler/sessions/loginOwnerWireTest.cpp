// A login is an owner of its own, and so is a card across its connections.
// An administrator's order to a gateway (a reboot, a configuration-file
// download, a release download followed by its progress, a dispatch release
// followed by its completion) waits for the card's answer; the answer goes
// to the login that gave the order and to no other: not to the next login on
// the same connection (after a logout, over a second login), not to the next
// connection on the same number. And the order is the card's: when the card's
// connection drops and the card registers again on a new one (a real 5/1),
// its answer there still reaches the ordering login. Over real TCP through
// the server's threads, on the throwaway database.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tempTree.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr unsigned kCard = 71;
constexpr unsigned kRadio = kCard * 16 + 1;
constexpr unsigned kGroup = 1;
constexpr const char* kCardAddress = "127.0.0.71";
constexpr const char* kSystemPassword = "Sys-Pw-4711";

// What waits for the ordering login.
enum class Park { Reboot, ConfigFile, ReleaseProgress, DispatchCompletion };
// How the ordering login ends before the card answers.
enum class End { None, LogoutThenAnother, SecondLogin, ConnectionLost };

const char* nameOf(Park p)
{
    switch (p) {
    case Park::Reboot: return "reboot";
    case Park::ConfigFile: return "config_file";
    case Park::ReleaseProgress: return "release_progress";
    case Park::DispatchCompletion: return "dispatch_completion";
    }
    return "?";
}

const char* nameOf(End e)
{
    switch (e) {
    case End::None: return "still_logged_in";
    case End::LogoutThenAnother: return "logout_then_another_user";
    case End::SecondLogin: return "second_login";
    case End::ConnectionLost: return "connection_lost";
    }
    return "?";
}

class LoginOwnerWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        holdSpareDescriptor();
        files_ = std::make_unique<TempTree>();
        files_->dir("home/wexl/versions");
        files_->dir("home/wexl/da_versions");
        std::strncpy(common_.systemUserPassword, kSystemPassword, sizeof(common_.systemUserPassword) - 1);
        addGainesville();
        storeGainesvilleCard(kCard, kRadio, kCardAddress);
        exec("delete from wexl_card_versions");
        exec("insert into wexl_card_versions (card_id) values (" + std::to_string(kCard) + ")");
        addUser(621, "adm1", "Secret1!", kGroup);
        addUser(622, "adm2", "Secret1!", kGroup);
        ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0);
    }
    void TearDown() override
    {
        exec("delete from wexl_card_versions");
        exec("delete from res_groups");
        exec("delete from radio_details where res_id=" + std::to_string(kRadio));
        removeUsers(620, 629);
        WireFixture::TearDown();
        exec("delete from wexl_group where group_id = 1");
        files_.reset();
    }

    // Asks the server mode and waits for the answer: everything the
    // connection sent before has been handled.
    static void settle(Connection& c)
    {
        ASSERT_TRUE(c.sendFrame(protoclient::message(18, 1, 0, 1, nullptr, 12)));
        ASSERT_FALSE(nextOf(c, 18, 1).empty()) << "the mode query is not answered";
    }
    // An ACP's 12/0 login of `name` on `c`, to the end of its download.
    static void logInOn(Connection& c, const std::string& name)
    {
        Bytes version = header(116, 11, 24, 6);
        out(version).u16(12, 4);
        ASSERT_TRUE(c.sendFrame(version));
        ASSERT_TRUE(c.sendFrame(protoclient::login(6, name, "Secret1!")));
        expectLoggedIn(c);
        settle(c);
    }
    static Bytes logout(const std::string& name)
    {
        Bytes m = header(44, 12, 1, 6);
        std::memcpy(m.data() + 8, name.data(), name.size());
        return m;
    }
    // Card 71's registration (5/1) on a new connection from its confirmed
    // address; the server's descriptor for it.
    int registerCard(Connection& c)
    {
        c = connectClient(kCardAddress);
        EXPECT_TRUE(c.sendFrame(registration(kCard, {kRadio})));
        EXPECT_FALSE(nextOf(c, 5, 0).empty()) << "the registration ends with the time";
        settle(c);
        return serverSocketOf(c);
    }
    // Waits until the server has handled the loss of `c` (its descriptor `sock`).
    void lose(Connection& c, int sock)
    {
        c.close();
        ASSERT_TRUE(eventually([&] { return !known(sock); })) << "socket " << sock;
        eventually([&] { return !isOpen(sock); }, 2000);
    }

    // The order of `park` from the ACP on `acp` (descriptor `acpSock`) to
    // card 71 on `card`, with what the ACP and the card are sent for it read.
    void order(Park park, Connection& acp, int acpSock, Connection& card)
    {
        switch (park) {
        case Park::Reboot: {
            Bytes m = header(20, 10, 5, 6);
            out(m).u32(13, 1);
            out(m).u16(17, kCard);
            ASSERT_TRUE(acp.sendFrame(m));
            const Bytes list = nextOf(acp, 10, 6);
            ASSERT_EQ(list.size(), 20u);
            ASSERT_EQ(list[19], 0) << "sent to the card";
            const Bytes sent = nextOf(card, 10, 5);
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(in(sent).u32(9), static_cast<uint32_t>(acpSock));
            break;
        }
        case Park::ConfigFile: {
            Bytes m = header(277, 23, 12, 6);
            out(m).u16(111, 1);  // one file: id 2
            out(m).u16(113, 2);
            out(m).u16(273, 1);  // one gateway
            out(m).u16(275, kCard);
            ASSERT_TRUE(acp.sendFrame(m));
            const Bytes answered = nextOf(acp, 23, 12);
            ASSERT_EQ(answered.size(), 277u);
            ASSERT_EQ(in(answered).u16(9), 0) << "sent to the card";
            const Bytes sent = nextOf(card, 23, 12);
            ASSERT_EQ(sent.size(), 277u);
            EXPECT_EQ(in(sent).u32(48), static_cast<uint32_t>(acpSock));
            break;
        }
        case Park::ReleaseProgress:
        case Park::DispatchCompletion:
            // What the release download leaves behind once it went to the
            // card (its own tests send it whole): the order noted for the
            // ACP's login as it is now.
            orderWent(serverSocketOf(card), park == Park::ReleaseProgress ? 14 : 22,
                      park == Park::ReleaseProgress ? 5 : 4, {}, acpSock);
            break;
        }
    }
    // The card's answer (or report) to the order of `park`, naming `acpSock`.
    static Bytes answer(Park park, int acpSock)
    {
        switch (park) {
        case Park::Reboot: {
            Bytes m = header(20, 10, 5, 0);
            out(m).u32(9, static_cast<uint32_t>(acpSock));
            out(m).u32(13, 1);
            out(m).u16(17, kCard);
            m[19] = 3;
            return m;
        }
        case Park::ConfigFile: {
            Bytes m = header(277, 23, 12, 4);
            m[8] = 4;  // the gateway's answer
            out(m).u32(48, static_cast<uint32_t>(acpSock));
            out(m).u16(111, 1);
            out(m).u16(113, 2);
            out(m).u16(273, 1);
            out(m).u16(275, kCard);
            return m;
        }
        case Park::ReleaseProgress: {
            Bytes m = header(3039, 14, 24, 0);
            std::memcpy(m.data() + 8, "r1", 2);
            out(m).u32(29, static_cast<uint32_t>(acpSock));
            m[3038] = 0x77;
            return m;
        }
        case Park::DispatchCompletion: {
            Bytes m = header(77, 22, 8, 0);
            std::memcpy(m.data() + 8, "d1", 2);
            out(m).u32(33, static_cast<uint32_t>(acpSock));
            out(m).u32(70, 1);
            out(m).u16(74, kCard);
            return m;
        }
        }
        return Bytes();
    }
    static uint8_t groupOf(Park park)
    {
        switch (park) {
        case Park::Reboot: return 10;
        case Park::ConfigFile: return 23;
        case Park::ReleaseProgress: return 14;
        case Park::DispatchCompletion: return 22;
        }
        return 0;
    }
    static uint8_t idOf(Park park)
    {
        switch (park) {
        case Park::Reboot: return 5;
        case Park::ConfigFile: return 12;
        case Park::ReleaseProgress: return 24;
        case Park::DispatchCompletion: return 8;
        }
        return 0;
    }
    // The answer relayed to `c`, as the ordering ACP gets it.
    static void expectRelayed(Park park, Connection& c)
    {
        const Bytes relayed = nextOf(c, groupOf(park), idOf(park));
        ASSERT_FALSE(relayed.empty()) << nameOf(park) << " is not relayed";
        EXPECT_EQ(relayed[3], 6);
        if (park == Park::ConfigFile) EXPECT_EQ(relayed[8], 5);
        if (park == Park::ReleaseProgress) EXPECT_EQ(relayed[3038], 0x77);
    }

    std::unique_ptr<TempTree> files_;
};

struct OwnerCase {
    const char* name;
    Park park;
    End end;
    friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class LoginOwner : public LoginOwnerWire, public ::testing::WithParamInterface<OwnerCase> {};

// adm1 orders; its login ends one way or another (or not: the control); the
// card answers: only adm1's login gets the answer, never adm2 after it on the
// same connection or on the same number.
TEST_P(LoginOwner, TheAnswerReachesOnlyTheLoginThatOrderedIt)
{
    const OwnerCase& k = GetParam();
    Connection card;
    registerCard(card);
    Connection acp = connectClient();
    const int acpSock = serverSocketOf(acp);
    logInOn(acp, "adm1");
    order(k.park, acp, acpSock, card);
    ASSERT_FALSE(HasFatalFailure());
    const LoginRef ordering = loginOn(acpSock);

    Connection* next = &acp;  // where the next login is
    Connection newcomer;
    switch (k.end) {
    case End::None:
        break;
    case End::LogoutThenAnother:
        ASSERT_TRUE(acp.sendFrame(logout("adm1")));
        settle(acp);
        logInOn(acp, "adm2");
        break;
    case End::SecondLogin:
        logInOn(acp, "adm2");
        break;
    case End::ConnectionLost:
        lose(acp, acpSock);
        newcomer = connectOnNumber(acpSock);
        ASSERT_TRUE(newcomer.open());
        logInOn(newcomer, "adm2");
        next = &newcomer;
        break;
    }
    const LoginRef now = loginOn(acpSock);
    ASSERT_EQ(now.connection.socket, acpSock);
    if (k.end != End::None) {
        ASSERT_NE(now, ordering) << "a login of its own";
    }

    const uint64_t before = framesTaken();
    ASSERT_TRUE(card.sendFrame(answer(k.park, acpSock)));
    if (k.end == End::None) {
        expectRelayed(k.park, *next);
        return;
    }
    ASSERT_TRUE(tookFrames(before)) << "the answer was handled";
    settle(card);
    EXPECT_TRUE(quietOf(*next, groupOf(k.park), idOf(k.park))) << "the next login got the answer";
    if (k.park == Park::DispatchCompletion) {
        // The card's word is stored all the same: the row and its alarm.
        EXPECT_EQ(text("select sw_da_ver_name from wexl_card_versions where card_id=71"), "d1");
        EXPECT_TRUE(eventually([&] { return alarms(109) == 1; }));
    }
}

std::vector<OwnerCase> ownerCases()
{
    static std::vector<std::string> names;
    std::vector<OwnerCase> cases;
    for (Park park : {Park::Reboot, Park::ConfigFile, Park::ReleaseProgress, Park::DispatchCompletion})
        for (End end : {End::None, End::LogoutThenAnother, End::SecondLogin, End::ConnectionLost}) {
            names.push_back(std::string(nameOf(park)) + "_" + nameOf(end));
            cases.push_back({nullptr, park, end});
        }
    for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Owners, LoginOwner, ::testing::ValuesIn(ownerCases()),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

class CardOwner : public LoginOwnerWire, public ::testing::WithParamInterface<Park> {};

// adm1 orders card 71; the card's connection drops and the card registers
// again on a new connection: its answer there reaches adm1. A connection the
// card left (it registered elsewhere) answers nothing of it any more.
TEST_P(CardOwner, TheCardsOrderIsAnsweredAcrossItsReconnection)
{
    const Park park = GetParam();
    Connection card;
    const int first = registerCard(card);
    Connection acp = connectClient();
    const int acpSock = serverSocketOf(acp);
    logInOn(acp, "adm1");
    const size_t before = common_.awaitedAnswers.awaitedOfCard(htons(kCard));
    order(park, acp, acpSock, card);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(common_.awaitedAnswers.awaitedOfCard(htons(kCard)), before + 1);

    lose(card, first);
    EXPECT_EQ(common_.awaitedAnswers.awaitedOfCard(htons(kCard)), before + 1) << "the order stays the card's";
    Connection again;
    const int second = registerCard(again);
    ASSERT_NE(connectionOf(second), 0u);

    ASSERT_TRUE(again.sendFrame(answer(park, acpSock)));
    expectRelayed(park, acp);
    if (park == Park::DispatchCompletion) {
        // The position's release row and its alarm follow from the answer.
        EXPECT_TRUE(eventually(
            [&] { return text("select sw_da_ver_name from wexl_card_versions where card_id=71") == "d1"; }));
        EXPECT_TRUE(eventually([&] { return alarms(109) == 1; }));
    }
    // Answered once: a second answer to the same order counts no more
    // (progress and completion follow the order until its time runs out).
    if (park == Park::Reboot || park == Park::ConfigFile) {
        ASSERT_TRUE(again.sendFrame(answer(park, acpSock)));
        settle(again);
        EXPECT_TRUE(quietOf(acp, groupOf(park), idOf(park)));
    }
}

// The card registers on a second connection while its first stays open: the
// first no longer speaks for it, and its answer is ignored; the second's
// reaches the ACP. A deleted card's orders are forgotten.
TEST_F(LoginOwnerWire, OnlyTheCardsCurrentConnectionAnswersAndADeletionForgets)
{
    Connection first;
    registerCard(first);
    Connection acp = connectClient();
    const int acpSock = serverSocketOf(acp);
    logInOn(acp, "adm1");
    order(Park::Reboot, acp, acpSock, first);
    ASSERT_FALSE(HasFatalFailure());
    Connection second;
    registerCard(second);
    const uint64_t before = framesTaken();
    ASSERT_TRUE(first.sendFrame(answer(Park::Reboot, acpSock)));
    ASSERT_TRUE(tookFrames(before));
    EXPECT_TRUE(quietOf(acp, 10, 5)) << "the connection the card left answered";
    ASSERT_TRUE(second.sendFrame(answer(Park::Reboot, acpSock)));
    expectRelayed(Park::Reboot, acp);

    order(Park::Reboot, acp, acpSock, second);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(common_.awaitedAnswers.awaitedOfCard(htons(kCard)), 1u);
    Connection tool = connectClient();
    addUser(623, "cora", "Secret1!", kGroup);
    Bytes version = header(116, 11, 24, 3);
    out(version).u16(12, 4);
    ASSERT_TRUE(tool.sendFrame(version));
    ASSERT_TRUE(tool.sendFrame(protoclient::login(3, "cora", "Secret1!")));
    expectLoggedIn(tool);
    ASSERT_TRUE(tool.sendFrame(cardDelete(kCard)));
    const Bytes done = nextOf(tool, 15, 0);
    ASSERT_EQ(done.size(), 14u);
    ASSERT_EQ(done[8], 0);
    EXPECT_EQ(common_.awaitedAnswers.awaitedOfCard(htons(kCard)), 0u) << "a deleted card's orders stay";
}

INSTANTIATE_TEST_SUITE_P(Orders, CardOwner,
                         ::testing::Values(Park::Reboot, Park::ConfigFile, Park::ReleaseProgress,
                                           Park::DispatchCompletion),
                         [](const ::testing::TestParamInfo<Park>& info) { return std::string(nameOf(info.param)); });

}  // namespace
