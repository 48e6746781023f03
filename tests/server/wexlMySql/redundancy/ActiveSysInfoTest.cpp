// The active-system information read from the database: the active gateway
// and dispatch-application releases, the audio-key state, the installed
// language pack and the active system-parameters version, checked byte by byte
// against the 313-byte wire layout.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "msgActiveSysInfo.h"
#include "msgKeys.h"
#include "sqlTestFixture.h"

using namespace std::string_literals;

namespace {

// What the message buffer holds before the fill: every byte the fill does not
// write must still hold it.
constexpr unsigned char kUntouched = 0x5A;

// Bytes the fill writes, at their wire offset.
struct Span {
    // Counted from the start of the message, so a span can begin in the middle of a section.
    size_t offset;
    std::string bytes;
};

std::string zeros(size_t n) { return std::string(n, '\0'); }

// Sections when nothing is active: zeros beside the result byte.
const Span kNoGuRelease{9, zeros(24) + "\xA9"s};   // -87
// A release section is 20 bytes of name, 4 of load time and 1 of result, so this one covers bytes
// 57 to 81 with the result at 57 + 24 = 81. The result is a signed byte: 0xA9 is 169, and 169 -
// 256 = -87.
const Span kNoDaRelease{57, zeros(24) + "\xA9"s};  // -87
// Two bytes of key id, one that tells whether encryption is used, four of install date, then the
// status at 41 + 7 = 48.
const Span kNoAudioKey{41, zeros(7) + "\x9E"s};    // -98
// This section begins at byte 34 with two bytes of version and four of creation time, which puts
// its result at 34 + 6 = 40. Without an active version only that byte is written.
const Span kNoSystemParams{40, "\x9D"s};           // -99, the section's other bytes untouched

struct InfoCase {
    const char* name;
    std::vector<std::string> setup;  // statements on a database where nothing is active
    // Bytes outside these spans are expected to keep the fill pattern. A case without an installed
    // language pack therefore has no span at 114: that section is not written at all, while the
    // release and audio-key sections are zeroed.
    std::vector<Span> written;
    friend void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }
};

class ActiveSysInfo : public SqlTest, public ::testing::WithParamInterface<InfoCase> {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The seeded factory version is active; the cases choose their own.
        exec("update system_parameters_versions set version_type = 3");
    }
};

TEST_P(ActiveSysInfo, FillsItsSectionsAndNothingElse)
{
    const InfoCase& c = GetParam();
    for (const std::string& statement : c.setup) exec(statement);

    ActiveSysInfoMsg msg;
    // Filling with a pattern other than zero makes it possible to tell a zero that was written
    // from a byte that was never touched.
    std::memset(&msg, kUntouched, sizeof(msg));
    ASSERT_EQ(db_.FillActiveReleaseInfoMsg(msg), 0);

    std::string expected(sizeof(msg), static_cast<char>(kUntouched));
    // As many bytes are replaced as are put in, so the expected string keeps the size of the
    // message and the offsets of later spans stay right.
    for (const Span& s : c.written) expected.replace(s.offset, s.bytes.size(), s.bytes);
    const unsigned char* got = reinterpret_cast<const unsigned char*>(&msg);
    // Going byte by byte names the offset of each difference. Both sides pass through unsigned
    // char before int, since a plain char may be signed and 0xA9 would then read as -87 on one
    // side and 169 on the other.
    for (size_t i = 0; i < sizeof(msg); ++i)
        EXPECT_EQ(static_cast<int>(got[i]), static_cast<int>(static_cast<unsigned char>(expected[i])))
            << "byte " << i;
}

