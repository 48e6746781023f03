// Release folders, alias phone books and data files followed on the peer
// server by the mirror worker and the immediate copies, against a real sshd on port 22 of the peer's
// address (the second namespace of scripts/lib/pair.sh). The sshd runs in a
// mount namespace of its own, where a throwaway passwd and shadow hold root
// and "wexl" and the peer's file root is bound over /home, so remote paths
// are the system's own (/home/wexl/...). It lets root in by the pair's key
// pair only: no password is ever offered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "childProcess.h"
#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "fileTree.h"
#include "mirrorPeerSuite.h"
#include "SqlFunctiond.h"
#include "omcMsgProcess.h"
#include "peerMirror.h"
#include "pairSupport.h"
#include "scpSend.h"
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

class PeerMirrorPair : public sshdpeer::MirrorPeerSuite {
protected:
    void SetUp() override
    {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        runToEnd({"rm", "-rf", "--", peerPath("home/wexl/versions"), peerPath("home/wexl/RadioPhoneBook"),
                  peerPath("home/wexl/DbStorage")},
                 "/dev/null");
        for (const char* d : {"home/wexl/versions", "home/wexl/RadioPhoneBook", "home/wexl/DbStorage"}) {
            runToEnd({"rm", "-rf", "--", local_->path(d)}, "/dev/null");
            local_->dir(d);
        }
        writeFile(knownHosts(), sshd_->knownHostsLine());
        common_ = std::make_unique<CCommonData>();
        in_addr self{}, peer{};
        inet_pton(AF_INET, pairsupport::env("FELDRUND_PAIR_SELF").c_str(), &self);
        inet_pton(AF_INET, peer_.c_str(), &peer);
        pointPeerAt(self.s_addr, peer.s_addr);
    }
    void pointPeerAt(uint32_t self, uint32_t peer)
    {
        common_->confServerData.ownIp = self;
        common_->systemParameters.sitesParameters.mainSite.omcIp = self;
        common_->systemParameters.sitesParameters.secondarySite.omcIp = peer;
    }
    bool idle(int ms = 60000) { return common_->peerMirror.waitIdle(ms); }
    uint32_t peerAddress() const { return common_->systemParameters.sitesParameters.secondarySite.omcIp; }
    void post(MirrorJob::Kind kind, const std::string& systemPath, int command)
    {
        MirrorJob job;
        job.kind = kind;
        job.systemPath = systemPath;
        job.peer = peerAddress();
        job.command = command;
        common_->peerMirror.post(std::move(job));
    }
    void mirrorRelease(const std::string& name, int command)
    {
        post(MirrorJob::Folder, "/home/wexl/versions/" + name, command);
    }
    void release(const std::string& name)
    {
        writeFile(local_->path("home/wexl/versions/" + name + "/Readme.txt"), "LIB=dsp\nFILE=x.mod\n");
        writeFile(local_->path("home/wexl/versions/" + name + "/dsp/x.mod"), "dsp of " + name);
        makeDirs(local_->path("home/wexl/versions/" + name + "/empty/deeper"));
    }

    static bool onPeer(const std::string& relative)
    {
        struct stat st;
        return lstat(peerPath(relative).c_str(), &st) == 0;
    }

    std::unique_ptr<CCommonData> common_;
};

TEST_F(PeerMirrorPair, AnInstalledReleaseFolderAppearsOnThePeerWithItsSubfolders)
{
    release("r1");
    mirrorRelease("r1", 2);
    ASSERT_TRUE(idle());
    EXPECT_EQ(treeOf(peerPath("home/wexl/versions/r1"), false), treeOf(local_->path("home/wexl/versions/r1"), false));
    EXPECT_TRUE(onPeer("home/wexl/versions/r1/empty/deeper"));
}

