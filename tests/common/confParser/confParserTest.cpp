/*
 * Runs the configuration parser and the server's parser on small files written to a temporary
 * folder, and checks the values, the error texts and the error counts. A file is read as a whole
 * first; the getters then look tags up, convert and range-check them, and pass complaints to a
 * callback or the log. Most rejected values are therefore seen as a false result plus one report,
 * while a malformed file throws on reading. The last tests cover the debug-level files, whose
 * places depend on the working directory, the home folder and an environment variable.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "confServerParser.h"
#include "log.h"

namespace {

// A temporary folder for the test's files, removed with them at the end.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/confparser-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir()
    {
        // rmdir removes only an empty folder, so the files go first. A file not made through
        // write() has to be removed by the test itself.
        for (const std::string& file : files_) unlink(file.c_str());
        rmdir(path_.c_str());
    }
    // Returns the full path. The name may contain a subfolder, which must already exist.
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string file = path_ + "/" + name;
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before a parser opens it.
        std::ofstream(file) << text;
        files_.push_back(file);
        return file;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// The context must be the vector that was handed to SetfnLogConfError, as the cast cannot check
// it.
void collect(const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

// A parser over the given file text, reporting into `reports`.
struct Parsed {
    TempDir dir;
    std::vector<std::string> reports;
    // Declared last and so destroyed first, while the vector it reports into still exists.
    std::unique_ptr<CconfFileParser> parser;
    explicit Parsed(const std::string& text)
    {
        // The constructor already reads the file, before the callback is set, so the vector
        // receives only what later calls report.
        parser = std::make_unique<CconfFileParser>(dir.write("module.conf", text).c_str());
        parser->SetfnLogConfError(collect, &reports);
    }
};

TEST(ConfFile, TagsAreTrimmedUpperCasedAndCommentsSkipped)
{
    Parsed p("# a comment\n"
             "[section]\n"
             "\n"
             "   port = 5062   \n"
             "Name=Mixed Case Value\n"
             "flag\n"
             "list = one\n"
             "list = two\n");
    std::string value;
    std::string tag = "PORT";
    // The file says "port" with blanks around it; the tag is found in upper case and the value
    // comes without the blanks, its own case kept.
    EXPECT_TRUE(p.parser->GetValue(tag, value));
    EXPECT_EQ(value, "5062");
    tag = "NAME";
    EXPECT_TRUE(p.parser->GetValue(tag, value));
    EXPECT_EQ(value, "Mixed Case Value");
    // Comment and section lines leave no tag behind.
    EXPECT_FALSE(p.parser->HasValue("#"));
    EXPECT_FALSE(p.parser->HasValue("[SECTION]"));

    std::vector<std::string> values;
    // For this getter a repeated tag is a list in file order, not an error as it is for GetValue.
    EXPECT_TRUE(p.parser->GetValuesVector("LIST", values));
    EXPECT_EQ(values, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(p.reports.empty());
    // Comments, the section title and blank lines count as well, so that line numbers in messages
    // match the file.
    EXPECT_EQ(p.parser->lineNumber(), 8);
}

TEST(ConfFile, LongLinesAreReadAsSeveralLines)
{
    const std::string longValue(600, 'v');
    Parsed p("LONG = " + longValue + "\nNEXT = 1\n");
    EXPECT_TRUE(p.parser->HasValue("LONG"));
    EXPECT_TRUE(p.parser->HasValue("NEXT"));
    // The first line has 7 + 600 = 607 characters and is read in two pieces, each counted as a
    // line; NEXT is the third.
    EXPECT_EQ(p.parser->lineNumber(), 3);
}

TEST(ConfFile, EmptyTagThrowsWithTheLineNumber)
{
    TempDir dir;
    const std::string file = dir.write("bad.conf", "A = 1\n\n = 2\n");
    try {
        CconfFileParser parser(file.c_str());
        ADD_FAILURE() << "accepted";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 0);
        EXPECT_EQ(e.getText(), "Error in configuration file at line 3");
    }
}

TEST(ConfFile, MissingFile)
{
    TempDir dir;
    const std::string missing = dir.path() + "/none.conf";
    CconfFileParser quiet(missing.c_str());  // reported with perror, not thrown
    EXPECT_FALSE(quiet.HasValue("ANY"));
    // Made without a file, so that the explicit read below is the one that fails; unlike the
    // constructor above, it throws.
    CconfFileParser reader;
    try {
        reader.ReadConfFile(missing.c_str());
        ADD_FAILURE() << "opened";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getText(), "Couldn't open configuration file \"" + missing + "\"");
    }
}

// Getters: the value line, the getter, its result, the text it reports (""
// for none) and the output it leaves.
struct GetterCase {
    // Also becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string line;
    std::function<bool(CconfFileParser&, std::string&)> get;  // writes its output as text
    bool result;
    std::string report;
    // Checked for failures too: a number out of range is still stored, while the result says it
    // was refused.
    std::string output;
};
void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }
class Getters : public ::testing::TestWithParam<GetterCase> {};

TEST_P(Getters, ResultReportAndOutput)
{
    const GetterCase& c = GetParam();
    Parsed p(c.line + "\n");
    std::string output;
    EXPECT_EQ(c.get(*p.parser, output), c.result);
    if (c.report.empty()) {
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(p.reports.empty()) << p.reports.front();
        EXPECT_EQ(p.parser->errorCount(), 0);
    } else {
        // A failed getter must report once and count once.
        ASSERT_EQ(p.reports.size(), 1u);
        EXPECT_EQ(p.reports[0], c.report);
        EXPECT_EQ(p.parser->errorCount(), 1);
    }
    EXPECT_EQ(output, c.output);
}

// Wraps a getter of any number type so that all fit one table: T is named by the caller, and the
// result is turned into text. The value starts at 0, so an output of "0" does not show whether the
// getter wrote it.
template <typename T, typename Get>
std::function<bool(CconfFileParser&, std::string&)> numeric(Get get)
{
    return [get](CconfFileParser& parser, std::string& out) {
        T value{};
        const bool ok = get(parser, value);
        out = std::to_string(value);
        return ok;
    };
}
// Limits are inclusive: -5 is accepted and -6 is refused.
const auto intX = numeric<int>([](CconfFileParser& p, int& v) { return p.Get_int_Value("X", v, -5, 100); });
const auto uintX = numeric<unsigned int>([](CconfFileParser& p, unsigned int& v) { return p.Get_uint_Value("X", v, 0, 16); });
const auto sizeX =
    numeric<unsigned int>([](CconfFileParser& p, unsigned int& v) { return p.Get_size_t_Value("X", v, 1, 10); });
// The text is read as hexadecimal but the report is decimal: "100" is 256, above the limit of 255.
const auto hexX =
    numeric<unsigned int>([](CconfFileParser& p, unsigned int& v) { return p.Get_hexuint_Value("X", v, 0, 255); });
const auto hexIntX = numeric<int>([](CconfFileParser& p, int& v) { return p.Get_hexint_Value("X", v, 0, 100); });
const auto portX =
    numeric<unsigned short>([](CconfFileParser& p, unsigned short& v) { return p.Get_port_t_Value("X", v, 1024, 7000); });
const auto floatX = [](CconfFileParser& p, std::string& out) {
    // Starts at -1, so the "0.00" expected for text that is not a number shows that the getter
    // itself stores 0.
    float value = -1;
    const bool ok = p.Get_float_Value("X", value, 0.5f, 2.0f);
    char text[32];
    // Two fixed decimals make the comparison with the table exact: 3 becomes "3.00".
    snprintf(text, sizeof(text), "%.2f", value);
    out = text;
    return ok;
};
const auto stringX = [](CconfFileParser& p, std::string& out) {
    // Shows that a refused empty value leaves the caller's string alone.
    out = "unchanged";
    return p.Get_string_Value("X", out);
};
const auto ipX = [](CconfFileParser& p, std::string& out) { return p.GetIPValue("X", out); };
const auto unicastX = [](CconfFileParser& p, std::string& out) { return p.GetUnicastIPValue("X", out, false); };
const auto unicastZeroX = [](CconfFileParser& p, std::string& out) { return p.GetUnicastIPValue("X", out, true); };

// Reports put the smaller number first, so the limit leads when the value is too large (16 < 20)
// and the value leads when it is too small (-6 < -5). A tag without a value counts as found: "X"
// alone fails as not an integer, not as a missing tag.
INSTANTIATE_TEST_SUITE_P(
    Values, Getters,
    ::testing::Values(
        GetterCase{"int", "X = -5", intX, true, "", "-5"},
        GetterCase{"intBelow", "X = -6", intX, false,
                   "Error parsing tag X: Value is less than minimal value (-6 < -5)\n", "-6"},
        GetterCase{"intNotANumber", "X = abc", intX, false, "Error parsing tag X: Not an integer value (abc)\n", "0"},
        GetterCase{"tagMissing", "Y = 1", intX, false, "Error parsing tag X: tag not found\n", "0"},
        GetterCase{"noValue", "X", intX, false, "Error parsing tag X: Not an integer value ()\n", "0"},
        GetterCase{"uintAbove", "X = 20", uintX, false,
                   "Error parsing tag X: Value is greater than maximal value (16 < 20)\n", "20"},
        GetterCase{"sizeNotANumber", "X = many", sizeX, false,
                   "Error parsing tag X: Not an unsigned int value (many)\n", "0"},
        GetterCase{"hex", "X = ff", hexX, true, "", "255"},
        GetterCase{"hexAbove", "X = 100", hexX, false,
                   "Error parsing tag X: Value is greater than maximal value (255 < 256)\n", "256"},
        GetterCase{"hexInt", "X = 1a", hexIntX, true, "", "26"},
        GetterCase{"port", "X = 5062", portX, true, "", "5062"},
        GetterCase{"portNotANumber", "X = abc", portX, false, "Error parsing tag X: Not a port value (abc)\n", "0"},
        GetterCase{"portBelow", "X = 80", portX, false,
                   "Error parsing tag X: Value is less than minimal value (80 < 1024)\n", "80"},
        GetterCase{"float", "X = 1.25", floatX, true, "", "1.25"},
        GetterCase{"floatAbove", "X = 3", floatX, false,
                   "Error parsing tag X: Value is greater than maximal value (2.000000 < 3.000000)\n", "3.00"},
        GetterCase{"floatNotANumber", "X = fast", floatX, false, "Error parsing tag X: Not a float value (fast)\n",
                   "0.00"},
        GetterCase{"string", "X = Hello World", stringX, true, "", "Hello World"},
        GetterCase{"stringEmpty", "X =", stringX, false, "Error parsing tag X: Empty values not allowed\n", "unchanged"},
        GetterCase{"ip", "X = 10.1.2.3", ipX, true, "", "10.1.2.3"},
        GetterCase{"notAnIp", "X = host", ipX, false, "Error parsing tag X: Not an IP (host)\n", "host"},
        GetterCase{"unicast", "X = 192.168.1.1", unicastX, true, "", "192.168.1.1"},
        GetterCase{"multicastIsNotUnicast", "X = 224.0.0.1", unicastX, false,
                   "Error parsing tag X: Not a Unicast IP (224.0.0.1)\n", "224.0.0.1"},
        GetterCase{"zeroRefused", "X = 0.0.0.0", unicastX, false, "Error parsing tag X: IP 0.0.0.0 not allowed\n",
                   "0.0.0.0"},
        GetterCase{"zeroAllowed", "X = 0.0.0.0", unicastZeroX, true, "", "0.0.0.0"}),
    [](const ::testing::TestParamInfo<GetterCase>& info) { return std::string(info.param.name); });

TEST(ConfFile, RepeatedTagIsReportedAsDuplicate)
{
    Parsed p("PORT = 1\nPORT = 2\n");
    std::string tag = "PORT";
    std::string value;
    EXPECT_FALSE(p.parser->GetValue(tag, value));
    // HasValue is false for a repeated tag as well, and adds no report: the single one below comes
    // from GetValue.
    EXPECT_FALSE(p.parser->HasValue("PORT"));
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.reports[0], "Error parsing tag PORT: duplivate value for tag\n");
}

TEST(ConfFile, ValuesVectorOfAMissingTag)
{
    Parsed p("A = 1\n");
    std::vector<std::string> values;
    // With true as the third argument a missing tag is no error: the call succeeds and reports
    // nothing. Without it the same call fails with one report.
    EXPECT_TRUE(p.parser->GetValuesVector("B", values, true));
    EXPECT_TRUE(p.reports.empty());
    EXPECT_FALSE(p.parser->GetValuesVector("B", values));
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.reports[0], "Error parsing tag B: tag not found\n");
}

TEST(ConfFile, PolynomialFloatsStopAtTheFirstNonNumber)
{
    Parsed p("POLY = 1.5 -2 3e1 x 7\nONE = 4\n");
    std::vector<float> values;
    EXPECT_TRUE(p.parser->Get_polinom_floats_Value("POLY", values));
    // 3e1 is read as 30. The "x" ends the list, so the 7 after it is not taken, yet the call
    // succeeds. These numbers are exact as floats, so they can be compared for equality.
    EXPECT_EQ(values, (std::vector<float>{1.5f, -2.0f, 30.0f}));
    // Emptied so that the second comparison sees only the numbers of the second call.
    values.clear();
    EXPECT_TRUE(p.parser->Get_polinom_floats_Value("ONE", values));
    EXPECT_EQ(values, (std::vector<float>{4.0f}));
}

TEST(ConfFile, DefaultAddressReplacesThePlaceholder)
{
    CconfFileParser parser;
    parser.SetDefaultAddress("10.0.0.7");
    std::string address = "127.0.0.1";
    parser.GetDefaultIP(address);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_FALSE(parser.defaultAddressUsed());
    address = "127.0.0.0";
    parser.GetDefaultIP(address);
    EXPECT_EQ(address, "10.0.0.7");
    EXPECT_TRUE(parser.defaultAddressUsed());
}

TEST(ConfFile, UnreadTagsAreUnknownAndEndTheParse)
{
    // LoadModuleConf reads the first two tags, which leaves EXTRA as the one nobody asked for.
    Parsed p("MODULE_TYPE = radio\nMODULE_ID = 12\nEXTRA = 1\n");
    CModuleConf module;
    p.parser->StartParse();
    EXPECT_TRUE(p.parser->LoadModuleConf(module));
    EXPECT_EQ(module.type, "radio");
    EXPECT_EQ(module.id, 12);
    // Has to come after the reads, since a tag that has not been read by now is reported as
    // unknown.
    p.parser->CheckForUnparsedTags();
    EXPECT_EQ(p.parser->unknownTagCount(), 1);
    EXPECT_EQ(p.reports, (std::vector<std::string>{"Unknown tag: EXTRA\n"}));
    // An unknown tag makes EndParse throw unless that is switched off; the count stays the same,
    // and only the reaction to it changes.
    EXPECT_THROW(p.parser->EndParse(), Cerror);
    p.parser->setStopOnUnknownTags(false);
    EXPECT_NO_THROW(p.parser->EndParse());
}

TEST(ConfFile, LoadConfFileCountsButDoesNotThrow)
{
    Parsed good("MODULE_TYPE = radio\nMODULE_ID = 3\n");
    CModuleConf module;
    // Reports trouble through its result and the error count, where EndParse would throw.
    EXPECT_TRUE(good.parser->LoadConfFile(module));
    EXPECT_EQ(module.id, 3);

    Parsed bad("MODULE_ID = three\n");
    EXPECT_FALSE(bad.parser->LoadConfFile(module));
    EXPECT_EQ(bad.parser->errorCount(), 2);  // no type, id not a number
}

TEST(ConfServer, KeysFillTheServerSettings)
{
    TempDir dir;
    // All eight keys are present, so the count of errors must be 0. The first is in mixed case and
    // is still found, because tags are stored in upper case.
    const std::string file = dir.write("server.conf",
                                       "NumberOfDatabaseHandlers = 3\n"
                                       "NUMBEROFLISTENNINGHANDLERS = 1\n"
                                       "LISTENINGPORT = 6000\n"
                                       "DATABASEIP = 10.0.0.5\n"
                                       "DATABASEPORT = 3307\n"
                                       "DATABASENAME = wexl_test\n"
                                       "DBSYSLOGLEVEL = 4\n"
                                       "DEBUGLOGLEVEL = 9\n");
    CconfServerData data;
    // The constructor does the whole job: it reads the file and fills the settings it is given.
    CconfFileServerParser parser(file.c_str(), data);
    EXPECT_EQ(parser.errorCount(), 0);
    EXPECT_EQ(data.numberOfDatabaseHandlers, 3u);
    // Filled from the key NUMBEROFLISTENNINGHANDLERS, whose name differs from the field's.
    EXPECT_EQ(data.numberOfReceiveHandlers, 1u);
    EXPECT_EQ(data.listeningPort, 6000);
    EXPECT_EQ(data.databaseAddress, "10.0.0.5");
    EXPECT_EQ(data.databasePort, 3307);
    EXPECT_EQ(data.databaseName, "wexl_test");
    EXPECT_EQ(data.dbLogLevelVal, 4u);
    EXPECT_EQ(data.logLevelVal, 9u);
}

TEST(ConfServer, OutOfRangeAndMalformedValuesAreReportedAndStored)
{
    TempDir dir;
    const std::string file = dir.write("server.conf", "DEBUGLOGLEVEL = 20\nLISTENINGPORT = abc\n");
    CconfServerData data;
    const int saved = _log_level;
    // Parsing is over before a callback could be set, so the reports are taken from the log on
    // standard output, with the level raised to let them through.
    set_log_level(16);
    ::testing::internal::CaptureStdout();
    CconfFileServerParser parser(file.c_str(), data);
    const std::string out = ::testing::internal::GetCapturedStdout();
    set_log_level(saved);
    // The refused 20 is stored all the same, and text that is not a port leaves 0, so the error
    // count has to be looked at before the settings are used.
    EXPECT_EQ(data.logLevelVal, 20u);
    EXPECT_EQ(data.listeningPort, 0);
    EXPECT_NE(out.find("Error parsing tag DEBUGLOGLEVEL: Value is greater than maximal value (16 < 20)"),
              std::string::npos);
    EXPECT_NE(out.find("Error parsing tag LISTENINGPORT: Not a port value (abc)"), std::string::npos);
    EXPECT_NE(out.find("Log Debug Level : 20"), std::string::npos);
    EXPECT_NE(out.find("confParser.server :"), std::string::npos);
    // The six missing keys and the two bad ones.
    EXPECT_EQ(parser.errorCount(), 8);
}

// The debug-level file: ./.log_deb comes first.
class DebugLevelFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedLevel_ = _log_level;
        ASSERT_NE(getcwd(savedCwd_, sizeof(savedCwd_)), nullptr);
        // The first file looked for is relative to the working directory, so the test moves into
        // its own empty folder.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override
    {
        // Runs before dir_ is destroyed, so that later tests do not start in a folder that has
        // been removed.
        EXPECT_EQ(chdir(savedCwd_), 0);
        set_log_level(savedLevel_);
    }
    TempDir dir_;
    int savedLevel_ = 0;
    char savedCwd_[PATH_MAX] = {};
};

// One file text and a module name, null for none, with the level expected afterwards.
struct LevelCase {
    const char* name;
    const char* file;
    const char* module;
    int level;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
class DebugLevel : public DebugLevelFile, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(DebugLevel, LevelOfTheFileIsApplied)
{
    // A starting level that no file here sets, so a result of 11 means that it was left alone.
    set_log_level(11);
    dir_.write(".log_deb", GetParam().file);
    CconfFileParser::_GetDebugLevel(GetParam().module);
    EXPECT_EQ(_log_level, GetParam().level);
}
// A line for the given module wins over LEVEL, and lines for other modules are ignored. A level of
// 40 is cut down to 16.
INSTANTIATE_TEST_SUITE_P(
    Files, DebugLevel,
    ::testing::Values(LevelCase{"level", "LEVEL = 5\n", nullptr, 5},
                      LevelCase{"moduleOverrides", "LEVEL = 5\nserver = 14\n", "server", 14},
                      LevelCase{"otherModuleKeepsLevel", "LEVEL = 5\nSERVER = 14\n", "tool", 5},
                      LevelCase{"noLevelKeepsCurrent", "OTHER = 3\n", nullptr, 11},
                      LevelCase{"levelClampedToSixteen", "LEVEL = 40\n", nullptr, 16}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST_F(DebugLevelFile, WithoutAnyFileTheLevelStays)
{
    const passwd* user = getpwuid(geteuid());
    const std::string home = user != nullptr ? std::string(user->pw_dir) + "/.log_deb" : "";
    // A file in the home folder would also be read, and the test cannot move it away, so it steps
    // aside.
    if (!home.empty() && access(home.c_str(), R_OK) == 0) GTEST_SKIP() << home << " exists";
    // Puts the temporary folder in front of the system-wide path, so that a real file on this host
    // does not decide the result.
    setenv("FELDRUND_ROOT", dir_.path().c_str(), 1);
    set_log_level(7);
    // Neither the working folder nor the prefixed system path has a file yet, so 7 must stay.
    CconfFileParser::_GetDebugLevel(nullptr);
    EXPECT_EQ(_log_level, 7);
    // The system-wide file, under the root prefix.
    ASSERT_EQ(mkdir((dir_.path() + "/etc").c_str(), 0700), 0);
    // mkdir makes one level at a time, so the parent had to come first.
    ASSERT_EQ(mkdir((dir_.path() + "/etc/Calvorin.d").c_str(), 0700), 0);
    const std::string system = dir_.write("etc/Calvorin.d/log_deb", "LEVEL = 3\n");
    CconfFileParser::_GetDebugLevel(nullptr);
    EXPECT_EQ(_log_level, 3);
    // The environment is shared by the whole process, so later tests must not find the prefix.
    unsetenv("FELDRUND_ROOT");
    // Removed from the inside out, because rmdir needs empty folders. TempDir will try to unlink
    // this file again, which merely fails, and can then remove its own folder.
    unlink(system.c_str());
    rmdir((dir_.path() + "/etc/Calvorin.d").c_str());
    rmdir((dir_.path() + "/etc").c_str());
}

}  // namespace
