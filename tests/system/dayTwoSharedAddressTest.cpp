// Day two: dispatch positions behind one address (a NAT, a card relaying its
// consoles) on the installed server. People who each mistype get in with
// their right passwords; a user who mistypes three times is locked at that
// address only; an address that sprays names is held back at the documented
// threshold, with one stored alarm and one log line, and no other address is.
// The addresses are this run's own (the server keeps its counts while it
// runs, across the day-two tests).
#include "dayTwo.h"

namespace {

const char* const kSharedPassword = "60481735";  // a dispatcher's password is digits only
const char* const kSharedWrong = "60481736";
constexpr int kSharedUsers = 10;

class DayTwoSharedAddress : public DayTwo {
protected:
    static std::string position(int i) { return "shared" + std::to_string(i); }
    // An address of this run's own: 127.77.<run>.<last>.
    static std::string from(int last)
    {
        return "127.77." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(last);
    }

    // The 12/0 result of a dispatch position's login from `source`, logged
    // out again when accepted.
    int positionLoginFrom(const std::string& source, const std::string& user, const std::string& password)
    {
        Connection c = Connection::connectTo("127.0.0.1", kServerPort, kReadMs, source);
        if (!c.open() || !c.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, user, password))) return 99;
        const Bytes reply = nextOf(c, MSG_GROUP_USER_LOGON, 0);
        if (reply.size() != protoclient::kLoginLength) return 98;
        const int result = static_cast<int8_t>(reply[protoclient::kLoginResultAt]);
        if (result == 0) c.sendFrame(protoclient::logout(MSG_PEER_DA_OR_GU, user, kLogoutLen));
        return result;
    }

    // The positions' territory, agency and users, added by the administrator
    // the first time.
    void addSharedPositions()
    {
        if (scalar(f_, "select count(*) from user where user_name like 'shared%'") == std::to_string(kSharedUsers))
            return;
        Connection admin = Connection::connectTo("127.0.0.1", kServerPort, kReadMs);
        const Bytes login =
            ask(admin, protoclient::login(MSG_PEER_ACP, "admin", secrets().at("ADMIN_LOGIN_PASSWORD")));
        ASSERT_EQ(login.size(), protoclient::kLoginLength) << serverLog();
        ASSERT_EQ(static_cast<int8_t>(login[protoclient::kLoginResultAt]), 0) << serverLog();
        ASSERT_FALSE(nextOf(admin, MSG_GROUP_ROUTING_DATA, 22).empty()) << serverLog();
        const Bytes group = ask(admin, addGroup("Shared address group"));
        ASSERT_EQ(group.size(), sizeof(AddRemoveGroupConfigMsg)) << serverLog();
        const uint32_t groupId = in(group).u32(offsetof(AddRemoveGroupConfigMsg, groupId));
        const Bytes region = ask(admin, addRegion("Shared region", 1));
        ASSERT_EQ(region.size(), sizeof(AddRegionDataMsg)) << serverLog();
        const Bytes county =
            ask(admin, addTerritory(6, "Shared county", in(region).u16(offsetof(AddRegionDataMsg, region.regionID))));
        ASSERT_EQ(county.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
        const Bytes psap = ask(admin, addTerritory(3, "Shared PSAP",
                                                   in(county).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID))));
        ASSERT_EQ(psap.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
        const Bytes agency = ask(admin, addTerritory(15, "Shared agency", 0));
        ASSERT_EQ(agency.size(), sizeof(AddModifyTerrConfigMsg)) << serverLog();
        const uint16_t psapId = in(psap).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
        const uint16_t agencyId = in(agency).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
        for (int i = 1; i <= kSharedUsers; ++i) {
            const Bytes user = ask(admin, addDispatcher(position(i), kSharedPassword, psapId, agencyId, groupId));
            ASSERT_EQ(user.size(), sizeof(AddModifyUserConfigMsg)) << serverLog();
            ASSERT_EQ(static_cast<int8_t>(user[offsetof(AddModifyUserConfigMsg, result)]), 0)
                << position(i) << serverLog();
        }
    }
};

TEST_F(DayTwoSharedAddress, PeopleBehindOneAddressGetInAndAGuesserThereIsHeldBack)
{
    ASSERT_NO_FATAL_FAILURE(addSharedPositions());
    const size_t logFrom = logSize();

    // --- ten positions at one address each mistype twice, then log in ---
    const std::string room = from(10);
    for (int i = 1; i <= kSharedUsers; ++i) {
        SCOPED_TRACE(position(i));
        EXPECT_EQ(positionLoginFrom(room, position(i), kSharedWrong), -32) << serverLog();
        EXPECT_EQ(positionLoginFrom(room, position(i), kSharedWrong), -32) << serverLog();
        EXPECT_EQ(positionLoginFrom(room, position(i), kSharedPassword), 0) << serverLog();
    }

    // --- three typos lock that user at that address only ---
    for (int i = 0; i < 3; ++i) EXPECT_EQ(positionLoginFrom(room, position(1), kSharedWrong), -32) << serverLog();
    EXPECT_EQ(positionLoginFrom(room, position(1), kSharedPassword), -17) << serverLog();
    EXPECT_EQ(positionLoginFrom(room, position(2), kSharedPassword), 0) << serverLog();
    EXPECT_EQ(positionLoginFrom(from(11), position(1), kSharedPassword), 0) << serverLog();

    // --- a sprayer over thirty names: held back at the fifth, another address is not ---
    const std::string sprayer = from(12);
    for (int i = 1; i <= 30; ++i) {
        const std::string name = i <= kSharedUsers ? position(i) : "ghost" + std::to_string(i);
        EXPECT_EQ(positionLoginFrom(sprayer, name, kSharedWrong), i < 6 ? -32 : -17) << name << serverLog();
    }
    EXPECT_EQ(positionLoginFrom(sprayer, position(2), kSharedPassword), -17) << serverLog();
    EXPECT_EQ(positionLoginFrom(from(13), position(2), kSharedPassword), 0) << serverLog();

    // One stored alarm and one line for the hold, none for the room.
    const std::string alarm = "Logins from address " + sprayer +
                              " are held back for 600 s - wrong logins for 5 user names within 600 s";
    const std::string stored = "select count(*) from wexl_alarms where alarm_description = '" + alarm + "'";
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (number(scalar(f_, stored)) < 1 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(scalar(f_, stored), "1") << serverLog();
    EXPECT_EQ(scalar(f_, "select count(*) from wexl_alarms where alarm_description like 'Logins from address " + room +
                             " %'"),
              "0");
    const std::string said = logSince(logFrom);
    const std::string line =
        "address " + sprayer + ": logins held back for 600 s after wrong logins for 5 user names within 600 s";
    EXPECT_NE(said.find(line), std::string::npos) << serverLog();
    EXPECT_EQ(said.find(line), said.rfind(line)) << "one line per hold";
    EXPECT_EQ(said.find("address " + room + ": logins held back"), std::string::npos) << serverLog();
    EXPECT_EQ(said.find(kSharedWrong), std::string::npos) << "a password in the log";
    EXPECT_EQ(scalar(f_, "select count(*) from user where user_name like 'shared%' and login_failed_counter<>0"), "0");
}

}  // namespace
