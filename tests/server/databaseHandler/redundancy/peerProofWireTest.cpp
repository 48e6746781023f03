// The link's proof on the server that accepts the link, through the server's
// threads over real TCP: a connection from the peer site's address gets the
// peer's rights (here: its relayed alarm, 11/28, is stored) only once it
// answered a fresh nonce of this server with the pair's link key, and only
// for frames sealed with that link's keys from then on. Every other path (no
// proof, another address, another key, a recorded proof, a proof without a
// challenge, a proof of the earlier form, a frame not sealed, altered,
// repeated, left out or moved) leaves nothing acted on.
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
    // Sends the peer's alarm on `c` (sealed when `sealed`): true when the
    // server stored it.
    bool relayStored(Connection& c, linkproof::Sealed* sealed = nullptr)
    {
        const long before = alarms(kRelayedCode);
        EXPECT_TRUE(send(c, sealed, relayedAlarm()));
        // A ping after it: once answered, the alarm has been handled.
        EXPECT_TRUE(send(c, sealed, protoclient::modeQuery(MSG_PEER_SERVER)));
        EXPECT_FALSE(nextOf(c, sealed, MSG_GROUP_SWITCH, 1).empty());
        return alarms(kRelayedCode) > before;
    }
    static bool send(Connection& c, linkproof::Sealed* sealed, const Bytes& m)
    {
        return sealed != nullptr ? sealed->send(c, m) : c.sendFrame(m);
    }
    // The next frame of group/id on `c`, opened when `sealed`; empty when
    // none comes (or one fails its check).
    static Bytes nextOf(Connection& c, linkproof::Sealed* sealed, uint8_t group, uint8_t id)
    {
        if (sealed == nullptr) return WireFixture::nextOf(c, group, id);
        for (;;) {
            Bytes m;
            if (sealed->read(c, m, 5000) != protoclient::ReadResult::Frame) return {};
            if (m.size() >= 2 && m[0] == group && m[1] == id) return m;
        }
    }
    using WireFixture::nextOf;

    // Sends a sealed-form challenge with a fresh nonce `own` on `c`; the
    // server's nonce from its answer (which must be 0).
    peerproof::Nonce challenge(Connection& c, peerproof::Nonce& own)
    {
        peerproof::freshNonce(own);
        uint8_t body[PEER_PROOF_NONCE_LEN + 4] = {};
        std::memcpy(body, own.data(), own.size());
        body[PEER_PROOF_NONCE_LEN] = PEER_PROOF_FORM_SEALED;
        EXPECT_TRUE(c.sendFrame(protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER,
                                                     MSG_PEER_SERVER, body, sizeof(body))));
        const Bytes answered = nextOf(c, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE);
        peerproof::Nonce theirs{};
        EXPECT_EQ(answered.size(), sizeof(WEXLPeerChallengeReply));
        if (answered.size() != sizeof(WEXLPeerChallengeReply)) return theirs;
        const auto* reply = reinterpret_cast<const WEXLPeerChallengeReply*>(answered.data());
        EXPECT_EQ(reply->result, 0);
        std::memcpy(theirs.data(), reply->nonce, theirs.size());
        return theirs;
    }
    // How many lines of `log` hold `text`.
    static size_t count(const std::string& log, const std::string& text)
    {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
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
    EXPECT_TRUE(relayStored(peer, &proven.sealed));
    EXPECT_FALSE(relayStored(bare)) << "another connection from the address is still nobody";
    // A second challenge on the proven link is refused by who may send it
    // (a proven link sends only the peer's messages) and leaves it the peer.
    peerproof::Nonce again{};
    peerproof::freshNonce(again);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(proven.sealed.send(peer, protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE,
                                                              MSG_PEER_SERVER, MSG_PEER_SERVER, again.data(),
                                                              again.size())));
    EXPECT_TRUE(relayStored(peer, &proven.sealed));
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("message 18/5 refused from a connection of kind peer server"), std::string::npos) << lines;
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
    const peerproof::Nonce theirs = challenge(c, own);
    const peerproof::Mac right = peerproof::mac(key_, peerproof::Side::Opener, own, theirs, inet_addr(kOwn),
                                                inet_addr(kPeer), peerproof::Form::Sealed);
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

