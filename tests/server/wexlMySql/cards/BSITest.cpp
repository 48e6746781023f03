// BSI systems and their external resources: adding, changing and removing
// them, the records of removals, and the lists a client receives at login.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cerror.h"
#include "msgBSISystems.h"
#include "sqlTestFixture.h"

// Tests write rows either through the database class or by plain SQL. Plain SQL skips the checks
// of that class and so sets up states that it would refuse or tidy away.
class BSITest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // A new system is linked to its creator, and the link fails for a user that does not
        // exist, so user 7 has to be there first.
        exec("insert into user (user_id, user_name, user_password, user_type, last_modify, host) values "
             "(7, 'seven', '', 3, now(), 'host')");
    }
    // The default address 0x0A000001 is 10.0.0.1. Number fields go in as network order, as a
    // client would send them.
    static AddModifyRemBSISystemMsg systemMsg(uint16_t id, const std::string& name, uint32_t ip = 0x0A000001,
                                              uint16_t port = 5060)
    {
        AddModifyRemBSISystemMsg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.bsiId = htons(id);
        // Copying one byte less than the field leaves the last zero of the memset in place, so the
        // name is always terminated.
        std::strncpy(msg.bsiName, name.c_str(), sizeof(msg.bsiName) - 1);
        msg.sbcIp = htonl(ip);
        msg.sbcPort = htons(port);
        return msg;
    }
    // A system with its link to user 7, the id the database gave it.
    uint16_t addSystem(const std::string& name)
    {
        // The request carries id 0, and the insert writes the new id into the same message.
        AddModifyRemBSISystemMsg msg = systemMsg(0, name);
        EXPECT_EQ(db_.insertBSISystem(msg, 7), 0);
        return ntohs(fieldValue(msg.bsiId));
    }
    // Leaves removal rows alone, so a URI can be present and recorded as removed at the same time.
    void addResource(unsigned system, const std::string& uri)
    {
        exec("insert into bsi_resources (bsi_id, resource_uri, last_modify) values (" + std::to_string(system) +
             ", '" + uri + "', now())");
    }
    // The old default time lets a test tell its own row from one written or refreshed by the call
    // under test.
    void addRemoval(unsigned system, const std::string& uri, const std::string& at = "2020-01-01 00:00:00")
    {
        exec("insert into bsi_removed_resources values (" + std::to_string(system) + ", '" + uri + "', '" + at +
             "')");
    }
    // The message is held on the heap. A call written as *resourceMsg(...) stays valid because the
    // temporary owner lives until the full expression ends.
    static std::unique_ptr<AddRemBSIResourceMsg> resourceMsg(uint16_t system, const std::string& uri)
    {
        auto msg = std::make_unique<AddRemBSIResourceMsg>();
        std::memset(msg.get(), 0, sizeof(*msg));
        msg->bsiId = htons(system);
        std::strncpy(msg->uri, uri.c_str(), sizeof(msg->uri) - 1);
        return msg;
    }
    static std::unique_ptr<ModifyBSIResourceMsg> renameMsg(uint16_t system, const std::string& from,
                                                           const std::string& to)
    {
        auto msg = std::make_unique<ModifyBSIResourceMsg>();
        std::memset(msg.get(), 0, sizeof(*msg));
        msg->bsiId = htons(system);
        std::strncpy(msg->currentUri, from.c_str(), sizeof(msg->currentUri) - 1);
        std::strncpy(msg->newUri, to.c_str(), sizeof(msg->newUri) - 1);
        return msg;
    }
    // The system id travels as its own argument in network order, while the data record is given
    // the URI alone.
    int insertToDB(unsigned system, const std::string& uri)
    {
        BSIResourceData data;
        std::memset(&data, 0, sizeof(data));
        std::strncpy(data.uri, uri.c_str(), sizeof(data.uri) - 1);
        return db_.InsertBSIResourceToDB(htons(system), data);
    }
    // The sort makes the string independent of row order. Without ifnull an empty table would give
    // NULL, since group_concat over no rows has no value.
    std::string resources()
    {
        return scalar("select ifnull(group_concat(concat(bsi_id, ':', resource_uri) order by bsi_id, resource_uri "
                      "separator ' '), '') from bsi_resources");
    }
    // Has the same form as resources() and leaves the removal times out, so tests check those with
    // their own queries.
    std::string removals()
    {
        return scalar("select ifnull(group_concat(concat(bsi_id, ':', resource_uri) order by bsi_id, resource_uri "
                      "separator ' '), '') from bsi_removed_resources");
    }
    long count(const std::string& table, const std::string& where = "1")
    {
        return number("select count(*) from " + table + " where " + where);
    }
};

