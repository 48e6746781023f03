// User id and name lookups on the throwaway database.
#include <functional>
#include <ostream>

#include "Cerror.h"
#include "userEditTestFixture.h"

// Looks up users by name and by id and counts their dispatch registrations, using three users
// seeded under ids from 45101. Three functions translate a name to an id and must agree on every
// name, while GetUserNameById goes the other way into a caller's buffer. The last test closes the
// connection first to fix how each function reports a lost database. Registrations in the reserved
// user id range are cleared both before and after each test.
class UserLookups : public UserEditTest {
protected:
    void SetUp() override
    {
        UserEditTest::SetUp();
        exec("delete from omc_registration where user_id between 45000 and 45999");
        // After C++ and SQL unescaping, the third name is stored with a bare double quote between
        // "Dispatch" and "er".
        exec("insert into user (user_id, user_name) values (45101, 'John-Smith'), (45102, 'Fifteen-Chars-X'), "
             "(45103, 'Dispatch\\\"er')");
    }
    void TearDown() override
    {
        exec("delete from omc_registration where user_id between 45000 and 45999");
        UserEditTest::TearDown();
    }
};

// A name to look up and the id expected for it; 0 means no such user.
struct IdCase {
    const char* name;
    std::string userName;
    long expected;
    friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }
};

class UserIdLookup : public UserLookups, public ::testing::WithParamInterface<IdCase> {};

TEST_P(UserIdLookup, EveryFormMatchesTheNameExactly)
{
    const IdCase& c = GetParam();
    EXPECT_EQ(db_.GetUserId(c.userName.c_str()), c.expected);
    EXPECT_EQ(static_cast<long>(db_.GetUserIdbyName(c.userName.c_str())), c.expected);
    EXPECT_EQ(db_.getUserIDbyName(c.userName.c_str()), c.expected);
}

// A blank does not stand in for the dash, and quotes inside a name are matched as characters, so
// the last form finds no user.
INSTANTIATE_TEST_SUITE_P(Cases, UserIdLookup,
                         ::testing::Values(IdCase{"exact", "John-Smith", 45101},
                                           IdCase{"blankIsNoDash", "John Smith", 0},
                                           IdCase{"quoteInTheName", "Dispatch\"er", 45103},
                                           IdCase{"injectionIsJustAName", "x\" or \"1\"=\"1", 0}));

TEST_F(UserLookups, NamesByIdFillTheFieldOrSayUnknown)
{
    char name[USER_NAME_LEN];
    // Fifteen characters plus the terminator take 16 bytes, which must arrive uncut.
    db_.GetUserNameById(name, 45102);
    EXPECT_STREQ(name, "Fifteen-Chars-X");
    // An id without a user still gives the caller a valid string rather than an error.
    db_.GetUserNameById(name, 45999);
    EXPECT_STREQ(name, "UNKNOWN");
}

TEST_F(UserLookups, DispatchRegistrationsAreCountedDirectAndThroughAGateway)
{
    EXPECT_EQ(db_.isDuplicateUserDALogin("John-Smith"), 0);
    // Type 6 is not counted, so the result stays 0. Types 2 and 8 added below are both counted,
    // giving 2.
    exec("insert into omc_registration (id, app_type, user_id) values (45201, 6, 45101)");
    EXPECT_EQ(db_.isDuplicateUserDALogin("John-Smith"), 0);
    exec("insert into omc_registration (id, app_type, user_id) values (45202, 2, 45101), (45203, 8, 45101)");
    EXPECT_EQ(db_.isDuplicateUserDALogin("John-Smith"), 2);
}

TEST_F(UserLookups, WithTheDatabaseGoneTheLoggingFormsGiveTheirNeutralValue)
{
    db_.closeConnection();
    // Here 0 looks the same as an unknown user, whereas getUserIDbyName answers -2 and the last
    // two functions throw.
    EXPECT_EQ(db_.GetUserId("John-Smith"), 0);
    EXPECT_EQ(db_.GetUserIdbyName("John-Smith"), 0u);
    EXPECT_EQ(db_.getUserIDbyName("John-Smith"), -2);
    char name[USER_NAME_LEN] = "";
    EXPECT_THROW(db_.GetUserNameById(name, 45101), Cerror);
    EXPECT_THROW(db_.isDuplicateUserDALogin("John-Smith"), Cerror);
}
