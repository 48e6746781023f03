// The handler lanes over real TCP: four home lanes, as the server runs
// them, each serving the connections that fall to it, with and without the
// quick lane beside them. What must hold whatever lane a connection's
// messages land on: a connection's messages are handled and answered in the
// order they came, a card's registration before its later reports, the
// limits of a peer count across lanes, and a shut mode gate holds every
// lane; with the quick lane, an idle connection's quick request does not
// wait behind long work queued on its home lane.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr size_t kLanes = 4;
// The sender kinds a mode query may name; its answer names the kind back.
constexpr uint8_t kSources[] = {0, 3, 6, 7, 8, 9};

// The parameter: whether the quick lane serves beside the home lanes.
class LanesWire : public WireFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        quickLane_ = GetParam();
        lanes_ = kLanes + (quickLane_ ? 1 : 0);
        WireFixture::SetUp();
    }
    // Cards first .. first+count-1 as the configuration tool stores them,
    // each confirmed at 127.0.0.<its id> with one radio, loaded, and no alarms.
    void storeCards(unsigned first, unsigned count)
    {
        addGainesville();
        for (unsigned card = first; card < first + count; ++card) {
            const std::string address = "127.0.0." + std::to_string(card);
            exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) "
                 "values (" + std::to_string(card) + ", '" + address + "', '" + address + "', '', 100, 5)");
            const unsigned radio = card * 16 + 1;
            exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(radio) +
                 ", 'res" + std::to_string(radio) + "', 1, " + std::to_string(card) + ")");
            exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(radio) + ", 1)");
            exec("insert into radio_details (res_id) values (" + std::to_string(radio) + ")");
        }
        ASSERT_GT(onHandler([&] { return db_.FillResourceData(common_, CardMap(), false); }), 0);
        exec("delete from wexl_alarms");
    }
    // Connections until their server-side descriptors cover every lane.
    std::vector<Connection> onEveryLane(size_t count, const std::string& from = "127.0.0.1")
    {
        std::vector<Connection> connections;
        std::set<size_t> lanes;
        for (size_t i = 0; i < count || lanes.size() < kLanes; ++i) {
            connections.push_back(connectClient(from));
            lanes.insert(common_.laneOf(serverSocketOf(connections.back())));
            if (i > 4 * count) break;
        }
        EXPECT_EQ(lanes.size(), kLanes);
        return connections;
    }
    // Each connection sends `messages` in one write.
    static void sendInOneWrite(std::vector<Connection>& connections, std::initializer_list<Bytes> messages)
    {
        for (size_t c = 0; c < connections.size(); ++c) {
            Bytes burst;
            for (const Bytes& m : messages) {
                const Bytes framed = protoclient::frame(m);
                burst.insert(burst.end(), framed.begin(), framed.end());
            }
            ASSERT_TRUE(connections[c].sendRaw(burst)) << "connection " << c;
        }
    }

    // The mode answers (with the mode asked), login results and download ends a
    // connection gets, in order, until its `modes`th mode answer.
    static std::string answers(Connection& connection, int modes)
    {
        std::string seen;
        for (int got = 0; got < modes;) {
            const Bytes m = next(connection);
            if (m.empty()) break;
            if (m[0] == 18 && m[1] == 1) {
                seen += "mode" + std::to_string(m[3]) + " ";
                ++got;
            } else if (m[0] == 12 && m[1] == 0) {
                seen += "login" + std::to_string(static_cast<int8_t>(m[protoclient::kLoginResultAt])) + " ";
            } else if (m[0] == 3 && m[1] == 22) {
                seen += "end ";
            }
        }
        return seen;
    }
};

// Sixty mode queries on each of 24 connections, sent in one go per
// connection: each connection's answers come in the order of its queries,
// though the connections are served side by side.
TEST_P(LanesWire, EachConnectionsMessagesAreAnsweredInTheOrderTheyCame)
{
    constexpr size_t kQueries = 60;
    std::vector<Connection> connections = onEveryLane(24);
    std::vector<std::vector<uint8_t>> sent(connections.size());
    for (size_t c = 0; c < connections.size(); ++c) {
        Bytes burst;
        for (size_t q = 0; q < kQueries; ++q) {
            const uint8_t source = kSources[(c * 7 + q * (c % 5 + 1)) % sizeof(kSources)];
            sent[c].push_back(source);
            const Bytes query = protoclient::frame(protoclient::modeQuery(source));
            burst.insert(burst.end(), query.begin(), query.end());
        }
        ASSERT_TRUE(connections[c].sendRaw(burst)) << "connection " << c;
    }
    for (size_t c = 0; c < connections.size(); ++c) {
        std::vector<uint8_t> answered;
        for (size_t q = 0; q < kQueries; ++q) {
            const Bytes m = nextOf(connections[c], 18, 1);
            ASSERT_GE(m.size(), 4u) << "connection " << c << " answer " << q;
            answered.push_back(m[3]);
        }
        EXPECT_EQ(answered, sent[c]) << "connection " << c;
    }
}

