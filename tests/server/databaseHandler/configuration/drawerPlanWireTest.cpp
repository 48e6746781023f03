// Drawer-plan storage and lists over real TCP through the server's threads
// and the throwaway database: ACP clients of both message generations and a
// dispatch position log in with 12/0.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "wireFixture.h"

namespace {

using namespace wirefixture;

// Fixed part of a 19/2 or 19/8 message with logical indexes, before its 20-byte connection
// entries. The entry count is in the last four bytes, at 271, so three connections make 275 + 60 =
// 335 bytes.
constexpr size_t kSetLen2 = 275;
// The same for the first generation: the count is at 155 and the entries take 5 bytes, so one
// connection makes 164 bytes.
constexpr size_t kSetLen1 = 159;

// Fixture that seeds three users of different rights, builds the group 19 messages byte by byte
// and reads the tables directly. A test can therefore compare what the server answered with what
// it really stored.
class DrawerPlanWire : public WireFixture {
protected:
    // The user ids are fixed, so rows left by a run that broke off would collide with the inserts;
    // the cleaning has to come before the users are added.
    void SetUp() override
    {
        WireFixture::SetUp();
        cleanRows();
        addUserOfType(661, "ann", "Secret1!", 1);  // administrator: every plan
        addUserOfType(662, "dan", "Secret2!", 1 + kDispatcherType);  // a dispatcher
        addUserOfType(663, "pat", "Secret3!", 2);  // operator without groups
    }
    void TearDown() override
    {
        // The trigger refuses deletes from drawer_plan_activate, which cleanRows() makes, so it
        // must go first. Dropping it here rather than in the test that creates it also covers a
        // test that stops at a failed assertion.
        exec("drop trigger if exists drawer_plan_activate_refuse");
        cleanRows();
        WireFixture::TearDown();
    }
    void cleanRows()
    {
        // The plan tables are emptied whole, not by id: the server picks the ids of new plans, and
        // tests count or list whatever is there.
        for (const char* t : {"drawer_plan", "drawer_plan_properties", "drawer_plan_activate"})
            exec(std::string("delete from ") + t);
        exec("delete from res_groups where group_id = 660");
        exec("delete from user_groups where group_id = 660");
        exec("delete from wexl_group where group_id = 660");
        // The name pattern limits this to the radios the tests insert; another resource that
        // happens to have id 100 or 101 stays.
        exec("delete from res_element where res_id in (100, 101) and res_name like 'dp-%'");
        // The user row goes last, after the tables that carry its user_id.
        exec("delete from user_password where user_id between 660 and 669");
        exec("delete from user_info where user_id between 660 and 669");
        exec("delete from user where user_id between 660 and 669");
    }
    // A user of `type` in no group.
    void addUserOfType(unsigned id, const std::string& name, const std::string& password, int type)
    {
        mysqlpp::Query q = raw_.query();
        // The password goes in as the form db_ itself makes for storage, so that the login over
        // the wire can match it. That form may hold arbitrary bytes, hence the _binary mark and
        // the quoting.
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values ("
          << id << "," << mysqlpp::quote << name << ",_binary" << mysqlpp::quote
          << db_.storedPasswordForm(password.c_str(), password.size()) << "," << type
          << ", 7, '2024-05-06 07:08:09', now())";
        q.exec();
        // Organization 0 and psap 0 need not exist as rows, so the foreign key checks are off for
        // this one insert and must come back on right after it.
        exec("set foreign_key_checks=0");
        exec("insert into user_info (user_id, psap_id, organization_id) values (" + std::to_string(id) + ",0,0)");
        exec("set foreign_key_checks=1");
    }
    // Opens a connection, announces a message generation if it is not the first, logs in and reads
    // on until 3/22 or an empty frame. Draining the login's frames here keeps them from being
    // taken for the reply a test waits for. A missing login reply does not fail here; it shows at
    // the test's first request.
    Connection login(uint8_t source, const std::string& name, const std::string& password, uint16_t version = 1)
    {
        Connection c = connectClient();
        // The announcement (11/24, version at 12) goes out before the login. Version 1 sends none,
        // so those clients are first generation by default.
        if ((source == 6 || source == 0) && version != 1) {
            Bytes v(116, 0);
            v[0] = 11;
            v[1] = 24;
            v[2] = source;
            out(v).u16(12, version);
            EXPECT_TRUE(c.sendFrame(v));
        }
        EXPECT_TRUE(c.sendFrame(protoclient::login(source, name, password)));
        for (;;) {
            Bytes r = next(c);
            if (r.empty()) break;
            if (r[0] == 12 && r[1] == 0) {
                // The result is a signed byte, and 0 is success; the cast lets a failure print as
                // its negative code.
                EXPECT_EQ(static_cast<int8_t>(r[130]), 0);
            }
            if (r[0] == 3 && r[1] == 22) break;
        }
        return c;
    }
    // The registration a dispatch position's login leaves for its user.
    void registerPosition(Connection& c, uint16_t userId)
    {
        // The row is tied to the server's own socket number for this connection, not the client's.
        // A failed ASSERT leaves only this helper, and the test goes on.
        ASSERT_EQ(db_.insertOmcRegistrationToDB(serverSocketOf(c), inet_addr("127.0.0.1"), 2, userId, -1, 0), 0);
    }
    // A plan row set written straight into the tables: one connection of
    // `type` between resources no group holds, logical indexes 0.
    void insertPlan(unsigned id, const std::string& name, const std::string& type = "connect",
                    long modified = 1700000000)
    {
        // The modifier 661 and the fixed default time are known marks: tests see a change of the
        // plan by either value moving away from them.
        exec("insert into drawer_plan_properties (plan_id, plan_name, last_modify_user, last_modify_time) values (" +
             std::to_string(id) + ",'" + name + "',661,from_unixtime(" + std::to_string(modified) + "))");
        exec("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) values (" + std::to_string(id) +
             ",100,101,'" + type + "')");
    }
    // Builds a store (19/2) or addition (19/8) with logical indexes. `modified` is the plan time
    // the client claims to have read, which the server compares with the stored one; plan id 0
    // asks for a new plan. Connection i runs from resource 100 + i to 200 + i.
    static Bytes setVer2(uint8_t id, uint32_t planId, const std::string& name, uint32_t modified,
                         const std::string& user = "", int connections = 1)
    {
        Bytes m(kSetLen2 + 20 * connections, 0);
        m[0] = 19;
        m[1] = id;
        m[2] = 6;
        m[3] = 1;
        out(m).u32(8, planId);
        out(m).text(13, 16, user);
        out(m).text(129, 20, name);
        out(m).u32(149, modified);
        out(m).u32(271, connections);
        for (int i = 0; i < connections; ++i) {
            // Entry i starts at 275 + 20 * i, so the second is at 295, with its source resource at
            // 299 and its destination at 307.
            const size_t at = kSetLen2 + 20 * i;
            m[at] = 0;
            out(m).u16(at + 4, 100 + i);
            m[at + 6] = 1;
            out(m).u16(at + 12, 200 + i);
        }
        return m;
    }
    // An addition (19/8) or a store (19/2) of the first generation: entries
    // from resource `first` up, each to resource 2000.
    static Bytes setVer1(uint8_t id, uint32_t planId, const std::string& name, int connections, unsigned first)
    {
        // This form is filled with neither a user name nor a read time, so the sender is known
        // only by its login.
        Bytes m(kSetLen1 + 5 * connections, 0);
        m[0] = 19;
        m[1] = id;
        m[2] = 6;
        out(m).u32(8, planId);
        out(m).text(13, 20, name);
        out(m).u32(155, connections);
        for (int i = 0; i < connections; ++i) {
            m[kSetLen1 + 5 * i] = 0;
            // Entries are packed without padding: entry 1 starts at 164, its source is at 165 and
            // its destination at 167.
            out(m).u16(kSetLen1 + 5 * i + 1, static_cast<uint16_t>(first + i));
            out(m).u16(kSetLen1 + 5 * i + 3, 2000);
        }
        return m;
    }
    // The same with logical indexes, naming `user` at 13.
    static Bytes setVer2From(uint8_t source, uint8_t id, uint32_t planId, const std::string& name, uint32_t modified,
                             const std::string& user, int connections, unsigned first)
    {
        // setVer2() lays out the whole message, then the source byte and the resource numbers are
        // overwritten. A caller picks `first` so that its connections differ from those already
        // stored.
        Bytes m = setVer2(id, planId, name, modified, user, connections);
        m[2] = source;
        for (int i = 0; i < connections; ++i) {
            out(m).u16(kSetLen2 + 20 * i + 4, static_cast<uint16_t>(first + i));
            out(m).u16(kSetLen2 + 20 * i + 12, 2000);
        }
        return m;
    }
    // `rows` rows of plan `id` straight into the table, resources 5000 up.
    void fillPlan(unsigned id, int rows)
    {
        // One insert carries all the rows, with a comma before each but the first. `rows` must be
        // above 0, since an empty value list is not valid SQL.
        std::string values;
        for (int i = 0; i < rows; ++i)
            values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(id) + "," +
                      std::to_string(5000 + i) + ",6000,'connect')";
        exec("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) values " + values);
    }
    long modifier(unsigned id)
    {
        return number("select last_modify_user from drawer_plan_properties where plan_id=" + std::to_string(id));
    }
    // Builds the short messages that name a plan only by its id: 19/1, 19/3 and 19/5. The user
    // name sits at 21 here, not at 13 as in a store.
    static Bytes planIdMsg(uint8_t id, uint8_t source, uint32_t planId, const std::string& user = "")
    {
        Bytes m(41, 0);
        m[0] = 19;
        m[1] = id;
        m[2] = source;
        m[3] = 1;
        out(m).u32(8, planId);
        out(m).text(21, 16, user);
        return m;
    }
    // Clears the plans but leaves the users, so that a connection already logged in can go on in
    // the same test.
    void cleanRowsOfPlans()
    {
        for (const char* t : {"drawer_plan", "drawer_plan_properties", "drawer_plan_activate"})
            exec(std::string("delete from ") + t);
    }
    long planRows(unsigned id) { return number("select count(*) from drawer_plan where plan_id=" + std::to_string(id)); }
    long modifyTime(unsigned id)
    {
        // A null time reads as 0, which is distinct from the times the tests set.
        return number("select ifnull(unix_timestamp(last_modify_time),0) from drawer_plan_properties where plan_id=" +
                      std::to_string(id));
    }
};

TEST_F(DrawerPlanWire, SixtyPlansArriveInThreeMessagesInEitherForm)
{
    for (unsigned i = 1; i <= 60; ++i) insertPlan(i, "plan" + std::to_string(i));
    struct Case {
        uint16_t version;
        std::vector<size_t> sizes;
    };
    // A message holds at most 25 plans of 166 bytes, so 60 plans split into 25, 25 and 10. Behind
    // a 12-byte head that gives 12 + 25 * 166 = 4162 and 12 + 1660 = 1672; behind the 128-byte
    // head of the second form, 4278 and 1788.
    for (const Case& c : {Case{1, {4162, 4162, 1672}}, Case{2, {4278, 4278, 1788}}}) {
        SCOPED_TRACE(c.version);
        // The generation belongs to the connection, so each form needs a login of its own.
        Connection acp = login(6, "ann", "Secret1!", c.version);
        Bytes request(8, 0);
        request[0] = 19;
        request[2] = 6;
        request[3] = 1;
        ASSERT_TRUE(acp.sendFrame(request));
        const size_t countAt = 8;
        const size_t entriesAt = c.version == 1 ? 12 : 128;
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const Bytes reply = nextOfGroup(acp, 19);
            ASSERT_EQ(reply.size(), c.sizes[i]);
            const uint32_t count = in(reply).u32(countAt);
            EXPECT_EQ(count, i < 2 ? 25u : 10u);
            // The plan id is the first field of an entry, whichever head precedes it.
            for (uint32_t e = 0; e < count; ++e) ids.push_back(in(reply).u32(entriesAt + 166 * e));
        }
        ASSERT_EQ(ids.size(), 60u);
        // Ids 1 to 60 in order show that no plan is lost or sent twice where one message ends and
        // the next begins.
        for (uint32_t i = 0; i < 60; ++i) EXPECT_EQ(ids[i], i + 1);
        EXPECT_TRUE(quiet(acp));
    }
}

TEST_F(DrawerPlanWire, EmptyListAnswersTheBareReply)
{
    Connection acp = login(6, "ann", "Secret1!", 2);
    Bytes request(8, 0);
    request[0] = 19;
    request[2] = 6;
    ASSERT_TRUE(acp.sendFrame(request));
    const Bytes reply = nextOfGroup(acp, 19);
    // Even with no plans one reply comes, only the head with a count of 0, so a client is not left
    // waiting.
    ASSERT_EQ(reply.size(), 128u);
    EXPECT_EQ(in(reply).u32(8), 0u);
}

TEST_F(DrawerPlanWire, SavesWithLogicalIndexesRefuseAStaleTime)
{
    Connection acp = login(6, "ann", "Secret1!", 2);
    // A new plan: stored with the time of the save, its id answered.
    ASSERT_TRUE(acp.sendFrame(setVer2(2, 0, "morning", 0, "", 3)));
    Bytes reply = nextOfGroup(acp, 19);
    ASSERT_EQ(reply.size(), kSetLen2);
    EXPECT_EQ(static_cast<int8_t>(reply[12]), 0);
    const uint32_t planId = in(reply).u32(8);
    ASSERT_GT(planId, 0u);
    EXPECT_EQ(planRows(planId), 3);
    // Sets the stored time to a known past value, so that the cases below can name a time that
    // matches it and one that does not.
    exec("update drawer_plan_properties set last_modify_time=from_unixtime(1700000000) where plan_id=" +
         std::to_string(planId));

    struct Case {
        uint8_t id;
        uint32_t time;
        int connections;
        int8_t result;
        long rowsAfter;
    };
    // The order matters: the accepted store moves the plan's time on, so the refusals come before
    // it. Its count of 2 shows that a store replaces the three rows; adding to them would give 5.
    const Case cases[] = {
        {2, 1600000000, 1, -20, 3},  // stale time: refused, rows unchanged
        {8, 1600000000, 1, -20, 3},  // the same for adding connections
        {2, 1700000000, 2, 0, 2},    // the time the client read: stored anew
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.id));
        ASSERT_TRUE(acp.sendFrame(setVer2(c.id, planId, "morning", c.time, "", c.connections)));
        reply = nextOfGroup(acp, 19);
        ASSERT_EQ(reply.size(), kSetLen2);
        EXPECT_EQ(reply[1], c.id);
        EXPECT_EQ(reply[3], 6);
        EXPECT_EQ(static_cast<int8_t>(reply[12]), c.result);
        // The reply is the fixed part alone: it returns no connections, whether the request was
        // refused or stored.
        EXPECT_EQ(in(reply).u32(271), 0u);
        EXPECT_EQ(planRows(planId), c.rowsAfter);
    }
    // The accepted store stamps its own time, so a client still holding 1700000000 would now be
    // stale.
    EXPECT_NE(modifyTime(planId), 1700000000);

    // A plan that has gone is stored anew under a new id.
    cleanRowsOfPlans();
    ASSERT_TRUE(acp.sendFrame(setVer2(2, planId, "evening", 5, "", 1)));
    // The time 5 matches nothing, yet the answer is 0 and not -20: the time check applies only to
    // a plan that still exists.
    reply = nextOfGroup(acp, 19);
    EXPECT_EQ(static_cast<int8_t>(reply[12]), 0);
    EXPECT_EQ(planRows(in(reply).u32(8)), 1);
}

