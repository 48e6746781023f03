#pragma once
// Database tests of the user writers and the password change: a PSAP, an
// organization, groups and BSI systems to refer to, user messages as a
// configuration client sends them, and a snapshot of every user row so that a
// refusal or a failure can be shown to change nothing. Everything the tests
// add is removed again in TearDown (the seeded state administrator stays).
#include <arpa/inet.h>

#include <string>
#include <utility>
#include <vector>

#include "ClientData.h"
#include "msgUser.h"
#include "usersTestFixture.h"

// One group of a user message: group id and 0-based privilege.
struct TestGroup {
    unsigned id;
    unsigned priv;
};

class UserEditTest : public UsersTest {
protected:
    static constexpr unsigned kPsap = 45001;
    static constexpr unsigned kOrg = 45002;
    static constexpr unsigned kGroupA = 45011;
    static constexpr unsigned kGroupB = 45012;
    static constexpr unsigned kBsiA = 45021;
    static constexpr unsigned kBsiB = 45022;
    static constexpr unsigned kMissing = 45999;  // names no row of any table

    void SetUp() override
    {
        UsersTest::SetUp();
        removeFixtureRows();
        exec("insert into region (region_id, region_name, state_id) select 45003, 'UE region', min(state_id) from state");
        exec("insert into county (county_id, county_name, region_id) values (45004, 'UE county', 45003)");
        exec("insert into psap (psap_id, psap_name, county_id) values (45001, 'UE psap', 45004)");
        exec("insert into organization (org_id, org_name) values (45002, 'UE org')");
        addGroup(kGroupA, "UE group A");
        addGroup(kGroupB, "UE group B");
        exec("insert into bsi_systems (bsi_id, bsi_name) values (45021, 'UE bsi A'), (45022, 'UE bsi B')");
        newClient_.ACPMsgVer.version = 4;
        oldClient_.ACPMsgVer.version = 3;
    }
    void TearDown() override
    {
        for (const std::string& t : triggers_) exec("drop trigger if exists " + t);
        removeFixtureRows();
        UsersTest::TearDown();
    }
    void removeFixtureRows()
    {
        exec("delete from user where user_id <> 1");
        // The seeded state administrator, as the seed makes it, whatever an earlier group did to it.
        exec("insert ignore into user (user_id, user_name, user_password, user_type, last_modify, host) "
             "values (1, 'admin', '', 1, now(), 'host')");
        exec("update user set user_type=1, ptt_priority=0 where user_id=1");
        exec("delete from user_groups");
        exec("delete from user_bsi_system");
        exec("delete from user_password where user_id=1");
        exec("replace into user_info (user_id, user_full_name, psap_id, organization_id) "
             "values (1, 'State administrator', 0, 0)");
        exec("delete from bsi_systems where bsi_id between 45000 and 45999");
        exec("delete from wexl_group where group_id between 45000 and 45999");
        exec("delete from psap where psap_id between 45000 and 45999");
        exec("delete from county where county_id between 45000 and 45999");
        exec("delete from region where region_id between 45000 and 45999");
        exec("delete from organization where org_id between 45000 and 45999");
    }

    // A trigger that makes every matching statement fail (MySQL 1644), made by
    // the administration connection and dropped in TearDown.
    void failOn(const std::string& timing, const std::string& table)
    {
        const std::string name = "ue_fail_" + std::to_string(triggers_.size());
        exec("create trigger " + name + " " + timing + " on " + table +
             " for each row signal sqlstate '45000' set message_text = 'forced failure'");
        triggers_.push_back(name);
    }