// Links planted in what is mirrored are not followed: a link to a root-only
// file or to a folder outside, in a release folder, a data-file folder or as
// an alias book, sends nothing of its target to the peer.
TEST_F(PeerMirrorPair, LinksInTheMirroredFoldersSendNothingOfTheirTargets)
{
    writeFile(local_->path("outside/root-only"), "secret");
    chmod(local_->path("outside/root-only").c_str(), 0600);
    writeFile(local_->path("outside/dir/inside"), "inside");
    release("r1");
    struct Plant {
        const char* target;  // below the local tree
        const char* at;      // below the local tree
    };
    for (const Plant& p : {Plant{"outside/root-only", "home/wexl/versions/r1/dsp/secret.mod"},
                           Plant{"outside/dir", "home/wexl/versions/r1/linked"},
                           Plant{"outside/root-only", "home/wexl/DbStorage/pages/secret.dat"},
                           Plant{"outside/root-only", "home/wexl/RadioPhoneBook/book1"}}) {
        makeDirs(local_->path(std::string(p.at).substr(0, std::string(p.at).rfind('/'))));
        ASSERT_EQ(symlink(local_->path(p.target).c_str(), local_->path(p.at).c_str()), 0) << p.at;
    }
    writeFile(local_->path("home/wexl/DbStorage/pages/p1.dat"), "page 1");
    makeDirs(peerPath("home/wexl/RadioPhoneBook"));
    chownTree(peerPath("home/wexl/RadioPhoneBook"), kWexlUid);
    mirrorRelease("r1", 2);
    post(MirrorJob::File, "/home/wexl/RadioPhoneBook/book1", 2);
    ASSERT_TRUE(idle());
    mirrorFolderFiles(peerAddress(), mirrorSystemPath(local_->path("home/wexl/DbStorage/pages")) + "/");
    EXPECT_EQ(content(peerPath("home/wexl/versions/r1/dsp/x.mod")), "dsp of r1");
    EXPECT_EQ(content(peerPath("home/wexl/DbStorage/pages/p1.dat")), "page 1");
    for (const char* sent : {"home/wexl/versions/r1/dsp/secret.mod", "home/wexl/versions/r1/linked",
                             "home/wexl/DbStorage/pages/secret.dat", "home/wexl/RadioPhoneBook/book1"})
        EXPECT_FALSE(onPeer(sent)) << sent;
}

TEST_F(PeerMirrorPair, JobsRunInOrder)
{
    release("r1");
    mirrorRelease("r1", 2);
    mirrorRelease("r1", 1);
    mirrorRelease("r1", 2);  // a remove never overtakes the copy after it
    ASSERT_TRUE(idle());
    EXPECT_EQ(content(peerPath("home/wexl/versions/r1/dsp/x.mod")), "dsp of r1");
    mirrorRelease("r1", 1);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(onPeer("home/wexl/versions/r1"));
    EXPECT_TRUE(onPeer("home/wexl/versions"));
}

TEST_F(PeerMirrorPair, AnUnknownOrChangedHostKeyCopiesNothing)
{
    release("r1");
    for (const std::string& known : {std::string(), peer_ + " " + content(peerPath("ssh/other.pub"))}) {
        writeFile(knownHosts(), known);
        mirrorRelease("r1", 2);
        ASSERT_TRUE(idle());
        EXPECT_FALSE(onPeer("home/wexl/versions/r1"));
        EXPECT_EQ(content(knownHosts()), known);  // nothing recorded on the way
    }
}

TEST_F(PeerMirrorPair, ASilentPeerEndsTheJobInItsTimeOut)
{
    // A listener on port 22 of this side that accepts and never speaks.
    in_addr self{};
    inet_pton(AF_INET, pairsupport::env("FELDRUND_PAIR_SELF").c_str(), &self);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(22);
    address.sin_addr = self;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
    ASSERT_EQ(listen(listener, 4), 0);
    pointPeerAt(htonl(0x0A0B0C0D), self.s_addr);
    common_->systemParameters.sitesParameters.mainSite.omcIp = htonl(0x0A0B0C0D);
    release("r1");
    mirrorRelease("r1", 2);
    // Bounded by the session's waits, not by the peer.
    EXPECT_TRUE(idle(3 * kScpWaitMs + kMirrorConnectTimeoutMs));
    close(listener);
}

