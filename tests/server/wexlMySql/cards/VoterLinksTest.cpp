// A voter's acknowledged radio list, single links taken off voters, and the
// corrupt voter radios.
#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "votersFixture.h"

namespace {

// Tests voter links along three routes: a whole acknowledged radio list, the two single removals,
// and the corrupt-radio table with its missing-link search. Ids inside messages and in the link
// calls are in network order, while the corrupt table's update and delete calls take host order.
// For the first two routes the tests compare voter_res with removed_voter_res, since a link and
// its removal record have to change together. Parameterised suites run the same checks over both
// removal methods and over several radio reports.
std::unique_ptr<sVoterRadiosList> radioList(const std::vector<uint16_t>& radios)
{
    auto list = std::make_unique<sVoterRadiosList>();
    std::memset(list.get(), 0, sizeof(*list));
    list->radiosNum = static_cast<uint8_t>(radios.size());
    for (size_t i = 0; i < radios.size(); ++i) {
        list->radios[i].radioId = htons(radios[i]);
        list->radios[i].type = 1;
        list->radios[i].rxRelatedTransmitter = htons(7);
    }
    return list;
}

}  // namespace

class VoterLinksTest : public VotersTest {
protected:
    // Returns the radios the writer reports as removed, in host order. A `received` of 0 stands
    // for the whole structure, so an empty message cannot be expressed here.
    std::vector<uint16_t> updateRadios(uint16_t voter, const std::vector<uint16_t>& radios, size_t received = 0)
    {
        auto list = radioList(radios);
        std::vector<uint16_t> removed;
        EXPECT_EQ(db_.UpdateVoterRadios(removed, htons(voter), *list, received ? received : sizeof(*list)), 0);
        std::vector<uint16_t> host;
        for (uint16_t id : removed) host.push_back(ntohs(id));
        return host;
    }
    long removals(unsigned voter, unsigned radio)
    {
        return count("removed_voter_res", "voter_id = " + std::to_string(voter) + " and res_id = " +
                                              std::to_string(radio));
    }
};

TEST_F(VoterLinksTest, ARadioRelinkedByItsGatewayLosesItsRemovalRow)
{
    // Only the voter joins group 4, so finding it on radio 102 at the end shows that relinking
    // hands the voter's groups to the radio.
    addGroup(50, 4);
    // The list is the voter's complete set: 102 is linked but not listed, so it is unlinked,
    // recorded and reported.
    EXPECT_EQ(updateRadios(50, {101}), (std::vector<uint16_t>{102}));
    EXPECT_EQ(links(50), "101");
    EXPECT_EQ(removals(50, 102), 1);

    EXPECT_TRUE(updateRadios(50, {101, 102}).empty());
    EXPECT_EQ(links(50), "101,102");
    EXPECT_EQ(removals(50, 102), 0);
    EXPECT_EQ(groupsOf(102), "1,4");
}

