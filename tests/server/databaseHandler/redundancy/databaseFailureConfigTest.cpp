// Requests of users, territory, devices, drawer plans and BSI systems that
// the database cannot serve: over real TCP through the server's threads, on a
// MariaDB of the test's own that the test stops (every request is answered
// with its failure code within seconds, the first after the outage is
// served) or makes read-only (a refused write is answered the same way).
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "databaseOutageFixture.h"
#include "liveModelTypes.h"
#include "omcMsgHandler.h"
#include "msgCards.h"
#include "msgDrawerPlan.h"
#include "msgGroup.h"
#include "msgTerritory.h"
#include "msgUser.h"
#include "wireAccess.h"

namespace {

using namespace threadsfixture;
using namespace outagefixture;

constexpr uint16_t kRegion = 77;
// Read as a signed value of one or two bytes, so on the wire it is 0xFE or 0xFFFE.
constexpr int kFailure = -2;

// A zeroed request of `length` bytes from an ACP.
Bytes request(uint8_t group, uint8_t id, size_t length)
{
    Bytes m(length, 0);
    m[0] = group;
    m[1] = id;
    m[2] = kAcp;
    return m;
}

// Takes the message by value and returns it, so that builders can be nested. The text must fit
// behind `at`, as the copy does not check. The zeroes already in the message end it.
Bytes withText(Bytes m, size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), m.begin() + static_cast<long>(at));
    return m;
}

Bytes withU32(Bytes m, size_t at, uint32_t value)
{
    wire::Writer(m.data(), m.size()).u32(at, value);
    return m;
}

Bytes withU16(Bytes m, size_t at, uint16_t value)
{
    wire::Writer(m.data(), m.size()).u16(at, value);
    return m;
}

Bytes userQuery(const std::string& name) { return withText(request(13, 3, 25), 8, name); }

// The id chooses the kind of entry: the tests pass 4 for a PSAP and 17 for an agency, with the
// same layout for both.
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

// The request is 15/22 but its reply is 15/23. The number 4242 in secNum is there to be found
// again in that reply.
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
    // 114 bytes up to and including the count, and one record of 363, make 477.
    Bytes m = request(15, 26, 114 + 363);
    wire::Writer out(m.data(), m.size());
    out.u8(113, 1);
    out.u16(114, resource);
    out.u8(116, 1);
    out.u8(117, 1);
    out.text(118, 23, "north");
    return m;
}

// Ends where the connections would begin, so it is a plan without any.
Bytes planSet() { return request(19, 2, offsetof(WEXLDrawerPlanPropExtMsg, plan.connections)); }

// One layout serves several requests, chosen by id: 1 asks for the properties, 3 activates and 5
// removes.
Bytes planId(uint8_t id, uint32_t plan)
{
    Bytes m = request(19, id, 41);
    wire::Writer(m.data(), m.size()).u32(offsetof(WEXLDrawerPlanIdMsgVer2Sub0, planId), plan);
    return m;
}

Bytes bsiSystemAdd(const std::string& name) { return withText(request(25, 8, 342), 14, name); }

// One request and where its failure is to be found. The reply's ids are given separately because
// they can differ from the request's, as for the county move.
struct FailureCase {
    const char* what;
    Bytes message;
    uint8_t replyGroup;
    uint8_t replyId;
    size_t resultAt;
    int width;  // 1 or 2 bytes, signed
};

// The cast to a signed type matters: 0xFE must come out as -2 and not 254, and 0xFFFE as -2 and
// not 65534.
int resultOf(const Bytes& reply, size_t at, int width)
{
    const wire::Reader in(reply.data(), reply.size());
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
            // If the frame cannot be sent, the reply stays empty and the case counts as
            // unanswered.
            if (c.sendFrame(k.message)) reply = nextOf(c, k.replyGroup, k.replyId, 5000);
            // The reply must reach to the end of the result field before it is read. A two-byte
            // result at 54 needs 56 bytes, and a shorter reply gives -100.
            const int result = reply.size() >= k.resultAt + k.width ? resultOf(reply, k.resultAt, k.width) : -100;
            answers.push_back({result, monotonicMs() - start});
        }
        return answers;
    }
    static void expectFailureCodes(const std::vector<FailureCase>& cases, const std::vector<Answer>& answers)
    {
        // Guards the indexing below, which would run past the end if fewer answers than cases came
        // in.
        ASSERT_EQ(answers.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(answers[i].result, kFailure) << cases[i].what;
            EXPECT_LT(answers[i].tookMs, 5000) << cases[i].what;
        }
    }
};