TEST_F(PeerMirrorPair, AliasBooksAndDataFilesFollow)
{
    writeFile(local_->path("home/wexl/RadioPhoneBook/book1"), "aliases");
    makeDirs(peerPath("home/wexl/RadioPhoneBook"));  // an alias book job makes no folders
    chownTree(peerPath("home/wexl/RadioPhoneBook"), kWexlUid);
    post(MirrorJob::File, "/home/wexl/RadioPhoneBook/book1", 2);
    ASSERT_TRUE(idle());
    EXPECT_EQ(content(peerPath("home/wexl/RadioPhoneBook/book1")), "aliases");
    post(MirrorJob::File, "/home/wexl/RadioPhoneBook/book1", 1);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(onPeer("home/wexl/RadioPhoneBook/book1"));
    EXPECT_TRUE(onPeer("home/wexl/RadioPhoneBook"));

    // A folder of data files: the peer's folder is emptied, subfolders skipped.
    writeFile(peerPath("home/wexl/DbStorage/pages/old.dat"), "old");
    chownTree(peerPath("home/wexl/DbStorage"), kWexlUid);
    writeFile(local_->path("home/wexl/DbStorage/pages/p1.dat"), "page 1");
    makeDirs(local_->path("home/wexl/DbStorage/pages/sub"));
    mirrorFolderFiles(peerAddress(), mirrorSystemPath(local_->path("home/wexl/DbStorage/pages")) + "/");
    EXPECT_EQ(content(peerPath("home/wexl/DbStorage/pages/p1.dat")), "page 1");
    EXPECT_FALSE(onPeer("home/wexl/DbStorage/pages/old.dat"));
    EXPECT_FALSE(onPeer("home/wexl/DbStorage/pages/sub"));
}

// The processor's entry points: the release install and remove handlers and
// the alias book copies, with this side's database of the pair.
class MirrorFromHandlers : public PeerMirrorPair {
protected:
    void SetUp() override
    {
        PeerMirrorPair::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The pair's own database on port 3306 of this namespace. The
        // performance monitor opens a session of its own from these settings.
        CconfServerData& settings = common_->confServerData;
        settings.databaseName = "wexl";
        settings.databaseAddress = "127.0.0.1";
        settings.databaseUser = "wexl";
        settings.databasePassword = pairsupport::env("FELDRUND_TEST_WEXL_PASSWORD");
        try {
            db_ = std::make_unique<SqlFunctiond>(common_.get());
            db_->OpenDBConnection(settings.databaseName.c_str(), settings.databaseAddress.c_str(),
                                  settings.databaseUser.c_str(), settings.databasePassword.c_str());
            monitor_ = std::make_unique<COMCPerformanceMonitor>(*common_);
            processor_ = std::make_unique<COMCMsgProcess>(*common_, *db_, *monitor_);
        } catch (const Cerror& e) {
            FAIL() << e.getText() << " (" << e.getCode() << ") at " << e.getFile() << ":" << e.getLine();
        }
        client_.socket = -1;  // answers go nowhere; the results are returned
        client_.ACPMsgVer.version = 4;
    }
    void TearDown() override
    {
        processor_.reset();
        monitor_.reset();
        db_.reset();
    }
    static std::vector<char> catalogueMsg(uint8_t id, const std::string& name)
    {
        std::vector<char> m(178, 0);
        m[0] = 14, m[1] = static_cast<char>(id), m[2] = 6, m[3] = 1;
        std::memcpy(m.data() + 9, name.data(), std::min<size_t>(name.size(), 20));
        return m;
    }
    int install(const std::string& name)
    {
        std::vector<char> m = catalogueMsg(0, name);
        return processor_->HandleInstallOMCGURelease(client_, m.data(), static_cast<unsigned short>(m.size()));
    }
    int remove(const std::string& name)
    {
        std::vector<char> m = catalogueMsg(1, name);
        return processor_->HandleRemoveOMCRelease(-1, m.data(), static_cast<unsigned short>(m.size()), client_);
    }
    std::unique_ptr<SqlFunctiond> db_;
    std::unique_ptr<COMCPerformanceMonitor> monitor_;
    std::unique_ptr<COMCMsgProcess> processor_;
    ClientData client_;
};

