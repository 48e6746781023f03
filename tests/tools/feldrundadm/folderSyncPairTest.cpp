// SSH sessions and folder mirroring against a real sshd on port 22 of the
// peer's address (the second namespace of scripts/lib/pair.sh). The sshd runs
// in a mount namespace of its own, where a throwaway passwd and shadow hold
// root and "wexl" and the peer's file root is bound over /home, so remote
// paths are the system's own (/home/wexl/...). It lets root in by the pair's
// key pair only.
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

// Nothing is trusted on first use: the refusal names the file and the line
// to add once the fingerprint is compared, and that line lets the session in.
TEST_F(SshAgainstPeer, AnUnknownHostIsRefusedWithTheFileAndTheLineToAdd)
{
    unlink(knownHosts().c_str());
    SshSession session;
    std::string refusal;
    try {
        session.open(peer_);
        ADD_FAILURE() << "an unknown host was accepted";
    } catch (const Cerror& e) {
        refusal = e.getText();
    }
    EXPECT_EQ(session.session(), nullptr);
    EXPECT_NE(access(knownHosts().c_str(), F_OK), 0) << "the known-hosts file was written";
    const std::string expected = fingerprint(peerPath("ssh/host.pub"));
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(refusal.find("(" + expected + ") is not in " + knownHosts() + ": refused"), std::string::npos)
        << refusal;
    std::string line = knownHostsLine();
    line = line.substr(0, line.find(' ', line.find(' ') + 1) + 1);  // address and key type
    const size_t at = refusal.find(line);
    ASSERT_NE(at, std::string::npos) << refusal;
    writeFile(knownHosts(), refusal.substr(at) + "\n");
    SshSession again;
    EXPECT_NO_THROW(again.open(peer_));
}

// Also the tool's folder sync: refused before anything is sent or removed.
TEST_F(SshAgainstPeer, AnUnknownOrChangedHostKeyStopsTheFolderSyncBeforeAnything)
{
    writeFile(local_->path("home/wexl/guarded/new"), "new");
    writeFile(peerPath("home/wexl/guarded/old"), "old");
    const std::string other = peer_ + " " + content(peerPath("ssh/other.pub"));
    for (const std::string& known : {std::string(), other}) {
        writeFile(knownHosts(), known);
        testing::internal::CaptureStdout();
        const int rc = folderSync(local_->path("home/wexl/guarded"), "/home/wexl/guarded", peer_);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1);
        EXPECT_NE(out.find(knownHosts()), std::string::npos) << out;
        EXPECT_NE(out.find(known.empty() ? "is not in" : "differs"), std::string::npos) << out;
        EXPECT_EQ(content(peerPath("home/wexl/guarded/old")), "old");
        EXPECT_NE(access(peerPath("home/wexl/guarded/new").c_str(), F_OK), 0);
        EXPECT_EQ(content(knownHosts()), known);  // nothing recorded on the way
    }
    writeFile(knownHosts(), knownHostsLine());
}

TEST_F(SshAgainstPeer, AChangedHostKeyIsRefusedBeforeAnyLogin)
{
    const std::string other = content(peerPath("ssh/other.pub"));
    writeFile(knownHosts(), peer_ + " " + other);
    SshSession session;
    try {
        session.open(peer_);
        ADD_FAILURE() << "a changed host key was accepted";
    } catch (const Cerror& e) {
        EXPECT_NE(e.getText().find("differs from the one recorded in " + knownHosts()), std::string::npos)
            << e.getText();
    }
    EXPECT_EQ(session.session(), nullptr);
    EXPECT_EQ(content(knownHosts()), peer_ + " " + other);  // the record stays as it was
    writeFile(knownHosts(), knownHostsLine());
}

// The login is root by the pair's key pair; another key, or none, is refused
// (the peer's sshd offers publickey only: a password is never tried).
struct LoginCase {
    const char* name;
    enum { PairKey, OtherKey, NoKey } key;
    bool accepted;
};