// Twelve cards register at once from their confirmed addresses, each
// followed on its connection by an alarm only a registered card may send: on
// every lane the registration is handled first (the alarm is stored), and
// the live model and the rows agree on all twelve.
TEST_P(LanesWire, CardsRegisteringTogetherAreRegisteredBeforeTheirReports)
{
    constexpr unsigned kCards = 12;
    constexpr unsigned kFirst = 20;
    storeCards(kFirst, kCards);

    std::vector<Connection> cards;
    std::set<size_t> lanes;
    for (unsigned i = 0; i < kCards; ++i) {
        cards.push_back(connectClient("127.0.0." + std::to_string(kFirst + i)));
        lanes.insert(common_.laneOf(serverSocketOf(cards.back())));
    }
    ASSERT_GE(lanes.size(), 2u) << "the cards fall to more than one lane";
    for (unsigned i = 0; i < kCards; ++i) {
        const unsigned card = kFirst + i;
        const Bytes alarm = cardAlarm(card, card * 16 + 1, "after registration " + std::to_string(card));
        // One write: the alarm is on its way before the registration is handled.
        Bytes both = protoclient::frame(registration(card, {card * 16 + 1}));
        const Bytes framedAlarm = protoclient::frame(alarm);
        both.insert(both.end(), framedAlarm.begin(), framedAlarm.end());
        ASSERT_TRUE(cards[i].sendRaw(both)) << "card " << card;
    }
    for (unsigned i = 0; i < kCards; ++i) {
        EXPECT_FALSE(nextOf(cards[i], 5, 0).empty()) << "card " << kFirst + i << " gets the time";
    }
    for (unsigned i = 0; i < kCards; ++i) {
        const unsigned card = kFirst + i;
        EXPECT_TRUE(eventually([&] {
            return number("select count(*) from wexl_alarms where alarm_description like '%after registration " +
                          std::to_string(card) + "%'") == 1;
        })) << "card " << card << "'s alarm was taken as its own, after its registration";
    }
    std::vector<int> sockets;
    for (const Connection& c : cards) sockets.push_back(serverSocketOf(c));
    const std::string model = onHandler([&] {
        std::string wrong;
        for (unsigned i = 0; i < kCards; ++i) {
            const auto found = common_.cardsBySocket.find(sockets[i]);
            if (found == common_.cardsBySocket.end() || ntohs(found->second->cardId) != kFirst + i ||
                found->second->onlineStatus != 1 || found->second->socket != sockets[i])
                wrong += " " + std::to_string(kFirst + i);
        }
        return wrong;
    });
    EXPECT_EQ(model, "") << "cards the live model does not hold online on their own connection";
    EXPECT_EQ(number("select count(*) from wexl_card_status where card_id between " + std::to_string(kFirst) +
                     " and " + std::to_string(kFirst + kCards - 1) + " and card_status=1"),
              static_cast<long>(kCards));
}

// Cards registering away from their confirmed addresses, on every lane (and
// their later messages on the quick lane when it serves): whatever lane a
// message lands on, nothing but each card's one alarm 17 is stored and no
// status row is marked connected.
TEST_P(LanesWire, ACardAwayFromItsAddressIsHandledAsAwayOnEveryLane)
{
    constexpr unsigned kCards = 12;
    constexpr unsigned kFirst = 40;
    storeCards(kFirst, kCards);
    exec("delete from wexl_gu_bandwidth_usage");

    std::vector<Connection> cards;
    std::set<size_t> lanes;
    for (unsigned i = 0; i < kCards; ++i) {
        cards.push_back(connectClient("127.0.2." + std::to_string(kFirst + i)));
        lanes.insert(common_.laneOf(serverSocketOf(cards.back())));
    }
    ASSERT_GE(lanes.size(), 2u) << "the cards fall to more than one lane";
    auto usage = [](unsigned card) {
        Bytes m = header(34, 7, 8, 0);
        out(m).u16(8, static_cast<uint16_t>(card));
        out(m).u32(14, 5000);
        return m;
    };
    for (unsigned i = 0; i < kCards; ++i) {
        const unsigned card = kFirst + i;
        Bytes both = protoclient::frame(registration(card, {card * 16 + 1}));
        const Bytes framedAlarm = protoclient::frame(cardAlarm(card, card * 16 + 1, "queued behind"));
        both.insert(both.end(), framedAlarm.begin(), framedAlarm.end());
        ASSERT_TRUE(cards[i].sendRaw(both)) << "card " << card;
    }
    for (unsigned i = 0; i < kCards; ++i) {
        ASSERT_FALSE(nextOf(cards[i], 5, 0).empty()) << "card " << kFirst + i << " gets the time";
    }
    // Idle now: with the quick lane these go there, away from the home lane
    // that handled the registration.
    for (unsigned i = 0; i < kCards; ++i) {
        const unsigned card = kFirst + i;
        ASSERT_TRUE(cards[i].sendFrame(cardAlarm(card, card * 16 + 1, "sent when idle")));
        ASSERT_TRUE(cards[i].sendFrame(usage(card)));
        ASSERT_TRUE(cards[i].sendFrame(protoclient::message(18, 1, 0, 1, nullptr, 12)));
    }
    for (unsigned i = 0; i < kCards; ++i) {
        EXPECT_FALSE(nextOf(cards[i], 18, 1).empty()) << "card " << kFirst + i << " is answered its mode query";
    }
    EXPECT_EQ(number("select count(*) from wexl_alarms"), static_cast<long>(kCards));
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type=17 and alarm_description like "
                     "'%reports the new IP address <127.0.2.%'"),
              static_cast<long>(kCards));
    EXPECT_EQ(number("select count(*) from wexl_gu_bandwidth_usage"), 0);
    EXPECT_EQ(number("select count(*) from wexl_card_status where card_id between " + std::to_string(kFirst) +
                     " and " + std::to_string(kFirst + kCards - 1) + " and card_status=1"),
              0);
}

