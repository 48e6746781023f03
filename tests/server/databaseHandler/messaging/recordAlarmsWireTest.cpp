// The alarms a card's reports raise per record, with the server's threads in
// this process over real TCP and the throwaway database: every record of a
// PSTN call or patch list stores its own alarm, however many the list holds;
// a card flooding alarms stores its allowance, says so in one line, and
// another card meanwhile stores all of its own.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "alarmAllowance.h"
#include "utilities.h"
#include "capturedErr.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr uint16_t kCard = 51;
constexpr uint16_t kNeighbourCard = 52;
constexpr uint16_t kPhone = 511;          // on kCard
constexpr uint16_t kRadio = 512;          // on kCard
constexpr uint16_t kNeighbourPhone = 521;  // on kNeighbourCard

// A PSTN list (8/13 calls, 8/14 patches) of `records` new calls of `res`,
// each on a line and with a call id of its own.
Bytes pstnList(uint8_t id, uint16_t res, unsigned records, unsigned serial = 0)
{
    Bytes m(73 + 116 * records, 0);
    m[0] = 8;
    m[1] = id;
    m[72] = static_cast<uint8_t>(records < 2 ? 2 : records);  // a count above 1: every record is a new call
    for (unsigned i = 0; i < records; ++i) {
        const size_t r = 73 + 116 * i;
        m[r] = 1;
        out(m).u16(r + 1, res);
        out(m).u16(r + 3, id == 14 ? kRadio : 0xFFFF);
        m[r + 5] = static_cast<uint8_t>(i % 4);
        out(m).text(r + 6, 20, "55512" + std::to_string(i));
        out(m).text(r + 26, 30, "call-" + std::to_string(serial) + "-" + std::to_string(i));
        out(m).text(r + 56, 16, "alice");
        out(m).u32(r + 72, 1700000000 + i);
        out(m).text(r + 76, 16, "alice");
        out(m).u32(r + 92, 1700000100);
    }
    return m;
}


class RecordAlarmsWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        clear();
        acp_ = connectClient();
        const int acpSock = serverSocketOf(acp_);
        onHandler([&] {
            CTimedLockGuard guard(common_.clientMapLock);
            ClientData& c = common_.clientMap[acpSock];
            c.loginKind = 6;
            c.connectedUser.setUserData("alice", 501, 0);
            common_.acpClientSockets.insert(acpSock);
            return true;
        });
        card_ = connectCard(kCard, "gu-51");
        resource(kPhone, 1, cardData_, "Desk 51");
        resource(kRadio, 0, cardData_, "Radio 51");
    }
    void TearDown() override
    {
        clear();
        WireFixture::TearDown();
    }
    void clear()
    {
        for (const char* t : {"active_pstn_connection", "pstn_connection_hist", "wexl_alarms"})
            exec(std::string("delete from ") + t);
    }
    // A card stored with its confirmed address and registered on a connection of its own.
    Connection connectCard(uint16_t id, const char* name)
    {
        storeCard(id);
        Connection c = connectClient();
        cardData_ = &card(id, serverSocketOf(c), name);
        return c;
    }
    long alarmsOf(uint16_t res, int code)
    {
        return number("select count(*) from wexl_alarms where alarm_type=" + std::to_string(code) +
                      " and res_id=" + std::to_string(res));
    }

    Connection acp_, card_;
    CardData* cardData_ = nullptr;
};

struct ListCase {
    const char* name;
    uint8_t id;  // 13 calls, 14 patches
    unsigned records;
    int code;
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) { return out << c.name; }

class PstnLists : public RecordAlarmsWire, public ::testing::WithParamInterface<ListCase> {};

TEST_P(PstnLists, EveryRecordStoresItsOwnAlarm)
{
    const ListCase& c = GetParam();
    ASSERT_TRUE(card_.sendFrame(pstnList(c.id, kPhone, c.records)));
    ASSERT_FALSE(nextOf(acp_, 8, c.id).empty());
    ASSERT_TRUE(eventually([&] { return alarmsOf(kPhone, c.code) >= static_cast<long>(c.records); }));
    EXPECT_EQ(alarmsOf(kPhone, c.code), static_cast<long>(c.records));
    // Each alarm is its record's: its own call id, no count of others.
    for (const unsigned i : {0u, c.records / 2, c.records - 1}) {
        EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_description like '%call id <call-0-" +
                         std::to_string(i) + ">'"),
                  1)
            << "record " << i;
    }
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_description like '%such records%'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, PstnLists,
                         ::testing::Values(ListCase{"oneCall", 13, 1, 79}, ListCase{"twoCalls", 13, 2, 79},
                                           ListCase{"fullCallList", 13, 41, 79}, ListCase{"onePatch", 14, 1, 80},
                                           ListCase{"fullPatchList", 14, 41, 80}),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// A card sending lists of 41 calls without end: its alarms stop at its
// allowance, one line says so, every list still goes on to the ACP, and a
// neighbour card's list meanwhile stores all of its alarms.
TEST_F(RecordAlarmsWire, AFloodingCardStopsAtItsAllowanceWithOneLine)
{
    Connection neighbour = connectCard(kNeighbourCard, "gu-52");
    resource(kNeighbourPhone, 1, cardData_, "Desk 52");
    // Far past the allowance, also with what the rate gives back on a slow machine.
    const unsigned lists = AlarmAllowance::kBurst / 41 + 10;
    CapturedErr err;
    const long long started = monotonicMs();
    const uint64_t before = framesTaken();
    for (unsigned n = 0; n < lists; ++n) {
        ASSERT_TRUE(card_.sendFrame(pstnList(13, kPhone, 41, n)));
        if (n == lists / 2) {
            ASSERT_TRUE(neighbour.sendFrame(pstnList(13, kNeighbourPhone, 41, 1000)));
        }
    }
    ASSERT_TRUE(eventually([&] { return framesTaken() >= before + lists + 1; }, 180000));
    for (unsigned n = 0; n < lists + 1; ++n) ASSERT_FALSE(nextOf(acp_, 8, 13).empty()) << "list " << n;
    const double seconds = static_cast<double>(monotonicMs() - started) / 1000.0;

    ASSERT_TRUE(eventually([&] { return alarmsOf(kNeighbourPhone, 79) == 41; }));
    const long stored = alarmsOf(kPhone, 79);
    EXPECT_GE(stored, static_cast<long>(AlarmAllowance::kBurst));
    // What the minute's rate gave back while the flood ran, and no more.
    EXPECT_LE(stored, static_cast<long>(AlarmAllowance::kBurst + seconds * AlarmAllowance::kPerMinute / 60.0 + 1));
    EXPECT_LT(stored, static_cast<long>(lists * 41));

    const std::string passed = "card " + std::to_string(kCard) + " (127.0.0.1 socket " +
                               std::to_string(serverSocketOf(card_)) + "): more than " +
                               std::to_string(AlarmAllowance::kBurst) + " alarms at once";
    const std::string text = err.text();
    EXPECT_EQ(occurrences(text, passed), 1u) << text.substr(0, 2000);
    EXPECT_EQ(occurrences(text, "card " + std::to_string(kNeighbourCard) + " (127.0.0.1 socket"), 0u);
}

}  // namespace