// A failure half-way (the second new link refused) takes back the whole
// write: the voter keeps its links and no removal is recorded or reported.
TEST_F(VoterLinksTest, AListTheDatabaseRefusesHalfWayLeavesTheVoterAsItWas)
{
    const std::string before = snapshot();
    exec("create trigger refuse_link before insert on voter_res for each row "
         "if new.res_id = 103 then signal sqlstate '45000' set message_text = 'refused'; end if");
    // This list leaves out 102 and adds 103, so it asks for a removal as well as an insert, and
    // the refusal of 103 has to undo both.
    auto list = radioList({101, 103});
    std::vector<uint16_t> removed;
    EXPECT_EQ(db_.UpdateVoterRadios(removed, htons(50), *list, sizeof(*list)), -2);
    exec("drop trigger refuse_link");
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(links(50), "101,102");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(VoterLinksTest, AnAcknowledgedListReadsNoRadiosPastTheBytesThatArrived)
{
    // 64 radios stated; only the first entry arrived.
    std::vector<uint16_t> radios(64, 103);
    // The other 63 entries name 103, which voter 50 does not have; reading even one of them would
    // add that link and fail the check below.
    radios[0] = 101;
    EXPECT_EQ(updateRadios(50, radios, offsetof(sVoterRadiosList, radios) + sizeof(sVoterRadioEntry)),
              (std::vector<uint16_t>{102}));
    EXPECT_EQ(links(50), "101");
}

struct SingleRemoval {
    const char* name;
    // Both methods take the voter first and then the radio, in network order.
    void (SqlFunctiond::*remove)(uint16_t, uint16_t);
};

class SingleLinkRemoval : public VoterLinksTest, public ::testing::WithParamInterface<SingleRemoval> {};

TEST_P(SingleLinkRemoval, ALinkRemovedTwiceLeavesOneRowWithTheSecondTime)
{
    (db_.*GetParam().remove)(htons(50), htons(101));
    // The first record is backdated so that the second call's time can be told apart within the
    // same second. The second call finds no link and still has to renew the row.
    exec("update removed_voter_res set removed_at = '2020-01-01 00:00:00'");
    (db_.*GetParam().remove)(htons(50), htons(101));
    EXPECT_EQ(links(50), "102");
    EXPECT_EQ(removals(50, 101), 1);
    EXPECT_EQ(count("removed_voter_res", "removed_at > '2020-01-01 00:00:00'"), 1);
}

TEST_P(SingleLinkRemoval, ALinkNeverStoredIsRecordedAsRemoved)
{
    (db_.*GetParam().remove)(htons(51), htons(101));
    EXPECT_EQ(removals(51, 101), 1);
    EXPECT_EQ(links(51), "103");
}

TEST_P(SingleLinkRemoval, AFailedRemovalLeavesNeitherTheRecordNorALostLink)
{
    // The link table is gone for a moment: whichever statement fails, the
    // pair is not recorded as removed while its link stays, nor the reverse.
    exec("rename table voter_res to voter_res_away");
    (db_.*GetParam().remove)(htons(50), htons(101));
    // The table must be back before the checks, because links() reads it.
    exec("rename table voter_res_away to voter_res");
    EXPECT_EQ(removals(50, 101), 0);
    EXPECT_EQ(links(50), "101,102");
}

INSTANTIATE_TEST_SUITE_P(Methods, SingleLinkRemoval,
                         ::testing::Values(SingleRemoval{"removeRadioFromVoter", &SqlFunctiond::removeRadioFromVoter},
                                           SingleRemoval{"RemoveVoterRadio", &SqlFunctiond::RemoveVoterRadio}),
                         [](const ::testing::TestParamInfo<SingleRemoval>& info) { return info.param.name; });

// --- corrupt voter radios ---

class CorruptRadiosTest : public VotersTest {
protected:
    // Nine more radios of card 1 (111 to 119), each linked to voter 51.
    void linkNineRadios()
    {
        // Nine, one more than a result can hold. With 103 voter 51 then has ten links: 103 and 111
        // to 119.
        for (unsigned radio = 111; radio <= 119; ++radio) {
            addResource(radio, 1);
            addLink(51, radio);
        }
    }
    // Every entry names voter 51, whoever holds the radio. A negative `stated` means the real
    // size; other values go into the count unchanged, even when fewer entries are filled.
    static sRadioIncludeToVoterList report(const std::vector<uint16_t>& radios, int stated = -1)
    {
        sRadioIncludeToVoterList list;
        std::memset(&list, 0, sizeof(list));
        list.count = static_cast<uint8_t>(stated < 0 ? radios.size() : stated);
        for (size_t i = 0; i < radios.size() && i < MAX_RADIO_INCLUDE_TO_VOTER; ++i) {
            list.entries[i].radioId = htons(radios[i]);
            list.entries[i].voterId = htons(51);
        }
        return list;
    }
};

struct MissingLinksCase {
    const char* name;
    std::vector<uint16_t> reported;
    // -1 states the true number of reported radios.
    int stated;
    unsigned expected;
    uint16_t firstRadio;
};

class MissingLinks : public CorruptRadiosTest, public ::testing::WithParamInterface<MissingLinksCase> {};

TEST_P(MissingLinks, AtMostEightPairsComeBack)
{
    linkNineRadios();
    exec("delete from voter_res where voter_id = 50");  // only voter 51's twelve links remain
    sRadioIncludeToVoterList out;
    // A non-zero fill shows that the count and the first entry are really written.
    std::memset(&out, 0xAB, sizeof(out));
    db_.findRadiosNotInList(report(GetParam().reported, GetParam().stated), out, htons(1));
    EXPECT_EQ(out.count, GetParam().expected);
    EXPECT_EQ(ntohs(fieldValue(out.entries[0].radioId)), GetParam().firstRadio);
    EXPECT_EQ(ntohs(fieldValue(out.entries[0].voterId)), 51);
}

// Of the ten links an empty report misses all and gets the first eight, from 103 on. Reporting 103
// leaves nine missing, from 111 on. Reporting 103 and 111 to 117 leaves just 118 and 119.
INSTANTIATE_TEST_SUITE_P(
    Reports, MissingLinks,
    ::testing::Values(MissingLinksCase{"empty_report", {}, -1, 8, 103},
                      MissingLinksCase{"nine_missing", {101, 102, 103}, -1, 8, 111},
                      // A count past the eight entries reads the eight.
                      MissingLinksCase{"count_past_eight", {103, 111, 112, 113, 114, 115, 116, 117}, 200, 2, 118}),
    [](const ::testing::TestParamInfo<MissingLinksCase>& info) { return info.param.name; });

TEST_F(CorruptRadiosTest, WithNoMissingLinkTheResultKeepsItsCount)
{
    sRadioIncludeToVoterList out;
    std::memset(&out, 0, sizeof(out));
    out.count = 5;
    // Radios 101 and 102 are linked to voter 50 but reported under 51, and still count as present:
    // the match goes by radio id. With nothing missing the count is not written, so a caller has
    // to clear it beforehand.
    db_.findRadiosNotInList(report({101, 102, 103}), out, htons(1));
    EXPECT_EQ(out.count, 5);
}

TEST_F(CorruptRadiosTest, TheListComesByRadioIdAndCardRowsGoTogether)
{
    db_.updateVoterResCorruptTable(50, 103);
    db_.updateVoterResCorruptTable(51, 101);
    db_.updateVoterResCorruptTable(50, 101);
    db_.updateVoterResCorruptTable(50, 201);
    std::vector<sRadioIncludeToVoter> list(1);
    // An entry already in the list has to survive, as the rows are appended behind it. Its voter
    // id is zero from the vector's initialisation, hence "9:0".
    list[0].radioId = htons(9);
    db_.getListOfCorruptedRadios(list);
    std::string pairs;
    for (const sRadioIncludeToVoter& p : list)
        pairs += std::to_string(ntohs(fieldValue(p.radioId))) + ":" + std::to_string(ntohs(fieldValue(p.voterId))) +
                 " ";
    EXPECT_EQ(pairs, "9:0 101:50 101:51 103:50 201:50 ");

    db_.deleteResFromCorruptTable(101);
    EXPECT_EQ(count("voter_res_corrupt", "res_id = 101"), 0);
    // Of the rows left, 103 belongs to card 1 and goes; 201 is on card 2 and stays.
    db_.deleteFromVoterResCorruptTable(1);
    EXPECT_EQ(scalar("select group_concat(res_id) from voter_res_corrupt"), "201");
    db_.deleteFromVoterResCorruptTable(77);  // a card without resources
    EXPECT_EQ(count("voter_res_corrupt"), 1);
}