// Numbers are in network order: load time 1600000000 is 5F 5E 10 00. A name keeps at most 19
// characters, so its 20-byte field still ends in a zero, and a missing date gives four zero bytes.
// Key id 0 clears the use flag although the key is active. A language version of 300 (0x12C) keeps
// only its low byte 2C, and language id 74565 (0x12345) its low two bytes 23 45. For the
// parameters' name only the text and its NUL are written: "params-7" fills bytes 82 to 90, and
// byte 91 on keeps the pattern.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveSysInfo,
    ::testing::Values(
        InfoCase{"nothingActive", {}, {kNoGuRelease, kNoDaRelease, kNoAudioKey, kNoSystemParams}},
        InfoCase{"activeReleasesAmongOthers",
                 {"insert into wexl_versions (version_name, version_type, load_date) values "
                  "('gu-standby', 2, from_unixtime(1)), ('GU_5.1.0', 1, from_unixtime(1600000000)), "
                  "('gu-regular', 3, from_unixtime(2))",
                  "insert into wexl_da_versions (version_name, version_type, load_date) values "
                  "('DA_2.0', 1, from_unixtime(1700000000)), ('da-standby', 2, from_unixtime(3))"},
                 {{9, "GU_5.1.0" + zeros(12) + "\x5F\x5E\x10\x00"s + zeros(1)},
                  {57, "DA_2.0" + zeros(14) + "\x65\x53\xF1\x00"s + zeros(1)},
                  kNoAudioKey,
                  kNoSystemParams}},
        InfoCase{"longNamesAreCutInsideTheirField",
                 {"insert into wexl_versions (version_name, version_type, load_date) values "
                  "('ABCDEFGHIJKLMNOPQRST', 1, from_unixtime(1600000000))",
                  "insert into wexl_da_versions (version_name, version_type, load_date) values "
                  "('da-release-name-of-30-characte', 1, from_unixtime(1700000000))"},
                 {{9, "ABCDEFGHIJKLMNOPQRS" + zeros(1) + "\x5F\x5E\x10\x00"s + zeros(1)},
                  {57, "da-release-name-of-" + zeros(1) + "\x65\x53\xF1\x00"s + zeros(1)},
                  kNoAudioKey,
                  kNoSystemParams}},
        InfoCase{"releaseWithoutLoadDate",
                 {"insert into wexl_versions (version_name, version_type) values ('GU_nodate', 1)"},
                 {{9, "GU_nodate" + zeros(15) + zeros(1)}, kNoDaRelease, kNoAudioKey, kNoSystemParams}},
        InfoCase{"activeAudioKey",
                 {"insert into audio_encryption_key (audio_enc_key_id, audio_enc_key, audio_key_type, install_date) "
                  "values (7, _binary 'ciphertext-7', 1, from_unixtime(1650000000)), "
                  "(6, _binary 'ciphertext-6', 2, from_unixtime(1))"},
                 {kNoGuRelease, kNoDaRelease, {41, "\x00\x07\x01\x62\x59\x00\x80\x00"s},
                  kNoSystemParams}},
        InfoCase{"encryptionTurnedOff",
                 {"insert into audio_encryption_key (audio_enc_key_id, audio_enc_key, audio_key_type, install_date) "
                  "values (0, _binary 'ciphertext-0', 1, from_unixtime(1650000000))"},
                 {kNoGuRelease, kNoDaRelease, {41, "\x00\x00\x00\x62\x59\x00\x80\x00"s},
                  kNoSystemParams}},
        InfoCase{"keyWithoutInstallDate",
                 {"insert into audio_encryption_key (audio_enc_key_id, audio_key_type) values (12, 1)"},
                 {kNoGuRelease, kNoDaRelease, {41, "\x00\x0C\x01\x00\x00\x00\x00\x00"s},
                  kNoSystemParams}},
        InfoCase{"onlyAnOlderKey",
                 {"insert into audio_encryption_key (audio_enc_key_id, audio_key_type, install_date) values "
                  "(5, 2, from_unixtime(1650000000)), (4, 3, from_unixtime(1))"},
                 {kNoGuRelease, kNoDaRelease, kNoAudioKey, kNoSystemParams}},
        InfoCase{"languagePackInstalled",
                 {"insert into vozo_languages_pack (language_id, version, language, user_name, install_modify_date) "
                  "values (2, 5, 'English', 'admin', from_unixtime(1234567890))"},
                 {kNoGuRelease, kNoDaRelease, kNoAudioKey, kNoSystemParams,
                  {114, "\x00\x06\x05\x49\x96\x02\xD2\x00\x00\x02"s}}},
        InfoCase{"languagePackWideValuesKeepTheirLowBits",
                 {"insert into vozo_languages_pack (language_id, version, install_modify_date) "
                  "values (74565, 300, from_unixtime(1234567890))"},  // 0x12345, 0x12C
                 {kNoGuRelease, kNoDaRelease, kNoAudioKey, kNoSystemParams,
                  {114, "\x00\x06\x2C\x49\x96\x02\xD2\x00\x23\x45"s}}},
        InfoCase{"systemParamsVersionActive",
                 {"insert into system_parameters_versions (sys_params_version, version_creation_time, "
                  "version_type, version_name) values (7, from_unixtime(1500000000), 1, 'params-7')"},
                 {kNoGuRelease, kNoDaRelease, kNoAudioKey,
                  {34, "\x00\x07\x59\x68\x2F\x00\x00"s},
                  {82, "params-7\0"s}}},
        InfoCase{"everythingActive",
                 {"insert into wexl_versions (version_name, version_type, load_date) values "
                  "('GU_5.1.0', 1, from_unixtime(1600000000))",
                  "insert into wexl_da_versions (version_name, version_type, load_date) values "
                  "('DA_2.0', 1, from_unixtime(1700000000))",
                  "insert into audio_encryption_key (audio_enc_key_id, audio_key_type, install_date) values "
                  "(7, 1, from_unixtime(1650000000))",
                  "insert into vozo_languages_pack (language_id, version, install_modify_date) "
                  "values (2, 5, from_unixtime(1234567890))",
                  "insert into system_parameters_versions (sys_params_version, version_creation_time, "
                  "version_type, version_name) values (7, from_unixtime(1500000000), 1, 'params-7')"},
                 {{9, "GU_5.1.0" + zeros(12) + "\x5F\x5E\x10\x00"s + zeros(1)},
                  {34, "\x00\x07\x59\x68\x2F\x00\x00"s},
                  {41, "\x00\x07\x01\x62\x59\x00\x80\x00"s},
                  {57, "DA_2.0" + zeros(14) + "\x65\x53\xF1\x00"s + zeros(1)},
                  {82, "params-7\0"s},
                  {114, "\x00\x06\x05\x49\x96\x02\xD2\x00\x00\x02"s}}}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// The results of the pieces, which the message shows only as result bytes.
TEST_F(SqlTest, ActiveReleaseAndKeyResultsMatchTheirResultBytes)
{
    SwReleaseInfo release;
    std::memset(&release, kUntouched, sizeof(release));
    EXPECT_EQ(db_.GetActiveVersion(release, "wexl_da_versions"), -87);
    EXPECT_EQ(release.result, -87);
    // Only the result byte is written when no release is active, so the zeros that the whole
    // message shows in such a section do not come from this call.
    EXPECT_EQ(static_cast<unsigned char>(release.name[0]), kUntouched) << "the rest is left as it was";

    exec("insert into wexl_da_versions (version_name, version_type, load_date) values "
         "('DA_2.0', 1, from_unixtime(1700000000))");
    // The same struct is used again on purpose: the earlier -87 must be overwritten with 0.
    EXPECT_EQ(db_.GetActiveVersion(release, "wexl_da_versions"), 0);
    EXPECT_EQ(release.result, 0);
    EXPECT_STREQ(release.name, "DA_2.0");
    EXPECT_EQ(ntohl(fieldValue(release.loadTime)), 1700000000u);

    AudioKeyInfo key;
    std::memset(&key, kUntouched, sizeof(key));
    EXPECT_EQ(db_.GetAudioEncKeyInfo(key), -98);
    EXPECT_EQ(key.status, -98);
    // The row has no key bytes. The call reports the key's id, state and date, and succeeds
    // without them.
    exec("insert into audio_encryption_key (audio_enc_key_id, audio_key_type, install_date) values "
         "(3, 1, from_unixtime(1650000000))");
    EXPECT_EQ(db_.GetAudioEncKeyInfo(key), 0);
    EXPECT_EQ(ntohs(fieldValue(key.keyId)), 3);
    // Any active key with an id other than 0 should set this flag; id 0 stands for encryption
    // turned off, as the encryptionTurnedOff case shows.
    EXPECT_EQ(key.useEncryption, 1);
    EXPECT_EQ(ntohl(fieldValue(key.installDate)), 1650000000u);
    EXPECT_EQ(key.status, 0);
}

TEST_F(SqlTest, ActiveReleaseOfAnotherTableIsRefused)
{
    SwReleaseInfo release{};
    // The table name is an argument, and a table that holds no releases is answered with an
    // exception and not with a result code. The result byte keeps the 0 it started with, so a
    // caller that catches the error must not read that 0 as success.
    EXPECT_THROW(db_.GetActiveVersion(release, "user"), Cerror);
    EXPECT_EQ(release.result, 0);
}

TEST_F(SqlTest, ActiveSysInfoOnAClosedSessionThrows)
{
    db_.closeConnection();
    ActiveSysInfoMsg msg{};
    // A closed session must not look like a system with nothing active, which would be answered
    // with 0 and result bytes such as -87.
    EXPECT_THROW(db_.FillActiveReleaseInfoMsg(msg), Cerror);
}

TEST_F(SqlTest, ActiveSysInfoReportsAFailedReadWithItsErrorNumber)
{
    // A table that cannot be read: the fill throws, it does not answer 0.
    exec("rename table vozo_languages_pack to vozo_languages_pack_away");
    ActiveSysInfoMsg msg{};
    // The error number is checked as well as the type, so the exception is caught by hand. Without
    // the ADD_FAILURE a call that throws nothing would pass unnoticed.
    try {
        db_.FillActiveReleaseInfoMsg(msg);
        ADD_FAILURE() << "no error";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 1146);  // no such table
    }
    // The table has to get its name back, or later tests would fail on it. The checks above are of
    // the kind that lets the test go on after a failure; an ASSERT in their place would return
    // before this line.
    exec("rename table vozo_languages_pack_away to vozo_languages_pack");
}

}  // namespace
