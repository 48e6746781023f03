// Changing stored resources: a gateway's report of new parameters, a
// configured resource's new parameters, groups and radio details, and the
// radio details themselves (insert over a row, overwrite of a missing row,
// an overwrite that changes nothing, the flag bits that are stored).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Cerror.h"
#include "resourceStoreFixture.h"

namespace {

// Any fixed second later than the 1600000000 of the fixture rows would do. Tests that pin the
// writer's clock to it expect exactly this value back.
constexpr long kPinned = 1700000000;

// Radio 10 "alpha" (SIP 100) and workstation 11 "beta" (SIP 200) on card 1,
// both last written at 1600000000 by user 4.
class ResourceModifyTest : public ResourceStoreTest {
protected:
    void SetUp() override
    {
        ResourceStoreTest::SetUp();
        addResource(10, 1, 1, "100");
        addResource(11, 1, 2, "200");
        // User 4 is used by none of the calls in these tests, which pass 0, 5 or 8, so the user
        // column tells whether a row was written.
        exec("update res_element set res_name = if(res_id = 10, 'alpha', 'beta'), user_id = 4, last_modify = "
             "from_unixtime(1600000000)");
    }
};

struct ReportCase {
    const char* what;
    uint16_t id;
    const char* name;
    uint8_t type;
    const char* sip;
    int code;  // 0: the clock comes back
    // The exception's text, compared only when a refusal is thrown; empty for the cases that
    // succeed.
    const char* text;
    const char* after;  // resources() afterwards
};
std::ostream& operator<<(std::ostream& os, const ReportCase& c) { return os << c.what; }

class ReportedModification : public ResourceModifyTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportedModification, UpdatesTheRowOrThrowsItsCode)
{
    const ReportCase c = GetParam();
    try {
        // User 0 replaces the fixture's 4 in a row that is updated. The 7 appears in none of the
        // expected rows.
        const unsigned long clock = db_.modifyResourceToDB(7, report(c.id, c.name, c.type, c.sip), 0);
        // Reached only when nothing was thrown, so a case that expects a refusal fails here. A
        // case that expects success but throws fails in the handler, where its code is compared
        // with 0.
        EXPECT_EQ(c.code, 0) << "no exception";
        EXPECT_GE(static_cast<long>(ntohl(static_cast<uint32_t>(clock))), 1600000000L);
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), c.code);
        EXPECT_EQ(e.getText(), c.text);
    }
    EXPECT_EQ(resources(), c.after);
}

// An unknown id is not refused: the clock comes back and no row is added or changed. The text
// tells two kinds of refusal apart: "error in data" for an empty name or a bad type, and "error
// updating" for a name or number that another resource holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportedModification,
    ::testing::Values(
        ReportCase{"its own name", 10, "alpha", 0, "101", 0, "", "10:alpha:1:1:0:101 11:beta:2:1:4:200"},
        ReportCase{"a new name and type", 10, "gamma", 1, "100", 0, "", "10:gamma:2:1:0:100 11:beta:2:1:4:200"},
        ReportCase{"an empty SIP number clears it", 11, "beta", 1, "", 0, "", "10:alpha:1:1:4:100 11:beta:2:1:0:"},
        ReportCase{"an unknown id", 12, "gamma", 0, "", 0, "", "10:alpha:1:1:4:100 11:beta:2:1:4:200"},
        ReportCase{"another's SIP number", 10, "alpha", 0, "200", -68,
                   "error updating resource in db - ResourceDetailsForOMC", "10:alpha:1:1:4:100 11:beta:2:1:4:200"},
        ReportCase{"another's name", 10, "beta", 0, "", -14, "error updating resource in db - ResourceDetailsForOMC",
                   "10:alpha:1:1:4:100 11:beta:2:1:4:200"},
        ReportCase{"an empty name", 10, "", 0, "", -27, "error in data - ResourceDetailsForOMC",
                   "10:alpha:1:1:4:100 11:beta:2:1:4:200"},
        ReportCase{"type 2", 10, "alpha", 2, "", -25, "error in data - ResourceDetailsForOMC",
                   "10:alpha:1:1:4:100 11:beta:2:1:4:200"}));

TEST_F(ResourceModifyTest, AnInvalidReportIsRefusedBeforeAnyStatement)
{
    // With the session closed, any statement would fail with 2006.
    db_.closeConnection();
    try {
        db_.modifyResourceToDB(7, report(10, "", 0), 0);
        ADD_FAILURE() << "no exception";
    } catch (const Cerror& e) {
        // Getting -27 and not 2006 proves that the name was checked before the database was used.
        EXPECT_EQ(e.getCode(), -27);
    }
}