// After the proof every frame must come sealed with that link's key, in
// order: a frame injected on the path, altered, repeated, left out, moved or
// taken from another link ends the link; nothing in it or after it is acted
// on, and one line says why.
TEST_F(PeerProof, EveryFrameAfterTheProofMustBeSealedInOrder)
{
    enum class Tamper { Plain, Altered, Repeated, LeftOut, Moved, FromAnotherLink };
    const struct {
        const char* name;
        Tamper how;
        long stored;  // relayed alarms taken before the failing frame
    } cases[] = {
        {"a plain frame", Tamper::Plain, 0},
        {"an altered frame", Tamper::Altered, 0},
        {"a repeated frame", Tamper::Repeated, 1},
        {"a frame left out", Tamper::LeftOut, 0},
        {"frames moved", Tamper::Moved, 0},
        {"a frame of another link", Tamper::FromAnotherLink, 0},
    };
    const std::string failed = "link from 127.66.0.2 socket";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The other link first: a newer proven link ends the earlier one.
        Connection other;
        linkproof::Opening otherProven;
        if (c.how == Tamper::FromAnotherLink) ASSERT_EQ(open(other, kPeer, key_, &otherProven), 1);
        Connection link;
        linkproof::Opening proven;
        ASSERT_EQ(open(link, kPeer, key_, &proven), 1);
        const long before = alarms(kRelayedCode);
        const Bytes first = proven.sealed.seal(relayedAlarm());
        const Bytes second = proven.sealed.seal(relayedAlarm());
        testing::internal::CaptureStdout();
        switch (c.how) {
        case Tamper::Plain:
            ASSERT_TRUE(link.sendFrame(relayedAlarm()));
            break;
        case Tamper::Altered: {
            Bytes altered = first;
            altered[3] ^= 0x40;
            ASSERT_TRUE(link.sendFrame(altered));
            break;
        }
        case Tamper::Repeated:
            ASSERT_TRUE(link.sendFrame(first));
            ASSERT_TRUE(link.sendFrame(first));
            break;
        case Tamper::LeftOut:
            ASSERT_TRUE(link.sendFrame(second));
            break;
        case Tamper::Moved:
            ASSERT_TRUE(link.sendFrame(second));
            ASSERT_TRUE(link.sendFrame(first));
            break;
        case Tamper::FromAnotherLink:
            ASSERT_TRUE(link.sendFrame(otherProven.sealed.seal(relayedAlarm())));
            break;
        }
        // Whatever comes after it, rightly sealed, is not acted on either.
        link.sendFrame(proven.sealed.seal(relayedAlarm()));
        EXPECT_TRUE(link.waitClosed(5000)) << "the server ends the link";
        const std::string lines = testing::internal::GetCapturedStdout();
        EXPECT_EQ(alarms(kRelayedCode), before + c.stored);
        EXPECT_EQ(count(lines, "failed its check"), 1u) << lines;
        EXPECT_NE(lines.find(failed), std::string::npos) << lines;
    }
    // A new link is formed as before.
    Connection again;
    linkproof::Opening proven;
    ASSERT_EQ(open(again, kPeer, key_, &proven), 1);
    EXPECT_TRUE(relayStored(again, &proven.sealed));
}

// One link of the peer at a time: a newer proven link ends the earlier one,
// so that a relay that kept an abandoned link open cannot have its frames
// acted on later, beside the new link.
TEST_F(PeerProof, ANewLinkOfThePeerEndsItsEarlierOne)
{
    Connection earlier;
    linkproof::Opening first;
    ASSERT_EQ(open(earlier, kPeer, key_, &first), 1);
    const Bytes held = first.sealed.seal(relayedAlarm());  // genuine, in order on its own link
    Connection newer;
    linkproof::Opening second;
    ASSERT_EQ(open(newer, kPeer, key_, &second), 1);
    const long before = alarms(kRelayedCode);
    earlier.sendFrame(held);
    EXPECT_TRUE(earlier.waitClosed(5000)) << "the earlier link is ended";
    EXPECT_TRUE(relayStored(newer, &second.sealed));
    EXPECT_EQ(alarms(kRelayedCode), before + 1) << "only the newer link's alarm";
}

// The proof's state is closed both ways: a proven link neither logs in nor
// registers, and a connection that logged in between the challenge and the
// proof is not taken for the peer.
TEST_F(PeerProof, AProvenLinkIsThePeerAndNothingElse)
{
    exec("insert ignore into wexl_group (group_id, group_name) values (901, 'peer-proof-tests')");
    addUser(9301, "pia", "Secret1!", 901);
    Connection link;
    linkproof::Opening proven;
    ASSERT_EQ(open(link, kPeer, key_, &proven), 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(proven.sealed.send(link, protoclient::login(MSG_PEER_ACP, "pia", "Secret1!")));
    EXPECT_TRUE(relayStored(link, &proven.sealed)) << "still the peer";
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("message 12/0 refused from a connection of kind peer server"), std::string::npos) << lines;
    EXPECT_EQ(number("select count(*) from omc_registration where user_id = 9301"), 0);

    // Challenge, login, proof: the login is served, the proof refused.
    Connection c = connectClient(kPeer);
    peerproof::Nonce own{};
    const peerproof::Nonce theirs = challenge(c, own);
    ASSERT_TRUE(c.sendFrame(protoclient::login(MSG_PEER_ACP, "pia", "Secret1!")));
    expectLoggedIn(c);
    const peerproof::Mac right = peerproof::mac(key_, peerproof::Side::Opener, own, theirs, inet_addr(kOwn),
                                                inet_addr(kPeer), peerproof::Form::Sealed);
    ASSERT_TRUE(c.sendFrame(protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF, MSG_PEER_SERVER,
                                                 MSG_PEER_SERVER, right.data(), right.size())));
    const Bytes taken = nextOf(c, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF);
    ASSERT_EQ(taken.size(), sizeof(WEXLPeerProofReply));
    EXPECT_EQ(static_cast<int8_t>(taken[8]), -84);
    EXPECT_FALSE(relayStored(c));
    removeUsers(9301, 9301);
    exec("delete from wexl_group where group_id = 901");
}

// A server of the release before the sealed link proves the key in the
// earlier form: it is answered in that form, so that it can ask this
// server's mode and follow it during an update, but nothing it sends is
// taken for the peer's.
TEST_F(PeerProof, AnEarlierReleasesProofGetsNoPeersRights)
{
    Connection earlier;
    linkproof::Opening o;
    o.form = peerproof::Form::Earlier;
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(earlier, kPeer, key_, &o), 1);
    EXPECT_EQ(o.result, 0);
    EXPECT_FALSE(relayStored(earlier)) << "its mode query is answered, its relay refused";
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("message 11/28 refused from a connection of kind "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("kind peer server"), std::string::npos) << lines;
}

}  // namespace
