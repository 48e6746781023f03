// SCP sends against a real sshd started on a loopback port with ed25519 keys
// of its own; the test opens and authenticates the libssh2 session itself,
// blocking and non-blocking, as the handlers do.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fileTree.h"
#include "scpSend.h"
#include "sshdPeer.h"
#include "tempTree.h"

namespace {

const unsigned long kLoopback = htonl(INADDR_LOOPBACK);

using testfs::content;

// Every process below `root` (the per-connection sshd processes and their scp).
std::set<pid_t> descendants(pid_t root)
{
    std::set<pid_t> found = {root};
    bool grew = true;
    while (grew) {
        grew = false;
        DIR* proc = opendir("/proc");
        while (const dirent* e = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
            if (pid <= 0 || found.count(pid)) continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (found.count(parent)) {
                found.insert(pid);
                grew = true;
            }
        }
        closedir(proc);
    }
    found.erase(root);
    return found;
}

// The kernel's read position of a descriptor, readable from any thread.
long long filePosition(int fd)
{
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    long long value = 0;
    while (info >> key >> value)
        if (key == "pos:") return value;
    return -1;
}

class ScpAgainstSshd : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0) {
            skipReason_ = "needs root and /usr/sbin/sshd";
            return;
        }
        tree_ = new TempTree;
        dir_ = tree_->path("ssh");
        tree_->dir("ssh");
        tree_->dir("remote");
        tree_->dir("local");
        if (!sshdpeer::authorizeNewKey(dir_ + "/client", dir_ + "/authorized_keys")) {
            skipReason_ = "ssh-keygen failed";
            return;
        }
        SshdPeer::Options options;
        options.dir = dir_;
        options.authorizedKeysFile = dir_ + "/authorized_keys";
        options.passwordLogin = false;
        options.permitRootLogin = "prohibit-password";
        sshd_ = new SshdPeer;
        skipReason_ = sshd_->start(options);
        port_ = sshd_->port();
        std::ofstream(dir_ + "/known_hosts") << sshd_->knownHostsLine();
        if (skipReason_.empty()) libssh2_init(0);
    }
    static void TearDownTestSuite()
    {
        delete sshd_;
        sshd_ = nullptr;
        delete tree_;
        tree_ = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }
    void TearDown() override { closeSession(); }

    // Connects, shakes hands, checks the host key against known_hosts and logs
    // in with the client key; `fd` moves the socket to that descriptor first.
    void openSession(bool blocking, int fd = -1)
    {
        ASSERT_EQ(initsocket(sock_, port_, kLoopback), 0);
        if (fd >= 0) {
            ASSERT_EQ(dup2(sock_, fd), fd);
            close(sock_);
            sock_ = fd;
        }
        session_ = libssh2_session_init();
        ASSERT_NE(session_, nullptr);
        libssh2_session_set_blocking(session_, blocking ? 1 : 0);
        int rc;
        while ((rc = libssh2_session_handshake(session_, sock_)) == LIBSSH2_ERROR_EAGAIN) Waitsocket(sock_, session_);
        ASSERT_EQ(rc, 0);

        LIBSSH2_KNOWNHOSTS* known = libssh2_knownhost_init(session_);
        ASSERT_EQ(libssh2_knownhost_readfile(known, (dir_ + "/known_hosts").c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH), 1);
        size_t keyLength = 0;
        int keyType = 0;
        const char* key = libssh2_session_hostkey(session_, &keyLength, &keyType);
        ASSERT_NE(key, nullptr);
        const int check = libssh2_knownhost_checkp(known, "127.0.0.1", port_, key, keyLength,
                                                   LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, nullptr);
        libssh2_knownhost_free(known);
        ASSERT_EQ(check, LIBSSH2_KNOWNHOST_CHECK_MATCH);

        const std::string user = getpwuid(geteuid())->pw_name;
        while ((rc = libssh2_userauth_publickey_fromfile_ex(session_, user.c_str(), static_cast<unsigned>(user.size()),
                                                             (dir_ + "/client.pub").c_str(),
                                                             (dir_ + "/client").c_str(), "")) == LIBSSH2_ERROR_EAGAIN)
            Waitsocket(sock_, session_);
        ASSERT_EQ(rc, 0);
    }
    void closeSession()
    {
        if (session_ != nullptr) {
            // A stalled peer must not hold the free: the connection goes first.
            shutdown(sock_, SHUT_RDWR);
            libssh2_session_free(session_);
            session_ = nullptr;
        }
        if (sock_ >= 0) close(sock_);
        sock_ = -1;
    }

    // A local file of `size` bytes with a byte pattern and the given mode.
    std::string localFile(const std::string& name, size_t size, mode_t mode)
    {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) >> 3);
        tree_->file(name, data);
        chmod(tree_->path(name).c_str(), mode);
        return tree_->path(name);
    }

    // Sends that are not about the wait itself allow a minute: on a loaded
    // machine the peer's scp process can take longer than the production
    // wait to start.
    int send(const std::string& local, const std::string& remote, int waitMs = 60000)
    {
        FILE* file = fopen(local.c_str(), "rb");
        if (file == nullptr) return -1000;
        const int rc = SCPSend(sock_, session_, remote.c_str(), local.c_str(), file, waitMs);
        fclose(file);
        return rc;
    }

    static TempTree* tree_;
    static std::string dir_;
    static std::string skipReason_;
    static int port_;
    static SshdPeer* sshd_;
    int sock_ = -1;
    LIBSSH2_SESSION* session_ = nullptr;
};

