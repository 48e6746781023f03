// Files handled as root in folders another account may write, on real
// folders under a temporary root: a planted link, FIFO, device or huge file
// never redirects a write, blocks a read or exhausts memory.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fileCopy.h"
#include "languagePackXml.h"
#include "releaseStore.h"
#include "safeFile.h"
#include "fileTree.h"
#include "tempTree.h"

namespace {

using testfs::content;

// lstat looks at the entry itself; stat would follow the link and this could not return true.
bool isLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// False for a link even when its target is a regular file, which lets the copy cases prove that a
// planted link was replaced and not written through.
bool isRegular(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Also false for a link to a folder, so a copy that kept the link and filled its target does not
// pass as a new folder.
bool isFolder(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Entries of a folder other than "." and "..".
int entriesIn(const std::string& path)
{
    int count = 0;
    const UniqueFd dir = openFolder(path);
    // A folder that cannot be opened counts as -1, so it cannot pass for an empty one in a
    // comparison with 0.
    if (!dir.valid()) return -1;
    // closedir closes the descriptor the listing was made from. The duplicate is given away for
    // that, and the original stays with the UniqueFd, which would otherwise close it a second
    // time.
    DIR* listing = fdopendir(dup(dir.get()));
    while (const dirent* entry = readdir(listing))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    closedir(listing);
    return count;
}

// A regular file of `size` bytes that takes no room on disk.
void sparseFile(const std::string& path, off_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way leaves a hole that reads as zero bytes, so even a size of
    // one tebibyte needs no matching disk space.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// Each case plants something in the tree (the victims are "outside/secret"
// and the folder "outside/dir"), then runs one operation as root.
struct PlantCase {
    const char* name;
    // Runs after the common tree is built and before the operation, so it can link to the victims
    // and use "up" and "store" without creating them.
    std::function<void(TempTree&)> plant;
    // The operation under test, with its result brought to the 0 or -1 that the rows compare.
    std::function<int(TempTree&)> run;
    int expected;
    // Holds the outcome particular to the row; the victims and the leftover staging names are
    // checked for each row in the test body.
    std::function<void(TempTree&)> check;  // what must hold besides the victims
};

class PlantedEntries : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedEntries, LeaveTheirTargetsUntouched)
{
    TempTree tree;
    // The victims have known content, so both a write through a link and a removal of the target
    // would show in the comparisons after the run.
    tree.file("outside/secret", "secret");
    tree.file("outside/dir/kept", "kept");
    tree.file("up/new.data", "uploaded");
    tree.file("up/waves/a.wav", "a");
    tree.dir("store");
    chmod(tree.path("outside/secret").c_str(), 0600);
    GetParam().plant(tree);
    EXPECT_EQ(GetParam().run(tree), GetParam().expected);
    EXPECT_EQ(content(tree.path("outside/secret")), "secret");
    // The count catches a file added to the folder, which the content check of "kept" below would
    // not notice.
    EXPECT_EQ(entriesIn(tree.path("outside/dir")), 1);
    EXPECT_EQ(content(tree.path("outside/dir/kept")), "kept");
    GetParam().check(tree);
    // No staging name is left behind in the folders written.
    for (const char* folder : {"store", "shared"}) {
        // "shared" exists in just one of the rows, so a folder that does not open is skipped and
        // not reported as a failure.
        const UniqueFd dir = openFolder(tree.path(folder));
        if (!dir.valid()) continue;
        DIR* listing = fdopendir(dup(dir.get()));
        // rfind with position 0 tests for a prefix: a name that starts with ".feldrund-" gives 0
        // and fails, while "new.data" gives npos and passes.
        while (const dirent* entry = readdir(listing))
            EXPECT_NE(std::string(entry->d_name).rfind(".feldrund-", 0), 0u) << entry->d_name;
        closedir(listing);
    }
}

// Both paths are relative to the tree. The target need not exist, since a symbolic link stores a
// path as text; the row with "outside/created" relies on that.
void linkTo(TempTree& t, const char* target, const char* at)
{
    ASSERT_EQ(symlink(t.path(target).c_str(), t.path(at).c_str()), 0);
}

int copyTo(TempTree& t, const char* source, const char* target)
{
    return copyFile(t.path(source).c_str(), t.path(target).c_str());
}

// The copy rows differ in what sits at the target. A link is replaced by a regular file with
// result 0, while a FIFO there is refused with -1 and left in place. A link used as a folder in
// the middle of the target path is refused as well, and it stays a link. On the source side a link
// or a FIFO gives -1 and no target file appears.
INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedEntries,
    ::testing::Values(
        PlantCase{"linkAtTheCopysTargetIsReplaced", [](TempTree& t) { linkTo(t, "outside/secret", "store/new.data"); },
                  [](TempTree& t) { return copyTo(t, "up/new.data", "store/new.data"); }, 0,
                  [](TempTree& t) { EXPECT_EQ(content(t.path("store/new.data")), "uploaded");
                                    // The content alone would also match if the copy had gone
                                    // through the link, so the entry itself must now be a regular
                                    // file.
                                    EXPECT_TRUE(isRegular(t.path("store/new.data"))); }},
        PlantCase{"linkToANewPathCreatesNothingThere",
                  [](TempTree& t) { linkTo(t, "outside/created", "store/new.data"); },
                  [](TempTree& t) { return copyTo(t, "up/new.data", "store/new.data"); }, 0,
                  [](TempTree& t) { EXPECT_FALSE(t.exists("outside/created"));
                                    // A plain open with O_CREAT would follow the dangling link and
                                    // create "outside/created"; the copy must create its file
                                    // under the target name instead.
                                    EXPECT_TRUE(isRegular(t.path("store/new.data"))); }},
        PlantCase{"linkAsTheCopysSourceIsNotRead", [](TempTree& t) { linkTo(t, "outside/secret", "up/link.data"); },
                  [](TempTree& t) { return copyTo(t, "up/link.data", "store/new.data"); }, -1,
                  [](TempTree& t) { EXPECT_FALSE(t.exists("store/new.data")); }},
        PlantCase{"fifoAsTheCopysSourceIsNotWaitedOn",
                  [](TempTree& t) { ASSERT_EQ(mkfifo(t.path("up/fifo.data").c_str(), 0666), 0); },
                  [](TempTree& t) { return copyTo(t, "up/fifo.data", "store/new.data"); }, -1,
                  [](TempTree& t) { EXPECT_FALSE(t.exists("store/new.data")); }},
        PlantCase{"linkedFolderInTheTargetsPathIsNotWrittenInto",
                  [](TempTree& t) { linkTo(t, "outside/dir", "store/linked"); },
                  [](TempTree& t) { return copyTo(t, "up/new.data", "store/linked/new.data"); }, -1,
                  [](TempTree& t) { EXPECT_TRUE(isLink(t.path("store/linked"))); }},
        PlantCase{"fifoAtTheCopysTargetIsRefused",
                  [](TempTree& t) { ASSERT_EQ(mkfifo(t.path("store/new.data").c_str(), 0666), 0); },
                  [](TempTree& t) { return copyTo(t, "up/new.data", "store/new.data"); }, -1,
                  [](TempTree& t) { EXPECT_FALSE(isRegular(t.path("store/new.data"))); }},
        PlantCase{"linkInAFolderOthersMayWriteIsReplacedThroughAStagingFolder",
                  [](TempTree& t) {
                      t.dir("shared");
                      // chmod sets the mode exactly, whereas a mode passed when a folder is
                      // created is reduced by the umask and could lose the write permission for
                      // others that this row needs.
                      chmod(t.path("shared").c_str(), 0777);
                      linkTo(t, "outside/secret", "shared/new.data");
                  },
                  [](TempTree& t) { return copyTo(t, "up/new.data", "shared/new.data"); }, 0,
                  [](TempTree& t) { EXPECT_EQ(content(t.path("shared/new.data")), "uploaded");
                                    // A count of one means that the staging folder is gone too and
                                    // new.data is the one entry left.
                                    EXPECT_EQ(entriesIn(t.path("shared")), 1); }},
        PlantCase{"linkAtTheFolderCopysTargetIsReplacedByAFolder",
                  [](TempTree& t) { linkTo(t, "outside/dir", "store/waves"); },
                  [](TempTree& t) {
                      return copyDir(t.path("up/waves").c_str(), t.path("store/waves").c_str(), 1);
                  },
                  0,
                  [](TempTree& t) { EXPECT_TRUE(isFolder(t.path("store/waves")));
                                    // The link gave way to a real folder that received a.wav. Had
                                    // the copy gone into the link's target, the count of entries
                                    // in "outside/dir" would be two.
                                    EXPECT_EQ(content(t.path("store/waves/a.wav")), "a"); }},
        PlantCase{"linkAtAFileOfTheFolderCopyIsReplaced",
                  [](TempTree& t) { t.dir("store/waves"); linkTo(t, "outside/secret", "store/waves/a.wav"); },
                  [](TempTree& t) {
                      return copyDir(t.path("up/waves").c_str(), t.path("store/waves").c_str(), 1);
                  },
                  0, [](TempTree& t) { EXPECT_TRUE(isRegular(t.path("store/waves/a.wav"))); }},
        PlantCase{"linkedSourceFolderIsNotListed", [](TempTree& t) { linkTo(t, "outside/dir", "up/linked"); },
                  [](TempTree& t) {
                      // The slash at the end matters: with it, path lookup resolves a link to its
                      // folder even in calls that would otherwise stop at the link. The refusal
                      // has to hold for this spelling as well.
                      return copyDir((t.path("up/linked") + "/").c_str(), (t.path("store/linked") + "/").c_str(), 0);
                  },
                  -1, [](TempTree& t) { EXPECT_FALSE(t.exists("store/linked/kept")); }},
        PlantCase{"removalOfAReleaseTakesItsLinksNotTheirTargets",
                  [](TempTree& t) {
                      t.file("home/wexl/versions/r1/sub/f.bin");
                      // One link at the top of the release and one in a subfolder, one to a folder
                      // and one to a file, so the removal meets links at more than one depth.
                      linkTo(t, "outside/dir", "home/wexl/versions/r1/toDir");
                      linkTo(t, "outside/secret", "home/wexl/versions/r1/sub/toSecret");
                  },
                  [](TempTree& t) { return removeVersionDir(t.path("home/wexl/versions/r1")); }, 0,
                  [](TempTree& t) { EXPECT_FALSE(t.exists("home/wexl/versions/r1")); }},
        PlantCase{"removalTreeUnderDescriptorsTakesAFifoAndALink",
                  [](TempTree& t) {
                      t.dir("store/tree/deeper");
                      // Opening this FIFO for reading in the ordinary way would wait for a writer,
                      // so the removal must unlink it without such an open.
                      ASSERT_EQ(mkfifo(t.path("store/tree/deeper/fifo").c_str(), 0666), 0);
                      linkTo(t, "outside/dir", "store/tree/deeper/toDir");
                  },
                  [](TempTree& t) {
                      const UniqueFd store = openFolder(t.path("store"));
                      // The tree is named relative to an open descriptor, and the bool result is
                      // turned into the 0 or -1 that the row expects.
                      return removeTreeAt(store.get(), "tree") ? 0 : -1;
                  },
                  0, [](TempTree& t) { EXPECT_FALSE(t.exists("store/tree")); }}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.name); });

// What a bounded read of an entry gives: only a regular file within the bound.
struct ReadCase {
    const char* name;
    std::function<void(TempTree&, const std::string&)> make;  // makes the entry at the path
    // When true, the read must succeed and give "data"; when false, it must fail and leave the
    // output empty.
    bool read;
};

class BoundedReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BoundedReads, TakeOnlyARegularFileWithinTheBound)
{
    TempTree tree;
    tree.file("outside/secret", "secret");
    tree.dir("folder");
    const std::string path = tree.path("folder/entry");
    GetParam().make(tree, path);
    // A refused read has to clear this old text, so that a caller who ignores the result does not
    // go on with content from an earlier read.
    std::string out = "stale";
    EXPECT_EQ(readRegularFile(path, 1024, out), GetParam().read);
    EXPECT_EQ(out, GetParam().read ? "data" : "");
}

