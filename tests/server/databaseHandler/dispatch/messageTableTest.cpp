// The message table walked row by row: its rows are well formed, every row a
// card may send answers only the order it follows or says why it answers
// none, and over real TCP every message reaches its handler from a kind of
// connection it allows and is refused (logged, nothing stored) from one it
// does not, an answer from a card no order went to is dropped, an id without
// a row gets its group's answer, and a standby does with each message what
// its row says.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "linkSeal.h"
#include "log.h"
#include "messageTable.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;
using namespace accesstable;
using messagetable::Check;
using messagetable::MessageGroup;
using messagetable::MessageRow;
using messagetable::Standby;

// ---------------------------------------------------------------------------
// The table itself.

std::vector<std::string> namesIn(const char* names)
{
    std::vector<std::string> out;
    const std::string text = names == nullptr ? "" : names;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t bar = text.find(" | ", from);
        out.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 3;
    }
    return out;
}

std::string idOf(const MessageRow& row)
{
    return std::to_string(row.group) + "/" + (row.id == messagetable::kEveryId ? "*" : std::to_string(row.id));
}

TEST(MessageTable, EveryRowIsCompleteAndItsIdUnique)
{
    std::set<std::pair<int, int>> seen;
    std::set<int> everyIdGroups;
    for (const MessageRow& row : messagetable::rows()) {
        SCOPED_TRACE(idOf(row) + " " + (row.name != nullptr ? row.name : "?"));
        EXPECT_TRUE(seen.insert({row.group, row.id}).second) << "a second row";
        if (row.id == messagetable::kEveryId) everyIdGroups.insert(row.group);
        ASSERT_NE(row.name, nullptr);
        EXPECT_NE(std::string(row.name), "");
        EXPECT_NE(messagetable::findGroup(row.group), nullptr) << "no group record";
        EXPECT_NE(row.senders, 0);
        EXPECT_NE(row.active, nullptr);
        EXPECT_EQ(row.standbyHandler != nullptr, row.standby == Standby::ServedByStandby);
        switch (row.check.where) {
        case Check::Before:
            EXPECT_NE(row.check.run, nullptr) << row.check.names;
            break;
        case Check::InHandler:
            for (const std::string& name : namesIn(row.check.names))
                EXPECT_NE(messageCheckNamed(name.c_str()), nullptr) << "no check named '" << name << "'";
            break;
        case Check::OwnBounds:
        case Check::HeaderOnly:
            EXPECT_EQ(row.check.names, nullptr);
            break;
        }
        // The look-up finds the row.
        if (row.id != messagetable::kEveryId) {
            EXPECT_EQ(messagetable::find(row.group, row.id), &row);
        }
    }
    // A group that serves every id has no other row and no unknown id.
    for (const MessageGroup& group : messagetable::groups()) {
        SCOPED_TRACE(int(group.group));
        EXPECT_EQ(group.unknownId == nullptr, everyIdGroups.count(group.group) == 1);
        EXPECT_NE(group.otherSenders, 0);
    }
    for (int group : everyIdGroups)
        for (const MessageRow& row : messagetable::rows())
            if (row.group == group) {
                EXPECT_EQ(row.id, messagetable::kEveryId) << idOf(row);
            }
}

// Every check of the fuzz targets' table is a row's check, or one of the few
// that checks call or that no received message reaches: the two cannot drift.
TEST(MessageTable, EveryCheckIsARowsCheckOrAKnownHelper)
{
    const std::set<std::string> helpers = {
        "ValidateMsgHeader(l)",  // every message, at the dispatcher's entry
        "validateBridge2BridgeMsg", "IsValidConferenceName", "ValidateHandleAddBridgeToBridge(m, l)",
        "ValidateHandleRemBridgeToBridge(m, l)", "ValidateMoveCounty(m, l)", "ValidateGUShortReportMsg(m, l)",
        "ValidateGUReportMsg(m, l)", "ValidateGUReportVer4Sub0Msg(m, l)", "ValidateGUReportVer4Sub2Msg(m, l)",
        "ValidateActiveSysInfoMsg(m, l)", "ValidateUserLogoutMsg(m, l)", "CheckTCPSWOnlyDispConfig(m, l)",
        "ValidatePeerToPeerCall(m, l)", "ValidateUnexpectedRPDFL(m, l)", "ValidateGetOMCSysParamsDetails(l)",
        "ValidateUpdateDisplayRadio(l)",
        // The conference application's messages are accepted and ignored.
        "ValidateConferenceAppLoginMsg(m, l)", "ValidateConferenceAppLogout(m, l)",
        "ValidateConferencePresenceMsg(m, l)", "ValidateConfereceFilteredUserList(m, l)",
        "ValidateAddContactMsg(m, l)", "ValidateSetBlockedContactsList(m, l)",
        "ValidateCheckConferencesToStart(m, l)", "ValidateApproveParticipantInConf(m, l)",
        "ValidateConferenceTCPTargetConfig(m, l)", "ValidateSetConferenceList(m, l)",
        "ValidateRemoveScheduleConference(m, l)", "ValidateScheduleConference(m, l)",
        "ValidateAddExternalParticipantMsg(m, l)", "ValidateDisconnectExternalParticipantMsg(m, l)",
        "ValidateGetConferenceParticipants(m, l)"};
    std::set<std::string> named;
    for (const MessageRow& row : messagetable::rows())
        if (row.check.names != nullptr)
            for (const std::string& name : namesIn(row.check.names)) named.insert(name);
    for (const MessageCheck& check : kMessageChecks) {
        const bool isNamed = named.count(check.name) == 1;
        const bool isHelper = helpers.count(check.name) == 1;
        EXPECT_TRUE(isNamed || isHelper) << check.name << " is no row's check";
        EXPECT_FALSE(isNamed && isHelper) << check.name << " is a row's check: no helper";
    }
}

