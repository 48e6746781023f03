// A software-only dispatch position logging in over real TCP: its profile in
// the login reply, its card and work-station resource stored and put into the
// live tables, and the card going offline with the connection; on the
// throwaway database through the server's threads.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr unsigned kUser = 660;
// The id SetUp puts into sw_only_res_id, which the logins below are expected to be given. The live
// maps are keyed in network byte order, so they are looked up with htons(kPosition), while the SQL
// uses 4090 as it is.
constexpr uint16_t kPosition = 4090;
constexpr size_t kReplyLen = 3910;
// Profile fields of the 26/1 reply.
constexpr size_t kResultAt = 12;
constexpr size_t kCardIdAt = 22;
// A text field of 20 bytes: 24 + 20 = 44, where the PSAP name begins.
constexpr size_t kGuNameAt = 24;
constexpr size_t kPsapAt = 44;
constexpr size_t kWanJitterAt = 14 + 3710;
constexpr size_t kVoiceThresholdAt = 14 + 3757;
constexpr size_t kLanJitterAt = 14 + 3766;

class SwOnlyPosition : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        addGainesville();
        removeUsers(kUser, kUser);
        // The whole range is emptied before one id goes in, so of 4090 to 4099 only 4090 can be
        // handed out and the tests can name the card in advance.
        exec("delete from sw_only_res_id where res_id between 4090 and 4099");
        exec("insert into sw_only_res_id (res_id) values (4090)");
    }
    void TearDown() override
    {
        exec("delete from res_groups");
        exec("delete from sw_only_res_id where res_id between 4090 and 4099");
        // The profile row outlives a login by design, so it has to go here: the 321 stored by the
        // second-login test would otherwise come back where the first-login test expects the
        // default 100.
        exec("delete from sw_only_user_profile where user_id=" + std::to_string(kUser));
        removeUsers(kUser, kUser);
        WireFixture::TearDown();
        // Runs after the base tear-down, so exec must still have its connection at this point.
        exec("delete from wexl_group where group_id = 1");
    }
    // The position's user; `psap` 0 leaves it without a PSAP.
    void addPositionUser(int psap)
    {
        addUser(kUser, "swpos", "Secret1!", 1, kDispatcherType);
        // Organization 5 and the PSAP given here are what the first-login test finds again in the
        // card's territory.
        exec("update user_info set psap_id=" + std::to_string(psap) + ", organization_id=5 where user_id=" +
             std::to_string(kUser));
    }
    // Logs the position in; every frame up to the end of its download.
    std::vector<Bytes> logIn(Connection& c)
    {
        Bytes m = protoclient::login(9, "swpos", "Secret1!");
        m[186] = 44;
        EXPECT_TRUE(c.sendFrame(m));
        std::vector<Bytes> got;
        // Ends with 3/22, which is kept as the last frame, or when next() gives an empty frame
        // because nothing came in time. A download that broke off is therefore returned as far as
        // it got, and callers must check that the frame they want is there.
        for (;;) {
            Bytes f = next(c);
            if (f.empty()) return got;
            got.push_back(f);
            if (f[0] == 3 && f[1] == 22) return got;
        }
    }
    // Position of the first frame of group/id. An absent frame gives frames.size(), so "less than
    // got.size()" is the test for presence, and an absent frame compares as later than any that
    // arrived.
    static size_t indexOf(const std::vector<Bytes>& frames, uint8_t group, uint8_t id)
    {
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i][0] == group && frames[i][1] == id) return i;
        return frames.size();
    }
    // The socket is compared as well as the status, so a card still marked online for another
    // connection does not count.
    bool cardOnline(int sock)
    {
        auto found = common_.cardMap.find(htons(kPosition));
        return found != common_.cardMap.end() && found->second.onlineStatus == 1 && found->second.socket == sock;
    }
};

