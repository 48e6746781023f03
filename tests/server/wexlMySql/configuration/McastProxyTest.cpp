// The multicast proxy table: parts staged against the live model, the records
// sent to the proxies' cards, the live table's replacement and its readers.
#include <cstring>
#include <memory>
#include <vector>

#include "networkTablesFixture.h"

namespace {

// Checks the path of multicast proxy assignments from a received table message to the live table.
// SetMcastProxyTable stages the parts in multicast_proxy_temp, judging each radio against the
// in-memory model; GetMcastStaticProxyConfig then builds one record per proxy and copies the
// staged rows over multicast_proxy. Parts must therefore be staged before the records are asked
// for, and a first part discards what was staged earlier. The remaining tests read the live table
// per card, per client address and as a grouped list. The small structures here describe a message
// in host-order numbers and dotted text, which part() turns into wire form.
struct Proxy {
    unsigned id;
    bool logger;
};
// One radio record of a message; an empty proxy list is allowed and is a case of its own.
struct Radio {
    unsigned id;
    unsigned index;
    const char* group;
    std::vector<Proxy> proxies;
};

class McastProxy : public NetworkTablesTest {
protected:
    void SetUp() override
    {
        NetworkTablesTest::SetUp();
        territory();
        site(1, "north-site", "10.9.9.9");
        card(1, "10.1.0.1", 1);  // the radios' card
        card(2, "10.2.0.1", 1);  // the proxies' card
        resource(100, "radio100", 1);
        resource(101, "radio101", 1);
        // Twelve proxies share card 2, enough to overfill a list entry, which holds ten.
        for (unsigned p = 200; p <= 211; ++p) resource(p, "proxy" + std::to_string(p), 2);
        // Only these two radios are put into the live model here. Tests that use radio 150 or 151
        // rely on their not being in it.
        liveResource(100);
        liveResource(101);
        // Held in network order; the records sent to the cards are expected to carry the same two
        // values unchanged.
        common_.msgVersion = htons(4);
        common_.msgSubVersion = htons(2);
    }
    std::unique_ptr<sMcastProxyTableMsg> part(bool first, const std::vector<Radio>& radios)
    {
        auto msg = std::make_unique<sMcastProxyTableMsg>();
        // Zeroing also sets every result field to 0, so a later non-zero result can only come from
        // the call under test.
        std::memset(msg.get(), 0, sizeof(*msg));
        msg->firstPart = first ? 1 : 0;
        msg->radioNum = htons(static_cast<uint16_t>(radios.size()));
        for (size_t r = 0; r < radios.size(); ++r) {
            sMcastRadioRecord& rec = msg->radios[r];
            rec.resId = htons(static_cast<uint16_t>(radios[r].id));
            rec.logicalIndex = static_cast<uint8_t>(radios[r].index);
            rec.mcastGroupIp = ip(radios[r].group);
            rec.proxyNum = static_cast<uint8_t>(radios[r].proxies.size());
            for (size_t p = 0; p < radios[r].proxies.size(); ++p) {
                rec.proxies[p].proxyResId = htons(static_cast<uint16_t>(radios[r].proxies[p].id));
                // The non-logger value sets every bit except the top one, so a test for "not zero"
                // instead of bit 0x80 would wrongly store it as a logger.
                rec.proxies[p].flags = radios[r].proxies[p].logger ? 0x80 : 0x7f;
            }
        }
        return msg;
    }
    // Returns a pointer into the caller's vector, valid only while that vector is unchanged, or
    // null if the proxy has no record.
    const sMcastStaticProxyConfig* recordOf(const std::vector<sMcastStaticProxyConfig>& records, unsigned proxy)
    {
        for (const auto& r : records)
            if (ntohs(r.proxyId) == proxy) return &r;
        return nullptr;
    }
};

TEST_F(McastProxy, RadiosMissingFromTheLiveModelGetMinus3AndStoreNothing)
{
    // This row was staged earlier. As the message is not a first part, the row has to stay, and
    // the count of 1 below also shows that nothing was added.
    exec("insert into multicast_proxy_temp values (100, 1, '239.0.0.1', 200, 0)");
    auto msg = part(false, {{150, 1, "239.1.1.1", {{200, false}, {201, true}}}, {151, 1, "239.1.1.2", {}}});
    db_.SetMcastProxyTable(common_, *msg);
    // The result is a signed 16-bit number in network order: -3 is 0xFFFD before the swap.
    EXPECT_EQ(fieldValue(msg->radios[0].result), static_cast<int16_t>(htons(static_cast<uint16_t>(-3))));
    EXPECT_EQ(fieldValue(msg->radios[1].result), 0) << "a record without proxies keeps its result";
    EXPECT_EQ(number("select count(*) from multicast_proxy_temp"), 1);
}

TEST_F(McastProxy, ADeactivatedRadioCountsAsMissing)
{
    // The map is keyed by the resource number in network order. The entry stays in the map, and
    // only its status makes the radio count as missing.
    common_.resourceMap[htons(101)].activeStatus = 0;
    auto msg = part(true, {{100, 1, "239.1.1.1", {{200, true}}}, {101, 1, "239.1.1.2", {{201, false}}}});
    db_.SetMcastProxyTable(common_, *msg);
    EXPECT_EQ(fieldValue(msg->radios[0].result), 0);
    EXPECT_EQ(fieldValue(msg->radios[1].result), static_cast<int16_t>(htons(static_cast<uint16_t>(-3))));
    // One bad radio does not reject the part: radio 100 is stored although radio 101 is refused.
    EXPECT_EQ(scalar("select group_concat(concat_ws(',', res_id, res_logical_index, mcast_group_ip, proxy_res_id, "
                     "logger_flag)) from multicast_proxy_temp"),
              "100,1,239.1.1.1,200,1");
}

TEST_F(McastProxy, AFirstPartWithoutRecordsClearsTheStagedTable)
{
    exec("insert into multicast_proxy_temp values (100, 1, '239.0.0.1', 200, 0), (101, 1, '239.0.0.2', 201, 0)");
    db_.SetMcastProxyTable(common_, *part(true, {}));
    EXPECT_EQ(number("select count(*) from multicast_proxy_temp"), 0);
}

TEST_F(McastProxy, EveryProxyOfEitherTableGetsItsRecordAndTheLiveTableIsReplaced)
{
    // Proxy 200 will gain a radio, 201 will lose its only one and 202 will stay the same.
    exec("insert into multicast_proxy values (100, 1, '239.1.1.1', 200, 0), (101, 1, '239.1.1.2', 201, 1), "
         "(100, 3, '239.1.1.9', 202, 0)");
    db_.SetMcastProxyTable(common_, *part(true, {{100, 1, "239.1.1.1", {{200, false}}},
                                                 {100, 3, "239.1.1.9", {{202, false}}}}));
    // A later part adds to the first, so proxy 200 ends with two staged rows: radio 100 at index 1
    // and radio 101 at index 2.
    db_.SetMcastProxyTable(common_, *part(false, {{101, 2, "239.1.1.3", {{200, true}}}}));
    std::vector<sMcastStaticProxyConfig> records;
    db_.GetMcastStaticProxyConfig(records);

    // Three records are the union of both tables' proxies: 200 and 202 are staged, 201 is only in
    // the live table.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(ntohs(records[0].proxyId), 201) << "proxies without staged rows come first";
    EXPECT_EQ(records[0].entriesNum, 0) << "a removed proxy is told it serves nothing";
    const sMcastStaticProxyConfig* unchanged = recordOf(records, 202);
    ASSERT_NE(unchanged, nullptr) << "an unchanged proxy is sent its record too";
    EXPECT_EQ(unchanged->entriesNum, 1);
    const sMcastStaticProxyConfig* changed = recordOf(records, 200);
    ASSERT_NE(changed, nullptr);
    ASSERT_EQ(changed->entriesNum, 2);

    EXPECT_EQ(changed->header.groupID, 0);
    EXPECT_EQ(changed->header.MsgID, 34);
    EXPECT_EQ(changed->header.msgSrc, 1);
    EXPECT_EQ(fieldValue(changed->msgVersion), htons(4));
    EXPECT_EQ(fieldValue(changed->msgSubVersion), htons(2));
    EXPECT_EQ(changed->one, 1);
    EXPECT_EQ(changed->flags, 0xC0);
    // The order of entries within a record is not relied on, so the entry of radio 101 is picked
    // by its number.
    const sMcastStaticProxyEntry& e = changed->entries[0].resId == htons(101) ? changed->entries[0] : changed->entries[1];
    EXPECT_EQ(fieldValue(e.mcastGroupIp), ip("239.1.1.3"));
    EXPECT_EQ(e.loggerFlag, 0x80);
    EXPECT_EQ(e.logicalIndex, 2);
    EXPECT_STREQ(e.resName, "radio101");
    EXPECT_STREQ(e.psapName, "Alpha");
    EXPECT_STREQ(e.sipProxyIp, "10.9.9.9");
    // This is the address of the radio's card, not of the proxy's card, 10.2.0.1.
    EXPECT_EQ(fieldValue(e.cardIp), ip("10.1.0.1"));

    // The live table now equals the staged rows, and the old row of proxy 201 is gone.
    EXPECT_EQ(scalar("select group_concat(concat_ws(',', res_id, res_logical_index, proxy_res_id, logger_flag) "
                     "order by res_id, res_logical_index) from multicast_proxy"),
              "100,1,200,0,100,3,202,0,101,2,200,1");
}

TEST_F(McastProxy, ARecordHoldsSixtyEntriesAndTheRestIsLeftOut)
{
    // 61 rows for one proxy, one more than a record holds, kept apart by index and group address.
    for (unsigned i = 0; i < 61; ++i)
        exec("insert into multicast_proxy_temp values (100, " + std::to_string(i) + ", '239.2.0." +
             std::to_string(i + 1) + "', 200, 0)");
    std::vector<sMcastStaticProxyConfig> records;
    db_.GetMcastStaticProxyConfig(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].entriesNum, 60);