TEST_F(DrawerPlanWire, PropertiesInBothGenerations)
{
    insertPlan(7, "seven");
    for (uint16_t version : {1, 2}) {
        SCOPED_TRACE(version);
        Connection acp = login(6, "ann", "Secret1!", version);
        // The two generations differ in request length, 12 or 29 bytes, but both carry the plan id
        // at 8.
        Bytes request(version == 1 ? 12 : 29, 0);
        request[0] = 19;
        request[1] = 1;
        request[2] = 6;
        out(request).u32(8, 7);
        ASSERT_TRUE(acp.sendFrame(request));
        Bytes reply = nextOfGroup(acp, 19);
        const size_t fixed = version == 1 ? 159 : 275;
        ASSERT_EQ(reply.size(), fixed + (version == 1 ? 5 : 20));
        EXPECT_EQ(static_cast<int8_t>(reply[12]), 0);
        // The count fills the last four bytes of the fixed part: 155 in the first form, 271 in the
        // second.
        EXPECT_EQ(in(reply).u32(fixed - 4), 1u);
        // The name is read as a C string, which relies on a zero byte following it in its field.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + (version == 1 ? 13 : 129)), "seven");
        // An unknown plan is answered with its code and no connections.
        out(request).u32(8, 99);
        ASSERT_TRUE(acp.sendFrame(request));
        reply = nextOfGroup(acp, 19);
        // The unknown plan yields the fixed part only, 159 or 275 bytes, with -106 in the result
        // byte.
        ASSERT_EQ(reply.size(), fixed);
        EXPECT_EQ(static_cast<int8_t>(reply[12]), -106);
    }
}