// What a standby does, group by group: it serves sessions, the server mode,
// the routing-data reload, the active system parameters, the version reports
// and the file-transfer parameters, and answers a card's registration with
// its standby handler; it turns the rest of groups 3, 14 and 22 away, tells
// the rest of group 5 the mode, ignores the rest of group 11, and everything
// else is told the mode or turned away by the sender's kind.
Standby expectedOnStandby(uint8_t group, uint8_t id)
{
    switch (group) {
    case 3: return id == 21 ? Standby::Served : Standby::TurnedAway;
    case 5:
        if (id == 21) return Standby::Served;
        if (id == 1) return Standby::ServedByStandby;
        return Standby::ToldTheMode;
    case 11: return id == 24 || id == 26 ? Standby::Served : Standby::Ignored;
    case 12: return Standby::Served;
    case 14: return id == 3 ? Standby::Served : Standby::TurnedAway;
    case 18: return Standby::Served;
    case 22: return Standby::TurnedAway;
    default: return Standby::ModeOrTurnedAway;
    }
}

TEST(MessageTable, EveryStandbyRuleIsTheStandbysOwn)
{
    for (const MessageRow& row : messagetable::rows())
        for (int id = 0; id < 256; ++id)
            if (row.id == messagetable::kEveryId || row.id == id) {
                EXPECT_EQ(row.standby, expectedOnStandby(row.group, static_cast<uint8_t>(id)))
                    << idOf(row) << " " << row.name;
            }
    for (const MessageGroup& group : messagetable::groups()) {
        const auto id = static_cast<uint8_t>(255);  // no group has a row for it
        ASSERT_EQ(messagetable::find(group.group, id) == nullptr, group.unknownId != nullptr);
        if (group.unknownId != nullptr) {
            EXPECT_EQ(group.otherStandby, expectedOnStandby(group.group, id)) << int(group.group);
        }
    }
    EXPECT_EQ(messagetable::kUnknownGroupStandby, Standby::ModeOrTurnedAway);
}

struct LongWorkCase {
    uint8_t group, id;
    bool longWork;
};

TEST(MessageTable, LongWorkIsALoginALogoutARegistrationAndARoutingReload)
{
    for (const LongWorkCase c : {LongWorkCase{12, 0, true}, {12, 1, true}, {5, 1, true}, {3, 21, true}, {12, 5, false},
                                 {5, 21, false}, {3, 49, false}, {27, 7, false}, {2, 0, false}}) {
        EXPECT_EQ(messagetable::isLongWork(c.group, c.id), c.longWork) << int(c.group) << "/" << int(c.id);
    }
    size_t rows = 0;
    for (const MessageRow& row : messagetable::rows()) rows += row.longWork ? 1 : 0;
    EXPECT_EQ(rows, 4u);
}

// ---------------------------------------------------------------------------
// What a card may send: an answer only to an order the server sent it.

// Why a message a card may send needs no order: the row is no answer.
constexpr const char* kRequest = "a request of the sender's own, answered to it: no order of the server asks for it";
constexpr const char* kCommand =
    "a command (connection, conference, text) the connection rules check; the server never orders it";
constexpr const char* kSession = "how a connection says what it is: registration, login, logout, versions";
constexpr const char* kOwnReport =
    "a card's report of its own resources and state, sent as they change; records of others are dropped";
constexpr const char* kOwnConnections =
    "a card's report of connections on its own resources, its users' as well as ordered ones; each end is checked";
constexpr const char* kOwnTable =
    "a card's whole table of its own connections, asked by the server at registration and switch-over; the "
    "table is the card's state, asked or not; records of others are dropped";
constexpr const char* kHistoryReport =
    "a card's own report that stores history rows: bounded per card per minute by its row";
constexpr const char* kOwnFiles =
    "a card's report of the configuration files it holds, sent at its own time as well as after a download order; "
    "an administrator's message of the same id asks for the server's list; bounded per card per minute by its row";
constexpr const char* kIgnored = "accepted and ignored: nothing is stored or answered";
constexpr const char* kLinkProof = "the pair's link proof: answered only at the peer site's address";

struct NoOrder {
    uint8_t group;
    std::vector<int> ids;  // kEveryId for a row of every id
    const char* why;
};

