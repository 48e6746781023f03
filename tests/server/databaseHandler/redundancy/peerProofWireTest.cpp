// The link's proof on the server that accepts the link, through the server's
// threads over real TCP: a connection from the peer site's address gets the
// peer's rights (here: its relayed alarm, 11/28, is stored) only once it
// answered a fresh nonce of this server with the pair's link key. Every other
// path (no proof, another address, another key, a recorded proof, a proof
// without a challenge) leaves it a stranger.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "linkProof.h"
#include "msgAlarm.h"
#include "msgPeerProof.h"
#include "peerProof.h"
#include "tempTree.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr const char* kOwn = "127.66.0.1";
constexpr const char* kPeer = "127.66.0.2";
constexpr const char* kStranger = "127.66.0.9";
constexpr int kRelayedCode = 1040;

// The peer's relayed alarm (11/28).
Bytes relayedAlarm()
{
    WEXLAlarmsMsg alarm{};
    alarm.alarmNum = htons(kRelayedCode);
    alarm.alarmLevel = 1;
    alarm.failureSrc = 3;
    const char comment[] = "relayed by the peer";
    std::memcpy(alarm.comment, comment, sizeof(comment));
    alarm.commentLen = htons(sizeof(comment));
    const size_t length = ALARM_FIXED_LEN + sizeof(comment);
    return protoclient::message(MSG_GROUP_INDICATIONS, 28, MSG_PEER_SERVER, MSG_PEER_SERVER,
                                reinterpret_cast<const uint8_t*>(&alarm) + sizeof(WEXLCHeader),
                                length - sizeof(WEXLCHeader));
}

class PeerProof : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        key_ = linkproof::installKey(files_.root());
        onHandler([this] {
            common_.confServerData.ownIp = inet_addr(kOwn);
            common_.systemParameters.sitesParameters.mainSite.omcIp = inet_addr(kOwn);
            common_.systemParameters.sitesParameters.secondarySite.omcIp = inet_addr(kPeer);
        });
    }

    // A connection from `source` that opens the link with `key`.
    int open(Connection& c, const std::string& source, const peerproof::Key& key, linkproof::Opening* o = nullptr)
    {
        c = connectClient(source);
        return linkproof::open(c, key, inet_addr(kOwn), inet_addr(source.c_str()), o);
    }
    // Sends the peer's alarm on `c`: true when the server stored it.
    bool relayStored(Connection& c)
    {
        const long before = alarms(kRelayedCode);
        EXPECT_TRUE(c.sendFrame(relayedAlarm()));
        // A ping after it: once answered, the alarm has been handled.
        EXPECT_TRUE(c.sendFrame(protoclient::modeQuery(MSG_PEER_SERVER)));
        EXPECT_FALSE(nextOf(c, MSG_GROUP_SWITCH, 1).empty());
        return alarms(kRelayedCode) > before;
    }

    TempTree files_;
    peerproof::Key key_{};
};

