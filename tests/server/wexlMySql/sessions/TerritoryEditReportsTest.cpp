// Territory change reports: changed rows packed into list messages of at most
// 110 records, and the ids removed since a client's last download, in as many
// batches as it takes.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "territoryEditFixture.h"

namespace {

// Checks what a client receives when it asks for territory changes. report sends a request to
// getTerritoryDetails and returns the messages it produced, and idsOf flattens those into
// host-order ids; RemovedIds::list does the same for the removed-id methods, which fill a caller's
// array. fill and rows create numbered rows in bulk so that batch limits can be crossed. The time
// tests place rows a second either side of kLastDownload, since the comparison must include that
// second itself.
constexpr long kLastDownload = 1700000000;

class TerritoryReports : public TerritoryEditTest {
protected:
    // Rows 1..n of a table in one statement; `columns` and `row(i)` give the values.
    template <typename Row>
    void fill(const std::string& table, const std::string& columns, int n, Row row)
    {
        // An insert without value tuples is not valid SQL, and the organization batch case asks
        // for 0 rows.
        if (n == 0) return;
        std::string sql = "insert into " + table + " (" + columns + ") values ";
        // row(i) supplies the inside of the parentheses; the comma goes before each tuple but the
        // first, giving "(1,'O1'),(2,'O2')".
        for (int i = 1; i <= n; ++i) sql += (i > 1 ? "," : "") + std::string("(") + row(i) + ")";
        exec(sql);
    }
    void rows(const std::string& table, int n)
    {
        // Parents have to exist first: counties hang on region 1, PSAPs on county 1, which itself
        // needs the region.
        if (table == "psap" || table == "county") region(1);
        if (table == "psap") county(1, 1);
        if (table == "organization") {
            fill(table, "org_id, org_name", n,
                 [](int i) { return std::to_string(i) + ",'O" + std::to_string(i) + "'"; });
            return;
        }
        // The parent column depends on the table, but its value is 1 throughout. For county, the
        // second tuple becomes 2,'c2',1.
        const std::string parent = table == "psap" ? "county_id" : table == "county" ? "region_id" : "state_id";
        const std::string prefix = table.substr(0, 1);
        fill(table, table + "_id, " + table + "_name, " + parent, n,
             [&prefix](int i) { return std::to_string(i) + ",'" + prefix + std::to_string(i) + "',1"; });
    }
    std::vector<ExtTerritoryMsg> report(unsigned char msgId, unsigned long since)
    {
        ExtTerritoryMsg request{};
        request.header.MsgID = msgId;
        // Starts at a non-zero count so that the check for 0 after the call proves it was cleared.
        request.count = htons(7);
        std::vector<ExtTerritoryMsg> messages;
        db_.getTerritoryDetails(-1, request, messages, since);
        EXPECT_EQ(request.count, 0) << "the request's count is cleared";
        return messages;
    }
    static std::vector<unsigned short> idsOf(const std::vector<ExtTerritoryMsg>& messages)
    {
        std::vector<unsigned short> ids;
        // Reads just the first m.count records of a message. Count and ids are in network byte
        // order, hence ntohs on both.
        for (const ExtTerritoryMsg& m : messages)
            for (unsigned int i = 0; i < ntohs(m.count); ++i) ids.push_back(ntohs(m.records[i].item.terrID));
        return ids;
    }
};

// --- batching ---

struct BatchCase {
    const char* table;
    int rows;
    unsigned char msgId;
    // Psap and county requests switch to the next id after the first message (6, 7, 7), while
    // region request 13 and organization request 18 keep theirs.
    std::vector<int> ids;     // message id of each message
    std::vector<int> counts;  // record count of each message
    friend void PrintTo(const BatchCase& c, std::ostream* os)
    {
        *os << c.rows << " " << c.table << " rows, request " << static_cast<int>(c.msgId);
    }
};

class Batching : public TerritoryReports, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(Batching, EveryRowReachesTheClientOnceInMessagesOfAtMost110)
{
    const BatchCase c = GetParam();
    rows(c.table, c.rows);

    const std::vector<ExtTerritoryMsg> messages = report(c.msgId, 0);

