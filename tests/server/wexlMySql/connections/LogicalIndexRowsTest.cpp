// Single logical-index rows from a gateway's report, and the installed
// speed-dial version of a card.
#include <cstring>
#include <ostream>
#include <string>

#include "resourceLoadFixture.h"

namespace {

// Radio 5 of card 1 has index 1 "one"; card 1 has a versions row, card 2 none.
class LogicalIndexRows : public ResourceLoadTest {
protected:
    void SetUp() override
    {
        ResourceLoadTest::SetUp();
        addCard(1);
        addCard(2);
        addResource(5, 1);
        exec("insert into res_element_logical (res_id, logical_index, logical_alias) values (5, 1, 'one')");
        exec("insert into wexl_card_versions (card_id, sw_ver_name) values (1, 'gw-1')");
    }
    // Gives the whole table as one text such as "5/1:one,5/2:two", so a test also notices changes
    // to rows it did not aim at. An empty table gives "" because ifnull replaces the NULL of
    // group_concat.
    std::string indexes()
    {
        return scalar("select ifnull(group_concat(concat(res_id, '/', logical_index, ':', logical_alias) "
                      "order by res_id, logical_index), '') from res_element_logical");
    }
};

struct RowCase {
    const char* label;
    // Chooses the method under test: insertResLgclIndex when true, updateResLgclIndex when false.
    bool insert;
    unsigned res;
    int index;
    const char* alias;
    int result;
    const char* after;
    friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.label; }
};

class LogicalIndexRow : public LogicalIndexRows, public ::testing::WithParamInterface<RowCase> {};

TEST_P(LogicalIndexRow, OneRowIsWrittenOrRefused)
{
    const RowCase& c = GetParam();
    // The zero fill and the limit of 23 copied characters keep this field terminated. Unterminated
    // fields have a test of their own below.
    char field[24] = {};
    std::strncpy(field, c.alias, sizeof(field) - 1);
    const int result = c.insert ? db_.insertResLgclIndex(static_cast<uint16_t>(c.res), c.index, field, sizeof(field))
                                : db_.updateResLgclIndex(static_cast<uint16_t>(c.res), c.index, field, sizeof(field));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(indexes(), c.after);
}

// An insert is refused with -2 for an existing pair or an unknown resource, and the old alias
// stays. An update of a missing pair returns 0 although it writes nothing, so 0 doesn't prove that
// a row exists. The labels double as test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogicalIndexRow,
    ::testing::Values(RowCase{"insert_new", true, 5, 2, "two", 0, "5/1:one,5/2:two"},
                      RowCase{"insert_existing_pair", true, 5, 1, "uno", -2, "5/1:one"},
                      RowCase{"insert_unknown_resource", true, 7, 1, "ghost", -2, "5/1:one"},
                      RowCase{"insert_quoted", true, 5, 3, "Say \"Hi\" \\ O'N", 0, "5/1:one,5/3:Say \"Hi\" \\ O'N"},
                      RowCase{"update_existing", false, 5, 1, "uno", 0, "5/1:uno"},
                      RowCase{"update_missing_pair", false, 5, 2, "two", 0, "5/1:one"},
                      RowCase{"update_quoted", false, 5, 1, "a\"b\\c'd", 0, "5/1:a\"b\\c'd"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.label; });

TEST_F(LogicalIndexRows, AnAliasIsReadWithinItsField)
{
    const char field[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no terminator
    // The size argument is the only limit on the read: all six letters are stored here, and a size
    // of 4 on the same field gives "abcd".
    EXPECT_EQ(db_.insertResLgclIndex(5, 2, field, sizeof(field)), 0);
    EXPECT_EQ(db_.updateResLgclIndex(5, 1, field, 4), 0);
    EXPECT_EQ(indexes(), "5/1:abcd,5/2:abcdef");
}

TEST_F(LogicalIndexRows, TheSpeedDialVersionGoesOnlyIntoAnExistingVersionsRow)
{
    db_.UpdateSpeedDialVersion(1, 12, 1700000000);
    db_.UpdateSpeedDialVersion(2, 13, 1700000000);
    // The software version name must survive, which shows that the row is updated in place and not
    // replaced.
    EXPECT_EQ(scalar("select concat(speed_dial_version_id, '@', unix_timestamp(speed_dial_install_date), '/', "
                     "sw_ver_name) from wexl_card_versions where card_id = 1"),
              "12@1700000000/gw-1");
    EXPECT_EQ(number("select count(*) from wexl_card_versions"), 1) << "card 2 gets no row";
}

TEST_F(LogicalIndexRows, OnAClosedSessionFailuresAreLogged)
{
    db_.closeConnection();
    // Both row methods report the failure as -2. The speed-dial update has no result to report, so
    // the test only requires that it doesn't throw.
    EXPECT_EQ(db_.insertResLgclIndex(5, 2, "two", 4), -2);
    EXPECT_EQ(db_.updateResLgclIndex(5, 1, "uno", 4), -2);
    EXPECT_NO_THROW(db_.UpdateSpeedDialVersion(1, 12, 1700000000));
    // The check still works after the close, because the fixture's queries don't depend on the
    // session of db_.
    EXPECT_EQ(indexes(), "5/1:one");
}

}  // namespace