TEST_F(ResourceModifyTest, TheCoreUpdateLeavesCardBsiAndTopologyAndTouchesTheRow)
{
    // Both columns get values of their own first, so an update that reset them would be noticed.
    exec("update res_element set bsi_enabled = 1, voter_radio_system_topology = 3 where res_id = 10");
    EXPECT_EQ(db_.modifyJustResource(htons(10), "delta", 1, "", 8), 0);
    // The expected text reads as name, type 1 at enum position 2, card 1 unchanged, user 8, an
    // empty number between two colons, the two kept values 1 and 3, and 1 for a time later than
    // the fixture's.
    EXPECT_EQ(scalar("select concat_ws(':', res_name, res_type+0, card_id, user_id, sip_phone_num, bsi_enabled, "
                     "voter_radio_system_topology+0, last_modify > from_unixtime(1600000000)) from res_element "
                     "where res_id = 10"),
              "delta:2:1:8::1:3:1");
}

TEST_F(ResourceModifyTest, AConfiguredRadioGetsItsNewParametersAddedGroupsAndDetails)
{
    // Group 99 does not exist and is skipped; group 2 is enough for the call to succeed.
    AddModifyResourcesConfig radio = configured(10, "alpha2", 0, {2, 99}, "100", RadioBytes{7}, 3);
    EXPECT_EQ(db_.modifyResourceToDB(radio, 1, 5), 0);
    EXPECT_EQ(radio.result, 0);
    EXPECT_EQ(scalar("select concat_ws(':', res_name, user_id) from res_element where res_id = 10"), "alpha2:5");
    EXPECT_EQ(groupsOf(10), "1,2");  // memberships no longer listed stay
    // Radio 10 has no details row before this call, so the modification has to create it. Type
    // byte 7 reads back as enum position 8.
    EXPECT_EQ(scalar("select concat_ws(':', radio_type+0, radio_ptt_priority, radio_connected_flag) from "
                     "radio_details where res_id = 10"),
              "8:3:1");
}

TEST_F(ResourceModifyTest, AConfiguredModificationAnswersDuplicatesAndMissingGroupsInTheResultByte)
{
    AddModifyResourcesConfig taken = configured(10, "beta", 0, {1});
    EXPECT_EQ(db_.modifyResourceToDB(taken, 1, 5), -14);
    EXPECT_EQ(taken.result, -14);
    // The name is its own and passes, so the missing group decides. That radio 10 is still a
    // member of group 1 does not help: the list itself must name a group that exists. The radio
    // details are not written after such a failure.
    AddModifyResourcesConfig noGroup = configured(10, "alpha", 0, {98});
    EXPECT_EQ(db_.modifyResourceToDB(noGroup, 1, 5), -31);
    EXPECT_EQ(noGroup.result, -31);
    EXPECT_EQ(count("radio_details"), 0);
}

// A configured radio saved again unchanged within one second: the overwrite
// affects no row, and that must not be taken for a missing row.
TEST_F(ResourceModifyTest, AConfiguredRadioSavedTwiceInOneSecondSucceeds)
{
    // Without the pinned clock the second save could fall into the next second, change last_modify
    // and so affect a row, and the case would go untested.
    pinWriterClock(kPinned);
    AddModifyResourcesConfig radio = configured(10, "alpha", 0, {1}, "100", RadioBytes{2, 0xFF, 1}, 4);
    EXPECT_EQ(db_.modifyResourceToDB(radio, 1, 5), 0);
    AddModifyResourcesConfig again = radio;
    EXPECT_EQ(db_.modifyResourceToDB(again, 1, 5), 0);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(count("radio_details", "res_id = 10"), 1);
}

// Radio details written as a whole.
class RadioDetailsTest : public ResourceModifyTest {
protected:
    // The columns marked + 0 are enums and read one higher than the byte written, while priority,
    // encryption, silence, cross mute index, user and connected mark read back as they are. A NULL
    // column would be dropped by concat_ws and shorten the text.
    std::string detailsOf(unsigned res)
    {
        return scalar("select concat_ws(':', radio_ptt_priority, radio_type+0, radio_interface+0, radio_ptt_mode+0, "
                      "audio_recognition_mode+0, radio_encrypted, radio_rf_mode+0, silence_ms, "
                      "cross_mute_table_idx, user_id, radio_connected_flag) from radio_details where res_id = " +
                      std::to_string(res));
    }
};

