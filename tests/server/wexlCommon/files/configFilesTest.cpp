// Headers of the stored configuration files, read from real files under a
// temporary FELDRUND_ROOT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "configFiles.h"
#include "languagePackXml.h"
#include "tempTree.h"

namespace {

// A temporary root (the FELDRUND_ROOT prefix) with the storage directory
// /home/wexl/DbStorage inside; the whole tree goes at the end, whatever a
// test wrote into it.
class ConfigFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With an empty root the paths below would name the real /home/wexl/DbStorage. A fatal
        // failure in SetUp keeps GoogleTest from running the test body.
        ASSERT_FALSE(tree_.root().empty());
        root_ = tree_.root();
        tree_.dir("home/wexl/DbStorage");
    }

    // A header of `size` bytes (128 for a whole one): version 0x01020304 at
    // 16-19, install time bytes 20-23, the rest a byte pattern; then `extra`.
    void writeFile(const std::string& name, size_t size, uint32_t version, uint32_t time,
                   const std::vector<unsigned char>& extra = {})
    {
        std::vector<unsigned char> bytes(kConfigFileHeaderSize);
        // The filler runs from 0xA0 to 0xAF and is never zero, so a value read at a wrong offset
        // shows up instead of passing for an empty field.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xA0 + (i % 16));
        const uint32_t v = htonl(version);
        const uint32_t t = htonl(time);
        std::memcpy(bytes.data() + 16, &v, 4);
        std::memcpy(bytes.data() + 20, &t, 4);
        // The header is built whole and then cut, so a file of 127 bytes still holds a valid
        // version and time and lacks only its last byte. The extra bytes follow the cut.
        bytes.resize(size);
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        const std::string path = root_ + "/home/wexl/DbStorage/" + name;
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before a test reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }

    // A record as the server holds it while a client has the update lock.
    static configFileInfo lockedRecord()
    {
        // Version, time and installer differ from what the tests write to the files, so a field
        // that was not updated, or was updated after a failure, can be told apart.
        configFileInfo info;
        info.fileId = htons(3);
        info.version = 9;
        info.installTime = htonl(1111);
        std::strcpy(info.installer, "previous");
        info.updateInProgress = 1;
        std::strcpy(info.updater, "operator-12");
        info.updaterAddress = htonl(0x0A000001);
        return info;
    }

    TempTree tree_;
    std::string root_;
};