const std::vector<NoOrder> kNoOrder = {
    {MSG_GROUP_RADIO_INTERCOM, {0, 1, 20, 21}, kCommand},
    {MSG_GROUP_RADIO_INTERCOM, {10, 11, 13, 19}, kOwnConnections},
    {MSG_GROUP_RADIO_INTERCOM, {23}, "a text the card's modem received; the phone number is its credential"},
    {MSG_GROUP_CONFERENCE, {0, 1, 6, 7, 10, 11, 15, 16}, kCommand},
    {MSG_GROUP_CONFERENCE, {14}, kIgnored},
    {MSG_GROUP_ROUTING_DATA, {21, 50}, kRequest},
    {MSG_GROUP_BOARD_CONTROL, {1}, kSession},
    {MSG_GROUP_BOARD_CONTROL, {21}, kRequest},
    {MSG_GROUP_BOARD_CONTROL, {35, 36, 49, 58}, kOwnReport},
    {MSG_GROUP_BOARD_STATISTICS, {7, 12, 13}, kRequest},
    {MSG_GROUP_BOARD_STATISTICS, {8}, kHistoryReport},
    {MSG_GROUP_SIP, {0, 1, 13, 14}, kOwnConnections},
    {MSG_GROUP_SIP, {7, 10}, kOwnReport},
    {MSG_GROUP_SIP, {17}, kHistoryReport},
    {MSG_GROUP_SYSTEM_CALLS, {4}, kCommand},
    {MSG_GROUP_INDICATIONS, {5, 13, 15, 20, 21, 29, 30}, kRequest},
    {MSG_GROUP_INDICATIONS, {8, 9}, kOwnTable},
    {MSG_GROUP_INDICATIONS, {14, 23}, kOwnReport},
    {MSG_GROUP_INDICATIONS, {24, 25, 26}, kSession},
    {MSG_GROUP_USER_LOGON, {0, 1}, kSession},
    {MSG_GROUP_USER_LOGON, {5}, kRequest},
    {MSG_GROUP_USER_LOGON, {10, 11}, kOwnReport},
    {MSG_GROUP_USER_CONFIG, {3, 4}, kRequest},
    {MSG_GROUP_GU_LOAD_RELEASE, {3, 4, 19}, kRequest},
    {MSG_GROUP_CONFIG_WEXL_SYS, {21, 35, 46, 48, 53}, kRequest},
    {MSG_GROUP_GU_LOAD_SYS_PARAMS, {2, 3, 10}, kRequest},
    {MSG_GROUP_SYSTEM_UPDATES, {11}, kOwnFiles},
    {MSG_GROUP_SWITCH, {1}, kRequest},
    {MSG_GROUP_SWITCH, {5, 6}, kLinkProof},
    {MSG_GROUP_DRAWER_PLANS, {0}, kRequest},
    {MSG_GROUP_DA_LOAD_RELEASE, {3}, kRequest},
    {MSG_GROUP_DA_LOAD_RELEASE, {9}, kOwnReport},
    {MSG_GROUP_BSI, {0, 1}, kCommand},
    {MSG_GROUP_BSI, {5, 6, 24}, kHistoryReport},
    {MSG_GROUP_SW_ONLY_DISP, {0}, kIgnored},
    {MSG_GROUP_CONFERENCE_APP, {messagetable::kEveryId}, kIgnored},
    {MSG_GROUP_VOZO_SYSTEM_CONFIG, {2, 3, 10}, kRequest},
};

// A card may send the row: its senders name cards, or anyone.
bool aCardMaySend(const MessageRow& row) { return (row.senders & (Card | Anyone)) != 0; }

bool paired(uint8_t group, int id)
{
    if (id == messagetable::kEveryId) return false;
    const auto message = static_cast<uint8_t>(id);
    return AwaitedAnswers::isAnswer(group, message) || AwaitedAnswers::isProgress(group, message);
}

const NoOrder* noOrderOf(uint8_t group, int id)
{
    for (const NoOrder& entry : kNoOrder)
        if (entry.group == group && std::find(entry.ids.begin(), entry.ids.end(), id) != entry.ids.end())
            return &entry;
    return nullptr;
}

// Every message a card may send is paired with the orders it answers (the
// dispatcher drops it from a card that no such order went to), or the list
// above says why it answers none: a row added for a card fails here until it
// is one or the other. An order-or-answer row is always paired.
TEST(MessageTable, EveryRowACardMaySendIsPairedWithItsOrderOrSaysWhyNot)
{
    size_t cardRows = 0;
    for (const MessageRow& row : messagetable::rows()) {
        SCOPED_TRACE(idOf(row) + " " + row.name);
        const bool isPaired = paired(row.group, row.id);
        const NoOrder* reason = noOrderOf(row.group, row.id);
        // Administrators and cards both send it, and it is no order: the one
        // row whose reason says so.
        const bool queryOrOwnReport = reason != nullptr && reason->why == kOwnFiles;
        if (row.senders == OrderOrAnswer && !queryOrOwnReport) {
            EXPECT_TRUE(isPaired) << "an order-or-answer row without its order in the awaited answers";
            EXPECT_EQ(reason, nullptr) << "an order-or-answer row answers an order";
        }
        if (!aCardMaySend(row)) {
            EXPECT_FALSE(isPaired) << "paired, but no card may send it";
            EXPECT_EQ(reason, nullptr) << "listed, but no card may send it";
            continue;
        }
        ++cardRows;
        EXPECT_NE(isPaired, reason != nullptr) << (isPaired ? "paired and listed as no answer"
                                                            : "neither paired with an order nor said why not");
    }
    EXPECT_GT(cardRows, 100u);
    // No reason is left over for a row that is gone.
    for (const NoOrder& entry : kNoOrder)
        for (int id : entry.ids) {
            const bool found = std::any_of(messagetable::rows().begin(), messagetable::rows().end(),
                                           [&](const MessageRow& row) { return row.group == entry.group && row.id == id; });
            EXPECT_TRUE(found) << int(entry.group) << "/" << id << " listed without a row";
        }
    // The configuration files a card reports are its own report, asked or not.
    EXPECT_FALSE(AwaitedAnswers::isProgress(MSG_GROUP_SYSTEM_UPDATES, 11));
    EXPECT_GT(messagetable::perCardPerMinute(MSG_GROUP_SYSTEM_UPDATES, 11), 0u);
}

