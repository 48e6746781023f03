// Voters, BSI connections and network tables with the server's threads in
// this process over real TCP and the throwaway database: the configuration
// tool and the ACP log in through 12/0, gateway cards are plain connections
// registered in the card table.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "liveModel.h"
#include "msgVoters.h"
#include "wireFixture.h"
#include "../../wexlCommon/files/tempTree.h"

namespace {

using namespace wirefixture;

// Each check that a frame stays away waits this long when it passes, so the value is paid once per
// such check. It also gives the server's threads time to handle what was sent, which is why many
// tests look at a table or at memory only after one of these waits.
constexpr int kVoterQuietMs = 400;

// Tests build their world in a fixed order: loggedIn for the clients, addCard for the gateways,
// then addResource, which needs its card in the card table already. From there frames are sent on
// the connections and the effects are read in three places: frames on other connections, rows
// through number and text, and the server's own maps through onHandler. Ids are passed in host
// order, while the maps and the ids stored in them use network order, hence the htons in the
// checks.
class VotersBsiTables : public WireFixture {
protected:
    // The base fixture comes up first because the statements below go through it. Users and the
    // group are removed before the insert, so a run that was cut short and left group 902 behind
    // does not disturb this one.
    void SetUp() override
    {
        WireFixture::SetUp();
        cleanUsers();
        exec("insert into wexl_group (group_id, group_name) values (902, 'voter-tests')");
    }
    // Runs after a failed ASSERT as well, which leaves the test body early. The trigger is dropped
    // here with "if exists" for that case: left in place, it would refuse links to radio 300 in
    // later tests. The base fixture goes down last because the statements need it.
    void TearDown() override
    {
        cleanUsers();
        exec("drop trigger if exists refuse_voter_link");
        exec("delete from voter_res");
        WireFixture::TearDown();
    }
    // Users 700 to 709 go before their group. A test that logs in a user outside this range has to
    // remove it itself.
    void cleanUsers()
    {
        removeUsers(700, 709);
        exec("delete from wexl_group where group_id = 902");
    }
    // Nothing of group/id comes within the quiet time.
    static bool none(Connection& c, uint8_t group, uint8_t id) { return quietOf(c, group, id, kVoterQuietMs); }
    // A client logged in through 12/0 with its download read up to 3/22.
    Connection loggedIn(unsigned userId, const std::string& name, uint8_t source)
    {
        std::vector<Bytes> download;
        return loggedIn(userId, name, source, 0, download);
    }
    // The same after a version report of `version` (none when 0); `download`
    // gets every frame after the 12/0 answer up to and with 3/22.
    Connection loggedIn(unsigned userId, const std::string& name, uint8_t source, uint16_t version,
                        std::vector<Bytes>& download)
    {
        // Source 0 is the dispatcher client and gets the dispatcher user type; the other sources
        // get type 0. The group is the 902 that SetUp inserted.
        addUser(userId, name, "Secret1!", 902, source == 0 ? kDispatcherType : 0);
        Connection c = connectClient();
        if (version != 0) {
            // The version report goes out before the login, with its own message id for each
            // client kind: 24 for source 0, 26 for the others.
            Bytes report = header(116, 11, source == 0 ? 24 : 26, source);
            out(report).u16(12, version);
            EXPECT_TRUE(c.sendFrame(report));
        }
        Bytes m = protoclient::login(source, name, "Secret1!");
        out(m).u32(41, loginSince_);  // the signature's resource-list time
        EXPECT_TRUE(c.sendFrame(m));
        const Bytes reply = nextOf(c, 12, 0);
        EXPECT_EQ(reply.size(), 194u);
        // The size is tested again before byte 130 is read, since a failed EXPECT does not stop
        // the function and a short or empty reply would be read past its end.
        if (reply.size() == 194) {
            EXPECT_EQ(static_cast<int8_t>(reply[130]), 0);
        }
        download.clear();
        // Ends at 3/22, or at an empty frame, which is what next gives when nothing more comes.
        // The check after the loop tells the two apart, so a download that stops early is reported
        // as a failure.
        for (;;) {
            Bytes m = next(c);
            if (m.empty()) break;
            download.push_back(m);
            if (m[0] == 3 && m[1] == 22) break;
        }
        EXPECT_FALSE(download.empty() || download.back()[1] != 22);
        return c;
    }
    // A card in the card table; connected when `c` is given, and then stored
    // as the configuration tool stores a card, with the address it speaks
    // from confirmed.
    void addCard(uint16_t id, Connection* c)
    {
        if (c != nullptr) {
            // The rows are made only when the card has none, so a test may call addCardRows first,
            // for example to insert resources of that card, and still call addCard. The row and
            // its confirmed address are in place before the connection is opened.
            if (number("select count(*) from wexl_card where card_id=" + std::to_string(id)) == 0) addCardRows(id);
            exec("update wexl_card set confirmed_ip='127.0.0.1' where card_id=" + std::to_string(id));
            *c = connectClient();
        }
        CardData& data = c == nullptr ? insertCard(htons(id), common_.cardMap) : card(id, serverSocketOf(*c), "");
        // The address is in network order, so the id is swapped before it is added and counts up
        // the last octets: card 10 gets 10.1.0.11. Each card of a test thus has an address of its
        // own.
        data.cardIp = inet_addr("10.1.0.1") + htonl(id);
    }
    // The card must have been added before, because at() throws for an id the card table lacks.
    // The types used in these tests are 9 for a voter, 0 for a radio and 1 for the resources of
    // the BSI tests. The name is "res" and the id, which the alarm and speed dial checks rely on.
    void addResource(uint16_t id, uint8_t type, uint16_t cardId)
    {
        resource(id, type, &common_.cardMap.at(htons(cardId)), ("res" + std::to_string(id)).c_str());
    }
    using WireFixture::resource;
    // Declaring this overload hides the base fixture's resource, so the using line above is needed
    // for addResource to reach the four-argument one. An unknown id throws. Once the server's
    // threads may be changing the entry, read it inside onHandler.
    ResRecExt& resource(uint16_t id) { return common_.resourceMap.at(htons(id)); }

    // A voter radio list of `radios` (15/28 and its answers).
    static Bytes radioList(uint8_t id, uint8_t source, uint16_t voter, const std::vector<uint16_t>& radios)
    {
        Bytes m = header(226 + 46 * radios.size(), 15, id, source);
        out(m).u16(122, voter);
        m[225] = static_cast<uint8_t>(radios.size());
        for (size_t i = 0; i < radios.size(); ++i) {
            out(m).u16(226 + 46 * i, radios[i]);
            m[226 + 46 * i + 38] = 3;  // member type, kept per member
        }
        return m;
    }

    // Card `id` in the database, in a territory of its own (ids id to id+3).
    void addCardRows(unsigned id)
    {
        const std::string r = std::to_string(id), c = std::to_string(id + 1), p = std::to_string(id + 2),
                          o = std::to_string(id + 3);
        exec("insert into region (region_id, region_name, state_id) values (" + r + ", 'R" + r + "', 1)");
        exec("insert into county (county_id, county_name, region_id) values (" + c + ", 'C" + c + "', " + r + ")");
        exec("insert into psap (psap_id, psap_name, county_id) values (" + p + ", 'P" + p + "', " + c + ")");
        exec("insert into organization (org_id, org_name) values (" + o + ", 'O" + o + "')");
        exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (" + r + ", '10.9.3.0', " +
             p + ", " + o + ")");
    }
    // Removes what addCardRows made and every resource row of the card.
    void removeCardRows(unsigned id)
    {
        const std::string r = std::to_string(id);
        exec("delete from voter_res where voter_id in (select res_id from res_element where card_id=" + r + ")");
        exec("delete from removed_voter_res");
        exec("delete from res_groups where resource_id in (select res_id from res_element where card_id=" + r + ")");
        exec("delete from radio_details where res_id in (select res_id from res_element where card_id=" + r + ")");
        exec("delete from res_element where card_id=" + r);
        exec("delete from wexl_card where card_id=" + r);
        exec("delete from psap where psap_id=" + std::to_string(id + 2));
        exec("delete from county where county_id=" + std::to_string(id + 1));
        exec("delete from region where region_id=" + r);
        exec("delete from organization where org_id=" + std::to_string(id + 3));
    }

