// Requests of users, territory, devices, drawer plans and BSI systems that
// the database cannot serve: over real TCP through the server's threads, on a
// MariaDB of the test's own that the test stops (every request is answered
// with its failure code within seconds, the first after the outage is
// served) or makes read-only (a refused write is answered the same way).
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "databaseOutageFixture.h"
#include "msgCards.h"
#include "msgDrawerPlan.h"
#include "msgGroup.h"
#include "msgTerritory.h"
#include "msgUser.h"
#include "wireAccess.h"

namespace {

using namespace threadsfixture;
using namespace outagefixture;

// Stored as a regional site's id and sent as the target region of the county move, so both sides
// of that check must use this one value.
constexpr uint16_t kRegion = 77;
// Negative, so it matches only after the reply's bytes have been read as signed (see resultOf).
constexpr int kFailure = -2;

// A zeroed request of `length` bytes from an ACP.
Bytes request(uint8_t group, uint8_t id, size_t length)
{
    // Whatever a builder does not write afterwards goes out as zero, including the bytes behind a
    // copied text.
    Bytes m(length, 0);
    m[0] = group;
    m[1] = id;
    m[2] = kAcp;
    return m;
}

// Copies the characters without a terminator or a length check: `at` plus the text's length must
// stay within the message. The zeroes already in the request end the text.
Bytes withText(Bytes m, size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), m.begin() + static_cast<long>(at));
    return m;
}

// The name may take the 17 bytes from 8 to 24; "olga" fills 8 to 11 and the rest stays zero.
Bytes userQuery(const std::string& name) { return withText(request(13, 3, 25), 8, name); }

// Serves two requests that share one layout: 15/4 and 15/17 differ only in the id byte.
Bytes territoryRemoval(uint8_t id, uint16_t entry)
{
    Bytes m = request(15, id, sizeof(AddModifyTerrConfigMsg));
    wire::Writer(m.data(), m.size()).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID), entry);
    return m;
}

Bytes regionAdd(const std::string& name)
{
    return withText(request(15, 9, sizeof(AddRegionDataMsg)), offsetof(AddRegionDataMsg, region.regionName), name);
}

Bytes countyMove(uint16_t county, uint16_t toRegion)
{
    Bytes m = request(15, 22, sizeof(MoveCountyConfigMsg));
    wire::Writer out(m.data(), m.size());
    out.u32(offsetof(MoveCountyConfigMsg, secNum), 4242);
    out.u16(offsetof(MoveCountyConfigMsg, terrData.terrID), county);
    out.text(offsetof(MoveCountyConfigMsg, terrData.terrName), TERR_NAME_LEN, "Eastfold");
    out.u16(offsetof(MoveCountyConfigMsg, terrData.belongs2terrID), toRegion);
    return m;
}

// One resource's logical indexes (15/26): the count at 113, one record at 114.
Bytes logicalConfiguration(uint16_t resource)
{
    // One record of 363 bytes follows the 114 bytes before it, 477 in all. The record's text
    // starts at 118, four bytes into it.
    Bytes m = request(15, 26, 114 + 363);
    wire::Writer out(m.data(), m.size());
    out.u8(113, 1);
    out.u16(114, resource);
    out.u8(116, 1);
    out.u8(117, 1);
    out.text(118, 23, "north");
    return m;
}

// The message ends where the connections would begin, so the plan carries none, and everything
// behind the three header bytes is zero.
Bytes planSet() { return request(19, 2, offsetof(WEXLDrawerPlanPropExtMsg, plan.connections)); }

Bytes planId(uint8_t id, uint32_t plan)
{
    Bytes m = request(19, id, 41);
    wire::Writer(m.data(), m.size()).u32(offsetof(WEXLDrawerPlanIdMsgVer2Sub0, planId), plan);
    return m;
}

Bytes bsiSystemAdd(const std::string& name) { return withText(request(25, 8, 342), 14, name); }

// The reply's group and id are kept apart from the request because they can differ: the county
// move goes out as 15/22 and is answered as 15/23.
struct FailureCase {
    const char* what;
    Bytes message;
    uint8_t replyGroup;
    uint8_t replyId;
    size_t resultAt;
    int width;  // 1 or 2 bytes, signed
};

int resultOf(const Bytes& reply, size_t at, int width)
{
    const wire::Reader in(reply.data(), reply.size());
    // The cast to the signed type of the same width restores the sign: 0xFE in one byte is 254
    // unsigned and 0xFFFE in two is 65534, and both become -2.
    return width == 1 ? static_cast<int8_t>(in.u8(at)) : static_cast<int16_t>(in.u16(at));
}

// What one case got: its result (-100 when no reply came) and how long it took.
struct Answer {
    int result;
    long long tookMs;
};

class DatabaseFailureConfig : public DatabaseOutage {
protected:
    // Every case sent in turn, each waited for up to five seconds. Checked by
    // expectFailureCodes after the log is no longer captured.
    std::vector<Answer> send(Connection& c, const std::vector<FailureCase>& cases)
    {
        std::vector<Answer> answers;
        for (const FailureCase& k : cases) {
            const long long start = monotonicMs();
            Bytes reply;
            // A frame that could not be sent leaves the reply empty, which then counts as no
            // reply.
            if (c.sendFrame(k.message)) reply = nextOf(c, k.replyGroup, k.replyId, 5000);
            // The reply must reach the end of the result field before it is read: the county
            // move's byte at 75 needs at least 76 bytes. A shorter reply also gives -100, which
            // can never pass for the failure code.
            const int result = reply.size() >= k.resultAt + k.width ? resultOf(reply, k.resultAt, k.width) : -100;
            answers.push_back({result, monotonicMs() - start});
        }
        return answers;
    }
    static void expectFailureCodes(const std::vector<FailureCase>& cases, const std::vector<Answer>& answers)
    {
        // The loop indexes both vectors by the same i, so unequal lengths must end the check here.
        ASSERT_EQ(answers.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(answers[i].result, kFailure) << cases[i].what;
            EXPECT_LT(answers[i].tookMs, 5000) << cases[i].what;
        }
    }
};

