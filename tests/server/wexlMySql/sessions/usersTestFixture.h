#pragma once
// Database tests of the users area: the shared cipher contexts keyed from the
// built-in key material, and clean user, group and vault tables (the seeded
// state administrator, user 1, stays).
#include <arpa/inet.h>

#include <string>

#include "WexlUserDetails.h"
#include "aesHelpers.h"
#include "msgLogin.h"
#include "sqlTestFixture.h"
#include "testDatabase.h"

class UsersTest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        ASSERT_TRUE(common_.secrets.useMaterial(testdb::kKeyMaterial));
        clear({"user_groups", "user_bsi_system", "user_password", "user_info", "res_groups", "res_element",
               "vozo_conf_login_data", "vozo_conf_version_per_client", "vault", "wexl_group"});
        exec("delete from user where user_id <> 1");
    }
    void TearDown() override
    {
        if (loginCheckEnabled_) setAdminPassword(testdb::settings().adminPassword);
        // Users go with their details, whose PSAP and organization references
        // would otherwise hold territory rows that later groups clear.
        exec("delete from user where user_id <> 1");
        SqlTest::TearDown();
    }

    // The login check connects as the administration account with the vault
    // password held in the shared state (at most 15 characters), so the
    // account gets a 15-character password until TearDown.
    void enableLoginCheck()
    {
        const std::string shortPassword = testdb::settings().adminPassword.substr(0, 15);
        setAdminPassword(shortPassword);
        loginCheckEnabled_ = true;
        shortPassword.copy(common_.adminPassword, sizeof(common_.adminPassword) - 1);
    }
    void setAdminPassword(const std::string& password)
    {
        testdb::setAccountPassword(testdb::settings().socket, "wexladmin", password);
    }
    // A full login with the real check (after enableLoginCheck): 0 when the
    // password is accepted, -32 when it is refused.
    int loginResult(const std::string& name, const std::string& password)
    {
        sUserLoginMsg_Ver2Sub0 m = loginMsg(name, password);
        WexlUserDetails details;
        return db_.verifyUserInfo(m, details, false);
    }

    // A user with a password (stored form made by the code under test) and,
    // unless told otherwise, its user_info row.
    void addUser(unsigned id, const std::string& name, const std::string& password, bool withInfo = true,
                 unsigned psap = 0, unsigned org = 0)
    {
        mysqlpp::Query q = raw_.query();
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values ("
          << id << "," << mysqlpp::quote << name << ",_binary" << mysqlpp::quote
          << db_.storedPasswordForm(password.c_str(), password.size()) << ", 2, 7, '2024-05-06 07:08:09', now())";
        q.exec();
        if (withInfo) {
            // The territory ids are only carried through; no territory rows are needed for them.
            exec("set foreign_key_checks=0");
            exec("insert into user_info (user_id, psap_id, organization_id) values (" + std::to_string(id) + "," +
                 std::to_string(psap) + "," + std::to_string(org) + ")");
            exec("set foreign_key_checks=1");
        }
    }
    void addGroup(unsigned id, const std::string& name)
    {
        exec("insert into wexl_group (group_id, group_name) values (" + std::to_string(id) + ",'" + name + "')");
    }
    void joinGroup(unsigned user, unsigned group, unsigned privIndex = 1)
    {
        exec("insert into user_groups (user_id, group_id, user_priv, last_modify) values (" + std::to_string(user) +
             "," + std::to_string(group) + "," + std::to_string(privIndex) + ", now())");
    }
    static sUserLoginMsg_Ver2Sub0 loginMsg(const std::string& name, const std::string& password,
                                           unsigned short card = 0)
    {
        sUserLoginMsg_Ver2Sub0 m{};
        name.copy(m.login.userName, sizeof(m.login.userName) - 1);
        password.copy(m.login.password, sizeof(m.login.password) - 1);
        m.consoleCardId = htons(card);
        return m;
    }

private:
    bool loginCheckEnabled_ = false;
};
