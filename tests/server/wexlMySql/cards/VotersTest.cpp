// A card's voters written by a configuration client (UpdateDeviceVoters) and
// by a gateway (SetGUVoters): each case runs through both writers.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "votersFixture.h"

namespace {

// Feeds the same voter descriptions to both voter writers through the fixture's write() and checks
// the result code, the removed ids, the group lists written back and the tables. A list is the
// card's complete set of voters: those it leaves out are removed, those it names are stored again,
// and one refused voter undoes the whole call. Suites parameterised by Writer hold what both forms
// have in common; the two tests at the end cover links and details that only the gateway form is
// given here.
std::string writerName(const ::testing::TestParamInfo<Writer>& info)
{
    return info.param == Writer::Client ? "client" : "gateway";
}

}  // namespace

class BothVoterWriters : public VotersTest, public ::testing::WithParamInterface<Writer> {};

TEST_P(BothVoterWriters, NoVotersRemovesAndRecordsEveryVoterOfTheCard)
{
    VoterWrite w = write(GetParam(), 1, {});
    ASSERT_EQ(w.result, 0);
    // The fixture's two voters come back as removed, and below each of their three links has its
    // own removal record.
    EXPECT_EQ(w.removed, (std::vector<uint16_t>{50, 51}));
    EXPECT_EQ(voters(), "");
    EXPECT_EQ(count("radio_details", "res_id in (50, 51)"), 0);
    EXPECT_EQ(count("res_groups", "resource_id in (50, 51)"), 0);
    EXPECT_EQ(count("voter_res", "voter_id in (50, 51)"), 0);
    EXPECT_EQ(scalar("select group_concat(rem_id order by rem_id) from removed_res_element"), "50,51");
    EXPECT_EQ(scalar("select group_concat(concat(voter_id, ':', res_id) order by voter_id, res_id) from "
                     "removed_voter_res"),
              "50:101,50:102,51:103");
}

TEST_P(BothVoterWriters, TheSameVotersAgainLeaveARemovalRowEachAndKeepTheirLinks)
{
    // The radios travel only in the gateway message. The client writer is told nothing about links
    // and has to keep the stored ones by itself.
    VoterWrite w = write(GetParam(), 1,
                         {{50, "res50", {1}, {101, 102}}, {51, "res51", {2}, {103}}});
    ASSERT_EQ(w.result, 0);
    // A voter that is listed again is not reported to the caller as removed, although
    // removed_res_element gets a row for it.
    EXPECT_TRUE(w.removed.empty());
    EXPECT_EQ(voters(), "50,51");
    EXPECT_EQ(scalar("select group_concat(rem_id order by rem_id) from removed_res_element"), "50,51");
    EXPECT_EQ(links(50), "101,102");
    EXPECT_EQ(links(51), "103");
    EXPECT_EQ(count("removed_voter_res"), 0);
}

struct RefusalCase {
    const char* name;
    // Placed last in the list, so the writer has earlier work to take back.
    VoterSpec refused;
    int code;
};

class VoterRefusals : public VotersTest, public ::testing::WithParamInterface<std::tuple<Writer, RefusalCase>> {};

TEST_P(VoterRefusals, LeaveTheDatabaseAsBeforeAndNoRemovedVoters)
{
    const Writer writer = std::get<0>(GetParam());
    const RefusalCase c = std::get<1>(GetParam());
    const std::string before = snapshot();
    // Voter 51 is dropped by the list and voter 50 stored before the refused one.
    VoterWrite w = write(writer, 1, {{50, "res50", {1}, {101}}, c.refused});
    EXPECT_EQ(w.result, c.code);
    EXPECT_TRUE(w.removed.empty());
    EXPECT_EQ(snapshot(), before);
    // For -14 and -68 the client form also puts the code into the refused voter's own result
    // field, index 1. Voter 50 at index 0 keeps the 77 that write() filled in. With -2 the fields
    // are not checked.
    if (writer == Writer::Client && c.code != -2) {
        EXPECT_EQ(w.resultFields[1], c.code);
        EXPECT_EQ(w.resultFields[0], 77);
    }
}