TEST_F(DrawerPlanWire, FirstGenerationSetIsAnsweredAsTwo)
{
    insertPlan(3, "three");
    Connection acp = login(6, "ann", "Secret1!");
    Bytes m(kSetLen1 + 5, 0);
    m[0] = 19;
    m[1] = 8;
    m[2] = 6;
    out(m).u32(8, 3);
    out(m).text(13, 16, "three");
    out(m).u32(155, 1);
    m[159] = 0;
    out(m).u16(160, 300);
    out(m).u16(162, 301);
    ASSERT_TRUE(acp.sendFrame(m));
    const Bytes reply = nextOfGroup(acp, 19);
    ASSERT_EQ(reply.size(), kSetLen1);
    // The request was an addition, 19/8, but the first generation gets its answer as 19/2. A
    // client of that form cannot tell the two apart by the reply's type.
    EXPECT_EQ(reply[1], 2);
    EXPECT_EQ(static_cast<int8_t>(reply[12]), 0);
    // The row of insertPlan() plus the added 300 to 301: an addition keeps what the plan already
    // holds.
    EXPECT_EQ(planRows(3), 2);
}

TEST_F(DrawerPlanWire, DeleteAnswersItsOwnResult)
{
    // Disconnecting a resource needs full rights on it: only administrators
    // (the resource is there; a deleted one leaves nothing to disconnect).
    exec("set foreign_key_checks=0");
    exec("insert ignore into res_element (res_id, res_name, res_type, card_id) values (100, 'dp-radio', 1, 0)");
    exec("set foreign_key_checks=1");
    insertPlan(4, "four", "disconnect");
    insertPlan(5, "five");
    // A plan whose ends name no resource: any user may delete it.
    insertPlan(6, "six");
    // A row trigger fires only where there is a row to delete. Plan 5 alone has one, so its
    // removal fails in the database while the other plans are untouched by the trigger.
    exec("insert into drawer_plan_activate (plan_id) values (5)");
    exec("create trigger drawer_plan_activate_refuse before delete on drawer_plan_activate for each row "
         "signal sqlstate '45000' set message_text='refused'");
    Connection ann = login(6, "ann", "Secret1!");
    Connection pat = login(6, "pat", "Secret3!");
    Connection da = login(0, "dan", "Secret2!");
    registerPosition(da, 662);
    struct Case {
        const char* what;
        Connection* who;
        uint8_t source;
        uint32_t plan;
        std::string named;
        int8_t result;
        long rowsAfter;
    };
    // Plan 6 is asked for twice, first refused and then removed, so the successful case has to
    // come after. -84 is the answer to a user without the right, -2 to a database failure; after
    // the latter the plan's row must still be there.
    const Case cases[] = {
        {"no privilege", &pat, 6, 4, "", -84, 1},
        {"an ACP naming another user acts as itself", &pat, 6, 4, "ann", -84, 1},
        {"a position naming a user not registered on it", &da, 0, 6, "ann", -84, 1},
        {"the delete itself fails", &ann, 6, 5, "", -2, 1},
        {"a position naming its own user", &da, 0, 6, "dan", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes request = planIdMsg(5, c.source, c.plan, c.named);
        ASSERT_TRUE(c.who->sendFrame(request));
        const Bytes reply = nextOfGroup(*c.who, 19);
        // The reply has the request's length of 41 bytes and keeps type 5, while byte 2 comes back
        // as 1 whether the request said 6 or 0.
        ASSERT_EQ(reply.size(), request.size());
        EXPECT_EQ(reply[1], 5);
        EXPECT_EQ(reply[2], 1);
        EXPECT_EQ(static_cast<int8_t>(reply[12]), c.result);
        EXPECT_EQ(planRows(c.plan), c.rowsAfter);
    }
    exec("delete from res_element where res_id = 100 and res_name = 'dp-radio'");
}

// A position's list request names its user at 14, and the name counts only if that user is
// registered on the connection. Another name is not answered with an error code but with an empty
// list.
TEST_F(DrawerPlanWire, PositionListsForItsRegisteredUserOnly)
{
    insertPlan(1, "one");
    Connection da = login(0, "dan", "Secret2!");
    registerPosition(da, 662);
    for (const char* named : {"dan", "ann"}) {
        SCOPED_TRACE(named);
        Bytes request(30, 0);
        request[0] = 19;
        request[2] = 0;
        out(request).text(14, 16, named);
        ASSERT_TRUE(da.sendFrame(request));
        const Bytes reply = nextOfGroup(da, 19);
        const bool own = std::string(named) == "dan";
        // This login announced no version, yet the reply has the 128-byte head with the user name
        // at 12. One plan makes 128 + 166 = 294 bytes.
        ASSERT_EQ(reply.size(), own ? 128u + 166u : 128u);
        EXPECT_EQ(in(reply).u32(8), own ? 1u : 0u);
        if (own) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + 12), "dan");
        }
    }
}

