// Gateway cards registering and reporting, and the resource lists and address
// updates clients and gateways get, with the server's threads in this process
// over real TCP and the throwaway database.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Cerror.h"
#include "accessTable.h"
#include "msgConnectionsReport.h"
#include "msgDevice.h"
#include "msgNetworkTables.h"
#include "serverRole.h"
#include "startupLoad.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// Longest silence drain() accepts before it calls a connection quiet. Each drain() therefore costs
// at least these 400 ms, and a check that a frame does not come holds just for this window.
constexpr int kDrainMs = 400;
constexpr unsigned kCard = 7;
// Resource ids in these tests are the card id times 16 plus a slot from 1, so card 7 has 113, 114
// and so on. Many SQL strings below spell out 7 and 113, so changing kCard means changing them
// too.
constexpr unsigned kRadio = kCard * 16 + 1;  // 113

// Seeds one region, county, PSAP, organization and group with card 7 and its radio 113 in the
// database. The live model is filled separately by load(), so that a test can first add or change
// rows. Tests then speak through real connections, or call processor() directly, and compare
// frames, tables and the in-memory maps.
class GatewayWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        exec("delete from wexl_card_versions");
        exec("delete from removed_res_element");
        // Each row names the one above it: county 10 lies in region 1, PSAP 100 in county 10, and
        // addCard() puts its cards into PSAP 100 and organization 5. Changing an id here means
        // changing it there.
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        exec("insert into wexl_group (group_id, group_name) values (1, 'g1')");
        addCard(kCard);
        addResource(kRadio, kCard);
    }
    // The res_groups rows, which point at group 1, are deleted before the group itself, and the
    // group goes last, after the base class has done its own clearing.
    void TearDown() override
    {
        exec("delete from res_groups");
        exec("delete from res_element_logical");
        exec("delete from wexl_card_versions");
        exec("delete from removed_res_element");
        WireFixture::TearDown();
        exec("delete from wexl_group where group_id = 1");
    }
    // A configured card that last registered from 10.0.0.<id>; an operator
    // confirmed the address the test's connections speak from.
    void addCard(unsigned id)
    {
        exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values (" +
             std::to_string(id) + ", '10.0.0." + std::to_string(id) + "', '127.0.0.1', '', 100, 5)");
    }
    // Stores the resource and makes it visible to group 1, the group the list tests give their
    // user. It does not add the card: one test passes card 1792, which has no wexl_card row.
    void addResource(unsigned id, unsigned card)
    {
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(id) +
             ", 'res" + std::to_string(id) + "', 1, " + std::to_string(card) + ")");
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(id) + ", 1)");
    }
    // Call it after the SQL that prepares a test, since the tests expect those rows in the live
    // maps. The ASSERT ends this helper alone: a failed load is reported, but the calling test
    // runs on.
    void load() { ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0); }
    // The live maps are keyed by ids in network byte order, so on a little-endian host card 7 sits
    // under key 1792. at() throws for an id that is absent, where operator[] would add an empty
    // record and change what the test observes.
    CardData& card(unsigned id) { return common_.cardMap.at(htons(static_cast<uint16_t>(id))); }
    ResRecExt& res(unsigned id) { return common_.resourceMap.at(htons(static_cast<uint16_t>(id))); }

    // Every frame that arrives until the connection is quiet.
    static std::vector<Bytes> drain(Connection& c)
    {
        std::vector<Bytes> got;
        for (;;) {
            // The wait starts afresh with each frame, so a burst longer than 400 ms is still
            // collected whole. An empty result stands for silence and ends the loop, so no empty
            // frame reaches the caller.
            Bytes m = next(c, kDrainMs);
            if (m.empty()) return got;
            got.push_back(m);
        }
    }
    // The first two bytes of a frame are its group and its id, and the pair identifies the
    // message: 5/0 is the time, 5/10 the refusal of a card, 11/14 an alarm and 23/0 an address
    // update.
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
        // The socket is entered as a client directly, without a login exchange, so no login
        // answers mix with the announcements the test waits for. The number must be the server's
        // descriptor for this connection, not the test's own end.
        processor().insertOmcClientSock(sock, sMsgsVer{});
        return sock;
    }
    // The mapping is made by a server thread and may follow the answer to the card, so tests that
    // expect it poll this through eventually().
    bool mapped(int sock) { return common_.cardsBySocket.count(sock) != 0; }
};

TEST_F(GatewayWire, AKnownCardIsRegisteredAnsweredAndAnnounced)
{
    load();
    Connection watcher;
    acp(watcher);
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));

    std::vector<Bytes> got;
    // The first next() uses its default wait, as the server has to handle the registration first.
    // The later ones wait just kDrainMs, which ends the loop soon after the last answer.
    for (Bytes m = next(gu); !m.empty(); m = next(gu, kDrainMs)) got.push_back(m);
    EXPECT_TRUE(has(got, 18, 0)) << "the server mode";
    EXPECT_TRUE(has(got, 5, 0)) << "the time";
    // 5/10 is the refusal that RefusedCard expects, so a registered card must not get it.
    EXPECT_FALSE(has(got, 5, 10));
    EXPECT_FALSE(has(got, 0, 34)) << "not a workstation card";

    // The card came from another address than it had: the clients learn it first.
    const Bytes address = nextOf(watcher, 23, 0);
    // 47 bytes are a 35-byte head and one 12-byte record. Within the record the card id is at 35,
    // the resource id at 37 and the address at 39.
    ASSERT_EQ(47u, address.size());
    EXPECT_EQ(kCard, in(address).u16(35));
    // inet_addr() gives the address in network byte order, so it is compared with the raw four
    // bytes rather than with a converted number.
    EXPECT_EQ(inet_addr("127.0.0.1"), in(address).raw32(39));
    Bytes alarm = nextOf(watcher, 11, 14);
    ASSERT_FALSE(alarm.empty());

    EXPECT_TRUE(eventually([&] { return mapped(sock); }));
    EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_type=73 and card_id=7"));
    EXPECT_EQ(1, number("select card_status+0 from wexl_card_status where card_id=7"));
    EXPECT_EQ("rel-1", text("select sw_ver_name from wexl_card_versions where card_id=7"));
    // The card was stored without a name. The registration composes one that holds the PSAP name
    // and the card id, and it must reach both the table and the live record checked next.
    EXPECT_EQ("MB-Gainesville-7", text("select card_name from wexl_card where card_id=7"));
    EXPECT_STREQ("MB-Gainesville-7", card(kCard).cardName);
    EXPECT_EQ(4, card(kCard).msgVersion);
}

TEST_F(GatewayWire, ARegistrationsRowsAreCommittedTogetherBeforeItsFirstReplyLeaves)
{
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    // The first reply is the server mode; the registration wrote its rows in
    // one transaction, and they are seen by another session by then.
    const Bytes first = next(gu);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(18, first[0]);
    // These queries are deliberately not wrapped in eventually(): polling would also accept a
    // commit made after the reply, which is the very order this test rules out.
    EXPECT_EQ(1, number("select card_status+0 from wexl_card_status where card_id=7"));
    EXPECT_EQ("rel-1", text("select sw_ver_name from wexl_card_versions where card_id=7"));
    EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_type=73 and card_id=7"));
    EXPECT_EQ("MB-Gainesville-7", text("select card_name from wexl_card where card_id=7"));
}

