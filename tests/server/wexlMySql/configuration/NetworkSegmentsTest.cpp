// Network segments and workstation neighbour lists: parts, bounds and the
// all-or-nothing replacement of each part and list.
#include <cstring>
#include <memory>
#include <vector>

#include "networkTablesFixture.h"

namespace {

// Checks how network segments and workstation neighbour lists are written and read back. Each
// write replaces or extends its rows as one unit: a first segment part clears the table, a later
// part appends, and a neighbour list replaces only the rows of its own workstation. The refusal
// tests put a trigger on the table, call the write again and expect the old rows to be still
// there. The other tests send counts and names larger than the receiving structures hold and check
// where they are cut.
class NetworkSegments : public NetworkTablesTest {
protected:
    std::unique_ptr<sNetworkSegmentsTableMsg> part(bool first, const std::vector<std::string>& names)
    {
        auto msg = std::make_unique<sNetworkSegmentsTableMsg>();
        std::memset(msg.get(), 0, sizeof(*msg));
        msg->firstPart = first ? 1 : 0;
        msg->segmentsNum = static_cast<uint8_t>(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            // Segment i covers 10.0.i.0 to 10.0.i.255: for i = 1 the start is 0x0a000100, which is
            // 10.0.1.0.
            msg->segments[i].startIp = htonl(0x0a000000u + static_cast<uint32_t>(i) * 256);
            msg->segments[i].endIp = htonl(0x0a0000ffu + static_cast<uint32_t>(i) * 256);
            // At most 27 bytes are copied, and the zeroed message supplies the end of a shorter
            // name.
            std::memcpy(msg->segments[i].name, names[i].data(), std::min<size_t>(names[i].size(), 27));
        }
        return msg;
    }
    sOneWSNeghboursList list(unsigned ws, unsigned count, unsigned firstNeighbour)
    {
        sOneWSNeghboursList l{};
        l.wsId = htons(static_cast<uint16_t>(ws));
        // The count is written as claimed, even above the array size, while the loop fills only
        // the entries that exist. The bounds test needs such a list.
        l.neighboursNum = static_cast<uint8_t>(count);
        for (unsigned i = 0; i < count && i < MAX_WS_NEIGHBOURS; ++i)
            l.neighbours[i].resId = htons(static_cast<uint16_t>(firstNeighbour + i));
        return l;
    }
    void refuseInserts(const char* table)
    {
        // Deletes still succeed, so old rows are kept only if the write undoes its own delete when
        // the insert fails.
        exec(std::string("create trigger refuse_insert before insert on ") + table +
             " for each row signal sqlstate '45000' set message_text = 'refused'");
    }
};

TEST_F(NetworkSegments, AFirstPartReplacesALaterPartAppends)
{
    db_.SetNetworkSegment(*part(true, {"a", "b"}));
    // Numbering starts again in each part, so "c" has the same address range as "a"; both rows are
    // expected to stay.
    db_.SetNetworkSegment(*part(false, {"c"}));
    EXPECT_EQ(scalar("select group_concat(name order by name) from network_segment"), "a,b,c");
    EXPECT_EQ(scalar("select concat(start_ip, '-', end_ip) from network_segment where name='b'"),
              "10.0.1.0-10.0.1.255");
    // An empty first part is valid and empties the table.
    db_.SetNetworkSegment(*part(true, {}));
    EXPECT_EQ(number("select count(*) from network_segment"), 0);
}

TEST_F(NetworkSegments, ALongNameIsStoredWholeAndReadBackAsNineteen)
{
    const std::string name = "abcdefghijklmnopqrstuvwxyz0";  // 27 characters
    db_.SetNetworkSegment(*part(true, {name}));
    EXPECT_EQ(scalar("select name from network_segment"), name);
    std::vector<sNetSegmentDefs> segments;
    db_.GetNetworkSegments(segments);
    ASSERT_EQ(segments.size(), 1u);
    // The structure that is read into keeps only 19 characters, although the table holds all 27.
    EXPECT_EQ(std::string(segments[0].name), name.substr(0, 19));
    EXPECT_EQ(fieldValue(segments[0].startIp), ip("10.0.0.0"));
    EXPECT_EQ(fieldValue(segments[0].endIp), ip("10.0.0.255"));
}

TEST_F(NetworkSegments, ARefusedPartLeavesTheTableAsItWas)
{
    db_.SetNetworkSegment(*part(true, {"a", "b"}));
    refuseInserts("network_segment");
    // The failure is not thrown to the caller; it can be seen only in the unchanged rows.
    db_.SetNetworkSegment(*part(true, {"c"}));
    EXPECT_EQ(scalar("select group_concat(name order by name) from network_segment"), "a,b");
}

// claimed is the count written in the list, stored the number of rows expected for its
// workstation.
struct CountCase {
    const char* name;
    unsigned claimed;
    long stored;
};
class NeighbourCount : public NetworkSegments, public ::testing::WithParamInterface<CountCase> {};

TEST_P(NeighbourCount, AtMostTenNeighboursAreStored)
{
    // Two old rows for workstation 5, which must go, and one for workstation 6, which must stay.
    exec("insert into ws_neighbours values (5, 900), (5, 901), (6, 902)");
    // The list inside a larger buffer whose bytes after it are not neighbours.
    std::vector<uint8_t> buffer(1000, 0x41);
    sOneWSNeghboursList l = list(5, GetParam().claimed, 20);
    std::memcpy(buffer.data(), &l, sizeof(l));
    db_.InsertWSNeigboursToDB(*reinterpret_cast<const sOneWSNeghboursList*>(buffer.data()));
    EXPECT_EQ(number("select count(*) from ws_neighbours where ws_id=5"), GetParam().stored);
    // New neighbours are numbered 20 to 29, so this finds old rows that were left behind. It would
    // also catch reading past the list, because two filler bytes 0x41 form the number 16705.
    EXPECT_EQ(number("select count(*) from ws_neighbours where ws_id=5 and ws_neighbour_id >= 900"), 0);
    EXPECT_EQ(number("select count(*) from ws_neighbours where ws_id=6"), 1);
}

// A count of 0 clears the workstation's rows; 11 and 255 are cut to the ten entries the list
// really has.
INSTANTIATE_TEST_SUITE_P(Counts, NeighbourCount,
                         ::testing::Values(CountCase{"None", 0, 0}, CountCase{"Three", 3, 3}, CountCase{"Ten", 10, 10},
                                           CountCase{"Eleven", 11, 10}, CountCase{"All", 255, 10}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST_F(NetworkSegments, ARefusedListKeepsTheOldNeighbours)
{
    exec("insert into ws_neighbours values (5, 900), (5, 901)");
    refuseInserts("ws_neighbours");
    db_.InsertWSNeigboursToDB(list(5, 2, 20));
    EXPECT_EQ(scalar("select group_concat(ws_neighbour_id order by ws_neighbour_id) from ws_neighbours"), "900,901");
}

TEST_F(NetworkSegments, NeighboursAreReadTenAListWithTheirCardsAddresses)
{
    std::vector<sOneWSNeghboursList> none;
    db_.GetWSNeighboursFromDB(none);
    EXPECT_TRUE(none.empty());

    territory();
    card(1, "10.1.0.1", 1);
    resource(30, "n30", 1);
    resource(31, "n31", 77);  // its card has no row
    // Neighbour 32 has no resource row at all. Like 31, whose card is unknown, it is still listed,
    // with address 0.
    exec("insert into ws_neighbours values (5, 30), (5, 31), (5, 32)");
    for (unsigned i = 0; i < 12; ++i) exec("insert into ws_neighbours values (6, " + std::to_string(40 + i) + ")");
    std::vector<sOneWSNeghboursList> lists;
    db_.GetWSNeighboursFromDB(lists);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(fieldValue(lists[0].wsId), htons(5));
    ASSERT_EQ(lists[0].neighboursNum, 3);
    for (unsigned i = 0; i < 3; ++i) {
        // The address is checked by neighbour number, so the order inside the list does not
        // matter.
        const uint16_t id = ntohs(lists[0].neighbours[i].resId);
        EXPECT_EQ(fieldValue(lists[0].neighbours[i].cardIp), id == 30 ? ip("10.1.0.1") : 0u) << id;
    }
    EXPECT_EQ(fieldValue(lists[1].wsId), htons(6));
    // Workstation 6 has 12 rows; the two beyond the tenth are dropped and do not start another
    // list.
    EXPECT_EQ(lists[1].neighboursNum, 10);
}

}  // namespace