// The client logs in while the database is up, sends every case while it is down, and sends one
// more after the restart on the same connection. That shows that both the server and the login
// outlive the outage.
TEST_F(DatabaseFailureConfig, EveryRequestInTheOutageIsAnsweredWithItsFailureCode)
{
    // Stored before the outage, since the login has to read it.
    addUser(611, "olga", "Secret1!");
    // The region a county moves to is one of the active parameters'.
    common_.systemParameters.sitesParameters.regionsNum = htons(1);
    // Count and id are kept in network order. Site 0 is region 77, the target of countyMove, so
    // the request is not turned down for an unknown region before it gets to the database.
    common_.systemParameters.sitesParameters.regionalSites[0].regionId = htons(kRegion);
    Connection c = connectClient();
    ASSERT_EQ(login(c, "olga", "Secret1!"), 0);
    // The 3/22 that follows the login is taken off the connection while the database still runs.
    ASSERT_FALSE(nextOf(c, 3, 22).empty());

    // The columns are the request, the ids of its reply, the position of the result and its width.
    // The BSI system add has the one two-byte result.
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
        // Their lookups answered "none" (a free id, no such plan) when the
        // database was away.
        {"free board id", withU16(request(15, 53, sizeof(sFreeBoardIDMsg)), 13, 0x0101), 15, 53, 12, 1},
        {"drawer plan properties", planId(1, 3), 19, 1, 12, 1},
        {"drawer plan removal", planId(5, 3), 19, 5, 12, 1},
    };

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Results are kept in variables and checked after the capture. If the stop failed, nothing is
    // sent, because the requests would reach a working database.
    const bool stopped = database_->stop();
    const std::vector<Answer> answers = stopped ? send(c, cases) : std::vector<Answer>{};
    // Restarted whatever the stop gave, so that the steps after this have a database again.
    const bool restarted = database_->restart();
    Bytes served;
    if (restarted) {
        EXPECT_TRUE(c.sendFrame(protoclient::groupAdd("after")));
        served = nextOf(c, 15, 19);
    }
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    // Whether the outage took place at all is checked first. Without it the codes below would mean
    // nothing.
    ASSERT_TRUE(stopped) << database_->error();
    ASSERT_TRUE(restarted) << database_->error();
    expectFailureCodes(cases, answers);
    // The length is asserted before the byte is picked out, as an unanswered request leaves this
    // empty.
    ASSERT_GT(served.size(), offsetof(AddRemoveGroupConfigMsg, result));
    EXPECT_EQ(static_cast<int8_t>(served[offsetof(AddRemoveGroupConfigMsg, result)]), 0)
        << "the first request after the outage";
    // A connection of its own, opened after the restart, reads the table directly. The row shows
    // that the reply of 0 stands for a stored group.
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
    // All four are writes. The read that must still work is sent separately below.
    const std::vector<FailureCase> cases = {
        {"group add", protoclient::groupAdd("night"), 15, 19, offsetof(AddRemoveGroupConfigMsg, result), 1},
        {"region add", regionAdd("Eastmark"), 15, 9, offsetof(AddRegionDataMsg, result), 1},
        {"logical configuration", logicalConfiguration(302), 15, 26, 112, 1},
        {"drawer plan set", planSet(), 19, 2, offsetof(WEXLDrawerPlanPropExtMsg, result), 1},
    };
    ::testing::internal::CaptureStderr();
    const std::vector<Answer> answers = send(c, cases);
    // Sent while the database is still read-only, to show that a refused write does not spoil the
    // reads after it.
    ASSERT_TRUE(c.sendFrame(request(15, 53, sizeof(sFreeBoardIDMsg))));
    const Bytes read = nextOf(c, 15, 53, 5000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    root_.query("set global read_only=0").exec();

    expectFailureCodes(cases, answers);
    ASSERT_GT(read.size(), offsetof(sFreeBoardIDMsg, result));
    EXPECT_EQ(static_cast<int8_t>(read[offsetof(sFreeBoardIDMsg, result)]), 0) << "a read is served";
    // 1290 is MariaDB's error for a statement refused by an option such as read-only. Finding it
    // in the log ties the failure codes to that cause and not to some other error.
    EXPECT_NE(err.find("1290"), std::string::npos) << err;
}