    // The time from which the client says it holds the resource lists, written at 41 of the login.
    // With 0 the client claims to hold nothing; a test that wants the changes since a certain time
    // sets it before calling loggedIn.
    uint32_t loginSince_ = 0;
};

// --- voters ---

TEST_F(VotersBsiTables, AListOfUnknownRadiosReachesTheVotersGatewayEmptyAndTheToolSeesMinus3PerEntry)
{
    // Neither 500 nor 501 exists, so both are taken out of what the gateway gets: a list of 226
    // bytes with count 0. The order is still sent. The tool's answer keeps both entries, with 0
    // for the message at 16 and -3 in each entry, at 266 and 312.
    Connection ct = loggedIn(700, "ct", 3);
    Connection voterCard;
    addCard(10, &voterCard);
    addResource(100, 9, 10);

    ASSERT_TRUE(ct.sendFrame(radioList(28, 3, 100, {500, 501})));
    const Bytes relayed = nextOf(voterCard, 15, 28);
    ASSERT_EQ(relayed.size(), 226u);
    EXPECT_EQ(relayed[225], 0);
    // The tool sent nothing here; the server writes its own socket number for the client. The
    // gateway returns it, and the answer finds its way back by it.
    EXPECT_EQ(in(relayed).u32(118), static_cast<uint32_t>(serverSocketOf(ct)));

    const Bytes answer = nextOf(ct, 15, 29);
    ASSERT_EQ(answer.size(), 226u + 2 * 46);
    EXPECT_EQ(static_cast<int16_t>(in(answer).u16(16)), 0);
    EXPECT_EQ(static_cast<int16_t>(in(answer).u16(226 + 40)), -3);
    EXPECT_EQ(static_cast<int16_t>(in(answer).u16(272 + 40)), -3);
}

TEST_F(VotersBsiTables, AListForAnUnknownOrOfflineVoterIsAnsweredAtOnce)
{
    // When the voter itself can't be reached there is no gateway to order, so the result stands at
    // 16 for the whole message and not in an entry: -9 for voter 110, whose card has no
    // connection, and -3 for 999, which is in no table.
    Connection ct = loggedIn(700, "ct", 3);
    addCard(11, nullptr);
    addResource(110, 9, 11);
    struct Case {
        uint16_t voter;
        int16_t result;
    };
    for (const Case& c : {Case{110, -9}, Case{999, -3}}) {
        ASSERT_TRUE(ct.sendFrame(radioList(28, 3, c.voter, {500})));
        const Bytes answer = nextOf(ct, 15, 29);
        ASSERT_FALSE(answer.empty()) << c.voter;
        EXPECT_EQ(static_cast<int16_t>(in(answer).u16(16)), c.result) << c.voter;
    }
}

TEST_F(VotersBsiTables, AFullRoundLinksTheRadioInTheDatabaseAndInMemory)
{
    // Three gateways show the split: the voter's card 10 and the radio's card 20 are online, card
    // 30 is offline. Radio 300 is therefore left out of the order and marked -9 in the answer,
    // while radio 200 goes on through all the steps.
    Connection ct = loggedIn(700, "ct", 3);
    Connection voterCard;
    Connection radioCard;
    addCard(10, &voterCard);
    addCard(20, &radioCard);
    addCard(30, nullptr);
    addResource(100, 9, 10);
    addResource(200, 0, 20);
    addResource(300, 0, 30);

    ASSERT_TRUE(ct.sendFrame(radioList(28, 3, 100, {200, 300})));
    Bytes toVoter = nextOf(voterCard, 15, 28);
    ASSERT_EQ(toVoter.size(), 226u + 46);
    EXPECT_EQ(in(toVoter).u16(226), 200);
    const Bytes answer = nextOf(ct, 15, 29);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(static_cast<int16_t>(in(answer).u16(226 + 40)), 0);
    EXPECT_EQ(static_cast<int16_t>(in(answer).u16(272 + 40)), -9);

    // The voter's gateway accepts: the radio's gateway is asked, the tool told.
    toVoter[2] = 0;
    // The gateway's acknowledgement is the order sent back with id 30 and source 0, so the
    // requester at 118 and the voter at 122 are still the ones the server wrote.
    toVoter[1] = 30;
    ASSERT_TRUE(voterCard.sendFrame(toVoter));
    const Bytes toRadio = nextOf(radioCard, 15, 31);
    ASSERT_EQ(toRadio.size(), 272u);
    EXPECT_EQ(in(toRadio).u16(226), 200);
    EXPECT_FALSE(nextOf(ct, 15, 30).empty());
    // The link is polled for, not read once, because the server's threads may store it after the
    // frames have gone out. Database and memory are checked apart, as either could be right
    // without the other.
    EXPECT_TRUE(eventually([&] { return number("select count(*) from voter_res where voter_id=100 and res_id=200") == 1; }));
    EXPECT_TRUE(eventuallyOnHandler([&] { return resource(100).voterRadios.count(htons(200)) == 1; }));

    // The radio's gateway accepts too.
    Bytes fromRadio = toRadio;
    fromRadio[1] = 32;
    ASSERT_TRUE(radioCard.sendFrame(fromRadio));
    EXPECT_FALSE(nextOf(ct, 15, 32).empty());
    // Only the second acceptance sets the radio's own side of the link. After the voter's answer
    // the voter lists the radio; after the radio's gateway answers 15/32 the radio names its
    // voter.
    EXPECT_TRUE(eventuallyOnHandler([&] { return resource(200).voterId == htons(100); }));
}

// A voter's gateway answers only the radio list the server ordered it: a
// radio it adds is left out, an answer nobody ordered (or a second answer to
// one order) changes nothing and reaches nobody, and a radio's gateway takes
// no voter it was not asked to join.
TEST_F(VotersBsiTables, AVoterAnswerTakesOnlyWhatTheServerOrdered)
{
    Connection ct = loggedIn(700, "ct", 3);
    Connection voterCard;
    Connection radioCard;
    addCard(10, &voterCard);
    addCard(20, &radioCard);
    addResource(100, 9, 10);
    addResource(200, 0, 20);
    addResource(300, 0, 20);
    const auto links = [&](uint16_t radio) {
        return number("select count(*) from voter_res where voter_id=100 and res_id=" + std::to_string(radio));
    };

    // Well formed in every way and naming a real client, but no 15/28 came before it. If the
    // server went by the frame alone, the tool would hear of it and radio 300 would be linked. The
    // quiet waits come first, so the zero count is read after the server had time to act.
    Bytes unasked = radioList(30, 0, 100, {300});
    out(unasked).u32(118, static_cast<uint32_t>(serverSocketOf(ct)));
    ASSERT_TRUE(voterCard.sendFrame(unasked));
    EXPECT_TRUE(none(ct, 15, 30));
    EXPECT_TRUE(none(radioCard, 15, 31));
    EXPECT_EQ(links(300), 0);

    ASSERT_TRUE(ct.sendFrame(radioList(28, 3, 100, {200})));
    const Bytes order = nextOf(voterCard, 15, 28);
    ASSERT_EQ(order.size(), 226u + 46);
    Bytes answer = radioList(30, 0, 100, {200, 300});
    // The ordered radio's 46-byte entry is copied from the order unchanged, so the answer differs
    // from a proper one only in the added entry for radio 300.
    std::copy(order.begin() + 226, order.end(), answer.begin() + 226);
    ASSERT_TRUE(voterCard.sendFrame(answer));
    const Bytes told = nextOf(ct, 15, 30);
    ASSERT_EQ(told.size(), 226u + 46) << "the tool hears of the ordered radio only";
    EXPECT_EQ(told[225], 1);
    EXPECT_TRUE(eventually([&] { return links(200) == 1; }));
    EXPECT_EQ(links(300), 0);
    EXPECT_FALSE(nextOf(radioCard, 15, 31).empty()) << "radio 200's gateway is asked";

    // The same bytes were accepted a moment ago. They are refused now because the order was used
    // up by the first answer.
    ASSERT_TRUE(voterCard.sendFrame(answer));
    EXPECT_TRUE(none(ct, 15, 30)) << "one order, one answer";

    // The same rule for the other gateway: card 20 was asked about radio 200 only, so its 15/32
    // for radio 300 must leave that radio's voter at 0.
    Bytes joins = radioList(32, 0, 100, {300});
    out(joins).u32(118, static_cast<uint32_t>(serverSocketOf(ct)));
    ASSERT_TRUE(radioCard.sendFrame(joins));
    EXPECT_TRUE(none(ct, 15, 32));
    EXPECT_EQ(onHandler([&] { return resource(300).voterId; }), 0);
}

// A card's voters report keeps its own voters with their own radios and the
// radios an operator gave them: a voter of another card and a radio the voter
// never had are left out.
TEST_F(VotersBsiTables, AVotersReportTakesNoOtherCardsVoterOrRadio)
{
    // Two gateways, of which only card 10 reports. Its own radio 101 and the given radio 201 must
    // survive, while radio 200 and voter 300, both of card 20, must not be taken over.
    Connection card;
    addCard(10, &card);
    addCard(20, nullptr);
    addResource(100, 9, 10);
    addResource(101, 0, 10);
    addResource(200, 0, 20);
    addResource(201, 0, 20);
    addResource(300, 9, 20);
    // The report is stored in the database, so the resources it names need rows as well as entries
    // in memory. Voter 300's row carries the name and the card that are compared at the end.
    exec("insert into res_element (res_id, res_name, res_type, card_id) values (101, 'res101', 1, 10), "
         "(200, 'res200', 1, 20), (201, 'res201', 1, 20), (300, 'res300', 9, 20)");
    exec("insert into voter_res (voter_id, res_id, type, broadcast, modified_at) values (100, 201, 1, 0, now())");
    // Radio 201 belongs to card 20, and what makes it legitimate is this existing link. It is set
    // in the table and in memory, as a link given by an operator would be.
    onHandler([&] { resource(100).voterRadios[htons(201)] = &resource(201); });

    // Voter 100 with radios 101 (its card's), 200 (never given) and 201
    // (given); voter 300 of card 20.
    const size_t voterLen = sizeof(VoterShort);
    // The report has its card id at 12, the number of voters at 114 and the voter records from
    // 115. Offsets inside a record come from the VoterShort structure, so the test follows the
    // layout the server uses.
    Bytes report = header(115 + 2 * voterLen, 5, 49, 0);
    out(report).u16(12, 10);
    report[114] = 2;
    const auto voterAt = [&](size_t v) { return 115 + v * voterLen; };
    out(report).u16(voterAt(0) + offsetof(VoterShort, resource), 100);
    out(report).text(voterAt(0) + offsetof(VoterShort, resource) + 2, 20, "res100");
    report[voterAt(0) + offsetof(VoterShort, radiosNum)] = 3;
    const uint16_t radios[] = {101, 200, 201};
    for (size_t r = 0; r < 3; ++r)
        out(report).u16(voterAt(0) + offsetof(VoterShort, radios) + r * sizeof(sVoterRadioShort), radios[r]);
    out(report).u16(voterAt(1) + offsetof(VoterShort, resource), 300);
    out(report).text(voterAt(1) + offsetof(VoterShort, resource) + 2, 20, "stolen");
    ASSERT_TRUE(card.sendFrame(report));
    // The 11/8 answer shows that the report as a whole was accepted, so the missing parts below
    // were left out one by one and not lost with a refused message. It also marks the point from
    // which the tables can be read.
    EXPECT_FALSE(nextOf(card, 11, 8).empty()) << "the report is taken";

    // 101 is new and comes from the report, 201 was there before, and 200 is dropped although the
    // report names it between the two.
    EXPECT_EQ(text("select group_concat(res_id order by res_id) from voter_res where voter_id=100"), "101,201");
    EXPECT_EQ(text("select concat(res_name, ' ', card_id) from res_element where res_id=300"), "res300 20");
    EXPECT_EQ(onHandler([&] { return ntohs(resource(300).card->cardId); }), 20);
    exec("delete from voter_res");
    // Each string holds a table and the name of its id column, because the three tables call it
    // differently. res_element comes last, after the rows that refer to its resources.
    for (const char* table : {"res_groups where resource_id", "radio_details where res_id", "res_element where res_id"})
        exec(std::string("delete from ") + table + " in (100, 101, 200, 201, 300)");
}

// The database refuses the acknowledged list half-way (a trigger on the
// second link): the voter keeps its links in the database and in memory, the
// radios' gateways hear nothing and the tool gets the failure.
TEST_F(VotersBsiTables, AnAcknowledgedListTheDatabaseRefusesChangesNothingAndIsAnsweredMinus2)
{
    // The voter starts with radio 200 in the database. The acknowledged list holds 200 and 300, so
    // storing it gets through the first link and fails at the second, which is where a half-done
    // change would show.
    Connection ct = loggedIn(700, "ct", 3);
    Connection voterCard;
    Connection radioCard;
    addCard(10, &voterCard);
    addCard(20, &radioCard);
    addResource(100, 9, 10);
    addResource(200, 0, 20);
    addResource(300, 0, 20);
    exec("insert into voter_res (voter_id, res_id, type, broadcast, modified_at) values (100, 200, 1, 0, now())");
    // SQLSTATE 45000 is the general state for an error raised by the user, so the insert fails as
    // any refused statement would. Other radios still pass.
    exec("create trigger refuse_voter_link before insert on voter_res for each row "
         "if new.res_id = 300 then signal sqlstate '45000' set message_text = 'refused'; end if");

    ASSERT_TRUE(ct.sendFrame(radioList(28, 3, 100, {200, 300})));
    Bytes ack = nextOf(voterCard, 15, 28);
    ASSERT_EQ(ack.size(), 226u + 2 * 46);
    ack[1] = 30;
    ack[2] = 0;
    ASSERT_TRUE(voterCard.sendFrame(ack));
    const Bytes answer = nextOf(ct, 15, 30);
    // Dropped before the checks, so that a failing ASSERT below can't leave it active for the rest
    // of the run.
    exec("drop trigger refuse_voter_link");

    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(static_cast<int16_t>(in(answer).u16(16)), -2);
    EXPECT_TRUE(none(radioCard, 15, 31));
    EXPECT_EQ(number("select count(*) from voter_res where voter_id=100"), 1);
    EXPECT_EQ(number("select count(*) from voter_res where voter_id=100 and res_id=200"), 1);
    // Replacing a voter's links would record the old ones as removed. No row here means that this
    // part was undone too, not just the inserts.
    EXPECT_EQ(number("select count(*) from removed_voter_res where voter_id=100"), 0);
    // The starting link was written to the table only and never put in memory, so the unchanged
    // state in memory is an empty list.
    EXPECT_TRUE(onHandler([&] { return resource(100).voterRadios.empty(); }));
}

TEST_F(VotersBsiTables, AnAcknowledgementFromAnotherCardIsRefused)
{
    Connection ct = loggedIn(700, "ct", 3);
    Connection voterCard;
    Connection otherCard;
    addCard(10, &voterCard);
    addCard(20, &otherCard);
    addResource(100, 9, 10);
    addResource(200, 0, 20);
    // Card 20 answers for voter 100, which belongs to card 10. The frame carries the tool's real
    // socket number, so the tool would hear of it if the server let the requester field decide.
    Bytes ack = radioList(30, 0, 100, {200});
    out(ack).u32(118, static_cast<uint32_t>(serverSocketOf(ct)));
    ASSERT_TRUE(otherCard.sendFrame(ack));
    EXPECT_TRUE(none(ct, 15, 30));
    EXPECT_EQ(number("select count(*) from voter_res where voter_id=100"), 0);
}

TEST_F(VotersBsiTables, ATruncatedVotersReportIsRefusedAndTheVotersStay)
{
    Connection card;
    addCard(10, &card);
    addResource(100, 9, 10);
    // The announced voter would need 115 + 655 = 770 bytes, but the frame has 415. The length has
    // to be checked before the record is read.
    Bytes report = header(115 + 300, 5, 49, 0);
    out(report).u16(12, 10);
    report[114] = 1;  // one voter of 655 bytes announced, 300 sent
    // The count of frames taken is noted before sending and waited on afterwards. Without it the
    // quiet check could pass simply because the server had not got to the report yet.
    const uint64_t before = framesTaken();
    ASSERT_TRUE(card.sendFrame(report));
    ASSERT_TRUE(tookFrames(before));
    EXPECT_TRUE(none(card, 11, 8));
    EXPECT_EQ(onHandler([&] { return resource(100).activeStatus; }), 1);
}

TEST_F(VotersBsiTables, ARemoveRequestForAnOfflineVoterAndRadioIsAnsweredWithMinus9)
{
    Connection ct = loggedIn(700, "ct", 3);
    addCard(11, nullptr);
    addResource(110, 9, 11);
    addResource(111, 0, 11);
    // Request and answer share one 127-byte layout under 15/33: voter at 121, radio at 123 and the
    // result at 125.
    Bytes m = header(127, 15, 33, 3);
    out(m).u16(121, 110);
    out(m).u16(123, 111);
    ASSERT_TRUE(ct.sendFrame(m));
    const Bytes answer = nextOf(ct, 15, 33);
    ASSERT_EQ(answer.size(), 127u);
    EXPECT_EQ(static_cast<int16_t>(in(answer).u16(125)), -9);
}

// --- BSI ---

Bytes bsiConnect(uint16_t resource, uint32_t requester)
{
    Bytes m = header(1235, 25, 0, 6);
    out(m).u16(12, resource);
    std::memcpy(m.data() + 15, "res300", 6);
    std::memcpy(m.data() + 184, "sip:ext@bsi.example", 19);
    out(m).u32(1231, requester);
    return m;
}

TEST_F(VotersBsiTables, AConnectRequestGoesThroughTheResourcesGatewayAndTheAnswerComesBack)
{
    // The round trip checks the address the server adds on the way out, the client's socket at
    // 1231 and its user name at 1210. The gateway then returns the same frame with source 0 and
    // result 0 at 97, and the client gets it.
    Connection acp = loggedIn(701, "acp", 6);
    Connection card;
    addCard(10, &card);
    addResource(300, 1, 10);

    ASSERT_TRUE(acp.sendFrame(bsiConnect(300, 0)));
    Bytes atCard = nextOf(card, 25, 0);
    ASSERT_EQ(atCard.size(), 1235u);
    EXPECT_EQ(atCard[99], 1);
    EXPECT_EQ(atCard[14], 2);
    EXPECT_EQ(in(atCard).u32(1231), static_cast<uint32_t>(serverSocketOf(acp)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(atCard.data()) + 1210), "acp");

    atCard[2] = 0;
    out(atCard).u16(97, 0);
    ASSERT_TRUE(card.sendFrame(atCard));
    const Bytes answer = nextOf(acp, 25, 0);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[96], 1);
}