// Wrong logins from one address for five names, spread over connections of
// two lanes, hold the address back: the third connection, on yet another
// lane, is refused the right password too. The rule is the server's, not a lane's.
TEST_P(LanesWire, AGuesserSpreadOverTheLanesMeetsOneLimit)
{
    addGainesville();
    addUser(601, "kim", "Secret1!", 1);
    std::vector<Connection> connections;
    std::set<size_t> lanes;
    while (lanes.size() < 3 && connections.size() < 40) {
        connections.push_back(connectClient("127.0.0.2"));
        if (!lanes.insert(common_.laneOf(serverSocketOf(connections.back()))).second) connections.pop_back();
    }
    ASSERT_EQ(connections.size(), 3u);
    for (int i = 0; i < 5; ++i) {
        Connection& guesser = connections[i % 2];
        ASSERT_TRUE(guesser.sendFrame(protoclient::login(6, "ghost" + std::to_string(i), "Wrong1!")));
        const Bytes reply = nextOf(guesser, 12, 0);
        ASSERT_EQ(reply.size(), kLoginLen);
        EXPECT_EQ(static_cast<int8_t>(reply[protoclient::kLoginResultAt]), -32) << "guess " << i;
    }
    ASSERT_TRUE(connections[2].sendFrame(protoclient::login(6, "kim", "Secret1!")));
    const Bytes reply = nextOf(connections[2], 12, 0);
    ASSERT_EQ(reply.size(), kLoginLen);
    EXPECT_EQ(static_cast<int8_t>(reply[protoclient::kLoginResultAt]), -17);
}

// While the mode gate is shut no lane serves anything; once it opens every
// lane answers what waited.
TEST_P(LanesWire, AShutModeGateHoldsEveryLane)
{
    std::vector<Connection> connections = onEveryLane(8);
    common_.modeGate.shut();
    for (Connection& c : connections) ASSERT_TRUE(c.sendFrame(protoclient::modeQuery()));
    for (Connection& c : connections) EXPECT_TRUE(quietOf(c, 18, 1)) << "answered through a shut gate";
    common_.modeGate.open();
    for (size_t i = 0; i < connections.size(); ++i)
        EXPECT_FALSE(nextOf(connections[i], 18, 1).empty()) << "connection " << i << " after the gate opened";
}

// Each connection sends, in one write, mode queries (quick) between logins
// (long work): the answers come in the order of the requests, though a
// connection's first query may go to the quick lane and its login to its
// home lane.
TEST_P(LanesWire, QuickAndLongMessagesOfAConnectionKeepTheirOrder)
{
    addGainesville();
    addUser(601, "kim", "Secret1!", 1);
    std::vector<Connection> connections = onEveryLane(8);
    sendInOneWrite(connections, {protoclient::modeQuery(3), protoclient::login(6, "kim", "Secret1!"),
                                 protoclient::modeQuery(7), protoclient::login(6, "kim", "Secret1!"),
                                 protoclient::modeQuery(9)});
    for (size_t c = 0; c < connections.size(); ++c)
        EXPECT_EQ(answers(connections[c], 3), "mode3 login0 end mode7 login0 end mode9 ") << "connection " << c;
}

// A logout between two logins of one write is handled in its place: each
// connection ends with the second login's session (a logout taken after it
// would leave none), and the mode queries around it answer in order.
TEST_P(LanesWire, ALogoutBetweenLoginsIsHandledInItsPlace)
{
    addGainesville();
    addUser(601, "kim", "Secret1!", 1);
    std::vector<Connection> connections = onEveryLane(8);
    sendInOneWrite(connections, {protoclient::login(6, "kim", "Secret1!"), protoclient::modeQuery(3),
                                 protoclient::logout(6, "kim"), protoclient::modeQuery(5),
                                 protoclient::login(6, "kim", "Secret1!"), protoclient::modeQuery(7)});
    for (size_t c = 0; c < connections.size(); ++c)
        EXPECT_EQ(answers(connections[c], 3), "login0 end mode3 mode5 login0 end mode7 ") << "connection " << c;
    EXPECT_EQ(number("select count(*) from omc_registration where user_id = 601"),
              static_cast<long>(connections.size()));
}

INSTANTIATE_TEST_SUITE_P(HomeLanes, LanesWire, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithQuickLane") : std::string("Alone");
                         });