// ---------------------------------------------------------------------------
// Over the wire.

// A kind of connection as the server records it: the login, a registered
// card, the address it comes from. Connections come from addresses of their
// own on the loopback network (so that no peer's failure lines fall under
// another's limit): all of them are this host too, made by root, unless a
// walk asks for another local account.
struct Kind {
    const char* name;
    uint8_t loginKind;
    bool card;
    uint16_t bits;   // what senderKinds gives for it, besides ThisHost
    uint8_t source;  // the source byte its clients send
};

const Kind kKinds[] = {
    {"acp", 6, false, Anyone | LoggedInAcp, 6},
    {"configtool", 3, false, Anyone | LoggedInConfigTool, 3},
    {"dispatcher", 0, false, Anyone | LoggedInDispatcher, 0},
    {"csc", 7, false, Anyone | LoggedInCsc, 7},
    {"swonly", 9, false, Anyone | SwOnlyPosition, 9},
    {"card", ClientData::kNoLogin, true, Anyone | Card, 0},
    // A proven link is the peer and nothing else.
    {"peer", ClientData::kNoLogin, false, PeerServer, 1},
    {"thishost", ClientData::kNoLogin, false, Anyone | ThisHost, 0},
    {"none", ClientData::kNoLogin, false, Anyone, 0},
};
const Kind& kind(const char* name)
{
    for (const Kind& k : kKinds)
        if (std::string(k.name) == name) return k;
    throw std::runtime_error(name);
}

// The first kind the senders allow.
const Kind& allowedKind(uint16_t senders)
{
    for (const Kind& k : kKinds)
        if ((k.bits & senders) != 0) return k;
    throw std::runtime_error("no kind may send");
}

// A kind the senders do not allow, logged-in ones first; null when anyone may.
const Kind* refusedKind(uint16_t senders)
{
    for (const char* name : {"dispatcher", "csc", "configtool", "acp", "swonly", "card", "none"})
        if ((kind(name).bits & senders) == 0) return &kind(name);
    return nullptr;
}

constexpr const char* kOwnSite = "10.77.255.1";
constexpr const char* kPeerSite = "127.77.255.2";

