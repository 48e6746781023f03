// Connections between two resources on the throwaway database: starts,
// repeated starts, ends into the trimmed history, a gateway's report of the
// true start and creator, and the trim through this area's history inserts.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "msgBSI.h"
#include "msgConAdditionalData.h"
#include "msgConnection.h"
#include "sqlTestFixture.h"

namespace {

// Follows links between two resources from connectionStart() to their end, comparing the active
// and history tables as text through live() and history(). The tests cover repeated starts, ends
// of one link or of all links of a source, history that cannot be written, and reports that
// correct the start and creator. The last group fills a history table with old rows, ends one
// connection and checks how many rows the trim leaves. Counters in common_ are set right before
// the call under test, because they steer the trim and show what was counted.
constexpr uint32_t kStart = 1700000000;
constexpr uint32_t kEnd = 1700000600;
// Ids are kept in network order for the calls; the tables show them as 258 and 259.
const uint16_t kRadio = htons(258);
const uint16_t kPhone = htons(259);

class ConnectionRows : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        exec("insert into user (user_id, user_name) values (40, 'alice'), (41, 'bob')");
    }
    std::string live()
    {
        // Types are read as numbers with +0 and come out one higher than the argument given to
        // connectionStart(). Rows are sorted by the logical indexes only, so the expected text
        // follows those and not the resource ids.
        return scalar("select ifnull(group_concat(concat_ws(',', src_res_id, src_res_logical_index, dest_res_id, "
                      "dest_res_logical_index, connection_type+0, multicast_con_type+0, user_id, "
                      "unix_timestamp(start_time)) order by src_res_logical_index, dest_res_logical_index separator "
                      "' | '), '') from wexl_active_connections");
    }
    std::string history()
    {
        // Has no multicast type, so a history row has one type where live() shows two.
        return scalar("select ifnull(group_concat(concat_ws(',', src_res_id, src_res_logical_index, dest_res_id, "
                      "dest_res_logical_index, connection_type+0, create_user_id, unix_timestamp(start_time), "
                      "destroy_user_id, unix_timestamp(end_time)) order by src_res_id, src_res_logical_index "
                      "separator ' | '), '') from wexl_connection_history");
    }
    // Builds the record with which a gateway reports the true start and creator. Arguments are in
    // host order and swapped here. For a conference the first id is the bridge.
    static sConAdditionalData report(uint16_t resId, uint16_t peer, uint8_t conference, uint32_t start,
                                     const char* user)
    {
        sConAdditionalData r;
        std::memset(&r, 0, sizeof(r));
        r.resId = htons(resId);
        r.peerResId = htons(peer);
        r.isConference = conference;
        r.startTime = htonl(start);
        std::strncpy(r.userName, user, sizeof(r.userName));
        return r;
    }
};

struct StartCase {
    const char* name;
    const char* user;
    const char* expected;  // the live row
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionStart : public ConnectionRows, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ConnectionStart, StoresUserTypesAndDropsTheSameStartsHistoryRow)
{
    // The same connection ended by a restart, and one of another start.
    exec("insert into wexl_connection_history values (258, 1, 259, 2, 3, 40, from_unixtime(1700000000), 0, now()), "
         "(258, 1, 259, 2, 3, 40, from_unixtime(1600000000), 0, now())");
    // Type 2 and the last argument 5 are stored as 3 and 6, while the logical indexes 1 and 2 are
    // stored unchanged.
    db_.connectionStart(kRadio, kPhone, 2, GetParam().user, htonl(kStart), 1, 2, 5);
    EXPECT_EQ(live(), GetParam().expected);
    EXPECT_EQ(number("select count(*) from wexl_connection_history"), 1);
    // The row left is the one from the other start; the one with kStart is dropped because that
    // connection is running again.
    EXPECT_EQ(number("select unix_timestamp(start_time) from wexl_connection_history"), 1600000000);
}