// Each row's failure reply, built straight from the request as it arrived:
// its ids, length, result and echoed fields; and the messages that get none
// (too short for the fields the reply needs, a card's answer, a reply with no
// field for a failure, a handler that answers itself).
struct ShapeCase {
    const char* what;
    Bytes message;
    bool fromCard;
    uint16_t acpVersion;  // the client's third message-version pair
    bool replied;
    uint8_t replyGroup;
    uint8_t replyId;
    size_t replyLen;  // 0: the request's length
    size_t resultAt;
    int width;
    int echoAt = -1;  // a byte of the reply that carries the request's field
    uint8_t echo = 0;
};

// Calls answerDatabaseFailure directly with the database running, since the reply is built from
// the request alone. The replies still travel over a real connection, so length and bytes are
// those a client would see.
TEST_F(DatabaseFailureConfig, EachRequestsFailureReplyHasItsReplysShape)
{
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    ASSERT_GE(sock, 0);
    ClientData client;
    {
        // The server's threads share the map, so the entry is copied under its lock. The changes
        // below are made to the copy and leave the server's entry alone.
        CTimedLockGuard guard(common_.clientMapLock);
        client = common_.clientMap[sock];
    }
    client.loginKind = kAcp;
    SqlFunctiond unused(&common_);
    COMCMsgHandler processor(common_, unused, *monitor_);
    CardData card{};
    card.socket = sock;
    // Socket and connection id are the client's, so that the same connection can play a card in
    // some of the rows.
    card.connectionId = client.connectionId;

    // A plan reply without connections ends where they would begin. The two message versions have
    // different structs and so different lengths.
    const size_t planReply = offsetof(WEXLDrawerPlanPropExtMsg, plan.connections);
    const size_t planReplyVer2 = offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, plan.connections);
    // Rows without a reply carry zeroes after the flag. Where a reply is expected, the echo shows
    // that a field was carried over: 'z' is the first letter of "zed", and 4242 & 0xff is 146. The
    // free board id is sent with 1 at byte 14 and expects 0 there, so that byte is cleared. A
    // removal of 53 bytes ends at byte 52, one short of its result at 53, and gets no reply.
    const std::vector<ShapeCase> cases = {
        {"user query", userQuery("zed"), false, 1, true, 13, 3, 179, 12, 1, 13, 'z'},
        {"user query, fourth version", userQuery("zed"), false, 4, true, 13, 3, 1081, 12, 1},
        {"user query without a name", request(13, 3, 8), false, 1, false, 0, 0, 0, 0, 0},
        {"PSAP removal", territoryRemoval(4, 12), false, 1, true, 15, 4, 0, 53, 1},
        {"PSAP removal without its result byte", request(15, 4, 53), false, 1, false, 0, 0, 0, 0, 0},
        {"unknown territory kind", request(15, 13, 54), false, 1, false, 0, 0, 0, 0, 0},
        {"region add", regionAdd("Westmark"), false, 1, true, 15, 9, 0, 8, 1},
        {"group removal", request(15, 18, sizeof(AddRemoveGroupConfigMsg)), false, 1, true, 15, 18, 0, 57, 1},
        {"county move", countyMove(5, kRegion), false, 1, true, 15, 23, 80, 75, 1, 27, 4242 & 0xff},
        {"county move, short", request(15, 22, sizeof(MoveCountyConfigMsg) - 1), false, 1, false, 0, 0, 0, 0, 0},
        {"a card's county move answer", countyMove(5, kRegion), true, 1, false, 0, 0, 0, 0, 0},
        {"logical configuration", logicalConfiguration(301), false, 1, true, 15, 26, 0, 112, 1},
        {"voter radio list", request(15, 28, 226), false, 1, true, 15, 29, 0, 16, 2},
        {"radio taken from its voter", request(15, 33, 127), false, 1, true, 15, 33, 127, 125, 2},
        {"a card's radio removal answer", request(15, 33, 127), true, 1, false, 0, 0, 0, 0, 0},
        {"workstation neighbours", withU16(request(15, 34, 227), 122, 1), false, 1, true, 15, 34, 0, 22, 2},
        {"no workstation neighbours", request(15, 34, 227), false, 1, false, 0, 0, 0, 0, 0},
        {"voter-to-radio details", request(15, 50, 127), false, 1, true, 15, 50, 0, 125, 2},
        {"free board id", withU16(request(15, 53, sizeof(sFreeBoardIDMsg)), 13, 0x0101), false, 1, true, 15, 53, 0, 12, 1,
         14, 0},
        {"state data (no result field)", request(15, 21, 8), false, 1, false, 0, 0, 0, 0, 0},
        {"segment list (no result field)", request(15, 48, 8), false, 1, false, 0, 0, 0, 0, 0},
        {"device removal (its handler answers)", request(15, 0, 14), false, 1, false, 0, 0, 0, 0, 0},
        {"drawer plan list (no result field)", request(19, 0, 8), false, 1, false, 0, 0, 0, 0, 0},
        {"drawer plan properties", planId(1, 3), false, 1, true, 19, 1, planReply, 12, 1, 11, 3},
        {"drawer plan properties, indexes", planId(1, 3), false, 2, true, 19, 1, planReplyVer2, 12, 1},
        {"drawer plan update, first form", request(19, 8, planReply), false, 1, true, 19, 2, planReply, 12, 1},
        {"drawer plan update, indexes", request(19, 8, planReplyVer2), false, 2, true, 19, 8, planReplyVer2, 12, 1},
        {"drawer plan activation", planId(3, 3), false, 1, true, 19, 3, 0, 12, 1, 11, 3},
        {"drawer plan removal", planId(5, 3), false, 1, true, 19, 5, 0, 12, 1},
        {"BSI connect", request(25, 1, 310), false, 1, true, 25, 1, 0, 97, 2, 96, 1},
        {"a gateway's BSI connect answer", withU32(request(25, 1, 1235), 1231, 9), true, 1, false, 0, 0, 0, 0, 0},
        {"BSI system add (its handler answers)", bsiSystemAdd("Harbour"), false, 1, false, 0, 0, 0, 0, 0},
        {"user add (its handler answers)", protoclient::userAdd("newbie", "Secret1!", 1, 901), false, 1, false, 0, 0,
         0, 0, 0},
    };
    for (const ShapeCase& k : cases) {
        // The call takes a pointer it could write through, so it gets a copy and the table stays
        // as it was.
        Bytes message = k.message;
        // While this entry exists the socket counts as a card's. It is removed right after the
        // call, before an assertion can leave the test, as it points to a local object.
        if (k.fromCard) common_.cardsBySocket[sock] = &card;
        // The version decides the form of the reply: a user query gives 179 bytes for 1 and 1081
        // for 4.
        client.ACPMsgVer.version = k.acpVersion;
        const bool replied = processor.answerDatabaseFailure(client, reinterpret_cast<char*>(message.data()),
                                                             static_cast<unsigned short>(message.size()));
        common_.cardsBySocket.erase(sock);
        EXPECT_EQ(replied, k.replied) << k.what;
        // With no reply there is no frame to wait for, and a wrong flag has already been reported.
        if (!replied || !k.replied) continue;
        Bytes reply;
        // Takes one frame per reply. A frame sent by a row that should have none would turn up
        // here in a later row and fail its checks.
        ASSERT_EQ(c.readFrame(reply, 5000), protoclient::ReadResult::Frame) << k.what;
        ASSERT_GE(reply.size(), 8u) << k.what;
        EXPECT_EQ(reply[0], k.replyGroup) << k.what;
        EXPECT_EQ(reply[1], k.replyId) << k.what;
        EXPECT_EQ(reply.size(), k.replyLen != 0 ? k.replyLen : k.message.size()) << k.what;
        EXPECT_EQ(resultOf(reply, k.resultAt, k.width), kFailure) << k.what;
        if (k.echoAt >= 0) {
            EXPECT_EQ(wire::Reader(reply.data(), reply.size()).u8(k.echoAt), k.echo) << k.what;
        }
    }
    // Nothing more came: the requests without a reply sent none.
    Bytes more;
    // Catches a surplus frame after the last row, which no later read would notice.
    EXPECT_EQ(c.readFrame(more, 300), protoclient::ReadResult::Timeout);
}

}  // namespace
