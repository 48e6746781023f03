// Storing resources: the core insertion and its duplicate checks, a resource a
// gateway reports (inserted with its default groups, or updated when its id
// is known, refused when the report is invalid), a resource an administrator
// configures (with its groups and radio details, removed again when no group
// could be stored), and the group memberships of a resource.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Cerror.h"
#include "resourceStoreFixture.h"

namespace {

// Resource 10 "alpha" (SIP 100) and 11 "beta" (no SIP number) on card 1.
class ResourceInsertTest : public ResourceStoreTest {
protected:
    // The names are set by updates because addResource is given none. Id 20 stays free, which the
    // tests that store a new resource depend on.
    void SetUp() override
    {
        ResourceStoreTest::SetUp();
        addResource(10, 1, 1, "100");
        exec("update res_element set res_name = 'alpha' where res_id = 10");
        addResource(11, 1, 2, "");
        exec("update res_element set res_name = 'beta' where res_id = 11");
        // The memberships get a time in the past, so a refused call that only refreshed one of
        // them would still show when last_modify is compared before and after.
        exec("update res_groups set last_modify = from_unixtime(1600000000)");
    }
};

// One call of the core insertion, with the id in host order; the test converts it. Code 0 means
// the row must be stored, while another value is the expected return with the resources left
// unchanged.
struct CoreCase {
    const char* what;
    uint16_t id;
    const char* name;
    const char* sip;
    int code;
};
// GoogleTest prints a parameter through this operator, so a failing case is named by its text and
// not by a dump of its bytes.
std::ostream& operator<<(std::ostream& os, const CoreCase& c) { return os << c.what; }

class CoreInsertion : public ResourceInsertTest, public ::testing::WithParamInterface<CoreCase> {};

TEST_P(CoreInsertion, StoresOrAnswersTheDuplicateWithItsCode)
{
    const CoreCase c = GetParam();
    const std::string before = resources();
    // The id and the card go in as 16-bit values in network order; type 1 and user 9 are passed as
    // they are.
    EXPECT_EQ(db_.insertResourceToDB(htons(c.id), c.name, 1, c.sip, htons(2), 9), c.code);
    if (c.code != 0) {
        EXPECT_EQ(resources(), before);
    } else {
        // Adding 0 to the enum column res_type gives its position counted from 1, so type 1 reads
        // back as 2. concat_ws drops a NULL together with its separator, so the trailing colon
        // expected for an empty number also proves that an empty string was stored and not NULL.
        EXPECT_EQ(scalar("select concat_ws(':', res_name, res_type+0, card_id, user_id, sip_phone_num) from "
                         "res_element where res_id = " +
                         std::to_string(c.id)),
                  std::string(c.name) + ":2:2:9:" + c.sip);
    }
}

// The codes pin the order of the checks. Number 100 belongs to resource 10, so id 11 asking for it
// gets -68 although its id and name are taken too. Id 10 asking for its own number passes that
// check and gets -38 for the id. A taken name gives -14 only when the id is free.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreInsertion,
    ::testing::Values(CoreCase{"no SIP number beside another empty one", 12, "gamma", "", 0},
                      CoreCase{"a free SIP number", 12, "gamma", "300", 0},
                      CoreCase{"another's SIP number", 12, "gamma", "100", -68},
                      // beta's id and name are taken too: the number is checked before any insert.
                      CoreCase{"another's SIP number on a taken id and name", 11, "beta", "100", -68},
                      CoreCase{"id and name both taken", 10, "alpha", "", -38},
                      CoreCase{"its own SIP number on a taken id", 10, "alpha", "100", -38},
                      CoreCase{"id taken", 10, "delta", "", -38},
                      CoreCase{"name taken", 12, "alpha", "", -14},
                      CoreCase{"a quote in the name is stored as sent", 12, "o\"brien's", "", 0}));

// The reported road: refusals are exceptions whose text is the code, and they
// leave the tables as they were.
struct RefusedReport {
    const char* what;
    uint16_t id;
    const char* name;
    uint8_t type;
    const char* sip;
    // Expected twice: as the number of the exception and, in decimal, as its whole text.
    int code;
};
std::ostream& operator<<(std::ostream& os, const RefusedReport& c) { return os << c.what; }

class ReportRefusal : public ResourceInsertTest, public ::testing::WithParamInterface<RefusedReport> {};