struct KindCase {
    const char* name;
    unsigned short kind;
    const char* file;
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ConfigFileKinds : public ConfigFilesTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ConfigFileKinds, ReadsVersionAndTimeAndHandsTheLockHolderTheInstallation)
{
    writeFile(GetParam().file, kConfigFileHeaderSize, 0x01020307, 1700000000);
    configFileInfo info = lockedRecord();
    ASSERT_EQ(getConfigFileInfo(GetParam().kind, &info), 0);
    EXPECT_EQ(info.version, 0x07);                        // low byte of the big-endian header value
    EXPECT_EQ(ntohl(info.installTime), 1700000000u);      // kept as the file holds it
    // The name comes from updater, not from the file: whoever held the lock becomes the installer
    // and replaces "previous".
    EXPECT_STREQ(info.installer, "operator-12");
    EXPECT_EQ(info.updateInProgress, 0);
    // The file id and the lock holder are the caller's.
    EXPECT_EQ(ntohs(info.fileId), 3);
    EXPECT_STREQ(info.updater, "operator-12");
    EXPECT_EQ(ntohl(info.updaterAddress), 0x0A000001u);
    // This holds for the language pack kind too, since the file written here ends with its header
    // and has no block to read.
    EXPECT_EQ(static_cast<uint32_t>(info.languageCode), 0u);
    EXPECT_STREQ(info.languageName, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFileKinds,
    ::testing::Values(KindCase{"undefined", 0, "Undefined.data"},
                      KindCase{"acousticCrossMute", 1, "acoustic_cross_mute.data"},
                      KindCase{"crossMute", 2, "cross_mute.data"}, KindCase{"crossBusy", 3, "cross_busy.data"},
                      KindCase{"pages", 4, "pagesData.ltc"}, KindCase{"aliasBookStoredForm", 5, "alias_book_.data"},
                      KindCase{"languagePack", 6, "LanguagePackDataA.data"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigFilesTest, LanguagePackBlockGivesCodeAndName)
{
    // The first four bytes are then overwritten by the code in network order, and the name fills
    // the rest without a NUL. Only 31 characters may arrive, as the last place is kept for the
    // terminator.
    std::vector<unsigned char> block(kLanguagePackBlockSize, 'x');  // name longer than 31 characters
    const uint32_t code = htonl(0x00000409);
    std::memcpy(block.data(), &code, 4);
    writeFile("LanguagePackDataA.data", kConfigFileHeaderSize, 2, 1600000000, block);
    configFileInfo info;
    ASSERT_EQ(getConfigFileInfo(kLanguagePackFileKind, &info), 0);
    EXPECT_EQ(ntohl(info.languageCode), 0x409u);
    EXPECT_EQ(std::string(info.languageName), std::string(31, 'x'));
    EXPECT_EQ(info.version, 2);
}

TEST_F(ConfigFilesTest, ShortLanguagePackBlockLeavesTheMissingBytesZero)
{
    // Four bytes of code, 0x00000407, and two of the name. A block that ends early is no error.
    const std::vector<unsigned char> block = {0, 0, 0x04, 0x07, 'd', 'e'};
    writeFile("LanguagePackDataA.data", kConfigFileHeaderSize, 5, 1600000001, block);
    configFileInfo info;
    // Filled beforehand so that bytes the reader leaves alone show: without zeroing, the name
    // would read "de" followed by a run of z.
    std::memset(info.languageName, 'z', sizeof(info.languageName));
    ASSERT_EQ(getConfigFileInfo(kLanguagePackFileKind, &info), 0);
    EXPECT_EQ(ntohl(info.languageCode), 0x407u);
    EXPECT_EQ(std::string(info.languageName), "de");
    // The string comparison stops at the first NUL, so the end of the field is looked at
    // separately.
    EXPECT_EQ(info.languageName[31], '\0');
    EXPECT_EQ(info.version, 5);
    EXPECT_EQ(ntohl(info.installTime), 1600000001u);
}

TEST_F(ConfigFilesTest, OtherKindsIgnoreWhatFollowsTheHeader)
{
    // Read as a language block, these bytes would give the code 0x71717171 and a name of q
    // characters.
    writeFile("cross_mute.data", kConfigFileHeaderSize, 4, 1, std::vector<unsigned char>(60, 'q'));
    configFileInfo info;
    ASSERT_EQ(getConfigFileInfo(2, &info), 0);
    EXPECT_EQ(static_cast<uint32_t>(info.languageCode), 0u);
    EXPECT_STREQ(info.languageName, "");
}

TEST_F(ConfigFilesTest, InstallerTakesAtMostFifteenCharactersOfTheUpdater)
{
    writeFile("pagesData.ltc", kConfigFileHeaderSize, 1, 1);
    configFileInfo info;
    // The old content has no NUL, so the terminator after the fifteenth character must be written
    // by the call. The updater has none in its 16 characters either, which means the copy has to
    // stop by count.
    std::memset(info.installer, 'p', sizeof(info.installer));
    std::memcpy(info.updater, "abcdefghijklmnop", 16);  // 16 characters, no NUL
    ASSERT_EQ(getConfigFileInfo(4, &info), 0);
    EXPECT_EQ(std::string(info.installer), "abcdefghijklmno");
}

struct FailureCase {
    const char* name;
    unsigned short kind;
    const char* file;   // nullptr: no file
    size_t headerSize;  // bytes written
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigFileFailures : public ConfigFilesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigFileFailures, LeaveTheRecordAsItWas)
{
    // Version 7 and time 7 differ from the 9 and 1111 of the record, so values taken from a file
    // that is then refused would be noticed.
    if (GetParam().file != nullptr) writeFile(GetParam().file, GetParam().headerSize, 7, 7);
    const configFileInfo before = lockedRecord();
    configFileInfo info = before;
    EXPECT_EQ(getConfigFileInfo(GetParam().kind, &info), -1);
    // Comparing the bytes also covers what lies behind the NUL of the names, and a lock released
    // too early.
    EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
}

// For kind 7 a whole Undefined.data is in place, so falling back to kind 0 would return 0 and be
// caught. Likewise alias_book.csv is complete, but kind 5 reads alias_book_.data.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFileFailures,
    ::testing::Values(FailureCase{"missingCrossBusy", 3, nullptr, 0},
                      FailureCase{"aliasBookReadsItsStoredFormOnly", 5, "alias_book.csv", 128},
                      FailureCase{"shortHeader", 1, "acoustic_cross_mute.data", 127},
                      FailureCase{"emptyFile", 6, "LanguagePackDataA.data", 0},
                      FailureCase{"kindAboveSix", 7, "Undefined.data", 128},
                      FailureCase{"largestKind", 0xFFFF, nullptr, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigFilesTest, PathsLieInTheStorageDirectoryUnderTheRoot)
{
    EXPECT_EQ(configFilePath(5), root_ + "/home/wexl/DbStorage/alias_book_.data");
    EXPECT_EQ(configFilePath(6), root_ + "/home/wexl/DbStorage/LanguagePackDataA.data");
    // An unknown kind gives an empty string, not the bare folder, so a caller can tell that there
    // is no file for it.
    EXPECT_EQ(configFilePath(7), "");
}

struct XmlCase {
    const char* name;
    const char* content;
    const char* language;
    const char* version;
};

class LanguagePackXml : public ::testing::TestWithParam<XmlCase> {};

TEST_P(LanguagePackXml, ReadsTheValuesAsTheExpectedLinesGiveThem)
{
    // Lines end at the line feed, so the carriage return counts among the last four characters
    // dropped. From "3"/> plus carriage return, the part before the closing quote stays, and
    // removing quotes leaves 3. Without the carriage return, "12"/> loses its 2 and gives 1. Fewer
    // than four characters, as in "/>, give an empty value.
    const LanguagePackText text = parseLanguagePackXml(GetParam().content);
    EXPECT_EQ(text.language, GetParam().language);
    EXPECT_EQ(text.version, GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LanguagePackXml,
    ::testing::Values(
        XmlCase{"expectedForm", "<Pack>\r\n  <LanguageName value=\"English\"/>\r\n  <Version value=\"3\"/>\r\n</Pack>\r\n",
                "English", "3"},
        // Without the carriage return the value still loses four characters.
        XmlCase{"noCarriageReturnLosesOne", "<Version value=\"12\"/>\n<LanguageName value=\"French\"/>",
                "Frenc", "1"},
        XmlCase{"shortValueGivesEmpty", "<Version value=\"/>\n<LanguageName value=ab\n", "", ""},
        XmlCase{"emptyValueGivesEmpty", "<Version value=\n<LanguageName value=", "", ""},
        XmlCase{"atMostNineteen", "<LanguageName value=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"/>\r\n", "ABCDEFGHIJKLMNOPQRS", ""},
        XmlCase{"quotesAnywhereGo", "<LanguageName value=\"Eng\"lish\"/>\r\n", "English", ""},
        // Only spaces are stripped: a tab keeps the line from matching.
        XmlCase{"tabIsNotStripped", "\t<LanguageName value=\"German\"/>\r\n  <Version value=\"7\"/>\r\n", "", "7"},
        XmlCase{"laterLineWins", "<Version value=\"1\"/>\r\n<Version value=\"2\"/>\r\n", "", "2"},
        XmlCase{"nothing", "", "", ""}),
    [](const ::testing::TestParamInfo<XmlCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigFilesTest, TheXmlFileIsReadFromDiskAndAMissingOneGivesEmptyValues)
{
    const std::string path = root_ + "/home/wexl/DbStorage/OtherLanguage.xml";
    // The carriage returns are needed here as well: without them the values would come out as
    // Englis and empty.
    std::ofstream(path) << "  <LanguageName value=\"English\"/>\r\n  <Version value=\"3\"/>\r\n";
    const LanguagePackText text = readLanguagePackXml(path);
    EXPECT_EQ(text.language, "English");
    EXPECT_EQ(text.version, "3");
    // A missing file looks the same to the caller as one without matching lines: both values are
    // empty and no error is reported.
    const LanguagePackText none = readLanguagePackXml(root_ + "/home/wexl/DbStorage/missing.xml");
    EXPECT_EQ(none.language, "");
    EXPECT_EQ(none.version, "");
}


}  // namespace
