// What the resource writers store loads back unchanged: each case is written
// once by the configured road (resource 30 on card 1) and once by the reported
// road with the radio details the reconciler stores after it (resource 31 on
// card 2), then loaded by the start-up load.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "resourceStoreFixture.h"

namespace {

struct RoundTripCase {
    const char* what;
    uint8_t type;  // 0 radio, 1 workstation
    RadioBytes radio;
    uint8_t priority;
    const char* name;  // at most 18 characters: each road puts a letter before it
    const char* sip;   // the same
};
std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) { return os << c.what; }

class ResourceRoundTrip : public ResourceStoreTest, public ::testing::WithParamInterface<RoundTripCase> {
protected:
    void expectLoaded(unsigned id, unsigned card, const std::string& name, const std::string& sip)
    {
        const RoundTripCase c = GetParam();
        SCOPED_TRACE("resource " + std::to_string(id));
        ASSERT_TRUE(hasResource(id));
        const ResRecExt& r = res(id);
        EXPECT_EQ(r.deviceType, c.type);
        EXPECT_EQ(std::string(r.resName), name);
        EXPECT_EQ(r.groups, (std::set<uint32_t>{2, 3}));
        if (c.type == 1) {
            EXPECT_EQ(std::string(this->card(card).sipPhoneName), sip);
            return;
        }
        EXPECT_EQ(r.pttPriority, c.priority);
        EXPECT_EQ(r.radioType, c.radio.type);
        EXPECT_EQ(r.radioInterface, c.radio.interface);
        EXPECT_EQ(r.radioEncrypted, c.radio.encrypted);
        EXPECT_EQ(r.audioRecognitionMode, c.radio.audio);
        EXPECT_EQ(r.pttMode, c.radio.ptt);
        EXPECT_EQ(r.rfMode, c.radio.rf);
        EXPECT_EQ(r.radioFlags, c.radio.flags);
        EXPECT_EQ(r.silenceMs, c.radio.silence);
        EXPECT_EQ(r.crossMuteTableIdx, c.radio.crossMute);
        EXPECT_EQ(r.readyFlag, 1);
    }
};

TEST_P(ResourceRoundTrip, TheStoredBytesLoadBackUnchanged)
{
    const RoundTripCase c = GetParam();
    const std::string configuredName = std::string("c") + c.name, reportedName = std::string("r") + c.name;
    const std::string configuredSip = std::string("1") + c.sip, reportedSip = std::string("2") + c.sip;

    AddModifyResourcesConfig configuredResource =
        configured(30, configuredName, c.type, {3, 2}, configuredSip, c.radio, c.priority);
    ASSERT_EQ(db_.checkResValidityBeforeInsertToDB(configuredResource), 0);
    ASSERT_EQ(db_.insertResourceToDB(configuredResource, 1, 5), 0);

    const ResourceDetailsForOMC reported = report(31, reportedName, c.type, reportedSip, c.radio, c.priority);
    db_.insertResourceToDB(htons(2), reported, {2, 3}, 0);
    if (c.type == 0) db_.insertRadioDetailsToDB(reported.radioDetails, 31, reported.WS_GU_priority, 0);

    ASSERT_EQ(load(), 2);
    expectLoaded(30, 1, configuredName, configuredSip);
    expectLoaded(31, 2, reportedName, reportedSip);
}

// The flag bytes hold only the bits that are stored (0xD7 is all of them).
INSTANTIATE_TEST_SUITE_P(
    Bytes, ResourceRoundTrip,
    ::testing::Values(RoundTripCase{"zeros with interface none", 0, {0, 0xFF, 0, 0, 0, 0, 0, 0, 0}, 0, "radio", ""},
                      RoundTripCase{"highest values", 0, {255, 0x7F, 255, 255, 255, 255, 0xD7, 255, 255}, 255,
                                    "eighteen-character", "876543210987654321"},
                      RoundTripCase{"lowest negative interface", 0, {1, 0x80, 1, 1, 1, 1, 0x01, 1, 1}, 1, "radio", ""},
                      RoundTripCase{"interface 0xFE", 0, {2, 0xFE, 0, 2, 3, 4, 0x90, 20, 3}, 7, "radio", ""},
                      RoundTripCase{"values between", 0, {17, 5, 1, 3, 2, 1, 0x46, 100, 7}, 8, "Radio 7/\"x\"", "55"},
                      RoundTripCase{"a workstation", 1, {}, 0, "console", "5551234"}));

}  // namespace