TempTree* ScpAgainstSshd::tree_ = nullptr;
std::string ScpAgainstSshd::dir_;
std::string ScpAgainstSshd::skipReason_;
int ScpAgainstSshd::port_ = 0;
SshdPeer* ScpAgainstSshd::sshd_ = nullptr;

TEST_P(ScpAgainstSshd, AFileArrivesIdenticalWithItsModeBits)
{
    openSession(GetParam());
    const std::string local = localFile("local/release.bin", 3089, 0640);
    const std::string remote = tree_->path("remote/release-") + (GetParam() ? "b" : "n") + ".bin";
    EXPECT_GT(send(local, remote), 0);
    EXPECT_EQ(content(remote), content(local));
    struct stat st;
    ASSERT_EQ(stat(remote.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_P(ScpAgainstSshd, AnEmptyFileGivesZero)
{
    openSession(GetParam());
    const std::string local = localFile("local/empty.bin", 0, 0644);
    const std::string remote = tree_->path("remote/empty-") + (GetParam() ? "b" : "n") + ".bin";
    EXPECT_EQ(send(local, remote), 0);
    struct stat st;
    ASSERT_EQ(stat(remote.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_P(ScpAgainstSshd, ARemoteFolderThatDoesNotExistGivesMinusOne)
{
    openSession(GetParam());
    const std::string local = localFile("local/small.bin", 100, 0644);
    EXPECT_EQ(send(local, tree_->path("remote/none/small.bin")), -1);
}

// Many blocks and packets: a non-blocking session is answered "would block"
// while the channel opens, flows and closes, and waits on the socket each time.
TEST_P(ScpAgainstSshd, AFileOfManyBlocksGoesThroughTheWaits)
{
    openSession(GetParam());
    const std::string local = localFile("local/large.bin", 512 * 1024 + 5, 0600);
    const std::string remote = tree_->path("remote/large-") + (GetParam() ? "b" : "n") + ".bin";
    EXPECT_GT(send(local, remote), 0);
    EXPECT_TRUE(content(remote) == content(local));
    unlink(remote.c_str());
}

// The channel opens but the peer cannot write the data (a full device): the
// peer's scp ends with an error status and the send reports a failure.
TEST_P(ScpAgainstSshd, APeerThatCannotWriteTheFileFailsTheSend)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    openSession(GetParam());
    const std::string local = localFile("local/full.bin", 100000, 0644);
    EXPECT_LT(send(local, "/dev/full"), 0);
}

// The peer stops answering in the middle of a send: the send ends with an
// error after the wait without progress, and the caller's settings and
// socket are left as they were.
TEST_P(ScpAgainstSshd, APeerThatStopsMidSendEndsTheSendWithAnError)
{
    openSession(GetParam());
    const std::string local = tree_->path("local/huge.bin");
    {
        const int fd = open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(ftruncate(fd, 256LL * 1024 * 1024), 0);  // sparse: no disk, no time
        close(fd);
    }
    FILE* file = fopen(local.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::set<pid_t> stopped;
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        // Stop the connection's sshd processes once the data flows.
        while (!done && filePosition(fileno(file)) < 1024 * 1024) std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (pid_t pid : descendants(sshd_->pid())) {
            kill(pid, SIGSTOP);
            stopped.insert(pid);
        }
    });
    const long timeoutBefore = libssh2_session_get_timeout(session_);
    // On a loaded machine the peer's scp can take longer than the wait to
    // start: a channel that did not open (nothing read) is tried again.
    int rc = -1;
    for (int attempt = 0; attempt < 5 && rc == -1 && filePosition(fileno(file)) == 0; ++attempt)
        rc = SCPSend(sock_, session_, tree_->path("remote/huge.bin").c_str(), local.c_str(), file, 8000);
    done = true;
    stopper.join();
    const long long sent = filePosition(fileno(file));
    fclose(file);
    EXPECT_EQ(rc, LIBSSH2_ERROR_TIMEOUT);
    EXPECT_LT(sent, 256LL * 1024 * 1024);
    EXPECT_EQ(libssh2_session_get_timeout(session_), timeoutBefore);
    EXPECT_EQ(libssh2_session_get_blocking(session_), GetParam() ? 1 : 0);
    EXPECT_NE(fcntl(sock_, F_GETFD), -1);
    for (pid_t pid : stopped) kill(pid, SIGCONT);
    closeSession();
    unlink(tree_->path("remote/huge.bin").c_str());
}

INSTANTIATE_TEST_SUITE_P(Sessions, ScpAgainstSshd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "blocking" : "nonBlocking");
                         });

// A descriptor far above 1024 (and above 10240) is waited on like any other
// and stays the caller's.
TEST_F(ScpAgainstSshd, AHighDescriptorIsWaitedOnAndKept)
{
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr int kHigh = 10300;
    if (limit.rlim_cur <= kHigh) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHigh + 1);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur <= kHigh) GTEST_SKIP() << "descriptor limit too low";
    openSession(false, kHigh);
    const std::string local = localFile("local/high.bin", 64 * 1024, 0644);
    const std::string remote = tree_->path("remote/high.bin");
    EXPECT_GT(send(local, remote), 0);
    EXPECT_TRUE(content(remote) == content(local));
    EXPECT_NE(fcntl(kHigh, F_GETFD), -1);
    unlink(remote.c_str());
}

// Descriptor 0 is a socket like any other.
TEST_F(ScpAgainstSshd, DescriptorZeroIsAValidSocket)
{
    const int savedStdin = dup(0);
    close(0);
    int sock = -1;
    const int rc = initsocket(sock, port_, kLoopback);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sock, 0);
    if (sock >= 0) close(sock);
    dup2(savedStdin, 0);
    close(savedStdin);
}

TEST(InitSocket, AFailedConnectClosesTheSocket)
{
    int sock = 12345;
    const int port = sshdpeer::freePort("127.0.0.1");  // nothing listens there
    const int before = dup(1);    // the next free descriptor
    close(before);
    EXPECT_EQ(initsocket(sock, port, htonl(INADDR_LOOPBACK)), -1);
    EXPECT_EQ(sock, -1);
    const int after = dup(1);  // the failed socket's descriptor was given back
    EXPECT_EQ(after, before);
    close(after);
}

}  // namespace
