// File and folder copies and removals on real folders under a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fileCopy.h"
#include "fileTree.h"
#include "tempTree.h"

namespace {

using testfs::content;

TEST(CopyFile, CopiesEveryByteWithMode0644)
{
    TempTree tree;
    std::string data(3 * 8192 + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    tree.file("src.bin", data);
    tree.file("dst.bin", std::string(100000, 'z'));  // longer: truncated first
    ASSERT_EQ(copyFile(tree.path("src.bin").c_str(), tree.path("dst.bin").c_str()), 0);
    EXPECT_EQ(content(tree.path("dst.bin")), data);

    ASSERT_EQ(copyFile(tree.path("src.bin").c_str(), tree.path("new.bin").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(tree.path("new.bin").c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

struct CopyFailure {
    const char* name;
    const char* source;  // below the tree unless absolute
    const char* target;
};

class CopyFileFailures : public ::testing::TestWithParam<CopyFailure> {};

// A failed write or read is not the end of the file: the copy is not done.
TEST_P(CopyFileFailures, GiveMinusOne)
{
    TempTree tree;
    tree.file("src.bin", std::string(20000, 'a'));
    tree.dir("folder");
    auto at = [&](const char* p) { return p[0] == '/' ? std::string(p) : tree.path(p); };
    EXPECT_EQ(copyFile(at(GetParam().source).c_str(), at(GetParam().target).c_str()), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CopyFileFailures,
    ::testing::Values(CopyFailure{"writeToAFullDevice", "src.bin", "/dev/full"},
                      CopyFailure{"readOfAFolder", "folder", "dst.bin"},
                      CopyFailure{"missingSource", "none.bin", "dst.bin"},
                      CopyFailure{"targetInAMissingFolder", "src.bin", "no/dst.bin"}),
    [](const ::testing::TestParamInfo<CopyFailure>& info) { return std::string(info.param.name); });

TEST(CopyDir, CopiesTheRegularFilesOnly)
{
    TempTree tree;
    tree.file("src/a.txt", "alpha");
    tree.file("src/b.txt", "beta");
    tree.file("src/sub/c.txt", "gamma");
    ASSERT_EQ(symlink(tree.path("src/a.txt").c_str(), tree.path("src/link").c_str()), 0);
    ASSERT_EQ(copyDir(tree.path("src").c_str(), tree.path("dst").c_str(), 1), 0);
    EXPECT_EQ(content(tree.path("dst/a.txt")), "alpha");
    EXPECT_EQ(content(tree.path("dst/b.txt")), "beta");
    EXPECT_FALSE(tree.exists("dst/sub"));
    EXPECT_FALSE(tree.exists("dst/link"));
    // The folder it makes can be listed by others: the download account reads it.
    struct stat made {};
    ASSERT_EQ(stat(tree.path("dst").c_str(), &made), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(made.st_mode & 0777, 0755u & ~mask);

    // Without the flag the folders carry their own "/"; an existing target is used.
    tree.file("src2/d.txt", "delta");
    ASSERT_EQ(copyDir(tree.path("src2/").c_str(), tree.path("dst/").c_str(), 0), 0);
    EXPECT_EQ(content(tree.path("dst/d.txt")), "delta");
    EXPECT_EQ(copyDir(tree.path("none").c_str(), tree.path("dst").c_str(), 1), -1);
}

TEST(CopyDir, AFileThatIsNotCopiedGivesMinusOneAfterTheRest)
{
    TempTree tree;
    tree.file("src/ok.txt", "fine");
    tree.file("src/locked.txt", "secret");
    tree.dir("dst");
    ASSERT_EQ(mkdir(tree.path("dst/locked.txt").c_str(), 0755), 0);  // the copy cannot replace a folder
    EXPECT_EQ(copyDir(tree.path("src").c_str(), tree.path("dst").c_str(), 1), -1);
    EXPECT_EQ(content(tree.path("dst/ok.txt")), "fine");
}

TEST(CopyDir, APathOverTheLimitIsRefusedNotCut)
{
    TempTree tree;
    // Source path + "/" + name over 1023 characters; the name cut to fit
    // would name the file "short" beside it.
    std::string folder = "src";
    while (tree.path(folder).size() < 900) folder += "/" + std::string(60, 'd');
    const std::string longName = "short" + std::string(1100 - tree.path(folder).size(), 'x');
    tree.file(folder + "/" + longName, "long");
    tree.file(folder + "/short", "short");
    EXPECT_EQ(copyDir(tree.path(folder).c_str(), tree.path("dst").c_str(), 1), -1);
    EXPECT_EQ(content(tree.path("dst/short")), "short");
    EXPECT_FALSE(tree.exists("dst/" + longName));
}

TEST(RemoveDir, EmptiesANestedTree)
{
    TempTree tree;
    tree.file("tree/a.txt");
    tree.file("tree/one/b.txt");
    tree.file("tree/one/two/three/c.txt");
    tree.dir("tree/empty");
    EXPECT_EQ(removeDir(tree.path("tree").c_str(), 1), 0);
    EXPECT_FALSE(tree.exists("tree"));
    tree.file("flagless/one/b.txt");
    EXPECT_EQ(removeDir(tree.path("flagless/").c_str(), 0), 0);
    EXPECT_FALSE(tree.exists("flagless"));
    EXPECT_EQ(removeDir(tree.path("missing").c_str(), 1), -1);
}

// A link is an entry like any other that is not a regular file: it stays, its
// target is neither walked nor emptied, and the folder holding it remains.
TEST(RemoveDir, LeavesLinksAndTheirTargets)
{
    TempTree tree;
    tree.file("tree/a.txt");
    tree.file("tree/sub/b.txt");
    tree.file("outside/keep.txt", "keep");
    ASSERT_EQ(symlink(tree.path("outside").c_str(), tree.path("tree/sub/toOutside").c_str()), 0);
    ASSERT_EQ(symlink("/", tree.path("tree/toRoot").c_str()), 0);
    EXPECT_EQ(removeDir(tree.path("tree").c_str(), 1), -1);
    EXPECT_TRUE(tree.exists("tree/sub/toOutside"));
    EXPECT_TRUE(tree.exists("tree/toRoot"));
    EXPECT_FALSE(tree.exists("tree/a.txt"));
    EXPECT_FALSE(tree.exists("tree/sub/b.txt"));
    EXPECT_EQ(content(tree.path("outside/keep.txt")), "keep");

    // A link given as the folder itself is not emptied either, also when
    // the path ends in "/" (which makes a plain open follow the link).
    ASSERT_EQ(symlink(tree.path("outside").c_str(), tree.path("linkTop").c_str()), 0);
    for (const char* path : {"linkTop", "linkTop/", "linkTop//"}) {
        EXPECT_EQ(removeDir(tree.path(path).c_str(), 0), -1) << path;
        EXPECT_EQ(content(tree.path("outside/keep.txt")), "keep") << path;
        EXPECT_TRUE(tree.exists("linkTop")) << path;
    }
}

struct VersionDirCase {
    const char* name;
    const char* target;  // below the tree
    int expected;
    bool removed;
};

class RemoveVersionDir : public ::testing::TestWithParam<VersionDirCase> {
protected:
    void SetUp() override
    {
        for (const char* dir : {"home/wexl/versions/r1/sub", "home/wexl/da_versions/d 1;x/sub",
                                "home/wexl/RadioPhoneBook/book/sub", "home/wexl/DbStorage/sub"})
            tree.file(std::string(dir) + "/f.bin");
        tree.file("outside/keep.txt", "keep");
        symlink(tree.path("outside").c_str(), tree.path("home/wexl/versions/linked").c_str());
        symlink(tree.path("outside").c_str(), tree.path("home/wexl/versions/r1/sub/toOutside").c_str());
    }
    TempTree tree;
};

TEST_P(RemoveVersionDir, RemovesOnlyBelowTheReleaseFolders)
{
    EXPECT_EQ(removeVersionDir(tree.path(GetParam().target)), GetParam().expected);
    EXPECT_EQ(tree.exists(GetParam().target), !GetParam().removed);
    EXPECT_EQ(content(tree.path("outside/keep.txt")), "keep");
    EXPECT_TRUE(tree.exists("home/wexl/versions"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RemoveVersionDir,
    ::testing::Values(VersionDirCase{"releaseWithALinkInside", "home/wexl/versions/r1", 0, true},
                      VersionDirCase{"nameWithBlankAndSemicolon", "home/wexl/da_versions/d 1;x", 0, true},
                      VersionDirCase{"aliasBook", "home/wexl/RadioPhoneBook/book", 0, true},
                      VersionDirCase{"linkedReleaseLosesItsLinkOnly", "home/wexl/versions/linked", 0, true},
                      VersionDirCase{"releaseFolderItself", "home/wexl/versions", -1, false},
                      VersionDirCase{"dotDotAboveTheReleases", "home/wexl/versions/r1/../..", -1, false},
                      VersionDirCase{"otherFolder", "home/wexl/DbStorage", -1, false},
                      VersionDirCase{"outsideTheRoot", "outside", -1, false},
                      VersionDirCase{"missing", "home/wexl/versions/none", 0, true}),
    [](const ::testing::TestParamInfo<VersionDirCase>& info) { return std::string(info.param.name); });

}  // namespace
