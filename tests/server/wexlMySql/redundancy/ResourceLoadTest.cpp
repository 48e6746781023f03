// The resource half of the live-model load: the results that end it early,
// the limit on resources, the merge of groups and logical indexes by resource
// id, radio details, the card's SIP phone name and the voters' member radios.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "columnNumber.h"
#include "resourceLoadFixture.h"

namespace {

// The map's keys are resource ids in network byte order, so each is turned back with ntohs before
// sorting. On a little-endian host id 2 is stored as 0x0200, and the map's own order says nothing
// about the order of the ids.
std::vector<unsigned> loadedIds(const ResourceMap& resources)
{
    std::vector<unsigned> ids;
    for (const auto& entry : resources) ids.push_back(ntohs(entry.first));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The false passed to addResource leaves the resource without a group row. The load then ends with
// -31 after the cards are in place: the card map holds its one card while no resource is stored,
// although the resource has a valid row and card.
TEST_F(ResourceLoadTest, WithoutAnyGroupRowTheLoadEndsWith31)
{
    addCard(1);
    addResource(2, 1, 1, "", false);
    EXPECT_EQ(load(), -31);
    EXPECT_EQ(common_.cardMap.size(), 1u);
    EXPECT_TRUE(common_.resourceMap.empty());
}

// Unlike missing groups, missing logical indexes do not end the load. Its result on success is the
// number of resources placed, here 2.
TEST_F(ResourceLoadTest, WithoutLogicalIndexesEveryResourceIsLoaded)
{
    addCard(1);
    addResource(2, 1, 2);
    addResource(3, 1, 2);
    EXPECT_EQ(load(), 2);
    EXPECT_TRUE(res(2).logicalIndexes.empty());
    EXPECT_TRUE(res(3).logicalIndexes.empty());
    // These compare addresses, not contents: a resource points at its card's record and the card
    // points back at the resource's record, under the id in network byte order.
    EXPECT_EQ(res(2).card, &card(1));
    EXPECT_EQ(res(2).activeStatus, 1);
    EXPECT_EQ(card(1).resources.size(), 2u);
    EXPECT_EQ(card(1).resources.at(htons(3)), &res(3));
}

// Row 1 is skipped for its missing card, which leaves twelve candidates, 2 to 13. The ten places
// go to the lowest ids, 2 to 11; 12 and 13 are left out. Had row 1 used up a place, the list would
// end at 10.
TEST_F(ResourceLoadTest, AtMostMaxResInSystemResourcesArePlaced)
{
    common_.maxRes = 10;
    addCard(1);
    addResource(1, 99, 2);  // its card does not exist: skipped, not counted
    for (unsigned id = 2; id <= 13; ++id) addResource(id, 1, 2);
    EXPECT_EQ(load(), 10);
    EXPECT_EQ(loadedIds(common_.resourceMap), (std::vector<unsigned>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(card(1).resources.size(), 10u);
}

// The id 40000 does not fit a signed 16-bit number, so a signed conversion on the way would show
// here. The name has 20 characters and keeps 19, the last place being the terminating zero.
TEST_F(ResourceLoadTest, ResourceFieldsComeFromTheirRow)
{
    addCard(1);
    exec("insert into res_element (res_id, res_name, res_type, card_id, bsi_enabled, voter_radio_system_topology, "
         "last_modify) values (40000, 'abcdefghijklmnopqrst', 'WS_GU', 1, 1, 3, from_unixtime(1600000000))");
    // The resource was inserted directly, not through addResource, which adds group 1 by default.
    // The groups expected are therefore exactly these two.
    addGroup(40000, 2);
    addGroup(40000, 3);
    ASSERT_EQ(load(), 1);
    const ResRecExt& r = res(40000);
    EXPECT_EQ(r.resId, htons(40000));
    EXPECT_STREQ(r.resName, "abcdefghijklmnopqrs");
    EXPECT_EQ(r.deviceType, 1);
    EXPECT_EQ(r.lastModified, 1600000000u);
    EXPECT_EQ(r.bsiEnabled, 1);
    // The topology is kept one lower than the column's number: 3 becomes 2. The voter type stays 0
    // because no voter_res row names this resource.
    EXPECT_EQ(r.voterTopology, 2);
    EXPECT_EQ(r.voterType, 0);
    EXPECT_EQ(r.groups, (std::set<uint32_t>{2, 3}));
}

// Group rows of resource 3, which has no resource row, sit between those of 2
// and 7; resource 5 has none.
TEST_F(ResourceLoadTest, GroupsAreMergedByResourceIdPastRowsOfMissingResources)
{
    addCard(1);
    addResource(2, 1, 2, "", false);
    addResource(5, 1, 2, "", false);
    addResource(7, 1, 2, "", false);
    addGroup(2, 1);
    addGroup(2, 2);
    addGroup(3, 3);
    addGroup(7, 3);
    ASSERT_EQ(load(), 3);
    // The row of missing resource 3 must be passed over without being handed to 5, the next
    // resource loaded, and without stopping the merge before it reaches 7.
    EXPECT_EQ(res(2).groups, (std::set<uint32_t>{1, 2}));
    EXPECT_TRUE(res(5).groups.empty());
    EXPECT_EQ(res(7).groups, (std::set<uint32_t>{3}));
}

TEST_F(ResourceLoadTest, LogicalIndexRowsOfMissingResourcesAreDeleted)
{
    addCard(1);
    addResource(2, 1, 2);
    addResource(5, 1, 2);
    addResource(9, 1, 2);
    // Resources 3 and 4 have no row of their own, so these rows go in through execUnchecked
    // instead of exec. They lie between the loaded ids 2 and 5, where the merge has to step over
    // them.
    execUnchecked("insert into res_element_logical (res_id, logical_index, logical_alias) values "
                  "(3, 1, 'x'), (4, 1, 'y'), (4, 2, 'z')");
    exec("insert into res_element_logical (res_id, logical_index, logical_alias) values "
         "(5, 1, 'north'), (5, 258, 'low byte'), (9, 4, 'nine')");
    ASSERT_EQ(load(), 3);
    EXPECT_TRUE(res(2).logicalIndexes.empty());
    // The index is held in one byte: 258 is 0x102, and its low byte is 2.
    EXPECT_EQ(res(5).logicalIndexes, (std::map<uint8_t, std::string>{{1, "north"}, {2, "low byte"}}));
    EXPECT_EQ(res(9).logicalIndexes, (std::map<uint8_t, std::string>{{4, "nine"}}));
    // The rows of 3 and 4 are gone from the table itself, not just ignored in memory; those of
    // loaded resources stay.
    EXPECT_EQ(scalar("select group_concat(distinct res_id order by res_id) from res_element_logical"), "5,9");
}

TEST_F(ResourceLoadTest, RadioDetailsAreReadAndNewRadiosTakeTheDefaultSignallingSettings)
{
    addCard(1);
    addResource(2, 1);  // with details
    addResource(3, 1);  // without details
    addResource(4, 1);  // details with zero masks
    exec("insert into radio_details (res_id, radio_type, radio_interface, radio_ptt_mode, audio_recognition_mode, "
         "radio_encrypted, radio_ptt_priority, radio_rf_mode, cellular_gateway_flag, sms_gateway_flag, "
         "full_duplex_flag, selected_call_flag, tsg1200_flag, receive_only_flag, silence_ms, cross_mute_table_idx, "
         "voter_sample_duration, voter_mode, tsg_port_id, rad_to_rad_con_limitation, connectivity_masks, "
         "private_flag, parallel_con_flag) values "
         "(2, 3, 4, 5, 6, 1, 9, 2, 1, 0, 1, 0, 1, 0, 40, 7, 300, 3, 55, 2, 6, 1, 1), "
         "(4, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 15, 0, 0, 0)");
    ASSERT_EQ(load(), 3);

    const ResRecExt& r = res(2);
    // Type, interface, PTT mode, recognition mode, RF mode and voter mode are each kept one lower
    // than the number in the row, for example 3 becomes 2 here. Priority, silence time and table
    // index are taken unchanged.
    EXPECT_EQ(r.radioType, 2);
    EXPECT_EQ(r.radioInterface, 3);
    EXPECT_EQ(r.pttMode, 4);
    EXPECT_EQ(r.audioRecognitionMode, 5);
    EXPECT_EQ(r.radioEncrypted, 1);
    EXPECT_EQ(r.pttPriority, 9);
    EXPECT_EQ(r.rfMode, 1);
    // Three of the six flag columns are 1 (cellular_gateway_flag, full_duplex_flag, tsg1200_flag),
    // and three bits are set; the zero columns add none.
    EXPECT_EQ(r.radioFlags, 0x01 | 0x04 | 0x40);
    EXPECT_EQ(r.silenceMs, 40);
    EXPECT_EQ(r.crossMuteTableIdx, 7);
    // This field is in network byte order, unlike silenceMs.
    EXPECT_EQ(r.voterSampleDuration, htons(300));
    EXPECT_EQ(r.voterMode, 2);
    EXPECT_EQ(r.privateFlag, 1);
    EXPECT_EQ(r.parallelConFlag, 1);
    EXPECT_EQ(r.readyFlag, 1);

    EXPECT_EQ(res(3).readyFlag, 0);
    EXPECT_EQ(res(3).radioType, 0);
    // The three radios end alike whatever their rows say: radio 2 stores 55, 2 and 6, radio 4
    // stores 0, 15 and 0, and radio 3 has no row. All get 0, 15 and 1, so the stored values of
    // these columns are not used.
    for (unsigned id : {2u, 3u, 4u}) {
        EXPECT_EQ(res(id).tsgPortId, 0) << id;
        EXPECT_EQ(res(id).radToRadLimit, 15) << id;
        EXPECT_EQ(res(id).connectivityFlags, 1) << id;
    }
}

// Workstations are taken in id order and a later one replaces the name: "100" from 2, then "200"
// from 3. Radio 4 comes last on card 1 but does not count.
TEST_F(ResourceLoadTest, TheCardsLastWorkstationGivesItsSipPhoneName)
{
    addCard(1);
    addCard(2);
    addResource(2, 1, 2, "100");
    addResource(3, 1, 2, "200");
    addResource(4, 1, 1, "999");                    // a radio: its number is not the card's
    addResource(5, 2, 2, "12345678901234567890");  // cut to 19 characters
    ASSERT_EQ(load(), 4);
    EXPECT_STREQ(card(1).sipPhoneName, "200");
    EXPECT_STREQ(card(2).sipPhoneName, "1234567890123456789");
    EXPECT_EQ(common_.cardSockets.size(), 0u);  // no card has a socket at start-up
}

// Counts occurrences that do not overlap, continuing after each match. The part must not be empty:
// the search would then find the same place again and never end.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Radios 2 to 9 of cards 1 and 2 among workstations, their detail rows stored
// in descending id order; radios 5 and 8 have none. Workstation 6 and radio
// 10, whose card does not exist, have detail rows that nobody reads.
TEST_F(ResourceLoadTest, EachRadioGetsItsOwnDetailsWhateverTheRowOrder)
{
    addCard(1);
    addCard(2);
    const std::set<unsigned> radios{2, 3, 5, 7, 8, 9};
    const std::set<unsigned> withDetails{2, 3, 6, 7, 9, 10};
    for (unsigned id = 2; id <= 9; ++id) addResource(id, id < 6 ? 1 : 2, radios.count(id) ? 1 : 2);
    addResource(10, 99);
    // Each value is derived from the row's own id, so details given to the wrong radio show up:
    // radio 7 must get priority 7, silence 70 and duration 1007.
    for (auto id = withDetails.rbegin(); id != withDetails.rend(); ++id)
        exec("insert into radio_details (res_id, radio_ptt_priority, silence_ms, voter_sample_duration, "
             "radio_type) values (" + std::to_string(*id) + ", " + std::to_string(*id) + ", " +
             std::to_string(10 * *id) + ", " + std::to_string(1000 + *id) + ", 'v" + std::to_string(*id) + "')");

    printingArray[25] = 1;
    ::testing::internal::CaptureStdout();
    // Ids 2 to 9 make eight; 10 falls out with its missing card 99.
    ASSERT_EQ(load(), 8);
    const std::string out = ::testing::internal::GetCapturedStdout();

    for (unsigned id = 2; id <= 9; ++id) {
        const ResRecExt& r = res(id);
        const bool details = radios.count(id) && withDetails.count(id);
        EXPECT_EQ(r.readyFlag, details ? 1 : 0) << id;
        EXPECT_EQ(r.pttPriority, details ? id : 0) << id;
        EXPECT_EQ(r.silenceMs, details ? 10 * id : 0) << id;
        EXPECT_EQ(r.voterSampleDuration, details ? htons(static_cast<uint16_t>(1000 + id)) : 0) << id;
        EXPECT_EQ(r.radioType, details ? id : 0) << id;
        // The search also matches longer numbers, "radio 1" being found in "radio 10". The ids
        // checked are single digits from 2 to 9, so none is the start of another.
        const std::string line = "no radio details for radio " + std::to_string(id);
        EXPECT_EQ(occurrences(out, line), radios.count(id) && !details ? 1u : 0u) << id;
    }
    EXPECT_FALSE(hasResource(10));
}

TEST_F(ResourceLoadTest, RadioDetailsThatCannotBeReadLeaveEveryRadioLoadedWithoutThem)
{
    addCard(1);
    addResource(2, 1);
    addResource(3, 1, 2);
    addResource(4, 1);
    // The rows exist before the table is taken away, so the zeros expected below come from the
    // failed reading and not from missing details.
    exec("insert into radio_details (res_id, radio_ptt_priority) values (2, 5), (4, 6)");
    TableAway away(*this, "radio_details");
    set_log_level(1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load(), 3);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Radios 2 and 4 account for one line each; workstation 3 causes none. The failure does not
    // end the load, and the default limit of 15 is still set.
    EXPECT_EQ(occurrences(err, "the database refused a statement: "), 2u) << "one line per radio\n" << err;
    EXPECT_EQ(occurrences(err, "Unknown exception"), 0u) << err;
    for (unsigned id : {2u, 4u}) {
        EXPECT_EQ(res(id).readyFlag, 0) << id;
        EXPECT_EQ(res(id).pttPriority, 0) << id;
        EXPECT_EQ(res(id).radToRadLimit, 15) << id;
    }
}

// Integer columns are read without mysqlpp's stream conversion; every text
// must come out as that conversion gives it, failures included.
struct ColumnText {
    const char* text;  // nullptr: SQL NULL
    // GoogleTest finds this overload by argument type and uses it to show the parameter. A null
    // pointer must not be streamed as text, hence the substitute.
    friend void PrintTo(const ColumnText& c, std::ostream* os) { *os << (c.text ? c.text : "NULL"); }
};

class ColumnNumber : public ::testing::TestWithParam<ColumnText> {};

// The library's own conversion runs first and sets the expectation: either a value or
// BadConversion, which columnNumber must then match. T cannot be deduced from the argument, so
// callers name it.
template <class T>
void expectSameAsMysqlpp(const mysqlpp::String& column)
{
    bool mysqlppFailed = false;
    T expected{};
    try {
        expected = column.conv(T());
    } catch (const mysqlpp::BadConversion&) {
        mysqlppFailed = true;
    }
    if (mysqlppFailed) {
        EXPECT_THROW(columnNumber<T>(column), mysqlpp::BadConversion);
    } else {
        EXPECT_EQ(columnNumber<T>(column), expected);
    }
}

TEST_P(ColumnNumber, GivesWhatMysqlppsConversionGives)
{
    const char* text = GetParam().text;
    // The last argument is what makes the column SQL NULL; without it, this would be the ordinary
    // four-letter text.
    const mysqlpp::String column =
        text ? mysqlpp::String(text) : mysqlpp::String("NULL", 4, mysqlpp::mysql_type_info::string_type, true);
    // The same text can fit one type and not another: 4294967296 is one more than a 32-bit
    // unsigned int holds, and -7 has a sign.
    expectSameAsMysqlpp<long>(column);
    expectSameAsMysqlpp<unsigned long>(column);
    expectSameAsMysqlpp<unsigned int>(column);
}

INSTANTIATE_TEST_SUITE_P(Texts, ColumnNumber,
                         ::testing::Values(ColumnText{"0"}, ColumnText{"42"}, ColumnText{"007"}, ColumnText{"-7"},
                                           ColumnText{"65535"}, ColumnText{"4294967296"},
                                           ColumnText{"18446744073709551615"}, ColumnText{"18446744073709551616"},
                                           ColumnText{"12.000"}, ColumnText{"12.5"}, ColumnText{""},
                                           ColumnText{"+3"}, ColumnText{" 5"}, ColumnText{"5 "}, ColumnText{"abc"},
                                           ColumnText{"1e3"}, ColumnText{nullptr}));

// Voter 40 with radios 41 and 42; radio 41 is also in voter 45. Voter 50 is
// no resource, radio 99 does not exist.
TEST_F(ResourceLoadTest, VotersAreLinkedToTheirLoadedRadios)
{
    addCard(1);
    addResource(40, 1, 10);
    addResource(41, 1);
    addGroup(41, 2);
    addResource(42, 1);
    addResource(45, 1, 10);
    exec("insert into res_element_logical (res_id, logical_index, logical_alias) values (41, 1, 'a')");
    // Of the five rows, two lead nowhere: radio 99 is not loaded and voter 50 is no resource. The
    // remaining three link 40 to 41 and 42, and 45 to 41.
    exec("insert into voter_res (voter_id, res_id, type, broadcast, rx_related_transmitter) values "
         "(40, 41, 3, 1, 42), (40, 42, 1, 0, 0), (40, 99, 1, 0, 0), (45, 41, 3, 1, 42), (50, 42, 1, 0, 0)");
    ASSERT_EQ(load(), 4);

    EXPECT_EQ(res(40).deviceType, 9);
    const auto& members = res(40).voterRadios;
    ASSERT_EQ(members.size(), 2u);
    // Voters hold pointers to the loaded records, not copies: both 40 and 45 lead to the same
    // record of radio 41.
    EXPECT_EQ(members.at(htons(41)), &res(41));
    EXPECT_EQ(members.at(htons(42)), &res(42));
    ASSERT_EQ(res(45).voterRadios.size(), 1u);
    EXPECT_EQ(res(45).voterRadios.at(htons(41)), &res(41));

    // Radio 41 is one record, with its groups and logical indexes, once on its card.
    EXPECT_EQ(res(41).voterType, 2);
    EXPECT_EQ(res(41).broadcast, 1);
    EXPECT_EQ(res(41).rxRelatedTransmitter, htons(42));
    // Group 1 comes from addResource, group 2 from the added row.
    EXPECT_EQ(res(41).groups, (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(res(41).logicalIndexes.size(), 1u);
    // The four are 40, 41, 42 and 45; membership in two voters does not list radio 41 twice.
    EXPECT_EQ(card(1).resources.size(), 4u);
    EXPECT_EQ(res(42).voterType, 0);
}

}  // namespace