    // A user message: type 0-based, territory and groups as given, BSI ids.
    static AddModifyUserConfigMsg userMsg(const std::string& name, const std::string& password, unsigned type,
                                          std::vector<TestGroup> groups, unsigned psap = 0, unsigned org = 0,
                                          std::vector<unsigned> bsi = {}, uint8_t msgId = 0)
    {
        AddModifyUserConfigMsg m{};
        m.header.groupID = 13;
        m.header.MsgID = msgId;
        m.result = 99;
        name.copy(m.user.userName, sizeof(m.user.userName) - 1);
        password.copy(m.user.passwd, sizeof(m.user.passwd) - 1);
        std::string("Full ").append(name).copy(m.user.userFullName, sizeof(m.user.userFullName) - 1);
        std::string(name).append("@example.org").copy(m.user.userEmail, sizeof(m.user.userEmail) - 1);
        std::string("555-0100").copy(m.user.phone1, sizeof(m.user.phone1) - 1);
        std::string("555-0199").copy(m.user.phone2, sizeof(m.user.phone2) - 1);
        m.user.pttPriority = 3;
        m.user.userType = static_cast<uint8_t>(type);
        m.user.psapId = htons(static_cast<uint16_t>(psap));
        m.user.orgId = htons(static_cast<uint16_t>(org));
        m.user.totalGroups = htonl(static_cast<uint32_t>(groups.size()));
        for (size_t i = 0; i < groups.size() && i < MAX_USER_GROUPS; ++i) {
            m.user.groups[i].groupNum = htonl(groups[i].id);
            m.user.groups[i].priv = static_cast<uint8_t>(groups[i].priv);
        }
        m.bsiSystemCount = htons(static_cast<uint16_t>(bsi.size()));
        for (size_t i = 0; i < bsi.size() && i < MAX_USER_BSI_SYSTEMS; ++i)
            m.bsiSystems[i] = htons(static_cast<uint16_t>(bsi[i]));
        return m;
    }
    // Adds a user through the writer under test; the result must be 0.
    unsigned addThroughWriter(const std::string& name, const std::string& password, unsigned type,
                              std::vector<TestGroup> groups = {{kGroupA, 1}}, std::vector<unsigned> bsi = {kBsiA})
    {
        AddModifyUserConfigMsg m = userMsg(name, password, type, std::move(groups), kPsap, kOrg, std::move(bsi));
        db_.insertUserToDB(newClient_, m);
        EXPECT_EQ(m.result, 0) << name;
        return static_cast<unsigned>(number("select user_id from user where user_name='" + name + "'"));
    }

    // Every user row of the five tables, as text.
    std::string snapshot()
    {
        return scalar("select group_concat(concat_ws(',',user_id,user_name,hex(user_password),user_type+0,"
                      "ptt_priority,last_modify,last_password_update_time,login_failed_counter) order by user_id "
                      "separator ';') from user") +
               "|" +
               scalar("select group_concat(concat_ws(',',user_id,user_full_name,psap_id,organization_id,email,"
                      "phone_num1,phone_num2) order by user_id separator ';') from user_info") +
               "|" +
               scalar("select group_concat(concat_ws(',',user_id,group_id,user_priv+0) order by user_id,group_id "
                      "separator ';') from user_groups") +
               "|" +
               scalar("select group_concat(concat_ws(',',user_id,bsi_sys_id) order by user_id,bsi_sys_id "
                      "separator ';') from user_bsi_system") +
               "|" +
               scalar("select group_concat(concat_ws(',',user_id,hex(user_password),update_time) order by "
                      "user_id,update_time,hex(user_password) separator ';') from user_password");
    }
    // The user's history entries in clear, oldest first (every stored form
    // has its own IV, so only the clear texts compare).
    std::vector<std::string> historyTexts(const std::string& userId)
    {
        mysqlpp::Query q = raw_.query();
        q << "select user_password from user_password where user_id=" << userId << " order by update_time";
        std::vector<std::string> texts;
        for (const mysqlpp::Row& row : q.store()) {
            std::string text;
            decryptSecret(common_.secrets, row[0].data(), row[0].length(), text);
            texts.push_back(text);
        }
        return texts;
    }
    // True while the object's own session has a transaction open.
    bool inTransaction()
    {
        mysqlpp::Query q = db_.connection().query("select @@in_transaction");
        return std::string(q.store()[0][0]) != "0";
    }

    ClientData newClient_;
    ClientData oldClient_;
    std::vector<std::string> triggers_;
};