// The row over the bound writes 4 + 1021 = 1025 bytes, one more than the 1024 allowed. The endless
// device is reached through a link here; the device node itself has its own test below. The shift
// in the huge file row is done in off_t, because 1 << 40 does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Entries, BoundedReads,
    ::testing::Values(
        ReadCase{"regularFile", [](TempTree&, const std::string& p) { std::ofstream(p) << "data"; }, true},
        ReadCase{"fileOverTheBound",
                 [](TempTree&, const std::string& p) { std::ofstream(p) << "data" << std::string(1021, 'x'); },
                 false},
        ReadCase{"missing", [](TempTree&, const std::string&) {}, false},
        ReadCase{"linkToAFile",
                 [](TempTree& t, const std::string& p) { symlink(t.path("outside/secret").c_str(), p.c_str()); },
                 false},
        ReadCase{"fifoWithoutWriter", [](TempTree&, const std::string& p) { mkfifo(p.c_str(), 0666); }, false},
        ReadCase{"endlessDevice", [](TempTree&, const std::string& p) { symlink("/dev/zero", p.c_str()); }, false},
        ReadCase{"folder", [](TempTree&, const std::string& p) { mkdir(p.c_str(), 0755); }, false},
        ReadCase{"hugeSparseFile", [](TempTree&, const std::string& p) { sparseFile(p, off_t(1) << 40); }, false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(BoundedReads, ADeviceNodeItselfIsNotRead)
{
    // /dev/zero opened directly: a character device, never read to its end.
    std::string out;
    // Neither a link nor a size gives this entry away: a device node reports no useful length, so
    // the refusal has to come from the type of the file.
    EXPECT_FALSE(readRegularFile("/dev/zero", 1024, out));
    EXPECT_TRUE(out.empty());
    const UniqueFd dev = openFolder("/dev");
    // The same rule for the variant that opens a name below a folder descriptor: it must hand back
    // no descriptor at all.
    EXPECT_FALSE(openRegularAt(dev.get(), "zero").valid());
}

TEST(BoundedReads, TheBoundIsExactAndAFileThatGrowsPastItIsRefused)
{
    TempTree tree;
    // Exactly as long as the bound, so it must still be read; a comparison that refuses at
    // equality would fail here.
    tree.file("exact", std::string(1024, 'x'));
    std::string out;
    EXPECT_TRUE(readRegularFile(tree.path("exact"), 1024, out));
    EXPECT_EQ(out.size(), 1024u);
    // Grown after the descriptor was opened and checked.
    const UniqueFd fd = openRegular(tree.path("exact"));
    ASSERT_TRUE(fd.valid());
    // The file now has 1024 + 4 = 1028 bytes, although it passed the check when it was opened. The
    // read must therefore count the bytes it gets and not rely on the size seen earlier.
    std::ofstream(tree.path("exact"), std::ios::app) << "more";
    EXPECT_FALSE(readBounded(fd.get(), 1024, out));
    // The part that was within the bound is not handed out either: a refused read leaves nothing
    // behind.
    EXPECT_TRUE(out.empty());
}

// A manifest or a pack description that is a FIFO, a device or far too big
// is refused at once; the release it belongs to counts as incomplete.
TEST(BoundedReads, ManifestAndPackDescriptionAreReadWithTheirBounds)
{
    TempTree tree;
    tree.file("home/wexl/versions/fifo/dsp/x.mod");
    ASSERT_EQ(mkfifo(tree.path("home/wexl/versions/fifo/Readme.txt").c_str(), 0666), 0);
    tree.dir("home/wexl/versions/zero");
    // A link to an endless device. A reader that followed it without a bound would not reach an
    // end.
    ASSERT_EQ(symlink("/dev/zero", tree.path("home/wexl/versions/zero/Readme.txt").c_str()), 0);
    tree.dir("home/wexl/versions/huge");
    // One byte over the manifest bound, the smallest size that must be refused.
    sparseFile(tree.path("home/wexl/versions/huge/Readme.txt"), kMaxManifestBytes + 1);
    for (const char* name : {"fifo", "zero", "huge"}) {
        ReleaseManifest manifest;
        // The manifest reader gets the folder with a slash at its end, while the release check
        // below gets it without one and adds the slash itself, which is why that path is a
        // separate string that can be changed.
        const std::string dir = tree.path(std::string("home/wexl/versions/") + name + "/");
        EXPECT_FALSE(getContentsFromReadmeFile(dir, manifest)) << name;
        EXPECT_TRUE(manifest.empty());
        std::string release = tree.path(std::string("home/wexl/versions/") + name);
        EXPECT_EQ(CheckIfVersionFilesExists(release, kGatewayReleaseKind), kReleaseFileMissing) << name;
    }
    // The counterpart with a usable manifest shows that the refusals above are due to the entries
    // and not to the way the paths are built.
    tree.file("home/wexl/versions/ok/Readme.txt", "LIB=dsp\nFILE=x.mod\n");
    ReleaseManifest manifest;
    EXPECT_TRUE(getContentsFromReadmeFile(tree.path("home/wexl/versions/ok/"), manifest));
    EXPECT_EQ(manifest.size(), 1u);

    ASSERT_EQ(mkfifo(tree.path("pack.xml").c_str(), 0666), 0);
    // The reader reports no error of its own here: a refused description shows as a result with an
    // empty language.
    EXPECT_TRUE(readLanguagePackXml(tree.path("pack.xml")).language.empty());
    sparseFile(tree.path("huge.xml"), kMaxLanguagePackXmlBytes + 1);
    EXPECT_TRUE(readLanguagePackXml(tree.path("huge.xml")).language.empty());
}

TEST(CopyBound, AFileOverTheBoundIsRefusedBeforeAByteIsWritten)
{
    TempTree tree;
    // The bound is converted to off_t before the addition, so the sum is formed in the type that
    // ftruncate takes.
    sparseFile(tree.path("huge.bin"), static_cast<off_t>(kMaxCopiedFileBytes) + 1);
    tree.file("store/huge.bin", "old");
    EXPECT_EQ(copyFile(tree.path("huge.bin").c_str(), tree.path("store/huge.bin").c_str()), -1);
    // The old file must survive a refused copy, so the size has to be checked before anything at
    // the target is replaced.
    EXPECT_EQ(content(tree.path("store/huge.bin")), "old");
    // One entry means the old file alone, with no staging file beside it.
    EXPECT_EQ(entriesIn(tree.path("store")), 1);
}


// What openUploadAt takes from a folder another account writes: a regular
// file with one link, nothing else, and it never waits.
struct UploadCase {
    const char* name;
    std::function<void(TempTree&, const std::string&)> make;  // makes the entry at the path
    // Compared with errno right after the opening, so each kind of refusal can be told apart and
    // not just noticed.
    int error;  // 0: taken; else the errno of the refusal
};

class UploadOpens : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadOpens, TakeOnlyARegularFileWithOneLink)
{
    TempTree tree;
    tree.file("outside/secret", "secret");
    chmod(tree.path("outside/secret").c_str(), 0600);
    tree.dir("up");
    GetParam().make(tree, tree.path("up/entry"));
    const UniqueFd up = openFolder(tree.path("up"));
    ASSERT_TRUE(up.valid());
    // Cleared first, so that a value left by the preparation of the entry is not taken for the
    // reason of the refusal.
    errno = 0;
    const UniqueFd fd = openUploadAt(up.get(), "entry");
    EXPECT_EQ(fd.valid(), GetParam().error == 0);
    if (GetParam().error != 0) {
        EXPECT_EQ(errno, GetParam().error);
    }
    // Stays empty when the entry is refused, and otherwise receives what the descriptor gives.
    // Either way it must not be the text of the file outside.
    std::string out;
    if (fd.valid()) {
        EXPECT_TRUE(readBounded(fd.get(), 1024, out));
    }
    EXPECT_NE(out, "secret");
}

void makeSocket(const std::string& path)
{
    // The address starts zeroed and the path is checked to be shorter than sun_path, so the copied
    // bytes are followed by a terminating zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // bind is what creates the entry in the file system. Closing the descriptor afterwards does
    // not remove it, so the socket is still there when the test opens it.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

// ELOOP, ENXIO and ENOENT are what the system gives for opening a link without following it, a
// socket and a missing name. A FIFO and a folder can be opened for reading without waiting, so
// their EINVAL follows from the type found after the opening, and EMLINK follows from a link count
// above one.
INSTANTIATE_TEST_SUITE_P(
    Entries, UploadOpens,
    ::testing::Values(
        UploadCase{"regularFile", [](TempTree&, const std::string& p) { std::ofstream(p) << "data"; }, 0},
        UploadCase{"symbolicLink",
                   [](TempTree& t, const std::string& p) { ASSERT_EQ(symlink(t.path("outside/secret").c_str(), p.c_str()), 0); },
                   ELOOP},
        UploadCase{"hardLinkToAFileOutside",
                   [](TempTree& t, const std::string& p) { ASSERT_EQ(link(t.path("outside/secret").c_str(), p.c_str()), 0); },
                   EMLINK},
        UploadCase{"ownFileWithASecondName",
                   [](TempTree& t, const std::string& p) {
                       // The temporary stream is closed at the end of this statement, so the data
                       // is in the file before its second name is made.
                       std::ofstream(p) << "data";
                       // Both names lie in the upload folder, and the file is refused all the
                       // same: the link count of 2 does not tell where the other name is.
                       ASSERT_EQ(link(p.c_str(), t.path("up/other").c_str()), 0);
                   },
                   EMLINK},
        UploadCase{"fifoWithoutWriter", [](TempTree&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
                   EINVAL},
        UploadCase{"socket", [](TempTree&, const std::string& p) { makeSocket(p); }, ENXIO},
        UploadCase{"folder", [](TempTree&, const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, EINVAL},
        UploadCase{"missing", [](TempTree&, const std::string&) {}, ENOENT}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

// A folder of uploads copied from its descriptor: only the single-link
// regular files are copied, and it is the folder that was opened, whatever
// the uploader renames to its name afterwards.
TEST(CopyUploads, TakeOnlySingleLinkRegularFiles)
{
    TempTree tree;
    tree.file("outside/secret", "secret");
    tree.file("outside/dir/kept", "kept");
    tree.file("up/waves/a.wav", "a");
    // A real subfolder is left out too; the expected tree has no "waves/sub".
    tree.file("up/waves/sub/c.wav", "c");
    ASSERT_EQ(symlink(tree.path("outside/secret").c_str(), tree.path("up/waves/link.wav").c_str()), 0);
    ASSERT_EQ(symlink(tree.path("outside/dir").c_str(), tree.path("up/waves/dir.wav").c_str()), 0);
    // A hard link looks like any regular file when it is opened without following links; only its
    // link count gives it away.
    ASSERT_EQ(link(tree.path("outside/secret").c_str(), tree.path("up/waves/hard.wav").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.path("up/waves/fifo.wav").c_str(), 0666), 0);
    makeSocket(tree.path("up/waves/socket.wav"));
    tree.dir("store");
    const UniqueFd waves = openFolder(tree.path("up/waves"));
    const UniqueFd store = openFolder(tree.path("store"));
    const UniqueFd target = makeFolderAt(store.get(), "waves", 0755);
    ASSERT_TRUE(waves.valid() && target.valid());
    // Entries that are passed over do not count as errors, so the result is 0 although six of the
    // seven entries were not copied.
    EXPECT_EQ(copyUploadsAt(waves.get(), target.get()), 0);
    // The map goes from relative path to a type letter, followed by the content for a file: "d" is
    // a folder, and "fa" is a file that holds "a".
    EXPECT_EQ(testfs::treeOf(tree.path("store"), false),
              (std::map<std::string, std::string>{{"waves", "d"}, {"waves/a.wav", "fa"}}));
    EXPECT_EQ(content(tree.path("outside/secret")), "secret");
    EXPECT_EQ(entriesIn(tree.path("outside/dir")), 1);
}

struct FolderSwap {
    const char* name;
    // Puts something else at "up/waves" once the folder is open (the opened
    // folder itself moves to "up/first").
    std::function<void(TempTree&)> swap;
};

class SwappedAfterOpening : public ::testing::TestWithParam<FolderSwap> {};

TEST_P(SwappedAfterOpening, TheCopyHoldsTheOpenedFolder)
{
    TempTree tree;
    // The three folders share the name a.wav with different texts, and x.wav is missing from the
    // opened folder alone, so the copied tree tells which folder was read.
    tree.file("outside/dir/a.wav", "outside a");
    tree.file("outside/dir/x.wav", "outside x");
    tree.file("up/waves/a.wav", "first a");
    tree.file("up/waves/b.wav", "first b");
    tree.file("up/second/a.wav", "second a");
    tree.file("up/second/x.wav", "second x");
    tree.dir("store");
    const auto outside = testfs::treeOf(tree.path("outside"), false);
    // Must come before the rename: the descriptor stays bound to this folder, whatever its name or
    // place becomes.
    const UniqueFd waves = openFolder(tree.path("up/waves"));
    ASSERT_TRUE(waves.valid());
    ASSERT_EQ(rename(tree.path("up/waves").c_str(), tree.path("up/first").c_str()), 0);
    GetParam().swap(tree);
    const UniqueFd store = openFolder(tree.path("store"));
    const UniqueFd target = makeFolderAt(store.get(), "waves", 0755);
    ASSERT_TRUE(target.valid());
    // The copy receives descriptors and no path, so the new owner of the name "up/waves" plays no
    // part in it.
    EXPECT_EQ(copyUploadsAt(waves.get(), target.get()), 0);
    // "ffirst a" is the letter f for a file plus its text "first a". An x.wav, or a missing b.wav,
    // would mean that the name had been looked up again.
    EXPECT_EQ(testfs::treeOf(tree.path("store"), false),
              (std::map<std::string, std::string>{
                  {"waves", "d"}, {"waves/a.wav", "ffirst a"}, {"waves/b.wav", "ffirst b"}}));
    EXPECT_EQ(testfs::treeOf(tree.path("outside"), false), outside);
}

// With "nothing" the name "up/waves" no longer exists, so a copy that opened the folder again by
// name would fail instead of giving 0.
INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedAfterOpening,
    ::testing::Values(
        FolderSwap{"anotherFolder",
                   [](TempTree& t) {
                       ASSERT_EQ(rename(t.path("up/second").c_str(), t.path("up/waves").c_str()), 0);
                   }},
        FolderSwap{"aLinkToAFolderOutside",
                   [](TempTree& t) {
                       ASSERT_EQ(symlink(t.path("outside/dir").c_str(), t.path("up/waves").c_str()), 0);
                   }},
        FolderSwap{"nothing", [](TempTree&) {}}),
    [](const ::testing::TestParamInfo<FolderSwap>& info) { return std::string(info.param.name); });

// Files opened once by name: what is renamed or linked to those names, or to
// their folder's name, after the opening changes neither the check, nor the
// text read, nor the copy.
TEST(OpenedUploads, CheckReadAndCopyTakeTheFilesAsOpened)
{
    TempTree tree;
    tree.file("outside/secret", "secret");
    tree.file("up/pack/one.twl", "first one");
    tree.file("up/pack/Other.xml", "<LanguageName value=\"English\"/>\r\n<Version value=\"3\"/>\r\n");
    tree.file("up/second/one.twl", "second one");
    tree.file("up/second/Other.xml", "<LanguageName value=\"Planted\"/>\r\n<Version value=\"9\"/>\r\n");
    tree.dir("store");
    // The position in this list is the index used with fd(), so 1 stands for Other.xml below.
    const char* const names[] = {"one.twl", "Other.xml"};
    const UniqueFd pack = openFolder(tree.path("up/pack"));
    ASSERT_TRUE(pack.valid());
    // Both files are opened here, in the constructor; the changes that follow must come after it
    // to show that the descriptors and not the names are used.
    const OpenedUploads files(pack.get(), names, 2);
    ASSERT_TRUE(files.complete());
    // Inside the opened folder a file becomes a link; then the folder's
    // name is given to another folder.
    ASSERT_EQ(symlink(tree.path("outside/secret").c_str(), tree.path("up/pack/link").c_str()), 0);
    // rename puts the link in the place of one.twl in one step. The original file loses its name
    // but lives on as long as its descriptor is open.
    ASSERT_EQ(rename(tree.path("up/pack/link").c_str(), tree.path("up/pack/one.twl").c_str()), 0);
    ASSERT_EQ(rename(tree.path("up/pack").c_str(), tree.path("up/first").c_str()), 0);
    // From here on "up/pack/Other.xml" is the planted text with version 9, so reading "English"
    // and "3" proves that the opened file was used.
    ASSERT_EQ(rename(tree.path("up/second").c_str(), tree.path("up/pack").c_str()), 0);

    const LanguagePackText text = readLanguagePackXml(files.fd(1));
    EXPECT_EQ(text.language, "English");
    EXPECT_EQ(text.version, "3");
    const UniqueFd store = openFolder(tree.path("store"));
    // Other.xml has already been read through its descriptor, yet the copy must hold its full
    // text, so copying cannot depend on the position that the read left behind.
    EXPECT_TRUE(files.copyAllTo(store.get()));
    EXPECT_EQ(content(tree.path("store/one.twl")), "first one");
    EXPECT_TRUE(isRegular(tree.path("store/one.twl")));
    // The source is compared under "up/first", where the opened folder was moved; "up/pack" now
    // holds the other text.
    EXPECT_EQ(content(tree.path("store/Other.xml")), content(tree.path("up/first/Other.xml")));
    EXPECT_EQ(content(tree.path("outside/secret")), "secret");
}

TEST(OpenedUploads, ANameNotTakenLeavesTheSetIncompleteAndCopiesNothing)
{
    TempTree tree;
    tree.file("outside/secret", "secret");
    tree.file("up/pack/one.twl", "one");
    // Refused for its second link, while three.twl does not exist at all: two different reasons
    // that lead to the same -1.
    ASSERT_EQ(link(tree.path("outside/secret").c_str(), tree.path("up/pack/two.twl").c_str()), 0);
    tree.dir("store");
    const char* const names[] = {"one.twl", "two.twl", "three.twl"};
    const UniqueFd pack = openFolder(tree.path("up/pack"));
    const OpenedUploads files(pack.get(), names, 3);
    EXPECT_FALSE(files.complete());
    // The file that could be opened keeps its descriptor even though the set as a whole is
    // incomplete.
    EXPECT_GE(files.fd(0), 0);
    EXPECT_EQ(files.fd(1), -1);
    EXPECT_EQ(files.fd(2), -1);
    // Index 3 is one past the three names and gives -1 instead of reading beyond the list.
    EXPECT_EQ(files.fd(3), -1);
    // The reader accepts the -1 of a file that was not taken and answers with an empty language,
    // so it can be called without a check before it.
    EXPECT_TRUE(readLanguagePackXml(files.fd(1)).language.empty());
    const UniqueFd store = openFolder(tree.path("store"));
    // The copy is all or nothing: one.twl was opened without trouble, but it is not copied because
    // the other two are missing.
    EXPECT_FALSE(files.copyAllTo(store.get()));
    EXPECT_EQ(entriesIn(tree.path("store")), 0);
    // Without a folder nothing is taken.
    EXPECT_FALSE(OpenedUploads(-1, names, 1).complete());
}

}  // namespace
