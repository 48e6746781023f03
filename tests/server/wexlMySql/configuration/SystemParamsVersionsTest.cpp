/*
 * Tests the table of system parameters versions: writing a row, reading it back in a narrow and a
 * wide form, finding the active version, naming a version and listing versions. The fixture
 * empties the version table and removes users from id 900 up, so a test can add its own creator
 * and knows which versions exist. Rows come from storeVersion, or from plain SQL where a test
 * needs a state that helper does not produce. Multi-byte message fields are in network order and
 * the columns hold plain numbers, so values are converted on the way in and at the comparison.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "Cerror.h"
#include "msgSystemParams.h"
#include "sqlTestFixture.h"
#include "systemParamsRecords.h"

namespace {

class Versions : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"system_parameters_versions"});
        exec("delete from user where user_id >= 900");
    }

    // A version row as the store writes it.
    void storeVersion(unsigned short id, const char* name, int typeByte, uint32_t created = 1700000000,
                      unsigned short userId = 0)
    {
        // Zeroing the struct first, then copying at most one byte less than the field holds, keeps
        // versionName terminated for a name of any length.
        SystemParamsExtention_Ver4Sub0 e{};
        std::memcpy(e.versionName, name, std::min(std::strlen(name), sizeof(e.versionName) - 1));
        // Byte 0 marks the active version; the tests use 1 and 2 for versions that are not active.
        e.versionType = static_cast<uint8_t>(typeByte);
        sQOS_param qos{};
        db_.insertSystemParametersVersionsToDB(id, userId, htonl(created), qos, e, 0);
    }
};

TEST_F(Versions, EveryFieldOfTheVersionRowReadsBackAsWritten)
{
    exec("insert into user (user_id, user_name) values (901, 'alice')");
    SystemParamsExtention_Ver4Sub0 e{};
    // Settings other than flags get differing values so that two exchanged columns show up; 50000,
    // 50002, 60000 and 65535 also lie above the signed 16-bit range.
    e.talkExtendTime = htons(300);
    e.tsgRetryConstant = 4;
    e.tsgLimitedPatienceSec = 9;
    e.audioPort = htons(50000);
    e.dataPort = htons(50002);
    e.disconSwOnlyNoAnswerTimeout = 11;
    e.disconGuNoAnswerPing = 3;
    e.disconGuNoAnswerPingTimeout = htons(1200);
    e.bsiRtcpKeepaliveInterval = htons(60000);
    e.bsiRtcpKeepaliveTimeout = htons(65535);
    e.rtpDtmfPayloadTypeFlag = 1;
    e.rtpDtmfPayloadType = 101;
    // The quotes and the backslash, like the apostrophe in the description, come back intact only
    // if the insert escapes its texts.
    std::strcpy(e.versionName, "night \"shift\" \\ 2");
    e.versionType = 1;
    std::strcpy(e.versionDescription, "it's a test");
    e.dnsEnabled = 1;
    e.dnsServerIp1 = inet_addr("10.1.2.3");
    e.dnsServerIp2 = 0;
    const sQOS_param qos{184, 104};
    ASSERT_EQ(db_.insertSystemParametersVersionsToDB(7, 901, htonl(1700000123), qos, e, 1), 0);

    mysqlpp::StoreQueryResult primary;
    ASSERT_EQ(db_.getVersionDataPrimary(primary, htons(7)), 1);
    EXPECT_EQ(static_cast<unsigned long>(primary[0][0]), 1700000123ul);
    EXPECT_EQ(static_cast<unsigned long>(primary[0][1]), 184ul);
    EXPECT_EQ(static_cast<unsigned long>(primary[0][2]), 104ul);
    EXPECT_EQ(static_cast<unsigned long>(primary[0][3]), 1ul);

    mysqlpp::StoreQueryResult wide;
    ASSERT_EQ(db_.getSystemParamVersionData(wide, htons(7)), 1);
    // Expected column texts of the wide row. The type byte 1 appears as 2 in column 5, and column
    // 6 holds the creator's name looked up from user id 901 instead of the id. The DNS addresses
    // are stored as host-order integers, hence the ntohl on the first one.
    const struct {
        int column;
        std::string text;
    } expected[] = {
        {0, "60000"},           {1, "65535"},       {2, "1"},         {3, "101"},
        {4, "night \"shift\" \\ 2"},                {5, "2"},         {6, "alice"},
        {7, "1700000123"},      {8, "it's a test"}, {9, "1"},         {10, std::to_string(ntohl(e.dnsServerIp1))},
        {11, "0"},              {12, "11"},         {13, "3"},        {14, "1200"},
        {15, "50000"},          {16, "50002"},      {17, "9"},        {18, "4"},
        {19, "300"},
    };
    for (const auto& x : expected)
        EXPECT_EQ(std::string(wide[0][x.column].data(), wide[0][x.column].length()), x.text) << "column " << x.column;
}

TEST_F(Versions, ReadersOfAMissingVersionReturnNoRow)
{
    mysqlpp::StoreQueryResult rows;
    EXPECT_EQ(db_.getVersionDataPrimary(rows, htons(3)), 0);
    EXPECT_EQ(db_.getSystemParamVersionData(rows, htons(3)), 0);
}

TEST_F(Versions, ADuplicateIdReachesTheCallerAsCerror)
{
    storeVersion(4, "a", 2);
    try {
        storeVersion(4, "b", 2);
        FAIL() << "no error";
    } catch (const Cerror& e) {
        // 1062 is MySQL's duplicate key error, so the server's own code has to survive the change
        // of exception type.
        EXPECT_EQ(e.getCode(), 1062);
    }
}

TEST_F(Versions, AnUnconnectedObjectThrowsCerror)
{
    SqlFunctiond closed(&common_);
    EXPECT_THROW(closed.getSystemParametersActiveVersion(), Cerror);
}

TEST_F(Versions, ActiveVersionIdIsOneWithoutAnActiveRow)
{
    storeVersion(5, "five", 1);
    // The 1 is a fallback and not a row that was found: version 5 is the only one stored and its
    // type byte is not 0.
    EXPECT_EQ(db_.getSystemParametersActiveVersion(), 1) << "no version 1 exists either";
    storeVersion(12, "twelve", 0);
    EXPECT_EQ(db_.getSystemParametersActiveVersion(), 12);
}

TEST_F(Versions, ActiveVersionInformationWithoutAnActiveRowSetsOnlyTheResult)
{
    storeVersion(5, "five", 2);
    ActiveSysInfoMsg msg;
    // A pattern other than zero makes a field that was cleared as visible as one that was filled.
    std::memset(&msg, 0xAB, sizeof(msg));
    ActiveSysInfoMsg before = msg;
    EXPECT_EQ(db_.GetActiveSystemParamsVersion(msg), -99);
    EXPECT_EQ(msg.versionResult, -99);
    // The result is the one field allowed to change, so it is put back before the whole message is
    // compared byte for byte.
    msg.versionResult = before.versionResult;
    EXPECT_EQ(std::memcmp(&msg, &before, sizeof(msg)), 0);
}

TEST_F(Versions, ActiveVersionInformationFillsItsSection)
{
    storeVersion(6, "a-name-of-25-characters!!", 0, 1600000000);
    ActiveSysInfoMsg msg{};
    // A leftover result from the caller must be overwritten with 0 on success.
    msg.versionResult = 5;
    EXPECT_EQ(db_.GetActiveSystemParamsVersion(msg), 0);
    EXPECT_EQ(ntohs(msg.versionId), 6);
    EXPECT_EQ(ntohl(msg.versionCreationTime), 1600000000u);
    EXPECT_EQ(msg.versionResult, 0);
    EXPECT_STREQ(msg.versionName, "a-name-of-25-charac");
}

// One name lookup: the text in the row, or no row at all, and what the caller's buffer must then
// hold.
struct NameCase {
    const char* stored;  // nullptr: the version has no row
    const char* expected;
    friend void PrintTo(const NameCase& c, std::ostream* os)
    {
        *os << (c.stored ? c.stored : "<no row>") << " -> " << c.expected;
    }
};
class ReleaseName : public Versions, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReleaseName, IsTheNameOrTheIdInDecimal)
{
    const NameCase c = GetParam();
    if (c.stored) exec(std::string("insert into system_parameters_versions (sys_params_version, version_name) "
                                   "values (7, '") + c.stored + "')");
    char name[20];
    // With no zero byte in the buffer beforehand, the comparison below succeeds only if the method
    // writes the terminator itself.
    std::memset(name, 'x', sizeof(name));
    db_.GetSystemParamsReleaseName(name, htons(7));
    EXPECT_STREQ(name, c.expected);
}
// An empty name and a missing row both fall back to the id. The 25 letters are cut to 19, a to s,
// which with the terminator fill the 20-byte buffer.
INSTANTIATE_TEST_SUITE_P(Rows, ReleaseName,
                         ::testing::Values(NameCase{"Summer", "Summer"}, NameCase{"", "7"}, NameCase{nullptr, "7"},
                                           NameCase{"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrs"}));

TEST_F(Versions, ReleaseNameAfterADatabaseFailureIsTheId)
{
    SqlFunctiond closed(&common_);
    char name[20];
    std::memset(name, 'x', sizeof(name));
    // No exception may leave this call, unlike the lookup of the active version on an unconnected
    // object. 258 is 0x0102, which would print as 513 with its bytes swapped.
    closed.GetSystemParamsReleaseName(name, htons(258));
    EXPECT_STREQ(name, "258");
}

TEST_F(Versions, ListEmptyTableIsZero)
{
    WEXLOmcSystemParamsListMsg msg{};
    EXPECT_EQ(db_.getSystemVersionList(msg), 0);
}

TEST_F(Versions, ListFillsTenEntryPairsThatAgree)
{
    exec("insert into user (user_id, user_name) values (901, 'bob')");
    // Twelve versions for ten entries, so the list has to stop at its room. Each creation time is
    // 1700000000 plus the id, which ties an entry to its version.
    for (unsigned short id = 1; id <= 12; ++id)
        storeVersion(id, ("v" + std::to_string(id)).c_str(), id == 3 ? 0 : 2, 1700000000 + id, 901);
    // Version 2: an empty name, a creator who is gone, long texts.
    exec("update system_parameters_versions set version_name='', user_id=950, "
         "version_description=repeat('d', 200) where sys_params_version=2");
    exec("update system_parameters_versions set version_name='a-name-of-25-characters!!' "
         "where sys_params_version=4");

    WEXLOmcSystemParamsListMsg msg{};
    ASSERT_EQ(db_.getSystemVersionList(msg), 10);
    for (int i = 0; i < 10; ++i) {
        const SysParamsVersionShortEntry& s = msg.shortEntries[i];
        const SysParamsVersionLongEntry& l = msg.longEntries[i];
        // The id is taken from the entry itself, so the checks hold whichever ten versions are
        // listed and in whatever order.
        const unsigned id = ntohs(s.versionId);
        SCOPED_TRACE("version " + std::to_string(id));
        EXPECT_EQ(ntohl(s.creationTime), 1700000000u + id);
        EXPECT_EQ(fieldValue(l.creationTime), fieldValue(s.creationTime));
        EXPECT_EQ(s.state, id == 3 ? 0 : 2);
        // Short and long entries at the same index must describe the same version.
        EXPECT_EQ(l.state, s.state);
        if (id == 2) {
            EXPECT_STREQ(l.versionName, "2");
            EXPECT_STREQ(l.userName, "N/A");
            // The 200 stored characters are cut to 127, leaving room for the terminator.
            EXPECT_EQ(std::strlen(l.description), 127u);
        } else if (id == 4) {
            EXPECT_STREQ(l.versionName, "a-name-of-25-charac");
        } else {
            // The std::string on the right makes this a comparison of text and not of pointers.
            EXPECT_EQ(l.versionName, "v" + std::to_string(id));
            EXPECT_STREQ(l.userName, "bob");
        }
        for (uint8_t b : l.reserved) EXPECT_EQ(b, 0);
    }
}

}  // namespace
