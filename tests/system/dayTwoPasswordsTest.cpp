// Day two: the passwords of the database accounts changed with the tool
// while the server runs, as an operator changes them. The running server
// takes them at its next connect (no restart), the tool says so, and the
// installation ends with the passwords of its secrets again, so that the
// next run of the run command starts with them.
#include "dayTwo.h"

namespace {

struct AccountChange {
    const char* user;
    const char* secret;  // its key in the secrets
    const char* fresh;   // digit, lower- and upper-case letter, special character
    const char* notice;  // what the tool says of the running server
};
const AccountChange kChanges[] = {
    {"wexladmin", "WEXLADMIN_PASSWORD", "Pw-admin-Day2",
     "takes the new password from the vault at its next connect as wexladmin"},
    {"wexl", "WEXL_PASSWORD", "Pw-wexl-Day2",
     "takes the new password from the vault file at its next connect, when the database refuses the old one"},
    {"replicuser", "REPLICUSER_PASSWORD", "Pw-repl-Day2", "No peer server replicates from this database"},
};

const char* const kPasswordsUser = "pwposition";
const char* const kPasswordsUserPassword = "73915284";

class DayTwoPasswords : public DayTwo {
protected:
    // The result of the administrator's login, with its download through.
    int adminLogin(Connection& c)
    {
        if (!c.open()) return 99;
        const Bytes reply = ask(c, protoclient::login(MSG_PEER_ACP, "admin", secrets().at("ADMIN_LOGIN_PASSWORD")));
        if (reply.size() != protoclient::kLoginLength) return 98;
        const int result = static_cast<int8_t>(reply[protoclient::kLoginResultAt]);
        if (result == 0 && nextOf(c, MSG_GROUP_ROUTING_DATA, 22).empty()) return 97;
        return result;
    }
    // The result of a software-only position's login (its profile's).
    int positionLogin()
    {
        Connection position = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        if (!position.open() ||
            !position.sendFrame(protoclient::login(MSG_PEER_SW_ONLY_GU, kPasswordsUser, kPasswordsUserPassword)))
            return 99;
        const Bytes profile = nextOf(position, MSG_GROUP_SW_ONLY_DISP, 1);
        if (profile.size() != kPositionReplyLen) return 98;
        return static_cast<int16_t>(in(profile).u16(kPositionResultAt));
    }
    // The result of an administrator's mode change (18/0).
    int changeMode(Connection& c, uint8_t mode)
    {
        WEXLOMCSiteModeMsg m{};
        m.header = headerFor(MSG_GROUP_SWITCH, 0, MSG_PEER_ACP);
        m.siteMode = mode;
        const Bytes reply = ask(c, protoclient::bytesOf(m));
        if (reply.size() < sizeof(WEXLOMCSiteModeMsg)) return 99;
        return static_cast<int8_t>(reply[offsetof(WEXLOMCSiteModeMsg, result)]);
    }
    // The position's territory, agency and user, added by the administrator
    // the first time.
    void addPosition(Connection& admin)
    {
        if (scalar(f_, std::string("select count(*) from user where user_name='") + kPasswordsUser + "'") == "1")
            return;
        const Bytes group = ask(admin, addGroup("Passwords group"));
        ASSERT_EQ(group.size(), sizeof(AddRemoveGroupConfigMsg)) << serverLog();
        const uint32_t groupId = in(group).u32(offsetof(AddRemoveGroupConfigMsg, groupId));
        const Bytes region = ask(admin, addRegion("Passwords region", 1));
        ASSERT_EQ(region.size(), sizeof(AddRegionDataMsg)) << serverLog();
        const uint16_t regionId = in(region).u16(offsetof(AddRegionDataMsg, region.regionID));
        const Bytes county = ask(admin, addTerritory(6, "Passwords county", regionId));
        ASSERT_EQ(county.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
        const Bytes psap = ask(admin, addTerritory(3, "Passwords PSAP",
                                                   in(county).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID))));
        ASSERT_EQ(psap.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
        const Bytes agency = ask(admin, addTerritory(15, "Passwords agency", 0));
        ASSERT_EQ(agency.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
        const Bytes user = ask(admin, addDispatcher(kPasswordsUser, kPasswordsUserPassword,
                                                    in(psap).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID)),
                                                    in(agency).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID)),
                                                    groupId));
        ASSERT_EQ(user.size(), sizeof(AddModifyUserConfigMsg)) << serverLog();
        ASSERT_EQ(static_cast<int8_t>(user[offsetof(AddModifyUserConfigMsg, result)]), 0) << serverLog();
    }
    // Ends every database session of the server (the application account's), as root.
    void killServerSessions()
    {
        const std::string ids =
            scalar(f_, "select group_concat(id) from information_schema.processlist where user='wexl'");
        std::istringstream list(ids);
        for (std::string id; std::getline(list, id, ',');)
            if (number(id) > 0) scalar(f_, "kill " + id);
    }
    // db_pass_update as an operator types it: the current password, the new one twice.
    Outcome change(const std::string& user, const std::string& current, const std::string& fresh,
                   const std::string& outputName)
    {
        return tool({"db_pass_update", "-uname", user}, outputName, current + "\n" + fresh + "\n" + fresh + "\n");
    }
};

