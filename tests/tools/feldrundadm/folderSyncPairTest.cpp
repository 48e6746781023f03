// SSH sessions and folder mirroring against a real sshd on port 22 of the
// peer's address (the second namespace of scripts/lib/pair.sh). The sshd runs
// in a mount namespace of its own, where a throwaway passwd and shadow hold
// the user "wexl" and the peer's file root is bound over /home, so remote
// paths are the system's own (/home/wexl/...).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cerror.h"
#include "childProcess.h"
#include "fileTree.h"
#include "folderSync.h"
#include "mirrorPeerSuite.h"
#include "pairSupport.h"
#include "sshSession.h"
#include "sshdPeer.h"
#include "tempTree.h"

namespace {

constexpr const char* kSystemPassword = sshdpeer::kMirrorSystemPassword;

using testfs::chownTree;
using testfs::content;
using testfs::makeDirs;
using testfs::treeOf;
using testfs::writeFile;
using testproc::runToEnd;
using sshdpeer::kWexlUid;

class SshAgainstPeer : public sshdpeer::MirrorPeerSuite {
protected:
    static std::string fingerprint(const std::string& publicKey)
    {
        const std::string out = peerPath("ssh/fingerprint");
        unlink(out.c_str());
        runToEnd({"ssh-keygen", "-l", "-E", "sha256", "-f", publicKey}, out);
        const std::string text = content(out);
        const size_t start = text.find("SHA256:");
        return start == std::string::npos ? "" : text.substr(start, text.find(' ', start) - start);
    }
};

TEST_F(SshAgainstPeer, FirstContactRecordsTheHostKeyWithItsFingerprint)
{
    unlink(knownHosts().c_str());
    SshSession session;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(session.open(peer_, kSshUser, kSystemPassword));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expected = fingerprint(peerPath("ssh/host.pub"));
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(out.find("Recorded the host key of " + peer_ + " (" + expected + ")"), std::string::npos) << out;
    EXPECT_EQ(content(knownHosts()).find(peer_ + " ssh-ed25519 "), 0u);
    SshSession again;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(again.open(peer_, kSshUser, kSystemPassword));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SshAgainstPeer, AChangedHostKeyIsRefusedBeforeAnyLogin)
{
    const std::string other = content(peerPath("ssh/other.pub"));
    writeFile(knownHosts(), peer_ + " " + other);
    SshSession session;
    try {
        session.open(peer_, kSshUser, kSystemPassword);
        ADD_FAILURE() << "a changed host key was accepted";
    } catch (const Cerror& e) {
        EXPECT_NE(e.getText().find("differs"), std::string::npos) << e.getText();
    }
    EXPECT_EQ(session.session(), nullptr);
    EXPECT_EQ(content(knownHosts()), peer_ + " " + other);  // the record stays as it was
    unlink(knownHosts().c_str());
}

struct LoginCase {
    const char* name;
    const char* password;  // "": by key
    bool accepted;
};

class SshLogin : public SshAgainstPeer, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SshLogin, LogsInAsWexlOrIsRefused)
{
    SshSession session;
    testing::internal::CaptureStdout();
    if (!GetParam().accepted) {
        EXPECT_THROW(session.open(peer_, kSshUser, GetParam().password), Cerror);
        testing::internal::GetCapturedStdout();
        return;
    }
    ASSERT_NO_THROW(session.open(peer_, kSshUser, GetParam().password));
    testing::internal::GetCapturedStdout();
    std::string out;
    EXPECT_EQ(session.run("id -un; pwd", out), 0);
    EXPECT_EQ(out, "wexl\n/home/wexl\n");
}

