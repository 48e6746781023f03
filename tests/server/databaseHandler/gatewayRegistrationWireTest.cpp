// Gateway cards registering and reporting, and the resource lists and address
// updates clients and gateways get, with the server's threads in this process
// over real TCP and the throwaway database.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "accessTable.h"
#include "handlerThreadsFixture.h"
#include "liveModel.h"
#include "msgConnectionsReport.h"
#include "msgDevice.h"
#include "omcMsgHandler.h"

namespace {

using namespace handlerfixture;

constexpr int kQuietMs = 400;
constexpr unsigned kCard = 7;
constexpr unsigned kRadio = kCard * 16 + 1;  // 113

uint16_t be16(const Bytes& m, size_t at) { return static_cast<uint16_t>((m[at] << 8) | m[at + 1]); }
uint32_t be32(const Bytes& m, size_t at)
{
    return (uint32_t(m[at]) << 24) | (uint32_t(m[at + 1]) << 16) | (uint32_t(m[at + 2]) << 8) | m[at + 3];
}
void put16(Bytes& m, size_t at, uint16_t v)
{
    m[at] = static_cast<uint8_t>(v >> 8);
    m[at + 1] = static_cast<uint8_t>(v);
}

// A target-configuration report as a card sends it.
Bytes targetConfig(unsigned card, std::vector<unsigned> radios, bool workstation = false, const char* user = "")
{
    const size_t count = radios.size() + (workstation ? 1 : 0);
    Bytes m(465 + 58 * count, 0);
    m[0] = 5;
    m[1] = 1;
    put16(m, 8, static_cast<uint16_t>(card));
    std::memcpy(m.data() + 10, "Gainesville", 11);
    put16(m, 30, 10);  // county
    put16(m, 32, 1);   // region
    put16(m, 36, 5);   // organization
    m[450] = 2;
    m[458] = m[459] = m[460] = 0xff;
    std::memcpy(m.data() + 150, "rel-1", 5);
    std::memcpy(m.data() + 415, user, std::strlen(user));
    put16(m, 446, 4);
    m[464] = static_cast<uint8_t>(count);
    size_t i = 0;
    for (unsigned id : radios) {
        put16(m, 465 + 58 * i, static_cast<uint16_t>(id));
        std::snprintf(reinterpret_cast<char*>(m.data()) + 465 + 58 * i + 2, 20, "res%u", id);
        ++i;
    }
    if (workstation) {
        const unsigned id = card * 16 + 9;
        put16(m, 465 + 58 * i, static_cast<uint16_t>(id));
        std::snprintf(reinterpret_cast<char*>(m.data()) + 465 + 58 * i + 2, 20, "res%u", id);
        m[465 + 58 * i + offsetof(ResourceDetailsForOMC, resourceType)] = 1;
        m[465 + 58 * i + 55] = 1;
    }
    return m;
}

class GatewayWire : public HandlerThreads {
protected:
    void SetUp() override
    {
        HandlerThreads::SetUp();
        exec("delete from wexl_card_versions");
        exec("delete from removed_res_element");
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        exec("insert into wexl_group (group_id, group_name) values (1, 'g1')");
        addCard(kCard);
        addResource(kRadio, kCard);
    }
    void TearDown() override
    {
        processor_.reset();
        exec("delete from res_groups");
        exec("delete from res_element_logical");
        exec("delete from wexl_card_versions");
        exec("delete from removed_res_element");
        HandlerThreads::TearDown();
        exec("delete from wexl_group where group_id = 1");
    }
    void addCard(unsigned id)
    {
        exec("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (" +
             std::to_string(id) + ", '10.0.0." + std::to_string(id) + "', '', 100, 5)");
    }
    void addResource(unsigned id, unsigned card)
    {
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(id) +
             ", 'res" + std::to_string(id) + "', 1, " + std::to_string(card) + ")");
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(id) + ", 1)");
    }
    void load() { ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0); }
    CardData& card(unsigned id) { return common_.cardMap.at(htons(static_cast<uint16_t>(id))); }
    ResRecExt& res(unsigned id) { return common_.resourceMap.at(htons(static_cast<uint16_t>(id))); }

    static Bytes next(Connection& c, int ms = 5000)
    {
        Bytes m;
        if (c.readFrame(m, ms) != protoclient::ReadResult::Frame) m.clear();
        return m;
    }
    // The first frame of group/id, or empty when none comes in time.
    static Bytes await(Connection& c, uint8_t group, uint8_t id)
    {
        for (;;) {
            Bytes m = next(c);
            if (m.empty() || (m[0] == group && m[1] == id)) return m;
        }
    }
    // Every frame that arrives until the connection is quiet.
    static std::vector<Bytes> drain(Connection& c)
    {
        std::vector<Bytes> got;
        for (;;) {
            Bytes m = next(c, kQuietMs);
            if (m.empty()) return got;
            got.push_back(m);
        }
    }
    static bool has(const std::vector<Bytes>& frames, uint8_t group, uint8_t id)
    {
        for (const Bytes& m : frames)
            if (m[0] == group && m[1] == id) return true;
        return false;
    }
    // A connected client the server treats as a logged-in ACP.
    int acp(Connection& c)
    {
        c = connectClient();
        const int sock = serverSocketOf(c);
        processor().insertOmcClientSock(sock, sMsgsVer{});
        return sock;
    }
    bool mapped(int sock) { return common_.cardsBySocket.count(sock) != 0; }
    COMCMsgHandler& processor()
    {
        if (!processor_) processor_ = std::make_unique<COMCMsgHandler>(common_, db_, *monitor_);
        return *processor_;
    }
    std::string text(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    std::unique_ptr<COMCMsgHandler> processor_;
};