// --- systems ---

TEST_F(BSITest, AnAddedSystemIsStoredWithItsCreatorsLinkAndItsId)
{
    AddModifyRemBSISystemMsg msg = systemMsg(0, "north", 0xC0A80105, 5070);
    ASSERT_EQ(db_.insertBSISystem(msg, 7), 0);
    const unsigned id = ntohs(fieldValue(msg.bsiId));
    // The address arrives as a number and is stored as dotted text: 0xC0A80105 becomes
    // 192.168.1.5.
    EXPECT_EQ(scalar("select concat_ws(':', bsi_id, bsi_name, sbc_ip, sbc_port, user_id) from bsi_systems"),
              std::to_string(id) + ":north:192.168.1.5:5070:7");
    EXPECT_EQ(count("user_bsi_system", "user_id = 7 and bsi_sys_id = " + std::to_string(id)), 1);
}

// One refused addition and the code it must return.
struct SystemRefusal {
    // Becomes the suffix of the test name, so it may hold letters, digits and underscores but no
    // spaces.
    const char* name;
    const char* systemName;
    uint16_t userId;
    int expected;
};

class SystemAddRefusals : public BSITest, public ::testing::WithParamInterface<SystemRefusal> {};

TEST_P(SystemAddRefusals, LeaveNoSystemAndNoUserLink)
{
    // This accepted system accounts for the one row expected in each table afterwards. A second
    // row would mean that half of the refused addition had stayed.
    addSystem("north");
    AddModifyRemBSISystemMsg msg = systemMsg(0, GetParam().systemName);
    EXPECT_EQ(db_.insertBSISystem(msg, GetParam().userId), GetParam().expected);
    EXPECT_EQ(count("bsi_systems"), 1);
    EXPECT_EQ(count("user_bsi_system"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemAddRefusals,
                         ::testing::Values(SystemRefusal{"name_taken", "north", 7, -130},
                                           // The link to a user that does not exist fails: a failure, not a success.
                                           SystemRefusal{"unknown_user", "south", 999, -2}),
                         [](const ::testing::TestParamInfo<SystemRefusal>& info) { return info.param.name; });

TEST_F(BSITest, ModifyingASystem)
{
    const uint16_t north = addSystem("north");
    addSystem("south");
    AddModifyRemBSISystemMsg same = systemMsg(north, "north");
    EXPECT_EQ(db_.updateBSISystem(same, 7), 0);  // the same values: no row changes
    // The server reports no affected rows when the values are equal, so that number alone cannot
    // tell an unchanged system from an unknown one, which must give -131.
    EXPECT_EQ(db_.updateBSISystem(same, 7), 0);
    // The name belongs to the other system, so the change is refused with the same -130 as a
    // duplicate addition.
    AddModifyRemBSISystemMsg taken = systemMsg(north, "south");
    EXPECT_EQ(db_.updateBSISystem(taken, 7), -130);
    AddModifyRemBSISystemMsg unknown = systemMsg(999, "west");
    EXPECT_EQ(db_.updateBSISystem(unknown, 7), -131);
    AddModifyRemBSISystemMsg renamed = systemMsg(north, "east", 0x0A000002, 1);
    // The change is made as user 1, and the row then names user 1 in place of its creator, user 7.
    EXPECT_EQ(db_.updateBSISystem(renamed, 1), 0);
    EXPECT_EQ(scalar("select concat_ws(':', bsi_name, sbc_ip, sbc_port, user_id) from bsi_systems where bsi_id = " +
                     std::to_string(north)),
              "east:10.0.0.2:1:1");
}

TEST_F(BSITest, ARemovalRecordsEachResourceOnceAtOneTime)
{
    const uint16_t north = addSystem("north");
    const uint16_t south = addSystem("south");
    addResource(north, "sip:a");
    addResource(north, "sip:b");
    addResource(south, "sip:c");
    // The removal table takes one row per system and URI, so the deletion has to renew this row. A
    // plain insert would hit the duplicate key.
    addRemoval(north, "sip:a");  // removed once before, then back
    // Deletion goes by the id; the name is left empty on purpose.
    AddModifyRemBSISystemMsg msg = systemMsg(north, "");
    ASSERT_EQ(db_.deleteBSISystem(msg, 7), 0);
    EXPECT_EQ(removals(), std::to_string(north) + ":sip:a " + std::to_string(north) + ":sip:b");
    // Both rows must be newer than 2020, so the old row of sip:a was given the new time and not
    // merely skipped.
    EXPECT_EQ(count("bsi_removed_resources", "removed_at > '2020-01-01'"), 2);
    // One distinct time means that all resources of the system are recorded with a single
    // timestamp, even if the clock moves on during the deletion.
    EXPECT_EQ(number("select count(distinct removed_at) from bsi_removed_resources"), 1);
    EXPECT_EQ(resources(), std::to_string(south) + ":sip:c");
    EXPECT_EQ(count("bsi_systems"), 1);
    EXPECT_EQ(count("user_bsi_system", "bsi_sys_id = " + std::to_string(north)), 0);
    // The record of the removed system names the user who removed it.
    EXPECT_EQ(scalar("select concat_ws(':', bsi_id, user_id) from bsi_removed_systems"),
              std::to_string(north) + ":7");
}

TEST_F(BSITest, AFailedRemovalChangesNothingAndSaysSo)
{
    const uint16_t north = addSystem("north");
    addResource(north, "sip:a");
    // With the table out of the way, the deletion's statement on the resources fails, which stands
    // for a database error in the middle of the work.
    exec("rename table bsi_resources to bsi_resources_away");
    AddModifyRemBSISystemMsg msg = systemMsg(north, "");
    EXPECT_EQ(db_.deleteBSISystem(msg, 7), -2);
    // The table must be back before the checks, because resources() reads it.
    exec("rename table bsi_resources_away to bsi_resources");
    // The system, its link and its resource are all still there and no removal was recorded: the
    // deletion is all or nothing.
    EXPECT_EQ(count("bsi_systems"), 1);
    EXPECT_EQ(count("user_bsi_system"), 1);
    EXPECT_EQ(count("bsi_removed_systems"), 0);
    EXPECT_EQ(resources(), std::to_string(north) + ":sip:a");
}

TEST_F(BSITest, FortyEightSystemsComeInTwoPages)
{
    for (int i = 0; i < 48; ++i) addSystem("sys" + std::to_string(i));
    // One message holds 47 systems. The extra record at the end is a guard that shows a write past
    // the page.
    std::vector<BSISystemData> page(MAX_BSI_SYSTEMS_PER_MSG + 1);
    std::memset(page.data(), 0, page.size() * sizeof(BSISystemData));
    page.back().bsiId = 0xBEEF;
    // The call asks for the full list (since 0, kind 16) of the systems linked to user 7, and
    // returns how many records it filled.
    EXPECT_EQ(db_.GetBSISystems(page.data(), 0, 16, 7, 1), 47);
    EXPECT_EQ(fieldValue(page.back().bsiId), 0xBEEF);  // the 48th record is not written
    std::vector<unsigned> ids;
    for (int i = 0; i < 47; ++i) ids.push_back(ntohs(fieldValue(page[i].bsiId)));
    std::memset(page.data(), 0, page.size() * sizeof(BSISystemData));
    // The last argument is the number of rows to skip. After 47 of 48 rows, one is left.
    EXPECT_EQ(db_.GetBSISystems(page.data(), 0, 16, 7, 1, 47), 1);
    ids.push_back(ntohs(fieldValue(page[0].bsiId)));
    // Every system has the default address and port, so this holds whichever one lands on the
    // second page.
    EXPECT_EQ(ntohl(fieldValue(page[0].sbcIp)), 0x0A000001u);
    EXPECT_EQ(ntohs(fieldValue(page[0].sbcPort)), 5060);
    // With sorted ids, unique moves the end only if an id occurs twice. 48 different ids prove
    // that the two pages neither overlap nor leave a system out.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.size(), 48u);
}

TEST_F(BSITest, ChangedAndRemovedSystemLists)
{
    const uint16_t north = addSystem("north");
    const uint16_t south = addSystem("south");
    // South is dated one second before the time asked for below, so it is not in the list of
    // changes.
    exec("update bsi_systems set last_modify = '2020-01-01 00:00:00' where bsi_id = " + std::to_string(south));
    // North loses its link but stays a recent system, which separates the per-user lists from the
    // general one.
    exec("delete from user_bsi_system where bsi_sys_id = " + std::to_string(north));
    std::vector<BSISystemData> out(MAX_BSI_SYSTEMS_PER_MSG);
    const long since = number("select unix_timestamp('2020-01-01 00:00:01')");
    // Kind 17 asks for changes, and the final 0 for the systems of all users: north qualifies,
    // south is a second too old.
    EXPECT_EQ(db_.GetBSISystems(out.data(), since, 17, 7, 0), 1);
    EXPECT_EQ(ntohs(fieldValue(out[0].bsiId)), north);
    EXPECT_EQ(std::string(out[0].bsiName), "north");
    EXPECT_EQ(db_.GetBSISystems(out.data(), since, 17, 7, 1), 0);  // not linked to user 7 any more
    // The full list ignores the time, so user 7 gets south, the one system still linked.
    EXPECT_EQ(db_.GetBSISystems(out.data(), 0, 16, 7, 1), 1);

    exec("insert into bsi_removed_systems values (40, '2020-01-01 00:00:01', 7), (41, '2020-01-01 00:00:00', 7)");
    std::memset(out.data(), 0, out.size() * sizeof(BSISystemData));
    // The rows name user 7 and the request comes from user 1 with the per-user switch on, yet row
    // 40 is returned: removals are not narrowed to the user. Row 41 is one second too old.
    EXPECT_EQ(db_.GetBSISystems(out.data(), since, 18, 1, 1), 1);  // removed exactly at T counts
    EXPECT_EQ(ntohs(fieldValue(out[0].bsiId)), 40);
    // A removed system is sent with its id and no name. The memset above took away the "north" of
    // the earlier call.
    EXPECT_EQ(out[0].bsiName[0], 0);
}

// --- resources ---

TEST_F(BSITest, AddingAResourceToItsSystem)
{
    // No system row is added for id 1; the resource tables accept an id without one.
    addRemoval(1, "sip:a");
    EXPECT_EQ(insertToDB(1, "sip:a"), 0);
    EXPECT_EQ(removals(), "");  // added back: no longer removed
    addRemoval(1, "sip:b");
    addResource(1, "sip:b");
    // The URI is already stored, so the answer is -132, whatever the removal table says.
    EXPECT_EQ(insertToDB(1, "sip:b"), -132);
    EXPECT_EQ(removals(), "1:sip:b");  // a refused add keeps the removal row
    EXPECT_EQ(insertToDB(1, "sip:A"), 0);  // URIs compare exactly
    // Exact comparison also sets the order: the capital A sorts before the small a.
    EXPECT_EQ(resources(), "1:sip:A 1:sip:a 1:sip:b");
}

// A full-length URI whose escapes make it longer than it came is cut to the
// column at a whole escape, and stored, not refused by the database.
TEST_F(BSITest, AnEscapedFullLengthUriFitsItsColumn)
{
    // The text before the escape character takes 4 + 1,018 = 1,022 places and the escape needs 4.
    // Only 2 are left in the column, so the escape is dropped whole, together with the x behind
    // it.
    const std::string uri = "sip:" + std::string(1018, 'u') + "\x1b" "x";  // 1,024 bytes
    EXPECT_EQ(insertToDB(1, uri), 0);
    EXPECT_EQ(scalar("select resource_uri from bsi_resources where bsi_id = 1"),
              "sip:" + std::string(1018, 'u'));  // the escape would end at 1,026
    // Here 4 + 1,016 + 4 = 1,024, so the escape just fits and is kept.
    EXPECT_EQ(insertToDB(1, "sip:" + std::string(1016, 'v') + "\x1b"), 0);
    EXPECT_EQ(scalar("select char_length(resource_uri) from bsi_resources where resource_uri like 'sip:v%'"),
              "1024");
}

TEST_F(BSITest, ARefusedSingleAddKeepsTheRemovalRow)
{
    addResource(2, "sip:x");
    addRemoval(1, "sip:x");
    // The URI belongs to system 2, and that alone makes the addition to system 1 fail: this check
    // spans all systems.
    EXPECT_EQ(db_.insertBSIResourceIntoDB(*resourceMsg(1, "sip:x")), -132);
    EXPECT_EQ(removals(), "1:sip:x");
    EXPECT_EQ(resources(), "2:sip:x");

    addRemoval(1, "sip:y");
    EXPECT_EQ(db_.insertBSIResourceIntoDB(*resourceMsg(1, "sip:y")), 0);
    // The successful addition cleared the removal row of sip:y and left the one of sip:x.
    EXPECT_EQ(removals(), "1:sip:x");
    EXPECT_EQ(db_.insertBSIResourceIntoDB(*resourceMsg(1, "sip:y")), -132);
}

TEST_F(BSITest, RemovingOneResourceRecordsItAndASecondRecordIsRefused)
{
    addResource(1, "sip:a");
    EXPECT_EQ(db_.removeBSIResourceFromDB(*resourceMsg(1, "sip:a")), 0);
    EXPECT_EQ(resources(), "");
    EXPECT_EQ(removals(), "1:sip:a");
    try {
        // The removal row from the first call is still there, so recording it again hits the
        // duplicate key, error 1062. Unlike the removal of a whole list, this call passes the
        // error to its caller.
        db_.removeBSIResourceFromDB(*resourceMsg(1, "sip:a"));
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "no error";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 1062);
    }
}

TEST_F(BSITest, RenamingToARemovedUriThenReplacingTheListSucceeds)
{
    addResource(1, "sip:a");
    addRemoval(1, "sip:b");
    EXPECT_EQ(db_.modifyBSIResourceInDB(*renameMsg(1, "sip:a", "sip:b")), 0);
    EXPECT_EQ(resources(), "1:sip:b");
    // The rename clears the removal row of the new URI, and it records no removal for the old one.
    EXPECT_EQ(removals(), "");
    // This call takes the bare system id, in network order.
    EXPECT_EQ(db_.DeleteAllBSIResourcesFromDB(htons(1)), 0);
    EXPECT_EQ(resources(), "");
    EXPECT_EQ(removals(), "1:sip:b");
}

TEST_F(BSITest, ReplacingAListWhoseResourceWasRemovedBeforeRecordsItOnce)
{
    addResource(1, "sip:a");
    addResource(1, "sip:b");
    addRemoval(1, "sip:a");
    EXPECT_EQ(db_.DeleteAllBSIResourcesFromDB(htons(1)), 0);
    EXPECT_EQ(removals(), "1:sip:a 1:sip:b");
    // The renewed row of sip:a and the new row of sip:b share one time, so the list counts as
    // removed at one moment.
    EXPECT_EQ(number("select count(distinct removed_at) from bsi_removed_resources"), 1);
    EXPECT_EQ(count("bsi_removed_resources", "removed_at = '2020-01-01 00:00:00'"), 0);
}

TEST_F(BSITest, RenameRefusalsAndMisses)
{
    addResource(1, "sip:a");
    addResource(2, "sip:b");
    // The target URI belongs to another system, which is enough for a refusal.
    EXPECT_EQ(db_.modifyBSIResourceInDB(*renameMsg(1, "sip:a", "sip:b")), -132);
    addRemoval(1, "sip:z");
    // A rename that finds no row still returns 0. The removal row of the target may be cleared
    // only when a row was really renamed.
    EXPECT_EQ(db_.modifyBSIResourceInDB(*renameMsg(1, "sip:none", "sip:z")), 0);
    EXPECT_EQ(resources(), "1:sip:a 2:sip:b");
    EXPECT_EQ(removals(), "1:sip:z");  // nothing was renamed to it
}

TEST_F(BSITest, AListGrownBetweenCountAndFillStaysInItsArray)
{
    addResource(1, "sip:a");
    addResource(1, "sip:b");
    // Counting and filling are separate queries, so a row can arrive between them, as sip:c does
    // below.
    const int counted = db_.GetBSIExternalResourcesNum(0, 19, 7, 0);
    ASSERT_EQ(counted, 2);
    addResource(1, "sip:c");
    // The array gets one record more than was counted, and its mark must survive the fill.
    std::vector<BSIExternalResourceData> out(counted + 1);
    std::memset(out.data(), 0, out.size() * sizeof(BSIExternalResourceData));
    out.back().bsiSystemId = 0xBEEF;
    // The count is passed as the capacity, so two of the three rows are written and sip:c is left
    // out.
    EXPECT_EQ(db_.GetBSIExternalResources(out.data(), counted, 0, 19, 7, 0), 2);
    EXPECT_EQ(fieldValue(out.back().bsiSystemId), 0xBEEF);
    EXPECT_EQ(ntohs(fieldValue(out[0].bsiSystemId)), 1);
    EXPECT_EQ(std::string(out[1].uri), "sip:b");
}

TEST_F(BSITest, ResourceListsPerUserChangedAndRemoved)
{
    const uint16_t north = addSystem("north");
    // This system is inserted without a link, so user 7 is linked to north alone.
    exec("insert into bsi_systems (bsi_id, bsi_name) values (90, 'other')");
    addResource(north, "sip:n");
    addResource(90, "sip:o");
    exec("update bsi_resources set last_modify = '2020-01-01 00:00:00' where resource_uri = 'sip:o'");
    // Dated exactly at the time asked for, which still counts; the next row is one second too old.
    addRemoval(90, "sip:gone", "2020-01-01 00:00:01");
    addRemoval(90, "sip:older", "2020-01-01 00:00:00");
    const long since = number("select unix_timestamp('2020-01-01 00:00:01')");
    struct ListCase {
        unsigned long since;
        int kind;
        int perUser;
        int expected;
    };
    // Kind 19 lists everything: sip:n and sip:o, or sip:n alone per user. Kind 20 lists changes:
    // sip:n both ways, since sip:o is too old. Kind 21 lists removals: sip:gone both ways,
    // although user 7 has no link to system 90.
    for (const ListCase& c : {ListCase{0, 19, 0, 2}, ListCase{0, 19, 1, 1}, ListCase{since, 20, 0, 1},
                              ListCase{since, 20, 1, 1}, ListCase{since, 21, 0, 1}, ListCase{since, 21, 1, 1}}) {
        EXPECT_EQ(db_.GetBSIExternalResourcesNum(c.since, c.kind, 7, c.perUser), c.expected)
            << c.since << " " << c.kind << " " << c.perUser;
        // Four slots are more than any case expects, so the result is limited by the query and not
        // by the array. It must equal the count above.
        std::vector<BSIExternalResourceData> out(4);
        EXPECT_EQ(db_.GetBSIExternalResources(out.data(), out.size(), c.since, c.kind, 7, c.perUser), c.expected);
    }
}

TEST_F(BSITest, ExposureFlagOfAResource)
{
    exec("insert into res_element (res_id, res_name, res_type, card_id, last_modify) values (5, 'r5', 1, 1, "
         "'2020-01-01')");
    db_.UpdateBSIExposedResources(htons(5), 1);
    // The change must also renew last_modify. Both halves of the string are 1 only if the flag is
    // set and the time has moved.
    EXPECT_EQ(scalar("select concat(bsi_enabled, ':', last_modify > '2020-01-01') from res_element"), "1:1");
}
