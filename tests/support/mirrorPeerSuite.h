// The base of the suites that talk to a real sshd on port 22 of the pair's
// peer address (scripts/lib/pair.sh): one local file root and one peer root
// for the whole suite, sshd started once with startMirrorPeer (root by the
// pair's key pair only; its host key in the local known-hosts file). Without
// the pair namespaces, root or sshd every test is skipped with the reason.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "childProcess.h"
#include "pairSupport.h"
#include "sshdPeer.h"
#include "tempTree.h"

namespace sshdpeer {

class MirrorPeerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        peer_ = pairsupport::env("FELDRUND_PAIR_PEER");
        if (peer_.empty() || pairsupport::peerNamespace().empty() || geteuid() != 0 ||
            access("/usr/sbin/sshd", X_OK) != 0) {
            skipReason_ = "needs scripts/lib/pair.sh, root and /usr/sbin/sshd";
            return;
        }
        local_ = new TempTree;  // FELDRUND_ROOT of this side
        peerRoot_ = makePeerRoot();
        if (peerRoot_.empty()) {
            skipReason_ = "no peer root";
            return;
        }
        sshd_ = new SshdPeer;
        skipReason_ = startMirrorPeer(*sshd_, peerRoot_, peer_, local_->root());
    }
    static void TearDownTestSuite()
    {
        delete sshd_;
        sshd_ = nullptr;
        delete local_;
        local_ = nullptr;
        if (!peerRoot_.empty()) testproc::runToEnd({"rm", "-rf", "--", peerRoot_}, "/dev/null");
        peerRoot_.clear();
        skipReason_.clear();
    }
    void SetUp() override
    {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }

    static std::string knownHosts() { return knownHostsFile(local_->root()); }
    // The line that names the peer's host key; the sshd's log.
    static std::string knownHostsLine() { return sshd_->knownHostsLine(); }
    static std::string peerPath(const std::string& relative) { return peerRoot_ + "/" + relative; }

    static inline TempTree* local_ = nullptr;
    static inline std::string peerRoot_;
    static inline std::string peer_;
    static inline std::string skipReason_;
    static inline SshdPeer* sshd_ = nullptr;
};

}  // namespace sshdpeer