    // The card's form over the live table, now holding the 61 rows.
    EXPECT_EQ(number("select count(*) from multicast_proxy"), 61);
    auto record = std::make_unique<sMcastStaticProxyConfig>();
    std::memset(record.get(), 0, sizeof(*record));
    db_.GetMcastStaticProxyConfig(htons(2), *record);
    EXPECT_EQ(record->entriesNum, 60);
    // In the card's form this field is the card number times 16, here 32, and not a proxy's
    // resource number.
    EXPECT_EQ(fieldValue(record->proxyId), htons(2 * 16));
}

TEST_F(McastProxy, AFailedCopyLeavesTheLiveTableAsItWas)
{
    exec("insert into multicast_proxy values (100, 1, '239.1.1.1', 200, 0)");
    exec("insert into multicast_proxy_temp values (101, 1, '239.1.1.2', 201, 0)");
    // Only inserts into the live table fail, so its old row survives only if the clearing before
    // the copy is undone as well.
    exec("create trigger refuse_copy before insert on multicast_proxy for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    std::vector<sMcastStaticProxyConfig> records;
    db_.GetMcastStaticProxyConfig(records);
    // The records of proxies 200 and 201 are still returned, and the failed copy does not reach
    // the caller as an exception.
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(scalar("select group_concat(proxy_res_id) from multicast_proxy"), "200");
}

TEST_F(McastProxy, TheCardFormTakesEveryProxyOfTheCard)
{
    card(3, "10.3.0.1", 2);
    // This proxy sits on card 3, so its row must not appear in the record for card 2.
    resource(300, "proxy300", 3);
    exec("insert into multicast_proxy values (100, 1, '239.1.1.1', 200, 1), (101, 2, '239.1.1.2', 201, 0), "
         "(100, 4, '239.1.1.4', 300, 0)");
    auto record = std::make_unique<sMcastStaticProxyConfig>();
    std::memset(record.get(), 0, sizeof(*record));
    db_.GetMcastStaticProxyConfig(htons(2), *record);
    // Proxies 200 and 201 are merged into one record, because the selection goes by card and not
    // by proxy.
    ASSERT_EQ(record->entriesNum, 2);
    EXPECT_EQ(fieldValue(record->entries[0].resId), htons(100));
    EXPECT_EQ(record->entries[0].loggerFlag, 0x80);
    EXPECT_EQ(fieldValue(record->entries[1].resId), htons(101));
    EXPECT_STREQ(record->entries[1].sipProxyIp, "10.9.9.9");
}

// Segments are pairs of first and last address; rows is the number of results expected from two
// stored proxy rows.
struct ClientCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> segments;
    const char* client;
    size_t rows;
};
class ProxyRowsForClient : public McastProxy, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ProxyRowsForClient, RowsComeOncePerSegmentHoldingClientAndProxyCard)
{
    const ClientCase& c = GetParam();
    exec("insert into multicast_proxy values (100, 1, '239.1.1.1', 200, 0), (101, 1, '239.1.1.2', 201, 1)");
    for (const auto& s : c.segments)
        exec(std::string("insert into network_segment values ('") + s.first + "', '" + s.second + "', 'seg')");
    std::vector<sProxyToRadioData> rows;
    // The client address is passed in host order, while the addresses in the returned rows are in
    // network order.
    db_.GetProxyToRadioData(ntohl(ip(c.client)), rows);
    ASSERT_EQ(rows.size(), c.rows);
    if (!rows.empty()) {
        EXPECT_EQ(fieldValue(rows[0].proxyCardIp), ip("10.2.0.1"));
        // Either group may come first, as the order of the rows is not part of the check.
        EXPECT_TRUE(fieldValue(rows[0].mcastGroupIp) == ip("239.1.1.1") ||
                    fieldValue(rows[0].mcastGroupIp) == ip("239.1.1.2"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, ProxyRowsForClient,
    ::testing::Values(ClientCase{"OneSegment", {{"10.2.0.0", "10.2.0.255"}}, "10.2.0.50", 2},
                      ClientCase{"Overlapping", {{"10.2.0.0", "10.2.0.255"}, {"10.0.0.0", "10.255.255.255"}},
                                 "10.2.0.50", 4},
                      ClientCase{"ClientOutside", {{"10.2.0.0", "10.2.0.255"}}, "192.168.1.1", 0},
                      ClientCase{"ProxyCardOutside", {{"10.2.0.100", "10.2.0.200"}}, "10.2.0.150", 0}),
    [](const ::testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.name); });

TEST_F(McastProxy, TheListGroupsRowsByResourceAndIndex)
{
    std::vector<sOneMcastProxyList> empty;
    db_.GetMcastProxyList(empty);
    EXPECT_TRUE(empty.empty());

    // Inserted out of order, so the sorted result has to come from the reader.
    exec("insert into multicast_proxy values (101, 1, '239.0.0.6', 203, 0), (100, 2, '239.0.0.5', 202, 0), "
         "(100, 1, '239.0.0.1', 200, 1)");
    // p runs from 0 to 10 and gives proxies 201 to 211. With proxy 200 above, radio 100 at index 1
    // has 12 rows; their two group addresses do not split the list entry.
    for (unsigned p = 0; p < 11; ++p)
        exec("insert into multicast_proxy values (100, 1, '239.0.0.2', " + std::to_string(201 + (p % 11)) + ", 0)");
    std::vector<sOneMcastProxyList> list;
    db_.GetMcastProxyList(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(fieldValue(list[0].resId), htons(100));
    EXPECT_EQ(list[0].logicalIndex, 1);
    EXPECT_EQ(list[0].proxyNum, 10) << "12 rows, 10 fit";
    EXPECT_EQ(list[1].logicalIndex, 2);
    EXPECT_EQ(fieldValue(list[1].mcastGroupIp), ip("239.0.0.5"));
    EXPECT_EQ(fieldValue(list[1].proxies[0].cardIp), ip("10.2.0.1"));
    EXPECT_EQ(fieldValue(list[2].resId), htons(101));
}

}  // namespace