// Lines of captured output.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
bool anyLineHas(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Standard output or error captured into a file of its own, read while the
// handler thread still writes: a test waits until the lines it expects are
// there (a count of frames taken can be reached by frames of other
// connections first), and stops waiting at the first wait that fails.
class Captured {
public:
    explicit Captured(int fd) : fd_(fd)
    {
        std::fflush(nullptr);
        char path[] = "/tmp/feldrund-captured.XXXXXX";
        file_ = mkstemp(path);
        EXPECT_GE(file_, 0);
        unlink(path);
        saved_ = dup(fd_);
        dup2(file_, fd_);
    }
    ~Captured()
    {
        restore();
        close(file_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::vector<std::string> lines()
    {
        std::fflush(nullptr);
        std::string text;
        char block[65536];
        off_t at = 0;
        for (ssize_t got; (got = pread(file_, block, sizeof(block), at)) > 0; at += got) text.append(block, got);
        return linesOf(text);
    }
    // The lines once `done` holds for them (or after the wait, as they are).
    std::vector<std::string> linesWhen(const std::function<bool(const std::vector<std::string>&)>& done)
    {
        std::vector<std::string> now;
        if (gaveUp_) return lines();
        gaveUp_ = !eventually([&] {
            now = lines();
            return done(now);
        });
        return gaveUp_ ? lines() : now;
    }
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }

private:
    int fd_;
    int file_ = -1;
    int saved_ = -1;
    bool gaveUp_ = false;
};

class MessageTableOverTcp : public WireFixture {
protected:
    // One of the connections a kind is made of; each is used for a few
    // messages only, so that no failure line falls under the per-peer limit.
    struct Peer {
        Connection connection;
        int sock = -1;
        const Kind* kind = nullptr;
        bool outside = false;
        bool localRoot = true;  // from loopback: made by root
        uint16_t bits = 0;      // the kinds the server sees
        std::string address;
        unsigned used = 0;
        // The peer's link seals its frames: what it sends and what it reads.
        std::unique_ptr<linkseal::Direction> sealOut, sealIn;
    };
    static constexpr unsigned kUsesPerPeer = 4;

    void SetUp() override
    {
        WireFixture::SetUp();
        pinSites();
        switches_ = traceSwitches();
        printingArray[54] = 1;  // the dispatcher's line for each message it hands to a handler
    }
    void TearDown() override
    {
        setTraceSwitches(switches_);
        peers_.clear();
        WireFixture::TearDown();
    }

    // A connection of `k` with room for another message. `outside`: the
    // server records it as coming from an address that is not this host's
    // (it cannot answer it: for messages that get no answer). `localRoot`
    // false: from loopback, but by a local account other than root.
    Peer& peerOf(const Kind& k, bool outside = false, bool localRoot = true)
    {
        for (auto& p : peers_)
            if (p->kind == &k && p->outside == outside && p->localRoot == localRoot && p->used < kUsesPerPeer)
                return *p;
        auto p = std::make_unique<Peer>();
        ++addresses_;
        const std::string low = std::to_string(addresses_ >> 8) + "." + std::to_string(addresses_ & 0xff);
        p->kind = &k;
        p->outside = outside;
        p->localRoot = !outside && localRoot;
        p->bits = k.bits;
        if (outside) {
            p->connection = connectClient();
            p->address = "10.77." + low;
        } else {
            p->address = &k == &kind("peer") ? kPeerSite : "127.77." + low;
            p->connection = connectClient(p->address);
            if (p->localRoot && &k != &kind("peer")) p->bits |= ThisHost;
        }
        p->sock = serverSocketOf(p->connection);
        {
            // What a login or the accepted connection would have recorded.
            CTimedLockGuard guard(common_.clientMapLock);
            ClientData& record = common_.clientMap[p->sock];
            record.loginKind = k.loginKind;
            if (outside) record.clientIp = inet_addr(p->address.c_str());
            // What the kernel said of the other end's owner at accept.
            record.localRoot = p->localRoot;
            // The peer's link proved itself (its proof has tests of its own)
            // and seals its frames with the keys of that proof.
            if (&k == &kind("peer")) {
                record.peerProven = true;
                linkseal::Key toServer{}, toPeer{};
                toServer.fill(static_cast<uint8_t>(addresses_));
                toPeer.fill(static_cast<uint8_t>(addresses_ + 1));
                common_.acceptedLinks.prepare(record.connectionId, toPeer, toServer);
                common_.acceptedLinks.arm(record.connectionId);
                p->sealOut = std::make_unique<linkseal::Direction>(toServer);
                p->sealIn = std::make_unique<linkseal::Direction>(toPeer);
            }
        }
        if (k.card) card(static_cast<uint16_t>(3000 + peers_.size()), p->sock, "table card");
        peers_.push_back(std::move(p));
        return *peers_.back();
    }

    // Sends group/id, header only, from a connection of `k`; returns it.
    Peer& send(const Kind& k, uint8_t group, uint8_t id, bool outside = false, bool localRoot = true)
    {
        Peer& p = peerOf(k, outside, localRoot);
        ++p.used;
        Bytes message = protoclient::message(group, id, k.source, 1);
        if (p.sealOut) {
            Bytes sealed(message.size() + linkseal::kTagLen);
            EXPECT_TRUE(p.sealOut->seal(message.data(), message.size(), sealed.data()));
            message = sealed;
        }
        EXPECT_TRUE(p.connection.sendFrame(message));
        ++sent_;
        return p;
    }
    // The next frame of group/id on `p`'s connection, opened on the peer's
    // link; empty when none comes.
    static Bytes nextFrom(Peer& p, uint8_t group, uint8_t id)
    {
        if (!p.sealIn) return nextOf(p.connection, group, id);
        for (;;) {
            Bytes m = next(p.connection);
            if (m.empty() || !p.sealIn->open(m.data(), m.size())) return {};
            m.resize(m.size() - linkseal::kTagLen);
            if (m[0] == group && m[1] == id) return m;
        }
    }
    // Waits until the handler thread took everything sent.
    void waitForAll() { ASSERT_TRUE(tookFrames(start_, sent_)) << sent_ << " sent"; }
    void startPhase()
    {
        start_ = framesTaken();
        sent_ = 0;
    }

    static std::string handedLine(unsigned group, unsigned id, const char* name, int sock)
    {
        return "COMCMsgHandler message " + std::to_string(group) + "/" + std::to_string(id) + " (" + name +
               ") from socket " + std::to_string(sock) + " to its check and handler";
    }
    static std::string refusedLine(unsigned group, unsigned id, const Peer& p)
    {
        return "message " + std::to_string(group) + "/" + std::to_string(id) + " refused from a connection of kind " +
               describe(p.bits) + ": peer " + p.address + " socket " + std::to_string(p.sock) + " length 8";
    }
    // The failure of group/id from `p` was logged with `text` as its error.
    static bool failedWith(const std::vector<std::string>& lines, unsigned group, unsigned id, const Peer& p,
                           const std::string& text)
    {
        const std::string whose = "message from " + p.address + " socket " + std::to_string(p.sock) + " group " +
                                  std::to_string(group) + " msg " + std::to_string(id) + " length 8 not handled";
        // The error's line comes just before (its text ends in a line break).
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(whose) == std::string::npos) continue;
            for (size_t back = 1; back <= 3 && back <= i; ++back) {
                const std::string& line = lines[i - back];
                if (line.find("Got an exception") != std::string::npos)
                    return line.find("\"" + text + ", 0\"") != std::string::npos &&
                           line.find("omcmsghandler") != std::string::npos;
            }
            return false;
        }
        return false;
    }

    // An id of the group without a row, or -1 when every id has one.
    static int idWithoutRow(uint8_t group)
    {
        for (int id = 255; id >= 0; --id)
            if (messagetable::find(group, static_cast<uint8_t>(id)) == nullptr) return id;
        return -1;
    }

    // This server is one site of the pair, the peer the other (set on the
    // handler thread: a standby's handlers read the stored sites again).
    void pinSites()
    {
        onHandler([this] {
            common_.confServerData.ownIp = inet_addr(kOwnSite);
            common_.systemParameters.sitesParameters.mainSite.omcIp = inet_addr(kOwnSite);
            common_.systemParameters.sitesParameters.secondarySite.omcIp = inet_addr(kPeerSite);
        });
    }

    std::vector<std::unique_ptr<Peer>> peers_;
    unsigned addresses_ = 0;
    uint64_t start_ = 0;
    uint64_t sent_ = 0;
    TraceSwitchTable switches_{};
};

