// The release store on real folders under a temporary FELDRUND_ROOT: the
// completeness check of a release, the listing that removes incomplete
// releases, and the release names a message may carry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "releaseStore.h"
#include "tempTree.h"

namespace {

// A kind 14 release without a Readme.txt is checked against these five names: with the full set
// the cases expect 0, and with vxWorks or dsp_app.mod left out they expect -82.
const std::vector<std::string> kFixedFiles = {"dsp_app.mod", "dsp_iloader.mod", "Main.out", "vxWorks", "fpgaload.hex"};
const std::string kVersions = "home/wexl/versions/";
const std::string kDaVersions = "home/wexl/da_versions/";

// One release folder to build, and the code its check must give. The rows are filled by position,
// so a new field belongs at the end with a default, as makeFolder has.
struct ReleaseCase {
    const char* name;
    // Kind 22 puts the folder below da_versions; the other kinds used here, 14 and 15, go below
    // versions.
    unsigned char kind;
    const char* manifest;  // Readme.txt content; nullptr: none
    std::vector<std::string> files;
    // 0 stands for a complete release, -82 for a folder that lacks something it needs, and -81 for
    // a folder that does not exist.
    int expected;
    // Rows that set this to false must list no files and no manifest, because writing a file
    // creates the folders above it and r1 would then exist after all.
    bool makeFolder = true;
    // GoogleTest finds this by argument lookup and prints the case name in a failure instead of
    // the raw bytes of the struct.
    friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
};

class ReleaseCheck : public ::testing::TestWithParam<ReleaseCase> {
protected:
    TempTree tree;
};

TEST_P(ReleaseCheck, GivesTheCodeOfTheFolder)
{
    const ReleaseCase& c = GetParam();
    const std::string rel = (c.kind == kDispatchAppReleaseKind ? kDaVersions : kVersions) + "r1";
    // The parent is made even when r1 is not, so a -81 is caused by the missing release itself and
    // not by a missing versions folder.
    tree.dir(c.kind == kDispatchAppReleaseKind ? kDaVersions : kVersions);
    if (c.makeFolder) tree.dir(rel);
    if (c.manifest != nullptr) tree.file(rel + "/Readme.txt", c.manifest);
    for (const std::string& f : c.files) tree.file(rel + "/" + f);
    // The check takes the path by reference and changes it, so it needs a named string here and
    // the result is compared afterwards.
    std::string dir = tree.path(rel);
    EXPECT_EQ(CheckIfVersionFilesExists(dir, c.kind), c.expected);
    // A folder that exists comes back with a slash added, ready for file names to be appended; for
    // a missing one the path stays as it was passed.
    EXPECT_EQ(dir, tree.path(rel) + (c.makeFolder ? "/" : ""));
}

// Takes the list by value and adds the fixed names to that copy, so a row can combine its own
// files with them. For example, withFixed({}, "vxWorks") gives the four other names.
std::vector<std::string> withFixed(std::vector<std::string> files, const std::string& except = "")
{
    for (const std::string& f : kFixedFiles)
        if (f != except) files.push_back(f);
    return files;
}

// In a krx80 section a file must lie both in the section folder and at the top of the release:
// a.bin needs r1/krx80/a.bin and r1/a.bin, or the result is -82. A dsp file is needed in its
// section alone. When a section is repeated, its first list counts, so gone.mod is not asked for
// and the result is 0. "FILE=../x" gives -82 although r1/x exists, since the path leaves its
// section.
INSTANTIATE_TEST_SUITE_P(
    Folders, ReleaseCheck,
    ::testing::Values(
        ReleaseCase{"krx80FileInBothPlaces", 14, "LIB=krx80\nFILE=a.bin\n", {"krx80/a.bin", "a.bin"}, 0},
        ReleaseCase{"krx80FileOnlyInItsSection", 14, "LIB=krx80\nFILE=a.bin\n", {"krx80/a.bin"}, -82},
        ReleaseCase{"fileBeforeTheFirstLibIgnored", 14, "VERSION=4.2\nFILE=nowhere.bin\nLIB=dsp\nFILE=x.mod\n",
                    {"dsp/x.mod"}, 0},
        ReleaseCase{"otherKeysIgnored", 14, "LIB=dsp\nDATE=today\nFILE=x.mod\nnoequals\n", {"dsp/x.mod"}, 0},
        ReleaseCase{"sectionFileMissing", 14, "LIB=dsp\nFILE=x.mod\nFILE=y.mod\n", {"dsp/x.mod"}, -82},
        ReleaseCase{"sectionFolderMissing", 14, "LIB=dsp\nFILE=x.mod\n", {"x.mod"}, -82},
        ReleaseCase{"crLfLines", 14, "LIB=dsp\r\nFILE=x.mod\r\nLIB=fpga\r\nFILE=f.hex\r\n", {"dsp/x.mod", "fpga/f.hex"}, 0},
        ReleaseCase{"repeatedSectionKeepsItsFirstList", 14, "LIB=dsp\nFILE=x.mod\nLIB=dsp\nFILE=gone.mod\n",
                    {"dsp/x.mod"}, 0},
        ReleaseCase{"manifestNeedsNoFixedFiles", 14, "LIB=dsp\nFILE=x.mod\n", {"dsp/x.mod"}, 0},
        ReleaseCase{"lastFileLineWithoutBreakIsChecked", 14, "LIB=dsp\nFILE=x.mod\nFILE=late.bin", {"dsp/x.mod"}, -82},
        ReleaseCase{"lastFileLineWithoutBreakPresent", 14, "LIB=dsp\nFILE=x.mod\nFILE=late.bin",
                    {"dsp/x.mod", "dsp/late.bin"}, 0},
        ReleaseCase{"manifestFileOutsideItsSection", 14, "LIB=dsp\nFILE=../x\n", {"dsp/y.mod", "x"}, -82},
        ReleaseCase{"manifestFileAbsolute", 14, "LIB=dsp\nFILE=/etc/hostname\n", {"dsp/y.mod"}, -82},
        ReleaseCase{"manifestSectionAbsolute", 14, "LIB=/tmp\n", {}, -82},
        ReleaseCase{"manifestSectionAboveTheRelease", 14, "LIB=dsp/../..\n", {"dsp/y.mod"}, -82},
        ReleaseCase{"noManifestAllFixedFiles", 14, nullptr, withFixed({}), 0},
        ReleaseCase{"noManifestVxWorksMissing", 14, nullptr, withFixed({}, "vxWorks"), -82},
        ReleaseCase{"noManifestFirstFileMissing", 14, nullptr, withFixed({}, "dsp_app.mod"), -82},
        ReleaseCase{"dispatchAppWithUpdateExe", 22, nullptr, {"update.exe", "other.dll", "sub/x"}, 0},
        ReleaseCase{"dispatchAppWithUpdateExeAndManifest", 22, "LIB=dsp\nFILE=x.mod\n", {"update.exe"}, 0},
        ReleaseCase{"dispatchAppWithoutUpdateExe", 22, nullptr, {"setup.exe"}, -82},
        ReleaseCase{"otherKind", 15, nullptr, withFixed({"update.exe"}), -82},
        ReleaseCase{"gatewayFolderMissing", 14, nullptr, {}, -81, false},
        ReleaseCase{"dispatchAppFolderMissing", 22, nullptr, {}, -81, false}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

TEST(ReleaseManifest, SectionsAndFilesInOrder)
{
    TempTree tree;
    // The text packs several edge cases together: a FILE before the first LIB, sections out of
    // alphabetical order, a section without files, a CR LF ending and a last line without a break.
    tree.file("rel/Readme.txt", "FILE=early\nLIB=b\nFILE=2\nFILE=1\nLIB=a\nLIB=c\r\nFILE=3");
    ReleaseManifest manifest;
    getContentsFromReadmeFile(tree.path("rel/"), manifest);
    // Sections compare in name order, a before b, while the files of a section keep the order of
    // the text, so b holds "2" and then "1". "early" is dropped because no section was open yet.
    const ReleaseManifest expected = {{"a", {}}, {"b", {"2", "1"}}, {"c", {"3"}}};
    EXPECT_EQ(manifest, expected);

    // A folder without a Readme.txt leaves the manifest empty, which is the same content a
    // manifest without sections would give.
    ReleaseManifest none;
    getContentsFromReadmeFile(tree.path("nothing/"), none);
    EXPECT_TRUE(none.empty());
}

TEST(ReleaseManifest, TrimmedCutsOnlyTheGivenCharactersAtTheEnds)
{
    // The second argument is a set of characters, not a sequence: "\r\n" at the front and "\n\r"
    // at the back both go, and the blank inside stays.
    EXPECT_EQ(trimmed("\r\nFILE=a b\n\r", "\n\r"), "FILE=a b");
    // A text made up of nothing but cut characters has to end as an empty string.
    EXPECT_EQ(trimmed("\n\r\n", "\n\r"), "");
    EXPECT_EQ(trimmed("a\nb", "\n\r"), "a\nb");
}

TEST(ReleaseFolders, KindsNameTheirFolderAndTable)
{
    TempTree tree;
    std::string dir;
    getReleaseVersionNameDir(dir, 14);
    EXPECT_EQ(dir, tree.root() + "/home/wexl/versions/");
    // The string still holds the previous folder here, so the call must replace it and not append
    // to it.
    getReleaseVersionNameDir(dir, 22);
    EXPECT_EQ(dir, tree.root() + "/home/wexl/da_versions/");
    // An unknown kind still gets a folder, the common parent of the two release folders, whereas
    // the table lookup below leaves its output alone for the same kind.
    getReleaseVersionNameDir(dir, 3);
    EXPECT_EQ(dir, tree.root() + "/home/wexl/");

    // The starting text makes an untouched output visible: after kind 3 it must still read
    // "before".
    std::string table = "before";
    getReleaseVersionNameTable(3, table);
    EXPECT_EQ(table, "before");
    getReleaseVersionNameTable(14, table);
    EXPECT_EQ(table, "wexl_versions");
    getReleaseVersionNameTable(22, table);
    EXPECT_EQ(table, "wexl_da_versions");
}

// Incomplete releases are removed when a kind is listed; nothing goes through
// a shell, and a link in the release folder is neither checked nor followed.
TEST(ReleaseListing, KeepsCompleteReleasesAndRemovesTheOthers)
{
    TempTree tree;
    for (const std::string& f : kFixedFiles) {
        tree.file(kVersions + "good/" + f);
        tree.file(kVersions + "a/" + f);  // the shell would read "a b;c" as "a", "b" and a command "c"
    }
    // One of the five fixed files with no manifest makes this release incomplete. The nested
    // folders below it show that the removal takes a whole tree and not just the files at the top.
    tree.file(kVersions + "incomplete/dsp_app.mod");
    tree.file(kVersions + "incomplete/nested/deeper/file.bin");
    tree.file(kVersions + "a b;c/dsp_app.mod");
    // A plain file among the releases is no release: it must be missing from the names and still
    // be on disk afterwards.
    tree.file(kVersions + "stray.txt");
    tree.file("outside/keep/important.dat", "keep me");
    // The link's target holds none of the fixed files. If the listing followed the link, it would
    // judge the target incomplete and delete important.dat.
    ASSERT_EQ(symlink(tree.path("outside/keep").c_str(), tree.path(kVersions + "linked").c_str()), 0);

    std::set<std::string> names;
    ASSERT_EQ(getDirContents(tree.path(kVersions), names, 14), 0);
    EXPECT_EQ(names, (std::set<std::string>{"a", "good"}));
    EXPECT_FALSE(tree.exists(kVersions + "incomplete"));
    EXPECT_FALSE(tree.exists(kVersions + "a b;c"));
    EXPECT_TRUE(tree.exists(kVersions + "a/vxWorks"));
    EXPECT_TRUE(tree.exists(kVersions + "good/vxWorks"));
    EXPECT_TRUE(tree.exists(kVersions + "stray.txt"));
    EXPECT_TRUE(tree.exists(kVersions + "linked"));
    EXPECT_TRUE(tree.exists("outside/keep/important.dat"));

    // A folder that cannot be listed gives -1 and adds no names, so a caller can tell it from a
    // folder without releases, which gives 0.
    std::set<std::string> none;
    EXPECT_EQ(getDirContents(tree.path("home/wexl/nothing/"), none, 14), -1);
    EXPECT_TRUE(none.empty());
}

TEST(ReleaseListing, DispatchAppReleasesNeedUpdateExe)
{
    TempTree tree;
    tree.file(kDaVersions + "7.1/update.exe");
    // 7.2 is not empty, but it lacks update.exe, which is what decides for kind 22, so it is
    // removed and 7.1 stays.
    tree.file(kDaVersions + "7.2/readme");
    std::set<std::string> names;
    ASSERT_EQ(getDirContents(tree.path(kDaVersions), names, 22), 0);
    EXPECT_EQ(names, std::set<std::string>{"7.1"});
    EXPECT_FALSE(tree.exists(kDaVersions + "7.2"));
}

TEST(ReleaseTree, ListsFoldersAndFilesWithoutFollowingLinks)
{
    TempTree tree;
    tree.file("rel/a.bin");
    tree.file("rel/dsp/x.mod");
    tree.file("rel/dsp/deep/y.mod");
    tree.dir("rel/empty");
    // Following this link would walk the entire file system; the expected sets hold neither the
    // link nor anything reached through it.
    ASSERT_EQ(symlink("/", tree.path("rel/root").c_str()), 0);
    ASSERT_EQ(symlink(tree.path("rel/a.bin").c_str(), tree.path("rel/dsp/alias.bin").c_str()), 0);

    // The results are this prefix plus the relative path, so the slash at its end is needed to get
    // "rel/dsp" and not "reldsp".
    const std::string base = tree.path("rel/");
    std::set<std::string> dirs, files;
    ASSERT_EQ(getDirFileContents(base, dirs, files), 0);
    EXPECT_EQ(dirs, (std::set<std::string>{base + "dsp", base + "dsp/deep", base + "empty"}));
    EXPECT_EQ(files, (std::set<std::string>{base + "a.bin", base + "dsp/x.mod", base + "dsp/deep/y.mod"}));
    EXPECT_EQ(getDirFileContents(tree.path("missing/"), dirs, files), -1);
}

// A path relative to the gateway release folder, as a caller would pass it, with 0 expected for a
// folder that may be opened and -81 for the rest.
struct GuDirCase {
    const char* name;
    const char* relative;
    int expected;
    friend void PrintTo(const GuDirCase& c, std::ostream* os) { *os << c.name; }
};

class GatewayReleaseDir : public ::testing::TestWithParam<GuDirCase> {
protected:
    void SetUp() override
    {
        // Both "other" and the target of "out" exist, so the -81 for "../other" and "out" comes
        // from leaving the release folder and not from a missing folder.
        tree.dir(kVersions + "r-1.2_b/mini_ws");
        tree.dir("home/wexl/other");
        ASSERT_EQ(symlink(tree.path("home/wexl/other").c_str(), tree.path(kVersions + "out").c_str()), 0);
    }
    TempTree tree;
};

TEST_P(GatewayReleaseDir, OpensOnlyReleaseFoldersBelowTheGatewayFolder)
{
    EXPECT_EQ(CheckIfGUReleaseDirExists(GetParam().relative), GetParam().expected);
}

// A slash at the end and a subfolder are accepted, while "." is refused although it names an
// existing folder, the release folder itself.
INSTANTIATE_TEST_SUITE_P(
    Names, GatewayReleaseDir,
    ::testing::Values(GuDirCase{"release", "r-1.2_b", 0}, GuDirCase{"releaseWithSlash", "r-1.2_b/", 0},
                      GuDirCase{"subfolder", "r-1.2_b/mini_ws/", 0}, GuDirCase{"missing", "r-9", -81},
                      GuDirCase{"missingSubfolder", "r-1.2_b/mini_x/", -81},
                      GuDirCase{"parent", "../other", -81}, GuDirCase{"dot", ".", -81},
                      GuDirCase{"absolute", "/home", -81}, GuDirCase{"blank", "r 1", -81},
                      GuDirCase{"empty", "", -81}, GuDirCase{"linkOut", "out", -81}),
    [](const ::testing::TestParamInfo<GuDirCase>& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    const char* text;
    bool validName;  // the text alone
    bool usable;     // and its folder stays below the release folder
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class ReleaseNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReleaseNames, OnlyPlainNamesBecomeReleaseFolders)
{
    TempTree tree;
    tree.dir(kVersions);
    tree.dir("home/wexl/elsewhere");
    symlink(tree.path("home/wexl/elsewhere").c_str(), tree.path(kVersions + "linkOut").c_str());
    EXPECT_EQ(isValidReleaseName(GetParam().text), GetParam().validName);
    // A refused name must leave the output as it was. An accepted one gives the full path without
    // a slash at the end.
    std::string dir = "unchanged";
    EXPECT_EQ(releaseDirectory(14, GetParam().text, dir), GetParam().usable);
    EXPECT_EQ(dir, GetParam().usable ? tree.path(kVersions + GetParam().text) : "unchanged");
}

// "..a" passes because it is an ordinary name that merely begins with dots. "linkOut" passes as
// text but is not usable, because the folder it resolves to lies outside the release folder; the
// two flags exist for this row.
INSTANTIATE_TEST_SUITE_P(
    Names, ReleaseNames,
    ::testing::Values(NameCase{"plain", "WEXL_4.8.1-rc2", true, true}, NameCase{"dots", "..a", true, true},
                      NameCase{"empty", "", false, false}, NameCase{"dot", ".", false, false},
                      NameCase{"dotDot", "..", false, false}, NameCase{"slash", "a/b", false, false},
                      NameCase{"parent", "../x", false, false}, NameCase{"blank", "a b", false, false},
                      NameCase{"semicolon", "a;rm", false, false}, NameCase{"dollar", "$(x)", false, false},
                      NameCase{"linkOutOfTheRoot", "linkOut", true, false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(ReleaseNamesByKind, OtherKindsHaveNoReleaseFolder)
{
    TempTree tree;
    std::string dir;
    // The test creates no 7.1 folder, yet the call succeeds: it builds and checks the path without
    // requiring that the release exists.
    EXPECT_TRUE(releaseDirectory(22, "7.1", dir));
    EXPECT_EQ(dir, tree.path(kDaVersions + "7.1"));
    // The same name is refused for kind 15, so here the kind alone decides.
    EXPECT_FALSE(releaseDirectory(15, "7.1", dir));
}

TEST(ReleaseFileChecks, NamedFilesInAFolderOrItsSubfolder)
{
    TempTree tree;
    tree.file("rel/a");
    tree.file("rel/sub/b");
    const char* const inBase[] = {"a"};
    const char* const inSub[] = {"b"};
    const char* const both[] = {"a", "b"};
    EXPECT_EQ(checkSWdir(tree.path("rel/"), inBase, 1), 0);
    // "b" lies in rel/sub and not in rel, so one missing name out of two already gives -82.
    EXPECT_EQ(checkSWdir(tree.path("rel/"), both, 2), -82);
    EXPECT_EQ(CheckIfValidVersion(tree.path("rel/"), inSub, 1, "sub"), 0);
    EXPECT_EQ(CheckIfValidVersion(tree.path("rel/"), inBase, 1, "sub"), -82);
    // A missing subfolder gives -81, which keeps it apart from the -82 for a subfolder that exists
    // without the file.
    EXPECT_EQ(CheckIfValidVersion(tree.path("rel/"), inSub, 1, "none"), -81);
    EXPECT_TRUE(CheckIfFileExists(tree.path("rel/"), "a"));
    EXPECT_FALSE(CheckIfFileExists(tree.path("rel/"), "b"));
}

}  // namespace
