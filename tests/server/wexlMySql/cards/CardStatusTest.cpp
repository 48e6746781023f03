// Card status rows: created, connected, disconnected and removed with their
// card, and the online gateway count read from them, on the throwaway database.
#include <string>

#include "sqlTestFixture.h"

namespace {

// One call on card 7: the row it finds, the call, and the row it should leave.
struct StatusCase {
    const char* name;
    const char* rowBefore;        // values of card 7's row, or nullptr for none
    // A plain function pointer is enough because the lambdas in the cases capture nothing.
    int (*act)(SqlFunctiond& db);
    int result;
    const char* rowAfter;         // status index, user, bridge; "<no row>" when none
    const char* stampedColumn;    // the time set now, or nullptr
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class CardStatus : public SqlTest, public ::testing::WithParamInterface<StatusCase> {
protected:
    std::string row()
    {
        // Adding 0 reads the enum as its index, where 1 is connected and 2 is disconnected.
        return scalar("select concat_ws('|', card_status+0, connected_user_id, bridge_status) from wexl_card_status "
                      "where card_id = 7");
    }
};

TEST_P(CardStatus, OneRowPerCardInTheStateOfItsLastEvent)
{
    const StatusCase c = GetParam();
    if (c.rowBefore != nullptr)
        exec(std::string("insert into wexl_card_status (card_id, card_status, connected_user_id, bridge_status, "
                         "last_connect_time, last_disconnect_time) values ") +
             c.rowBefore);
    EXPECT_EQ(c.act(db_), c.result);
    EXPECT_EQ(row(), c.rowAfter);
    // At most 1 and not exactly 1, since some cases end without a row. A call that inserted next
    // to the old row would give 2.
    EXPECT_LE(number("select count(*) from wexl_card_status"), 1);
    if (c.stampedColumn != nullptr) {
        // The rows set up beforehand are stamped 2020, so only a time written by this call lies
        // within ten seconds of now. No card needs to be named, as the table has a single row at
        // this point.
        EXPECT_LE(number(std::string("select abs(timestampdiff(second, ") + c.stampedColumn +
                         ", now())) from wexl_card_status"),
                  10);
    }
}

// Card 7 connected with user 4 and bridge 3, values that differ from the zeros a disconnect
// writes.
const char kConnected[] = "(7, 1, 4, 3, '2020-01-01 00:00:00', '2020-01-01 00:00:00')";
// Disconnected, with values no end writes: a row that a write leaves as it was.
const char kDisconnectedByLaterEnd[] = "(7, 2, 4, 3, '2020-01-01 00:00:00', '2020-01-01 00:00:00')";

// A plain disconnect clears user and bridge, giving 2|0|0. With true as the second argument it
// touches a row only while that row says connected, so 2|4|3 survives. Creating over an old row
// resets it, and neither a disconnect nor a remove needs a row to return 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardStatus,
    ::testing::Values(
        StatusCase{"connectWithoutRow", nullptr, [](SqlFunctiond& db) { return db.setCardStatuesToConnected(7, 4, 1); },
                   0, "1|4|1", "last_connect_time"},
        StatusCase{"reconnect", kConnected, [](SqlFunctiond& db) { return db.setCardStatuesToConnected(7, 5, 0); }, 0,
                   "1|5|0", "last_connect_time"},
        StatusCase{"createWithoutRow", nullptr, [](SqlFunctiond& db) { return db.insertCardStatuesToDB(7); }, 0,
                   "2|0|0", "last_disconnect_time"},
        StatusCase{"createOverStaleRow", kConnected, [](SqlFunctiond& db) { return db.insertCardStatuesToDB(7); }, 0,
                   "2|0|0", "last_disconnect_time"},
        StatusCase{"disconnect", kConnected, [](SqlFunctiond& db) { return db.setCardStatuesToDisConnected(7); }, 0,
                   "2|0|0", "last_disconnect_time"},
        // The later try of an end the database missed: only a row that still says connected.
        StatusCase{"disconnectWhileConnected", kConnected,
                   [](SqlFunctiond& db) { return db.setCardStatuesToDisConnected(7, true); }, 0, "2|0|0",
                   "last_disconnect_time"},
        StatusCase{"disconnectWhileConnectedLeavesALaterEndsRow", kDisconnectedByLaterEnd,
                   [](SqlFunctiond& db) { return db.setCardStatuesToDisConnected(7, true); }, 0, "2|4|3", nullptr},
        StatusCase{"disconnectWithoutRow", nullptr,
                   [](SqlFunctiond& db) { return db.setCardStatuesToDisConnected(7); }, 0, "<no row>", nullptr},
        StatusCase{"remove", kConnected, [](SqlFunctiond& db) { return db.removeCardStatuesFromDB(7); }, 0,
                   "<no row>", nullptr},
        StatusCase{"removeWithoutRow", nullptr, [](SqlFunctiond& db) { return db.removeCardStatuesFromDB(7); }, 0,
                   "<no row>", nullptr}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

class OnlineCount : public SqlTest {};

TEST_F(OnlineCount, TwoHundredFiftyEightOnlineGatewaysGiveTheBytesOneTwo)
{
    // 258 is 0x0102, whose two bytes differ, so a count in the wrong byte order cannot go unseen.
    for (unsigned short card = 1; card <= 258; ++card) ASSERT_EQ(db_.setCardStatuesToConnected(card, 0, 0), 0);
    ASSERT_EQ(db_.setCardStatuesToConnected(258, 0, 0), 0);  // again: still one row
    unsigned short count = 0;
    db_.getOnlineGUsNum(count);
    // The count is looked at byte by byte because getOnlineGUsNum gives it in network order, high
    // byte first. countConnectedCards returns the same number in host order.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&count);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(db_.countConnectedCards(), 258);
}

// On a closed session the operations that report a failure give -2; the
// connect and the creation report 0 as they always do.
struct ClosedCase {
    const char* name;
    int (*act)(SqlFunctiond& db);
    int result;
    friend void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }
};

class ClosedSession : public SqlTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedSession, FailuresAreReportedNotThrown)
{
    set_log_level(0);
    // Closed after SetUp has finished, so the failure comes from the call under test and not from
    // the fixture.
    db_.closeConnection();
    EXPECT_EQ(GetParam().act(db_), GetParam().result);
}

// A 0 from connect or create is therefore no proof that the row was written, whereas -2 from the
// others tells the caller to try again or report the failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedSession,
    ::testing::Values(ClosedCase{"disconnect", [](SqlFunctiond& db) { return db.setCardStatuesToDisConnected(7); }, -2},
                      ClosedCase{"disconnectWhileConnected",
                                 [](SqlFunctiond& db) { return db.setCardStatuesToDisConnected(7, true); }, -2},
                      ClosedCase{"remove", [](SqlFunctiond& db) { return db.removeCardStatuesFromDB(7); }, -2},
                      ClosedCase{"count", [](SqlFunctiond& db) { return db.countConnectedCards(); }, -2},
                      ClosedCase{"connect", [](SqlFunctiond& db) { return db.setCardStatuesToConnected(7, 4, 1); }, 0},
                      ClosedCase{"create", [](SqlFunctiond& db) { return db.insertCardStatuesToDB(7); }, 0},
                      ClosedCase{"online",
                                 [](SqlFunctiond& db) {
                                     // getOnlineGUsNum returns nothing here, so a marker shows
                                     // whether it wrote. An untouched 0xBEEF is mapped to -2,
                                     // which lets this call share the table with the others.
                                     unsigned short count = 0xBEEF;
                                     db.getOnlineGUsNum(count);
                                     return count == 0xBEEF ? -2 : 0;
                                 },
                                 -2}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) { return info.param.name; });

}  // namespace