TEST_F(VotersBsiTables, AClientsRequestWithAForgedRequesterReachesNobody)
{
    // Both clients are logged in, so the number in the request is a live one. Neither the client
    // it names nor the resource's gateway may see anything: the request is dropped, not corrected
    // and passed on.
    Connection victim = loggedIn(701, "acp", 6);
    Connection forger = loggedIn(702, "acp2", 6);
    Connection card;
    addCard(10, &card);
    addResource(300, 1, 10);
    ASSERT_TRUE(forger.sendFrame(bsiConnect(300, static_cast<uint32_t>(serverSocketOf(victim)))));
    EXPECT_TRUE(none(victim, 25, 0));
    EXPECT_TRUE(none(card, 25, 0));
}

TEST_F(VotersBsiTables, AConnectForAnUnknownOrOfflineResourceIsAnsweredAtOnce)
{
    // The same two results as for voters, -9 for a resource on an offline card and -3 for an
    // unknown one. Here they stand at 97, the place a gateway's own answer uses, so the client
    // reads one field in every case.
    Connection acp = loggedIn(701, "acp", 6);
    addCard(11, nullptr);
    addResource(310, 1, 11);
    struct Case {
        uint16_t res;
        int16_t result;
    };
    for (const Case& c : {Case{310, -9}, Case{999, -3}}) {
        ASSERT_TRUE(acp.sendFrame(bsiConnect(c.res, 0)));
        const Bytes answer = nextOf(acp, 25, 0);
        ASSERT_FALSE(answer.empty()) << c.res;
        EXPECT_EQ(answer[96], 1);
        EXPECT_EQ(static_cast<int16_t>(in(answer).u16(97)), c.result) << c.res;
    }
}

// A card's connection list (25/24): each element is a 16-bit length and a
// record of at least 32 bytes. A count that the list cannot hold is refused
// before anything is made for it; a whole list reaches the clients.
Bytes bsiConnectionList(uint16_t count, const std::vector<std::string>& uris)
{
    Bytes m = header(18, 25, 24, 0);
    out(m).u16(14, count);
    for (size_t i = 0; i < uris.size(); ++i) {
        Bytes record(31 + uris[i].size() + 1, 0);
        out(record).u16(0, static_cast<uint16_t>(300 + i));
        out(record).u32(3, 1767225600);
        out(record).text(31, uris[i].size() + 1, uris[i]);
        m.push_back(static_cast<uint8_t>(record.size() >> 8));
        m.push_back(static_cast<uint8_t>(record.size()));
        m.insert(m.end(), record.begin(), record.end());
    }
    out(m).u16(16, static_cast<uint16_t>(m.size() - 18));
    return m;
}

TEST_F(VotersBsiTables, AConnectionListCountingMoreThanItHoldsIsRefusedAtOnce)
{
    Connection acp = loggedIn(701, "acp", 6);
    Connection card;
    addCard(10, &card);
    addResource(300, 1, 10);
    addResource(301, 1, 10);
    struct Case {
        const char* name;
        Bytes list;
        unsigned times;
    };
    // The first case counts 65535 elements in a frame that ends right after its head, and it is
    // sent 50 times: if the server made room for the count before checking it, the good list sent
    // last would come late. The second case runs out only at its second element.
    const Case cases[] = {
        {"a count of 65535 in 18 bytes", bsiConnectionList(65535, {}), 50},
        {"two counted, one held", bsiConnectionList(2, {"sip:a@bsi"}), 1},
    };
    for (const Case& c : cases)
        for (unsigned i = 0; i < c.times; ++i) ASSERT_TRUE(card.sendFrame(c.list)) << c.name;
    // Sent after the refused ones, it is the first the clients get, and it
    // comes within the usual wait.
    const Bytes whole = bsiConnectionList(2, {"sip:a@bsi", "sip:b@bsi"});
    ASSERT_TRUE(card.sendFrame(whole));
    const Bytes forwarded = nextOf(acp, 25, 25);
    ASSERT_EQ(forwarded.size(), whole.size());
    EXPECT_EQ(in(forwarded).u16(14), 2);
    // Compared from byte 14 because the head differs: the list comes in as 25/24 and goes out as
    // 25/25. Count, length and records must be the same bytes.
    EXPECT_TRUE(std::equal(whole.begin() + 14, whole.end(), forwarded.begin() + 14));
    EXPECT_EQ(number("select count(*) from bsi_connections"), 2);
    // The refused lists were sent first, so anything forwarded for them would have arrived by now.
    EXPECT_TRUE(none(acp, 25, 25));
}

TEST_F(VotersBsiTables, ACardsBsiReportsCountOnlyForItsOwnResources)
{
    exec("delete from bsi_connections");
    exec("delete from bsi_connection_history");
    Connection acp = loggedIn(701, "acp", 6);
    Connection cardA;
    Connection cardB;
    addCard(10, &cardA);
    addCard(20, &cardB);
    addResource(300, 1, 10);
    addResource(301, 1, 20);

    // One connection report (25/5) on card A's resource: from card B nothing counts.
    Bytes report = header(153, 25, 5, 0);
    out(report).u16(112, 300);
    out(report).u32(115, 1767225600);
    out(report).text(143, report.size() - 143, "sip:x@bsi");
    // The same frame is sent by both cards, so the sending connection is all that differs. Card B
    // goes first, and the table must still be empty when card A's copy is stored.
    ASSERT_TRUE(cardB.sendFrame(report));
    EXPECT_TRUE(none(acp, 25, 5));
    EXPECT_EQ(number("select count(*) from bsi_connections"), 0);
    ASSERT_TRUE(cardA.sendFrame(report));
    EXPECT_FALSE(nextOf(acp, 25, 5).empty());
    EXPECT_EQ(number("select count(*) from bsi_connections where res_id = 300"), 1);

    // A list (25/24) naming card A's and card B's resources, from card A.
    exec("delete from bsi_connections");
    // The helper numbers its records 300 and 301, so the second one belongs to card B. The server
    // takes it out and lowers the count to 1. The first record begins at 20, after the 18-byte
    // head and its own 2-byte length.
    ASSERT_TRUE(cardA.sendFrame(bsiConnectionList(2, {"sip:a@bsi", "sip:b@bsi"})));
    const Bytes forwarded = nextOf(acp, 25, 25);
    ASSERT_FALSE(forwarded.empty());
    EXPECT_EQ(in(forwarded).u16(14), 1);
    EXPECT_EQ(in(forwarded).u16(20), 300);
    EXPECT_EQ(number("select count(*) from bsi_connections"), 1);
    EXPECT_EQ(number("select count(*) from bsi_connections where res_id = 300"), 1);
    exec("delete from bsi_connections");
    exec("delete from bsi_connection_history");
}

TEST_F(VotersBsiTables, ExposureChangesGoOneRunPerGatewayAndEveryEntryIsAnswered)
{
    Connection acp = loggedIn(701, "acp", 6);
    Connection cardA;
    Connection cardB;
    addCard(10, &cardA);
    addCard(20, &cardB);
    addResource(300, 1, 10);
    addResource(302, 1, 10);
    addResource(301, 1, 20);
    // The order is chosen so that the unknown 999 stands between the entries of the two cards.
    // Card A's run of 300 and 302 goes out as one message, 999 goes nowhere, and 301 follows in a
    // message to card B.
    const std::vector<uint16_t> ids = {300, 302, 999, 301};
    // The number of entries stands at 157, and each entry takes 7 bytes from 161: the id, the flag
    // at 2 and, in the answer, a 16-bit result at 3.
    Bytes m = header(161 + 7 * ids.size(), 25, 22, 6);
    out(m).u32(157, static_cast<uint32_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        out(m).u16(161 + 7 * i, ids[i]);
        m[161 + 7 * i + 2] = 1;
    }
    ASSERT_TRUE(acp.sendFrame(m));
    const Bytes a = nextOf(cardA, 25, 22);
    ASSERT_EQ(a.size(), 161u + 14);
    EXPECT_EQ(in(a).u32(157), 2u);
    EXPECT_EQ(in(a).u16(161), 300);
    EXPECT_EQ(in(a).u16(168), 302);
    const Bytes b = nextOf(cardB, 25, 22);
    ASSERT_EQ(b.size(), 161u + 7);
    EXPECT_EQ(in(b).u32(157), 1u);
    EXPECT_EQ(in(b).u16(161), 301);

    const Bytes reply = nextOf(acp, 25, 23);
    ASSERT_EQ(reply.size(), 161u + 28);
    // The answer keeps the client's own order and all four entries, so a client can match results
    // by position. Only 999 carries an error.
    const int16_t expected[] = {0, 0, -3, 0};
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(in(reply).u16(161 + 7 * i), ids[i]);
        EXPECT_EQ(static_cast<int16_t>(in(reply).u16(161 + 7 * i + 3)), expected[i]) << i;
    }
}