TEST_F(PeerProof, OnlyAProvenLinkFromThePeersAddressGetsThePeersRights)
{
    // Not proven: the peer's address alone is anyone's.
    Connection bare = connectClient(kPeer);
    EXPECT_FALSE(relayStored(bare));

    // Another pair's key: the server's answer does not check, and a
    // pretender that proves with its own key anyway is refused.
    peerproof::Key other{};
    peerproof::freshNonce(other);
    Connection pretender;
    linkproof::Opening anyway;
    anyway.checkAnswer = false;
    EXPECT_EQ(open(pretender, kPeer, other, &anyway), 0);
    EXPECT_EQ(anyway.result, -84);
    EXPECT_FALSE(relayStored(pretender));

    // The right key from another address: not even answered with a nonce.
    Connection elsewhere;
    linkproof::Opening refused;
    EXPECT_EQ(open(elsewhere, kStranger, key_, &refused), 0);
    EXPECT_EQ(refused.result, -84);
    EXPECT_FALSE(relayStored(elsewhere));

    // The peer: proven both ways, and its relay is taken.
    Connection peer;
    linkproof::Opening proven;
    EXPECT_EQ(open(peer, kPeer, key_, &proven), 1);
    EXPECT_EQ(proven.result, 0);
    EXPECT_TRUE(relayStored(peer));
    EXPECT_FALSE(relayStored(bare)) << "another connection from the address is still nobody";
    // A second challenge on the proven link is refused and leaves it the peer.
    peerproof::Nonce again{};
    peerproof::freshNonce(again);
    ASSERT_TRUE(peer.sendFrame(protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER,
                                                    MSG_PEER_SERVER, again.data(), again.size())));
    const Bytes secondAnswer = nextOf(peer, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE);
    ASSERT_EQ(secondAnswer.size(), sizeof(WEXLPeerChallengeReply));
    EXPECT_EQ(static_cast<int8_t>(secondAnswer[8]), -84);
    EXPECT_TRUE(relayStored(peer));
    EXPECT_EQ(text("select alarm_description from wexl_alarms where alarm_type = " + std::to_string(kRelayedCode)),
              "relayed by the peer");

    // A recording of that proof, sent after a fresh challenge of its own, is
    // refused: the server's nonce changed.
    Connection replayer;
    linkproof::Opening replay;
    replay.replay = &proven.proof;
    EXPECT_EQ(open(replayer, kPeer, key_, &replay), 0);
    EXPECT_EQ(replay.result, -84);
    EXPECT_FALSE(relayStored(replayer));

    // A proof with no challenge before it: refused too.
    Connection unasked = connectClient(kPeer);
    ASSERT_TRUE(unasked.sendFrame(proven.proof));
    const Bytes answer = nextOf(unasked, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF);
    ASSERT_EQ(answer.size(), sizeof(WEXLPeerProofReply));
    EXPECT_EQ(static_cast<int8_t>(answer[8]), -84);
    EXPECT_FALSE(relayStored(unasked));
}

// One challenge, one try: a wrong proof ends the challenge, and the right
// proof sent after it on the same connection is refused.
TEST_F(PeerProof, AWrongProofEndsItsChallenge)
{
    Connection c = connectClient(kPeer);
    peerproof::Nonce own{};
    peerproof::freshNonce(own);
    ASSERT_TRUE(c.sendFrame(protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER,
                                                 MSG_PEER_SERVER, own.data(), own.size())));
    const Bytes answered = nextOf(c, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE);
    ASSERT_EQ(answered.size(), sizeof(WEXLPeerChallengeReply));
    const auto* body = reinterpret_cast<const WEXLPeerChallengeReply*>(answered.data());
    ASSERT_EQ(body->result, 0);
    peerproof::Nonce theirs{};
    std::memcpy(theirs.data(), body->nonce, theirs.size());
    const peerproof::Mac right =
        peerproof::mac(key_, peerproof::Side::Opener, own, theirs, inet_addr(kOwn), inet_addr(kPeer));
    peerproof::Mac wrongMac = right;
    wrongMac[0] ^= 1;
    const peerproof::Mac wrong = wrongMac;
    for (const peerproof::Mac* mac : {&wrong, &right}) {
        ASSERT_TRUE(c.sendFrame(protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF, MSG_PEER_SERVER,
                                                     MSG_PEER_SERVER, mac->data(), mac->size())));
        const Bytes taken = nextOf(c, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF);
        ASSERT_EQ(taken.size(), sizeof(WEXLPeerProofReply));
        EXPECT_EQ(static_cast<int8_t>(taken[8]), -84);
    }
    EXPECT_FALSE(relayStored(c));
}

// Without a link key this server cannot tell its peer: it proves nobody.
TEST_F(PeerProof, WithoutALinkKeyNobodyIsThePeer)
{
    ASSERT_EQ(unlink(files_.path(std::string(peerproof::kLinkKeyFile).substr(1)).c_str()), 0);
    Connection c;
    linkproof::Opening o;
    EXPECT_EQ(open(c, kPeer, key_, &o), 0);
    EXPECT_EQ(o.result, -84);
    EXPECT_FALSE(relayStored(c));
}

}  // namespace