// --- what a card registering again writes ---

// The fixture's registration of card 7 with radio 113 called `radioName`.
Bytes registrationNaming(const std::string& radioName)
{
    // The tests count on two calls with the same name giving the same report, so that a second
    // registration differs from the first just in what a test changes on purpose.
    protoclient::CardRegistration reg = gainesvilleCard(kCard);
    protoclient::RegisteredResource radio;
    radio.id = kRadio;
    radio.name = radioName;
    reg.resources.push_back(radio);
    return protoclient::cardRegistration(reg);
}

// Checks what a repeated registration writes by reading the server's binary log. A test registers
// once, notes the end of the log, registers again and compares the set of tables written in
// between. Row counts alone would miss an update that stores the values already there.
class Reregistration : public GatewayWire {
protected:
    struct BinlogPosition {
        std::string file;
        std::string position;
    };
    BinlogPosition binlogEnd()
    {
        // The first two columns are the current log file and the offset of its end. There is no
        // row when the server keeps no binary log; the empty position returned then is what the
        // caller must check before using it.
        mysqlpp::StoreQueryResult rows = raw_.query("show master status").store();
        if (rows.empty()) return {};
        return {rows[0][0].c_str(), rows[0][1].c_str()};
    }
    // The tables the statements and row events logged since `from` wrote.
    std::set<std::string> tablesWrittenSince(const BinlogPosition& from)
    {
        // Skips an optional leading use statement and captures the table name. From "use `db`;
        // insert into wexl_alarms ..." it takes wexl_alarms. Texts such as BEGIN do not match and
        // are passed over.
        static const std::regex statement(R"(^(?:use `\w+`; )?\s*(?:insert\s+(?:ignore\s+)?into|replace\s+into|update|)"
                                          R"(delete\s+from)\s+`?(\w+)`?)",
                                          std::regex::icase);
        // Takes the part after the dot: "table_id: 108 (db.res_element)" gives res_element.
        static const std::regex rowEvent(R"(table_id: \d+ \(\w+\.(\w+)\))");
        std::set<std::string> tables;
        // Reads the one file named in `from`, starting at the noted end, which is where the next
        // event begins. Events in a later file, after a log rotation, are not included.
        mysqlpp::StoreQueryResult events =
            raw_.query("show binlog events in '" + from.file + "' from " + from.position).store();
        for (const mysqlpp::Row& event : events) {
            // Column 2 is the event type and column 5 its description. Building the strings from
            // pointer and length keeps the whole text even if it holds a zero byte.
            const std::string type(event[2].data(), event[2].length());
            const std::string info(event[5].data(), event[5].length());
            std::smatch found;
            if (type == "Query" && std::regex_search(info, found, statement)) tables.insert(found[1]);
            if (type == "Table_map" && std::regex_search(info, found, rowEvent)) tables.insert(found[1]);
        }
        return tables;
    }
    // Card 7 registered once, from the address it has stored and from a
    // connection that stays open; an ACP client watching from then on. Then
    // the card's status is set disconnected, as the start-up of a server
    // that becomes active leaves it.
    void registerOnce(Connection& first, Connection& watcher)
    {
        // Has to precede load(), so that the model too holds the address the connection comes
        // from. Otherwise the registration would also store and announce a new address.
        exec("update wexl_card set card_ip = '127.0.0.1' where card_id = 7");
        load();
        first = connectClient();
        ASSERT_TRUE(first.sendFrame(registrationNaming("res113")));
        ASSERT_FALSE(nextOf(first, 5, 0).empty());
        // Waits for the connection alarm's row, so that it cannot land after a test has noted the
        // log position, and so that later counts start from one.
        ASSERT_TRUE(eventually([&] { return alarms(73) == 1; }));
        // The watcher joins after the first registration, so what it receives belongs to the
        // second.
        acp(watcher);
        // Changed in the table alone, not in the live record. Without it the status would already
        // be connected, and the repeated registration would have no disconnected status to put
        // right.
        exec("update wexl_card_status set card_status = 'Disconnected' where card_id = 7");
    }
    // The registration sent again from a new connection, as after a switch
    // of the active server; true once its time message came.
    bool registerAgain(Connection& again, const Bytes& registration)
    {
        // Replacing `again` leaves the connection of the first registration open, so the server
        // sees a second connection of a card it still holds as connected. The time message comes
        // after the first reply, by which point the registration's rows are committed, so callers
        // may query at once.
        again = connectClient();
        return again.sendFrame(registration) && !nextOf(again, 5, 0).empty();
    }
};

TEST_F(Reregistration, WithTheStoredConfigurationWritesOnlyTheCardsStatusAndAlarms)
{
    Connection first;
    Connection watcher;
    registerOnce(first, watcher);
    // A fixed date in the past makes it visible if the registration touches the card's row:
    // last_modify would no longer read 2001.
    exec("update wexl_card set last_modify = '2001-02-03 04:05:06' where card_id = 7");
    // The row is folded into one string, so a single comparison after the second registration
    // covers the key ids, the version name and both install dates.
    const std::string versions = text(
        "select concat_ws('|', audio_enc_key_id, system_parms_key_id, sw_ver_name, sw_ver_install_date, "
        "system_parms_install_date) from wexl_card_versions where card_id = 7");
    // Taken after the test's own updates, which would otherwise show up among the tables written.
    const BinlogPosition before = binlogEnd();
    ASSERT_FALSE(before.file.empty()) << "the test database keeps a binary log";

    Connection again;
    ASSERT_TRUE(registerAgain(again, registrationNaming("res113")));
    // The sets are compared for equality, so an additional table fails the test just as a missing
    // one does.
    EXPECT_EQ(tablesWrittenSince(before), (std::set<std::string>{"wexl_alarms", "wexl_card_status"}));
    // One connection alarm from registerOnce() and one from the second registration.
    EXPECT_EQ(2, alarms(73));
    EXPECT_EQ(1, number("select card_status+0 from wexl_card_status where card_id=7"));
    EXPECT_EQ("2001-02-03 04:05:06", text("select last_modify from wexl_card where card_id=7"));
    EXPECT_EQ(versions, text("select concat_ws('|', audio_enc_key_id, system_parms_key_id, sw_ver_name, "
                             "sw_ver_install_date, system_parms_install_date) from wexl_card_versions where "
                             "card_id = 7"));
    // Nothing changed: no routing update and no new address for the clients.
    const std::vector<Bytes> told = drain(watcher);
    EXPECT_FALSE(has(told, 3, 31));
    EXPECT_FALSE(has(told, 23, 0));
    EXPECT_TRUE(has(told, 11, 14)) << "the connection alarm";
}