// A name that matches no user does not stop the start: the row is stored with user 0. A quote in
// the name is ordinary text and also gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionStart,
                         ::testing::Values(StartCase{"knownUser", "alice", "258,1,259,2,3,6,40,1700000000"},
                                           StartCase{"unknownUser", "nobody", "258,1,259,2,3,6,0,1700000000"},
                                           StartCase{"quoteInName", "al'ice\"", "258,1,259,2,3,6,0,1700000000"}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(ConnectionRows, ARepeatedStartUpdatesItsOwnRowNotALinkOnOtherIndexes)
{
    db_.connectionStart(kRadio, kPhone, 0, "alice", htonl(kStart), 1, 2, 0);
    db_.connectionStart(kRadio, kPhone, 1, "alice", htonl(kStart), 3, 4, 1);

    // Same resources and indexes 1 and 2 as the first link, so that row takes the new type, user
    // and start. The link on 3 and 4 joins the same two resources and must not change.
    db_.connectionStart(kRadio, kPhone, 4, "bob", htonl(kStart + 30), 1, 2, 2);

    EXPECT_EQ(live(), "258,1,259,2,5,3,41,1700000030 | 258,3,259,4,2,2,40,1700000000");
}

TEST_F(ConnectionRows, AnEndMovesTheRowWithTheEndingUserAndTime)
{
    db_.connectionStart(kRadio, kPhone, 2, "alice", htonl(kStart), 1, 2, 0);
    // A second link between the same resources on other indexes, which the end below has to leave
    // alone.
    db_.connectionStart(kRadio, kPhone, 2, "alice", htonl(kStart), 0, 0, 0);
    common_.wexlConnectionHistoryRows = 7;

    // An end takes the user's id, not the name, and its time in network order.
    db_.deleteConnectionBySourceAndDestination(kRadio, kPhone, 41, htonl(kEnd), 1, 2);

    EXPECT_EQ(history(), "258,1,259,2,3,40,1700000000,41,1700000600");
    EXPECT_EQ(live(), "258,0,259,0,3,1,40,1700000000");
    EXPECT_EQ(common_.wexlConnectionHistoryRows, 8u);
}

TEST_F(ConnectionRows, AnEndWithoutARowChangesNothing)
{
    db_.connectionStart(kRadio, kPhone, 2, "alice", htonl(kStart), 0, 0, 0);
    common_.wexlConnectionHistoryRows = 7;

    db_.deleteConnectionBySourceAndDestination(kRadio, kPhone, 41, htonl(kEnd), 1, 2);
    // Source and destination are swapped here: a link has a direction, so nothing matches and no
    // row is moved.
    EXPECT_EQ(db_.moveConnectionForSourceAndDestination(kPhone, 0, kRadio, 0, 41, htonl(kEnd)), 0);

    EXPECT_EQ(history(), "");
    EXPECT_EQ(live(), "258,0,259,0,3,1,40,1700000000");
    EXPECT_EQ(common_.wexlConnectionHistoryRows, 7u);
}

TEST_F(ConnectionRows, AllOfASourcesLinksEndButNotThoseWhereItIsTheDestination)
{
    db_.connectionStart(kRadio, kPhone, 0, "alice", htonl(kStart), 0, 0, 0);
    db_.connectionStart(kRadio, htons(300), 1, "alice", htonl(kStart), 1, 0, 0);
    db_.connectionStart(kPhone, kRadio, 0, "bob", htonl(kStart), 0, 0, 0);

    // Both links that start at kRadio end, whatever their index. The one from kPhone to kRadio
    // stays because kRadio is only its destination.
    db_.deleteAllConnectionsForSource(kRadio, 0, htonl(kEnd));

    EXPECT_EQ(history(), "258,0,259,0,1,40,1700000000,0,1700000600 | 258,1,300,0,2,40,1700000000,0,1700000600");
    EXPECT_EQ(live(), "259,0,258,0,1,1,41,1700000000");
}

// A link whose history row cannot be written stays active (and is ended
// again later) rather than vanish without a trace; the others end as usual.
struct LostHistoryCase {
    const char* name;
    bool allOfTheSource;  // deleteAllConnectionsForSource, else the one link
    const char* live;     // after the end, the history of 300 refused
    const char* history;
    friend void PrintTo(const LostHistoryCase& c, std::ostream* os) { *os << c.name; }
};

class LostHistory : public ConnectionRows, public ::testing::WithParamInterface<LostHistoryCase> {};

TEST_P(LostHistory, ARowWhoseHistoryIsNotWrittenStaysActive)
{
    const LostHistoryCase& c = GetParam();
    db_.connectionStart(kRadio, kPhone, 0, "alice", htonl(kStart), 0, 0, 0);
    db_.connectionStart(kRadio, htons(300), 1, "alice", htonl(kStart), 1, 0, 0);
    // Refuses history only for destination 300, so the link to kPhone can still end normally in
    // the same call.
    exec("create trigger refuse_history before insert on wexl_connection_history for each row "
         "if new.dest_res_id = 300 then signal sqlstate '45000' set message_text = 'refused'; end if");
    common_.wexlConnectionHistoryRows = 7;

    if (c.allOfTheSource) db_.deleteAllConnectionsForSource(kRadio, 0, htonl(kEnd));
    else db_.deleteConnectionBySourceAndDestination(kRadio, htons(300), 0, htonl(kEnd), 1, 0);
    exec("drop trigger refuse_history");

    EXPECT_EQ(live(), c.live);
    EXPECT_EQ(history(), c.history);
    // Only history rows really written are counted: the link to kPhone raises 7 to 8, the refused
    // one adds nothing.
    EXPECT_EQ(common_.wexlConnectionHistoryRows, c.allOfTheSource ? 8u : 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LostHistory,
    ::testing::Values(LostHistoryCase{"oneLink", false, "258,0,259,0,1,1,40,1700000000 | 258,1,300,0,2,1,40,1700000000",
                                      ""},
                      LostHistoryCase{"allOfTheSource", true, "258,1,300,0,2,1,40,1700000000",
                                      "258,0,259,0,1,40,1700000000,0,1700000600"}),
    [](const ::testing::TestParamInfo<LostHistoryCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectionRows, DestinationsAreHandedBackAndEveryLinkOfTheSourceEnds)
{
    db_.connectionStart(kRadio, kPhone, 0, "alice", htonl(kStart), 0, 0, 0);
    db_.connectionStart(kRadio, htons(300), 1, "alice", htonl(kStart), 2, 3, 0);
    // The entry already in the list shows that the call appends and does not clear it.
    std::vector<IdLgclIx> out{{7, 7}};

    // This call takes the source in host order, unlike the others here, and hands the destinations
    // back in host order too.
    db_.getDestIdsAndUpdateDB(out, 258);

    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].resId, 259);
    EXPECT_EQ(out[1].logicalIndex, 0);
    EXPECT_EQ(out[2].resId, 300);
    EXPECT_EQ(out[2].logicalIndex, 3);
    EXPECT_EQ(live(), "");
    // No end time is passed, so the rows must carry the database's current time.
    EXPECT_EQ(number("select count(*) from wexl_connection_history where end_time > now() - interval 1 minute"), 2);
}

TEST_F(ConnectionRows, ATimeReportTouchesIndexZeroRowsOnly)
{
    db_.connectionStart(kRadio, kPhone, 0, "alice", htonl(kStart), 0, 0, 0);
    db_.connectionStart(kRadio, kPhone, 0, "alice", htonl(kStart), 1, 0, 0);
    // Both history rows have the start that the report will give, 1700000500, and differ only in
    // the source index.
    exec("insert into wexl_connection_history values (258, 0, 259, 0, 1, 0, from_unixtime(1700000500), 0, now()), "
         "(258, 1, 259, 0, 1, 0, from_unixtime(1700000500), 0, now())");

    // The link on index 0 takes bob and the new start, and its history row with that start goes.
    // Index 1 keeps its live and history rows.
    db_.updateConnectionTimeAndUser(report(258, 259, 0, kStart + 500, "bob"));

    EXPECT_EQ(live(), "258,0,259,0,1,1,41,1700000500 | 258,1,259,0,1,1,40,1700000000");
    EXPECT_EQ(number("select count(*) from wexl_connection_history"), 1);
    EXPECT_EQ(number("select src_res_logical_index from wexl_connection_history"), 1);
}

TEST_F(ConnectionRows, AConferenceTimeReportRemovesThatBridgesHistoryWithinFiveSeconds)
{
    exec("insert into wexl_conference (bridge_id, conf_name, start_time, user_id) values (7, 'ops', now(), 40)");
    const uint32_t t = kStart;
    // Starts on both sides of the five-second limit: -5, 0 and 5 are within it, -6 and 6 are not.
    for (int offset : {-6, -5, 0, 5, 6})
        exec("insert into wexl_conference_history (bridge_id, start_time) values (7, from_unixtime(" +
             std::to_string(static_cast<long>(t) + offset) + "))");
    exec("insert into wexl_conference_history (bridge_id, start_time) values (8, from_unixtime(" + std::to_string(t) +
         "))");

    db_.updateConferenceTimeAndUser(report(7, 0, 1, t, "bob"));

    // Subtracting kStart shows each row as its offset. Bridge 8 keeps its row although it has
    // exactly the reported start.
    EXPECT_EQ(scalar("select group_concat(concat(bridge_id, ':', unix_timestamp(start_time) - 1700000000) order by "
                     "bridge_id, start_time) from wexl_conference_history"),
              "7:-6,7:6,8:0");
    EXPECT_EQ(scalar("select concat(user_id, ',', unix_timestamp(start_time)) from wexl_conference"),
              "41,1700000000");
}

// --- the trim through this area's history inserts, with a lowered limit ---

constexpr uint32_t kLimit = 10;

struct TrimPath {
    const char* name;
    const char* table;
    // The time column the old rows get their age from, and which shows afterwards which of them
    // survived.
    const char* timeColumn;
    // Points to the counter in CCommonData that belongs to the table, so one test body can serve
    // all three histories.
    uint32_t CCommonData::*counter;
    const char* idColumn;  // old rows get ids from 1001 on
    // Starts and ends one connection, which adds one row to the table.
    void (*endOne)(SqlFunctiond& db);
    friend void PrintTo(const TrimPath& c, std::ostream* os) { *os << c.name; }
};

struct TrimCount {
    const char* name;
    // Set independently of the rows in the table, because the trim is decided by this counter and
    // not by counting rows.
    uint32_t counterBefore;
    long rowsAfter;  // of 2001 old rows and the new one
    uint32_t counterAfter;
    friend void PrintTo(const TrimCount& c, std::ostream* os) { *os << c.name; }
};

sBSIConData bsiRecord(uint16_t resId, uint8_t line, const char* uri, uint32_t time, const char* user)
{
    sBSIConData r;
    std::memset(&r, 0, sizeof(r));
    r.resId = htons(resId);
    r.lineIx = line;
    r.creationTime = htonl(time);
    std::strncpy(r.userName, user, sizeof(r.userName));
    std::strncpy(r.resourceUri, uri, sizeof(r.resourceUri) - 1);
    return r;
}

const TrimPath kTrimPaths[] = {
    {"connectionEnd", "wexl_connection_history", "start_time", &CCommonData::wexlConnectionHistoryRows,
     "src_res_id",
     [](SqlFunctiond& db) {
         db.connectionStart(htons(258), htons(259), 0, "alice", htonl(kStart), 0, 0, 0);
         db.deleteConnectionBySourceAndDestination(htons(258), htons(259), 0, htonl(kEnd), 0, 0);
     }},
    {"pstnLineEnd", "pstn_connection_hist", "end_time", &CCommonData::pstnConnectionHistRows,
     "con_res_id",
     [](SqlFunctiond& db) {
         PstnConStat call;
         std::memset(&call, 0, sizeof(call));
         call.state = 1;
         call.conResUniqueId = htons(259);
         call.lineIx = 1;
         call.phoneCallTimeStamp = htonl(kStart);
         db.insertPstnConnectionToDB(call);
         db.movePstnConnectionForResourceAndLine(htons(259), 0, 1, htonl(kEnd));
     }},
    {"bsiEnd", "bsi_connection_history", "created_at", &CCommonData::bsiConnectionHistoryRows,
     "res_id",
     [](SqlFunctiond& db) {
         // The same record serves for the start and the end; only its time is changed in between.
         sBSIConData r = bsiRecord(258, 1, "sip:x@y", kStart, "alice");
         db.AddToBSIConnections(r);
         r.creationTime = htonl(kEnd);
         db.RemoveBSIConnectionFromDB(r);
     }},
};

// The margin is 2000 rows above the limit of 10. At 2010 the end only adds its row: 2001 + 1 =
// 2002 rows, counter 2011. At 2011 the oldest 2000 go as well: 2002 - 2000 = 2 rows, and 2011 + 1
// - 2000 = 12 on the counter.
const TrimCount kTrimCounts[] = {
    {"atLimitPlusMargin", kLimit + 2000, 2002, kLimit + 2001},
    {"oneAbove", kLimit + 2001, 2, kLimit + 2},
};

class HistoryTrimThroughEnds : public ConnectionRows,
                               public ::testing::WithParamInterface<std::tuple<TrimPath, TrimCount>> {};

TEST_P(HistoryTrimThroughEnds, TheOldestTwoThousandGoOnlyPastTheMargin)
{
    const TrimPath p = std::get<0>(GetParam());
    const TrimCount c = std::get<1>(GetParam());
    exec("update wexl_config set max_alarms_num = " + std::to_string(kLimit));
    // The limit is read from the table into common_, so the update above has no effect on the trim
    // until this runs.
    ASSERT_EQ(db_.LoadLimitDefinitions(common_), 0);
    ASSERT_EQ(common_.maxAlarms, kLimit);
    // Has to come before the insert below, whose recursion runs about 2000 rounds; a lower cap on
    // the server would cut the series short.
    exec("set session max_recursive_iterations = 100000");
    // Gives ids 1001 to 3001 and times 1000001 to 1002001. All are older than the connection ended
    // below, and none of the ids is 258 or 259, so they are never mistaken for it.
    exec(std::string("insert into ") + p.table + " (" + p.idColumn + ", " + p.timeColumn +
         ") with recursive n (i) as (select 1 union all select i + 1 from n where i < 2001) "
         "select 1000 + i, from_unixtime(1000000 + i) from n");
    common_.*p.counter = c.counterBefore;

    p.endOne(db_);

    EXPECT_EQ(number(std::string("select count(*) from ") + p.table), c.rowsAfter);
    EXPECT_EQ(common_.*p.counter, c.counterAfter);
    if (c.rowsAfter == 2) {  // only the newest old row is left beside the new one
        // 1002001 belongs to i = 2001, the newest old row, which proves that the 2000 rows removed
        // were the oldest.
        EXPECT_EQ(number(std::string("select unix_timestamp(min(") + p.timeColumn + ")) from " + p.table), 1002001);
    }
}

// Combines each history with each counter, six tests in all, with names such as bsiEnd_oneAbove.
INSTANTIATE_TEST_SUITE_P(Cases, HistoryTrimThroughEnds,
                         ::testing::Combine(::testing::ValuesIn(kTrimPaths), ::testing::ValuesIn(kTrimCounts)),
                         [](const ::testing::TestParamInfo<HistoryTrimThroughEnds::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