    std::vector<int> ids, counts;
    for (const ExtTerritoryMsg& m : messages) {
        ids.push_back(m.header.MsgID);
        counts.push_back(ntohs(m.count));
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(counts, c.counts);
    const std::vector<unsigned short> listed = idsOf(messages);
    const std::set<unsigned short> distinct(listed.begin(), listed.end());
    // Size equal to the row count, together with as many distinct ids, means no row is missing and
    // none is repeated.
    EXPECT_EQ(listed.size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(distinct.size(), static_cast<size_t>(c.rows)) << "no row twice";
}

// The sizes sit around the limit: 250 splits into 110 + 110 + 30, exactly 110 must not be followed
// by an empty message, 111 spills one record into a second message, and 0 rows give no message at
// all.
INSTANTIATE_TEST_SUITE_P(
    Batches, Batching,
    ::testing::Values(BatchCase{"psap", 250, 6, {6, 7, 7}, {110, 110, 30}},
                      BatchCase{"region", 110, 13, {13}, {110}},
                      BatchCase{"county", 111, 9, {9, 10}, {110, 1}},
                      BatchCase{"organization", 221, 18, {18, 18, 18}, {110, 110, 1}},
                      BatchCase{"organization", 0, 17, {}, {}}));

// --- record contents ---

TEST_F(TerritoryReports, RecordsCarryTheirKindsFields)
{
    region(1);
    county(1, 1);
    // The 25-letter name is longer than the record's field, and the NULL and 640 bandwidths cover
    // the absent and the scaled value.
    exec("insert into psap (psap_id, psap_name, county_id, latitude, longitude, bandwidth) values "
         "(1, 'ABCDEFGHIJKLMNOPQRSTUVWXY', 1, 28.123456789012345, -81.25, NULL), (2, 'B', 1, 1, 2, 640)");
    organization(4, "Agency");

    const std::vector<ExtTerritoryMsg> psaps = report(6, 0);
    ASSERT_EQ(psaps.size(), 1u);
    ASSERT_EQ(ntohs(psaps[0].count), 2);
    for (unsigned int i = 0; i < 2; ++i) {
        const ExtTerrRecord& r = psaps[0].records[i];
        // Tells the records apart by id, so the test does not depend on the order in which the two
        // PSAPs arrive.
        if (ntohs(r.item.terrID) == 1) {
            EXPECT_EQ(std::string(r.item.terrName), "ABCDEFGHIJKLMNOPQRS") << "19 characters";
            EXPECT_EQ(ntohs(r.item.belongs2terrID), 1);
            EXPECT_EQ(fieldValue(r.latitude), 28.123456789012345);
            EXPECT_EQ(fieldValue(r.longitude), -81.25);
            EXPECT_EQ(r.bandwidth, 0) << "no bandwidth";
        } else {
            // 640 / 64 = 10, the reverse of the scaling applied when an edit is stored.
            EXPECT_EQ(r.bandwidth, 10) << "640 in units of 64";
        }
    }

    const std::vector<ExtTerritoryMsg> counties = report(9, 0);
    ASSERT_EQ(counties.size(), 1u);
    const ExtTerrRecord& c = counties[0].records[0];
    EXPECT_EQ(ntohs(c.item.belongs2terrID), 1);
    // A county has no position or bandwidth of its own, so these fields must read as zero.
    EXPECT_EQ(fieldValue(c.latitude), 0.0);
    EXPECT_EQ(c.bandwidth, 0);

    const std::vector<ExtTerritoryMsg> organizations = report(17, 0);
    ASSERT_EQ(organizations.size(), 1u);
    EXPECT_EQ(std::string(organizations[0].records[0].item.terrName), "Agency");
    // Organizations have no parent. Zero is the same in either byte order, so no ntohs is needed.
    EXPECT_EQ(organizations[0].records[0].item.belongs2terrID, 0);
}

TEST_F(TerritoryReports, TheStateIsListedWithItsOwnChangeTime)
{
    // Puts the change exactly on the cut-off: asking from that second lists the state, asking from
    // one second later does not.
    exec("update state set last_modify = from_unixtime(" + std::to_string(kLastDownload) + ") where state_id = 1");

    const std::vector<ExtTerritoryMsg> current = report(15, kLastDownload);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].header.MsgID, 15);
    EXPECT_EQ(ntohs(current[0].records[0].item.terrID), 1);
    EXPECT_EQ(std::string(current[0].records[0].item.terrName), scalar("select state_name from state where state_id = 1"));
    EXPECT_TRUE(report(16, kLastDownload + 1).empty()) << "not changed since";
}

TEST_F(TerritoryReports, AMessageIdOfNoKindYieldsNothing)
{
    // With a row present, an empty answer comes from the message id and not from an empty table.
    organization(1);
    EXPECT_TRUE(report(20, 0).empty());
    EXPECT_TRUE(report(8, 0).empty());
}

// --- changed and removed since the last download ---

TEST_F(TerritoryReports, RowsChangedInTheSecondOfTheLastDownloadAreSentAgain)
{
    rows("organization", 3);
    // Rows 1, 2 and 3 get kLastDownload - 1, + 0 and + 1, so just the first falls before the
    // cut-off.
    for (int i = 1; i <= 3; ++i)
        exec("update organization set last_modify = from_unixtime(" + std::to_string(kLastDownload - 2 + i) +
             ") where org_id = " + std::to_string(i));

    EXPECT_EQ(idsOf(report(18, kLastDownload)), (std::vector<unsigned short>{2, 3}));
}

struct RemovedCase {
    const char* table;
    // Pointer to the member that reads this pool, letting one set of tests run against four
    // methods.
    int (SqlFunctiond::*list)(uint16_t*, unsigned long, unsigned short);
    friend void PrintTo(const RemovedCase& c, std::ostream* os) { *os << c.table; }
};

class RemovedIds : public TerritoryReports, public ::testing::WithParamInterface<RemovedCase> {
protected:
    std::vector<unsigned short> list(unsigned long since, unsigned short after)
    {
        // Five zeroed entries lie past the limit; the first of them is checked below, so a write
        // one entry too far is noticed.
        std::vector<uint16_t> ids(SqlFunctiond::kMaxRemovedIds + 5, 0);
        const int n = (db_.*GetParam().list)(ids.data(), since, after);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, SqlFunctiond::kMaxRemovedIds);
        EXPECT_EQ(ids[SqlFunctiond::kMaxRemovedIds], 0) << "nothing beyond the caller's room";
        std::vector<unsigned short> out;
        for (int i = 0; i < n; ++i) out.push_back(ntohs(ids[i]));
        return out;
    }
};

