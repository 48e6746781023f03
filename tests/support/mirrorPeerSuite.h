// The base of the suites that talk to a real sshd on port 22 of the pair's
// peer address (scripts/lib/pair.sh): one local file root and one peer root
// for the whole suite, sshd started once with startMirrorPeer. Without the
// pair namespaces, root or sshd every test is skipped with the reason.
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

// The system password of the user "wexl" on the peer.
constexpr const char* kMirrorSystemPassword = "Wexl-Sys-Pw-15c";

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
        skipReason_ = startMirrorPeer(*sshd_, peerRoot_, peer_, local_->path("home/wexl/.ssh/id_ed25519"),
                                      kMirrorSystemPassword);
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

    static std::string knownHosts() { return local_->path("home/wexl/.ssh/known_hosts"); }
    static std::string peerPath(const std::string& relative) { return peerRoot_ + "/" + relative; }

    static inline TempTree* local_ = nullptr;
    static inline std::string peerRoot_;
    static inline std::string peer_;
    static inline std::string skipReason_;
    static inline SshdPeer* sshd_ = nullptr;
};

}  // namespace sshdpeer
