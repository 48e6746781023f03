// A connection that ends while the database is away cannot write what its end
// writes besides its registration rows: its card's status row stays
// 'Connected', its software-only position's pool row stays taken with the
// position's card rows. Both are written once the database is back, on the
// server's next passes, as the end would have written them, unless a newer
// connection took them meanwhile: a card that registered again stays
// connected, and a position that a new connection on the same descriptor
// number logged in to keeps its row. The server's threads in this process
// over real TCP, the handler on a MariaDB of the test's own that the test
// stops and starts.
#include <arpa/inet.h>

#include <ostream>
#include <string>

#include "cardRegistrations.h"
#include "databaseOutageFixture.h"
#include "liveModel.h"
#include "wireAccess.h"

namespace {

using namespace threadsfixture;
using namespace outagefixture;

constexpr uint16_t kCard = 7;
constexpr uint16_t kRadio = kCard * 16 + 1;
constexpr const char* kCardAddress = "127.0.0.7";  // the card's confirmed address
constexpr uint16_t kPosition = 4090;                // the pool's only row
constexpr unsigned kPositionUser = 660;
constexpr unsigned kOtherUser = 661;
constexpr int kDispatcherType = 4;  // user_type of a dispatcher
constexpr long kConnected = 1;      // card_status+0
constexpr long kDisconnected = 2;
constexpr size_t kSwResultAt = 12;  // in the position's 26/1 reply
constexpr size_t kSwCardIdAt = 22;

enum class Holder { Card, Position };

// What ends in the outage, and whether a newer connection takes it again
// (the card registers again; a new connection on the same number logs in as
// the position's user) once the database is back, before the try.
struct EndRowCase {
    const char* name;
    Holder holder;
    bool takenAgain;
    friend void PrintTo(const EndRowCase& c, std::ostream* os) { *os << c.name; }
};

class DatabaseOutageEndRows : public DatabaseOutage, public ::testing::WithParamInterface<EndRowCase> {
protected:
    void SetUp() override
    {
        DatabaseOutage::SetUp();
        if (HasFatalFailure()) return;
        const std::string users = std::to_string(kPositionUser) + "," + std::to_string(kOtherUser);
        for (const std::string& sql :
             {std::string("delete from omc_registration"),
              "delete from res_groups where resource_id in (" + std::to_string(kRadio) + ",4090)",
              "delete from radio_details where res_id=" + std::to_string(kRadio),
              std::string("delete from res_element where card_id in (7,4090)"),
              std::string("delete from wexl_card_status where card_id in (7,4090)"),
              std::string("delete from wexl_card where card_id in (7,4090)"),
              std::string("delete from sw_only_res_id"),
              "delete from sw_only_user_profile where user_id in (" + users + ")",
              "delete from user_groups where user_id in (" + users + ")",
              "delete from user_info where user_id in (" + users + ")",
              std::string("insert ignore into region (region_id, region_name, state_id) values (1, 'North', 1)"),
              std::string("insert ignore into county (county_id, county_name, region_id) values (10, 'Alachua', 1)"),
              std::string("insert ignore into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)"),
              std::string("insert ignore into organization (org_id, org_name) values (5, 'Fire')"),
              std::string("insert ignore into wexl_group (group_id, group_name) values (1, 'g1')"),
              // Card 7 at its confirmed address, with radio 113 in group 1.
              std::string("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, "
                          "organization_id) values (7, '127.0.0.7', '127.0.0.7', '', 100, 5)"),
              std::string("insert into res_element (res_id, res_name, res_type, card_id) values (113, 'res113', 1, 7)"),
              std::string("insert into res_groups (resource_id, group_id) values (113, 1)"),
              std::string("insert into radio_details (res_id) values (113)"),
              // The pool has one position: another login gets it only once it is free.
              std::string("insert into sw_only_res_id (res_id) values (4090)")})
            root_.query(sql).exec();
        addDispatcher(kPositionUser, "swpos");
        addDispatcher(kOtherUser, "swother");
        long loaded = 0;
        handler_->runOnThread([&] { loaded = handler_->database().FillResourceData(common_, CardMap(), false); });
        ASSERT_GT(loaded, 0);
    }