TEST_P(RemovedIds, AnIdRemovedInTheSecondOfTheLastDownloadIsListed)
{
    const std::string table = GetParam().table;
    for (int i = 1; i <= 3; ++i)
        exec("insert into " + table + " (rem_id, remove_time) values (" + std::to_string(i) + ", from_unixtime(" +
             std::to_string(kLastDownload - 2 + i) + "))");

    EXPECT_EQ(list(kLastDownload, 0), (std::vector<unsigned short>{2, 3}));
}

TEST_P(RemovedIds, MoreThan2000IdsComeInFurtherBatches)
{
    const std::string table = GetParam().table;
    // The rows share one removal time, so further batches can be told apart by id alone.
    fill(table, "rem_id, remove_time", 2500, [](int i) {
        return std::to_string(i) + ",from_unixtime(" + std::to_string(kLastDownload + 5) + ")";
    });

    std::vector<unsigned short> all;
    std::vector<size_t> batches;
    unsigned short after = 0;
    // Three rounds are expected; the cap of five ends the loop even if the method ignored `after`
    // and kept returning the same ids.
    for (int round = 0; round < 5; ++round) {
        const std::vector<unsigned short> batch = list(kLastDownload, after);
        batches.push_back(batch.size());
        if (batch.empty()) break;
        all.insert(all.end(), batch.begin(), batch.end());
        // Continuing from the last id works because ids come in ascending order; an unsorted batch
        // would skip or repeat some.
        after = batch.back();
    }

    // 2500 rows give 2000, then 500, and an empty batch that marks the end.
    EXPECT_EQ(batches, (std::vector<size_t>{2000, 500, 0}));
    ASSERT_EQ(all.size(), 2500u);
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1) << "every id once, in order";
}

INSTANTIATE_TEST_SUITE_P(Pools, RemovedIds,
                         ::testing::Values(RemovedCase{"removed_psap", &SqlFunctiond::getPSAPRemovedList},
                                           RemovedCase{"removed_county", &SqlFunctiond::getCountyRemovedList},
                                           RemovedCase{"removed_region", &SqlFunctiond::getRegionRemovedList},
                                           RemovedCase{"removed_organization",
                                                       &SqlFunctiond::getOrganizationRemovedList}));

}  // namespace