TEST_F(Reregistration, WithOneResourceRenamedWritesThatResourceAndTellsTheClients)
{
    Connection first;
    Connection watcher;
    registerOnce(first, watcher);
    // Noted after registerOnce() has waited for its alarm, so the set below holds just what the
    // renaming registration wrote.
    const BinlogPosition before = binlogEnd();

    Connection again;
    ASSERT_TRUE(registerAgain(again, registrationNaming("renamed")));
    EXPECT_EQ(tablesWrittenSince(before), (std::set<std::string>{"res_element", "wexl_alarms", "wexl_card_status"}));
    EXPECT_EQ("renamed", text("select res_name from res_element where res_id=113"));
    // Type 20 is the alarm for a renamed resource; its text carries the old and the new name.
    EXPECT_EQ(1, alarms(20));
    EXPECT_NE(alarmText(20).find("from <res113> to <renamed>"), std::string::npos) << alarmText(20);
    // The alarms reach the client, then the routing update.
    std::vector<int> order;
    for (const Bytes& m : drain(watcher)) {
        // Records the arrival order as numbers: an alarm as its type, read at offset 8, and the
        // routing update 3/31 as -1, which no unsigned type can equal. A rename followed by the
        // connection alarm would read 20, 73, -1.
        if (m[0] == 11 && m[1] == 14) order.push_back(in(m).u16(8));
        if (m[0] == 3 && m[1] == 31) order.push_back(-1);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(20, order.front());
    EXPECT_EQ(-1, order.back()) << "the routing update comes last";
    // One routing update has to do for the whole registration, however many alarms went before it.
    EXPECT_EQ(1, static_cast<int>(std::count(order.begin(), order.end(), -1)));
}

// One field of the report differs from what the first registration stored:
// the second writes it.
struct ChangedField {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing. It edits
    // the finished frame in place, so a case can change a single field.
    void (*change)(Bytes& registration);
    const char* stored;  // select of the stored value
    const char* expected;
    // Lets the test framework print a case by its name instead of dumping the bytes of the struct.
    friend void PrintTo(const ChangedField& c, std::ostream* os) { *os << c.name; }
};
class ChangedReregistration : public Reregistration, public ::testing::WithParamInterface<ChangedField> {};

TEST_P(ChangedReregistration, StoresTheChangedValue)
{
    // Inserted before registerOnce() loads the model, so that the organization case refers to one
    // the server already knows.
    exec("insert into organization (org_id, org_name) values (6, 'Police')");
    Connection first;
    Connection watcher;
    registerOnce(first, watcher);
    // Same radio name as in the first registration, so the field altered on the next line is the
    // one difference.
    Bytes changed = registrationNaming("res113");
    GetParam().change(changed);
    Connection again;
    ASSERT_TRUE(registerAgain(again, changed));
    // No polling is needed: registerAgain() returned after the time message, and the rows are
    // committed before the first reply.
    EXPECT_EQ(GetParam().expected, text(GetParam().stored));
}
// Each case pairs an edit of the frame with a query for the value it must leave. The card type is
// reported as 4 and expected back as 5. The organization case folds two facts into one string:
// "6/1" is the new organization id and a single alarm of type 15.
INSTANTIATE_TEST_SUITE_P(
    Fields, ChangedReregistration,
    ::testing::Values(
        ChangedField{"release", [](Bytes& m) { out(m).text(offsetof(TCP_TARGET_CONFIG_MSG, swVersion), 20, "rel-2"); },
                     "select sw_ver_name from wexl_card_versions where card_id=7", "rel-2"},
        ChangedField{"install_time",
                     [](Bytes& m) { out(m).u32(offsetof(TCP_TARGET_CONFIG_MSG, paramsInstallTime), 1700000000); },
                     "select unix_timestamp(sw_ver_install_date) from wexl_card_versions where card_id=7",
                     "1700000000"},
        ChangedField{"audio_key", [](Bytes& m) { out(m).u16(offsetof(TCP_TARGET_CONFIG_MSG, audioKeyId), 7); },
                     "select audio_enc_key_id from wexl_card_versions where card_id=7", "7"},
        ChangedField{"card_type", [](Bytes& m) { out(m).u8(offsetof(TCP_TARGET_CONFIG_MSG, cardType), 4); },
                     "select card_hw_type+0 from wexl_card where card_id=7", "5"},
        // 127.0.0.1 in 255.0.0.0: the subnet word 127.0.0.0 as it lies in memory.
        ChangedField{"net_mask", [](Bytes& m) { out(m).u32(offsetof(TCP_TARGET_CONFIG_MSG, netMask), 0xff000000); },
                     "select net_sub_area from wexl_card where card_id=7", "127"},
        ChangedField{"organization", [](Bytes& m) { out(m).u16(36, 6); },
                     "select concat(organization_id, '/', (select count(*) from wexl_alarms where alarm_type=15)) "
                     "from wexl_card where card_id=7",
                     "6/1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The alarm rows of one registration keep the order they were raised in, each
// with the PSAP the card had when it was raised: the card moves to another
// PSAP between the PSAP-name alarm and the connection alarm.
TEST_F(Reregistration, AlarmRowsKeepTheirOrderAndTheCardsPsapOfTheirMoment)
{
    Connection first;
    Connection watcher;
    registerOnce(first, watcher);
    // PSAP 101 is added after the model was loaded, so the registration can succeed in moving the
    // card just if it finds the name in data read later than that load.
    exec("insert into psap (psap_id, psap_name, county_id) values (101, 'Ocala', 10)");
    // The highest alarm id so far separates the rows of the first registration from those of the
    // second, which the query below selects with a greater id.
    const long lastAlarm = number("select max(alarm_id) from wexl_alarms");
    Bytes moved = registrationNaming("res113");
    // The length given is the size of the whole field, so the new name replaces all of the old
    // one. "Ocala" is shorter than "Gainesville", and leftover letters would make another name.
    out(moved).text(offsetof(TCP_TARGET_CONFIG_MSG, psap_name), sizeof(TCP_TARGET_CONFIG_MSG::psap_name), "Ocala");

    Connection again;
    ASSERT_TRUE(registerAgain(again, moved));
    EXPECT_EQ(101, number("select psap_id from wexl_card where card_id=7"));
    mysqlpp::StoreQueryResult rows =
        raw_.query("select alarm_type, psap_id, organization_id from wexl_alarms where alarm_id > " +
                   std::to_string(lastAlarm) + " order by alarm_id")
            .store();
    std::vector<std::string> got;
    // Each row becomes type/PSAP/organization. The first must be "12/100/5", the PSAP-name alarm
    // with the old PSAP, and the last "73/101/5", the connection alarm with the new one. Other
    // alarms may lie between them.
    for (const mysqlpp::Row& row : rows)
        got.push_back(std::string(row[0].c_str()) + "/" + row[1].c_str() + "/" + row[2].c_str());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("12/100/5", got.front()) << "raised before the card moved";
    EXPECT_EQ("73/101/5", got.back()) << "raised after";
}

// A registering card's earlier BSI connections and phone-to-radio links end
// into their history; those of the card whose id is its id's bytes swapped
// (7 and 1792) stay.
TEST_F(Reregistration, EndsTheConnectionsOfTheRegisteringCardOnly)
{
    // 7 is 0x0007 and its swapped form 0x0700 is 1792. Code that mixes host and network byte order
    // would look for resources of card 1792, so that card is given a radio with the same kinds of
    // rows: 1792 * 16 + 1 = 28673.
    constexpr unsigned kSwapped = kCard << 8;           // 1792
    constexpr unsigned kSwappedRadio = kSwapped * 16 + 1;  // 28673
    addResource(kSwappedRadio, kSwapped);
    // One row per radio in both tables, so that each count below is exactly 0 or 1.
    for (unsigned res : {kRadio, kSwappedRadio}) {
        exec("insert into bsi_connections (res_id, resource_uri, created_at, line_ix) values (" +
             std::to_string(res) + ", 'sip:far', '2024-01-02 03:04:05', 1)");
        exec("insert into pstn_to_radio_connection (res_id, line_ix, call_id, created_at) values (" +
             std::to_string(res) + ", 1, 'call', '2024-01-02 03:04:05')");
    }
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(registrationNaming("res113")));
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    for (const char* table : {"bsi_connections", "pstn_to_radio_connection"}) {
        EXPECT_EQ(0, number(std::string("select count(*) from ") + table + " where res_id=113")) << table;
        EXPECT_EQ(1, number(std::string("select count(*) from ") + table + " where res_id=28673")) << table;
    }
    // Ending a connection means moving its row: it leaves the live table and appears once in the
    // history. For 28673 the history must stay empty, which shows that its rows were not copied
    // either.
    EXPECT_EQ(1, number("select count(*) from bsi_connection_history where res_id=113"));
    EXPECT_EQ(1, number("select count(*) from pstn_to_radio_connection_history where res_id=113"));
    EXPECT_EQ(0, number("select count(*) from bsi_connection_history where res_id=28673"));
    EXPECT_EQ(0, number("select count(*) from pstn_to_radio_connection_history where res_id=28673"));
}

// `deleted` marks the live record as removed instead of leaving the card out, so one test covers a
// card the model lacks and one it holds but must not accept.
struct RefusedCase {
    const char* name;
    unsigned card;
    bool deleted;
};
class RefusedCard : public GatewayWire, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCard, IsAnsweredWithTheRefusalAndLeftUnmapped)
{
    load();
    // Has to follow load(), which creates the record. The card's database row stays as it was, so
    // the refusal here comes from the live status 2.
    if (GetParam().deleted) card(kCard).onlineStatus = 2;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(registration(GetParam().card, {GetParam().card * 16 + 1})));
    const Bytes refusal = nextOf(gu, 5, 10);
    ASSERT_EQ(9u, refusal.size());
    // Checked after the refusal has arrived, so the registration has been dealt with and a missing
    // mapping is a result rather than a delay. The empty status table shows that nothing was
    // recorded as connected.
    EXPECT_FALSE(mapped(sock));
    EXPECT_EQ(0, number("select count(*) from wexl_card_status"));
}
INSTANTIATE_TEST_SUITE_P(Cards, RefusedCard,
                         ::testing::Values(RefusedCase{"unknown", 9, false}, RefusedCase{"deleted", kCard, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayWire, AWorkstationCardGetsItsProxyTableAndNoLogin)
{
    // A stored name survives the registration: "Desk" is still there at the end, whereas the empty
    // name of the first test is replaced.
    exec("update wexl_card set card_name='Desk' where card_id=7");
    load();
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    // The third argument makes it a workstation card, the fourth is the user name it reports.
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio}, true, "alice")));
    const Bytes proxy = nextOf(gu, 0, 34);
    EXPECT_EQ(119u, proxy.size());
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    ASSERT_TRUE(eventually([&] { return mapped(sock); }));
    // The omc_registration row is keyed by the server's socket number and carries 501, the id that
    // belongs to the reported name "alice".
    EXPECT_EQ(1, number("select count(*) from omc_registration where id=" + std::to_string(sock) +
                        " and user_id=501"));
    // The name it reports is no password: it attributes rows, the connection
    // is a card with no user's rights.
    ASSERT_TRUE(eventually([&] {
        // The lock is taken anew for each poll and released in between, so the server's thread can
        // get in to write the very field being waited for.
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap[sock].reportedUser.getUserName() == "alice";
    }));
    // Held to the end of the test, because `client` is a reference into the shared map and several
    // of its fields are read.
    CTimedLockGuard guard(common_.clientMapLock);
    const ClientData& client = common_.clientMap[sock];
    EXPECT_EQ(ClientData::kNoLogin, client.loginKind);
    EXPECT_EQ("", client.getUserName());
    // The reported name and the logged-in name are separate fields. The first gives
    // attributedUserId() its 501, while the login name stays empty and the kinds computed below do
    // not admit message 13/0.
    EXPECT_EQ(501u, client.attributedUserId());
    const uint16_t kinds = accesstable::senderKinds(client, common_);
    EXPECT_FALSE(accesstable::mayAccept(13, 0, kinds));
    EXPECT_STREQ("Desk", card(kCard).cardName);
}