// An addition to a plan (19/8, both generations), like a store over it (19/2),
// is made only by a user who may change that plan, as a read or a removal of
// it would be: a dispatcher without full rights on the plan's resources adds
// nothing to another's plan; an addition that is made records its sender as
// the plan's last modifier.
TEST_F(DrawerPlanWire, AnAdditionIsMadeOnlyByWhoMayChangeThePlanAndNamesItsSender)
{
    // Plan 3 connects radios 100 and 101 of group 660, on which dee (664)
    // has full rights and dan (662) none; ann (661) is its last modifier.
    exec("set foreign_key_checks=0");
    exec("insert ignore into res_element (res_id, res_name, res_type, card_id) values (100, 'dp-radio', 1, 0), "
         "(101, 'dp-radio2', 1, 0)");
    exec("set foreign_key_checks=1");
    exec("insert into wexl_group (group_id, group_name) values (660, 'dp-group')");
    exec("insert into res_groups (resource_id, group_id) values (100, 660), (101, 660)");
    addUserOfType(664, "dee", "Secret4!", 1 + kDispatcherType);
    exec("insert into user_groups (user_id, group_id, user_priv) values (664, 660, 2)");
    insertPlan(3, "three");

    // dan1 and dee1 send the first form, which names no user, and are judged by their login. dan2
    // and dee2 name a user in the message and so need the registration as well.
    Connection dan1 = login(0, "dan", "Secret2!");
    Connection dan2 = login(0, "dan", "Secret2!", 2);
    registerPosition(dan2, 662);
    Connection dee1 = login(0, "dee", "Secret4!");
    Connection dee2 = login(0, "dee", "Secret4!", 2);
    registerPosition(dee2, 664);
    Connection ann2 = login(6, "ann", "Secret1!", 2);
    struct Case {
        const char* what;
        Connection* who;
        uint8_t message;  // 8 an addition, 2 a store over the plan
        int generation;
        uint8_t source;
        std::string named;
        unsigned first;  // the added entries' first resource
        int8_t result;
        long rowsAfter;
        long modifierAfter;
    };
    // The cases build on one another. Five refusals leave one row and modifier 661, then three
    // additions bring the rows to 2, 3 and 4. The modifier moves to 664 and, with ann's addition,
    // back to 661. Each case uses its own `first`, so no addition repeats a connection already
    // stored.
    const Case cases[] = {
        {"a dispatcher without rights, first generation", &dan1, 8, 1, 0, "", 300, -84, 1, 661},
        {"a dispatcher without rights, logical indexes", &dan2, 8, 2, 0, "dan", 310, -84, 1, 661},
        {"a position naming a user with rights it does not hold", &dan2, 8, 2, 0, "dee", 320, -84, 1, 661},
        {"a dispatcher storing over the plan, first generation", &dan1, 2, 1, 0, "", 360, -84, 1, 661},
        {"a dispatcher storing over the plan, logical indexes", &dan2, 2, 2, 0, "dan", 370, -84, 1, 661},
        {"a dispatcher with full rights, first generation", &dee1, 8, 1, 0, "", 330, 0, 2, 664},
        {"a dispatcher with full rights, logical indexes", &dee2, 8, 2, 0, "dee", 340, 0, 3, 664},
        {"an administrator after the dispatcher", &ann2, 8, 2, 6, "", 350, 0, 4, 661},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, because an accepted addition changes it. With the current time
        // in the message a refusal comes from the missing rights (-84) and not from a stale time
        // (-20).
        const long before = modifyTime(3);
        Bytes request = c.generation == 1 ? setVer1(c.message, 3, "three", 1, c.first)
                                          : setVer2From(c.source, c.message, 3, "three",
                                                        static_cast<uint32_t>(before), c.named, 1, c.first);
        // setVer1() writes source 6, so a position's message has to be corrected here; for the
        // other form the byte already holds this value.
        request[2] = c.source;
        ASSERT_TRUE(c.who->sendFrame(request));
        const Bytes reply = nextOfGroup(*c.who, 19);
        ASSERT_EQ(reply.size(), c.generation == 1 ? kSetLen1 : kSetLen2);
        EXPECT_EQ(reply[1], c.generation == 1 ? 2 : c.message);
        EXPECT_EQ(static_cast<int8_t>(reply[12]), c.result);
        EXPECT_EQ(planRows(3), c.rowsAfter);
        EXPECT_EQ(modifier(3), c.modifierAfter);
        // Only refusals are checked against the time before. Two accepted additions can fall
        // within the same second and leave the same value, so the change is checked once after the
        // loop, against the old fixed time.
        if (c.result != 0) {
            EXPECT_EQ(modifyTime(3), before) << "a refused change changes nothing";
        }
    }
    EXPECT_NE(modifyTime(3), 1700000000) << "an addition is a change of the plan";
}