// The ids a walk sends for a row: its own, or a few for a row of every id.
std::vector<uint8_t> idsOf(const MessageRow& row)
{
    if (row.id == messagetable::kEveryId) return {0, 9, 255};
    return {static_cast<uint8_t>(row.id)};
}

// Rows in the order a walk sends them: the start-up data reload (which also
// reloads the trace switches) last.
std::vector<const MessageRow*> walkOrder()
{
    std::vector<const MessageRow*> rows, last;
    for (const MessageRow& row : messagetable::rows())
        (row.group == MSG_GROUP_WMS ? last : rows).push_back(&row);
    std::sort(last.begin(), last.end(), [](const MessageRow* a, const MessageRow* b) { return a->id > b->id; });
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

TEST_F(MessageTableOverTcp, EveryRowIsRefusedFromAKindItDoesNotAllowAndNothingIsStored)
{
    const auto before = rowCounts();
    struct Sent {
        const MessageRow* row;
        uint8_t id;
        Peer* peer;
    };
    std::vector<Sent> sent;
    Captured out(STDOUT_FILENO);
    startPhase();
    for (const MessageRow* row : walkOrder()) {
        const Kind* refused = refusedKind(row->senders);
        if (refused == nullptr) continue;  // anyone may send it
        // A message this host may send is refused from an outside address.
        const bool outside = (row->senders & ThisHost) != 0;
        for (uint8_t id : idsOf(*row)) sent.push_back({row, id, &send(*refused, row->group, id, outside)});
        // So is it from loopback when an account other than root made the connection.
        if (outside)
            for (uint8_t id : idsOf(*row))
                sent.push_back({row, id, &send(kind("none"), row->group, id, false, false)});
    }
    waitForAll();
    const auto refusalLineOf = [](const Sent& s) {
        if (s.row->group == MSG_GROUP_SWITCH && s.id == 0)
            return "server mode change from " + s.peer->address + " socket " + std::to_string(s.peer->sock) + " (" +
                   describe(s.peer->bits) + ") refused";
        return refusedLine(s.row->group, s.id, *s.peer);
    };
    const auto lines = out.linesWhen([&](const std::vector<std::string>& now) {
        return std::all_of(sent.begin(), sent.end(), [&](const Sent& s) { return anyLineHas(now, refusalLineOf(s)); });
    });
    out.restore();
    EXPECT_GT(sent.size(), 100u);
    for (const Sent& s : sent) {
        SCOPED_TRACE(std::to_string(s.row->group) + "/" + std::to_string(s.id) + " " + s.row->name + " from " +
                     s.peer->kind->name);
        EXPECT_FALSE(anyLineHas(lines, handedLine(s.row->group, s.id, s.row->name, s.peer->sock)));
        if (s.row->group == MSG_GROUP_SWITCH && s.id == 0) {
            // A mode change is answered, so that the asker learns why nothing happened.
            EXPECT_TRUE(anyLineHas(lines, refusalLineOf(s)));
            const Bytes reply = nextFrom(*s.peer, 18, 0);
            ASSERT_EQ(reply.size(), 20u);
            EXPECT_EQ(static_cast<int8_t>(reply[19]), -84);
        } else {
            EXPECT_TRUE(anyLineHas(lines, refusalLineOf(s)));
        }
    }
    // Nothing else was answered, and no table changed.
    for (auto& p : peers_) {
        Bytes m;
        while (p->connection.readFrame(m, 0) == protoclient::ReadResult::Frame)
            ADD_FAILURE() << "frame " << int(m[0]) << "/" << int(m[1]) << " to " << p->kind->name;
    }
    EXPECT_EQ(rowCounts(), before);
}

TEST_F(MessageTableOverTcp, EveryRowReachesItsHandlerFromAKindItAllows)
{
    struct Sent {
        const MessageRow* row;
        uint8_t id;
        Peer* peer;
    };
    std::vector<Sent> sent;
    const auto allHanded = [&](const std::vector<std::string>& now) {
        return std::all_of(sent.begin(), sent.end(), [&](const Sent& s) {
            return anyLineHas(now, handedLine(s.row->group, s.id, s.row->name, s.peer->sock));
        });
    };
    Captured out(STDOUT_FILENO);
    // Every row of the other groups at once; then the start-up data rows one
    // at a time, each once the ones before it were handed over: the reload
    // puts the trace switches back as stored, and a frame of another
    // connection that it overtook would not be logged.
    startPhase();
    for (const MessageRow* row : walkOrder())
        if (row->group != MSG_GROUP_WMS)
            for (uint8_t id : idsOf(*row)) sent.push_back({row, id, &send(allowedKind(row->senders), row->group, id)});
    waitForAll();
    for (const MessageRow* row : walkOrder())
        if (row->group == MSG_GROUP_WMS)
            for (uint8_t id : idsOf(*row)) {
                out.linesWhen(allHanded);
                sent.push_back({row, id, &send(allowedKind(row->senders), row->group, id)});
            }
    waitForAll();
    const auto lines = out.linesWhen(allHanded);
    out.restore();
    for (const Sent& s : sent) {
        SCOPED_TRACE(std::to_string(s.row->group) + "/" + std::to_string(s.id) + " " + s.row->name + " from " +
                     s.peer->kind->name);
        EXPECT_TRUE(anyLineHas(lines, handedLine(s.row->group, s.id, s.row->name, s.peer->sock)));
        EXPECT_FALSE(anyLineHas(lines, refusedLine(s.row->group, s.id, *s.peer)));
    }
}

// An id without a row, from a kind that may send it, gets its group's
// refusal text (no answer); a group without a record gets the unknown-group
// text.
TEST_F(MessageTableOverTcp, AnIdWithoutARowGetsItsGroupsAnswer)
{
    struct Case {
        uint8_t group;
        uint8_t id;
        std::string text;
        Peer* peer;
    };
    std::vector<Case> cases;
    for (const MessageGroup& group : messagetable::groups()) {
        const int id = idWithoutRow(group.group);
        if (id < 0) continue;
        cases.push_back({group.group, static_cast<uint8_t>(id), group.unknownId, nullptr});
    }
    for (uint8_t group : {2, 4, 30, 33, 255})
        cases.push_back({group, 0, messagetable::kUnknownGroupText, nullptr});
    EXPECT_EQ(cases.size(), messagetable::groups().size() - 1 + 5);  // all but the group of every id

    Captured err(STDERR_FILENO);
    startPhase();
    for (Case& c : cases) c.peer = &send(allowedKind(messagetable::allowedSenders(c.group, c.id)), c.group, c.id);
    waitForAll();
    const auto lines = err.linesWhen([&](const std::vector<std::string>& now) {
        return std::all_of(cases.begin(), cases.end(),
                           [&](const Case& c) { return failedWith(now, c.group, c.id, *c.peer, c.text); });
    });
    err.restore();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.id));
        EXPECT_TRUE(failedWith(lines, c.group, c.id, *c.peer, c.text));
        EXPECT_TRUE(quiet(c.peer->connection));
    }
}