// The proxy table of a workstation card lists every radio one of its
// resources proxies: one it holds already, and one it reports for the first
// time (stored by this registration).
struct ProxyCase {
    const char* name;
    unsigned proxy;
};

class WorkstationProxy : public GatewayWire, public ::testing::WithParamInterface<ProxyCase> {
protected:
    // The proxy rows name resources, so they are removed before the base class clears its tables.
    void TearDown() override
    {
        exec("delete from multicast_proxy");
        GatewayWire::TearDown();
    }
};

TEST_P(WorkstationProxy, ItsTableListsTheRadiosItsResourcesProxy)
{
    constexpr unsigned kOtherCard = 8;
    // Radio 129 on card 8 is the one being proxied. The proxy is 113, stored by the fixture, or
    // 114, which has no row until this registration brings it.
    constexpr unsigned kProxied = kOtherCard * 16 + 1;
    constexpr unsigned kReported = kRadio + 1;
    addCard(kOtherCard);
    addResource(kProxied, kOtherCard);
    exec("insert into multicast_proxy (res_id, res_logical_index, mcast_group_ip, proxy_res_id, logger_flag) "
         "values (" + std::to_string(kProxied) + ", 0, '239.1.2.3', " + std::to_string(GetParam().proxy) + ", 1)");
    load();
    Connection gu = connectClient();
    // Both resources are reported in both cases. For 114 the table must be built after the new
    // resource has been stored; built earlier, it would come out without the entry.
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio, kReported}, true, "alice")));
    const Bytes proxy = nextOf(gu, 0, 34);
    // The length is checked first, so the pointer to the entry below stays within the frame:
    // exactly one entry follows the head.
    ASSERT_EQ(offsetof(sMcastStaticProxyConfig, entries) + sizeof(sMcastStaticProxyEntry), proxy.size());
    EXPECT_EQ(1u, proxy[offsetof(sMcastStaticProxyConfig, entriesNum)]);
    const auto* entry = reinterpret_cast<const sMcastStaticProxyEntry*>(proxy.data() +
                                                                         offsetof(sMcastStaticProxyConfig, entries));
    // The group address travels in network byte order, as inet_addr() gives it, so the two are
    // compared unconverted.
    EXPECT_EQ(inet_addr("239.1.2.3"), entry->mcastGroupIp);
}

