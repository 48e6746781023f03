// Day two: administrators come and go on the installed server. One who is
// deleted, or given a type that may no longer administer, while logged in
// keeps no right of it in the session left open: it adds no user, its login
// ended as a logout ends it (the logout alarm stored), and a new login on
// that connection is served as any. The users are this run's own.
#include "dayTwo.h"

namespace {

const char* const kAdminPassword = "Lives1!x";

class DayTwoLives : public DayTwo {
protected:
    static std::string name(const std::string& part) { return "lv" + std::to_string(getpid() % 100000) + part; }

    // A user of the 0-based `type` (0: a state administrator, 3: a
    // dispatcher), a member of the run's group, 13/0 adding it or 13/1
    // changing it.
    Bytes userMessage(uint8_t id, const std::string& user, const std::string& password, uint8_t type) const
    {
        AddModifyUserConfigMsg m{};
        m.header = headerFor(MSG_GROUP_USER_CONFIG, id, MSG_PEER_ACP);
        putText(m.user.userName, user);
        putText(m.user.passwd, password);
        putText(m.user.userFullName, "Day two administrator");
        m.user.pttPriority = 3;
        m.user.userType = type;
        m.user.totalGroups = htonl(1);
        m.user.groups[0].groupNum = htonl(group_);
        putText(m.user.groups[0].groupName, name("group"));
        return protoclient::bytesOf(m);
    }
    static Bytes removal(const std::string& user)
    {
        Bytes m(44, 0);
        m[0] = MSG_GROUP_USER_CONFIG;
        m[1] = 2;
        m[2] = MSG_PEER_ACP;
        std::memcpy(m.data() + 12, user.data(), std::min<size_t>(user.size(), 16));
        return m;
    }

    // An ACP login of `user`, its download read.
    static int acpLogin(Connection& c, const std::string& user, const std::string& password)
    {
        const Bytes reply = ask(c, protoclient::login(MSG_PEER_ACP, user, password));
        if (reply.size() != protoclient::kLoginLength) return 99;
        const int result = static_cast<int8_t>(reply[protoclient::kLoginResultAt]);
        if (result == 0 && nextOf(c, MSG_GROUP_ROUTING_DATA, 22).empty()) return 98;
        return result;
    }

    // `admin` adds `user` as a state administrator: the answer's result.
    int addAdministrator(Connection& admin, const std::string& user) const
    {
        const Bytes reply = ask(admin, userMessage(0, user, kAdminPassword, 0));
        if (reply.size() != sizeof(AddModifyUserConfigMsg)) return 99;
        return static_cast<int8_t>(reply[offsetof(AddModifyUserConfigMsg, result)]);
    }

    long stored(const std::string& user)
    {
        return number(scalar(f_, "select count(*) from user where user_name = '" + user + "'"));
    }
    long logoutAlarms(const std::string& user)
    {
        return number(scalar(f_, "select count(*) from wexl_alarms where alarm_type = 67 and alarm_description like "
                                 "'ACP IP<%>: User <" + user + "> logged out'"));
    }
    uint32_t group_ = 0;

    bool eventually(const std::function<bool()>& holds)
    {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!holds() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return holds();
    }
};

TEST_F(DayTwoLives, ADeletedOrRetypedAdministratorsOpenSessionAddsNoOne)
{
    Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
    ASSERT_EQ(acpLogin(admin, "admin", secrets().at("ADMIN_LOGIN_PASSWORD")), 0) << serverLog();
    const Bytes group = ask(admin, addGroup(name("group")));
    ASSERT_EQ(group.size(), sizeof(AddRemoveGroupConfigMsg)) << serverLog();
    group_ = in(group).u32(offsetof(AddRemoveGroupConfigMsg, groupId));
    const std::string deleted = name("d"), retyped = name("r");
    ASSERT_EQ(addAdministrator(admin, deleted), 0) << serverLog();
    ASSERT_EQ(addAdministrator(admin, retyped), 0) << serverLog();

    struct Ending {
        std::string user;
        Bytes change;
        uint8_t answerId;
        size_t resultAt;
    };
    const Ending endings[] = {
        {deleted, removal(deleted), 2, 28},
        {retyped, userMessage(1, retyped, "", 3), 1, offsetof(AddModifyUserConfigMsg, result)},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.user);
        Connection open = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        ASSERT_EQ(acpLogin(open, e.user, kAdminPassword), 0) << serverLog();
        ASSERT_EQ(addAdministrator(open, e.user + "a"), 0) << "its right before the change" << serverLog();

        const Bytes answer = ask(admin, e.change);
        ASSERT_GT(answer.size(), e.resultAt) << serverLog();
        ASSERT_EQ(static_cast<int8_t>(answer[e.resultAt]), 0) << serverLog();

        const std::string added = e.user + "b";
        ASSERT_TRUE(open.sendFrame(userMessage(0, added, kAdminPassword, 0)));
        EXPECT_TRUE(quietOf(open, MSG_GROUP_USER_CONFIG, 0)) << "the ended login's request is answered";
        EXPECT_EQ(stored(added), 0) << serverLog();
        EXPECT_TRUE(eventually([&] { return logoutAlarms(e.user) == 1; })) << "its end is stored as a logout";

        // The connection holds no login now; a login there is served as any.
        EXPECT_EQ(acpLogin(open, e.user + "a", kAdminPassword), 0) << serverLog();
        EXPECT_EQ(addAdministrator(open, added), 0) << serverLog();
    }
    EXPECT_EQ(stored(deleted), 0);
    EXPECT_EQ(number(scalar(f_, "select user_type+0 from user where user_name = '" + retyped + "'")), 4)
        << "the retype is stored";
}

}  // namespace