TEST_F(GatewayWire, AKnownCardIsRegisteredAnsweredAndAnnounced)
{
    load();
    Connection watcher;
    acp(watcher);
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(targetConfig(kCard, {kRadio})));

    std::vector<Bytes> got;
    for (Bytes m = next(gu); !m.empty(); m = next(gu, kQuietMs)) got.push_back(m);
    EXPECT_TRUE(has(got, 18, 0)) << "the server mode";
    EXPECT_TRUE(has(got, 5, 0)) << "the time";
    EXPECT_FALSE(has(got, 5, 10));
    EXPECT_FALSE(has(got, 0, 34)) << "not a workstation card";

    // The card came from another address than it had: the clients learn it first.
    const Bytes address = await(watcher, 23, 0);
    ASSERT_EQ(47u, address.size());
    EXPECT_EQ(kCard, be16(address, 35));
    EXPECT_EQ(inet_addr("127.0.0.1"), *reinterpret_cast<const uint32_t*>(address.data() + 39));
    Bytes alarm = await(watcher, 11, 14);
    ASSERT_FALSE(alarm.empty());

    EXPECT_TRUE(eventually([&] { return mapped(sock); }));
    EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_type=73 and card_id=7"));
    EXPECT_EQ(1, number("select card_status+0 from wexl_card_status where card_id=7"));
    EXPECT_EQ("rel-1", text("select sw_ver_name from wexl_card_versions where card_id=7"));
    EXPECT_EQ("MB-Gainesville-7", text("select card_name from wexl_card where card_id=7"));
    EXPECT_STREQ("MB-Gainesville-7", card(kCard).cardName);
    EXPECT_EQ(4, card(kCard).msgVersion);
}