TEST_F(SwOnlyPosition, TheFirstLoginCreatesTheProfileAndRegistersTheCard)
{
    addPositionUser(100);
    Connection watcher = connectClient();
    // Entered by a direct call instead of a login, and before the position logs in, so that the
    // 3/31 about the new card cannot be missed.
    processor().insertOmcClientSock(serverSocketOf(watcher), sMsgsVer{});
    Connection c = connectClient();
    // The server's own descriptor for this connection, not the client's: it is the one the live
    // card stores.
    const int sock = serverSocketOf(c);
    const std::vector<Bytes> got = logIn(c);
    const size_t reply = indexOf(got, 26, 1);
    ASSERT_LT(reply, got.size());
    const Bytes& r = got[reply];
    // Fatal on purpose: the reads below reach up to offset 14 + 3766 = 3780 and need the full
    // frame.
    ASSERT_EQ(r.size(), kReplyLen);
    EXPECT_EQ(in(r).u16(kResultAt), 0);
    EXPECT_EQ(in(r).u16(kCardIdAt), kPosition);
    EXPECT_EQ(in(r).text(kPsapAt, 20), "Gainesville");
    const std::string guName = in(r).text(kGuNameAt, 20);
    // rfind with position 0 is a "starts with" test; what follows the prefix is left open and
    // reused below as guName.
    EXPECT_EQ(guName.rfind("MB-Gainesville-", 0), 0u) << guName;
    // A user without a profile row gets the defaults.
    EXPECT_EQ(in(r).u16(kWanJitterAt), 100);
    EXPECT_EQ(in(r).u16(kLanJitterAt), 50);
    EXPECT_EQ(in(r).u16(kVoiceThresholdAt), 40);

    // The site mode first, then the profile, its alarm and the clock.
    EXPECT_LT(indexOf(got, 18, 0), reply);
    const size_t clock = indexOf(got, 5, 0);
    EXPECT_LT(reply, clock);
    // Needed beside the line above: a missing clock would get the index got.size() and still pass
    // as later than the reply.
    EXPECT_LT(clock, got.size());
    bool alarm73 = false;
    // Searching only between the reply and the clock makes the order part of the check; an alarm
    // 73 after the clock would not be found.
    for (size_t i = reply; i < clock; ++i)
        if (got[i][0] == 11 && got[i][1] == 14 && in(got[i]).u16(8) == 73) alarm73 = true;
    EXPECT_TRUE(alarm73) << "the connection alarm reaches the position before the clock";
    EXPECT_FALSE(nextOf(watcher, 3, 31).empty()) << "the ACP clients learn of the new card";

    EXPECT_EQ(number("select count(*) from sw_only_user_profile where user_id=" + std::to_string(kUser)), 1);
    // Adding 0 makes MySQL give an enumeration's index instead of its label, hence the comparison
    // with a number.
    EXPECT_EQ(number("select card_hw_type+0 from wexl_card where card_id=4090"), 5);
    EXPECT_EQ(text("select card_name from wexl_card where card_id=4090"), guName);
    EXPECT_EQ(number("select res_type+0 from res_element where res_id=4090"), 2) << "a work-station resource";
    EXPECT_EQ(number("select card_status+0 from wexl_card_status where card_id=4090"), 1);
    EXPECT_EQ(text("select alarm_description from wexl_alarms where alarm_type=73 and card_id=4090"),
              "SW GU Name<" + guName + "> GU Id<4090>, PSAP<Gainesville> in Region<North> is connected from "
              "IP<127.0.0.1>");

    // The live tables may be filled after the reply has gone out, so this waits first; at() below
    // throws when the entry is missing.
    ASSERT_TRUE(eventually([&] { return cardOnline(sock); }));
    const CardData& card = common_.cardMap.at(htons(kPosition));
    EXPECT_EQ(card.cardIp, inet_addr("127.0.0.1"));
    EXPECT_STREQ(card.cardName, guName.c_str());
    EXPECT_STREQ(card.psapName, "Gainesville");
    // Territory ids are held in network byte order. 100 and 5 are the values addPositionUser
    // stored.
    EXPECT_EQ(ntohs(card.territory.PSAPID), 100);
    EXPECT_EQ(ntohs(card.territory.countyID), 10);
    EXPECT_EQ(ntohs(card.territory.regionID), 1);
    EXPECT_EQ(ntohs(card.territory.orgID), 5);
    EXPECT_STREQ(card.sipPhoneName, "4090");
    const ResRecExt& res = common_.resourceMap.at(htons(kPosition));
    EXPECT_EQ(res.deviceType, 1);
    EXPECT_EQ(res.activeStatus, 1);
    EXPECT_STREQ(res.resName, "swpos");
    EXPECT_EQ(res.groups.count(1), 1u);
    // Compares addresses: the resource must point at the entry inside cardMap, not at a copy of
    // it.
    EXPECT_EQ(res.card, &card);
}

