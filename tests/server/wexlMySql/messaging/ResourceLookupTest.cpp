// The resource an SMS command names by resource name, PSAP and alias, and
// whether the SMS user shares a group with it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "resourceStoreFixture.h"

namespace {

constexpr uint16_t kUnset = 0xBEEF;
constexpr uint16_t kUser = 70;

// Card 1 is in PSAP Gainesville, card 2 in Miami. Radio 10 "alpha" (group 1,
// logical index 3 "north") on card 1, radio 11 "beta" (group 2) on card 2, and
// radio 12 "gamma" (group 1, logical index 4 "north") on card 2. User 70 is
// in group 1.
class ResourceLookupTest : public ResourceStoreTest {
protected:
    void SetUp() override
    {
        ResourceStoreTest::SetUp();
        addResource(10, 1);
        addResource(11, 2, 1, "", false);
        addGroup(11, 2);
        addResource(12, 2);
        exec("update res_element set res_name = elt(res_id - 9, 'alpha', 'beta', 'gamma')");
        exec("insert into res_element_logical (res_id, logical_index, logical_alias) values (10, 3, 'north'), "
             "(12, 4, 'north')");
        exec("insert into user (user_id, user_name) values (70, 'texter')");
        exec("insert into user_groups (user_id, group_id) values (70, 1)");
    }
};

struct LookupCase {
    const char* what;
    const char* name;
    const char* psap;
    const char* alias;
    int code;
    uint16_t resourceId;    // host order; kUnset: not written
    uint16_t logicalIndex;  // kUnset: not written
};
std::ostream& operator<<(std::ostream& os, const LookupCase& c) { return os << c.what; }

class ResourceLookup : public ResourceLookupTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(ResourceLookup, FindsTheResourceAndChecksTheUsersGroups)
{
    const LookupCase c = GetParam();
    uint16_t resourceId = kUnset, logicalIndex = kUnset;
    EXPECT_EQ(db_.getResByNameAndPsap(c.name, c.psap, c.alias, kUser, resourceId, logicalIndex), c.code);
    EXPECT_EQ(resourceId, c.resourceId == kUnset ? kUnset : htons(c.resourceId));
    EXPECT_EQ(logicalIndex, c.logicalIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceLookup,
    ::testing::Values(LookupCase{"name and PSAP, empty alias", "alpha", "Gainesville", "", 0, 10, kUnset},
                      LookupCase{"name, PSAP and alias", "alpha", "Gainesville", "north", 0, 10, 3},
                      LookupCase{"the name only under another PSAP", "alpha", "Miami", "", -3, kUnset, kUnset},
                      LookupCase{"another PSAP's resource with the same alias", "gamma", "Gainesville", "north", -3,
                                 kUnset, kUnset},
                      LookupCase{"an alias the resource does not have", "alpha", "Gainesville", "south", -3, kUnset,
                                 kUnset},
                      LookupCase{"no group shared with the user", "beta", "Miami", "", -5, 11, kUnset},
                      LookupCase{"an alias under its own PSAP", "gamma", "Miami", "north", 0, 12, 4},
                      LookupCase{"quotes in the names are values", "alpha\" or \"1\"=\"1", "Gainesville", "", -3,
                                 kUnset, kUnset}));

}  // namespace