// An exposure change asking for the notice (byte 27) has the routing update
// (3/31) go 10 s later to the cards and to every ACP but the requester: two
// ACPs' requests each reach the other.
TEST_F(VotersBsiTables, AnExposureNoticeSkipsOnlyItsRequester)
{
    Connection acpA = loggedIn(701, "acp", 6);
    Connection acpB = loggedIn(702, "acp2", 6);
    Connection gateway;
    addCard(10, &gateway);
    addResource(300, 1, 10);
    // A one-entry exposure change with the notice asked for. The flag changes from call to call,
    // so that two requests by the same client are different changes.
    auto exposure = [](uint8_t flag) {
        Bytes m = header(161 + 7, 25, 22, 6);
        m[27] = 1;
        out(m).u32(157, 1);
        out(m).u16(161, 300);
        m[163] = flag;
        return m;
    };
    // A routing update within `ms`.
    auto notice = [](Connection& c, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            Bytes m;
            if (left.count() <= 0 || c.readFrame(m, static_cast<int>(left.count())) != protoclient::ReadResult::Frame)
                return false;
            if (m[0] == 3 && m[1] == 31) return true;
        }
    };
    ASSERT_TRUE(acpA.sendFrame(exposure(1)));
    ASSERT_FALSE(nextOf(acpA, 25, 23).empty());
    // The first wait has to outlast the server's 10 s delay. The gateway's copy belongs to the
    // same notice and needs only a short wait, and after that 2 s are enough to show that the
    // requester got none.
    EXPECT_TRUE(notice(acpB, 15000));
    EXPECT_TRUE(notice(gateway, 2000));
    EXPECT_FALSE(notice(acpA, 2000));

    ASSERT_TRUE(acpA.sendFrame(exposure(0)));
    ASSERT_FALSE(nextOf(acpA, 25, 23).empty());
    // Sent while the notice of acpA's request is still pending. If the server remembered just one
    // requester for both, one client would be left out or would get its own notice.
    ASSERT_TRUE(acpB.sendFrame(exposure(1)));
    ASSERT_FALSE(nextOf(acpB, 25, 23).empty());
    EXPECT_TRUE(notice(acpA, 15000));
    EXPECT_TRUE(notice(acpB, 15000));
    EXPECT_FALSE(notice(acpA, 2000));
    // One millisecond is enough, because a second notice would have arrived during the 2 s just
    // spent on acpA and would be waiting to be read.
    EXPECT_FALSE(notice(acpB, 1));
}

// --- network tables ---

Bytes segmentPart(bool first, size_t count, uint32_t base)
{
    Bytes m = header(115 + 36 * count, 15, 47, 3);
    m[14] = first ? 1 : 0;
    m[114] = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i) {
        out(m).u32(115 + 36 * i, base + 256 * static_cast<uint32_t>(i));
        out(m).u32(115 + 36 * i + 4, base + 256 * static_cast<uint32_t>(i) + 255);
        const std::string name = "seg" + std::to_string(i);
        std::memcpy(m.data() + 115 + 36 * i + 8, name.data(), name.size());
    }
    return m;
}

// One list size with the frames expected when it is read back. sizes and flags run in parallel,
// one element per frame.
struct SegmentCase {
    size_t total;
    std::vector<size_t> sizes;          // frame lengths
    std::vector<std::pair<int, int>> flags;  // (first, last) per frame
};

TEST_F(VotersBsiTables, SegmentListsComeInChunksOf64WithTheirFlags)
{
    Connection ct = loggedIn(700, "ct", 3);
    // A frame is 115 bytes plus 36 per segment: 64 segments give 2419, one gives 151 and none
    // gives 115. 64 still fits one frame, which carries both flags, and 65 is the first size that
    // needs a second. An empty list is answered with a bare head and not with silence.
    const SegmentCase cases[] = {
        {64, {2419}, {{1, 1}}},
        {65, {2419, 151}, {{1, 0}, {0, 1}}},
        {0, {115}, {{1, 1}}},
    };
    for (const SegmentCase& c : cases) {
        // A part marked as first starts a new list, so each case replaces the one before it, and
        // the last case sends an empty first part to clear the table. The answer is awaited before
        // the next part goes out.
        ASSERT_TRUE(ct.sendFrame(segmentPart(true, std::min<size_t>(c.total, 64), 0x0A000000)));
        ASSERT_FALSE(nextOf(ct, 15, 47).empty());
        if (c.total > 64) {
            ASSERT_TRUE(ct.sendFrame(segmentPart(false, c.total - 64, 0x0B000000)));
            ASSERT_FALSE(nextOf(ct, 15, 47).empty());
        }
        ASSERT_TRUE(ct.sendFrame(header(8, 15, 48, 3)));
        size_t seen = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const Bytes m = nextOf(ct, 15, 48);
            ASSERT_EQ(m.size(), c.sizes[i]) << c.total << " frame " << i;
            EXPECT_EQ(m[14], c.flags[i].first) << c.total;
            EXPECT_EQ(m[15], c.flags[i].second) << c.total;
            seen += m[114];
        }
        EXPECT_EQ(seen, c.total);
        EXPECT_TRUE(none(ct, 15, 48)) << c.total;
    }
}

// The neighbours messages need 124 bytes. The workstation a neighbours
// request names is the 16-bit id at 124: a request naming workstations that
// ends before it is refused, one that holds it is answered.
TEST_F(VotersBsiTables, ANeighboursRequestEndingBeforeItsWorkstationIdIsRefused)
{
    Connection ct = loggedIn(700, "ct", 3);
    ASSERT_TRUE(ct.sendFrame(header(123, 15, 35, 3)));
    EXPECT_TRUE(quietOf(ct, 15, 35)) << "a table request short of 124 bytes";
    ASSERT_TRUE(ct.sendFrame(header(124, 15, 35, 3)));
    EXPECT_FALSE(nextOf(ct, 15, 35).empty()) << "a table request of 124 bytes";
    // The three requests all count one workstation at 122 but end before, in the middle of and
    // right after its id. Only the last holds all of it. They are sent together, so the first
    // answer to arrive shows which one was taken.
    for (size_t length : {124, 125, 126}) {
        Bytes m = header(length, 15, 34, 3);
        out(m).u16(122, 1);
        if (length == 126) out(m).u16(124, 4000);
        ASSERT_TRUE(ct.sendFrame(m));
    }
    const Bytes reply = nextOf(ct, 15, 34);
    ASSERT_EQ(reply.size(), 126u) << "the short requests get no answer";
    // Workstation 4000 does not exist. An answer with -3 is still an answer, and that is what
    // separates the complete request from the two that are dropped.
    EXPECT_EQ(static_cast<int16_t>(in(reply).u16(22)), -3) << "no such workstation";
    EXPECT_TRUE(none(ct, 15, 34));
}

TEST_F(VotersBsiTables, AnEmptyMulticastProxyTableIsOneHeadWithBothFlags)
{
    // Emptied before the login so the table is known to be empty when it is asked for. The head
    // alone, 126 bytes, has both the first and the last flag set and a count of 0 at 124, so a
    // client can tell "nothing stored" from "more to come".
    exec("delete from multicast_proxy");
    Connection ct = loggedIn(700, "ct", 3);
    ASSERT_TRUE(ct.sendFrame(header(8, 15, 46, 3)));
    const Bytes m = nextOf(ct, 15, 46);
    ASSERT_EQ(m.size(), 126u);
    EXPECT_EQ(m[12], 1);
    EXPECT_EQ(m[13], 1);
    EXPECT_EQ(in(m).u16(124), 0);
}

// Card ids stand from 125, two bytes each. The count is a parameter of its own so that a test can
// announce more gateways than the frame carries.
Bytes loadOrder(const std::vector<uint16_t>& cards, uint32_t count)
{
    Bytes m = header(125 + 2 * cards.size(), 14, 30, 3);
    out(m).u32(119, count);
    out(m).u32(121, count);
    for (size_t i = 0; i < cards.size(); ++i) out(m).u16(125 + 2 * i, cards[i]);
    return m;
}

TEST_F(VotersBsiTables, LoadingAnEmptySpeedDialTableAnswers157AndSendsNothing)
{
    exec("delete from res_speed_dial");
    Connection ct = loggedIn(700, "ct", 3);
    Connection card;
    addCard(10, &card);
    ASSERT_TRUE(ct.sendFrame(loadOrder({10}, 1)));
    const Bytes ack = nextOf(ct, 14, 31);
    // The acknowledgement is 123 bytes and 3 for each card, written here as the full size for 1100
    // cards less the unused ones: 3423 - 3297 = 126 for one card.
    ASSERT_EQ(ack.size(), 3423u - 1099 * 3);
    EXPECT_EQ(ack[14], 157);
    EXPECT_TRUE(none(card, 14, 30));
}

TEST_F(VotersBsiTables, ALoadOrderForMoreGatewaysThanItCarriesIsRefused)
{
    Connection ct = loggedIn(700, "ct", 3);
    Connection card;
    addCard(10, &card);
    // 5000 is more than the 1100 cards the acknowledgement has room for, and 3 is a plausible
    // number that the frame does not back. Both must be refused without an answer and without an
    // order to the card that is named.
    ASSERT_TRUE(ct.sendFrame(loadOrder({10}, 5000)));
    EXPECT_TRUE(none(ct, 14, 31));
    ASSERT_TRUE(ct.sendFrame(loadOrder({10}, 3)));  // three announced, one carried
    EXPECT_TRUE(none(ct, 14, 31));
    EXPECT_TRUE(none(card, 14, 30));
}

TEST_F(VotersBsiTables, AStoredSpeedDialTableIsLoadedIntoTheOnlineGatewayOnly)
{
    exec("delete from res_speed_dial");
    Connection ct = loggedIn(700, "ct", 3);
    Connection card;
    addCard(10, &card);
    addCard(11, nullptr);
    addResource(300, 0, 10);
    // A speed dial table with one 109-byte entry: the count is at 120, the entry starts at 122 and
    // the resource id stands at 5 within it. The row has to be in the database before the load is
    // ordered, because the load is built from what is stored.
    Bytes set = header(122 + 109, 3, 49, 3);
    set[14] = 1;
    out(set).u16(120, 1);
    out(set).u32(122, 17);
    set[122 + 4] = 0;
    out(set).u16(122 + 5, 300);
    ASSERT_TRUE(ct.sendFrame(set));
    ASSERT_TRUE(eventually([&] { return number("select count(*) from res_speed_dial") == 1; }));

    ASSERT_TRUE(ct.sendFrame(loadOrder({10, 11, 12}, 3)));
    const Bytes ack = nextOf(ct, 14, 31);
    ASSERT_EQ(ack.size(), 3423u - 1097 * 3);
    EXPECT_EQ(ack[14], 0);
    // Card 10 is online, card 11 is in the card table without a connection and card 12 is in no
    // table, which gives 0, -9 and -45. Each 3-byte entry is the card id and a one-byte signed
    // result.
    const int8_t expected[] = {0, -9, -45};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<int8_t>(ack[123 + 3 * i + 2]), expected[i]) << i;
    const Bytes table = nextOf(card, 14, 30);
    ASSERT_EQ(table.size(), 122u + 109);
    EXPECT_EQ(in(table).u16(120), 1);
    // The client sent only the resource id. The server adds the name for the gateway, at 8 within
    // the entry.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.data()) + 122 + 8), "res300");
}

TEST_F(VotersBsiTables, ASpeedDialLoadAnswerReachesTheClientNamedWhereTheTableCarriedIt)
{
    exec("delete from res_speed_dial");
    Connection ct = loggedIn(700, "ct", 3);
    Connection card;
    addCard(10, &card);
    addResource(300, 0, 10);
    Bytes set = header(122 + 109, 3, 49, 3);
    set[14] = 1;
    out(set).u16(120, 1);
    out(set).u32(122, 17);
    out(set).u16(122 + 5, 300);
    ASSERT_TRUE(ct.sendFrame(set));
    ASSERT_TRUE(eventually([&] { return number("select count(*) from res_speed_dial") == 1; }));
    // The load order makes the server send the gateway a table that carries the asking client. The
    // test then works on that very frame, so the answer holds whatever the server put there and
    // not an address made up by the test.
    ASSERT_TRUE(ct.sendFrame(loadOrder({10}, 1)));
    ASSERT_FALSE(nextOf(ct, 14, 31).empty());
    Bytes answer = nextOf(card, 14, 30);
    ASSERT_EQ(answer.size(), 122u + 109);
    EXPECT_EQ(answer[15], 1);  // the last-part flag stands just before the requester
    // The gateway answers with the head it was sent and its own card id.
    answer[2] = 0;
    out(answer).u16(123, 10);
    ASSERT_TRUE(card.sendFrame(answer));
    const Bytes relayed = nextOf(ct, 14, 30);
    ASSERT_EQ(relayed.size(), answer.size());
}

