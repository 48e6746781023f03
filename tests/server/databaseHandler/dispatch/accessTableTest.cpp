// Who may send what: the kinds a connection holds come from what the server
// recorded about it, and the table admits or refuses each message by them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "CCommonData.h"
#include "ClientData.h"
#include "accessTable.h"

namespace {

using namespace accesstable;

struct KindCase {
    const char* name;
    uint8_t loginKind;
    bool card;
    const char* address;
    uint16_t expected;
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class SenderKinds : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override
    {
        common_.confServerData.ownIp = inet_addr("10.0.0.1");
        // This server is the primary site, 10.0.0.2 the secondary.
        common_.systemParameters.sitesParameters.mainSite.omcIp = inet_addr("10.0.0.1");
        common_.systemParameters.sitesParameters.secondarySite.omcIp = inet_addr("10.0.0.2");
    }
    CCommonData common_;
};

TEST_P(SenderKinds, AreWhatTheServerRecorded)
{
    const KindCase c = GetParam();
    ClientData client(7, inet_addr(c.address));
    client.loginKind = c.loginKind;
    client.connectionId = 70;
    CardData card{};
    card.socket = 7;
    card.connectionId = 70;
    if (c.card) common_.cardsBySocket[7] = &card;
    EXPECT_EQ(senderKinds(client, common_), c.expected) << describe(senderKinds(client, common_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenderKinds,
    ::testing::Values(KindCase{"stranger", ClientData::kNoLogin, false, "10.0.0.9", Anyone},
                      KindCase{"acp", 6, false, "10.0.0.9", Anyone | LoggedInAcp},
                      KindCase{"configTool", 3, false, "10.0.0.9", Anyone | LoggedInConfigTool},
                      KindCase{"dispatcher", 0, false, "10.0.0.9", Anyone | LoggedInDispatcher},
                      KindCase{"csc", 7, false, "10.0.0.9", Anyone | LoggedInCsc},
                      KindCase{"swOnly", 9, false, "10.0.0.9", Anyone | SwOnlyPosition},
                      KindCase{"unknownLoginSource", 8, false, "10.0.0.9", Anyone},
                      KindCase{"card", ClientData::kNoLogin, true, "10.0.0.9", Anyone | Card},
                      // The peer's address without a proven link is anyone's (below).
                      KindCase{"peerAddress", ClientData::kNoLogin, false, "10.0.0.2", Anyone},
                      // Loopback and the own address without root behind them (below).
                      KindCase{"loopback", ClientData::kNoLogin, false, "127.0.0.5", Anyone},
                      KindCase{"ownAddress", ClientData::kNoLogin, false, "10.0.0.1", Anyone}));

// A card is the connection that registered it, not whoever holds its
// descriptor number now: a card recorded for another connection, or for none,
// gives no card's kind.
TEST_F(SenderKinds, ACardOfAnotherConnectionOnTheNumberIsNoCard)
{
    ClientData client(7, inet_addr("10.0.0.9"));
    client.connectionId = 71;
    CardData card{};
    card.socket = 7;
    common_.cardsBySocket[7] = &card;
    for (const uint64_t recorded : {uint64_t{70}, uint64_t{0}}) {
        card.connectionId = recorded;
        EXPECT_EQ(senderKinds(client, common_), Anyone) << "card of connection " << recorded;
    }
    card.connectionId = 71;
    card.socket = -1;
    EXPECT_EQ(senderKinds(client, common_), Anyone) << "a card on no connection";
}

// This host is root on it: a connection from loopback or the server's own
// address is ThisHost only when the kernel named root as the owner of its
// other end at accept (localRoot); any other local account is a stranger,
// and the mark alone makes no remote address this host.
struct HostCase {
    const char* name;
    const char* address;
    bool localRoot;
    uint16_t expected;
    friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class ThisHostKind : public ::testing::TestWithParam<HostCase> {
protected:
    void SetUp() override { common_.confServerData.ownIp = inet_addr("10.0.0.1"); }
    CCommonData common_;
};

TEST_P(ThisHostKind, IsRootOnThisHostOnly)
{
    const HostCase c = GetParam();
    ClientData client(7, inet_addr(c.address));
    client.localRoot = c.localRoot;
    EXPECT_EQ(senderKinds(client, common_), c.expected) << describe(senderKinds(client, common_));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThisHostKind,
                         ::testing::Values(HostCase{"loopbackRoot", "127.0.0.5", true, Anyone | ThisHost},
                                           HostCase{"loopbackOtherAccount", "127.0.0.5", false, Anyone},
                                           HostCase{"ownAddressRoot", "10.0.0.1", true, Anyone | ThisHost},
                                           HostCase{"ownAddressOtherAccount", "10.0.0.1", false, Anyone},
                                           HostCase{"remoteMarkedRoot", "10.0.0.9", true, Anyone}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer is its site address with a link proven by the pair's key, and
// that link is the peer and nothing else (not even anyone: no login, no
// registration on it); the address without the proof is anyone's, and a
// proven link of an address that is no longer the peer's is nobody's.
TEST_F(SenderKinds, ThePeerIsItsAddressWithAProvenLink)
{
    const struct {
        const char* address;
        bool proven;
        uint16_t expected;
    } cases[] = {{"10.0.0.2", true, PeerServer}, {"10.0.0.2", false, Anyone}, {"10.0.0.9", true, 0}};
    for (const auto& c : cases) {
        ClientData client(7, inet_addr(c.address));
        client.peerProven = c.proven;
        EXPECT_EQ(senderKinds(client, common_), c.expected) << c.address << " proven " << c.proven;
    }
}

// Without this server among the sites there is no peer: nobody is the peer.
TEST(SenderKindsWithoutSites, NobodyIsThePeer)
{
    CCommonData common;
    common.confServerData.ownIp = inet_addr("10.0.0.7");
    common.systemParameters.sitesParameters.mainSite.omcIp = inet_addr("10.0.0.1");
    common.systemParameters.sitesParameters.secondarySite.omcIp = inet_addr("10.0.0.2");
    for (const char* address : {"10.0.0.1", "10.0.0.2", "0.0.0.0"}) {
        ClientData client(7, inet_addr(address));
        EXPECT_EQ(senderKinds(client, common) & PeerServer, 0) << address;
    }
}

struct RuleCase {
    uint8_t group;
    uint8_t id;
    uint16_t kinds;
    bool accepted;
};

class AccessRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AccessRules, AdmitOrRefuse)
{
    const RuleCase c = GetParam();
    EXPECT_EQ(mayAccept(c.group, c.id, c.kinds), c.accepted)
        << int(c.group) << "/" << int(c.id) << " from " << describe(c.kinds);
}

constexpr uint16_t Stranger = Anyone;
constexpr uint16_t Acp = Anyone | LoggedInAcp;
constexpr uint16_t Tool = Anyone | LoggedInConfigTool;
constexpr uint16_t Da = Anyone | LoggedInDispatcher;
constexpr uint16_t Csc = Anyone | LoggedInCsc;
constexpr uint16_t Gu = Anyone | Card;
constexpr uint16_t Peer = Anyone | PeerServer;
constexpr uint16_t Local = Anyone | ThisHost;

INSTANTIATE_TEST_SUITE_P(
    Table, AccessRules,
    ::testing::Values(
        // Before anyone is known.
        RuleCase{12, 0, Stranger, true}, RuleCase{11, 24, Stranger, true}, RuleCase{11, 25, Stranger, true},
        RuleCase{11, 26, Stranger, true}, RuleCase{18, 1, Stranger, true}, RuleCase{5, 1, Stranger, true},
        RuleCase{26, 0, Stranger, true}, RuleCase{27, 9, Stranger, true},
        // A stranger gets nothing else.
        RuleCase{15, 2, Stranger, false}, RuleCase{13, 0, Stranger, false}, RuleCase{20, 2, Stranger, false},
        RuleCase{14, 3, Stranger, false}, RuleCase{11, 14, Stranger, false}, RuleCase{3, 21, Stranger, false},
        RuleCase{18, 0, Stranger, false}, RuleCase{18, 2, Stranger, false}, RuleCase{26, 1, Stranger, false},
        RuleCase{200, 0, Stranger, false},
        // The peer server only for its own messages, this host only for maintenance.
        RuleCase{18, 2, Peer, true}, RuleCase{11, 28, Peer, true}, RuleCase{11, 28, Acp, false},
        RuleCase{18, 2, Gu, false}, RuleCase{20, 2, Local, true}, RuleCase{20, 0, Acp, false},
        RuleCase{15, 2, Local, false},
        // Mode changes: a logged-in ACP only.
        RuleCase{18, 0, Acp, true}, RuleCase{18, 0, Tool, false}, RuleCase{18, 0, Gu, false},
        RuleCase{18, 0, Peer, false},
        // Orders and their answers.
        RuleCase{10, 5, Acp, true}, RuleCase{10, 5, Tool, true}, RuleCase{10, 5, Gu, true},
        RuleCase{10, 5, Da, false}, RuleCase{25, 26, Csc, false},
        // Gateway reports.
        RuleCase{11, 14, Gu, true}, RuleCase{11, 14, Acp, false}, RuleCase{7, 8, Gu, true},
        RuleCase{7, 8, Da, false},
        // Changes: administrators only.
        RuleCase{13, 0, Acp, true}, RuleCase{13, 0, Tool, true}, RuleCase{13, 0, Da, false},
        RuleCase{15, 2, Gu, false}, RuleCase{17, 0, Csc, false}, RuleCase{32, 16, Tool, true},
        // The system password: administrators, positions and cards (whose
        // confirmed address the handler checks); not a dispatcher.
        RuleCase{14, 3, Da, false}, RuleCase{14, 3, Gu, true}, RuleCase{14, 3, Peer, false},
        // Anything else: any logged-in client or card.
        RuleCase{3, 21, Da, true}, RuleCase{7, 7, Acp, true}, RuleCase{13, 4, Csc, true},
        RuleCase{19, 0, Gu, true},
        // A workstation card's dispatcher list: the card only.
        RuleCase{12, 10, Gu, true}, RuleCase{12, 11, Gu, true}, RuleCase{12, 10, Da, false},
        RuleCase{12, 11, Acp, false}, RuleCase{12, 1, Stranger, false},
        // A key load and a VOZO activation: an administrator's order or a
        // card's answer; the active key: any logged-in client or card.
        RuleCase{14, 16, Acp, true}, RuleCase{14, 16, Gu, true}, RuleCase{14, 16, Da, false},
        RuleCase{32, 4, Acp, true}, RuleCase{32, 4, Gu, true}, RuleCase{32, 4, Csc, false},
        RuleCase{14, 19, Gu, true}, RuleCase{14, 19, Da, true}, RuleCase{14, 19, Stranger, false},
        // PSTN calls, links and radio patch notices: gateways only; connect
        // requests from any logged-in client.
        RuleCase{8, 13, Gu, true}, RuleCase{8, 14, Acp, false}, RuleCase{8, 17, Da, false},
        RuleCase{0, 19, Gu, true}, RuleCase{0, 19, Acp, false}, RuleCase{0, 19, Da, false},
        RuleCase{0, 19, Anyone | SwOnlyPosition, true}, RuleCase{0, 1, Acp, true}, RuleCase{0, 21, Da, true},
        RuleCase{0, 1, Stranger, false}));

TEST(AccessDescription, NamesEveryKind)
{
    EXPECT_EQ(describe(Anyone), "unidentified");
    EXPECT_EQ(describe(Anyone | LoggedInAcp | Card), "ACP+card");
    EXPECT_EQ(describe(PeerServer | ThisHost), "peer server+this host");
}

}  // namespace