struct RefusedCase {
    const char* name;
    unsigned card;
    bool deleted;
};
class RefusedCard : public GatewayWire, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCard, IsAnsweredWithTheRefusalAndLeftUnmapped)
{
    load();
    if (GetParam().deleted) card(kCard).onlineStatus = 2;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(targetConfig(GetParam().card, {GetParam().card * 16 + 1})));
    const Bytes refusal = await(gu, 5, 10);
    ASSERT_EQ(9u, refusal.size());
    EXPECT_FALSE(mapped(sock));
    EXPECT_EQ(0, number("select count(*) from wexl_card_status"));
}
INSTANTIATE_TEST_SUITE_P(Cards, RefusedCard,
                         ::testing::Values(RefusedCase{"unknown", 9, false}, RefusedCase{"deleted", kCard, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayWire, AWorkstationCardGetsItsProxyTableAndNoLogin)
{
    exec("update wexl_card set card_name='Desk' where card_id=7");
    load();
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(targetConfig(kCard, {kRadio}, true, "alice")));
    const Bytes proxy = await(gu, 0, 34);
    EXPECT_EQ(119u, proxy.size());
    ASSERT_FALSE(await(gu, 5, 0).empty());
    ASSERT_TRUE(eventually([&] { return mapped(sock); }));
    EXPECT_EQ(1, number("select count(*) from omc_registration where id=" + std::to_string(sock) +
                        " and user_id=501"));
    // The name it reports is no password: the connection is a card, nothing more.
    ASSERT_TRUE(eventually([&] {
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap[sock].getUserName() == "alice";
    }));
    CTimedLockGuard guard(common_.clientMapLock);
    const ClientData& client = common_.clientMap[sock];
    EXPECT_EQ(ClientData::kNoLogin, client.loginKind);
    EXPECT_EQ("alice", client.getUserName());
    const uint16_t kinds = accesstable::senderKinds(client, common_);
    EXPECT_FALSE(accesstable::mayAccept(13, 0, kinds));
    EXPECT_STREQ("Desk", card(kCard).cardName);
}

TEST_F(GatewayWire, ACardRegisteringAgainMovesItsSocket)
{
    load();
    Connection first = connectClient();
    const int oldSock = serverSocketOf(first);
    ASSERT_TRUE(first.sendFrame(targetConfig(kCard, {kRadio}, true)));
    ASSERT_FALSE(await(first, 5, 0).empty());
    Connection second = connectClient();
    const int newSock = serverSocketOf(second);
    ASSERT_TRUE(second.sendFrame(targetConfig(kCard, {kRadio}, true)));
    ASSERT_FALSE(await(second, 5, 0).empty());
    EXPECT_TRUE(eventually([&] { return mapped(newSock) && !mapped(oldSock); }));
    EXPECT_EQ(0u, common_.cardSockets.snapshot().count(oldSock));
    EXPECT_EQ(1u, common_.cardSockets.snapshot().count(newSock));
}

TEST_F(GatewayWire, AStandbyDropsATruncatedReport)
{
    load();
    common_.confServerData.siteMode = 0;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    Bytes report = targetConfig(kCard, {kRadio});
    report.resize(465);  // counts one record, holds none
    ASSERT_TRUE(gu.sendFrame(report));
    EXPECT_TRUE(drain(gu).empty());
    EXPECT_FALSE(mapped(sock));
    // A whole report is recorded.
    ASSERT_TRUE(gu.sendFrame(targetConfig(kCard, {kRadio})));
    ASSERT_FALSE(await(gu, 18, 0).empty());
    EXPECT_TRUE(eventually([&] { return mapped(sock); }));
}

// A logical report of the card: one record for `radio` with the entries given.
Bytes logicalReport(unsigned cardId, unsigned radio, const std::vector<std::pair<uint8_t, std::string>>& entries)
{
    Bytes m(113 + 363, 0);
    m[0] = 5;
    m[1] = 35;
    put16(m, 32, static_cast<uint16_t>(cardId));
    m[112] = 1;
    put16(m, 113, static_cast<uint16_t>(radio));
    m[115] = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        m[116 + 24 * i] = entries[i].first;
        std::memcpy(m.data() + 117 + 24 * i, entries[i].second.data(), entries[i].second.size());
    }
    return m;
}

TEST_F(GatewayWire, ALogicalReportOutOfOrderKeepsEveryIndexAndARepeatChangesNothing)
{
    load();
    Connection watcher;
    acp(watcher);
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(targetConfig(kCard, {kRadio})));
    ASSERT_FALSE(await(gu, 5, 0).empty());
    drain(watcher);

    const Bytes report = logicalReport(kCard, kRadio, {{3, "gamma"}, {1, "alpha"}, {2, "beta"}});
    ASSERT_TRUE(gu.sendFrame(report));
    ASSERT_FALSE(await(watcher, 3, 31).empty());
    EXPECT_EQ(3, number("select count(*) from res_element_logical where res_id=113"));
    EXPECT_EQ("alpha", text("select logical_alias from res_element_logical where res_id=113 and logical_index=1"));
    EXPECT_EQ(3u, res(kRadio).logicalIndexes.size());

    ASSERT_TRUE(gu.sendFrame(report));
    EXPECT_FALSE(has(drain(watcher), 3, 31));
    EXPECT_EQ(3, number("select count(*) from res_element_logical where res_id=113"));
}

