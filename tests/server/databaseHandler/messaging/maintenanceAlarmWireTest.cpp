// The alarm to the ACP clients (20/2) over real TCP through the server's
// threads in this process, on the throwaway database, with an ACP logged in
// by 12/0: the server takes it from root on this host only. From a loopback
// connection that `nobody` made it reaches no ACP, is refused with one line,
// unanswered, and changes no table; the same from root reaches the ACP.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "otherAccount.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// A maintenance alarm (20/2), code 7, with `comment` and its NUL.
Bytes maintenanceAlarm(const std::string& comment)
{
    Bytes m = header(22 + comment.size() + 1, 20, 2, 1);
    out(m).u16(8, 7);
    out(m).u16(20, static_cast<uint16_t>(comment.size() + 1));
    std::memcpy(m.data() + 22, comment.data(), comment.size());
    return m;
}

bool carries(const Bytes& m, const std::string& text)
{
    return std::search(m.begin(), m.end(), text.begin(), text.end()) != m.end();
}

struct SenderCase {
    const char* name;
    uid_t uid;
    gid_t gid;
    bool reaches;
    friend void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }
};

class MaintenanceAlarm : public WireFixture, public ::testing::WithParamInterface<SenderCase> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "only root can make a connection as another account";
        WireFixture::SetUp();
        cleanRows();
        exec("insert into wexl_group (group_id, group_name) values (904, 'alarm-tests')");
        addUser(661, "maya", "Secret1!", 904);
        acp_ = connectClient();
        ASSERT_TRUE(acp_.sendFrame(protoclient::login(MSG_PEER_ACP, "maya", "Secret1!")));
        expectLoggedIn(acp_);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        acp_.close();
        cleanRows();
        WireFixture::TearDown();
    }
    void cleanRows()
    {
        removeUsers(661, 661);
        exec("delete from wexl_group where group_id = 904");
    }
    Connection acp_;
};

TEST_P(MaintenanceAlarm, ReachesTheLoggedInAcpFromRootOnly)
{
    const SenderCase c = GetParam();
    const std::string text = std::string("forged by ") + c.name;
    const auto before = rowCounts();
    std::string why;
    const int fd = testaccount::connectAs(c.uid, c.gid, "127.0.0.1", common_.confServerData.listeningPort,
                                          "127.0.0.9", why);
    ASSERT_GE(fd, 0) << why;
    Connection local(fd);
    ASSERT_TRUE(eventually([&] { return serverSocketOf(local) >= 0; }));
    const int sock = serverSocketOf(local);
    const Bytes alarm = maintenanceAlarm(text);

    testing::internal::CaptureStdout();
    const uint64_t taken = framesTaken();
    EXPECT_TRUE(local.sendFrame(alarm));
    EXPECT_TRUE(tookFrames(taken));
    if (c.reaches) {
        const Bytes got = nextOf(acp_, 11, 14);
        EXPECT_TRUE(carries(got, text)) << got.size() << " bytes";
    } else {
        EXPECT_TRUE(quietOf(acp_, 11, 14));
    }
    const std::string lines = testing::internal::GetCapturedStdout();

    const std::string refusal = "message 20/2 refused from a connection of kind unidentified: peer 127.0.0.9 socket " +
                                std::to_string(sock) + " length " + std::to_string(alarm.size());
    EXPECT_EQ(lines.find(refusal) != std::string::npos, !c.reaches) << lines;
    EXPECT_TRUE(quiet(local)) << "the sender is not answered";
    EXPECT_EQ(rowCounts(), before);
}

INSTANTIATE_TEST_SUITE_P(Senders, MaintenanceAlarm,
                         ::testing::Values(SenderCase{"root", 0, 0, true},
                                           SenderCase{"nobody", testaccount::kNobody, testaccount::kNogroup, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
