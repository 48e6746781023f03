/*
 * Checks when a client connection counts as having no user, and how WEXLUser changes and clears
 * the data that decides it. ClientData::isEmpty() looks at its connectedUser, so the tests put
 * users with different parts filled into that member and ask the client.
 */
#include <gtest/gtest.h>

#include "ClientData.h"
#include "WEXLUser.h"
#include "log.h"

namespace {

TEST(ClientData, AcceptedConnectionIsEmptyWithInitialVersions)
{
    const ClientData client(12, 0x0100007f);
    EXPECT_TRUE(client.isEmpty());
    EXPECT_EQ(client.getUserName(), "");
    EXPECT_EQ(client.connectedUser.getUserID(), 0u);
    EXPECT_EQ(client.connectedUser.getUserType(), -1);
    for (const sMsgsVer* v : {&client.ReportMsgVer, &client.DAMsgVer, &client.ACPMsgVer}) {
        EXPECT_EQ(v->version, 1);
        EXPECT_EQ(v->subVersion, 0);
    }
    EXPECT_EQ(client.swOnlyGuMark, 0u);
    // Root's only once the receive thread asked the kernel.
    EXPECT_FALSE(client.localRoot);
}

struct EmptinessCase {
    const char* name;
    WEXLUser user;
    bool empty;
};
// Found by GoogleTest through the argument's type; it prints the case's name instead of the bytes
// of the struct.
void PrintTo(const EmptinessCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientEmptiness : public ::testing::TestWithParam<EmptinessCase> {};

TEST_P(ClientEmptiness, EmptyOnlyWithoutNameIdAndType)
{
    ClientData client;
    client.connectedUser = GetParam().user;
    EXPECT_EQ(client.isEmpty(), GetParam().empty);
}

// Apart from "nobody", each case fills one part and leaves the others unset, so it fails if
// isEmpty() ignores that part. Type 0 is a real type; -1 stands for none.
INSTANTIATE_TEST_SUITE_P(Users, ClientEmptiness,
                         ::testing::Values(EmptinessCase{"nobody", WEXLUser(), true},
                                           EmptinessCase{"name_only", WEXLUser("ann", -1), false},
                                           EmptinessCase{"id_only", WEXLUser("", 5, -1), false},
                                           EmptinessCase{"type_only", WEXLUser("", 0, 0), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WEXLUser, UpdateKeepsTheNameAndClearEmpties)
{
    WEXLUser user("ann", 7, 2);
    // Only id and type are taken over: "ann" stays although the source says "bob".
    user.updateUserData(WEXLUser("bob", 9, 3));
    EXPECT_EQ(user.getUserName(), "ann");
    EXPECT_EQ(user.getUserID(), 9u);
    EXPECT_EQ(user.getUserType(), 3);

    user.clearUserData();
    ClientData client;
    client.connectedUser = user;
    EXPECT_TRUE(client.isEmpty());
}

TEST(WEXLUser, ClearingAnEmptyUserWritesNoLine)
{
    // Log level 16 is switched on in a global array, so it must be set back to 0 before the test
    // ends or later tests would print too.
    printingArray[16] = 1;
    WEXLUser user;
    testing::internal::CaptureStdout();
    user.clearUserData();
    const std::string out = testing::internal::GetCapturedStdout();
    printingArray[16] = 0;
    EXPECT_EQ(out.find("clear  UserData"), std::string::npos);

    // The counterpart with a filled user proves that the line does reach standard output at this
    // level; otherwise its absence above would show nothing.
    WEXLUser named("ann", 7, 2);
    printingArray[16] = 1;
    testing::internal::CaptureStdout();
    named.clearUserData();
    const std::string namedOut = testing::internal::GetCapturedStdout();
    printingArray[16] = 0;
    EXPECT_NE(namedOut.find("clear  UserData User=ann userID=7 UserType=2"), std::string::npos);
}

}  // namespace