// A replaced table's new version is dated as the client dated it (far from
// the server's clock here); the table's heads, the load answer and the load
// order all carry that date and the new version.
TEST_F(VotersBsiTables, AReplacedSpeedDialTableIsDatedAsTheClientDatedIt)
{
    exec("delete from res_speed_dial");
    Connection ct = loggedIn(700, "ct", 3);
    Connection card;
    addCard(10, &card);
    addResource(300, 0, 10);
    const uint32_t clientDate = 946771200;  // 2000-01-02 00:00:00 UTC
    Bytes set = header(122 + 109, 3, 49, 3);
    out(set).u32(8, clientDate);
    out(set).u16(12, 7);  // whatever the client held; the server numbers the version
    set[14] = 1;
    out(set).u16(120, 1);
    out(set).u32(122, 17);
    out(set).u16(122 + 5, 300);
    ASSERT_TRUE(ct.sendFrame(set));
    ASSERT_TRUE(eventually([&] { return number("select count(*) from res_speed_dial") == 1; }));
    // The server takes its version number from the rotating index, so the test reads it there and
    // compares every later message with it. The 7 the client sent must not appear in any of them.
    const long version = number("select table_index from table_rotate_index where table_name='speed_dial_versions'");
    ASSERT_GT(version, 0);
    EXPECT_EQ(number("select unix_timestamp(version_date) from res_speed_dial_versions where version_id=" +
                     std::to_string(version)),
              static_cast<long>(clientDate));

    // Date and version stand at 8 and 12 in the table's head, in the load answer and in the order
    // to the gateway. All three are compared, since each is a separate message the server fills
    // in.
    ASSERT_TRUE(ct.sendFrame(header(12, 3, 50, 3)));
    const Bytes table = nextOf(ct, 3, 50);
    ASSERT_EQ(table.size(), 122u + 109);
    EXPECT_EQ(in(table).u32(8), clientDate);
    EXPECT_EQ(in(table).u16(12), version);

    ASSERT_TRUE(ct.sendFrame(loadOrder({10}, 1)));
    const Bytes ack = nextOf(ct, 14, 31);
    ASSERT_GT(ack.size(), 14u);
    EXPECT_EQ(ack[14], 0);
    EXPECT_EQ(in(ack).u32(8), clientDate);
    EXPECT_EQ(in(ack).u16(12), version);
    const Bytes order = nextOf(card, 14, 30);
    ASSERT_EQ(order.size(), 122u + 109);
    EXPECT_EQ(in(order).u32(8), clientDate);
    EXPECT_EQ(in(order).u16(12), version);
}

// --- voters' radio check after a logical report ---

TEST_F(VotersBsiTables, ALogicalReportsBrokenVoterLinksRaiseAlarm147AndAreRecorded)
{
    exec("delete from voter_res_corrupt");
    exec("delete from wexl_alarms");
    Connection card;
    addCard(10, &card);
    addResource(100, 9, 10);  // a voter holding none of the radios below
    addResource(200, 0, 10);
    addResource(201, 0, 10);
    // The logical report has its card at 32, the number of pairs at 34 and then 4 bytes per pair,
    // the radio followed by the voter it says it is under.
    Bytes report = header(113, 5, 35, 0);
    out(report).u16(32, 10);
    report[34] = 2;
    out(report).u16(35, 200);  // radio 200 under voter 999, which does not exist
    out(report).u16(37, 999);
    out(report).u16(39, 201);  // radio 201 under voter 100, which does not hold it
    out(report).u16(41, 100);
    ASSERT_TRUE(card.sendFrame(report));

    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_alarms where alarm_type=147 and alarm_description="
                      "'Corrupted connection between voter <999> and voting node radio <res200>'") == 1;
    }));
    // Voter 100 exists, so the alarm can show its name, while the missing voter above appears by
    // its number. A radio does have its name in both.
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_alarms where alarm_type=147 and alarm_description="
                      "'Corrupted connection between voter <res100> and voting node radio <res201>'") == 1;
    }));
    EXPECT_TRUE(eventually(
        [&] { return number("select count(*) from voter_res_corrupt where voter_id=100 and res_id=201") == 1; }));
    // Only the pair whose voter exists is recorded as corrupt; the one under 999 raises the alarm
    // and leaves no row. The check above has already waited for the row, so a second one would
    // point to the other pair.
    EXPECT_EQ(number("select count(*) from voter_res_corrupt"), 1);
    EXPECT_TRUE(eventuallyOnHandler([&] { return resource(201).voterId == htons(100); }));
    // The radio keeps the voter it reported even though the link is broken. The report is what the
    // gateway really does, so memory follows it, and the alarm tells of the mismatch.
    EXPECT_EQ(onHandler([&] { return resource(200).voterId; }), htons(999));
}

TEST_F(VotersBsiTables, ALogicalReportWhoseVoterHoldsTheRadioRaisesNoAlarm)
{
    exec("delete from wexl_alarms");
    Connection card;
    addCard(10, &card);
    addResource(100, 9, 10);
    addResource(200, 0, 10);
    // The voter holds the radio in memory, which is what the report is checked against. This is
    // the one difference from the broken links in the test above.
    resource(100).voterRadios[htons(200)] = &resource(200);
    Bytes report = header(113, 5, 35, 0);
    out(report).u16(32, 10);
    report[34] = 1;
    out(report).u16(35, 200);
    out(report).u16(37, 100);
    ASSERT_TRUE(card.sendFrame(report));
    // Waiting for the reported voter shows that the report has been handled. Only then does an
    // alarm count of 0 mean anything.
    EXPECT_TRUE(eventuallyOnHandler([&] { return resource(200).voterId == htons(100); }));
    EXPECT_TRUE(none(card, 11, 8));
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type=147"), 0);
}

// --- radio alias databases ---

class AliasDbs : public VotersBsiTables {
protected:
    void SetUp() override
    {
        VotersBsiTables::SetUp();
        exec("delete from radio_alias_db_versions");
        exec("delete from radio_active_alias_db");
        tree_.dir("home/wexl/RadioPhoneBook");
    }
    // The one layout for install (5), modify (7) and remove (6): date at 113, name at 117, user at
    // 150 and description at 170, with the result at 12 in the answer. The name is cut to 19
    // characters.
    static Bytes versionMsg(uint8_t id, const std::string& name)
    {
        Bytes m = header(314, 23, id, 3);
        out(m).u32(113, 1700000000);
        std::memcpy(m.data() + 117, name.data(), std::min<size_t>(name.size(), 19));
        std::memcpy(m.data() + 150, "ct", 2);
        std::memcpy(m.data() + 170, "a book", 6);
        return m;
    }
    long versions(const std::string& name)
    {
        return number("select count(*) from radio_alias_db_versions where ver_name='" + name + "'");
    }
    TempTree tree_;  // made the root before the server's threads start
};

TEST_F(AliasDbs, IllegalNamesAreAnsweredMinus27AndNothingIsStoredOrRemoved)
{
    Connection ct = loggedIn(700, "ct", 3);
    // Both targets really exist, so the names are refused for what they are and not because
    // nothing is there. "../x" from the phone book folder leads to home/wexl/x, and a remove that
    // followed it would take the file "keep" with it.
    tree_.file("home/wexl/x/keep", "data");
    tree_.file("home/wexl/RadioPhoneBook/a;b", "data");
    for (const char* name : {"../x", "a;b", "..", ".", "a/b", ""}) {
        // Every name is tried with install, modify and remove, because each of them has to check
        // the name itself.
        for (uint8_t id : {5, 7, 6}) {
            ASSERT_TRUE(ct.sendFrame(versionMsg(id, name)));
            const Bytes reply = nextOf(ct, 23, id);
            ASSERT_EQ(reply.size(), 314u) << name << " " << int{id};
            EXPECT_EQ(static_cast<int8_t>(reply[12]), -27) << name << " " << int{id};
        }
        EXPECT_EQ(number("select count(*) from radio_alias_db_versions"), 0) << name;
    }
    EXPECT_TRUE(tree_.exists("home/wexl/x/keep"));
    EXPECT_TRUE(tree_.exists("home/wexl/RadioPhoneBook/a;b"));
}

TEST_F(AliasDbs, AVersionIsInstalledModifiedAndRemovedWithItsFolder)
{
    Connection ct = loggedIn(700, "ct", 3);
    // The folder is there before the install, as if the files had been copied first. It holds a
    // file, so the remove at the end has to clear a folder that isn't empty. The phone book folder
    // around it must stay.
    tree_.file("home/wexl/RadioPhoneBook/book-1.2/alias.data", "data");
    ASSERT_TRUE(ct.sendFrame(versionMsg(5, "book-1.2")));
    Bytes reply = nextOf(ct, 23, 5);
    ASSERT_EQ(reply.size(), 314u);
    EXPECT_EQ(reply[12], 0);
    EXPECT_EQ(versions("book-1.2"), 1);

    Bytes modify = versionMsg(7, "book-1.2");
    std::memcpy(modify.data() + 170, "new words", 9);
    ASSERT_TRUE(ct.sendFrame(modify));
    reply = nextOf(ct, 23, 7);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[12], 0);
    EXPECT_EQ(number("select count(*) from radio_alias_db_versions where ver_description='new words'"), 1);

    ASSERT_TRUE(ct.sendFrame(versionMsg(6, "book-1.2")));
    reply = nextOf(ct, 23, 6);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[12], 0);
    EXPECT_EQ(versions("book-1.2"), 0);
    EXPECT_FALSE(tree_.exists("home/wexl/RadioPhoneBook/book-1.2"));
    EXPECT_TRUE(tree_.exists("home/wexl/RadioPhoneBook"));
}

TEST_F(AliasDbs, AVersionWhoseFolderWasDeletedVanishesFromTheNextList)
{
    Connection ct = loggedIn(700, "ct", 3);
    tree_.dir("home/wexl/RadioPhoneBook/kept");
    tree_.dir("home/wexl/RadioPhoneBook/gone");
    for (const char* name : {"gone", "kept"}) {
        ASSERT_TRUE(ct.sendFrame(versionMsg(5, name)));
        ASSERT_FALSE(nextOf(ct, 23, 5).empty());
    }
    ASSERT_EQ(number("select count(*) from radio_alias_db_versions"), 2);
    // rmdir removes empty directories only, and tree_.dir made this one empty. The row is left
    // behind on purpose, so that the version has a row but no folder when the list is asked for.
    rmdir(tree_.path("home/wexl/RadioPhoneBook/gone").c_str());

    ASSERT_TRUE(ct.sendFrame(header(8, 23, 8, 3)));
    const Bytes list = nextOf(ct, 23, 8);
    ASSERT_EQ(list.size(), 116u + 201);
    EXPECT_EQ(list[12], 1);
    EXPECT_EQ(list[13], 1);
    EXPECT_EQ(in(list).u16(114), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data()) + 116 + 4), "kept");
    // Asking for the list also tidies the table: the row without a folder is deleted and not
    // merely left out of the answer.
    EXPECT_EQ(versions("gone"), 0);
    EXPECT_EQ(versions("kept"), 1);
}

// Rows an earlier release stored under names that 23/5 refuses now keep
// their place while their folder is there; a name that would reach past one
// entry of the folder has none.
TEST_F(AliasDbs, StoredVersionsStayWhileTheirFolderIsThere)
{
    Connection ct = loggedIn(700, "ct", 3);
    tree_.dir("home/wexl/RadioPhoneBook/old book");
    tree_.dir("home/wexl/RadioPhoneBook/a;b");
    tree_.file("home/wexl/x/keep", "data");
    const struct {
        const char* name;
        bool kept;
    } rows[] = {{"old book", true}, {"a;b", true}, {"gone book", false}, {"../x", false}, {"..", false}};
    unsigned id = 1;
    // The rows are written directly to the table, since 23/5 would refuse such names. The id grows
    // with each row.
    for (const auto& row : rows)
        exec("insert into radio_alias_db_versions (ver_id, ver_name, last_modified_at) values (" +
             std::to_string(id++) + ", '" + row.name + "', now())");
    ASSERT_TRUE(ct.sendFrame(header(8, 23, 8, 3)));
    const Bytes list = nextOf(ct, 23, 8);
    ASSERT_EQ(list.size(), 116u + 2 * 201);
    EXPECT_EQ(in(list).u16(114), 2);
    // A set, because the test asks which names are listed and not in which order they come.
    std::set<std::string> listed;
    for (size_t i = 0; i < 2; ++i) listed.insert(reinterpret_cast<const char*>(list.data()) + 116 + 201 * i + 4);
    for (const auto& row : rows) {
        EXPECT_EQ(listed.count(row.name), row.kept ? 1u : 0u) << row.name;
        EXPECT_EQ(versions(row.name), row.kept ? 1 : 0) << row.name;
    }
    EXPECT_TRUE(tree_.exists("home/wexl/x/keep"));
}