TEST_F(SwOnlyPosition, TheSecondLoginReadsTheStoredProfileBack)
{
    addPositionUser(100);
    Connection first = connectClient();
    const int firstSock = serverSocketOf(first);
    const std::vector<Bytes> firstGot = logIn(first);
    ASSERT_LT(indexOf(firstGot, 26, 1), firstGot.size());
    ASSERT_TRUE(eventually([&] { return cardOnline(firstSock); }));
    // The first connection must be fully gone before the second login, since both are to be card
    // 4090.
    dropAndWait(first, firstSock);
    // Values unlike the defaults 100 and 40, so the reply shows whether the row was read.
    exec("update sw_only_user_profile set wan_jitter=321, voice_threshold=77 where user_id=" + std::to_string(kUser));

    Connection second = connectClient();
    const int sock = serverSocketOf(second);
    const std::vector<Bytes> got = logIn(second);
    const size_t reply = indexOf(got, 26, 1);
    ASSERT_LT(reply, got.size());
    EXPECT_EQ(in(got[reply]).u16(kResultAt), 0);
    EXPECT_EQ(in(got[reply]).u16(kWanJitterAt), 321);
    EXPECT_EQ(in(got[reply]).u16(kVoiceThresholdAt), 77);
    // Still one row: the second login reused the profile instead of adding another.
    EXPECT_EQ(number("select count(*) from sw_only_user_profile where user_id=" + std::to_string(kUser)), 1);
    EXPECT_TRUE(eventually([&] { return cardOnline(sock); }));
    EXPECT_EQ(number("select count(*) from wexl_card where card_id=4090"), 1);
}

TEST_F(SwOnlyPosition, ACardTheDatabaseRefusesIsAnsweredWithItsCodeAndRegistersNothing)
{
    addPositionUser(0);  // no PSAP: the card cannot be stored
    Connection c = connectClient();
    const std::vector<Bytes> got = logIn(c);
    const size_t reply = indexOf(got, 26, 1);
    ASSERT_LT(reply, got.size());
    // The code travels as an unsigned 16-bit field: -47 arrives as 65489 and needs the cast to
    // become negative again.
    EXPECT_EQ(static_cast<int16_t>(in(got[reply]).u16(kResultAt)), -47);
    EXPECT_EQ(got[reply][3], 9) << "the refusal goes to the position";
    for (const Bytes& m : got) EXPECT_FALSE(m[0] == 11 && m[1] == 14 && in(m).u16(8) == 73);
    // Counted on the handler thread, which owns the live model.
    EXPECT_EQ(onHandler([&] { return common_.cardMap.count(htons(kPosition)); }), 0u);
    EXPECT_EQ(onHandler([&] { return common_.resourceMap.count(htons(kPosition)); }), 0u);
    EXPECT_EQ(number("select count(*) from wexl_card where card_id=4090"), 0);
    EXPECT_EQ(number("select count(*) from res_element where res_id=4090"), 0);
    EXPECT_EQ(number("select count(*) from wexl_card_status where card_id=4090"), 0);
    // Counts every stored alarm of this type, so it also relies on no earlier test having left
    // one.
    EXPECT_EQ(alarms(73), 0);
}

TEST_F(SwOnlyPosition, TheCardGoesOfflineWithTheConnection)
{
    addPositionUser(100);
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    const std::vector<Bytes> got = logIn(c);
    ASSERT_LT(indexOf(got, 26, 1), got.size());
    ASSERT_TRUE(eventually([&] { return cardOnline(sock); }));
    dropAndWait(c, sock);
    // The entry stays in the map after the connection ends and is only marked offline; at() would
    // throw if it were removed.
    const CardData& card = common_.cardMap.at(htons(kPosition));
    EXPECT_EQ(card.onlineStatus, 0);
    EXPECT_EQ(card.socket, -1);
    // Descriptor numbers are reused by the kernel, so a leftover entry here could be taken for a
    // later connection's.
    EXPECT_FALSE(common_.swOnlyGuSockets.contains(sock));
}

// The position's card leaves the database with the position: its status row
// with it, as for any deleted card.
TEST_F(SwOnlyPosition, TheCardsStatusRowGoesWithTheCard)
{
    addPositionUser(100);
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    const std::vector<Bytes> got = logIn(c);
    ASSERT_LT(indexOf(got, 26, 1), got.size());
    ASSERT_TRUE(eventually([&] { return cardOnline(sock); }));
    // Waits until the status row exists; without this, the zero count at the end could merely mean
    // that it had not been written yet.
    ASSERT_TRUE(eventually([&] { return number("select count(*) from wexl_card_status where card_id=4090") == 1; }));
    dropAndWait(c, sock);
    // Polled, because the rows may be deleted a little after the connection is gone.
    EXPECT_TRUE(eventually([&] { return number("select count(*) from wexl_card where card_id=4090") == 0; }));
    EXPECT_TRUE(eventually([&] { return number("select count(*) from wexl_card_status where card_id=4090") == 0; }));
}

}  // namespace