// The quick lane takes an idle connection's quick request while the home
// lane it shares with a login is held up by that login: the login waits for
// the model on the home lane, the mode query on the quick lane, both at
// once; once the model is free the query goes first.
class QuickLaneWire : public WireFixture {
protected:
    void SetUp() override
    {
        quickLane_ = true;
        lanes_ = 2;  // one home lane and the quick lane
        WireFixture::SetUp();
    }
};

TEST_F(QuickLaneWire, AnIdleConnectionsQuickRequestDoesNotWaitBehindItsHomeLanesLogin)
{
    addGainesville();
    addUser(601, "kim", "Secret1!", 1);
    Connection dispatcher = connectClient();
    Connection asker = connectClient();
    ASSERT_EQ(common_.laneOf(serverSocketOf(dispatcher)), common_.laneOf(serverSocketOf(asker)));
    {
        ModelHold hold(common_.modelLock);
        ASSERT_TRUE(dispatcher.sendFrame(protoclient::login(6, "kim", "Secret1!")));
        ASSERT_TRUE(eventually([&] { return common_.modelLock.waiting() == 1; })) << "the login waits for the model";
        ASSERT_TRUE(asker.sendFrame(protoclient::modeQuery(7)));
        EXPECT_TRUE(eventually([&] { return common_.modelLock.waiting() == 2; }))
            << "the mode query waits for the model beside the login, not behind it on their lane";
    }
    const Bytes answer = nextOf(asker, 18, 1);
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(answer[3], 7);
    expectLoggedIn(dispatcher);
}

// A dispatcher's login reads its download's lists from the database with
// the live model let go: while one of those reads waits (here for a table
// the test locks), another unit of work takes the model at once. When
// another session of the server writes a table the download read meanwhile,
// the lists are read again with the model held and only the new ones sent;
// a write of any other table changes nothing.
class DownloadAside : public WireFixture {
protected:
    // Another session of the server's database layer (another lane's),
    // counting its writes in the same shared state.
    class OtherLane : public SqlFunctiond {
    public:
        using SqlFunctiond::SqlFunctiond;
        using SqlFunctiond::runStatements;
    };
    void SetUp() override
    {
        WireFixture::SetUp();
        exec("create table if not exists aside_probe (id int)");
        testdb::connectAsRoot(locker_);
        locker_.query("use wexl").exec();
        other_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        addGainesville();
        addUser(601, "kim", "Secret1!", 1, 3);  // 0-based 3: a dispatcher type
    }
    void TearDown() override
    {
        locker_.query("unlock tables").exec();
        exec("drop table if exists aside_probe");
        WireFixture::TearDown();
    }
    // Logs in on `c` with `table` locked, and returns once the login waits for
    // it.
    void loginWaitingFor(Connection& c, const std::string& table)
    {
        locker_.query("lock tables " + table + " write").exec();
        ASSERT_TRUE(c.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "kim", "Secret1!")));
        ASSERT_TRUE(eventually([&] {
            return number("select count(*) from information_schema.processlist where state like "
                          "'Waiting for table metadata lock%' and info like '%" +
                          table + "%'") >= 1;
        })) << "the login reads " << table;
    }
    // Every frame up to the end of the download.
    static std::vector<Bytes> download(Connection& c)
    {
        std::vector<Bytes> frames;
        for (Bytes m = next(c); !m.empty(); m = next(c)) {
            frames.push_back(m);
            if (m[0] == 3 && m[1] == 22) break;
        }
        return frames;
    }
    static size_t framesHolding(const std::vector<Bytes>& frames, const std::string& text)
    {
        size_t count = 0;
        for (const Bytes& m : frames)
            if (std::search(m.begin(), m.end(), text.begin(), text.end()) != m.end()) ++count;
        return count;
    }
    mysqlpp::Connection locker_{true};
    OtherLane other_{&common_};
};

TEST_F(DownloadAside, TheModelIsFreeWhileTheDownloadIsReadAndAnUnrelatedWriteChangesNothing)
{
    Connection dispatcher = connectClient();
    const uint64_t rereads = common_.downloadRereads;
    loginWaitingFor(dispatcher, "region");
    auto taken = std::async(std::launch::async, [&] {
        ModelHold hold(common_.modelLock);
        return true;
    });
    EXPECT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the login held the model while its download was read";
    other_.runStatements({"insert into aside_probe values (1)"});
    locker_.query("unlock tables").exec();
    const std::vector<Bytes> frames = download(dispatcher);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[0], 3);
    EXPECT_EQ(framesHolding(frames, "North"), 1u) << "the region list, once";
    EXPECT_EQ(common_.downloadRereads.load(), rereads);
    EXPECT_EQ(number("select status from user where user_id=601"), 1) << "the login is marked";
}

TEST_F(DownloadAside, AWriteOfATableTheDownloadReadMeanwhileHasItReadAgain)
{
    Connection dispatcher = connectClient();
    const uint64_t rereads = common_.downloadRereads;
    // The regions are read before the PSAPs: renamed while the login waits
    // for the PSAPs, after it read the old name.
    loginWaitingFor(dispatcher, "psap");
    other_.runStatements({"update region set region_name='Northern', last_modify=now() where region_id=1"});
    locker_.query("unlock tables").exec();
    const std::vector<Bytes> frames = download(dispatcher);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[0], 3);
    EXPECT_EQ(framesHolding(frames, "Northern"), 1u) << "the region list read again, sent once";
    EXPECT_EQ(framesHolding(frames, "North") , 1u) << "the list read before the change was not sent";
    EXPECT_EQ(framesHolding(frames, "g1"), 1u) << "the group list, once";
    EXPECT_EQ(common_.downloadRereads.load(), rereads + 1);
}

