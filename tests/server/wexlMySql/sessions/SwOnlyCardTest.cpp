// The card of a logging-in software-only position on the throwaway MariaDB:
// stored with its resource in one transaction, refused names and PSAPs, a
// stale card of the same id replaced, a refused resource rolling all back.
#include <arpa/inet.h>

#include <cstring>

#include "cardStoreFixture.h"
#include "msgCards.h"

namespace {

// Logs a software-only position in against a real database and checks the card and resource rows
// that result. SetUp fills msg_ with an acceptable login, the tests vary that message or the
// resource from configured(), and store() passes both to insertSWGUAndResourceToDB. Reading
// wexl_card and res_element back afterwards shows whether a refusal left anything behind.
class SwOnlyCardTest : public CardStoreTest {
protected:
    TCPSWOnlyDispModifyParamsMsg msg_;
    void SetUp() override
    {
        CardStoreTest::SetUp();
        // The strncpy in the cases below writes at most size minus one bytes, so the last byte of
        // positionName keeps its terminator from this memset.
        std::memset(&msg_, 0, sizeof(msg_));
        msg_.params.positionId = htons(4097);
        std::strcpy(msg_.params.positionName, "Position A");
        std::strcpy(msg_.params.psapName, "Gainesville");
        msg_.params.orgId = htons(5);
    }
    // The transaction's result, decoded from its big-endian 16-bit form.
    int store(AddModifyResourcesConfig& resource)
    {
        const int32_t value = db_.insertSWGUAndResourceToDB(resource, msg_, "10.1.1.1", 4);
        // On a little-endian host -67 (0xFFBD) arrives as 0xBDFF; ntohs restores 0xFFBD and the
        // signed 16-bit cast makes it -67 again.
        return static_cast<int16_t>(ntohs(static_cast<uint16_t>(value)));
    }
};

struct SwCase {
    const char* label;
    const char* guName;
    const char* psapName;
    const char* resourceName;
    int expected;
};
class SwOnlyCardCases : public SwOnlyCardTest, public ::testing::WithParamInterface<SwCase> {};
TEST_P(SwOnlyCardCases, RefusalsLeaveNothingStored)
{
    addCard(7);
    // Card 7 holds this name so that a login for card 4097 under the same name collides with it.
    exec("update wexl_card set card_name = 'Taken' where card_id = 7");
    const SwCase c = GetParam();
    std::strncpy(msg_.params.positionName, c.guName, sizeof(msg_.params.positionName) - 1);
    // memcpy brings no terminator, so the name from SetUp has to go first: "Nowhere" over
    // "Gainesville" would otherwise read "Nowhereille".
    std::memset(msg_.params.psapName, 0, sizeof(msg_.params.psapName));
    std::memcpy(msg_.params.psapName, c.psapName, std::min(std::strlen(c.psapName), sizeof(msg_.params.psapName)));
    AddModifyResourcesConfig resource = configured(4097, c.resourceName, 1, {1}, "4097");
    EXPECT_EQ(store(resource), c.expected);
    EXPECT_EQ(count("wexl_card", "card_id = 4097"), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(count("res_element", "res_id = 4097"), c.expected == 0 ? 1 : 0);
    if (c.expected == -27) EXPECT_EQ(resource.result, -27);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, SwOnlyCardCases,
    ::testing::Values(SwCase{"stored", "Position A", "Gainesville", "ws4097", 0},
                      SwCase{"nameOfAnotherCard", "Taken", "Gainesville", "ws4097", -67},
                      SwCase{"unknownPsap", "Position A", "Nowhere", "ws4097", -47},
                      // A PSAP name that fills its field: read within the field.
                      SwCase{"psapNameFillsField", "Position A", "GainesvilleGainesvilleX", "ws4097", -47},
                      SwCase{"emptyResourceName", "Position A", "Gainesville", "", -27}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SwOnlyCardTest, StoresTheSoftwareOnlyCardRow)
{
    AddModifyResourcesConfig resource = configured(4097, "ws4097", 1, {1}, "4097");
    ASSERT_EQ(store(resource), 0);
    // Adding 0 reads card_hw_type as a number. The first 5 is the organization from SetUp, the
    // second the hardware type, and the 4 is the user id store() passes.
    EXPECT_EQ(scalar("select concat_ws(':', card_ip, psap_id, organization_id, card_hw_type+0, card_name, user_id) "
                     "from wexl_card where card_id = 4097"),
              "10.1.1.1:100:5:5:Position A:4");
    EXPECT_EQ(resource.result, 0);
}

TEST_F(SwOnlyCardTest, ASecondLoginReplacesTheStaleCard)
{
    AddModifyResourcesConfig resource = configured(4097, "ws4097", 1, {1}, "4097");
    ASSERT_EQ(store(resource), 0);
    std::strcpy(msg_.params.positionName, "Position B");
    // Card and resource both get new names under the same id, so a row surviving from the first
    // login would show.
    AddModifyResourcesConfig again = configured(4097, "ws4097b", 1, {2}, "4097");
    EXPECT_EQ(store(again), 0);
    EXPECT_EQ(scalar("select card_name from wexl_card where card_id = 4097"), "Position B");
    EXPECT_EQ(scalar("select res_name from res_element where card_id = 4097"), "ws4097b");
    EXPECT_EQ(count("removed_res_element", "rem_id = 4097"), 1);
}

}  // namespace