TEST_F(AliasDbs, ListsOfMoreThan24ComeInChunksAndAnEmptyOneIsItsHead)
{
    Connection ct = loggedIn(700, "ct", 3);
    ASSERT_TRUE(ct.sendFrame(header(8, 23, 8, 3)));
    Bytes list = nextOf(ct, 23, 8);
    ASSERT_EQ(list.size(), 116u);
    EXPECT_EQ(list[12], 1);
    EXPECT_EQ(list[13], 1);
    for (int i = 0; i < 25; ++i)
        exec("insert into radio_active_alias_db (res_id, adbname) values (" + std::to_string(1000 + i) + ", 'b')");
    ASSERT_TRUE(ct.sendFrame(header(8, 23, 2, 3)));
    list = nextOf(ct, 23, 2);
    // A frame is 116 bytes and 190 per entry. 24 entries make 116 + 4560 = 4676, so the 25th row
    // goes into a second frame, and the flags at 12 and 13 mark the first and the last one.
    ASSERT_EQ(list.size(), 4676u);
    EXPECT_EQ(list[12], 1);
    EXPECT_EQ(list[13], 0);
    EXPECT_EQ(in(list).u16(114), 24);
    list = nextOf(ct, 23, 2);
    ASSERT_EQ(list.size(), 116u + 190);
    EXPECT_EQ(list[12], 0);
    EXPECT_EQ(list[13], 1);
    EXPECT_EQ(in(list).u16(114), 1);
}

// Date at 13, name at 17, count at 94 and 4-byte entries from 198, a resource id and a second
// value at 200. That value is 7 here so that a result of 0 in the same place of the answer is seen
// to come from the server.
Bytes downloadRequest(const std::string& name, const std::vector<uint16_t>& resources)
{
    Bytes m = header(198 + 4 * resources.size(), 23, 3, 3);
    out(m).u32(13, 1700000000);
    std::memcpy(m.data() + 17, name.data(), name.size());
    out(m).u32(94, static_cast<uint32_t>(resources.size()));
    for (size_t i = 0; i < resources.size(); ++i) {
        out(m).u16(198 + 4 * i, resources[i]);
        out(m).u16(200 + 4 * i, 7);
    }
    return m;
}

TEST_F(AliasDbs, ADownloadGoesToTheOnlineGatewayOnlyAndItsAnswerComesBack)
{
    Connection ct = loggedIn(700, "ct", 3);
    Connection card;
    addCard(10, &card);
    addCard(11, nullptr);
    addResource(300, 0, 10);
    addResource(301, 0, 11);
    // One radio on an online card, one unknown and one on an offline card. The order to the
    // gateway shrinks to the first, 198 + 4 = 202 bytes, while the client's answer keeps all three
    // with 0, -3 and -9.
    ASSERT_TRUE(ct.sendFrame(downloadRequest("book", {300, 999, 301})));

    Bytes order = nextOf(card, 23, 3);
    ASSERT_EQ(order.size(), 202u);
    EXPECT_EQ(order[12], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(order.data()) + 17), "book");
    EXPECT_EQ(in(order).u32(13), 1700000000u);
    EXPECT_EQ(in(order).u32(90), static_cast<uint32_t>(serverSocketOf(ct)));
    EXPECT_EQ(in(order).u32(94), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(order.data()) + 98 + 4), "wexl");
    EXPECT_EQ(in(order).u16(198), 300);
    EXPECT_EQ(in(order).u16(200), 7);
    EXPECT_TRUE(none(card, 23, 3));

    const Bytes reply = nextOf(ct, 23, 4);
    ASSERT_EQ(reply.size(), 198u + 12);
    const int16_t results[] = {0, -3, -9};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<int16_t>(in(reply).u16(200 + 4 * i)), results[i]) << i;

    // The gateway returns the order with source 0 and result 0 in the entry. Only this answer
    // makes the version the radio's active one; sending the order alone does not.
    order[2] = 0;
    out(order).u16(200, 0);
    ASSERT_TRUE(card.sendFrame(order));
    const Bytes answer = nextOf(ct, 23, 3);
    ASSERT_EQ(answer.size(), 202u);
    EXPECT_TRUE(eventually([&] { return number("select count(*) from radio_active_alias_db where res_id=300 and adbname='book'") == 1; }));
}

TEST_F(AliasDbs, ADownloadOfAnIllegalNameReachesNoGateway)
{
    Connection ct = loggedIn(700, "ct", 3);
    Connection card;
    addCard(10, &card);
    addResource(300, 0, 10);
    // Radio 300 is online and known, so the name is all that can be wrong. Its entry is answered
    // with -27, and the gateway hears nothing.
    for (const char* name : {"../../etc", "a b"}) {
        ASSERT_TRUE(ct.sendFrame(downloadRequest(name, {300})));
        const Bytes reply = nextOf(ct, 23, 4);
        ASSERT_FALSE(reply.empty()) << name;
        EXPECT_EQ(static_cast<int16_t>(in(reply).u16(200)), -27) << name;
    }
    EXPECT_TRUE(none(card, 23, 3));
}

TEST_F(AliasDbs, AnAnswerForAnotherCardsRadioIsRefused)
{
    Connection ct = loggedIn(700, "ct", 3);
    Connection card;
    Connection other;
    addCard(10, &card);
    addCard(12, &other);
    addResource(300, 0, 10);
    ASSERT_TRUE(ct.sendFrame(downloadRequest("book", {300})));
    Bytes order = nextOf(card, 23, 3);
    ASSERT_EQ(order.size(), 202u);
    order[2] = 0;
    // The frame is a true order with the right requester and radio, returned by the wrong gateway.
    // Card 12 does not own radio 300, so neither the client nor the table may change.
    ASSERT_TRUE(other.sendFrame(order));
    EXPECT_TRUE(none(ct, 23, 3));
    EXPECT_EQ(number("select count(*) from radio_active_alias_db"), 0);
}

// --- BSI resources ---

TEST_F(VotersBsiTables, BsiResourcesAreAddedModifiedAndRemovedWithTheirResultsAfterTheUri)
{
    exec("delete from bsi_resources");
    exec("delete from bsi_removed_resources");
    exec("delete from wexl_alarms");
    Connection ct = loggedIn(700, "ct", 3);
    // Add (11) and remove (13) share this layout: system at 12, URI at 14 and the result at 1039,
    // after a URI field of 1025 bytes.
    auto addRemove = [](uint8_t id, const std::string& uri) {
        Bytes m = header(1297, 25, id, 3);
        out(m).u16(12, 4);
        std::memcpy(m.data() + 14, uri.data(), uri.size());
        return m;
    };
    struct Step {
        uint8_t id;
        const char* uri;
        int16_t result;
        long rows;
    };
    // The steps build on each other. The first add stores the URI, the second finds it there and
    // is answered -132 with the one row kept, and the remove leaves none. The two alarms awaited
    // afterwards are those of the first add and the remove, so the refused one raises none.
    for (const Step& step : {Step{11, "sip:a@bsi", 0, 1}, Step{11, "sip:a@bsi", -132, 1}, Step{13, "sip:a@bsi", 0, 0}}) {
        ASSERT_TRUE(ct.sendFrame(addRemove(step.id, step.uri)));
        const Bytes reply = nextOf(ct, 25, step.id);
        ASSERT_EQ(reply.size(), 1297u);
        EXPECT_EQ(static_cast<int16_t>(in(reply).u16(1039)), step.result) << int{step.id};
        EXPECT_EQ(number("select count(*) from bsi_resources where bsi_id=4 and resource_uri='sip:a@bsi'"), step.rows);
    }
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_alarms where alarm_type in (140, 141)") == 2;
    }));

    ASSERT_TRUE(ct.sendFrame(addRemove(11, "sip:b@bsi")));
    ASSERT_FALSE(nextOf(ct, 25, 11).empty());
    // A modify holds two URI fields, the old one at 14 and the new one at 1039. That moves the
    // result to 1039 + 1025 = 2064.
    Bytes modify = header(2322, 25, 12, 3);
    out(modify).u16(12, 4);
    std::memcpy(modify.data() + 14, "sip:b@bsi", 9);
    std::memcpy(modify.data() + 1039, "sip:c@bsi", 9);
    ASSERT_TRUE(ct.sendFrame(modify));
    const Bytes reply = nextOf(ct, 25, 12);
    ASSERT_EQ(reply.size(), 2322u);
    EXPECT_EQ(in(reply).u16(2064), 0);
    EXPECT_EQ(number("select count(*) from bsi_resources where resource_uri='sip:c@bsi'"), 1);
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_alarms where alarm_type=142 and alarm_description="
                      "'BSI Resource <sip:b@bsi> was modified to <sip:c@bsi> by user ct'") == 1;
    }));
}


// Alarms 140 and 141 show at most 140 characters of the URI, alarm 142 at
// most 70 of each; a longer URI is cut there and followed by "...".
struct ShownUriCase {
    const char* name;
    uint8_t id;  // 11 add, 13 remove, 12 modify
    std::string uri, renamed;
    int code;
    std::string text;
    // GoogleTest calls this to show the parameter; without it a failure would print the bytes of
    // the structure.
    friend void PrintTo(const ShownUriCase& c, std::ostream* os) { *os << c.name; }
};
class ShownUris : public VotersBsiTables, public ::testing::WithParamInterface<ShownUriCase> {};

TEST_P(ShownUris, AreCutToTheirAlarmsRoom)
{
    const ShownUriCase& c = GetParam();
    exec("delete from bsi_resources");
    exec("delete from bsi_removed_resources");
    exec("delete from wexl_alarms");
    // A remove or a modify needs the URI to be stored already, so it is inserted directly, without
    // raising an alarm of its own.
    if (c.id != 11) exec("insert into bsi_resources (bsi_id, resource_uri, last_modify) values (4, '" + c.uri + "', now())");
    Connection ct = loggedIn(700, "ct", 3);
    Bytes m = c.id == 12 ? header(2322, 25, 12, 3) : header(1297, 25, c.id, 3);
    out(m).u16(12, 4);
    std::memcpy(m.data() + 14, c.uri.data(), c.uri.size());
    if (c.id == 12) std::memcpy(m.data() + 1039, c.renamed.data(), c.renamed.size());
    ASSERT_TRUE(ct.sendFrame(m));
    const Bytes reply = nextOf(ct, 25, c.id);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(in(reply).u16(c.id == 12 ? 2064 : 1039), 0);
    ASSERT_TRUE(eventually([&] { return alarms(c.code) == 1; }));
    EXPECT_EQ(alarmText(c.code), c.text);
    exec("delete from bsi_resources");
    exec("delete from bsi_removed_resources");
}

// "sip:" counts as 4 characters, so the lengths are 140, 141, 70 and 71: for each limit the
// longest URI shown whole and the shortest one that is cut. Each has its own letter, so that a
// mix-up of old and new shows in the text.
const std::string kUri140 = "sip:" + std::string(136, 'a');
const std::string kUri141 = "sip:" + std::string(137, 'b');
const std::string kUri70 = "sip:" + std::string(66, 'c');
const std::string kUri71 = "sip:" + std::string(67, 'd');

// Each expected text is built from the same constants: the whole URI at the limit, its first 140
// or 70 characters and "..." one above it. The two modify cases put the long URI once on each
// side, which shows that the two are cut separately. The last argument names the tests after the
// cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownUris,
    ::testing::Values(
        ShownUriCase{"add140", 11, kUri140, "", 140, "BSI Resource <" + kUri140 + "> was added to the system by user ct"},
        ShownUriCase{"add141", 11, kUri141, "", 140,
                     "BSI Resource <" + kUri141.substr(0, 140) + "...> was added to the system by user ct"},
        ShownUriCase{"remove141", 13, kUri141, "", 141,
                     "BSI Resource <" + kUri141.substr(0, 140) + "...> was removed from the system by user ct"},
        ShownUriCase{"modify71to70", 12, kUri71, kUri70, 142,
                     "BSI Resource <" + kUri71.substr(0, 70) + "...> was modified to <" + kUri70 + "> by user ct"},
        ShownUriCase{"modify70to71", 12, kUri70, kUri71, 142,
                     "BSI Resource <" + kUri70 + "> was modified to <" + kUri71.substr(0, 70) + "...> by user ct"}),
    [](const ::testing::TestParamInfo<ShownUriCase>& i) { return std::string(i.param.name); });