// On a standby every row, and every id without one, does what its rule says:
// served (its handler runs), turned away (18/3), told the mode (18/0), either
// of the two by the sender's kind, or ignored.
TEST_F(MessageTableOverTcp, OnAStandbyEveryMessageFollowsItsRule)
{
    common_.confServerData.siteMode = 0;
    struct Case {
        uint8_t group;
        uint8_t id;
        const MessageRow* row;  // null: no row
        Standby rule;
        const MessageGroup* groupRecord;
    };
    std::vector<Case> cases;
    for (const MessageRow* row : walkOrder())
        for (uint8_t id : idsOf(*row)) cases.push_back({row->group, id, row, row->standby, nullptr});
    for (const MessageGroup& group : messagetable::groups()) {
        const int id = idWithoutRow(group.group);
        if (id >= 0) cases.push_back({group.group, static_cast<uint8_t>(id), nullptr, group.otherStandby, &group});
    }
    cases.push_back({30, 0, nullptr, messagetable::kUnknownGroupStandby, nullptr});

    // Each message from a connection of its own: the answer is the first frame.
    for (const Case& c : cases) {
        const Kind& k = allowedKind(messagetable::allowedSenders(c.group, c.id));
        SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.id) + " from " + k.name + ": " +
                     messagetable::describe(c.rule));
        pinSites();
        Captured capturedOut(STDOUT_FILENO);
        Captured capturedErr(STDERR_FILENO);
        startPhase();
        Peer& p = send(k, c.group, c.id);
        p.used = kUsesPerPeer;  // the next message gets a connection of its own
        waitForAll();
        Standby rule = c.rule;
        if (rule == Standby::ModeOrTurnedAway)
            rule = (p.bits & (LoggedInDispatcher | Gateway)) != 0 ? Standby::ToldTheMode : Standby::TurnedAway;
        const bool served = rule == Standby::Served || rule == Standby::ServedByStandby;
        // A served message's line is waited for; the others are answered
        // (read below with a wait) or show nothing.
        const auto out = capturedOut.linesWhen([&](const std::vector<std::string>& now) {
            return !served || c.row == nullptr || anyLineHas(now, handedLine(c.group, c.id, c.row->name, p.sock));
        });
        const auto err = capturedErr.linesWhen([&](const std::vector<std::string>& now) {
            return !served || c.row != nullptr || failedWith(now, c.group, c.id, p, c.groupRecord->unknownId);
        });
        capturedErr.restore();
        capturedOut.restore();
        switch (rule) {
        case Standby::Served:
        case Standby::ServedByStandby:
            if (c.row != nullptr) {
                EXPECT_TRUE(anyLineHas(out, handedLine(c.group, c.id, c.row->name, p.sock)));
            } else {
                EXPECT_TRUE(failedWith(err, c.group, c.id, p, c.groupRecord->unknownId));
            }
            break;
        case Standby::TurnedAway: {
            const Bytes reply = next(p.connection);
            ASSERT_EQ(reply.size(), 20u);
            EXPECT_EQ(reply[0], 18);
            EXPECT_EQ(reply[1], 3);
            break;
        }
        case Standby::ToldTheMode: {
            const Bytes reply = next(p.connection);
            ASSERT_EQ(reply.size(), 56u);
            EXPECT_EQ(reply[0], 18);
            EXPECT_EQ(reply[1], 0);
            EXPECT_EQ(reply[13], 0);  // standby
            break;
        }
        case Standby::Ignored:
            EXPECT_FALSE(anyLineHas(out, "from socket " + std::to_string(p.sock) + " to its check and handler"));
            EXPECT_TRUE(quiet(p.connection));
            break;
        case Standby::ModeOrTurnedAway:
            break;
        }
        if (rule != Standby::Served && rule != Standby::ServedByStandby) {
            EXPECT_FALSE(anyLineHas(out, "from socket " + std::to_string(p.sock) + " to its check and handler"));
        }
        p.connection.close();
    }
}