// A plan holds no more than one reply of its read carries (750 connections,
// 200 with logical indexes): an addition that would pass that is refused
// with -2 as a whole, and nothing of it is stored.
TEST_F(DrawerPlanWire, AnAdditionStopsAtWhatOneReadOfThePlanCarries)
{
    Connection acp1 = login(6, "ann", "Secret1!");
    Connection acp2 = login(6, "ann", "Secret1!", 2);
    struct Case {
        int generation;
        int stored;
        int adding;
        int8_t result;
        long rowsAfter;
    };
    // Four cases per generation: passing the limit, reaching it exactly, filling an empty plan in
    // one message, and adding to a full plan. With 749 stored and 2 added the sum is 751, and the
    // count staying at 749 shows that not even the one that would fit is kept.
    const Case cases[] = {
        {1, 749, 2, -2, 749}, {1, 749, 1, 0, 750}, {1, 0, 750, 0, 750}, {1, 750, 1, -2, 750},
        {2, 199, 2, -2, 199}, {2, 199, 1, 0, 200}, {2, 0, 200, 0, 200}, {2, 200, 1, -2, 200},
    };
    unsigned id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + ": " + std::to_string(c.stored) + " + " +
                     std::to_string(c.adding));
        // Each case has a plan of its own, ids 11 to 18, so no case sees another's rows.
        ++id;
        const std::string name = "big" + std::to_string(id);
        // Written here rather than by insertPlan(), which would add a connection and spoil the
        // count. The modifier is 662, so that a successful addition by ann shows as 661.
        exec("insert into drawer_plan_properties (plan_id, plan_name, last_modify_user, last_modify_time) values (" +
             std::to_string(id) + ",'" + name + "',662,from_unixtime(1700000000))");
        // A plan with nothing stored exists only through its properties row, and fillPlan() cannot
        // take 0 rows.
        if (c.stored > 0) fillPlan(id, c.stored);
        Connection& acp = c.generation == 1 ? acp1 : acp2;
        const Bytes request = c.generation == 1 ? setVer1(8, id, name, c.adding, 100)
                                                : setVer2From(6, 8, id, name, 1700000000, "", c.adding, 100);
        ASSERT_TRUE(acp.sendFrame(request));
        const Bytes reply = nextOfGroup(acp, 19);
        // Stops before the result byte is read, since an empty reply has no byte 12.
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(static_cast<int8_t>(reply[12]), c.result);
        EXPECT_EQ(planRows(id), c.rowsAfter);
        EXPECT_EQ(modifier(id), c.result == 0 ? 661 : 662);
    }
}