TEST_F(DayTwoPasswords, PasswordsChangedWithTheToolReachTheRunningServer)
{
    const std::map<std::string, std::string> first = secrets();
    const pid_t server = pidInFile(f_.var + "/feldrund.pid");
    const size_t logFrom = logSize();
    {
        Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_EQ(adminLogin(admin), 0) << serverLog();
        ASSERT_NO_FATAL_FAILURE(addPosition(admin));
    }
    ASSERT_EQ(positionLogin(), 0) << serverLog();

    // --- the three accounts changed while the server runs ---
    for (const AccountChange& c : kChanges) {
        SCOPED_TRACE(c.user);
        const Outcome changed =
            change(c.user, first.at(c.secret), c.fresh, std::string("passwords-change-") + c.user + ".out");
        ASSERT_EQ(changed.status, 0) << changed.output;
        const size_t done = changed.output.find("Database user update process has been successfully completed.\n");
        ASSERT_NE(done, std::string::npos) << changed.output;
        // Said after the success line; no restart asked for.
        EXPECT_NE(changed.output.find(c.notice, done), std::string::npos) << changed.output;
        EXPECT_EQ(changed.output.find("restart the server"), std::string::npos) << changed.output;
        EXPECT_TRUE(databaseLogin(c.user, c.fresh));
        EXPECT_FALSE(databaseLogin(c.user, first.at(c.secret)));
    }
    EXPECT_NE(lineWith(testfs::content(f_.work + "/passwords-change-wexladmin.out"), "The running server (")
                  .find(" database session"),
              std::string::npos);

    // --- the administrator and a position are served; the mode steps connect as wexladmin ---
    {
        Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_EQ(adminLogin(admin), 0) << serverLog();
        EXPECT_EQ(positionLogin(), 0) << serverLog();
        EXPECT_EQ(changeMode(admin, 0), 0) << serverLog();
        EXPECT_EQ(scalar(f_, "select @@global.read_only"), "1") << "standby: read-only" << serverLog();
        EXPECT_EQ(changeMode(admin, 1), 0) << serverLog();
        EXPECT_EQ(scalar(f_, "select @@global.read_only"), "0") << "active: writable" << serverLog();
    }
    EXPECT_NE(logSince(logFrom).find("the database refused the password the server held for wexladmin"),
              std::string::npos)
        << serverLog();

    // --- its database sessions lost: they come back with the new application password ---
    killServerSessions();
    {
        Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        EXPECT_EQ(adminLogin(admin), 0) << serverLog();
    }
    EXPECT_EQ(positionLogin(), 0) << serverLog();
    EXPECT_NE(logSince(logFrom).find("the database refused the password the server held for wexl:"),
              std::string::npos)
        << serverLog();
    EXPECT_EQ(pidInFile(f_.var + "/feldrund.pid"), server) << "the same server, never restarted";
    EXPECT_FALSE(ended(server));

    // --- back to the passwords of the secrets, as the next run reads them ---
    for (const AccountChange& c : kChanges) {
        SCOPED_TRACE(c.user);
        const Outcome back =
            change(c.user, c.fresh, first.at(c.secret), std::string("passwords-back-") + c.user + ".out");
        EXPECT_EQ(back.status, 0) << back.output;
        EXPECT_TRUE(databaseLogin(c.user, first.at(c.secret)));
    }
    EXPECT_EQ(secrets(), first) << "the secrets stay";
    // The tool reads the vault's administration password again; the server
    // goes on serving with what it holds or takes anew.
    const Outcome sites = tool({"show_server_sites_table"}, "passwords-sites.out");
    EXPECT_EQ(sites.status, 0) << sites.output;
    killServerSessions();
    {
        Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        EXPECT_EQ(adminLogin(admin), 0) << serverLog();
        EXPECT_EQ(changeMode(admin, 0), 0) << serverLog();
        EXPECT_EQ(changeMode(admin, 1), 0) << serverLog();
        EXPECT_EQ(scalar(f_, "select @@global.read_only"), "0") << serverLog();
    }
    const std::string said = logSince(logFrom);
    for (const AccountChange& c : kChanges) {
        EXPECT_EQ(said.find(c.fresh), std::string::npos) << "a password in the log";
        EXPECT_EQ(said.find(first.at(c.secret)), std::string::npos) << "a password in the log";
    }
    EXPECT_EQ(said.find("Unknown exception"), std::string::npos) << said;
}

}  // namespace