// What the login read before its download counts too: the user's groups,
// edited while the download is read, start the login again (its resource
// privileges come from them). Another login's mark (the user table's login
// columns, which no login reads) starts nothing again.
TEST_F(DownloadAside, AnEditOfTheUsersGroupsStartsTheLoginAgainAndAnotherLoginsMarkDoesNot)
{
    Connection first = connectClient();
    const uint64_t rereads = common_.downloadRereads;
    loginWaitingFor(first, "psap");
    other_.userLogIn(static_cast<unsigned short>(601));
    locker_.query("unlock tables").exec();
    std::vector<Bytes> frames = download(first);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[0], 3);
    EXPECT_EQ(common_.downloadRereads.load(), rereads);

    Connection second = connectClient();
    loginWaitingFor(second, "psap");
    other_.runStatements({"update user_groups set user_priv=2 where user_id=601"});
    locker_.query("unlock tables").exec();
    frames = download(second);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[0], 3);
    size_t replies = 0;
    for (const Bytes& m : frames) replies += m[0] == 12 && m[1] == 0 ? 1 : 0;
    EXPECT_EQ(replies, 1u) << "the first attempt's reply was not sent";
    EXPECT_EQ(common_.downloadRereads.load(), rereads + 1);
}

// A card's registration reads its rows, and starts its transaction, with the
// live model let go; when a unit of work other than a registration ran
// meanwhile, the rows are read again. The move of an earlier connection's
// registration row to the history is written just before the commit.
class RegistrationAside : public WireFixture {
protected:
    static constexpr unsigned kCard = 40;
    static constexpr unsigned kRadio = kCard * 16 + 1;
    void SetUp() override
    {
        lanes_ = kLanes;
        WireFixture::SetUp();
        testdb::connectAsRoot(locker_);
        locker_.query("use wexl").exec();
        addGainesville();
        exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values (" +
             std::to_string(kCard) + ", '127.0.0.40', '127.0.0.40', '', 100, 5)");
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(kRadio) +
             ", 'res" + std::to_string(kRadio) + "', 1, " + std::to_string(kCard) + ")");
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(kRadio) + ", 1)");
        exec("insert into radio_details (res_id) values (" + std::to_string(kRadio) + ")");
        ASSERT_GT(onHandler([&] { return db_.FillResourceData(common_, CardMap(), false); }), 0);
    }
    void TearDown() override
    {
        locker_.query("unlock tables").exec();
        WireFixture::TearDown();
    }
    // Sends the card's registration with the versions table locked, and
    // returns once the registration's read waits for it.
    void registerWaitingForItsRead(Connection& card)
    {
        locker_.query("lock tables wexl_card_versions write").exec();
        ASSERT_TRUE(card.sendFrame(registration(kCard, {kRadio})));
        ASSERT_TRUE(statementWaitsFor("wexl_card_versions")) << "the registration reads its rows";
    }
    // Whether a statement naming `table` comes to wait for its lock.
    bool statementWaitsFor(const std::string& table)
    {
        return eventually([&] {
            return number("select count(*) from information_schema.processlist where state like "
                          "'Waiting for table metadata lock%' and info like '%" +
                          table + "%'") >= 1;
        });
    }
    // A row an earlier connection on the card's descriptor left.
    void earlierRegistrationRow(int socket)
    {
        exec("delete from omc_registration");
        exec("delete from omc_registration_history");
        exec("insert into omc_registration set id=" + std::to_string(socket) +
             ", host='10.9.9.9', app_type=1, user_id=0, card_id=0, start_time=now()");
    }
    // Whether the live model holds the card online on `socket`.
    bool onlineOn(int socket)
    {
        return onHandler([&] {
            const auto found = common_.cardsBySocket.find(socket);
            return found != common_.cardsBySocket.end() && ntohs(found->second->cardId) == kCard &&
                   found->second->onlineStatus == 1 && found->second->socket == socket;
        });
    }
    mysqlpp::Connection locker_{true};
};