TEST_P(ReportRefusal, ThrowsTheCodeAsTextAndStoresNothing)
{
    const RefusedReport c = GetParam();
    const std::string before = resources();
    // resources() shows only columns of res_element, so the memberships need a snapshot of their
    // own.
    const std::string groupsBefore = scalar("select group_concat(resource_id, '/', group_id, '/', last_modify) "
                                            "from res_groups");
    try {
        db_.insertResourceToDB(htons(2), report(c.id, c.name, c.type, c.sip), {2, 3}, 0);
        // ADD_FAILURE records the failure without leaving the test, so the table comparisons below
        // still run.
        ADD_FAILURE() << "no exception";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), c.code);
        EXPECT_EQ(e.getText(), std::to_string(c.code));
    }
    EXPECT_EQ(resources(), before);
    EXPECT_EQ(scalar("select group_concat(resource_id, '/', group_id, '/', last_modify) from res_groups"),
              groupsBefore);
}

// Ids 10 and 11 are stored already, so their cases concern updates, yet the text must still be the
// bare number. The same refusals from modifyResourceToDB, called directly, carry a sentence
// instead.
INSTANTIATE_TEST_SUITE_P(Cases, ReportRefusal,
                         ::testing::Values(RefusedReport{"name of another", 20, "alpha", 0, "", -14},
                                           RefusedReport{"SIP number of another", 20, "gamma", 0, "100", -68},
                                           RefusedReport{"empty name", 20, "", 0, "", -27},
                                           RefusedReport{"type above 1", 20, "gamma", 5, "", -25},
                                           RefusedReport{"empty name of a known id", 10, "", 0, "", -27},
                                           RefusedReport{"known id renamed to another's name", 11, "alpha", 1, "",
                                                         -14},
                                           RefusedReport{"known id given another's SIP number", 11, "beta", 1,
                                                         "100", -68}));

TEST_F(ResourceInsertTest, AReportedResourceIsStoredWithItsGroupsAndTheClockReturned)
{
    const long before = clockNow();
    // The returned clock holds a time in network byte order in its low 32 bits, so it is narrowed
    // and converted before it is compared. Readings before and after the call bound it on both
    // sides.
    const unsigned long clock = db_.insertResourceToDB(htons(2), report(20, "gamma", 0, "300"), {3, 2}, 0);
    EXPECT_GE(static_cast<long>(ntohl(static_cast<uint32_t>(clock))), before);
    EXPECT_LE(static_cast<long>(ntohl(static_cast<uint32_t>(clock))), clockNow());
    EXPECT_EQ(scalar("select concat_ws(':', res_name, res_type+0, card_id, user_id, sip_phone_num) from "
                     "res_element where res_id = 20"),
              "gamma:1:2:0:300");
    EXPECT_EQ(groupsOf(20), "2,3");
}

// Groups 98 and 99 do not exist. On this road that is no error: nothing is thrown, a clock comes
// back and the row stays without memberships. The configured road answers the same situation with
// -31 and deletes the row.
TEST_F(ResourceInsertTest, AReportedResourceWhoseGroupsFailStays)
{
    EXPECT_NE(db_.insertResourceToDB(htons(2), report(20, "gamma", 1), {98, 99}, 0), 0u);
    EXPECT_EQ(count("res_element", "res_id = 20"), 1);
    EXPECT_EQ(groupsOf(20), "");
}

TEST_F(ResourceInsertTest, AReportedResourceWithAKnownIdIsUpdatedKeepingCardAndGroups)
{
    // Both rows start with an old time and user 4, so afterwards the row that was written differs
    // from the untouched one in both columns.
    exec("update res_element set last_modify = from_unixtime(1600000000), user_id = 4");
    // Card 2 and groups 2 and 3 count only for a new row. Id 10 is known, so it keeps card 1 and
    // group 1 and takes just the name, type, number and user from the call.
    const unsigned long clock = db_.insertResourceToDB(htons(2), report(10, "alpha2", 1, "100"), {2, 3}, 0);
    EXPECT_GE(static_cast<long>(ntohl(static_cast<uint32_t>(clock))), 1600000000L);
    EXPECT_EQ(resources(), "10:alpha2:2:1:0:100 11:beta:2:1:4:");
    EXPECT_EQ(groupsOf(10), "1");
    EXPECT_EQ(count("res_element", "res_id = 10 and last_modify > from_unixtime(1600000000)"), 1);
    EXPECT_EQ(count("res_element", "res_id = 11 and last_modify > from_unixtime(1600000000)"), 0);
}

