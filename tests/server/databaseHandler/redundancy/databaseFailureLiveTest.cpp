// The database-failure replies of connections, gateway cards and clients'
// live requests, with the server's threads in this process over real TCP and
// the handler on a MariaDB of the test's own: in an outage each request is
// answered with its failure code within seconds (on an active server and on
// a standby), a request that meets a stale session after a restart is
// answered once, and a statement the database refuses fails a card's
// registration with the card's refusal.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "databaseOutageFixture.h"
#include "linkProof.h"
#include "liveModel.h"
#include "tempTree.h"
#include "wireAccess.h"

namespace {

using namespace threadsfixture;
using namespace outagefixture;

constexpr size_t kNoResult = SIZE_MAX;
constexpr int kAnswerMs = 5000;
constexpr uint16_t kCard = 7;
constexpr uint8_t kDa = 0;

inline wire::Reader in(const Bytes& m) { return wire::Reader(m.data(), m.size()); }
inline wire::Writer out(Bytes& m) { return wire::Writer(m.data(), m.size()); }

// A zeroed message of `length` bytes with its header.

// The short connect (21) or disconnect (20) of `user` with `password`, no resources.
Bytes shortCommand(uint8_t id, const std::string& user, const std::string& password)
{
    Bytes m = frame(192, 0, id, kAcp);
    out(m).text(15, 16, user);
    out(m).text(31, 16, password);
    return m;
}

// A text from a phone, as a card's modem passes it on.
Bytes receivedText(const std::string& text)
{
    Bytes m = frame(281, 0, 23, kDa);
    out(m).text(118, 20, "5551234");
    out(m).text(138, 141, text);
    return m;
}

// The short mode message 18/id asking for `mode`.
Bytes modeMessage(uint8_t id, uint8_t mode)
{
    Bytes m = frame(20, 18, id, kAcp);
    m[13] = mode;
    return m;
}

Bytes cardRegistration(uint16_t card)
{
    protoclient::CardRegistration reg;
    reg.card = card;
    reg.psap = "P4090";
    return protoclient::cardRegistration(reg);
}

bool contains(const Bytes& m, const std::string& text)
{
    return std::search(m.begin(), m.end(), text.begin(), text.end()) != m.end();
}

// Who sends a case's request.
enum class From { Acp, Card, Peer, Fresh };

// A request and the reply it must get: group/id, the signed byte at
// `resultAt` (kNoResult: none), the length (0: any) and what else to check.
struct Case {
    const char* name;
    From from;
    Bytes message;
    uint8_t group;
    uint8_t id;
    size_t resultAt;
    int result;
    size_t length;
    std::function<void(const Bytes&)> check;
};

class LiveFailures : public DatabaseOutage {
protected:
    // An ACP logged in as a state administrator, its download read.
    Connection loggedInAcp()
    {
        addUser(611, "olga", "Secret1!");
        Connection c = connectClient();
        EXPECT_EQ(login(c, "olga", "Secret1!"), 0);
        EXPECT_FALSE(nextOf(c, 3, 22).empty());
        return c;
    }
    // A connection the server holds as card `id`'s, entered on the handler thread.
    Connection registeredCard(uint16_t id)
    {
        Connection c = connectClient();
        const int sock = serverSocketOf(c);
        uint64_t connection = 0;
        {
            CTimedLockGuard guard(common_.clientMapLock);
            connection = common_.clientMap[sock].connectionId;
        }
        handler_->runOnThread([&] {
            CardData& card = insertCard(htons(id), common_.cardMap);
            card.onlineStatus = 1;
            card.socket = sock;
            card.connectionId = connection;
            common_.cardsBySocket[sock] = &card;
            common_.cardSockets.insert(sock);
        });
        return c;
    }
    // Sends each case's request and expects its reply within kAnswerMs.
    // The peer's link (`peer`) is sealed with `peerSeal`.
    void expectAnswered(std::vector<Case>& cases, Connection& acp, Connection& card, Connection* peer = nullptr,
                        linkproof::Sealed* peerSeal = nullptr)
    {
        for (Case& k : cases) {
            Connection fresh;
            Connection* c = &acp;
            if (k.from == From::Card) c = &card;
            if (k.from == From::Peer) c = peer;
            if (k.from == From::Fresh) {
                fresh = connectClient();
                c = &fresh;
            }
            ASSERT_NE(c, nullptr) << k.name;
            const long long start = monotonicMs();
            Bytes reply;
            if (k.from == From::Peer && peerSeal != nullptr) {
                ASSERT_TRUE(peerSeal->send(*c, k.message)) << k.name;
                const auto until = monotonicMs() + kAnswerMs + 1000;
                Bytes m;
                while (reply.empty() && peerSeal->read(*c, m, static_cast<int>(std::max(0LL, until - monotonicMs()))) ==
                                            protoclient::ReadResult::Frame)
                    if (m.size() >= 2 && m[0] == k.group && m[1] == k.id) reply = m;
            } else {
                ASSERT_TRUE(c->sendFrame(k.message)) << k.name;
                reply = nextOf(*c, k.group, k.id, kAnswerMs + 1000);
            }
            const long long took = monotonicMs() - start;
            if (reply.empty()) {
                ADD_FAILURE() << k.name << ": no " << int(k.group) << "/" << int(k.id);
                continue;
            }
            EXPECT_LT(took, kAnswerMs) << k.name;
            if (k.length != 0) {
                EXPECT_EQ(reply.size(), k.length) << k.name;
            }
            if (k.resultAt != kNoResult) {
                ASSERT_GT(reply.size(), k.resultAt) << k.name;
                EXPECT_EQ(static_cast<int8_t>(reply[k.resultAt]), k.result) << k.name;
            }
            if (k.check) k.check(reply);
        }
    }
};

TEST_F(LiveFailures, InAnOutageAnActiveServerAnswersEachRequestWithItsFailureCode)
{
    Connection acp = loggedInAcp();
    Connection card = registeredCard(kCard);
    ASSERT_TRUE(database_->stop()) << database_->error();

    const auto noPassword = [](const Bytes& m) {
        EXPECT_FALSE(contains(m, "Secret1!"));
        EXPECT_EQ(in(m).text(31, 16), "");
    };
    std::vector<Case> cases = {
        // The user of a short disconnect is read from the database.
        {"short disconnect", From::Acp, shortCommand(20, "olga", "Secret1!"), 0, 20, 90, -2, 192, noPassword},
        // The short connect's user check answers its own failure.
        {"short connect", From::Acp, shortCommand(21, "olga", "Secret1!"), 0, 21, 90, -2, 192, noPassword},
        {"received text", From::Card, receivedText("mb#l#olga#Secret1!"), 0, 23, kNoResult, 0, 281,
         [](const Bytes& m) {
             EXPECT_EQ(in(m).text(138, 141).rfind("ERROR: ", 0), 0u) << in(m).text(138, 141);
             EXPECT_FALSE(contains(m, "Secret1!"));
         }},
        // A card whose registration fails is refused and registers again later.
        {"card registration", From::Fresh, cardRegistration(kCard), 5, 10, kNoResult, 0, 9, nullptr},
        {"alarm history", From::Acp, frame(40, 11, 15, kAcp), 11, 15, 8, -2, 40, nullptr},
        {"active system information", From::Acp, frame(8, 11, 20, kAcp), 11, 20, 8, -2, 313, nullptr},
        {"gateway versions", From::Acp, frame(25, 11, 21, kAcp), 11, 21, 8, -2, 25, nullptr},
        // Its handler answers a failed read with an empty list.
        {"connected users", From::Acp, frame(8, 12, 5, kAcp), 12, 5, 8, 0, 9, nullptr},
    };
    expectAnswered(cases, acp, card);

    // A text that does not parse may come from any number: not answered.
    ASSERT_TRUE(card.sendFrame(receivedText("hello")));
    EXPECT_TRUE(nextOf(card, 0, 23, 1000).empty());

    ASSERT_TRUE(database_->restart()) << database_->error();
    ASSERT_TRUE(acp.sendFrame(shortCommand(20, "olga", "Secret1!")));
    const Bytes served = nextOf(acp, 0, 20);
    ASSERT_EQ(served.size(), 192u);
    EXPECT_EQ(static_cast<int8_t>(served[90]), 0) << "served once the database is back";
}

TEST_F(LiveFailures, InAnOutageAStandbyAnswersFromWhatItHolds)
{
    // This server is the main site; the peer server speaks from 127.0.0.2.
    common_.confServerData.ownIp = inet_addr("127.0.0.3");
    common_.systemParameters.sitesParameters.mainSite.omcIp = inet_addr("127.0.0.3");
    common_.systemParameters.sitesParameters.secondarySite.omcIp = inet_addr("127.0.0.2");
    Connection acp = loggedInAcp();
    Connection card = registeredCard(kCard);
    // The peer's link, proven with the pair's key.
    TempTree files;
    const peerproof::Key key = linkproof::installKey(files.root());
    Connection peer = connectClient("127.0.0.2");
    linkproof::Opening opening;
    ASSERT_EQ(linkproof::open(peer, key, inet_addr("127.0.0.3"), inet_addr("127.0.0.2"), &opening), 1);
    common_.confServerData.siteMode = 0;
    ASSERT_TRUE(database_->stop()) << database_->error();

    const auto standbyMode = [](const Bytes& m) {
        EXPECT_EQ(m[12], 1) << "site type";
        EXPECT_EQ(m[13], 0) << "site mode";
    };
    Bytes parameters = frame(10, 5, 21, kAcp);
    parameters[9] = 0x5a;
    std::vector<Case> cases = {
        {"mode query", From::Acp, modeMessage(1, 0), 18, 1, 19, -2, 56, standbyMode},
        {"mode change", From::Acp, modeMessage(0, 1), 18, 0, 19, -2, 20, nullptr},
        {"peer's mode", From::Peer, modeMessage(2, 0), 18, 2, 19, -2, 20, nullptr},
        {"system parameters", From::Acp, parameters, 5, 21, 8, -2, 0,
         [](const Bytes& m) { EXPECT_EQ(m[9], 0x5a) << "the request's byte 9"; }},
        {"card registration", From::Fresh, cardRegistration(kCard), 5, 10, kNoResult, 0, 9, nullptr},
        // A gateway's request on a standby is answered with the mode.
        {"conference create from a card", From::Card, frame(1514, 1, 1, kDa), 18, 0, 19, -2, 56, standbyMode},
    };
    expectAnswered(cases, acp, card, &peer, &opening.sealed);
    ASSERT_TRUE(database_->restart()) << database_->error();
}

// An active server cannot record a switch to standby while its database is
// down, and the next start would take the role from that record: the switch
// is answered as failed, with no alarm, and the server stays active with a
// writable database.
TEST_F(LiveFailures, InAnOutageASwitchToStandbyIsAnsweredAsFailedAndTheServerStaysActive)
{
    // This server is the main site and has no peer.
    common_.confServerData.ownIp = inet_addr("127.0.0.3");
    common_.systemParameters.sitesParameters.mainSite.omcIp = inet_addr("127.0.0.3");
    common_.systemParameters.sitesParameters.mainSite.activestatus = 1;
    common_.confServerData.switchTime = htonl(1700000000u);
    Connection acp = loggedInAcp();
    ASSERT_TRUE(database_->stop()) << database_->error();

    ASSERT_TRUE(acp.sendFrame(modeMessage(0, 0)));
    Bytes reply;
    bool alarmed = false;
    for (Bytes m; reply.empty() && acp.readFrame(m, kAnswerMs + 1000) == protoclient::ReadResult::Frame;) {
        if (m.size() >= 2 && m[0] == 11 && m[1] == 14) alarmed = true;
        if (m.size() >= 2 && m[0] == 18 && m[1] == 0) reply = m;
    }
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(static_cast<int8_t>(reply[19]), -2);
    EXPECT_FALSE(alarmed) << "no alarm says standby";
    EXPECT_EQ(common_.confServerData.siteMode, 1);
    EXPECT_EQ(ntohl(common_.confServerData.switchTime), 1700000000u);
    EXPECT_EQ(common_.systemParameters.sitesParameters.mainSite.activestatus, 1);

    ASSERT_TRUE(database_->restart()) << database_->error();
    mysqlpp::Connection back(true);
    wexldb::connectPinned(back, "wexl", database_->socket(), "root", "");
    EXPECT_EQ(std::string(back.query("select @@global.read_only").store()[0][0].c_str()), "0");
}

TEST_F(LiveFailures, ARequestThatMeetsAStaleSessionIsAnsweredOnce)
{
    // The database restarts between two requests: the next one fails on the
    // dead session, runs again on a new one and is answered by that run only.
    Connection acp = loggedInAcp();
    ASSERT_TRUE(database_->stop()) << database_->error();
    ASSERT_TRUE(database_->restart()) << database_->error();
    ASSERT_TRUE(acp.sendFrame(frame(8, 11, 20, kAcp)));
    const Bytes reply = nextOf(acp, 11, 20);
    ASSERT_EQ(reply.size(), 313u);
    EXPECT_NE(static_cast<int8_t>(reply[8]), -2);
    EXPECT_TRUE(nextOf(acp, 11, 20, 1000).empty()) << "a second answer";
}

TEST_F(LiveFailures, AStatementTheDatabaseRefusesFailsARegistrationWithTheCardsRefusal)
{
    // Card 7 is stored, confirmed at the test's address, without a name: its
    // registration names it, which a read-only database refuses (1290).
    for (const char* sql :
         {"insert ignore into region (region_id, region_name, state_id) values (4090, 'R4090', 1)",
          "insert ignore into county (county_id, county_name, region_id) values (4090, 'C4090', 4090)",
          "insert ignore into psap (psap_id, psap_name, county_id) values (4090, 'P4090', 4090)",
          "insert ignore into organization (org_id, org_name) values (4090, 'O4090')",
          "delete from wexl_card where card_id=7",
          "insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values "
          "(7, '10.0.0.7', '127.0.0.1', '', 4090, 4090)"})
        root_.query(sql).exec();
    handler_->runOnThread([&] {
        CardData& card = insertCard(htons(kCard), common_.cardMap);
        std::strcpy(card.psapName, "P4090");
    });
    root_.query("set global read_only=1").exec();
    ::testing::internal::CaptureStderr();
    Connection gu = connectClient();
    const long long start = monotonicMs();
    const bool sent = gu.sendFrame(cardRegistration(kCard));
    const Bytes refusal = nextOf(gu, 5, 10, kAnswerMs + 1000);
    const long long took = monotonicMs() - start;
    const std::string err = ::testing::internal::GetCapturedStderr();
    root_.query("set global read_only=0").exec();
    root_.query("delete from wexl_card where card_id=7").exec();

    ASSERT_TRUE(sent);
    EXPECT_EQ(refusal.size(), 9u);
    EXPECT_LT(took, kAnswerMs);
    // The naming was refused, and nothing was written.
    EXPECT_NE(err.find("1290"), std::string::npos) << err;
    std::string name = "?";
    handler_->runOnThread([&] { name = common_.cardMap.at(htons(kCard)).cardName; });
    EXPECT_EQ(name, "");
}

// A login whose statement the database refuses is answered -2, and the line
// names MariaDB's error number and text.
TEST_F(LiveFailures, ALoginsDatabaseFailureIsLoggedWithMariaDBsNumberAndText)
{
    addUser(612, "petra", "Secret1!");
    root_.query("rename table wexl.user_info to wexl.user_info_away").exec();
    ::testing::internal::CaptureStderr();
    Connection c = connectClient();
    const int result = login(c, "petra", "Secret1!");
    const std::string err = ::testing::internal::GetCapturedStderr();
    root_.query("rename table wexl.user_info_away to wexl.user_info").exec();

    EXPECT_EQ(result, -2);
    EXPECT_NE(err.find("1146"), std::string::npos) << err;
    EXPECT_NE(err.find("user_info' doesn't exist"), std::string::npos) << err;
    EXPECT_EQ(err.find("Unknown exception"), std::string::npos) << err;
    // The database is back: the login goes through.
    Connection again = connectClient();
    EXPECT_EQ(login(again, "petra", "Secret1!"), 0);
}

}  // namespace