// Whether another unit of work ran while the registration read: read again
// or not, the card ends registered on its connection, in the model and in
// the rows, and the row an earlier connection left on its descriptor has
// moved to the history.
TEST_F(RegistrationAside, TheModelIsFreeWhileTheRowsAreReadAndAWriteMeanwhileHasThemReadAgain)
{
    for (const bool otherUnitWrote : {false, true}) {
        SCOPED_TRACE(otherUnitWrote ? "another unit wrote meanwhile" : "nothing else ran");
        Connection card = connectClient("127.0.0.40");
        const int socket = serverSocketOf(card);
        earlierRegistrationRow(socket);
        const uint64_t rereads = common_.registrationRereads;
        registerWaitingForItsRead(card);
        auto taken = std::async(std::launch::async, [&] {
            ModelHold hold(common_.modelLock);
            if (otherUnitWrote) common_.modelWrites.fetch_add(1);
            return true;
        });
        EXPECT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the registration held the model while its rows were read";
        locker_.query("unlock tables").exec();
        EXPECT_FALSE(nextOf(card, 5, 0).empty()) << "the card gets the time";
        EXPECT_EQ(common_.registrationRereads.load(), rereads + (otherUnitWrote ? 1 : 0));
        EXPECT_TRUE(onlineOn(socket));
        EXPECT_EQ(number("select count(*) from wexl_card_status where card_status=1 and card_id=" +
                         std::to_string(kCard)),
                  1);
        EXPECT_EQ(number("select count(*) from wexl_card_versions where card_id=" + std::to_string(kCard)), 1);
        EXPECT_EQ(number("select count(*) from omc_registration where id=" + std::to_string(socket)), 0);
        EXPECT_EQ(number("select count(*) from omc_registration_history where host='10.9.9.9' and id=" +
                         std::to_string(socket)),
                  1);
        card.close();
        ASSERT_TRUE(eventually([&] { return !onlineOn(socket); }));
    }
}

// A registration that commits with the model let go has changed the model
// before its rows are visible. A dispatcher's login that reads its download
// meanwhile (the multicast proxies, with the cards' addresses) reads it
// again with the model held, once the commit has landed: never rows older
// than the model it is then given.
TEST_F(RegistrationAside, ALoginReadingBesideACommitInFlightReadsAgainOnceItLanded)
{
    addUser(601, "kim", "Secret1!", 1, 3);  // 0-based 3: a dispatcher type
    Connection card = connectClient("127.0.0.40");
    const int socket = serverSocketOf(card);
    earlierRegistrationRow(socket);
    Connection dispatcher = connectClient();
    for (int i = 0; i < 8 && common_.laneOf(serverSocketOf(dispatcher)) == common_.laneOf(socket); ++i)
        dispatcher = connectClient();
    ASSERT_NE(common_.laneOf(serverSocketOf(dispatcher)), common_.laneOf(socket));
    {
        // A dispatch application of message version 4, which takes the
        // radio-to-proxy table.
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[serverSocketOf(dispatcher)].DAMsgVer.version = 4;
    }

    // The registration's last writes wait for the history table: its commit
    // is in flight, the model free.
    locker_.query("lock tables omc_registration_history write").exec();
    ASSERT_TRUE(card.sendFrame(registration(kCard, {kRadio})));
    ASSERT_TRUE(statementWaitsFor("omc_registration_history")) << "the registration's commit waits";
    const uint64_t rereads = common_.downloadRereads;
    ASSERT_TRUE(dispatcher.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "kim", "Secret1!")));
    EXPECT_TRUE(eventually([&] { return common_.downloadRereads.load() == rereads + 1; }))
        << "the login read beside the commit in flight and starts again";
    locker_.query("unlock tables").exec();
    EXPECT_FALSE(nextOf(card, 5, 0).empty()) << "the card gets the time";
    EXPECT_FALSE(nextOf(dispatcher, 3, 22).empty()) << "the dispatcher its download";
    EXPECT_EQ(common_.downloadRereads.load(), rereads + 1);
    EXPECT_TRUE(onlineOn(socket));
    EXPECT_EQ(number("select count(*) from omc_registration_history where host='10.9.9.9'"), 1);
}