// --- BSI resource lists ---

// 25/14 or 25/15 for system 4 with one packed record per URI.
Bytes resourceList(uint8_t id, const std::vector<std::string>& uris, uint16_t noAlarms = 0)
{
    Bytes list;
    for (const std::string& uri : uris) {
        const size_t n = 4 + uri.size() + 1;
        list.push_back(static_cast<uint8_t>(n >> 8));
        list.push_back(static_cast<uint8_t>(n));
        list.insert(list.end(), 4, 0);
        list.insert(list.end(), uri.begin(), uri.end());
        list.push_back(0);
    }
    Bytes m = header(120 + list.size(), 25, id, 3);
    out(m).u16(12, noAlarms);
    out(m).u16(14, 4);
    out(m).u16(116, static_cast<uint16_t>(uris.size()));
    out(m).u16(118, static_cast<uint16_t>(list.size()));
    std::copy(list.begin(), list.end(), m.begin() + 120);
    return m;
}

// The (result, URI) pairs of a packed list of 1029-byte resource records.
std::vector<std::pair<int16_t, std::string>> resourceResults(const Bytes& m)
{
    std::vector<std::pair<int16_t, std::string>> out;
    size_t at = 120;
    for (uint16_t i = 0; i < in(m).u16(116) && at + 2 <= m.size(); ++i) {
        const size_t n = in(m).u16(at);
        out.emplace_back(static_cast<int16_t>(in(m).u16(at + 2)),
                         std::string(reinterpret_cast<const char*>(m.data()) + at + 6));
        at += 2 + n;
    }
    return out;
}

// Both the stored and the removed lists are emptied before and after each test. Clients without a
// version report get them at login, so rows left over would change the number of frames these
// tests count.
class BsiLists : public VotersBsiTables {
protected:
    void SetUp() override
    {
        VotersBsiTables::SetUp();
        clear();
    }
    void TearDown() override
    {
        clear();
        VotersBsiTables::TearDown();
    }
    void clear()
    {
        for (const char* t : {"bsi_resources", "bsi_removed_resources", "bsi_systems", "bsi_removed_systems",
                              "wexl_alarms"})
            exec(std::string("delete from ") + t);
    }
};

TEST_F(BsiLists, AListIsAddedWithAResultPerRecordAndReplacedWhole)
{
    Connection ct = loggedIn(700, "ct", 3);
    Connection acp = loggedIn(701, "acp", 6);
    // The third record repeats the first, so the duplicate arises within the message itself. It
    // gets -132, the other two are stored, and the list is not refused as a whole.
    const Bytes add = resourceList(14, {"sip:x@bsi", "sip:y@bsi", "sip:x@bsi"});
    ASSERT_TRUE(ct.sendFrame(add));
    const Bytes reply = nextOf(ct, 25, 14);
    ASSERT_EQ(reply.size(), add.size());
    EXPECT_EQ(reply[3], 6);
    const auto results = resourceResults(reply);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], std::make_pair(int16_t{0}, std::string("sip:x@bsi")));
    EXPECT_EQ(results[1], std::make_pair(int16_t{0}, std::string("sip:y@bsi")));
    EXPECT_EQ(results[2], std::make_pair(int16_t{-132}, std::string("sip:x@bsi")));
    EXPECT_EQ(number("select count(*) from bsi_resources where bsi_id=4"), 2);
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_alarms where alarm_type=140 and alarm_description="
                      "'BSI Resource <sip:y@bsi> was added by user ct'") == 1 &&
               number("select count(*) from wexl_alarms where alarm_type=140") == 2;
    }));
    // The other configuration client is told; the sender is answered only.
    EXPECT_FALSE(nextOf(acp, 3, 31).empty());
    EXPECT_TRUE(none(ct, 3, 31));

    // 25/15 puts one new URI in place of the two stored ones, which move to the removed table. The
    // third argument sets the flag that holds back the alarms, so the alarm count stays at the 2
    // from before.
    ASSERT_TRUE(ct.sendFrame(resourceList(15, {"sip:z@bsi"}, 1)));
    const Bytes replaced = nextOf(ct, 25, 15);
    ASSERT_EQ(resourceResults(replaced).size(), 1u);
    EXPECT_EQ(resourceResults(replaced)[0].first, 0);
    EXPECT_EQ(number("select count(*) from bsi_resources where bsi_id=4"), 1);
    EXPECT_EQ(number("select count(*) from bsi_resources where resource_uri='sip:z@bsi'"), 1);
    EXPECT_EQ(number("select count(*) from bsi_removed_resources where bsi_id=4"), 2);
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type=140"), 2);  // the flag at 12 holds it back
}

TEST_F(BsiLists, TheAddAlarmShowsAtMost140CharactersOfTheUri)
{
    Connection ct = loggedIn(700, "ct", 3);
    // One URI just over the limit and one just on it go into the same list, so each record has to
    // be cut by its own length.
    const std::string longUri = "sip:" + std::string(137, 'l');  // 141 characters
    const std::string shortUri = "sip:" + std::string(136, 's');  // 140 characters
    ASSERT_TRUE(ct.sendFrame(resourceList(14, {longUri, shortUri})));
    ASSERT_FALSE(nextOf(ct, 25, 14).empty());
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_alarms where alarm_type=140 and alarm_description='BSI Resource <" +
                      longUri.substr(0, 140) + "...> was added by user ct'") == 1 &&
               number("select count(*) from wexl_alarms where alarm_type=140 and alarm_description='BSI Resource <" +
                      shortUri + "> was added by user ct'") == 1;
    }));
}

TEST_F(BsiLists, AListWhoseRecordsRunPastTheMessageIsRefused)
{
    Connection ct = loggedIn(700, "ct", 3);
    struct Case {
        const char* name;
        void (*edit)(Bytes&);
    };
    // The valid message holds two elements of 16 bytes, 32 in all. The cases break one field each:
    // a count of 3 for two records, a list length of 20 that ends inside the second record, and a
    // first record of 900 bytes in a list of 32.
    const Case cases[] = {
        {"count above the records", [](Bytes& m) { out(m).u16(116, 3); }},
        {"list length short of the records", [](Bytes& m) { out(m).u16(118, 20); }},
        {"record length past the list", [](Bytes& m) { out(m).u16(120, 900); }},
    };
    for (const Case& c : cases) {
        Bytes m = resourceList(14, {"sip:p@bsi", "sip:q@bsi"});
        c.edit(m);
        ASSERT_TRUE(ct.sendFrame(m));
        // Nothing is stored even where the first record was whole, so the list is checked to its
        // end before any of it is used.
        EXPECT_TRUE(none(ct, 25, 14)) << c.name;
        EXPECT_EQ(number("select count(*) from bsi_resources"), 0) << c.name;
    }
}

TEST_F(BsiLists, AnOlderClientsLoginCarriesTheSystemsAndResourcesWhole)
{
    exec("insert into bsi_systems (bsi_id, bsi_name, sbc_ip, sbc_port, last_modify) values "
         "(4, 'North BSI', '10.9.0.4', 5060, now()), (5, 'South BSI', '10.9.0.5', 5061, now())");
    // Seven URIs of 700 characters: six fill one list of at most 4700 bytes.
    for (int i = 0; i < 7; ++i)
        exec("insert into bsi_resources (bsi_id, resource_uri, last_modify) values (4, concat('sip:" +
             std::to_string(i) + "', repeat('u', 696)), now())");
    std::vector<Bytes> got;
    // Version 0 sends no version report, which is how the server knows an older client.
    Connection ct = loggedIn(700, "ct", 3, 0, got);
    std::vector<Bytes> bsi;
    size_t firstResourceList = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i][0] == 25) bsi.push_back(got[i]);
        if (got[i][0] == 3 && got[i][1] == 19 && firstResourceList == got.size()) firstResourceList = i;
    }
    ASSERT_EQ(bsi.size(), 3u);
    EXPECT_EQ(bsi[0][1], 16);
    // 47 systems of 88 bytes would fill the 4472; with two the frame is 336 + 176 = 512 bytes. The
    // second system starts at 424, and its address at 42 within it reads 10.9.0.5.
    ASSERT_EQ(bsi[0].size(), 4472u - 45 * 88);
    EXPECT_EQ(bsi[0][335], 2);
    EXPECT_EQ(in(bsi[0]).text(338, 40), "North BSI");
    EXPECT_EQ(in(bsi[0]).u32(336 + 88 + 42), 0x0A090005u);
    EXPECT_EQ(in(bsi[0]).text(19, 16), "ct");

    // The list that begins the series is 25/19 and the one that goes on with it is 25/20. The flag
    // at 79 is set on the last of them only, so the client knows when it has everything.
    EXPECT_EQ(bsi[1][1], 19);
    EXPECT_EQ(in(bsi[1]).u16(184), 6);
    EXPECT_EQ(bsi[1][79], 0);
    EXPECT_EQ(bsi[1].size(), 188u + in(bsi[1]).u16(186));
    EXPECT_LE(in(bsi[1]).u16(186), 4700);
    EXPECT_EQ(bsi[2][1], 20);
    EXPECT_EQ(in(bsi[2]).u16(184), 1);
    EXPECT_EQ(bsi[2][79], 1);
    // Within a record the URI follows 2 bytes of length and 10 more of fixed data. The seventh
    // URI, number 6, is the one left for the second list.
    EXPECT_EQ(in(bsi[2]).text(188 + 2 + 10, kToFrameEnd), "sip:6" + std::string(696, 'u'));
    for (const Bytes& m : bsi) EXPECT_EQ(m[3], 3);
}

TEST_F(BsiLists, AVersion4LoginCarriesNoWholeBsiLists)
{
    exec("insert into bsi_systems (bsi_id, bsi_name, last_modify) values (4, 'North BSI', now())");
    std::vector<Bytes> got;
    // The same login as above apart from the reported version 4, and not one frame of group 25
    // comes with it.
    Connection ct = loggedIn(700, "ct", 3, 4, got);
    for (const Bytes& m : got) EXPECT_NE(m[0], 25) << int{m[1]};
}

TEST_F(BsiLists, AnUpdateWithTheListFlagSendsTheGatewayTheWholeResourceList)
{
    exec("insert into bsi_resources (bsi_id, resource_uri, last_modify) values (4, 'sip:r@bsi', now())");
    Connection acp = loggedIn(701, "acp", 6);
    Connection card;
    addCard(10, &card);
    addResource(100, 0, 10);
    // An exposure update with byte 22 set. The client gets its answer as 25/28 with a result per
    // entry, and the gateway gets the resource list 25/19 in place of the update itself.
    Bytes m = header(161 + 7, 25, 26, 6);
    m[22] = 1;
    out(m).u32(157, 1);
    out(m).u16(161, 100);
    ASSERT_TRUE(acp.sendFrame(m));
    const Bytes reply = nextOf(acp, 25, 28);
    ASSERT_EQ(reply.size(), 168u);
    EXPECT_EQ(in(reply).u16(161 + 3), 0);
    const Bytes list = nextOf(card, 25, 19);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[3], 0);
    EXPECT_EQ(list[18], 2);
    // The list carries the asking client at 80, so that the gateway's later answer can be led back
    // to it.
    EXPECT_EQ(in(list).u32(80), static_cast<uint32_t>(serverSocketOf(acp)));
    EXPECT_EQ(in(list).u16(184), 1);
    EXPECT_EQ(in(list).text(188 + 2 + 10, kToFrameEnd), "sip:r@bsi");
    EXPECT_TRUE(none(card, 25, 26));
}