TEST_F(MirrorFromHandlers, InstallMirrorsTheReleaseAndRemoveRemovesIt)
{
    release("h1");
    ASSERT_EQ(install("h1"), 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(treeOf(peerPath("home/wexl/versions/h1"), false), treeOf(local_->path("home/wexl/versions/h1"), false));
    // A duplicate is refused and still mirrored.
    runToEnd({"rm", "-rf", "--", peerPath("home/wexl/versions/h1")}, "/dev/null");
    EXPECT_EQ(install("h1"), -86);
    ASSERT_TRUE(idle());
    EXPECT_EQ(content(peerPath("home/wexl/versions/h1/dsp/x.mod")), "dsp of h1");
    ASSERT_EQ(remove("h1"), 0);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(onPeer("home/wexl/versions/h1"));
    EXPECT_FALSE(local_->exists("home/wexl/versions/h1"));
    // A refused install sends nothing.
    writeFile(local_->path("home/wexl/versions/bare/Main.out"), "no manifest");
    EXPECT_EQ(install("bare"), -82);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(onPeer("home/wexl/versions/bare"));
}

TEST_F(MirrorFromHandlers, AliasBooksFollowByValidNameOnly)
{
    writeFile(local_->path("home/wexl/RadioPhoneBook/book2"), "aliases 2");
    makeDirs(peerPath("home/wexl/RadioPhoneBook"));
    chownTree(peerPath("home/wexl/RadioPhoneBook"), kWexlUid);
    writeFile(peerPath("home/wexl/kept"), "kept");
    char bad[] = "../kept";
    processor_->initInstallRemoveAliasDBRemote(bad, 1);
    char name[] = "book2";
    processor_->initInstallRemoveAliasDBRemote(name, 2);
    ASSERT_TRUE(idle());
    EXPECT_EQ(content(peerPath("home/wexl/RadioPhoneBook/book2")), "aliases 2");
    EXPECT_TRUE(onPeer("home/wexl/kept"));
    processor_->initInstallRemoveAliasDBRemote(name, 1);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(onPeer("home/wexl/RadioPhoneBook/book2"));
}

TEST_F(MirrorFromHandlers, NoPeerSiteNoJob)
{
    in_addr self{};
    inet_pton(AF_INET, pairsupport::env("FELDRUND_PAIR_SELF").c_str(), &self);
    pointPeerAt(self.s_addr, 0);
    release("h2");
    ASSERT_EQ(install("h2"), 0);
    writeFile(local_->path("home/wexl/RadioPhoneBook/book3"), "aliases 3");
    makeDirs(peerPath("home/wexl/RadioPhoneBook"));
    char name[] = "book3";
    processor_->initInstallRemoveAliasDBRemote(name, 2);
    ASSERT_TRUE(idle(1000));
    EXPECT_FALSE(onPeer("home/wexl/versions/h2"));
    EXPECT_FALSE(onPeer("home/wexl/RadioPhoneBook/book3"));
    EXPECT_EQ(remove("h2"), 0);
}

TEST_F(PeerMirrorPair, OneDataFileFollowsIntoTheStorageFolder)
{
    // The peer's storage folder does not exist yet: the copy makes it.
    runToEnd({"rm", "-rf", "--", peerPath("home/wexl/DbStorage")}, "/dev/null");
    writeFile(local_->path("home/wexl/DbStorage/cross_mute.data"), std::string("mute\0table", 10));
    mirrorOneFile(peerAddress(), "/home/wexl/DbStorage/cross_mute.data");
    EXPECT_EQ(content(peerPath("home/wexl/DbStorage/cross_mute.data")), std::string("mute\0table", 10));
    // A second copy replaces the first.
    writeFile(local_->path("home/wexl/DbStorage/cross_mute.data"), "v2");
    mirrorOneFile(peerAddress(), "/home/wexl/DbStorage/cross_mute.data");
    EXPECT_EQ(content(peerPath("home/wexl/DbStorage/cross_mute.data")), "v2");
}

// The language pack: a done for file 6 through the processor, installed by
// the configuration-file worker, is followed by its data file and folder on
// the peer, so that the peer's row never names a pack it lacks.
TEST_F(MirrorFromHandlers, AnInstalledLanguagePackFollowsWithItsFolder)
{
    static const char* const packFiles[] = {
        "Main3.twl", "login.twl", "resListW.twl", "timeandDateSettings.twl", "logoff.twl", "changePINNumber.twl",
        "WelcomeWnd.twl", "ActivityLogHist.twl", "menuWnd.twl", "Statistics.twl", "emerStackWnd.twl",
        "DisplaySettings.twl", "LocalSettings.twl", "Versions.twl", "RadioCallersList.twl", "EmerAlert.twl",
        "TetraSearchWnd.twl", "TetraDialWnd.twl", "TRCSearchWnd.twl", "VIPWnd.twl", "TetraPhoneBookWND.twl",
        "UpdatePhoneBookWND.twl", "PagingGroupWND.twl", "PagingWND.twl", "TetraMessagesAndStatusesWnd.twl",
        "ReceivedSDSAndStatusesWnd.twl", "SpeedDialWND.twl", "TetraScanListWnd.twl", "EnterQuitPINWnd.twl"};
    runToEnd({"rm", "-rf", "--", local_->path("home/wexl/DbStorageTmp")}, "/dev/null");
    std::string data(128 + 52, '\0');
    data[19] = 4;
    data[128 + 3] = 9;  // English
    writeFile(local_->path("home/wexl/DbStorageTmp/LanguagePackDataA.data"), data);
    for (const char* name : packFiles)
        writeFile(local_->path(std::string("home/wexl/DbStorageTmp/LanguagePackA/") + name), name);
    writeFile(local_->path("home/wexl/DbStorageTmp/LanguagePackA/OtherLanguage.xml"),
              "<LanguageName value=\"English\"/>\r\n<Version value=\"3\"/>\r\n");
    // The peer still holds a screen file of an older pack.
    writeFile(peerPath("home/wexl/DbStorage/LanguagePackA/Old.twl"), "old");
    chownTree(peerPath("home/wexl/DbStorage"), kWexlUid);

    for (uint8_t operation : {1, 0}) {
        std::vector<char> m(155, 0);
        m[0] = 23, m[1] = 9, m[2] = 6, m[3] = 1;
        m[8] = static_cast<char>(operation);
        m[11] = 6;
        std::memcpy(m.data() + 17, "alice", 5);
        processor_->HandleUpdateSysConfigFile(client_, m.data(), static_cast<unsigned short>(m.size()));
    }
    ASSERT_TRUE(common_->configFileWorker.waitIdle(60000));
    EXPECT_EQ(content(peerPath("home/wexl/DbStorage/LanguagePackDataA.data")), data);
    EXPECT_EQ(treeOf(peerPath("home/wexl/DbStorage/LanguagePackA"), false),
              treeOf(local_->path("home/wexl/DbStorage/LanguagePackA"), false));
    EXPECT_EQ(content(peerPath("home/wexl/DbStorage/LanguagePackA/VIPWnd.twl")), "VIPWnd.twl");
    EXPECT_FALSE(onPeer("home/wexl/DbStorage/LanguagePackA/Old.twl"));
    EXPECT_EQ(db_->getLanguagePackID(), 9u);
    db_->removeLangaugePackFromOMC(0, 0, nullptr);
}

}  // namespace