// The configured road.
TEST_F(ResourceInsertTest, AConfiguredRadioGetsItsGroupsAndRadioDetailsMarkedConnected)
{
    // Bytes 3 and 4 are the radio type and interface, read back below as enum positions 4 and 5.
    // The last argument, 6, is the priority, which is stored as it is.
    AddModifyResourcesConfig radio = configured(20, "gamma", 0, {1, 2}, "300", RadioBytes{3, 4}, 6);
    // The card is passed in host order here, unlike the htons(2) of the reported road. User 5 must
    // end up both in the resource row and in the radio details.
    EXPECT_EQ(db_.insertResourceToDB(radio, 2, 5), 0);
    EXPECT_EQ(radio.result, 0);
    EXPECT_EQ(scalar("select concat_ws(':', res_name, res_type+0, card_id, user_id, sip_phone_num) from "
                     "res_element where res_id = 20"),
              "gamma:1:2:5:300");
    EXPECT_EQ(groupsOf(20), "1,2");
    EXPECT_EQ(scalar("select concat_ws(':', radio_connected_flag, radio_type+0, radio_interface+0, "
                     "radio_ptt_priority, user_id) from radio_details where res_id = 20"),
              "1:4:5:6:5");
}

TEST_F(ResourceInsertTest, AConfiguredWorkstationGetsNoRadioDetails)
{
    AddModifyResourcesConfig ws = configured(20, "gamma", 1, {1});
    EXPECT_EQ(db_.insertResourceToDB(ws, 2, 5), 0);
    EXPECT_EQ(ws.result, 0);
    // Read without + 0, the enum column gives its label, which for type 1 is WS_GU.
    EXPECT_EQ(scalar("select res_type from res_element where res_id = 20"), "WS_GU");
    EXPECT_EQ(count("radio_details", "res_id = 20"), 0);
}

TEST_F(ResourceInsertTest, AConfiguredResourceWithoutAnyStoredGroupIsDeletedWithItsLogicalRows)
{
    // Stray logical rows of the id, as an older installation may hold them.
    execUnchecked("insert into res_element_logical (res_id, logical_index, logical_alias) values (20, 1, 'old')");
    // Id, name and number are free, so no duplicate check stops this call; it fails because
    // neither listed group exists.
    AddModifyResourcesConfig radio = configured(20, "gamma", 0, {98, 99});
    EXPECT_EQ(db_.insertResourceToDB(radio, 2, 5), -31);
    EXPECT_EQ(radio.result, -31);
    EXPECT_EQ(count("res_element", "res_id = 20"), 0);
    // A logical row left behind would belong to whichever resource is next stored under id 20.
    EXPECT_EQ(count("res_element_logical", "res_id = 20"), 0);
    EXPECT_EQ(count("res_groups", "resource_id = 20"), 0);
    EXPECT_EQ(count("radio_details", "res_id = 20"), 0);
}

struct ConfiguredRefusal {
    const char* what;
    uint16_t id;
    const char* name;
    const char* sip;
    // Must come back twice: as the return value and in the result field of the message, which the
    // call writes into the caller's object.
    int code;
};
std::ostream& operator<<(std::ostream& os, const ConfiguredRefusal& c) { return os << c.what; }

class ConfiguredDuplicate : public ResourceInsertTest, public ::testing::WithParamInterface<ConfiguredRefusal> {};

TEST_P(ConfiguredDuplicate, IsAnsweredInTheResultByteWithNothingStored)
{
    const ConfiguredRefusal c = GetParam();
    const std::string before = resources();
    AddModifyResourcesConfig radio = configured(c.id, c.name, 0, {2}, c.sip);
    EXPECT_EQ(db_.insertResourceToDB(radio, 2, 5), c.code);
    EXPECT_EQ(radio.result, c.code);
    EXPECT_EQ(resources(), before);
    // The fixture puts no resource into group 2 and stores no radio details, so a row counted here
    // or below could only come from the refused call.
    EXPECT_EQ(count("res_groups", "group_id = 2"), 0);
    EXPECT_EQ(count("radio_details"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfiguredDuplicate,
                         ::testing::Values(ConfiguredRefusal{"id and name taken", 10, "alpha", "", -38},
                                           ConfiguredRefusal{"name taken", 20, "beta", "", -14},
                                           ConfiguredRefusal{"SIP number taken", 20, "gamma", "100", -68}));

// The checks of a configured resource, in their order.
struct CheckCase {
    const char* what;
    const char* name;
    uint8_t type;
    // The count written into the message, set apart from the list of ids, which holds only group 1
    // in these cases.
    int groupCount;
    int code;
};
std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.what; }

class ConfiguredCheck : public ResourceStoreTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ConfiguredCheck, GivesTheFirstFailingCode)
{
    const CheckCase c = GetParam();
    EXPECT_EQ(db_.checkResValidityBeforeInsertToDB(configured(20, c.name, c.type, {1}, "", {}, 0, c.groupCount)),
              c.code);
}