INSTANTIATE_TEST_SUITE_P(Proxies, WorkstationProxy,
                         ::testing::Values(ProxyCase{"ResourceItHolds", kRadio},
                                           ProxyCase{"ResourceItReportsFirst", kRadio + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayWire, ACardRegisteringAgainMovesItsSocket)
{
    load();
    Connection first = connectClient();
    const int oldSock = serverSocketOf(first);
    ASSERT_TRUE(first.sendFrame(registration(kCard, {kRadio}, true)));
    ASSERT_FALSE(nextOf(first, 5, 0).empty());
    // The first connection is left open, so its mapping has to go because of the new registration
    // and not because the server noticed a loss.
    Connection second = connectClient();
    const int newSock = serverSocketOf(second);
    ASSERT_TRUE(second.sendFrame(registration(kCard, {kRadio}, true)));
    ASSERT_FALSE(nextOf(second, 5, 0).empty());
    EXPECT_TRUE(eventually([&] { return mapped(newSock) && !mapped(oldSock); }));
    // The server keeps the card's socket in two places, cardsBySocket and cardSockets. Both must
    // have moved, or one would still lead to the old connection.
    EXPECT_EQ(0u, common_.cardSockets.snapshot().count(oldSock));
    EXPECT_EQ(1u, common_.cardSockets.snapshot().count(newSock));
}

// A switch to active reloads the live model: the card records of the
// registrations before it are freed. A card the reloaded model lacks is then
// refused with alarm 25, which names that card alone.
TEST_F(GatewayWire, AnUnknownCardAfterAModeSwitchReloadIsRefused)
{
    load();
    Connection known = connectClient();
    // A registration before the reload is needed so that there is a card record in use for the
    // reload to free.
    ASSERT_TRUE(known.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(known, 5, 0).empty());
    ASSERT_TRUE(eventually([&] { return alarms(73) == 1; }));
    // This host is the active site of the parameters the reload reads.
    in_addr own{};
    // The site row must carry this host's own address, or the reload would not find itself to be
    // the active site and siteMode would not become 1.
    own.s_addr = GetTheIp();
    exec(std::string("update omc_server_sites set omc_server_ip='") + inet_ntoa(own) +
         "', omc_server_status=2 where site_id=2000");
    // The switch shuts the gate once the handler is between two messages; a
    // loss queued behind it waits there while the reload runs.
    ASSERT_FALSE(common_.modeGate.shut());
    Connection other;
    const int otherSock = registeredClient(other);
    // Closing this client while the gate is shut queues the loss. After the reload has opened the
    // gate again, the disappearance of its handler entry proves that queued work was resumed.
    other.close();
    CstartupLoad reload(common_, db_);
    ASSERT_EQ(reload.reloadForModeSwitch(), 1);
    ASSERT_FALSE(common_.modeGate.isShut());
    ASSERT_TRUE(eventually([&] { return !HandlerThreads::known(otherSock); })) << "the loss is handled after the reload";
    ASSERT_EQ(common_.confServerData.siteMode, 1);
    ASSERT_EQ(common_.cardMap.count(htons(kCard)), 1u);

    Connection unknown = connectClient();
    ASSERT_TRUE(unknown.sendFrame(registration(9, {9 * 16 + 1})));
    EXPECT_EQ(nextOf(unknown, 5, 10).size(), 9u);
    EXPECT_TRUE(eventually([&] { return alarms(25) == 1; }));
    // The text must name card 9, the one that was refused, and not card 7, whose old record the
    // reload has freed.
    EXPECT_NE(alarmText(25).find("GU Id<9>"), std::string::npos) << alarmText(25);
}

TEST_F(GatewayWire, AStandbyDropsATruncatedReport)
{
    load();
    // Set after load() and directly in the shared data, so the rest of the test runs as a standby
    // without a mode switch.
    common_.confServerData.siteMode = 0;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    Bytes report = registration(kCard, {kRadio});
    report.resize(465);  // counts one record, holds none
    ASSERT_TRUE(gu.sendFrame(report));
    // The truncated report draws no reply, not even the refusal 5/10.
    EXPECT_TRUE(drain(gu).empty());
    EXPECT_FALSE(mapped(sock));
    // A whole report is recorded.
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(gu, 18, 0).empty());
    EXPECT_TRUE(eventually([&] { return mapped(sock); }));
}

// A logical report of the card: one record for `radio` with the entries given.
Bytes logicalReport(unsigned cardId, unsigned radio, const std::vector<std::pair<uint8_t, std::string>>& entries)
{
    // 113 bytes of head, whose last byte counts the records, and one record of 363: two bytes of
    // resource id, one entry count and 24 bytes per entry. (363 - 3) / 24 gives room for 15
    // entries, which callers must not exceed.
    Bytes m(113 + 363, 0);
    m[0] = 5;
    m[1] = 35;
    out(m).u16(32, static_cast<uint16_t>(cardId));
    m[112] = 1;
    out(m).u16(113, static_cast<uint16_t>(radio));
    m[115] = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // An entry is its index byte and up to 23 bytes of name, padded by the zeros the buffer
        // starts with. The third entry begins at 116 + 48 = 164 and its name at 165. A longer name
        // would run into the next entry.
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
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    // Removes what the registration itself announced, so that the 3/31 awaited next can come from
    // the logical report alone.
    drain(watcher);

    // The indexes come as 3, 1, 2. Checking that index 1 is "alpha" shows that a name is stored
    // under the index sent with it and not under its position in the report.
    const Bytes report = logicalReport(kCard, kRadio, {{3, "gamma"}, {1, "alpha"}, {2, "beta"}});
    ASSERT_TRUE(gu.sendFrame(report));
    ASSERT_FALSE(nextOf(watcher, 3, 31).empty());
    EXPECT_EQ(3, number("select count(*) from res_element_logical where res_id=113"));
    EXPECT_EQ("alpha", text("select logical_alias from res_element_logical where res_id=113 and logical_index=1"));
    // The live record must hold the same three indexes as the table, since a repeated report is
    // judged against what is already known.
    EXPECT_EQ(3u, res(kRadio).logicalIndexes.size());

    ASSERT_TRUE(gu.sendFrame(report));
    // A repeat must not announce a routing update, and the row count must stay at three instead of
    // doubling.
    EXPECT_FALSE(has(drain(watcher), 3, 31));
    EXPECT_EQ(3, number("select count(*) from res_element_logical where res_id=113"));
}

TEST_F(GatewayWire, ALogicalReportMustHoldEveryRecordItCounts)
{
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    Bytes report = logicalReport(kCard, kRadio, {{1, "alpha"}});
    // Eight records would need 113 + 8 * 363 = 3017 bytes, while the frame has 476. The whole
    // report is dropped, including the one record that is complete, so the table stays empty.
    report[112] = 8;  // eight records counted, one there
    ASSERT_TRUE(gu.sendFrame(report));
    // Nothing is expected here; the wait gives the server time to handle the report before the
    // table is read.
    drain(gu);
    EXPECT_EQ(0, number("select count(*) from res_element_logical"));
}

TEST_F(GatewayWire, ACardReportsLogicalIndexesOfItselfOnly)
{
    // Card 8 and its radio 129 exist and belong together, so the report is valid in itself. What
    // must stop it is that the connection registered as card 7.
    addCard(8);
    addResource(8 * 16 + 1, 8);
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    ASSERT_TRUE(gu.sendFrame(logicalReport(8, 8 * 16 + 1, {{1, "alpha"}})));
    drain(gu);
    EXPECT_EQ(0, number("select count(*) from res_element_logical"));
}

struct ListCase {
    // How many resources the user may see, and the length of each message expected for them.
    unsigned visible;
    std::vector<size_t> sizes;
};
class ResourceList : public GatewayWire, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ResourceList, IsSentInFullMessagesAndOneLast)
{
    // The fixture already holds resource 113, so the loop starts at slot 2. For 0 or 1 visible it
    // adds nothing.
    for (unsigned i = 2; i <= GetParam().visible; ++i) addResource(kCard * 16 + i, kCard);
    load();
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    WexlUserDetails user;
    user.setUserName("alice");
    GroupData group{};
    // Resource 113 exists in the empty case too; it is hidden by putting the user into group 2, so
    // the case tests the filter and not an empty model.
    group.groupId = GetParam().visible == 0 ? 2 : 1;  // a group no resource is in
    group.priv = 1;
    user.insertUserGroupData(group);
    // Called directly instead of through a client request, so the user and the groups are exactly
    // those built above.
    processor().UpdateResourceListOMC(sock, user, 0, 12, 1000, 4);
    std::vector<Bytes> got = drain(client);
    ASSERT_EQ(GetParam().sizes.size(), got.size());
    unsigned total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(3, got[i][0]);
        EXPECT_EQ(12, got[i][1]);
        EXPECT_EQ(GetParam().sizes[i], got[i].size());
        // The word at 28 counts the records of its own message, so the sum over all messages must
        // give the number of visible resources.
        total += in(got[i]).u32(28);
    }
    EXPECT_EQ(GetParam().visible, total);
    if (GetParam().visible > 0) {
        // The first record: card 7, resource 113 at 20 + 5.
        EXPECT_EQ(kCard, in(got[0]).u16(32));
        EXPECT_EQ(kRadio, in(got[0]).u16(32 + 20 + 5));
        EXPECT_EQ(1u, in(got[0]).u32(32 + 93));  // one group
    }
}
// A message is 32 bytes of head and 177 per resource: 15 resources give 32 + 15 * 177 = 2687. With
// none visible the client still gets one message, the bare head, which tells it the list is empty.
INSTANTIATE_TEST_SUITE_P(Counts, ResourceList,
                         ::testing::Values(ListCase{0, {32}}, ListCase{1, {32 + 177}}, ListCase{15, {2687}}));