// Every answer a card may send, from a registered card that no order went
// to, is dropped before its handler with one line; nothing is answered and
// no table changes. A message's check that runs before the pairing gets the
// shortest zeroed body it takes.
TEST_F(MessageTableOverTcp, EveryAnswerWithoutItsOrderIsDroppedBeforeItsHandler)
{
    struct Sent {
        const MessageRow* row;
        Peer* peer;
    };
    std::vector<Sent> sent;
    const auto before = rowCounts();
    const auto droppedLine = [](const Sent& s) {
        return "answer " + std::to_string(s.row->group) + "/" + std::to_string(s.row->id) + " from " +
               s.peer->address + " socket " + std::to_string(s.peer->sock) + " (card ";
    };
    const auto dropped = [&](const std::vector<std::string>& lines, const Sent& s) {
        for (const std::string& line : lines)
            if (line.find(droppedLine(s)) != std::string::npos &&
                line.find("to no order sent to it: ignored") != std::string::npos)
                return true;
        return false;
    };
    Captured err(STDERR_FILENO);
    startPhase();
    for (const MessageRow* row : walkOrder()) {
        if (!aCardMaySend(*row) || !paired(row->group, row->id)) continue;
        Bytes message = protoclient::message(row->group, static_cast<uint8_t>(row->id), 0, 1);
        if (row->check.where == Check::Before) {
            Bytes body;
            for (size_t length = 8; length <= 5000 && body.empty(); ++length) {
                Bytes tried = message;
                tried.resize(length, 0);
                try {
                    Bytes copy = tried;
                    row->check.run->run(processor(), reinterpret_cast<char*>(copy.data()),
                                        static_cast<unsigned short>(copy.size()));
                    body = tried;
                } catch (const Cerror&) {
                }
            }
            ASSERT_FALSE(body.empty()) << idOf(*row) << ": no zeroed body passes " << row->check.names;
            message = body;
        }
        Peer& p = peerOf(kind("card"));
        ++p.used;
        EXPECT_TRUE(p.connection.sendFrame(message));
        ++sent_;
        sent.push_back({row, &p});
    }
    waitForAll();
    EXPECT_GE(sent.size(), 30u);
    const auto lines = err.linesWhen([&](const std::vector<std::string>& now) {
        return std::all_of(sent.begin(), sent.end(), [&](const Sent& s) { return dropped(now, s); });
    });
    err.restore();
    for (const Sent& s : sent) {
        SCOPED_TRACE(idOf(*s.row) + " " + s.row->name);
        EXPECT_TRUE(dropped(lines, s));
    }
    for (auto& p : peers_) {
        Bytes m;
        while (p->connection.readFrame(m, 0) == protoclient::ReadResult::Frame)
            ADD_FAILURE() << "frame " << int(m[0]) << "/" << int(m[1]) << " to " << p->kind->name;
    }
    EXPECT_EQ(rowCounts(), before);
}

}  // namespace