TEST_F(BsiLists, AnOlderClientsLoginWithATimeCarriesTheChangesAndRemovalsFirst)
{
    addCardRows(940);
    // Two resources that differ only in bsi_enabled. 3/36 lists the disabled ones, so 9401 must be
    // in it and 9402 must not.
    exec("insert into res_element (res_id, res_name, res_type, card_id, bsi_enabled) values "
         "(9401, 'hidden', 1, 940, 0), (9402, 'shown', 1, 940, 1)");
    exec("insert into bsi_systems (bsi_id, bsi_name, last_modify) values (4, 'North BSI', now())");
    exec("insert into bsi_removed_systems (bsi_id, removed_at) values (7, now())");
    exec("insert into bsi_removed_resources (bsi_id, resource_uri, removed_at) values (7, 'sip:gone@bsi', now())");
    // One hour back on the database's own clock. The rows above are dated now(), so all of them
    // count as changed or removed since then.
    loginSince_ = static_cast<uint32_t>(number("select unix_timestamp() - 3600"));
    std::vector<Bytes> got;
    Connection ct = loggedIn(700, "ct", 3, 0, got);
    // Done right after the login and before the checks, so that a failing one doesn't leave card
    // 940 behind.
    removeCardRows(940);

    std::vector<std::pair<uint8_t, uint8_t>> order;
    for (const Bytes& m : got)
        if ((m[0] == 25) || (m[0] == 3 && m[1] == 36)) order.emplace_back(m[0], m[1]);
    // Changes and removals go before the whole lists. 25/18 holds the removed system 7 and 25/21
    // the removed URI, and the whole lists 25/16 and 25/19 close the series.
    const std::vector<std::pair<uint8_t, uint8_t>> expected{{3, 36}, {25, 18}, {25, 17}, {25, 21}, {25, 16}, {25, 19}};
    EXPECT_EQ(order, expected);
    for (const Bytes& m : got) {
        if (m[0] == 3 && m[1] == 36) {
            const uint16_t n = in(m).u16(128);
            // 130 bytes and 2 per id, written as the full size for 2300 ids less the unused ones.
            // The number of ids isn't fixed here, since the database may hold other disabled
            // resources; the loop looks for the two the test made.
            EXPECT_EQ(m.size(), 4730u - (2300u - n) * 2);
            bool hidden = false;
            for (uint16_t i = 0; i < n; ++i) {
                EXPECT_NE(in(m).u16(130 + 2 * i), 9402);
                hidden = hidden || in(m).u16(130 + 2 * i) == 9401;
            }
            EXPECT_TRUE(hidden);
        }
        if (m[0] == 25 && m[1] == 18) {
            EXPECT_EQ(m[335], 1);
            EXPECT_EQ(in(m).u16(336), 7);
        }
        if (m[0] == 25 && m[1] == 21) {
            EXPECT_EQ(in(m).text(188 + 2 + 10, kToFrameEnd), "sip:gone@bsi");
        }
    }
}

TEST_F(BsiLists, AGatewaysUpdateAnswerAsksForTheListsOrReachesTheClient)
{
    exec("insert into bsi_resources (bsi_id, resource_uri, last_modify) values (4, 'sip:r@bsi', now())");
    Connection acp = loggedIn(701, "acp", 6);
    Connection card;
    addCard(10, &card);
    addResource(100, 0, 10);
    // The byte at 23 decides where the same answer goes: 1 makes the server send the gateway the
    // lists, 0 has the answer passed to the client as 25/27.
    for (const bool listsWanted : {true, false}) {
        Bytes answer = header(161 + 7, 25, 26, 0);
        answer[23] = listsWanted ? 1 : 0;
        out(answer).u32(18, static_cast<uint32_t>(serverSocketOf(acp)));
        out(answer).u32(157, 1);
        out(answer).u16(161, 100);
        // The order as the server sends it, naming the asking client.
        Bytes order = answer;
        order[23] = 0;
        // Enters the order as sent to this card, so the answer below has something to belong to.
        // The test can then try the answer without running the whole update first.
        orderWent(serverSocketOf(card), 25, 26, order, serverSocketOf(acp));
        ASSERT_TRUE(card.sendFrame(answer));
        if (listsWanted) {
            // The whole list, then the removed and the changed ones, each
            // naming the client that asked.
            std::vector<uint8_t> lists;
            // Reads until the gateway hears nothing for the quiet time, so a list too many is
            // caught as well as a missing one, and the order of the three can be compared.
            for (Bytes m = next(card, kQuietMs); !m.empty(); m = next(card, kQuietMs)) {
                if (m[0] != 25) continue;
                lists.push_back(m[1]);
                EXPECT_EQ(m[3], 0);
                EXPECT_EQ(in(m).u32(80), static_cast<uint32_t>(serverSocketOf(acp))) << int{m[1]};
                EXPECT_EQ(in(m).text(188 + 2 + 10, kToFrameEnd), "sip:r@bsi") << int{m[1]};
            }
            EXPECT_EQ(lists, (std::vector<uint8_t>{19, 21, 20}));
            EXPECT_TRUE(none(acp, 25, 27));
        } else {
            const Bytes relayed = nextOf(acp, 25, 27);
            ASSERT_EQ(relayed.size(), answer.size());
            EXPECT_EQ(relayed[3], 6);
            EXPECT_TRUE(none(card, 25, 19));
        }
    }
}

// A gateway's answer (25/27) to an external-resources list or an exposure
// update reaches the client that asked only when it holds its fixed part and
// a count of 1 to 650.
struct ExtResAnswerCase {
    const char* name;
    uint8_t order;  // the order answered: 25/19-21 name the client at 80, 25/26 at 18
    size_t length;
    uint32_t count;
    bool relayed;
    friend void PrintTo(const ExtResAnswerCase& c, std::ostream* os) { *os << c.name; }
};
class BsiExtResAnswer : public BsiLists, public ::testing::WithParamInterface<ExtResAnswerCase> {};
TEST_P(BsiExtResAnswer, OnlyAWellFormedAnswerReachesTheClient)
{
    const ExtResAnswerCase& c = GetParam();
    Connection acp = loggedIn(702, "acp", 6);
    Connection card;
    addCard(10, &card);
    Bytes answer = header(c.length, 25, 27, 0);
    out(answer).u32(18, static_cast<uint32_t>(serverSocketOf(acp)));
    out(answer).u32(157, c.count);
    // The order has to be one that 25/27 can answer, with the client's socket where that kind of
    // order keeps it: at 18 in an update, at 80 in a resource list.
    Bytes order = header(c.order == 26 ? 168 : 188, 25, c.order, 0);
    out(order).u32(c.order == 26 ? 18 : 80, static_cast<uint32_t>(serverSocketOf(acp)));
    orderWent(serverSocketOf(card), 25, c.order, order, serverSocketOf(acp));
    ASSERT_TRUE(card.sendFrame(answer));
    if (!c.relayed) {
        EXPECT_TRUE(none(acp, 25, 27));
        return;
    }
    const Bytes relayed = nextOf(acp, 25, 27);
    ASSERT_EQ(relayed.size(), c.length);
    EXPECT_EQ(relayed[3], 6);
}
// The limits are tried from both sides: lengths 168 and 167, counts 1 and 0, 650 and 651. The
// accepted cases also go through three different orders, since an answer may belong to a list or
// to an update. "Short" ends before the count field at 157.
INSTANTIATE_TEST_SUITE_P(Answers, BsiExtResAnswer,
                         ::testing::Values(ExtResAnswerCase{"OneRecord", 19, 168, 1, true},
                                           ExtResAnswerCase{"MostRecords", 21, 168, 650, true},
                                           ExtResAnswerCase{"AnsweringAnUpdate", 26, 168, 1, true},
                                           ExtResAnswerCase{"Short", 26, 22, 0, false},
                                           ExtResAnswerCase{"BelowFixedPart", 26, 167, 1, false},
                                           ExtResAnswerCase{"NoRecord", 26, 168, 0, false},
                                           ExtResAnswerCase{"TooManyRecords", 26, 168, 651, false}),
                         [](const ::testing::TestParamInfo<ExtResAnswerCase>& info) {
                             return std::string(info.param.name);
                         });

// --- voter lists at login ---

TEST_F(VotersBsiTables, TheVoterListFollowsTheResourceListOnceForEachClientKind)
{
    Connection card;
    addCard(10, &card);
    addResource(100, 9, 10);
    addResource(200, 0, 10);
    // Both resources are put in group 902, the group of the users that log in, and dated now,
    // before the first client connects.
    for (uint16_t id : {100, 200}) {
        resource(id).groups.insert(902);
        resource(id).lastModified = static_cast<uint32_t>(time(nullptr));
    }
    resource(100).voterRadios[htons(200)] = &resource(200);
    struct Case {
        unsigned user;
        const char* name;
        uint8_t source;
        uint16_t version;
        uint8_t dest;       // of the voter list
        uint8_t listId;     // of the resource list before it
        size_t voterLists;
    };
    // The configuration tool and the dispatcher both report version 4 and get one list, addressed
    // to 6 and to 0. The client that reports no version gets none, which is the case the zero is
    // for.
    for (const Case& c : {Case{700, "ct", 3, 4, 6, 12, 1}, Case{701, "da", 0, 4, 0, 12, 1},
                          Case{702, "old", 6, 0, 6, 12, 0}}) {
        std::vector<Bytes> got;
        Connection client = loggedIn(c.user, c.name, c.source, c.version, got);
        size_t resourceList = got.size();
        std::vector<size_t> voters;
        for (size_t i = 0; i < got.size(); ++i) {
            // Only the first resource list counts, and the voter list must come after it. A client
            // can then look up the radios it names, as it already holds the resources.
            if (got[i][0] == 3 && got[i][1] == c.listId && resourceList == got.size()) resourceList = i;
            if (got[i][0] == 3 && (got[i][1] == 43 || got[i][1] == 44)) voters.push_back(i);
        }
        ASSERT_EQ(voters.size(), c.voterLists) << c.name;
        if (voters.empty()) continue;
        const Bytes& list = got[voters[0]];
        EXPECT_EQ(list[1], 43) << c.name;
        EXPECT_EQ(list[3], c.dest) << c.name;
        EXPECT_GT(voters[0], resourceList) << c.name;
        // 113 bytes and 520 per voter, with room for 9. One voter gives 4793 - 4160 = 633. The
        // voter's id stands first in its record and its first radio 4 bytes on.
        ASSERT_EQ(list.size(), 4793u - 8 * 520) << c.name;
        EXPECT_EQ(list[112], 1) << c.name;
        EXPECT_EQ(in(list).u16(113), 100) << c.name;
        EXPECT_EQ(in(list).u16(113 + 4), 200) << c.name;
    }
}

// --- a gateway's voters naming a radio the system lacks ---

TEST_F(VotersBsiTables, AVotersReportNamingAMissingRadioRaisesAlarm147AndKeepsTheOthers)
{
    exec("delete from wexl_alarms");
    // Made before addCard, because the radio's row refers to the card. addCard then finds the row
    // and only confirms the address.
    addCardRows(930);
    exec("insert into res_element (res_id, res_name, res_type, card_id) values (9301, 'radio9301', 1, 930)");
    Connection card;
    addCard(930, &card);
    addResource(9301, 0, 930);

    // The report is filled through the server's own structure here. Its ids and the group count
    // are in network order; votersNum and radiosNum are set unswapped.
    sVotersShort voters{};
    voters.votersNum = 1;
    VoterShort& v = voters.voters[0];
    v.resource.resId = htons(9300);
    std::strcpy(v.resource.resName, "voter9300");
    v.groups.groupsNum = htonl(1);
    v.groups.groupIds[0] = htonl(902);
    v.radiosNum = 2;
    v.radios[0].radioId = htons(9301);
    v.radios[1].radioId = htons(9399);  // no such radio
    Bytes report = header(115 + sizeof(VoterShort), 5, 49, 0);
    out(report).u16(12, 930);
    // votersNum is the byte in front of the first voter, so one copy puts the count at 114 and the
    // record at 115.
    std::memcpy(report.data() + 114, &voters, 1 + sizeof(VoterShort));
    ASSERT_TRUE(card.sendFrame(report));

    EXPECT_FALSE(nextOf(card, 11, 8).empty());
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_alarms where alarm_type=147 and alarm_description="
                      "'corrupted connection between voter <voter9300> and non existing resource <9399>!'") == 1;
    }));
    // The missing radio costs the voter only that one link. The voter is stored under the
    // reporting card, radio 9301 names it, and its list in memory holds one radio.
    EXPECT_EQ(number("select count(*) from res_element where res_id=9300 and card_id=930"), 1);
    EXPECT_TRUE(eventuallyOnHandler([&] { return resource(9301).voterId == htons(9300); }));
    EXPECT_EQ(onHandler([&] { return resource(9300).voterRadios.size(); }), 1u);

    // The voter row came from the server and not from this test. It is removed here all the same,
    // because the deletes go by card.
    removeCardRows(930);
}

}  // namespace