TEST_F(GatewayWire, MoreRemovedIdsThanOneMessageHoldsGoInFurtherMessages)
{
    // seq_1_to_2500 is a table of MariaDB's sequence engine, giving the ids 1 to 2500 without a
    // loop.
    exec("insert into removed_res_element (rem_id, remove_time) select seq, now() from seq_1_to_2500");
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    WexlUserDetails user;
    user.setUserName("alice");
    processor().SendRemovedResourceMsg(sock, user, 1000, 6, 5);
    std::vector<Bytes> got = drain(client);
    ASSERT_EQ(2u, got.size());
    // 32 bytes of head and 2400 ids of two bytes make 4832. The other 100 ids follow in a second
    // message, which starts at 2401, so no id is lost or repeated at the cut.
    EXPECT_EQ(4832u, got[0].size());
    EXPECT_EQ(2400u, in(got[0]).u32(28));
    EXPECT_EQ(1, in(got[0]).u16(32));
    EXPECT_EQ(32u + 200, got[1].size());
    EXPECT_EQ(100u, in(got[1]).u32(28));
    EXPECT_EQ(2401, in(got[1]).u16(32));
}

TEST_F(GatewayWire, AGatewayIsToldTheAddressOfItsPeersCard)
{
    addCard(8);
    load();
    // The version decides whether the card is told at all, so it is set here by hand, as card 8
    // never registers in this test.
    card(8).msgVersion = 4;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    auto report = std::make_unique<TargetConnectionsReportVer2Sub0>();
    // Zeroed first, so that everything not filled in below has a defined value. The count and ids
    // are then written in network byte order, as they would arrive.
    std::memset(report.get(), 0, sizeof(*report));
    report->connectionsNum = htons(2);
    report->connections[0].peerResId = htons(kRadio);
    report->connections[1].peerResId = htons(999);  // unknown: left out
    processor().FindAndSendIPUpdatesToGU(sock, report.get(), card(8));
    const Bytes update = nextOf(gu, 23, 0);
    // Two connections go in but one record comes out, as peer 999 is unknown: 35 + 12 bytes with a
    // count of 1 at offset 33.
    ASSERT_EQ(35u + 12, update.size());
    EXPECT_EQ(1, in(update).u16(33));
    EXPECT_EQ(kCard, in(update).u16(35));
    EXPECT_EQ(kRadio, in(update).u16(37));
    // Card 7 has not registered in this test either, so the address is the stored one from
    // addCard().
    EXPECT_EQ(inet_addr("10.0.0.7"), in(update).raw32(39));

    card(8).msgVersion = 3;  // an older gateway is not told
    processor().FindAndSendIPUpdatesToGU(sock, report.get(), card(8));
    EXPECT_TRUE(drain(gu).empty());
}

// --- the remote users of the cards a changed card is connected to ---

// A second-variant connection report (11/9): each link own -> peer resource.
Bytes connectionReport(const std::vector<std::pair<unsigned, unsigned>>& links)
{
    // Links start at 641 and take 58 bytes each, so the smallest frame of 1221 bytes has room for
    // ten: 641 + 10 * 58. One link ends at 699 and is padded with zeros; from the eleventh on the
    // frame grows.
    Bytes m(std::max<size_t>(1221, 641 + 58 * links.size()), 0);
    m[0] = 11;
    m[1] = 9;
    out(m).u16(639, static_cast<uint16_t>(links.size()));
    for (size_t k = 0; k < links.size(); ++k) {
        // Within a link the own resource is at 0, the peer at 3, a type byte at 6 and the user
        // name at 11. All but the last two are passed in; the type 2 and "alice" are the same for
        // each link.
        out(m).u16(641 + 58 * k, static_cast<uint16_t>(links[k].first));
        out(m).u16(644 + 58 * k, static_cast<uint16_t>(links[k].second));
        m[647 + 58 * k] = 2;
        std::memcpy(m.data() + 652 + 58 * k, "alice", 5);
    }
    return m;
}

struct RemoteCase {
    const char* name;
    const char* storedIp;  // of the reporting card; 127.0.0.1 is where it connects from
    bool told;
};
class RemoteUsers : public GatewayWire, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteUsers, AreToldTheResourcesOfACardWhoseAddressChanged)
{
    constexpr unsigned kOther = 8;
    addCard(kOther);
    exec(std::string("update wexl_card set card_ip='") + GetParam().storedIp + "' where card_id=8");
    addResource(kOther * 16 + 1, kOther);
    addResource(kOther * 16 + 2, kOther);
    load();
    // The peer card, registered first: the remote users reached through it
    // are served over its connection.
    Connection peer = connectClient();
    ASSERT_TRUE(peer.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(peer, 5, 0).empty());
    // The peer must be online before the other card reports a link to it, as the update for its
    // remote users goes out over its connection.
    ASSERT_TRUE(eventually([&] { return card(kCard).onlineStatus == 1; }));
    // Clears the peer's own registration answers, so that a 23/0 seen later was caused by the
    // reporter.
    drain(peer);

    Connection reporter = connectClient();
    ASSERT_TRUE(reporter.sendFrame(registration(kOther, {kOther * 16 + 1, kOther * 16 + 2})));
    ASSERT_FALSE(nextOf(reporter, 5, 0).empty());
    ASSERT_TRUE(reporter.sendFrame(connectionReport({{kOther * 16 + 1, kRadio}})));
    // The reporter learns its peer's address whatever its own did.
    const Bytes own = nextOf(reporter, 23, 0);
    ASSERT_EQ(35u + 12, own.size());
    EXPECT_EQ(kRadio, in(own).u16(37));