// Four refusals times two writers. Radio 201 of card 2 holds the name res201 and the number 555,
// so names and numbers collide across cards too.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoterRefusals,
    ::testing::Combine(::testing::Values(Writer::Client, Writer::Gateway),
                       ::testing::Values(RefusalCase{"name_of_a_radio", {60, "res201", {1}, {}}, -14},
                                         RefusalCase{"sip_of_a_radio", {60, "v60", {1}, {}, "555"}, -68},
                                         // A voter id a radio holds: the database refuses the row.
                                         RefusalCase{"id_of_a_radio", {101, "v101", {1}, {}}, -2},
                                         RefusalCase{"id_of_another_cards_radio", {201, "v201", {1}, {}}, -2})),
    [](const ::testing::TestParamInfo<std::tuple<Writer, RefusalCase>>& info) {
        return std::string(std::get<0>(info.param) == Writer::Client ? "client_" : "gateway_") +
               std::get<1>(info.param).name;
    });

struct GroupListCase {
    const char* name;
    std::vector<uint32_t> groups;
    // Wider than the 32-bit field, so that 0xFFFFFFFF stays a stated count and is not taken for
    // the negative default.
    int64_t count;
};

class VoterGroupLists : public VotersTest,
                        public ::testing::WithParamInterface<std::tuple<Writer, GroupListCase>> {};

TEST_P(VoterGroupLists, WithoutAStoredGroupTheVoterGetsFiveGroupsWrittenBack)
{
    const GroupListCase c = std::get<1>(GetParam());
    VoterWrite w = write(std::get<0>(GetParam()), 1, {{60, "v60", c.groups, {}, "", c.count}});
    ASSERT_EQ(w.result, 0);
    // Six groups exist, so five is a limit and not simply every group there is.
    EXPECT_EQ(groupsOf(60), "1,2,3,4,5");
    EXPECT_EQ(listedGroups(w.groups[0]), "1,2,3,4,5");
    // The slot behind the five was sent as all ones and must come back as zero.
    EXPECT_EQ(ntohl(fieldValue(w.groups[0].groupIds[5])), 0u);
}

// None of the four lists names a stored group: no entries, the unknown groups 90 and 91, a count
// of all ones, and a count of three over unused slots.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoterGroupLists,
    ::testing::Combine(::testing::Values(Writer::Client, Writer::Gateway),
                       ::testing::Values(GroupListCase{"empty", {}, 0}, GroupListCase{"missing_groups", {90, 91}, 2},
                                         GroupListCase{"all_ones_count", {}, 0xFFFFFFFF},
                                         GroupListCase{"only_empty_slots", {}, 3})),
    [](const ::testing::TestParamInfo<std::tuple<Writer, GroupListCase>>& info) {
        return std::string(std::get<0>(info.param) == Writer::Client ? "client_" : "gateway_") +
               std::get<1>(info.param).name;
    });

TEST_P(BothVoterWriters, AGroupCountPastTheTwentySlotsReadsTwentySlots)
{
    // Groups 1 to 21 exist; the four bytes after the last slot read as 21.
    for (unsigned g = 7; g <= 21; ++g)
        exec("insert into wexl_group (group_id, group_name) values (" + std::to_string(g) + ", 'g" +
             std::to_string(g) + "')");
    std::vector<uint32_t> twenty;
    for (uint32_t g = 1; g <= 20; ++g) twenty.push_back(g);
    VoterWrite w = write(GetParam(), 1, {{60, "v60", twenty, {}, "", 1000}}, 0, [](char* record) {
        // Ids are big-endian, so with the bytes before it zero this last byte alone makes the
        // value 21. Group 21 exists, so a read past the slots would store it.
        record[117] = 21;  // the byte a 21st slot would end in
    });
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(count("res_groups", "resource_id = 60"), 20);
    EXPECT_EQ(count("res_groups", "resource_id = 60 and group_id = 21"), 0);
}