TEST_F(DatabaseFailureConfig, EveryRequestInTheOutageIsAnsweredWithItsFailureCode)
{
    // The account and the login need the database, so both come before the outage.
    addUser(611, "olga", "Secret1!");
    // The region a county moves to is one of the active parameters'.
    common_.systemParameters.sitesParameters.regionsNum = htons(1);
    // Held in network byte order, hence htons here and for the count above.
    common_.systemParameters.sitesParameters.regionalSites[0].regionId = htons(kRegion);
    Connection c = connectClient();
    ASSERT_EQ(login(c, "olga", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(c, 3, 22).empty());

    // Only the BSI reply has a two-byte result; the others have one signed byte.
    const std::vector<FailureCase> cases = {
        {"user query", userQuery("olga"), 13, 3, offsetof(AddModifyUserConfigMsg, result), 1},
        {"user add", protoclient::userAdd("newbie", "Secret1!", 1, 901), 13, 0, protoclient::kUserAddResultAt, 1},
        {"PSAP removal", territoryRemoval(4, 12), 15, 4, offsetof(AddModifyTerrConfigMsg, result), 1},
        {"agency change", territoryRemoval(17, 12), 15, 17, offsetof(AddModifyTerrConfigMsg, result), 1},
        {"region add", regionAdd("Westmark"), 15, 9, offsetof(AddRegionDataMsg, result), 1},
        {"group add", protoclient::groupAdd("shift"), 15, 19, offsetof(AddRemoveGroupConfigMsg, result), 1},
        {"county move", countyMove(5, kRegion), 15, 23, 75, 1},
        {"logical configuration", logicalConfiguration(301), 15, 26, 112, 1},
        {"drawer plan set", planSet(), 19, 2, offsetof(WEXLDrawerPlanPropExtMsg, result), 1},
        {"drawer plan activation", planId(3, 3), 19, 3, offsetof(WEXLDrawerPlanPropExtMsg, result), 1},
        {"BSI system add", bsiSystemAdd("Harbour"), 25, 8, 54, 2},
    };

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The outcomes of stop and restart are only noted here and asserted after the capture ends,
    // because a failing ASSERT would leave the test with the output still captured and the
    // database down.
    const bool stopped = database_->stop();
    // Without an outage nothing is sent, since the requests would then change a working database.
    const std::vector<Answer> answers = stopped ? send(c, cases) : std::vector<Answer>{};
    const bool restarted = database_->restart();
    Bytes served;
    if (restarted) {
        EXPECT_TRUE(c.sendFrame(protoclient::groupAdd("after")));
        served = nextOf(c, 15, 19);
    }
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(stopped) << database_->error();
    ASSERT_TRUE(restarted) << database_->error();
    expectFailureCodes(cases, answers);
    // An empty reply stops the test here, before the result byte is indexed.
    ASSERT_GT(served.size(), offsetof(AddRemoveGroupConfigMsg, result));
    EXPECT_EQ(static_cast<int8_t>(served[offsetof(AddRemoveGroupConfigMsg, result)]), 0)
        << "the first request after the outage";
    // A session opened after the restart looks for the row itself, so a reply of success without a
    // stored group fails. The count must be exactly one, which also rules out a double insert.
    mysqlpp::Connection again(true);
    wexldb::connectPinned(again, "wexl", database_->socket(), "root", "");
    EXPECT_EQ(static_cast<int>(again.query("select count(*) from wexl_group where group_name='after'").store()[0][0]), 1);
}

TEST_F(DatabaseFailureConfig, AWriteTheDatabaseRefusesIsAnsweredWithTheFailureCode)
{
    addUser(612, "pia", "Secret1!");
    Connection c = connectClient();
    ASSERT_EQ(login(c, "pia", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(c, 3, 22).empty());

    // A read-only server refuses the server's account every write (1290);
    // reads go on.
    root_.query("set global read_only=1").exec();
    // Only requests that write are listed, as reads still succeed in this state.
    const std::vector<FailureCase> cases = {
        {"group add", protoclient::groupAdd("night"), 15, 19, offsetof(AddRemoveGroupConfigMsg, result), 1},
        {"region add", regionAdd("Eastmark"), 15, 9, offsetof(AddRegionDataMsg, result), 1},
        {"logical configuration", logicalConfiguration(302), 15, 26, 112, 1},
        {"drawer plan set", planSet(), 19, 2, offsetof(WEXLDrawerPlanPropExtMsg, result), 1},
    };
    ::testing::internal::CaptureStderr();
    const std::vector<Answer> answers = send(c, cases);
    // Sent on the same connection while writes are still refused, to show that the refusals did
    // not stop the server from reading.
    ASSERT_TRUE(c.sendFrame(request(15, 53, sizeof(sFreeBoardIDMsg))));
    const Bytes read = nextOf(c, 15, 53, 5000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    root_.query("set global read_only=0").exec();

    expectFailureCodes(cases, answers);
    ASSERT_GT(read.size(), offsetof(sFreeBoardIDMsg, result));
    EXPECT_EQ(static_cast<int8_t>(read[offsetof(sFreeBoardIDMsg, result)]), 0) << "a read is served";
    // The error number in the captured log ties the failure codes to the read-only refusal; a lost
    // session could otherwise give the same -2.
    EXPECT_NE(err.find("1290"), std::string::npos) << err;
}

}  // namespace