    // A dispatcher of PSAP Gainesville in group 1, who may log in as a position.
    void addDispatcher(unsigned id, const std::string& name)
    {
        SqlFunctiond forms(&common_);
        const std::string password = "Secret1!";
        mysqlpp::Query q = root_.query();
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values ("
          << id << "," << mysqlpp::quote << name << ",_binary" << mysqlpp::quote
          << forms.storedPasswordForm(password.c_str(), password.size()) << "," << kDispatcherType
          << ", 7, now(), now())";
        q.exec();
        root_.query("insert into user_info (user_id, psap_id, organization_id) values (" + std::to_string(id) +
                    ",100,5)")
            .exec();
        root_.query("insert into user_groups (user_id, group_id, user_priv, last_modify) values (" +
                    std::to_string(id) + ",1,1,now())")
            .exec();
    }

    // The first column of the first row of `sql` as a number, on a session
    // of its own (the database restarts in the test); -1 when no row.
    long value(const std::string& sql)
    {
        mysqlpp::Connection reader(true);
        wexldb::connectPinned(reader, "wexl", database_->socket(), "root", "");
        const mysqlpp::StoreQueryResult rows = reader.query(sql).store();
        if (rows.empty() || rows[0][0].is_null()) return -1;
        return std::stol(std::string(rows[0][0].data(), rows[0][0].length()));
    }
    long cardStatus(uint16_t card)
    {
        return value("select card_status+0 from wexl_card_status where card_id=" + std::to_string(card));
    }
    // The socket the pool row of the position names (0 once released) and
    // whether it is taken (its end_at the zero date).
    long poolSocket() { return value("select socket from sw_only_res_id where res_id=4090"); }
    long poolUser() { return value("select user_id from sw_only_res_id where res_id=4090"); }
    bool poolTaken()
    {
        return value("select count(*) from sw_only_res_id where res_id=4090 and end_at='0000-00-00 00:00:00'") == 1;
    }

    // Asks the server's mode and waits for the answer: what the connection
    // sent before has been served.
    static bool settle(Connection& c)
    {
        return c.sendFrame(protoclient::modeQuery()) && !nextOf(c, 18, 1).empty();
    }
    // Card 7's registration from its confirmed address, with its radio.
    static bool registerCard(Connection& c)
    {
        return c.sendFrame(cardregs::registration(kCard, {kRadio})) && !nextOf(c, 5, 0).empty() && settle(c);
    }
    // The position `name` logs in as on `c`: the position's id its reply
    // gives (-1: refused or no reply), after the end of its download.
    static long logInPosition(Connection& c, const std::string& name)
    {
        Bytes m = protoclient::login(9, name, "Secret1!");
        m[186] = 44;
        if (!c.sendFrame(m)) return -1;
        const Bytes reply = nextOf(c, 26, 1);
        const wire::Reader in(reply.data(), reply.size());
        const bool accepted = !reply.empty() && in.u16(kSwResultAt) == 0;
        const long position = accepted ? in.u16(kSwCardIdAt) : -1;
        return !nextOf(c, 3, 22).empty() && settle(c) ? position : -1;
    }
    bool nothingLeft()
    {
        return common_.leftEndRows.failedCardStatuses().empty() && common_.leftEndRows.failedPositions().empty();
    }
    // The rows the end would have written are written (the untaken cases).
    bool endRowsWritten(Holder holder)
    {
        if (holder == Holder::Card) return cardStatus(kCard) == kDisconnected;
        return poolSocket() == 0 && !poolTaken() && value("select count(*) from wexl_card where card_id=4090") == 0;
    }
};

TEST_P(DatabaseOutageEndRows, WhatAnEndInTheOutageCouldNotWriteIsWrittenUnlessANewerConnectionTookIt)
{
    const EndRowCase& test = GetParam();
    const bool card = test.holder == Holder::Card;
    Connection held = card ? connectClient(kCardAddress) : connectClient();
    ASSERT_TRUE(held.open());
    const int sock = serverSocketOf(held);
    if (card) {
        ASSERT_TRUE(registerCard(held));
        ASSERT_EQ(cardStatus(kCard), kConnected);
    } else {
        ASSERT_EQ(logInPosition(held, "swpos"), kPosition);
        ASSERT_EQ(poolSocket(), sock);
        ASSERT_TRUE(poolTaken());
        ASSERT_EQ(cardStatus(kPosition), kConnected);
    }

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const bool stopped = database_->stop();
    held.close();
    // The end is handled in the outage: the number is closed, the rows stay.
    const bool handled = eventually([&] { return !known(sock) && !isOpen(sock); }, 10000);
    const bool restarted = database_->restart();
    const bool stayed = restarted && (card ? cardStatus(kCard) == kConnected
                                           : poolSocket() == sock && poolTaken() && cardStatus(kPosition) == kConnected);

    Connection newer;
    bool retaken = false;
    bool waited = false;
    if (test.takenAgain && restarted) {
        // The try waits (the test takes the turn of the lanes' try) until the
        // newer connection holds the card or the position.
        common_.leftEndRows.claimRetry(monotonicMs(), 0);
        if (card) {
            newer = connectClient(kCardAddress);
            retaken = registerCard(newer);
        } else {
            retaken = reconnectOnSameNumber(held, sock, newer) && logInPosition(newer, "swpos") == kPosition;
        }
        waited = !nothingLeft();
    }
    // Another client only asks the server's mode now and then: no
    // connection ends.
    Connection other = connectClient();
    const bool settled = eventually(
        [&] {
            EXPECT_TRUE(other.sendFrame(protoclient::modeQuery()));
            nextOf(other, 18, 1, 1000);
            return nothingLeft() && (test.takenAgain || endRowsWritten(test.holder));
        },
        15000);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(stopped) << database_->error();
    ASSERT_TRUE(restarted) << database_->error();
    EXPECT_TRUE(handled);
    EXPECT_TRUE(stayed) << "the end in the outage left its rows";
    EXPECT_TRUE(settled) << "the rows were not written after the database came back";
    if (test.takenAgain) {
        ASSERT_TRUE(retaken);
        EXPECT_TRUE(waited) << "the try came before the newer connection";
    }
    if (card && !test.takenAgain) {
        EXPECT_EQ(cardStatus(kCard), kDisconnected);
        EXPECT_EQ(value("select connected_user_id from wexl_card_status where card_id=7"), 0);
    }
    if (card && test.takenAgain) {
        EXPECT_EQ(cardStatus(kCard), kConnected) << "the card that registered again";
        const int newerSock = serverSocketOf(newer);
        bool online = false;
        handler_->runOnThread([&] {
            const CardData& c = common_.cardMap.at(htons(kCard));
            online = c.onlineStatus == 1 && c.socket == newerSock;
        });
        EXPECT_TRUE(online);
    }
    if (!card && !test.takenAgain) {
        EXPECT_EQ(poolSocket(), 0);
        EXPECT_FALSE(poolTaken());
        EXPECT_EQ(value("select count(*) from wexl_card where card_id=4090"), 0);
        EXPECT_EQ(cardStatus(kPosition), -1) << "the position's status row goes with its card";
        EXPECT_EQ(value("select count(*) from res_element where res_id=4090"), 0);
        // Another user's login gets the position that was let go.
        Connection next = connectClient();
        EXPECT_EQ(logInPosition(next, "swother"), kPosition);
        EXPECT_EQ(poolUser(), kOtherUser);
    }
    if (!card && test.takenAgain) {
        EXPECT_EQ(poolSocket(), sock) << "the newer connection on the same number keeps its row";
        EXPECT_EQ(poolUser(), kPositionUser);
        EXPECT_TRUE(poolTaken());
        EXPECT_EQ(value("select count(*) from wexl_card where card_id=4090"), 1);
        EXPECT_EQ(cardStatus(kPosition), kConnected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DatabaseOutageEndRows,
    ::testing::Values(EndRowCase{"ACardsStatusRow", Holder::Card, false},
                      EndRowCase{"ACardThatRegisteredAgainStaysConnected", Holder::Card, true},
                      EndRowCase{"ASoftwareOnlyPositionsPoolRow", Holder::Position, false},
                      EndRowCase{"APositionTakenOnTheSameNumberKeepsItsRow", Holder::Position, true}),
    [](const ::testing::TestParamInfo<EndRowCase>& info) { return std::string(info.param.name); });

}  // namespace