TEST_F(RadioDetailsTest, AnInsertOverARowOverwritesItAndKeepsTheConnectedMark)
{
    // The mark starts at 0 because a configured radio gets 1, so an overwrite that set it again
    // would show. The other two columns are not part of the details written and must survive as
    // well.
    exec("insert into radio_details (res_id, radio_connected_flag, tsg_port_id, cell_phone_number) values "
         "(10, 0, 77, '555')");
    // RadioBytes lists type, interface, encrypted, audio, ptt, rf, flags, silence and cross mute.
    // Type 1 thus reads back as 2, audio 4 as 5, ptt 5 as 6 and rf 6 as 7, while encrypted 3 stays
    // 3. The 9 is the priority and the 5 the user.
    EXPECT_EQ(db_.insertRadioDetailsToDB(radioDetails(RadioBytes{1, 2, 3, 4, 5, 6, 0, 7, 8}), 10, 9, 5), 0);
    EXPECT_EQ(detailsOf(10), "9:2:3:6:5:3:7:7:8:5:0");
    EXPECT_EQ(scalar("select concat(tsg_port_id, '/', cell_phone_number) from radio_details where res_id = 10"),
              "77/555");
}

TEST_F(RadioDetailsTest, AnOverwriteOfAMissingRowCreatesItWithTheDefaultConnectedMark)
{
    // The priority comes before the details here and after the resource id, unlike in
    // insertRadioDetailsToDB. The missing row is no error: it is created and a clock is returned.
    const unsigned long clock = db_.modifyJustRadioDetails(10, 9, radioDetails(RadioBytes{1, 2}), 5);
    EXPECT_GE(static_cast<long>(ntohl(static_cast<uint32_t>(clock))), 1600000000L);
    EXPECT_EQ(count("radio_details", "res_id = 10"), 1);
    EXPECT_EQ(scalar("select concat_ws(':', radio_ptt_priority, radio_type+0, radio_interface+0, user_id) from "
                     "radio_details where res_id = 10"),
              "9:2:3:5");
    // The statement leaves the mark to the column's default.
    EXPECT_EQ(scalar("select radio_connected_flag from radio_details where res_id = 10"),
              scalar("select column_default from information_schema.columns where table_schema = 'wexl' and "
                     "table_name = 'radio_details' and column_name = 'radio_connected_flag'"));
}

TEST_F(RadioDetailsTest, AnOverwriteWithTheStoredValuesInTheSameSecondReturnsTheClock)
{
    pinWriterClock(kPinned);
    const ResourceRadioDetails details = radioDetails(RadioBytes{1, 2, 3});
    db_.modifyJustRadioDetails(10, 9, details, 5);
    // Unmarked by another writer, in the same second.
    exec("update radio_details set radio_connected_flag = 0, last_modify = from_unixtime(" + std::to_string(kPinned) +
         ") where res_id = 10");
    // All values and the second equal those stored, so the update affects no row. The call must
    // still find the row, return the pinned second and leave the mark at the 0 set in between.
    const unsigned long clock = db_.modifyJustRadioDetails(10, 9, details, 5);
    EXPECT_EQ(ntohl(static_cast<uint32_t>(clock)), static_cast<uint32_t>(kPinned));
    EXPECT_EQ(count("radio_details", "res_id = 10"), 1);
    EXPECT_EQ(detailsOf(10), "9:2:3:1:1:3:1:0:0:5:0");
    // The insert of a radio that has that row takes the same road.
    EXPECT_EQ(db_.insertRadioDetailsToDB(details, 10, 9, 5), 0);
}

struct FlagCase {
    uint8_t flags;
    const char* stored;  // cellular, SMS, full duplex, selected call, in-band, receive only
};
// The cast is needed because a uint8_t would be streamed as a character and not as a number.
std::ostream& operator<<(std::ostream& os, const FlagCase& c) { return os << "flags " << int(c.flags); }

class RadioFlags : public RadioDetailsTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(RadioFlags, EachStoredBitHasItsColumn)
{
    RadioBytes bytes;
    bytes.flags = GetParam().flags;
    EXPECT_EQ(db_.insertRadioDetailsToDB(radioDetails(bytes), 10, 0, 0), 0);
    // The six columns are joined without separators, so each digit's place names its flag, in the
    // order given at FlagCase.
    EXPECT_EQ(scalar("select concat(cellular_gateway_flag, sms_gateway_flag, full_duplex_flag, selected_call_flag, "
                     "tsg1200_flag, receive_only_flag) from radio_details where res_id = 10"),
              GetParam().stored);
}

// 0x28 joins 0x08 and 0x20, the two bits that have no column, so it stores only zeros. The six
// single bits each set one digit, and 0xFF sets all six.
INSTANTIATE_TEST_SUITE_P(Bits, RadioFlags,
                         ::testing::Values(FlagCase{0x28, "000000"}, FlagCase{0x01, "100000"},
                                           FlagCase{0x02, "010000"}, FlagCase{0x04, "001000"},
                                           FlagCase{0x10, "000100"}, FlagCase{0x40, "000010"},
                                           FlagCase{0x80, "000001"}, FlagCase{0xFF, "111111"}));

}  // namespace