// A card has no user to store a plan under: what stores a plan is refused
// from a connection that is only a registered card, and stores nothing.
TEST_F(DrawerPlanWire, AControlByteInAPlanNameIsStoredEscaped)
{
    Connection acp = login(6, "ann", "Secret1!", 2);
    ASSERT_TRUE(acp.sendFrame(setVer2(2, 0, "ev\x01l\x1b[2J", 0)));
    const Bytes reply = nextOfGroup(acp, 19);
    ASSERT_EQ(reply.size(), kSetLen2);
    ASSERT_EQ(static_cast<int8_t>(reply[12]), 0);
    // Each control byte is stored as four visible characters, a backslash, x and two hex digits.
    // The 8 bytes sent thus become 14, while the printable characters after the escape byte stay
    // as they are.
    EXPECT_EQ(text("select plan_name from drawer_plan_properties where plan_id=" + std::to_string(in(reply).u32(8))),
              "ev\\x01l\\x1b[2J");
}

TEST_F(DrawerPlanWire, ACardAloneStoresNoPlan)
{
    insertPlan(3, "three");
    // This connection never logs in; it is only registered as card 4091 under the server's socket
    // number, so the server has no user for it.
    Connection gateway = connectClient();
    card(4091, serverSocketOf(gateway), "gw4091");
    struct Case {
        const char* name;
        Bytes message;
    };
    // The update names an existing plan with its true time, so neither an unknown plan nor a stale
    // time can explain why nothing is stored.
    const Case cases[] = {
        {"set", setVer2(2, 9, "ev\x01l", 1700000000)},
        {"update", setVer2(8, 3, "three", 1700000000)},
        {"properties", planIdMsg(1, 6, 3)},
        {"activation", planIdMsg(3, 6, 3)},
        {"removal", planIdMsg(5, 6, 3)},
    };
    for (const Case& c : cases) {
        // The count is taken before the send. Silence means something only once the server has
        // taken the frame; otherwise a reply could still be on its way.
        const uint64_t before = framesTaken();
        ASSERT_TRUE(gateway.sendFrame(c.message)) << c.name;
        ASSERT_TRUE(tookFrames(before)) << c.name;
        EXPECT_TRUE(quietOf(gateway, 19, c.message[1])) << c.name;
    }
    // Only plan 3 is left: the store created nothing, neither under the id 9 it named nor under a
    // new one.
    EXPECT_EQ(number("select count(*) from drawer_plan_properties"), 1);
    EXPECT_EQ(planRows(9), 0);
    EXPECT_EQ(planRows(3), 1);
    EXPECT_EQ(number("select count(*) from drawer_plan_activate"), 0);
}

}  // namespace
