/*
 * Compares the system-parameter records that the database layer assembles for one stored version,
 * byte by byte, with images written by hand at fixed offsets. An image starts as zeros and is
 * filled by chained writers, so every offset not named is expected to be zero. The version-row
 * image is built first and serves twice: as the base of the full core image, and as the whole
 * expected record when a later part of the version is missing. The test class stores version 12
 * before each test, and the tests then change or delete rows before they call the fill methods.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cerror.h"
#include "sysParamsVersionFixture.h"
#include "systemParamsRecords.h"
#include "wireAccess.h"

namespace {

// A byte image written by offset, the way a peer reads the wire record.
class Image {
public:
    // Zero bytes are part of the expectation: padding, unused region slots and the tails of short
    // texts must come out as 0 without being named.
    explicit Image(size_t size) : bytes(size, 0) {}
    Image& u8(size_t at, unsigned v)
    {
        // at() throws when the offset lies outside the image, so a mistyped offset ends the test
        // instead of growing the vector. Values are cut to their low byte.
        bytes.at(at) = static_cast<unsigned char>(v);
        return *this;
    }
    Image& be16(size_t at, unsigned v)
    {
        wire::Writer out(bytes.data(), bytes.size());
        out.u16(at, static_cast<uint16_t>(v));
        return inside(out);
    }
    Image& be32(size_t at, unsigned long v)
    {
        // The writer works on the vector's own memory and does not throw; inside() turns an
        // overrun into the same exception that u8() gives.
        wire::Writer out(bytes.data(), bytes.size());
        out.u32(at, static_cast<uint32_t>(v));
        return inside(out);
    }
    Image& raw(size_t at, std::vector<unsigned> v)
    {
        for (size_t i = 0; i < v.size(); ++i) u8(at + i, v[i]);
        return *this;
    }
    Image& text(size_t at, const std::string& s)
    {
        for (size_t i = 0; i < s.size(); ++i) u8(at + i, static_cast<unsigned char>(s[i]));
        return *this;
    }
    std::vector<unsigned char> bytes;

private:
    // A field written past the image is a fault of the test, as u8() says.
    Image& inside(const wire::Writer& out)
    {
        if (out.overran()) throw std::out_of_range("field past the image");
        return *this;
    }
};

// Version 12 of the fixture, field by field from the record layout.
std::vector<unsigned char> versionRowPartOfCore()
{
    // 2246 bytes is the whole core record: the regions start at offset 286 and take 20 slots of 98
    // bytes, and 286 + 20 * 98 = 2246.
    Image m(2246);
    // The first two bytes are the version id 12 in big-endian order.
    m.raw(0, {0, 12}).be32(2, SysParamsTest::kCreated).u8(56, 184).u8(57, 104).u8(282, 0x80);
    return m.bytes;
}

std::vector<unsigned char> expectedCore()
{
    Image m(2246);
    m.bytes = versionRowPartOfCore();
    const unsigned long timers[] = {500, 4000, 32000, 4000000000UL, 180000, 32000, 5000, 64000, 9000};
    // Nine timers of 4 bytes fill offsets 6 to 41, right up to the session pairs at 42. The value
    // 4000000000 does not fit a signed 32-bit integer, so a signed conversion on the way would
    // show.
    for (size_t i = 0; i < 9; ++i) m.be32(6 + 4 * i, timers[i]);
    m.raw(42, {1, 20, 2, 30, 2, 40}).raw(54, {4, 50});
    // main site 2000 with the active server 192.168.1.10
    m.be16(58, 2000).text(60, "10.0.0.1").text(132, "main");
    // The server part follows its 98-byte site part: the main site begins at 58, and 58 + 98 =
    // 156.
    m.u8(156, 1).be32(157, SysParamsTest::kSwitched).raw(161, {192, 168, 1, 10}).raw(165, {192, 168, 1, 1});
    // secondary site 2001 with the idle server 192.168.1.11
    m.be16(169, 2001).text(171, "10.0.0.2").text(243, "backup");
    m.u8(267, 0).raw(272, {192, 168, 1, 11}).raw(276, {192, 168, 1, 2});
    // This is the number of regions, big-endian; it has to agree with the two region slots written
    // below.
    m.be16(280, 2);
    // regions in site-id order; locations are little-endian floats
    m.be16(286, 5).text(288, "10.0.5.1").raw(344, {0, 0, 2, 66}).raw(348, {0, 128, 162, 194}).text(360, "north");
    // The second slot lies 98 bytes after the first (286 + 98 = 384). The bytes 0, 0, 240, 65 read
    // as a little-endian float are 30.0, and 0, 0, 161, 194 are -80.5.
    m.be16(384, 9).text(386, "10.0.9.1").raw(442, {0, 0, 240, 65}).raw(446, {0, 0, 161, 194}).text(458, "south");
    return m.bytes;
}

// Name and user name are parameters because the tests vary them; the other fields are the same in
// each use.
std::vector<unsigned char> expectedExtension(const std::string& name, const std::string& user)
{
    // The DNS names end the record: they are 36 bytes apart, the regional ones start at 586, and
    // 586 + 20 * 36 = 1306.
    Image m(1306);
    m.be16(226, 1234).u8(228, 4).u8(229, 9).be16(234, 5004).be16(236, 5005);
    m.u8(239, 1).u8(240, 7).u8(241, 3).be16(242, 500);
    m.raw(256, {5, 60}).be16(258, 300).be16(260, 301).u8(262, 1).u8(263, 101);
    m.text(264, name).u8(284, 2).text(285, user).be32(301, SysParamsTest::kCreated).text(305, "north and south");
    m.u8(433, 1).raw(434, {10, 1, 2, 3});
    m.text(442, "omc1.example").text(478, "omc2.example").text(514, "m.example").text(550, "s.example");
    // Regional names take the slots in site-id order, so n.example belongs to site 5 and
    // s9.example to site 9, matching the regions in the core image.
    m.text(586, "n.example").text(622, "s9.example");
    return m.bytes;
}

class Assembly : public SysParamsTest {
protected:
    void SetUp() override
    {
        SysParamsTest::SetUp();
        addKnownVersion(12);
    }
};

TEST_F(Assembly, KnownVersionGivesTheExactWireRecords)
{
    SystemParameters core;
    // A pattern other than zero makes a byte that the call forgets to write show up as a
    // difference, even where zero is expected.
    std::memset(&core, 0xAB, sizeof(core));
    // The fill methods take the version id in network byte order, hence htons().
    ASSERT_EQ(db_.FillSystemParametersPrimary(core, htons(12)), 0);
    EXPECT_EQ(differingOffsets(expectedCore(), &core), "");

    SystemParamsExtention_Ver4Sub0 ext;
    std::memset(&ext, 0xAB, sizeof(ext));
    ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(ext, htons(12)), 0);
    EXPECT_EQ(differingOffsets(expectedExtension("spring", "N/A"), &ext), "");
}

TEST_F(Assembly, EmptyNameBecomesTheIdAndTheUserNameIsRead)
{
    exec("update system_parameters_versions set version_name='', user_id=5 where sys_params_version=12");
    exec("insert into user (user_id, user_name) values (5, 'dispatcher-one-is-long')");
    SystemParamsExtention_Ver4Sub0 ext{};
    ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(ext, htons(12)), 0);
    // The user name field holds 15 characters and a NUL, so dispatcher-one-is-long is cut to
    // dispatcher-one-, and the empty version name is replaced by the id as text.
    EXPECT_EQ(differingOffsets(expectedExtension("12", "dispatcher-one-"), &ext), "");
}

TEST_F(Assembly, ActiveVersionIsFilledAndAbsenceLeavesTheRecordUntouched)
{
    SystemParameters record;
    std::memset(&record, 0xAB, sizeof(record));
    const std::vector<unsigned char> untouched(sizeof(record), 0xAB);
    // No version is active yet. The result is -2 and the 0xAB pattern must survive, unlike the -99
    // case below, where the record is cleared.
    EXPECT_EQ(db_.FillActiveSystemParameters(record), -2);
    EXPECT_EQ(differingOffsets(untouched, &record), "");

    // Type 1 marks the active version. The fill must now find version 12 without being given its
    // id.
    exec("update system_parameters_versions set version_type=1 where sys_params_version=12");
    EXPECT_EQ(db_.FillActiveSystemParameters(record), 0);
    std::vector<unsigned char> expected = expectedCore();
    EXPECT_EQ(differingOffsets(expected, &record), "");
}

struct MissingCase {
    const char* label;
    std::vector<const char*> statements;  // applied to version 12 of the fixture
    int core;
    int extension;
    // GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw
    // bytes of the struct.
    friend void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }
};
class MissingPart : public Assembly, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingPart, EachMissingPartHasItsResultCode)
{
    const MissingCase c = GetParam();
    for (const char* s : c.statements) exec(s);
    SystemParameters core;
    std::memset(&core, 0xAB, sizeof(core));
    EXPECT_EQ(db_.FillSystemParametersPrimary(core, htons(12)), c.core);
    // Without a version row the core record is cleared. With any other error it holds the
    // version-row fields and zeros elsewhere, so parts read before the failure must not remain in
    // it.
    if (c.core == -99) {
        EXPECT_EQ(differingOffsets(std::vector<unsigned char>(sizeof(core), 0), &core), "");
    } else if (c.core != 0) {
        EXPECT_EQ(differingOffsets(versionRowPartOfCore(), &core), "") << "only the version-row fields are written";
    }
    SystemParamsExtention_Ver4Sub0 ext;
    EXPECT_EQ(db_.FillSystemParamsDNSAndVersionExt(ext, htons(12)), c.extension);
}

// The double faults pin the order of the checks: a missing version row (-99) wins over missing
// sites (-63), and a missing timer (-57) over missing server sites (-97). The extension does not
// depend on the timer, so it reports 0 or -97 there. Exactly five session types are wanted, so
// four and six both give -59. A single site or server site is enough for the core record but makes
// the extension return -2.
INSTANTIATE_TEST_SUITE_P(
    Version12, MissingPart,
    ::testing::Values(
        MissingCase{"no version row", {"delete from system_parameters_versions"}, -99, -99},
        MissingCase{"no version row and no sites",
                    {"delete from system_parameters_versions", "delete from wexl_system_sites"}, -99, -99},
        MissingCase{"no sites", {"delete from wexl_system_sites"}, -63, -63},
        MissingCase{"no sip timer", {"delete from system_sip_timer"}, -57, 0},
        MissingCase{"four session types", {"delete from system_session_parm where sessionType=4"}, -59, -59},
        MissingCase{"six session types",
                    {"insert into system_session_parm (sys_params_version, sessionType) values (12, 6)"}, -59, -59},
        MissingCase{"no server sites", {"delete from omc_server_sites"}, -97, -97},
        MissingCase{"one server site", {"delete from omc_server_sites where site_id=2001"}, 0, -2},
        MissingCase{"one site row", {"delete from wexl_system_sites where site_id<>2000"}, 0, -2},
        MissingCase{"no timer and no server sites",
                    {"delete from system_sip_timer", "delete from omc_server_sites"}, -57, -97}));

TEST_F(Assembly, OtherVersionsDoNotLeakIn)
{
    // Version 13 uses the same site ids with other names and addresses, so a query that forgot to
    // filter on the version would bring its values into the record of version 12.
    addKnownVersion(13, "autumn");
    exec("update wexl_system_sites set site_name=concat('other ', site_id), dns_name='other' where "
         "sys_params_version=13");
    exec("update omc_server_sites set omc_server_ip='10.9.9.9', dns_name='other' where sys_params_version=13");
    SystemParameters core{};
    ASSERT_EQ(db_.FillSystemParametersPrimary(core, htons(12)), 0);
    EXPECT_EQ(differingOffsets(expectedCore(), &core), "");
    SystemParamsExtention_Ver4Sub0 ext{};
    ASSERT_EQ(db_.FillSystemParamsDNSAndVersionExt(ext, htons(12)), 0);
    EXPECT_EQ(differingOffsets(expectedExtension("spring", "N/A"), &ext), "");
}

}  // namespace