// Cases with several errors fix the order name, type, groups: an empty name with type 2 and no
// group gives -27, and type 2 with no group gives -25. The largest count accepted is 20, so 21
// gives -30.
INSTANTIATE_TEST_SUITE_P(Cases, ConfiguredCheck,
                         ::testing::Values(CheckCase{"valid radio", "r", 0, 1, 0},
                                           CheckCase{"valid workstation with 20 groups", "w", 1, 20, 0},
                                           CheckCase{"empty name before a bad type", "", 2, 0, -27},
                                           CheckCase{"type 2 before no group", "r", 2, 0, -25},
                                           CheckCase{"no group", "r", 0, 0, -31},
                                           CheckCase{"21 groups", "r", 0, 21, -30}));

// Group memberships from a configured list.
struct ListCase {
    const char* what;
    std::vector<uint32_t> ids;
    // The number of slots the message declares as used. It may be smaller or larger than the
    // number of ids.
    int count;
    int code;
    const char* stored;
};
std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.what; }

class GroupList : public ResourceStoreTest, public ::testing::WithParamInterface<ListCase> {
protected:
    void SetUp() override
    {
        ResourceStoreTest::SetUp();
        // Groups 1 to 3 come from the base fixture. With 4 to 30 added, more than 20 groups exist,
        // so a result that stops at 20 is not due to missing groups.
        for (int g = 4; g <= 30; ++g)
            exec("insert into wexl_group (group_id, group_name) values (" + std::to_string(g) + ", 'g" +
                 std::to_string(g) + "')");
    }
};

// Both ends are included, so range(1, 20) gives 20 ids; a first above last gives an empty list.
std::vector<uint32_t> range(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> ids;
    for (uint32_t g = first; g <= last; ++g) ids.push_back(g);
    return ids;
}

TEST_P(GroupList, StoresTheGroupsThatExistInTheSlotsCounted)
{
    const ListCase c = GetParam();
    const AddModifyResourcesConfig resource = configured(20, "r", 0, c.ids, "", {}, 0, c.count);
    // The memberships are stored directly, without a row for resource 20 in res_element, so the
    // result depends on the list alone.
    EXPECT_EQ(db_.insertResourceGroupsIntoDB(resource.groups, 20), c.code);
    EXPECT_EQ(groupsOf(20), c.stored);
}

// One stored group is enough for 0: in 1, 99, 1 the missing group is skipped and the repeated one
// leaves a single membership. A count of 25 is cut to the 20 slots, and a count of 0 gives -31
// even though groups 1 and 2 exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupList,
    ::testing::Values(ListCase{"1, a missing group and 1 again", {1, 99, 1}, 3, 0, "1"},
                      ListCase{"a count of 25 stores the 20 slots", range(1, 20), 25, 0,
                               "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20"},
                      ListCase{"only the counted slots", {2, 3, 4}, 2, 0, "2,3"},
                      ListCase{"every group missing", {98, 99}, 2, -31, ""},
                      ListCase{"a count of 0", {1, 2}, 0, -31, ""}));

TEST_F(ResourceStoreTest, AGroupSetStoresItsTwentySmallestIds)
{
    for (int g = 4; g <= 30; ++g)
        exec("insert into wexl_group (group_id, group_name) values (" + std::to_string(g) + ", 'g" +
             std::to_string(g) + "')");
    std::set<uint32_t> ids;
    // The unsigned counter ends the loop on reaching 0, so the lower bound must stay at 1 or more.
    // Filling from 30 downwards changes nothing, because std::set iterates in ascending order, and
    // so ids 1 to 20 are the ones stored.
    for (uint32_t g = 30; g >= 1; --g) ids.insert(g);
    EXPECT_EQ(db_.insertResourceGroupsIntoDB(ids, 20), 0);
    EXPECT_EQ(groupsOf(20), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
    // An empty set and a set of only missing groups are answered alike with -31, and neither may
    // leave a membership behind.
    EXPECT_EQ(db_.insertResourceGroupsIntoDB(std::set<uint32_t>{}, 21), -31);
    EXPECT_EQ(db_.insertResourceGroupsIntoDB(std::set<uint32_t>{98, 99}, 21), -31);
    EXPECT_EQ(count("res_groups", "resource_id = 21"), 0);
}

TEST_F(ResourceStoreTest, StoringAnExistingMembershipOnlyMovesItsTime)
{
    addGroup(20, 2);
    exec("update res_groups set last_modify = '2020-01-01 00:00:00'");
    // The pair exists already, so the call must succeed without adding a second row and only bring
    // the time forward from 2020.
    EXPECT_EQ(db_.insertResourceGroup(20, 2), 0);
    EXPECT_EQ(count("res_groups"), 1);
    EXPECT_EQ(count("res_groups", "resource_id = 20 and group_id = 2 and last_modify > '2020-01-01 00:00:00'"), 1);
    // A single missing group gives the same -31 as a list in which no group exists.
    EXPECT_EQ(db_.insertResourceGroup(20, 99), -31);
}

}  // namespace