// Logins and logouts commit with the live model let go too. Others read
// their rows with the model held (the connected users, a user's other
// sessions): such a read waits for a commit in flight, and a login or logout
// of the same user waits for its turn. A registration whose commit is lost
// with its session is not taken for done, and a session the database ended
// unseen is opened again before a connection's loss is written on it.
class SessionCommitAside : public RegistrationAside {
protected:
    void SetUp() override
    {
        RegistrationAside::SetUp();
        testdb::connectAsRoot(holder_);
        holder_.query("use wexl").exec();
        addUser(601, "kim", "Secret1!", 1, kDispatcherType);
        addUser(602, "lee", "Secret1!", 1, kDispatcherType);
    }
    void TearDown() override
    {
        holder_.query("rollback").exec();
        RegistrationAside::TearDown();
    }
    // Holds user `id`'s row: a login's mark of it, written just before its
    // commit with the model let go, waits for it.
    void holdUserRow(unsigned id)
    {
        holder_.query("start transaction").exec();
        holder_.query("select user_id from user where user_id=" + std::to_string(id) + " for update").store();
    }
    bool markWaits()
    {
        return eventually([&] {
            return number("select count(*) from information_schema.processlist where info like "
                          "'update user set last_login%'") >= 1;
        });
    }
    // A connection whose home lane is not `socket`'s.
    Connection onAnotherLane(int socket)
    {
        Connection c = connectClient();
        for (int i = 0; i < 8 && common_.laneOf(serverSocketOf(c)) == common_.laneOf(socket); ++i)
            c = connectClient();
        EXPECT_NE(common_.laneOf(serverSocketOf(c)), common_.laneOf(socket));
        return c;
    }
    bool modelFree()
    {
        auto taken = std::async(std::launch::async, [&] {
            ModelHold hold(common_.modelLock);
            return true;
        });
        return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    static bool holds(const Bytes& m, const std::string& text)
    {
        return std::search(m.begin(), m.end(), text.begin(), text.end()) != m.end();
    }
    // The database ends the session whose statement waits for `table`'s lock.
    void endSessionWaitingFor(const std::string& table)
    {
        const long session = number("select id from information_schema.processlist where state like "
                                    "'Waiting for table metadata lock%' and info like '%" +
                                    table + "%'");
        ASSERT_GT(session, 0);
        exec("kill connection " + std::to_string(session));
    }
    // As a restart of the database does: every session of the lanes ends.
    void endEveryLaneSession()
    {
        mysqlpp::StoreQueryResult sessions =
            raw_.query("select id from information_schema.processlist where user='wexl' and id <> " +
                       std::to_string(db_.connection().thread_id()))
                .store();
        ASSERT_FALSE(sessions.empty());
        for (const auto& row : sessions) exec("kill connection " + std::string(row[0].data(), row[0].length()));
    }
    mysqlpp::Connection holder_{true};
};

TEST_F(SessionCommitAside, AReadWithTheModelHeldWaitsForALoginsCommitInFlight)
{
    Connection lee = connectClient();
    ASSERT_TRUE(lee.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "lee", "Secret1!")));
    ASSERT_FALSE(nextOf(lee, 3, 22).empty());
    Connection kim = onAnotherLane(serverSocketOf(lee));

    holdUserRow(601);
    ASSERT_TRUE(kim.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "kim", "Secret1!")));
    ASSERT_TRUE(markWaits()) << "kim's login writes its mark just before its commit";
    EXPECT_TRUE(modelFree()) << "the login held the model while it committed";
    // Kim's session is in the model, not yet in the rows: the connected users
    // are read once her commit has landed (a read that did not wait would
    // have been answered meanwhile).
    ASSERT_TRUE(lee.sendFrame(protoclient::message(MSG_GROUP_USER_LOGON, 5, MSG_PEER_DA_OR_GU, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    holder_.query("rollback").exec();
    const Bytes users = nextOf(lee, MSG_GROUP_USER_LOGON, 5);
    EXPECT_TRUE(holds(users, "kim")) << "the connected users as the model has them";
    EXPECT_TRUE(holds(users, "lee"));
    EXPECT_FALSE(nextOf(kim, 3, 22).empty());
    EXPECT_EQ(number("select count(*) from omc_registration where user_id in (601, 602)"), 2);
    EXPECT_EQ(number("select status from user where user_id=601"), 1);
}

TEST_F(SessionCommitAside, ALoginOfTheSameUserWaitsForTheOthersCommitAndCountsItsSession)
{
    Connection card = connectClient("127.0.0.40");
    ASSERT_TRUE(card.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(card, 5, 0).empty());
    Connection kim = onAnotherLane(serverSocketOf(card));

    holdUserRow(601);
    ASSERT_TRUE(kim.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "kim", "Secret1!")));
    ASSERT_TRUE(markWaits());
    // Kim again, at the card's position: her first session is not in the rows
    // yet; this login waits for it, and counts it.
    ASSERT_TRUE(card.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "kim", "Secret1!")));
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    holder_.query("rollback").exec();
    EXPECT_FALSE(nextOf(kim, 3, 22).empty());
    EXPECT_FALSE(nextOf(card, 3, 22).empty());
    EXPECT_EQ(number("select count(*) from omc_registration where user_id=601"), 2);
    EXPECT_TRUE(eventually([&] { return number("select count(*) from wexl_alarms where alarm_type=112") == 1; }))
        << "the second session of one user is an alarm";
}

TEST_F(SessionCommitAside, ARegistrationWhoseCommitIsLostEndsItsConnectionAndTheCardGoesOffline)
{
    Connection card = connectClient("127.0.0.40");
    const int socket = serverSocketOf(card);
    earlierRegistrationRow(socket);
    locker_.query("lock tables omc_registration_history write").exec();
    ASSERT_TRUE(card.sendFrame(registration(kCard, {kRadio})));
    ASSERT_TRUE(statementWaitsFor("omc_registration_history")) << "the registration's last writes wait";
    // The database ends the registration's session: its commit cannot happen.
    endSessionWaitingFor("omc_registration_history");
    locker_.query("unlock tables").exec();

    bool closed = false;
    bool toldRegistered = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !closed && std::chrono::steady_clock::now() < until;) {
        Bytes m;
        const protoclient::ReadResult r = card.readFrame(m, 200);
        if (r == protoclient::ReadResult::Frame && m.size() >= 2 && m[0] == 5 && m[1] == 0) toldRegistered = true;
        closed = r == protoclient::ReadResult::Closed || r == protoclient::ReadResult::Error;
    }
    EXPECT_TRUE(closed) << "the server ends the card's connection";
    EXPECT_FALSE(toldRegistered) << "a registration whose rows were lost is not answered as done";
    EXPECT_TRUE(eventually([&] { return !onlineOn(socket); }));
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_card_status where card_status=1 and card_id=" +
                      std::to_string(kCard)) == 0;
    })) << "the rows agree with the model";

    // The card registers again, on a new session of the lane.
    Connection again = connectClient("127.0.0.40");
    ASSERT_TRUE(again.sendFrame(registration(kCard, {kRadio})));
    EXPECT_FALSE(nextOf(again, 5, 0).empty());
    EXPECT_TRUE(onlineOn(serverSocketOf(again)));
    EXPECT_EQ(number("select count(*) from wexl_card_status where card_status=1 and card_id=" + std::to_string(kCard)),
              1);
}