class SshLogin : public SshAgainstPeer, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SshLogin, LogsInAsRootByThePairKeyOnly)
{
    const std::string key = sshdpeer::pairKey(local_->root());
    const std::string saved = local_->path("saved-key");
    ASSERT_EQ(rename(key.c_str(), saved.c_str()), 0);
    ASSERT_EQ(rename((key + ".pub").c_str(), (saved + ".pub").c_str()), 0);
    if (GetParam().key == LoginCase::PairKey) {
        runToEnd({"cp", saved, key}, "/dev/null");
        runToEnd({"cp", saved + ".pub", key + ".pub"}, "/dev/null");
    } else if (GetParam().key == LoginCase::OtherKey) {
        ASSERT_TRUE(sshdpeer::makeKey(key));
    }
    const std::string log = content(peerPath("ssh/sshd.log"));
    SshSession session;
    std::string out;
    if (GetParam().accepted) {
        EXPECT_NO_THROW(session.open(peer_));
        EXPECT_EQ(session.run("id -un", out), 0);
        EXPECT_EQ(out, "root\n");
    } else {
        EXPECT_THROW(session.open(peer_), Cerror);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the log line of this login
    const std::string added = content(peerPath("ssh/sshd.log")).substr(log.size());
    EXPECT_EQ(added.find("Accepted publickey for root") != std::string::npos, GetParam().accepted) << added;
    EXPECT_EQ(added.find("password"), std::string::npos) << added;
    unlink(key.c_str());
    unlink((key + ".pub").c_str());
    rename(saved.c_str(), key.c_str());
    rename((saved + ".pub").c_str(), (key + ".pub").c_str());
}

INSTANTIATE_TEST_SUITE_P(Logins, SshLogin,
                         ::testing::Values(LoginCase{"PairKey", LoginCase::PairKey, true},
                                           LoginCase{"OtherKey", LoginCase::OtherKey, false},
                                           LoginCase{"NoKey", LoginCase::NoKey, false}),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

TEST_F(SshAgainstPeer, OutputLongerThanOneReadIsCollectedWholeWithTheExitStatus)
{
    SshSession session;
    ASSERT_NO_THROW(session.open(peer_));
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
    const int first = folderSync(local, remote, peer_);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 0) << out;
    EXPECT_TRUE(treeOf(peerPath("home/wexl/sync"), false) == treeOf(local, true));

    // A second pass over a changed tree.
    unlink((local + "/top.txt").c_str());
    writeFile(local + "/empty/now", "filled");
    testing::internal::CaptureStdout();
    const int second = folderSync(local, remote, peer_);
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
    EXPECT_EQ(folderSync(local_->path("home/wexl/none"), "/home/wexl/kept", peer_), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(content(peerPath("home/wexl/kept/extra")), "kept");
}

TEST_F(SshAgainstPeer, ARemoteRemovalThatFailsFailsTheSync)
{
    makeDirs(local_->path("home/wexl/locked"));
    writeFile(local_->path("home/wexl/locked/file"), "new");
    makeDirs(peerPath("home/wexl/locked/stuck"));
    // A mount point in sshd's mount namespace: not even root removes it.
    const std::string stuck = "/home/wexl/locked/stuck";
    ASSERT_EQ(runToEnd({"nsenter", "-t", std::to_string(sshd_->pid()), "-m", "mount", "-t", "tmpfs", "tmpfs", stuck},
                       "/dev/null"),
              0);
    testing::internal::CaptureStdout();
    const int rc = folderSync(local_->path("home/wexl/locked"), "/home/wexl/locked", peer_);
    const std::string out = testing::internal::GetCapturedStdout();
    runToEnd({"nsenter", "-t", std::to_string(sshd_->pid()), "-m", "umount", stuck}, "/dev/null");
    EXPECT_EQ(rc, -1);
    EXPECT_NE(out.find("Remote command failed"), std::string::npos) << out;
    EXPECT_NE(access(peerPath("home/wexl/locked/file").c_str(), F_OK), 0);  // stopped before the copies
}

// The home of the download account is mirrored without its .ssh and DBSync
// folders, which older installations kept there: nothing of them is sent,
// and the peer's own stay.
TEST_F(SshAgainstPeer, SkippedTopLevelFoldersAreNeitherSentNorRemoved)
{
    const std::string local = local_->path("home/wexl/skiptest");
    writeFile(local + "/plain.txt", "sent");
    writeFile(local + "/.ssh/id_ed25519", "local key");
    writeFile(local + "/DBSync/wexldb.sql", "local dump");
    writeFile(local + "/deeper/DBSync/kept.txt", "only the top level is skipped");
    writeFile(peerPath("home/wexl/skiptest/.ssh/authorized_keys"), "peer's own");
    testing::internal::CaptureStdout();
    const int rc = folderSync(local, "/home/wexl/skiptest", peer_, {".ssh", "DBSync"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(content(peerPath("home/wexl/skiptest/plain.txt")), "sent");
    EXPECT_EQ(content(peerPath("home/wexl/skiptest/deeper/DBSync/kept.txt")), "only the top level is skipped");
    EXPECT_EQ(content(peerPath("home/wexl/skiptest/.ssh/authorized_keys")), "peer's own");
    EXPECT_NE(access(peerPath("home/wexl/skiptest/.ssh/id_ed25519").c_str(), F_OK), 0);
    EXPECT_NE(access(peerPath("home/wexl/skiptest/DBSync").c_str(), F_OK), 0);
}

}  // namespace