TEST_F(GatewayWire, ALogicalReportMustHoldEveryRecordItCounts)
{
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(targetConfig(kCard, {kRadio})));
    ASSERT_FALSE(await(gu, 5, 0).empty());
    Bytes report = logicalReport(kCard, kRadio, {{1, "alpha"}});
    report[112] = 8;  // eight records counted, one there
    ASSERT_TRUE(gu.sendFrame(report));
    drain(gu);
    EXPECT_EQ(0, number("select count(*) from res_element_logical"));
}

TEST_F(GatewayWire, ACardReportsLogicalIndexesOfItselfOnly)
{
    addCard(8);
    addResource(8 * 16 + 1, 8);
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(targetConfig(kCard, {kRadio})));
    ASSERT_FALSE(await(gu, 5, 0).empty());
    ASSERT_TRUE(gu.sendFrame(logicalReport(8, 8 * 16 + 1, {{1, "alpha"}})));
    drain(gu);
    EXPECT_EQ(0, number("select count(*) from res_element_logical"));
}

struct ListCase {
    unsigned visible;
    std::vector<size_t> sizes;
};
class ResourceList : public GatewayWire, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ResourceList, IsSentInFullMessagesAndOneLast)
{
    for (unsigned i = 2; i <= GetParam().visible; ++i) addResource(kCard * 16 + i, kCard);
    load();
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    WexlUserDetails user;
    user.setUserName("alice");
    GroupData group{};
    group.groupId = GetParam().visible == 0 ? 2 : 1;  // a group no resource is in
    group.priv = 1;
    user.insertUserGroupData(group);
    processor().UpdateResourceListOMC(sock, user, 0, 12, 1000, 4);
    std::vector<Bytes> got = drain(client);
    ASSERT_EQ(GetParam().sizes.size(), got.size());
    unsigned total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(3, got[i][0]);
        EXPECT_EQ(12, got[i][1]);
        EXPECT_EQ(GetParam().sizes[i], got[i].size());
        total += be32(got[i], 28);
    }
    EXPECT_EQ(GetParam().visible, total);
    if (GetParam().visible > 0) {
        // The first record: card 7, resource 113 at 20 + 5.
        EXPECT_EQ(kCard, be16(got[0], 32));
        EXPECT_EQ(kRadio, be16(got[0], 32 + 20 + 5));
        EXPECT_EQ(1u, be32(got[0], 32 + 93));  // one group
    }
}
INSTANTIATE_TEST_SUITE_P(Counts, ResourceList,
                         ::testing::Values(ListCase{0, {32}}, ListCase{1, {32 + 177}}, ListCase{15, {2687}}));

TEST_F(GatewayWire, MoreRemovedIdsThanOneMessageHoldsGoInFurtherMessages)
{
    exec("insert into removed_res_element (rem_id, remove_time) select seq, now() from seq_1_to_2500");
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    WexlUserDetails user;
    user.setUserName("alice");
    processor().SendRemovedResourceMsg(sock, user, 1000, 6, 5);
    std::vector<Bytes> got = drain(client);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(4832u, got[0].size());
    EXPECT_EQ(2400u, be32(got[0], 28));
    EXPECT_EQ(1, be16(got[0], 32));
    EXPECT_EQ(32u + 200, got[1].size());
    EXPECT_EQ(100u, be32(got[1], 28));
    EXPECT_EQ(2401, be16(got[1], 32));
}

TEST_F(GatewayWire, AGatewayIsToldTheAddressOfItsPeersCard)
{
    addCard(8);
    load();
    card(8).msgVersion = 4;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    auto report = std::make_unique<TargetConnectionsReportVer2Sub0>();
    std::memset(report.get(), 0, sizeof(*report));
    report->connectionsNum = htons(2);
    report->connections[0].peerResId = htons(kRadio);
    report->connections[1].peerResId = htons(999);  // unknown: left out
    processor().FindAndSendIPUpdatesToGU(sock, report.get(), card(8));
    const Bytes update = await(gu, 23, 0);
    ASSERT_EQ(35u + 12, update.size());
    EXPECT_EQ(1, be16(update, 33));
    EXPECT_EQ(kCard, be16(update, 35));
    EXPECT_EQ(kRadio, be16(update, 37));
    EXPECT_EQ(inet_addr("10.0.0.7"), *reinterpret_cast<const uint32_t*>(update.data() + 39));

    card(8).msgVersion = 3;  // an older gateway is not told
    processor().FindAndSendIPUpdatesToGU(sock, report.get(), card(8));
    EXPECT_TRUE(drain(gu).empty());
}

}  // namespace