    if (!GetParam().told) {
        for (const Bytes& m : drain(peer)) EXPECT_FALSE(m[0] == 23 && m[1] == 0);
        return;
    }
    const Bytes update = nextOf(peer, 23, 0);
    // Two records although just 129 is linked: the peer is told of all resources of the changed
    // card, here 129 and 130.
    ASSERT_EQ(35u + 2 * 12, update.size());
    EXPECT_EQ(0, update[3]) << "destination";
    EXPECT_EQ(1, update[12]);
    EXPECT_EQ(2, in(update).u16(33));
    // The stored address is compared byte for byte with memcmp, since the live record keeps it as
    // it goes onto the wire.
    const uint32_t address = card(kOther).cardIp;
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = 35 + 12 * i;
        EXPECT_EQ(kOther, in(update).u16(at));
        EXPECT_EQ(kOther * 16 + 1 + i, in(update).u16(at + 2));
        EXPECT_EQ(0, std::memcmp(update.data() + at + 4, &address, 4));
        EXPECT_EQ(0u, in(update).u32(at + 8));
    }
}
INSTANTIATE_TEST_SUITE_P(Addresses, RemoteUsers,
                         ::testing::Values(RemoteCase{"changed", "10.0.0.8", true},
                                           RemoteCase{"unchanged", "127.0.0.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- radio links, gateway names and the dispatch-client list ---

struct LinkCase {
    const char* name;
    unsigned radios;  // all linked with each other, both directions
    std::vector<std::pair<uint8_t, size_t>> frames;  // id and length, the 11/33 last
};
class RadioLinks : public GatewayWire, public ::testing::WithParamInterface<LinkCase> {
protected:
    // Puts a record straight into the live map, without a database row. The test keeps pointers to
    // these records while it adds more, so it relies on the map not moving its elements.
    ResRecExt& addLive(unsigned id, uint8_t type)
    {
        ResRecExt& r = common_.resourceMap[htons(static_cast<uint16_t>(id))];
        r.resId = htons(static_cast<uint16_t>(id));
        r.deviceType = type;
        r.activeStatus = 1;
        return r;
    }
    // Enters the link on both sides, as each end holds its own entry for the other. A listing that
    // simply walked all the entries would therefore show each link twice.
    static void link(ResRecExt& a, ResRecExt& b)
    {
        ResConData con;
        con.conType = 2;
        con.peer = &b;
        a.connections[ConKey{{b.resId, 0}, 0}] = con;
        con.peer = &a;
        b.connections[ConKey{{a.resId, 0}, 0}] = con;
    }
};

TEST_P(RadioLinks, EachLinkIsListedOnceUnderItsLowerId)
{
    // Starts from an empty model, so that the radios added here are the only source of links and
    // the counts can be computed.
    common_.resourceMap.clear();
    std::vector<ResRecExt*> radios;
    // Types 0 and 9 alternate, and both must count as radios: with two radios, 1000 is of type 0
    // and 1001 of type 9.
    for (unsigned i = 0; i < GetParam().radios; ++i) radios.push_back(&addLive(1000 + i, i % 2 == 0 ? 0 : 9));
    for (size_t i = 0; i < radios.size(); ++i)
        for (size_t j = i + 1; j < radios.size(); ++j) link(*radios[i], *radios[j]);
    // A workstation and an inactive radio link nothing.
    ResRecExt& ws = addLive(2000, 1);
    ResRecExt& idle = addLive(2001, 0);
    idle.activeStatus = 0;
    // These two links must not appear in the list. If one did, the total below would exceed the
    // number of pairs among the radios.
    if (!radios.empty()) {
        link(*radios[0], ws);
        link(*radios[0], idle);
    }
    Connection client = connectClient();
    ClientData asker;
    asker.socket = serverSocketOf(client);
    // The 6 comes back as byte 3 of each frame. The 8 is the request's length, the shortest that
    // is accepted; the test after this one passes 7.
    processor().HandleUpdateRepeaterList(asker, 6, 8);
    const std::vector<Bytes> got = drain(client);
    ASSERT_EQ(GetParam().frames.size(), got.size());
    size_t links = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(11, got[i][0]);
        EXPECT_EQ(GetParam().frames[i].first, got[i][1]) << "frame " << i;
        EXPECT_EQ(GetParam().frames[i].second, got[i].size()) << "frame " << i;
        EXPECT_EQ(6, got[i][3]);
        if (got[i][1] == 33) continue;
        const size_t n = in(got[i]).u16(8);
        links += n;
        // The count is at 8 and links of 32 bytes start at 10, each with its two resource ids
        // first. The strict comparison checks that the lower id leads, and also rules out a link
        // of a radio with itself.
        for (size_t k = 0; k < n; ++k) EXPECT_LT(in(got[i]).u16(10 + 32 * k), in(got[i]).u16(12 + 32 * k));
    }
    // n radios have n * (n - 1) / 2 pairs, so 19 give 171. The conditional keeps 0 - 1 from
    // wrapping round in unsigned arithmetic.
    EXPECT_EQ(radios.size() * (radios.size() - (radios.empty() ? 0 : 1)) / 2, links);
    if (radios.size() == 2) {
        EXPECT_EQ(1000, in(got[0]).u16(10));
        EXPECT_EQ(1001, in(got[0]).u16(12));
        EXPECT_EQ(2, got[0][14]);
    }
}
// A frame is 10 bytes and 32 per link: 155 links fill 4970 bytes and the other 16 take 522. The
// first frame is 11/12, a further one 11/13, and an 8-byte 11/33 closes the list. Without links an
// empty 11/12 is still sent before it.
INSTANTIATE_TEST_SUITE_P(
    Counts, RadioLinks,
    ::testing::Values(LinkCase{"none", 0, {{12, 10}, {33, 8}}}, LinkCase{"one", 2, {{12, 42}, {33, 8}}},
                      // 19 radios: 171 links, 155 in the first message.
                      LinkCase{"two_messages", 19, {{12, 4970}, {13, 10 + 16 * 32}, {33, 8}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayWire, AShortRepeaterListRequestIsRefused)
{
    ClientData asker;
    asker.socket = -1;
    // One byte less than the 8 the previous test passes, so this pins the lower limit of the
    // length check.
    EXPECT_THROW(processor().HandleUpdateRepeaterList(asker, 6, 7), Cerror);
}

struct NameCase {
    unsigned cards;
    std::vector<size_t> sizes;
};
class GatewayNames : public GatewayWire, public ::testing::WithParamInterface<NameCase> {};

TEST_P(GatewayNames, GoInMessagesOf116)
{
    // Removes any card the model might hold, so the total equals the number inserted here.
    common_.cardMap.clear();
    // Inserted from the highest id: the list is in ascending id order all the same.
    for (unsigned i = GetParam().cards; i > 0; --i) {
        CardData& c = insertCard(htons(static_cast<uint16_t>(300 + i)), common_.cardMap);
        std::snprintf(c.cardName, sizeof(c.cardName), "GU-%u", 300 + i);
    }
    Connection client = connectClient();
    // 4242 comes back at offset 12 and 6 as byte 3 of each message, which lets the client match
    // the answer to its request.
    processor().HandleUpdateGUNameMsg(serverSocketOf(client), 4242, 6);
    const std::vector<Bytes> got = drain(client);
    ASSERT_EQ(GetParam().sizes.size(), got.size());
    unsigned total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(3, got[i][0]);
        EXPECT_EQ(33, got[i][1]);
        EXPECT_EQ(6, got[i][3]);
        EXPECT_EQ(GetParam().sizes[i], got[i].size());
        EXPECT_EQ(4242u, in(got[i]).u32(12));
        total += in(got[i]).u16(48);
    }
    EXPECT_EQ(GetParam().cards, total);
    if (!got.empty()) {
        // Names start at 50 in records of 42 bytes: two for the card id and 40 for the name. The
        // second record is therefore at 92.
        EXPECT_EQ(301, in(got[0]).u16(50));
        EXPECT_EQ("GU-301", std::string(reinterpret_cast<const char*>(got[0].data()) + 52));
        EXPECT_EQ(302, in(got[0]).u16(50 + 42));
    }
}
// 50 + 116 * 42 = 4922 is a full message, and the 117th card opens another of 92 bytes. With no
// cards nothing is sent at all, unlike the resource list, which sends a bare head.
INSTANTIATE_TEST_SUITE_P(Counts, GatewayNames,
                         ::testing::Values(NameCase{0, {}}, NameCase{2, {50 + 2 * 42}}, NameCase{116, {4922}},
                                           NameCase{117, {4922, 50 + 42}}),
                         [](const auto& info) { return "cards_" + std::to_string(info.param.cards); });

// Describes one request for the dispatch list: what the user sees, which version the client speaks
// and what must come back in both kinds of message.
struct GuiListCase {
    const char* name;
    unsigned visible;
    uint16_t version;
    bool logical;                 // the first resource has a logical index
    std::vector<size_t> sizes;    // the 3/12 messages
    int idsLength;                // the 3/34 message, -1 none
};
class DispatchList : public GatewayWire, public ::testing::WithParamInterface<GuiListCase> {};

TEST_P(DispatchList, IsSentInFullMessagesAndOneLastWithTheLogicalIds)
{
    const GuiListCase& k = GetParam();
    for (unsigned i = 2; i <= std::max(k.visible, 1u); ++i) addResource(kCard * 16 + i, kCard);
    load();
    // Set in the live record after load(), with no database row, so the id list must be drawn from
    // the model.
    if (k.logical) res(kRadio).logicalIndexes[1] = "alpha";
    Connection client = connectClient();
    WexlUserDetails user;
    user.setUserName("alice");
    GroupData group{};
    group.groupId = k.visible == 0 ? 2 : 1;  // a group no resource is in
    group.priv = 1;
    user.insertUserGroupData(group);
    processor().UpdateResourceListGUI(serverSocketOf(client), user, 0, 12, 1000, k.version);
    std::vector<Bytes> lists;
    std::vector<Bytes> ids;
    for (const Bytes& m : drain(client)) {
        // These frames accompany the list but are not under test; without skipping them the check
        // of the ids below would fail.
        if (m[0] == 3 && (m[1] == 43 || m[1] == 44)) continue;  // the voter list
        ASSERT_EQ(3, m[0]);
        ASSERT_TRUE(m[1] == 12 || m[1] == 34) << int(m[1]);
        EXPECT_EQ(0, m[3]) << "destination";
        (m[1] == 12 ? lists : ids).push_back(m);
    }
    ASSERT_EQ(k.sizes.size(), lists.size());
    unsigned total = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(k.sizes[i], lists[i].size());
        // The request number and the user name passed in come back at 8 and 12 of each message.
        EXPECT_EQ(1000u, in(lists[i]).u32(8));
        EXPECT_EQ("alice", std::string(reinterpret_cast<const char*>(lists[i].data()) + 12));
        total += in(lists[i]).u32(28);
    }
    EXPECT_EQ(k.visible, total);
    if (k.visible > 0) {
        EXPECT_EQ(kRadio, in(lists[0]).u16(32 + 5));
        EXPECT_EQ(1u, in(lists[0]).u32(32 + 73));  // one group
    }
    // A client of version 3 gets the resource list but no 3/34 message, even though a logical
    // index exists.
    if (k.idsLength < 0) {
        EXPECT_TRUE(ids.empty());
        return;
    }
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(static_cast<size_t>(k.idsLength), ids[0].size());
    const size_t count = in(ids[0]).u16(128);
    // The id list is 130 bytes of head and two per id: 132 means one id, 130 an empty list that is
    // sent all the same.
    EXPECT_EQ((static_cast<size_t>(k.idsLength) - 130) / 2, count);
    if (count > 0) {
        EXPECT_EQ(kRadio, in(ids[0]).u16(130));
    }
}
// Ids on both sides of a byte boundary, stored in an order of their own:
// the dispatcher's list and its logical-id list run by id all the same.
TEST_F(GatewayWire, TheDispatchListRunsByIdAcrossByteBoundaries)
{
    // The model's keys are in network byte order, so on a little-endian host 256 is stored as 1
    // and 2 as 512. A list that ran by key would put 256 before 2; the list must run by the id's
    // real value. 65535 is the highest id two bytes can hold.
    const std::vector<unsigned> ids = {65535, 1000, 256, 255, 511, 4096, 2, 257, 768, 513};
    for (unsigned id : ids) addResource(id, kCard);
    load();
    Connection client = connectClient();
    WexlUserDetails user;
    user.setUserName("alice");
    GroupData group{};
    group.groupId = 1;
    group.priv = 1;
    user.insertUserGroupData(group);
    processor().UpdateResourceListGUI(serverSocketOf(client), user, 0, 12, 1000, 4);
    std::vector<unsigned> listed;
    std::vector<unsigned> logical;
    for (const Bytes& m : drain(client)) {
        if (m[0] != 3) continue;
        // Walks the 157-byte records from offset 32 and takes the resource id 5 bytes into each.
        // Collecting over all messages keeps the check independent of how the list is split.
        if (m[1] == 12)
            for (uint32_t i = 0; i < in(m).u32(28); ++i) listed.push_back(in(m).u16(32 + 157 * i + 5));
        if (m[1] == 34)
            for (uint16_t i = 0; i < in(m).u16(128); ++i) logical.push_back(in(m).u16(130 + 2 * i));
    }
    std::vector<unsigned> expected = ids;
    expected.push_back(kRadio);  // the fixture's own radio
    std::sort(expected.begin(), expected.end());
    // Equality with the sorted ids proves the order and also that no id is missing or listed
    // twice.
    EXPECT_EQ(expected, listed);
    EXPECT_TRUE(std::is_sorted(logical.begin(), logical.end()));
}

// 15 resources fill a message of 32 + 15 * 157 = 2387 bytes, and the sixteenth goes into one of
// 189. In the case with none visible the logical index still exists, yet the id list is empty, as
// it names just resources the user may see.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchList,
    ::testing::Values(GuiListCase{"fifteen_visible", 15, 4, true, {2387}, 132},
                      GuiListCase{"none_visible", 0, 4, true, {32}, 130},
                      GuiListCase{"sixteen_visible", 16, 4, false, {2387, 32 + 157}, 130},
                      GuiListCase{"older_client", 15, 3, true, {2387}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