TEST_F(SessionCommitAside, ALossOnASessionTheDatabaseEndedUnseenIsWrittenOnANewOne)
{
    Connection card = connectClient("127.0.0.40");
    const int socket = serverSocketOf(card);
    ASSERT_TRUE(card.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(card, 5, 0).empty());
    ASSERT_EQ(number("select count(*) from wexl_card_status where card_status=1 and card_id=" + std::to_string(kCard)),
              1);
    // As a restart of the database does: every session of the lanes ends
    // while they are quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    endEveryLaneSession();
    card.close();
    EXPECT_TRUE(eventually([&] { return !onlineOn(socket); }));
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_card_status where card_status=1 and card_id=" +
                      std::to_string(kCard)) == 0;
    })) << "the card's loss is written";
}

// A login that fails once its success was decided (its session lost) sends
// nothing of that success: its connection gets the failure's answer only.
TEST_F(SessionCommitAside, ALoginWhoseSessionIsLostMidWaySendsOnlyItsFailure)
{
    Connection kim = connectClient();
    locker_.query("lock tables omc_registration write").exec();
    ASSERT_TRUE(kim.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "kim", "Secret1!")));
    ASSERT_TRUE(statementWaitsFor("omc_registration")) << "the login writes its session";
    endSessionWaitingFor("omc_registration");
    locker_.query("unlock tables").exec();
    const Bytes reply = nextOf(kim, MSG_GROUP_USER_LOGON, 0);
    ASSERT_GE(reply.size(), kLoginLen);
    EXPECT_NE(static_cast<int8_t>(reply[protoclient::kLoginResultAt]), 0) << "the first answer is the failure";
    Bytes m;
    EXPECT_NE(kim.readFrame(m, kQuietMs), protoclient::ReadResult::Frame) << "and nothing follows it";
    EXPECT_EQ(number("select count(*) from omc_registration where user_id=601"), 0);
}

// After a restart of the database (every session ended unseen) a request
// that meets a quiet session is served on a new one, also where its handler
// answers a failure itself (the connected users).
TEST_F(SessionCommitAside, ARequestAfterTheDatabaseEndedEverySessionIsServedOnANewOne)
{
    Connection lee = connectClient();
    ASSERT_TRUE(lee.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "lee", "Secret1!")));
    ASSERT_FALSE(nextOf(lee, 3, 22).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    endEveryLaneSession();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(lee.sendFrame(protoclient::message(MSG_GROUP_USER_LOGON, 5, MSG_PEER_DA_OR_GU, 1)));
        EXPECT_TRUE(holds(nextOf(lee, MSG_GROUP_USER_LOGON, 5), "lee"));
    }
}

// A logout ends the session its connection is logged in as, in the model
// and in the rows alike, and only when the message names that session's
// user: naming another user changes nothing, for either of them.
TEST_F(SessionCommitAside, ALogoutEndsTheConnectionsOwnSessionOnlyWhenItNamesIt)
{
    Connection kim = connectClient();
    const int socket = serverSocketOf(kim);
    ASSERT_TRUE(kim.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "kim", "Secret1!")));
    ASSERT_FALSE(nextOf(kim, 3, 22).empty());
    ASSERT_EQ(number("select count(*) from omc_registration where user_id=601"), 1);
    const long leeStatus = number("select status from user where user_id=602");
    ASSERT_TRUE(kim.sendFrame(protoclient::logout(MSG_PEER_DA_OR_GU, "lee")));
    // The logged-in list is answered after the logout was handled.
    ASSERT_TRUE(kim.sendFrame(protoclient::message(MSG_GROUP_USER_LOGON, 5, MSG_PEER_DA_OR_GU, 1)));
    EXPECT_TRUE(holds(nextOf(kim, MSG_GROUP_USER_LOGON, 5), "kim")) << "kim is still logged in";
    EXPECT_EQ(number("select count(*) from omc_registration where user_id=601"), 1);
    EXPECT_EQ(number("select status from user where user_id=602"), leeStatus) << "lee's row is not touched";

    ASSERT_TRUE(kim.sendFrame(protoclient::logout(MSG_PEER_DA_OR_GU, "kim")));
    EXPECT_TRUE(eventually([&] { return number("select count(*) from omc_registration where user_id=601") == 0; }));
    EXPECT_EQ(number("select count(*) from omc_registration_history where user_id=601 and id=" +
                     std::to_string(socket)),
              1);
    EXPECT_EQ(number("select status from user where user_id=601"), 2);
    EXPECT_EQ(number("select status from user where user_id=602"), leeStatus) << "lee's row is not touched";
}

}  // namespace
