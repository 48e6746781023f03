// Server role and small shared helpers: which site an address is, the other
// site, the own address from the host name, bounded copies and hex text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "CCommonData.h"
#include "sharedHelpers.h"
#include "serverRole.h"
#include "systemParamsRecords.h"

namespace {

// inet_addr gives the address in network byte order, so results compare directly with omcIp and
// the helpers' return values without a conversion.
uint32_t ip(const char* text) { return inet_addr(text); }

// The remaining fields stay zero from the value initialisation, so a test depends on nothing but
// the two addresses and the two status values.
SystemParameters pair(uint8_t firstStatus, uint8_t secondStatus)
{
    SystemParameters p{};
    p.sitesParameters.mainSite.omcIp = ip("10.1.0.1");
    p.sitesParameters.mainSite.activestatus = firstStatus;
    p.sitesParameters.secondarySite.omcIp = ip("10.1.0.2");
    p.sitesParameters.secondarySite.activestatus = secondStatus;
    return p;
}

struct RoleCase {
    const char* address;
    int role;       // checkActiveOrStandby
    int siteType;   // checkPrimaryOrSecondary
    const char* other;
    friend void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.address; }
};
class Role : public ::testing::TestWithParam<RoleCase> {};

TEST_P(Role, FollowsTheServerSiteOfTheAddress)
{
    const RoleCase c = GetParam();
    SystemParameters p = pair(1, 0);
    EXPECT_EQ(checkActiveOrStandby(p, ip(c.address)), c.role);
    EXPECT_EQ(checkPrimaryOrSecondary(p, ip(c.address)), c.siteType);
    EXPECT_EQ(getSecondOmcIP(p, ip(c.address)), ip(c.other));
}
// The third address belongs to neither site, so it must give the two special constants and the
// zero address rather than fall back to one of the sites.
INSTANTIATE_TEST_SUITE_P(Sites, Role,
                         ::testing::Values(RoleCase{"10.1.0.1", 1, 1, "10.1.0.2"},
                                           RoleCase{"10.1.0.2", 0, 2, "10.1.0.1"},
                                           RoleCase{"10.1.0.3", SITE_ROLE_NO_SITE, SITE_TYPE_UNKNOWN, "0.0.0.0"}));

struct CopyCase {
    const char* from;
    unsigned size;
    const char* copied;
    friend void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.size << " from " << strlen(c.from); }
};
class BoundedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BoundedCopy, KeepsAtMostSizeMinusOneAndReturnsTheSourceLength)
{
    const CopyCase c = GetParam();
    char to[32];
    // The fill shows whether a size of 0 writes anything: to[0] must still be 'x', so not even a
    // terminator is stored.
    std::memset(to, 'x', sizeof(to));
    // The return value is the full source length whatever the size: 20 letters into 16 bytes
    // return 20, so a caller can detect the cut by comparing with the size.
    EXPECT_EQ(vex_strlcpy(to, c.from, c.size), strlen(c.from));
    if (c.size == 0)
        EXPECT_EQ(to[0], 'x');
    else
        EXPECT_STREQ(to, c.copied);
}
INSTANTIATE_TEST_SUITE_P(Sizes, BoundedCopy,
                         ::testing::Values(CopyCase{"abcdefghijklmnopqrst", 16, "abcdefghijklmno"},
                                           CopyCase{"abc", 16, "abc"}, CopyCase{"abcdefghijklmnopqrst", 0, ""},
                                           CopyCase{"abc", 1, ""}));

TEST(HexText, TwoLowerCaseDigitsPerByte)
{
    const unsigned char bytes[] = {0x00, 0xab};
    // The caller owns the returned array, and unique_ptr<char[]> frees it with delete[].
    std::unique_ptr<char[]> text(binary_array_to_c_string(bytes, 2));
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "00ab");
    EXPECT_EQ(binary_array_to_c_string(bytes, 0), nullptr);
    EXPECT_EQ(binary_array_to_c_string(bytes, -1), nullptr);
}

TEST(OtherServer, StatusOfTheSiteThatIsNotThisHost)
{
    struct Case { const char* own; int expected; };
    for (Case c : {Case{"10.1.0.1", 0}, Case{"10.1.0.2", 1}, Case{"10.1.0.9", 1}}) {
        CCommonData common;
        common.systemParameters = pair(1, 0);
        common.confServerData.ownIp = ip(c.own);
        EXPECT_EQ(getOtherServerStatus(common), c.expected) << c.own;
    }
}

TEST(PeerAddress, OfALoopbackConnectionAndOfNone)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip("127.0.0.1");
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof(a);
    // Port 0 lets the kernel pick a free port at bind; it is read back into a because connect
    // below needs it.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ip("127.0.0.23");
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const int accepted = accept(listener, nullptr, nullptr);
    EXPECT_EQ(getSocketIP(accepted), ip("127.0.0.23"));
    EXPECT_EQ(getSocketIP(listener), 0u);
    close(accepted);
    close(client);
    close(listener);
}

// In a child with a host name of its own and no network at all, so that no
// lookup leaves the machine.
void lookUpAs(const char* hostName, uint32_t expected)
{
    // Exit codes 77 and 78 tell a failed set-up, such as too few rights for unshare, from a wrong
    // address, which gives 2.
    if (unshare(CLONE_NEWUTS | CLONE_NEWNET) != 0) exit(77);
    if (sethostname(hostName, strlen(hostName)) != 0) exit(78);
    exit(GetTheIp() == expected ? 0 : 2);
}

TEST(OwnAddressDeathTest, AResolvableHostNameGivesItsAddress)
{
    EXPECT_EXIT(lookUpAs("localhost", ip("127.0.0.1")), ::testing::ExitedWithCode(0), "");
}

TEST(OwnAddressDeathTest, AnUnresolvableHostNameEndsTheProcessWithACriticalLine)
{
    // GetTheIp has to end the process itself: if it returned, lookUpAs would exit with 0 or 2, and
    // neither matches the expected 1.
    EXPECT_EXIT(lookUpAs("feldrund-no-such-host.invalid", 0), ::testing::ExitedWithCode(1),
                "CRITICAL_ERROR.*Error in gethostbyname please check /etc/hosts config file");
}

TEST(CriticalLine, GoesToStandardErrorInTheServersFormat)
{
    ::testing::internal::CaptureStderr();
    HandleCriticalSysLog(nullptr, "server/main/collisionDetector", 65, "link %s", "lost");
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("]CRITICAL_ERROR in \"server/main/collisionDetector\" at 65: link lost\n"), std::string::npos)
        << out;
}

}  // namespace