INSTANTIATE_TEST_SUITE_P(Logins, SshLogin,
                         ::testing::Values(LoginCase{"Password", kSystemPassword, true}, LoginCase{"Key", "", true},
                                           LoginCase{"WrongPassword", "Wrong-Pw-15char", false}),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

TEST_F(SshAgainstPeer, OutputLongerThanOneReadIsCollectedWholeWithTheExitStatus)
{
    SshSession session;
    testing::internal::CaptureStdout();
    ASSERT_NO_THROW(session.open(peer_, kSshUser, kSystemPassword));
    testing::internal::GetCapturedStdout();
    std::string out;
    EXPECT_EQ(session.run("head -c 100000 /dev/zero | tr '\\000' a; echo err >&2; exit 3", out), 3);
    EXPECT_EQ(out, std::string(100000, 'a'));
}

TEST_F(SshAgainstPeer, FolderSyncMakesThePeerTreeEqualAndRunsNothingFromNames)
{
    const std::string local = local_->path("home/wexl/sync");
    const std::string remote = "/home/wexl/sync";
    const std::string hostile = "a b'$(touch x)";
    writeFile(local + "/top.txt", "top");
    writeFile(local + "/" + hostile, "quoted");
    writeFile(local + "/nested/" + hostile + "; touch y/inner.bin", std::string(70000, 'n').replace(0, 5, "start"));
    writeFile(local + "/nested/deep/er/file", "deep");
    makeDirs(local + "/empty");
    makeDirs(local + "/nested/empty too");
    symlink("top.txt", (local + "/link").c_str());
    // Extras on the peer, and a file where the local tree has a link.
    writeFile(peerPath("home/wexl/sync/extra/dir/f"), "gone");
    writeFile(peerPath("home/wexl/sync/extra.txt"), "gone");
    writeFile(peerPath("home/wexl/sync/nested/old"), "gone");
    writeFile(peerPath("home/wexl/sync/link"), "gone");
    writeFile(peerPath("home/wexl/sync/top.txt"), "stale");
    chownTree(peerPath("home/wexl/sync"), kWexlUid);

    testing::internal::CaptureStdout();
    const int first = folderSync(local, remote, peer_, kSystemPassword);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 0) << out;
    EXPECT_TRUE(treeOf(peerPath("home/wexl/sync"), false) == treeOf(local, true));

    // A second pass over a changed tree, logged in by key.
    unlink((local + "/top.txt").c_str());
    writeFile(local + "/empty/now", "filled");
    testing::internal::CaptureStdout();
    const int second = folderSync(local, remote, peer_, "");
    const std::string out2 = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second, 0) << out2;
    EXPECT_TRUE(treeOf(peerPath("home/wexl/sync"), false) == treeOf(local, true));

    for (const std::string& made : {peerPath("home/wexl/x"), peerPath("home/wexl/y"), peerPath("home/wexl/sync/x"),
                                    std::string("x"), std::string("y")})
        EXPECT_NE(access(made.c_str(), F_OK), 0) << made << " was made by a name";
}

TEST_F(SshAgainstPeer, ALocalTreeThatCannotBeListedRemovesNothing)
{
    writeFile(peerPath("home/wexl/kept/extra"), "kept");
    chownTree(peerPath("home/wexl/kept"), kWexlUid);
    testing::internal::CaptureStdout();
    EXPECT_EQ(folderSync(local_->path("home/wexl/none"), "/home/wexl/kept", peer_, kSystemPassword), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(content(peerPath("home/wexl/kept/extra")), "kept");
}

TEST_F(SshAgainstPeer, ARemoteRemovalThatFailsFailsTheSync)
{
    makeDirs(local_->path("home/wexl/locked"));
    writeFile(local_->path("home/wexl/locked/file"), "new");
    writeFile(peerPath("home/wexl/locked/stuck/f"), "root's");
    chownTree(peerPath("home/wexl/locked"), kWexlUid);
    chownTree(peerPath("home/wexl/locked/stuck"), 0);  // wexl cannot empty it
    testing::internal::CaptureStdout();
    const int rc = folderSync(local_->path("home/wexl/locked"), "/home/wexl/locked", peer_, kSystemPassword);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_NE(out.find("Remote command failed"), std::string::npos) << out;
    EXPECT_NE(access(peerPath("home/wexl/locked/file").c_str(), F_OK), 0);  // stopped before the copies
}

}  // namespace
