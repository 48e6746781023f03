#pragma once
// Database tests of the user reports: users with their place in the territory,
// client registrations, SMS tables and software-only profiles, all emptied
// before each test (the seeded state row and state administrator stay).
#include <string>

#include "CTimedLock.h"
#include "usersTestFixture.h"

class UserReportsTest : public UsersTest {
protected:
    void SetUp() override
    {
        UsersTest::SetUp();
        clear({"sms_registration", "sms_credits", "sms_authorized_mobiles", "sw_only_user_profile",
               "omc_registration", "user_bsi_system", "bsi_systems", "user_info", "wexl_card", "res_element",
               "psap", "county", "region", "organization"});
    }
    // Later groups rely on an empty territory below the state and on the
    // seeded state administrator with its details.
    void TearDown() override
    {
        clear({"sms_registration", "sms_credits", "sms_authorized_mobiles", "sw_only_user_profile",
               "omc_registration", "user_bsi_system", "bsi_systems", "user_groups", "user_info", "wexl_card",
               "res_element", "psap", "county", "region", "organization"});
        exec("delete from user where user_id <> 1");
        exec("insert ignore into user_info (user_id, user_full_name, psap_id, organization_id) "
             "values (1, 'State administrator', 0, 0)");
        UsersTest::TearDown();
    }

    // A region of state 1, a county in it and a PSAP in that county, all with the same id.
    void addPlace(unsigned id, const std::string& psapName = "")
    {
        const std::string n = std::to_string(id);
        exec("insert into region (region_id, region_name, state_id) values (" + n + ",'region" + n + "',1)");
        exec("insert into county (county_id, county_name, region_id) values (" + n + ",'county" + n + "'," + n + ")");
        exec("insert into psap (psap_id, psap_name, county_id, latitude, longitude) values (" + n + ",'" +
             (psapName.empty() ? "psap" + n : psapName) + "'," + n + ", 27.5, -81.25)");
    }
    void addOrganization(unsigned id)
    {
        exec("insert into organization (org_id, org_name) values (" + std::to_string(id) + ",'org" +
             std::to_string(id) + "')");
    }
    // A user row with its details; the PSAP and organization need not exist.
    void addPlacedUser(unsigned id, const std::string& name, unsigned typeIndex, unsigned ptt, unsigned psap,
                       unsigned org, const std::string& fullName = "", const std::string& phone = "")
    {
        addUser(id, name, "pw" + name, false);
        mysqlpp::Query q = raw_.query();
        q << "update user set user_type=" << typeIndex << ", ptt_priority=" << ptt << " where user_id=" << id;
        q.exec();
        exec("set foreign_key_checks=0");
        mysqlpp::Query info = raw_.query();
        info << "insert into user_info (user_id, user_full_name, psap_id, organization_id, email, phone_num1, "
                "phone_num2) values ("
             << id << "," << mysqlpp::quote << fullName << "," << psap << "," << org << ","
             << mysqlpp::quote << (name + "@example.org") << "," << mysqlpp::quote << phone << ",'555-2')";
        info.exec();
        exec("set foreign_key_checks=1");
    }
    void addBsiSystem(unsigned id)
    {
        exec("insert into bsi_systems (bsi_id, bsi_name) values (" + std::to_string(id) + ",'bsi" +
             std::to_string(id) + "')");
    }
    void register_(int socket, const std::string& host, int appType, unsigned userId,
                   const std::string& start = "2024-01-02 03:04:05", const std::string& remoteIp = "")
    {
        mysqlpp::Query q = raw_.query();
        q << "insert into omc_registration (id, host, app_type, user_id, start_time, remote_da_ip) values ("
          << socket << "," << mysqlpp::quote << host << "," << appType << "," << userId << ","
          << mysqlpp::quote << start << ",";
        if (remoteIp.empty())
            q << "NULL)";
        else
            q << mysqlpp::quote << remoteIp << ")";
        q.exec();
        // Written by the connection that holds the number, as a login writes it.
        {
            CTimedLockGuard guard(common_.clientMapLock);
            common_.clientMap[socket].connectionId = 1000 + static_cast<uint64_t>(socket);
        }
        common_.registrationWriters.wrote({socket, 1000 + static_cast<uint64_t>(socket)});
    }
};