TEST_P(BothVoterWriters, VotersPastTheBytesThatArrivedAreNotRead)
{
    const size_t head = GetParam() == Writer::Client ? offsetof(sAddModifyDeviceVoterConfMsg, voters)
                                                     : offsetof(sVotersShort, voters);
    // The two messages differ in header and record size, so the cut is computed for each form.
    const size_t record = GetParam() == Writer::Client ? sizeof(DeviceVoterConf) : sizeof(VoterShort);
    // Four voters stated, one and a half arrived.
    VoterWrite w = write(GetParam(), 1, {{60, "v60", {1}, {}}, {61, "v61", {1}, {}}}, head + record + record / 2,
                         nullptr, 4);
    ASSERT_EQ(w.result, 0);
    // Only the complete record counts. Half of voter 61 is ignored, and 50 and 51 are gone because
    // the part that was read does not list them.
    EXPECT_EQ(voters(), "60");
}

TEST_P(BothVoterWriters, RadiosCarryExactlyTheVotersGroups)
{
    addGroup(101, 3);  // from elsewhere: 101 is in groups 1 and 3
    // The client form sends no radios; its writer reaches 101 to 103 through the stored links.
    VoterWrite w = write(GetParam(), 1, {{50, "res50", {2, 4}, {101, 102}}, {51, "res51", {5}, {103}}});
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(groupsOf(50), "2,4");
    // Replaced and not merged: 101 loses groups 1 and 3.
    EXPECT_EQ(groupsOf(101), "2,4");
    EXPECT_EQ(groupsOf(102), "2,4");
    EXPECT_EQ(groupsOf(103), "5");
}

INSTANTIATE_TEST_SUITE_P(Writers, BothVoterWriters, ::testing::Values(Writer::Client, Writer::Gateway), writerName);

TEST_F(VotersTest, TheGatewayWriterReplacesLinksDropsNonResourcesAndRecordsDroppedRadios)
{
    // Compared with the stored links, 101 is dropped from voter 50, 102 stays and 103 is new;
    // voter 51 is missing and goes with its link.
    VoterWrite w = write(Writer::Gateway, 1, {{50, "res50", {1}, {102, 103, 999}}});
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.removed, (std::vector<uint16_t>{51}));
    // 999 is no resource: its link goes again within the call.
    EXPECT_EQ(links(50), "102,103");
    // The stored link had type 1 and broadcast 0, so these values show that a kept link is
    // overwritten too. Type 2 in the message reads back as 3.
    EXPECT_EQ(scalar("select concat_ws(':', type+0, broadcast, rx_related_transmitter) from voter_res where "
                     "voter_id = 50 and res_id = 102"),
              "3:1:102");
    // Neither the kept 102 nor the discarded 999 leaves a removal record.
    EXPECT_EQ(scalar("select group_concat(concat(voter_id, ':', res_id) order by voter_id, res_id) from "
                     "removed_voter_res"),
              "50:101,51:103");
}

TEST_F(VotersTest, AVoterIsStoredWithItsDetailsAndTopology)
{
    // Built by hand, because VoterSpec has no fields for the details, topology or mode.
    auto list = std::make_unique<sVotersShort>();
    std::memset(list.get(), 0, sizeof(*list));
    list->votersNum = 1;
    VoterShort& v = list->voters[0];
    v.resource.resId = htons(60);
    std::strcpy(v.resource.resName, "v60");
    v.details.encrypted = 1;
    v.details.fullDuplex = 1;
    v.details.silenceTime = 7;
    v.details.sampleDuration = htons(300);
    v.details.crossMuteTableIdx = 4;
    v.topology = 2;
    v.bsiEnabled = 1;
    v.voterMode = 3;
    std::strcpy(v.sipPhoneNum, "777");
    VoterSpec spec{60, "v60", {1}};
    fillGroups(v.groups, spec);
    std::vector<uint16_t> removed;
    ASSERT_EQ(db_.SetGUVoters(removed, htons(1), *list), 0);
    // Topology 2 in the message reads back as 3 and, in the next query, voter mode 3 as 4; the
    // plain numeric fields come back unchanged.
    EXPECT_EQ(scalar("select concat_ws(':', res_type+0, card_id, user_id, bsi_enabled, voter_radio_system_topology+0, "
                     "sip_phone_num) from res_element where res_id = 60"),
              "10:1:0:1:3:777");
    EXPECT_EQ(scalar("select concat_ws(':', radio_encrypted, full_duplex_flag, silence_ms, cross_mute_table_idx, "
                     "voter_sample_duration, voter_mode+0) from radio_details where res_id = 60"),
              "1:1:7:4:300:4");
}
