// What a connection earns by registering as a gateway card, with the server's
// threads in this process over real TCP and the throwaway database: a standby
// records only cards the database holds, the user a workstation card names
// gives no rights, a card's logical report changes its own resources only, and
// the file-transfer login goes to a card only from the address an operator
// confirmed for it.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "msgDevice.h"
#include "msgDevice.h"
#include "msgNetworkTables.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr const char* kSystemPassword = "Sys-Pw-0815";
constexpr const char* kUploadPassword = "Up-Pw-4242";
constexpr unsigned kCard = 7;
constexpr unsigned kRadio = kCard * 16 + 1;  // 113
constexpr unsigned kOther = 8;
constexpr unsigned kOtherRadio = kOther * 16 + 1;  // 129
constexpr unsigned kGroup = 1;
constexpr const char* kCardAddress = "127.0.0.7";

struct LogicalRecord {
    unsigned resource;
    std::vector<std::pair<uint8_t, std::string>> entries;
};

// A logical report (5/35) of `card` with one record per resource named and
// the private and parallel-connection masks of its radio slots.
Bytes logicalReport(unsigned card, const std::vector<LogicalRecord>& records, uint8_t privateMask,
                    uint8_t parallelMask)
{
    Bytes m(113 + 363 * records.size(), 0);
    m[0] = 5;
    m[1] = 35;
    out(m).u16(32, static_cast<uint16_t>(card));
    m[105] = privateMask;
    m[106] = parallelMask;
    m[112] = static_cast<uint8_t>(records.size());
    for (size_t r = 0; r < records.size(); ++r) {
        const size_t at = 113 + 363 * r;
        out(m).u16(at, static_cast<uint16_t>(records[r].resource));
        m[at + 2] = static_cast<uint8_t>(records[r].entries.size());
        for (size_t e = 0; e < records[r].entries.size(); ++e) {
            m[at + 3 + 24 * e] = records[r].entries[e].first;
            out(m).text(at + 4 + 24 * e, sizeof(sResLgclIndexEntry::alias), records[r].entries[e].second);
        }
    }
    return m;
}

// The critical lines among captured standard error.
std::vector<std::string> criticalLines(const std::string& captured)
{
    std::vector<std::string> lines;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);)
        if (line.find("CRITICAL_ERROR") != std::string::npos) lines.push_back(line);
    return lines;
}

class CardTrustWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        std::strncpy(common_.systemUserPassword, kSystemPassword, sizeof(common_.systemUserPassword) - 1);
        std::strncpy(common_.uploadUserPassword, kUploadPassword, sizeof(common_.uploadUserPassword) - 1);
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        exec("insert into wexl_group (group_id, group_name) values (1, 'g1')");
        // Stored as the configuration tool stores a card: its address confirmed.
        addCard(kCard, kCardAddress, kCardAddress);
        addRadio(kRadio, kCard);
    }
    void TearDown() override
    {
        // The users first: the fixture's clean-up removes the PSAPs they point at.
        exec("delete from sw_only_user_profile where user_id between 600 and 699");
        removeUsers(600, 699);
        WireFixture::TearDown();
    }
    // A stored card; `confirmed` is the address the configuration tool gave
    // it (nullptr: none).
    void addCard(unsigned id, const std::string& ip, const char* confirmed = nullptr)
    {
        exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values (" +
             std::to_string(id) + ", '" + ip + "', " + (confirmed ? "'" + std::string(confirmed) + "'" : "null") +
             ", '', 100, 5)");
    }
    // A stored radio of `card` in the test group, with its radio details.
    void addRadio(unsigned id, unsigned card)
    {
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(id) + ", 'res" +
             std::to_string(id) + "', 1, " + std::to_string(card) + ")");
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(id) + ", 1)");
        exec("insert into radio_details (res_id) values (" + std::to_string(id) + ")");
    }
    void load() { ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0); }

    // Asks the server mode and waits for the answer: the database handler has
    // then handled everything this connection sent before, and what it
    // recorded may be read.
    static void settle(Connection& c) { answerTo(c, {}, 0, 0); }
    // Sends `request` (if any) and a mode query behind it: the answer of
    // group/id to the request, read up to the mode query's answer (the
    // handler answers a connection's messages in order); empty when none came.
    static Bytes answerTo(Connection& c, const Bytes& request, uint8_t group, uint8_t id)
    {
        if (!request.empty()) {
            EXPECT_TRUE(c.sendFrame(request));
        }
        EXPECT_TRUE(c.sendFrame(protoclient::message(18, 1, 0, 1, nullptr, 12)));
        Bytes answer;
        for (;;) {
            Bytes m = next(c);
            if (m.empty()) {
                ADD_FAILURE() << "the mode query is not answered";
                return {};
            }
            if (m[0] == 18 && m[1] == 1) return answer;
            if (!request.empty() && m[0] == group && m[1] == id) answer = m;
        }
    }
    // Sends the registration and waits for the message that ends it: the
    // time (5/0) from the active server, the server mode (18/0) from a standby.
    void registerCard(Connection& c, const Bytes& report)
    {
        ASSERT_TRUE(c.sendFrame(report));
        if (common_.confServerData.siteMode == 1)
            ASSERT_FALSE(nextOf(c, 5, 0).empty()) << "the registration ends with the time";
        else
            ASSERT_FALSE(nextOf(c, 18, 0).empty()) << "a standby tells the server mode";
        settle(c);
    }
    bool mapped(int sock) { return common_.cardsBySocket.count(sock) != 0; }
    bool recorded(unsigned card) { return common_.cardMap.count(htons(static_cast<uint16_t>(card))) != 0; }

    // A connection logged in through 12/0 as a new user of the test group;
    // an ACP or configuration tool first tells message version 4.
    // `withAgency` false: a software-only login whose position is refused
    // (its user has no agency).
    void logIn(Connection& c, unsigned userId, const std::string& name, uint8_t source, bool withAgency = true)
    {
        const bool dispatcher = source == 0 || source == 9;
        addUser(userId, name, "Secret1!", kGroup, dispatcher ? kDispatcherType : 0);
        c = connectClient();
        if (source == 6 || source == 3) {
            Bytes version = header(116, 11, 24, source);
            out(version).u16(12, 4);
            ASSERT_TRUE(c.sendFrame(version));
        }
        Bytes login = protoclient::login(source, name, "Secret1!");
        if (source == 9) {
            // A software-only position: its user's PSAP, a free position id,
            // and the audio key field of its login.
            exec("update user_info set psap_id=100, organization_id=" + std::string(withAgency ? "5" : "0") +
                 " where user_id=" + std::to_string(userId));
            exec("insert ignore into sw_only_res_id (res_id) values (4090)");
            login[186] = 44;
        }
        ASSERT_TRUE(c.sendFrame(login));
        if (source == 9)
            ASSERT_FALSE(nextOf(c, 3, 22).empty()) << "the position's download ends";
        else
            expectLoggedIn(c, source != 7);
        settle(c);
    }
    // The answer to a 14/3; empty when none comes.
    static Bytes askFileTransferLogin(Connection& c) { return answerTo(c, protoclient::message(14, 3, 0, 1), 14, 3); }
    // Forty BSI connect-and-disconnect reports (25/5, 25/6) of the card's
    // radio from `c`: at most ten rows of history are stored.
    void expectBoundedBsiChurn(Connection& c)
    {
        auto report = [](uint8_t id, uint32_t created) {
            Bytes m = header(170, 25, id, 0);
            out(m).u16(112, kRadio);
            out(m).u32(115, created);
            std::memcpy(m.data() + 119, "admin", 5);
            m[142] = 1;
            std::memcpy(m.data() + 143, "sip:flood@x", 11);
            return m;
        };
        for (uint32_t i = 0; i < 40; ++i) {
            ASSERT_TRUE(c.sendFrame(report(5, 1700000000u + i)));
            ASSERT_TRUE(c.sendFrame(report(6, 1700000000u + i)));
        }
        settle(c);
        EXPECT_LE(number("select count(*) from bsi_connection_history where res_id=113"), 10);
        exec("delete from bsi_connections where res_id=113");
        exec("delete from bsi_connection_history where res_id=113");
    }
    // The download account, or the upload account of administrators' clients.
    static void expectFileTransferLogin(const Bytes& reply, bool upload = false)
    {
        ASSERT_EQ(reply.size(), 45u);
        EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + 13), upload ? "wexlupload" : "wexl");
        EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + 29), upload ? kUploadPassword : kSystemPassword);
    }
    std::string confirmedIp(unsigned card)
    {
        return text("select ifnull(confirmed_ip, 'none') from wexl_card where card_id=" + std::to_string(card));
    }
};

// --- 5/1 of a card the database lacks, on either server ---

// What happens to the card's row after the start-up load (on the active
// server of the pair, whose database this one replicates).
enum class AfterLoad { Nothing, Added, Deleted };

struct RegistrationCase {
    const char* name;
    uint8_t siteMode;
    unsigned card;
    AfterLoad afterLoad;
    bool recorded;
    uint8_t replyGroup, replyId;  // the answer to the registration
    friend void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }
};
class CardTrustRegistration : public CardTrustWire, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(CardTrustRegistration, OnlyACardTheDatabaseHoldsIsRecorded)
{
    const RegistrationCase& k = GetParam();
    load();
    const std::string radio = std::to_string(k.card * 16 + 1);
    if (k.afterLoad == AfterLoad::Added) {
        addCard(k.card, "127.0.0.8", "127.0.0.8");
        addRadio(k.card * 16 + 1, k.card);
    } else if (k.afterLoad == AfterLoad::Deleted) {
        exec("delete from res_groups where resource_id=" + radio);
        exec("delete from radio_details where res_id=" + radio);
        exec("delete from res_element where res_id=" + radio);
        exec("delete from wexl_card where card_id=" + std::to_string(k.card));
    }
    common_.confServerData.siteMode = k.siteMode;
    // Each card from its confirmed address: away from it a card is answered nothing.
    Connection gu = connectClient(k.card == kCard ? kCardAddress : "127.0.0.8");
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(registration(k.card, {k.card * 16 + 1})));
    ASSERT_FALSE(nextOf(gu, k.replyGroup, k.replyId).empty());

    // The active system parameters (5/21) go to cards and logged-in clients
    // only: a connection that is no card is not answered.
    const Bytes parameters = answerTo(gu, header(10, 5, 21, 0), 5, 21);
    EXPECT_EQ(k.recorded, !parameters.empty()) << (k.recorded ? "a card is answered" : "the connection is no card");
    EXPECT_EQ(k.recorded, mapped(sock));
    if (k.afterLoad != AfterLoad::Deleted) {
        EXPECT_EQ(k.recorded, recorded(k.card));
    } else {
        // The start-up load's record may stay; it does not take this socket.
        const auto loaded = common_.cardMap.find(htons(static_cast<uint16_t>(k.card)));
        EXPECT_TRUE(loaded == common_.cardMap.end() || loaded->second.socket != sock);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Roles, CardTrustRegistration,
    ::testing::Values(RegistrationCase{"active_unknown", 1, 9, AfterLoad::Nothing, false, 5, 10},
                      RegistrationCase{"active_stored", 1, kCard, AfterLoad::Nothing, true, 5, 0},
                      RegistrationCase{"standby_unknown", 0, 9, AfterLoad::Nothing, false, 18, 0},
                      RegistrationCase{"standby_stored", 0, kCard, AfterLoad::Nothing, true, 18, 0},
                      RegistrationCase{"standby_stored_after_load", 0, kOther, AfterLoad::Added, true, 18, 0},
                      RegistrationCase{"standby_deleted_after_load", 0, kCard, AfterLoad::Deleted, false, 18, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- 14/3: the file-transfer login ---

enum class Asker {
    ConfirmedCard,
    CardConfirmedElsewhere,
    UnconfirmedCard,
    NoCard,
    Acp,
    ConfigTool,
    SwOnlyPosition,
    SwOnlyLoginWithoutPosition,
    Dispatcher,
    Csc
};

struct FileTransferCase {
    const char* name;
    Asker asker;
    bool answered;
    bool upload;  // answered with the upload account
    friend void PrintTo(const FileTransferCase& c, std::ostream* os) { *os << c.name; }
};
struct Role {
    const char* name;
    uint8_t siteMode;
    friend void PrintTo(const Role& r, std::ostream* os) { *os << r.name; }
};
class CardTrustFileTransfer : public CardTrustWire,
                              public ::testing::WithParamInterface<std::tuple<Role, FileTransferCase>> {};

TEST_P(CardTrustFileTransfer, UploadsToAdministratorsDownloadsToPositionsAndToCardsFromTheirConfirmedAddress)
{
    const uint8_t siteMode = std::get<0>(GetParam()).siteMode;
    const FileTransferCase& k = std::get<1>(GetParam());
    const bool card = k.asker == Asker::ConfirmedCard || k.asker == Asker::CardConfirmedElsewhere ||
                      k.asker == Asker::UnconfirmedCard;
    // The card was given 127.0.0.7, or it moved there from the address it was
    // given, or it was never confirmed: it registers from 127.0.0.7.
    const char* confirmed = k.asker == Asker::ConfirmedCard            ? kCardAddress
                            : k.asker == Asker::CardConfirmedElsewhere ? "127.0.0.8"
                                                                       : nullptr;
    exec(std::string("update wexl_card set card_ip='") + (confirmed != nullptr ? confirmed : kCardAddress) +
         "', confirmed_ip=" + (confirmed != nullptr ? "'" + std::string(confirmed) + "'" : "null") +
         " where card_id=7");
    load();
    common_.confServerData.siteMode = siteMode;

    Connection c;
    switch (k.asker) {
    case Asker::NoCard: c = connectClient(kCardAddress); break;
    case Asker::Acp: logIn(c, 611, "ada", 6); break;
    case Asker::ConfigTool: logIn(c, 612, "cora", 3); break;
    case Asker::SwOnlyPosition: logIn(c, 615, "swpos", 9); break;
    case Asker::SwOnlyLoginWithoutPosition: logIn(c, 616, "swnopos", 9, false); break;
    case Asker::Dispatcher: logIn(c, 613, "dina", 0); break;
    case Asker::Csc: logIn(c, 614, "cece", 7); break;
    default:
        c = connectClient(kCardAddress);
        registerCard(c, registration(kCard, {kRadio}));
        ASSERT_TRUE(mapped(serverSocketOf(c)));
        // A registration never moves the confirmed address, and moves the
        // card's address only to a confirmed one (or where none is).
        EXPECT_EQ(confirmed != nullptr ? confirmed : "none", confirmedIp(kCard));
        if (siteMode == 1) {
            EXPECT_EQ(confirmed != nullptr ? confirmed : kCardAddress,
                      text("select card_ip from wexl_card where card_id=7"));
        }
    }
    ASSERT_TRUE(c.open());

    ::testing::internal::CaptureStderr();
    const Bytes reply = askFileTransferLogin(c);
    const std::vector<std::string> critical = criticalLines(::testing::internal::GetCapturedStderr());
    if (k.answered) {
        expectFileTransferLogin(reply, k.upload);
        return;
    }
    EXPECT_TRUE(reply.empty()) << "answered " << reply.size() << " bytes";
    if (!card) return;
    // A card away from its confirmed address is not handled beyond its
    // registration: no refusal of the request itself is logged.
    EXPECT_TRUE(critical.empty()) << critical.front();
    // The operator confirms the address the card speaks from, as the
    // configuration tool's store writes it: from its next registration the
    // same connection is answered.
    exec(std::string("update wexl_card set confirmed_ip='") + kCardAddress + "' where card_id=7");
    EXPECT_TRUE(askFileTransferLogin(c).empty()) << "answered before the card registered again";
    registerCard(c, registration(kCard, {kRadio}));
    expectFileTransferLogin(askFileTransferLogin(c));
}
INSTANTIATE_TEST_SUITE_P(
    Askers, CardTrustFileTransfer,
    ::testing::Combine(::testing::Values(Role{"active", 1}, Role{"standby", 0}),
                       ::testing::Values(FileTransferCase{"confirmed_card", Asker::ConfirmedCard, true, false},
                                         FileTransferCase{"card_confirmed_elsewhere", Asker::CardConfirmedElsewhere,
                                                          false, false},
                                         FileTransferCase{"unconfirmed_card", Asker::UnconfirmedCard, false, false},
                                         FileTransferCase{"no_card", Asker::NoCard, false, false},
                                         FileTransferCase{"acp", Asker::Acp, true, true},
                                         FileTransferCase{"config_tool", Asker::ConfigTool, true, true},
                                         FileTransferCase{"sw_only_position", Asker::SwOnlyPosition, true, false},
                                         FileTransferCase{"sw_only_login_without_position",
                                                          Asker::SwOnlyLoginWithoutPosition, false, false},
                                         FileTransferCase{"dispatcher", Asker::Dispatcher, false, false},
                                         FileTransferCase{"csc", Asker::Csc, false, false})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- a stored card's id registered from another address than its confirmed one ---

struct StrangerCase {
    const char* name;
    const char* confirmed;  // the address an operator gave card 7; it registers from 127.0.0.7
    bool trusted;
    friend void PrintTo(const StrangerCase& c, std::ostream* os) { *os << c.name; }
};
class CardTrustStranger : public CardTrustWire, public ::testing::WithParamInterface<StrangerCase> {
protected:
    void TearDown() override
    {
        exec("delete from wexl_card_versions where card_id=7");
        exec("delete from audio_encryption_key");
        exec("delete from res_element_logical where res_id between 113 and 115");
        CardTrustWire::TearDown();
    }
    // An administrator's key load for every connected gateway (14/16, n 0);
    // the answer (14/17).
    static Bytes loadKey(Connection& acp, const std::string& key)
    {
        Bytes m = header(69, 14, 16, 6);
        out(m).text(8, 34, key);
        out(m).u16(42, static_cast<uint16_t>(key.size()));
        out(m).u32(44, 2000000000u);
        m[54] = 1;
        EXPECT_TRUE(acp.sendFrame(m));
        return nextOf(acp, 14, 17);
    }
    // Every frame the connection was sent before the answer to a mode query
    // sent now.
    static std::vector<Bytes> received(Connection& c)
    {
        EXPECT_TRUE(c.sendFrame(protoclient::message(18, 1, 0, 1, nullptr, 12)));
        std::vector<Bytes> frames;
        for (Bytes m = next(c); !m.empty() && !(m[0] == 18 && m[1] == 1); m = next(c)) frames.push_back(m);
        return frames;
    }
    static bool carries(const Bytes& m, const std::string& secret)
    {
        return std::search(m.begin(), m.end(), secret.begin(), secret.end()) != m.end();
    }
    static bool anyCarries(const std::vector<Bytes>& frames, const std::string& secret)
    {
        return std::any_of(frames.begin(), frames.end(), [&](const Bytes& m) { return carries(m, secret); });
    }
    std::string resourceRows()
    {
        return text("select ifnull(group_concat(res_id, ':', res_name order by res_id), '') from res_element "
                    "where card_id=7");
    }
    std::string logicalRows()
    {
        return text("select ifnull(group_concat(res_id, '/', logical_index, ':', logical_alias), '') from "
                    "res_element_logical where res_id between 113 and 115");
    }
};

// What the card at its confirmed address is given and may change, and a
// stranger registering with its id from elsewhere is not: the audio key
// pushed at registration, the registration's resource rows, the key fan-out,
// the key request (14/19), an administrator's alias database download (23/3)
// and a logical report. The stranger still registers and is served otherwise.
TEST_P(CardTrustStranger, GetsNoSecretAndChangesNoStoredConfiguration)
{
    const StrangerCase& k = GetParam();
    constexpr unsigned kNew = kCard * 16 + 2;   // reported, not stored
    constexpr unsigned kGone = kCard * 16 + 3;  // stored, not reported
    addRadio(kGone, kCard);
    exec(std::string("update wexl_card set confirmed_ip='") + k.confirmed + "' where card_id=7");
    exec("insert into wexl_card_versions (card_id, audio_enc_key_id) values (7, -1)");
    load();
    Connection acp;
    logIn(acp, 611, "ada", 6);
    const std::string firstKey = "First-Key-0123456789abcdefghijkl";
    ASSERT_EQ(loadKey(acp, firstKey).size(), 69u) << "no gateway online yet";
    const std::string rowsBefore = resourceRows();

    // 5/1: a card whose key is unknown is pushed the active one.
    Connection gu = connectClient(kCardAddress);
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio, kNew})));
    bool keyPushed = false;
    for (Bytes m = next(gu);; m = next(gu)) {
        ASSERT_FALSE(m.empty()) << "the registration ends with the time";
        if (m[0] == 14 && m[1] == 16) keyPushed = carries(m, firstKey);
        if (m[0] == 5 && m[1] == 0) break;
    }
    settle(gu);
    EXPECT_TRUE(mapped(serverSocketOf(gu))) << "registered either way";
    EXPECT_EQ(k.trusted, keyPushed);
    if (k.trusted) {
        EXPECT_EQ("113:res113,114:res114", resourceRows()) << "added and removed as reported";
    } else {
        EXPECT_EQ(rowsBefore, resourceRows());
    }

    // The key fan-out: the card's entry says sent (0) or not reached (247),
    // with one refusal line for the card.
    const std::string secondKey = "Second-Key-0123456789abcdefghijk";
    ::testing::internal::CaptureStderr();
    const Bytes answer = loadKey(acp, secondKey);
    const std::vector<std::string> refusals = criticalLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(answer.size(), 69u + 3);
    EXPECT_EQ(kCard, in(answer).u16(69));
    EXPECT_EQ(k.trusted ? 0 : 247, answer[71]);
    if (k.trusted) {
        EXPECT_TRUE(refusals.empty());
    } else {
        ASSERT_EQ(1u, refusals.size());
        EXPECT_NE(std::string::npos, refusals[0].find(kCardAddress)) << refusals[0];
        EXPECT_NE(std::string::npos, refusals[0].find(k.confirmed)) << refusals[0];
    }
    EXPECT_EQ(k.trusted, anyCarries(received(gu), secondKey));

    // 14/19: the active key, or no answer at all.
    const Bytes key = answerTo(gu, header(60, 14, 19, 0), 14, 19);
    EXPECT_EQ(k.trusted, carries(key, secondKey)) << key.size() << " bytes";

    // 23/3 from the administrator: the order with the file-transfer login
    // goes to the radio's gateway, or the radio's entry says offline (-9).
    Bytes download = header(198 + 4, 23, 3, 6);
    out(download).text(17, 20, "book");
    out(download).u32(94, 1);
    out(download).u16(198, static_cast<uint16_t>(kRadio));
    ASSERT_TRUE(acp.sendFrame(download));
    const Bytes reply = nextOf(acp, 23, 4);
    ASSERT_EQ(reply.size(), download.size());
    EXPECT_EQ(k.trusted ? 0 : -9, static_cast<int16_t>(in(reply).u16(200)));
    EXPECT_EQ(k.trusted, anyCarries(received(gu), kSystemPassword));

    // A logical report: its indexes are stored, or nothing changes.
    ASSERT_TRUE(gu.sendFrame(logicalReport(kCard, {{kRadio, {{1, "north"}}}}, 0, 0)));
    settle(gu);
    EXPECT_EQ(k.trusted ? "113/1:north" : "", logicalRows());
}
INSTANTIATE_TEST_SUITE_P(Addresses, CardTrustStranger,
                         ::testing::Values(StrangerCase{"confirmed_address", kCardAddress, true},
                                           StrangerCase{"stranger", "127.0.0.8", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a card registered from its confirmed address, and a stranger with its id ---

struct DisplaceCase {
    const char* name;
    bool cardFirst;  // the card registers before the stranger
    friend void PrintTo(const DisplaceCase& c, std::ostream* os) { *os << c.name; }
};

class CardTrustDisplace : public CardTrustWire, public ::testing::WithParamInterface<DisplaceCase> {
protected:
    // The frames that reach `c` up to the answer of a mode query sent now.
    static std::vector<Bytes> framesUntilSettled(Connection& c)
    {
        EXPECT_TRUE(c.sendFrame(protoclient::message(18, 1, 0, 1, nullptr, 12)));
        std::vector<Bytes> frames;
        for (Bytes m = next(c); !m.empty() && !(m[0] == 18 && m[1] == 1); m = next(c)) frames.push_back(m);
        return frames;
    }
};

// Whichever registers first, the card at its confirmed address ends up
// holding it with its rights; the stranger's address is never the card's,
// stored, live or announced.
TEST_P(CardTrustDisplace, AStrangerNeitherTakesTheCardNorGivesItItsAddress)
{
    constexpr const char* kStranger = "127.0.0.8";
    load();
    Connection acp;
    logIn(acp, 611, "ada", 6);
    framesUntilSettled(acp);
    Connection card;
    Connection stranger;
    const auto registerTheCard = [&] {
        card = connectClient(kCardAddress);
        registerCard(card, registration(kCard, {kRadio}));
    };
    if (GetParam().cardFirst) {
        ASSERT_NO_FATAL_FAILURE(registerTheCard());
        stranger = connectClient(kStranger);
        ASSERT_TRUE(stranger.sendFrame(registration(kCard, {kRadio})));
        EXPECT_FALSE(nextOf(stranger, 5, 10).empty()) << "the stranger's registration is refused";
        settle(stranger);
        EXPECT_FALSE(mapped(serverSocketOf(stranger)));
    } else {
        // The card is away: the stranger registers, without rights.
        stranger = connectClient(kStranger);
        ASSERT_NO_FATAL_FAILURE(registerCard(stranger, registration(kCard, {kRadio})));
        EXPECT_TRUE(mapped(serverSocketOf(stranger)));
        EXPECT_TRUE(askFileTransferLogin(stranger).empty()) << "no secret for the stranger";
        ASSERT_NO_FATAL_FAILURE(registerTheCard());
        EXPECT_FALSE(mapped(serverSocketOf(stranger))) << "the card took its place back";
    }
    EXPECT_TRUE(mapped(serverSocketOf(card)));
    expectFileTransferLogin(askFileTransferLogin(card));
    EXPECT_EQ(text("select card_ip from wexl_card where card_id=7"), kCardAddress);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(kCard)).cardIp; }), inet_addr(kCardAddress));
    for (const Bytes& m : framesUntilSettled(acp))
        if (m.size() >= 43 && m[0] == 23 && m[1] == 0)
            EXPECT_NE(in(m).raw32(39), inet_addr(kStranger)) << "an address notice with the stranger's address";
}
// A card no operator confirmed an address for (a row of an older
// installation) keeps its stored address too: a registration from anywhere
// moves it nowhere and is announced to nobody.
TEST_F(CardTrustDisplace, ACardWithoutAConfirmedAddressKeepsItsAddress)
{
    exec("update wexl_card set card_ip='127.0.0.5', confirmed_ip=null where card_id=7");
    load();
    Connection acp;
    logIn(acp, 611, "ada", 6);
    framesUntilSettled(acp);
    Connection stranger = connectClient("127.0.0.8");
    ASSERT_NO_FATAL_FAILURE(registerCard(stranger, registration(kCard, {kRadio})));
    EXPECT_EQ(text("select card_ip from wexl_card where card_id=7"), "127.0.0.5");
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(kCard)).cardIp; }), inet_addr("127.0.0.5"));
    for (const Bytes& m : framesUntilSettled(acp))
        EXPECT_FALSE(m.size() >= 43 && m[0] == 23 && m[1] == 0) << "an address notice";
}

INSTANTIATE_TEST_SUITE_P(Orders, CardTrustDisplace,
                         ::testing::Values(DisplaceCase{"CardFirst", true}, DisplaceCase{"StrangerFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A card's registration that names another card's resource changes nothing
// of it: the record is left out, the card's own are taken.
TEST_F(CardTrustWire, ARegistrationsRecordOfAnotherCardsResourceChangesNothingOfIt)
{
    addCard(kOther, "127.0.0.8", "127.0.0.8");
    addRadio(kOtherRadio, kOther);
    load();
    protoclient::CardRegistration reg = gainesvilleCard(kCard);
    for (const auto& [id, name] : {std::pair<unsigned, const char*>{kRadio, "res113"}, {kOtherRadio, "stolen"}}) {
        protoclient::RegisteredResource r;
        r.id = static_cast<uint16_t>(id);
        r.name = name;
        r.radioType = 3;
        r.priority = 9;
        reg.resources.push_back(r);
    }
    const std::string otherRow = "select concat(res_name, ' ', card_id) from res_element where res_id=129";
    const std::string before = text(otherRow);
    Connection c = connectClient(kCardAddress);
    ASSERT_NO_FATAL_FAILURE(registerCard(c, protoclient::cardRegistration(reg)));
    EXPECT_EQ(text(otherRow), before);
    EXPECT_EQ(onHandler([&] {
                  const ResRecExt& other = common_.resourceMap.at(htons(kOtherRadio));
                  return std::string(other.resName) + " " + std::to_string(ntohs(other.card->cardId));
              }),
              "res129 8");
    EXPECT_TRUE(mapped(serverSocketOf(c))) << "its own records are taken";
}

// A connection speaks for one card: a registration of a second card on it is
// refused and leaves the first card on it, online.
TEST_F(CardTrustWire, AConnectionThatSpeaksForACardRegistersNoOther)
{
    addCard(kOther, kCardAddress, kCardAddress);
    addRadio(kOtherRadio, kOther);
    load();
    Connection c = connectClient(kCardAddress);
    ASSERT_NO_FATAL_FAILURE(registerCard(c, registration(kCard, {kRadio})));
    ASSERT_TRUE(c.sendFrame(registration(kOther, {kOtherRadio})));
    EXPECT_FALSE(nextOf(c, 5, 10).empty()) << "refused";
    settle(c);
    const int sock = serverSocketOf(c);
    EXPECT_EQ(onHandler([&] {
                  auto own = common_.cardsBySocket.find(sock);
                  return own == common_.cardsBySocket.end() ? 0 : ntohs(own->second->cardId);
              }),
              kCard);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(kOther)).onlineStatus; }), 0)
        << "the second card is not online on it";
    expectFileTransferLogin(askFileTransferLogin(c));
}

// --- the user a workstation card names ---

TEST_F(CardTrustWire, AWorkstationCardNamingAdminGetsNoneOfItsRights)
{
    exec("insert into drawer_plan_properties (plan_id, plan_name, last_modify_user, last_modify_time) values "
         "(41, 'night', 1, now())");
    exec("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) values (41, 100, 101, 'connect')");
    load();
    Connection ws = connectClient(kCardAddress);
    const int sock = serverSocketOf(ws);
    ASSERT_TRUE(ws.sendFrame(registration(kCard, {kRadio}, true, "admin")));
    ASSERT_FALSE(nextOf(ws, 0, 34).empty()) << "registered as a workstation card";
    ASSERT_FALSE(nextOf(ws, 5, 0).empty());
    settle(ws);
    // The name is read: the card's session row is the administrator's.
    EXPECT_EQ(1, number("select user_id from omc_registration where id=" + std::to_string(sock)));

    // Deleting a plan (19/5) takes a user with rights on it; the
    // administrator has them on every plan.
    auto deletePlan = [](uint8_t source) {
        Bytes m = header(41, 19, 5, source);
        out(m).u32(8, 41);
        return m;
    };
    // A card without a login is refused by the message table: no answer.
    ASSERT_TRUE(ws.sendFrame(deletePlan(0)));
    EXPECT_TRUE(quietOf(ws, 19, 5)) << "the card acts as nobody";
    EXPECT_EQ(1, number("select count(*) from drawer_plan_properties where plan_id=41"));
    EXPECT_EQ(1, number("select count(*) from drawer_plan where plan_id=41"));

    // The same request from a logged-in administrator deletes the plan.
    Connection acp;
    logIn(acp, 621, "ann", 6);
    ASSERT_TRUE(acp.sendFrame(deletePlan(6)));
    const Bytes done = nextOf(acp, 19, 5);
    ASSERT_EQ(done.size(), 41u);
    EXPECT_EQ(static_cast<int8_t>(done[12]), 0);
    EXPECT_EQ(0, number("select count(*) from drawer_plan where plan_id=41"));
}

// From an address no operator confirmed for it, a workstation card naming a
// user changes nothing of that user and records no session; its logout then
// logs nobody out.
TEST_F(CardTrustWire, AWorkstationCardAwayFromItsAddressLogsNobodyIn)
{
    exec("update user set status=2, last_login=null where user_id=1");
    const std::string adminRow = "select concat(status, ' ', ifnull(last_login, 'never')) from user where user_id=1";
    const std::string before = text(adminRow);
    load();
    Connection ws = connectClient("127.0.0.8");
    const int sock = serverSocketOf(ws);
    ASSERT_TRUE(ws.sendFrame(registration(kCard, {kRadio}, true, "admin")));
    ASSERT_FALSE(nextOf(ws, 5, 0).empty());
    settle(ws);
    EXPECT_EQ(text(adminRow), before);
    EXPECT_EQ(0, number("select count(*) from omc_registration where id=" + std::to_string(sock)));
    Bytes logout(44, 0);
    logout[0] = 12;
    logout[1] = 1;
    std::memcpy(logout.data() + 8, "admin", 5);
    ASSERT_TRUE(ws.sendFrame(logout));
    settle(ws);
    EXPECT_EQ(text(adminRow), before);
}

// --- a logical report naming another card's resources ---

TEST_F(CardTrustWire, ALogicalReportChangesTheSendersOwnResourcesOnly)
{
    // Card 8 holds 129, and 114, which is slot 2 by card 7's numbering.
    constexpr unsigned kSlotTwo = kCard * 16 + 2;
    addCard(kOther, "10.0.0.8");
    addRadio(kOtherRadio, kOther);
    addRadio(kSlotTwo, kOther);
    exec("insert into res_element_logical (res_id, logical_index, logical_alias) values (129, 1, 'north'), "
         "(129, 2, 'south'), (114, 1, 'east')");
    load();
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(gu.sendFrame(logicalReport(
        kCard, {{kRadio, {{1, "own"}}}, {kOtherRadio, {{1, "stolen"}}}, {kSlotTwo, {}}}, 0x03, 0x03)));
    settle(gu);
    EXPECT_EQ(1u, criticalLines(::testing::internal::GetCapturedStderr()).size())
        << "the records of other cards are logged once";

    auto indexes = [&](unsigned res) {
        return text("select group_concat(logical_index, ':', logical_alias order by logical_index) from "
                    "res_element_logical where res_id=" +
                    std::to_string(res));
    };
    EXPECT_EQ("1:own", indexes(kRadio));
    EXPECT_EQ("1:north,2:south", indexes(kOtherRadio));
    EXPECT_EQ("1:east", indexes(kSlotTwo));
    const std::string flags = "select concat(private_flag, parallel_con_flag) from radio_details where res_id=";
    EXPECT_EQ("11", text(flags + std::to_string(kRadio)));
    EXPECT_EQ("00", text(flags + std::to_string(kSlotTwo)));

    // An ACP logging in now is sent the logical indexes as the server holds them (3/27).
    Connection acp;
    addUser(631, "lena", "Secret1!", kGroup);
    acp = connectClient();
    Bytes version = header(116, 11, 24, 6);
    out(version).u16(12, 4);
    ASSERT_TRUE(acp.sendFrame(version));
    ASSERT_TRUE(acp.sendFrame(protoclient::login(6, "lena", "Secret1!")));
    std::vector<std::string> listed;
    bool ended = false;
    for (Bytes m = next(acp); !m.empty() && !ended; m = ended ? Bytes{} : next(acp)) {
        ended = m[0] == 3 && m[1] == 22;
        if (m[0] != 3 || m[1] != 27) continue;
        ASSERT_GE(m.size(), 132u);
        const uint32_t count = in(m).u32(128);
        ASSERT_EQ(m.size(), 132u + 24 * count);
        for (uint32_t e = 0; e < count; ++e) {
            const size_t at = 132 + 24 * e;
            listed.push_back(std::to_string(in(m).u16(at)) + "/" + std::to_string(m[at + 2]) + ":" +
                             in(m).text(at + 3, 21));
        }
    }
    EXPECT_TRUE(ended) << "the download ends";
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{"113/1:own", "114/1:east", "129/1:north", "129/2:south"}), listed);
}

// --- reports that name a card: the sender's own only ---

TEST_F(CardTrustWire, ReportsUnderAnotherCardsIdAreIgnored)
{
    addCard(kOther, "10.0.0.8");
    load();
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    Connection acp;
    logIn(acp, 641, "mia", 6);
    exec("delete from wexl_gu_bandwidth_usage where card_id in (7, 8)");

    // Bandwidth usage (7/8) of `card`.
    auto usage = [](unsigned card) {
        Bytes m = header(34, 7, 8, 0);
        out(m).u16(8, static_cast<uint16_t>(card));
        out(m).u32(14, 5000);
        return m;
    };
    // Download progress of configuration files (23/13) of `card`, for every client.
    auto progress = [](unsigned card) {
        Bytes m = header(158, 23, 13, 0);
        out(m).u16(111, static_cast<uint16_t>(card));
        out(m).u16(113, 1);
        m[115] = 1;
        out(m).u16(116, 1);
        return m;
    };

    orderWent(serverSocketOf(gu), 23, 12);  // a configuration file download
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(gu.sendFrame(usage(kOther)));
    ASSERT_TRUE(gu.sendFrame(progress(kOther)));
    settle(gu);
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(2u, criticalLines(captured).size()) << captured;
    EXPECT_EQ(0, number("select count(*) from wexl_gu_bandwidth_usage where card_id in (7, 8)"));
    // Everything the ACP was sent before the answer to its own mode query.
    ASSERT_TRUE(acp.sendFrame(protoclient::message(18, 1, 0, 1, nullptr, 12)));
    for (Bytes m = next(acp); !m.empty() && !(m[0] == 18 && m[1] == 1); m = next(acp))
        EXPECT_FALSE(m[0] == 23 && m[1] == 13) << "another card's progress is not passed on";

    ASSERT_TRUE(gu.sendFrame(usage(kCard)));
    ASSERT_TRUE(gu.sendFrame(progress(kCard)));
    settle(gu);
    EXPECT_EQ(1, number("select count(*) from wexl_gu_bandwidth_usage where card_id=7"));
    const Bytes relayed = nextOf(acp, 23, 13);
    ASSERT_EQ(relayed.size(), 158u) << "the card's own progress goes to the clients";
    EXPECT_EQ(kCard, in(relayed).u16(111));
}

// --- 12/1: a logout ends a session of the sender's own ---

TEST_F(CardTrustWire, ALogoutMarksOnlyAUserWithASessionOnTheSendersConnection)
{
    load();
    Connection acp;
    logIn(acp, 651, "nora", 6);
    ASSERT_EQ(1, number("select status from user where user_id=651"));
    Connection gu = connectClient();
    registerCard(gu, registration(kCard, {kRadio}));

    auto logout = [](const char* name) { return protoclient::logout(MSG_PEER_DA_OR_GU, name, 41); };
    ASSERT_TRUE(gu.sendFrame(logout("nora")));
    settle(gu);
    EXPECT_EQ(1, number("select status from user where user_id=651")) << "the card holds no session of nora";
    EXPECT_EQ(1, number("select count(*) from omc_registration where user_id=651"));

    ASSERT_TRUE(acp.sendFrame(logout("nora")));
    settle(acp);
    EXPECT_EQ(2, number("select status from user where user_id=651")) << "nora's own connection logs her out";
    EXPECT_EQ(0, number("select count(*) from omc_registration where user_id=651"));
}

// A card's alarms (11/14) go unlimited from the card's confirmed address; a
// connection elsewhere that registers the card's id stores none.
struct AlarmFloodCase {
    const char* name;
    const char* from;
    long storedMin;
    long storedMax;
    friend void PrintTo(const AlarmFloodCase& c, std::ostream* os) { *os << c.name; }
};
class CardAlarmFlood : public CardTrustWire, public ::testing::WithParamInterface<AlarmFloodCase> {};

TEST_P(CardAlarmFlood, IsLimitedAwayFromTheConfirmedAddress)
{
    const AlarmFloodCase& k = GetParam();
    load();
    Connection gu = connectClient(k.from);
    registerCard(gu, registration(kCard, {kRadio}));
    exec("delete from wexl_alarms");
    const std::string comment = "flood";
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(gu.sendFrame(cardAlarm(kCard, kRadio, comment))) << "alarm " << i;
    settle(gu);
    const long stored = number("select count(*) from wexl_alarms");
    EXPECT_GE(stored, k.storedMin);
    EXPECT_LE(stored, k.storedMax);
}

INSTANTIATE_TEST_SUITE_P(Senders, CardAlarmFlood,
                         ::testing::Values(AlarmFloodCase{"confirmed_address", kCardAddress, 30, 30},
                                           AlarmFloodCase{"stranger_with_a_known_id", "127.0.0.9", 0, 0}),
                         [](const ::testing::TestParamInfo<AlarmFloodCase>& i) { return std::string(i.param.name); });

// A card's radio alias database report (5/58) stores a row for its own
// radios only: another card's radio and a radio that does not exist get none,
// and a stranger with the card's id stores nothing.
TEST_F(CardTrustWire, AnAliasDatabaseReportStoresRowsOfTheSendersOwnRadiosOnly)
{
    addCard(kOther, "127.0.0.8", "127.0.0.8");
    addRadio(kOtherRadio, kOther);
    load();
    exec("delete from radio_active_alias_db");
    auto report = [](const std::vector<unsigned>& radios) {
        Bytes m(sizeof(sGuRadioAliasDbRprtMsg), 0);
        m[0] = 5;
        m[1] = 58;
        m[12] = static_cast<uint8_t>(radios.size());
        for (size_t i = 0; i < radios.size(); ++i) {
            const size_t at = 13 + sizeof(sRadioPhBookInfoPerResource) * i;
            out(m).u16(at, static_cast<uint16_t>(radios[i]));
            out(m).text(at + offsetof(sRadioPhBookInfoPerResource, name), 20, "book");
        }
        return m;
    };
    Connection stranger = connectClient("127.0.0.9");
    registerCard(stranger, registration(kCard, {kRadio}));
    ASSERT_TRUE(stranger.sendFrame(report({kRadio})));
    settle(stranger);
    EXPECT_EQ(number("select count(*) from radio_active_alias_db"), 0) << "a stranger stores nothing";
    stranger.close();

    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    ASSERT_TRUE(gu.sendFrame(report({kOtherRadio, 999, kRadio})));
    settle(gu);
    EXPECT_EQ(text("select group_concat(res_id) from radio_active_alias_db"), std::to_string(kRadio));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(gu.sendFrame(report({kRadio, kRadio})));
    settle(gu);
    EXPECT_EQ(number("select count(*) from radio_active_alias_db"), 1) << "one row per radio, however often";
    exec("delete from radio_active_alias_db");
}

// --- registrations away from the card's confirmed address ---

// A registration of card 7 away from its confirmed address, thirty times:
// from one stranger's address, from thirty addresses, on a standby, and on
// connections that logged in as a client. Each registers (or is refused),
// sends a card alarm and a bandwidth report of its own choosing, and closes.
// The card's status row stays as it was throughout; the alarm table holds at
// most alarm 17, once per address and ten per card an hour, then one line
// saying so, and none of the sender's words. The card itself, from its
// confirmed address, is then recorded as always.
enum class Away { Stranger, ManyAddresses, LoggedIn };
struct AwayCase {
    const char* name;
    Away from;
    uint8_t siteMode;
    uint8_t loginKind;   // with Away::LoggedIn
    long addressAlarms;  // alarm 17 rows naming an address
    long boundLines;     // alarm 17 rows saying the hour is full
    friend void PrintTo(const AwayCase& c, std::ostream* os) { *os << c.name; }
};
class AwayRegistration : public CardTrustWire, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(AwayRegistration, LeavesTheStatusRowAsItWasAndAtMostTheBoundedAlarm)
{
    const AwayCase& k = GetParam();
    load();
    Connection client;  // the logged-in client's connection
    if (k.from == Away::LoggedIn) logIn(client, 661, "lena", k.loginKind);
    common_.confServerData.siteMode = k.siteMode;
    exec("replace into wexl_card_status (card_id, card_status, connected_user_id, last_connect_time, "
         "last_disconnect_time) values (7, 'Disconnected', 0, '2026-01-02 03:04:05', '2026-01-02 04:05:06')");
    const std::string statusRow = "select concat_ws(' ', card_status, connected_user_id, last_connect_time, "
                                  "last_disconnect_time) from wexl_card_status where card_id=7";
    const std::string before = text(statusRow);
    exec("delete from wexl_alarms");
    exec("delete from wexl_gu_bandwidth_usage where card_id=7");

    // The sender's own words: another PSAP, release, audio key and alarm text.
    protoclient::CardRegistration chosen = gainesvilleCard(kCard);
    chosen.psap = "Chosenville";
    chosen.release = "chosen-rel";
    protoclient::RegisteredResource radio;
    radio.id = kRadio;
    radio.name = "chosen-radio";
    chosen.resources.push_back(radio);
    const Bytes report = protoclient::cardRegistration(chosen);
    Bytes usage = header(34, 7, 8, 0);
    out(usage).u16(8, kCard);
    out(usage).u32(14, 5000);

    for (int i = 0; i < 30; ++i) {
        Connection c;
        if (k.from == Away::LoggedIn) {
            // The login's own connection: refused as a card (5/10 from the
            // active server, the mode from a standby), every time.
            if (k.siteMode == 1) {
                EXPECT_FALSE(answerTo(client, report, 5, 10).empty()) << "registration " << i << " refused";
            } else {
                ASSERT_TRUE(client.sendFrame(report));
            }
            EXPECT_FALSE(mapped(serverSocketOf(client))) << "registration " << i;
            ASSERT_TRUE(client.sendFrame(cardAlarm(kCard, kRadio, "chosen words")));
            ASSERT_TRUE(client.sendFrame(usage));
            settle(client);
            continue;
        }
        c = connectClient(k.from == Away::Stranger ? "127.0.0.9" : "127.0.1." + std::to_string(i + 1));
        registerCard(c, report);
        ASSERT_TRUE(mapped(serverSocketOf(c))) << "a card away from its address is held on its connection";
        ASSERT_TRUE(c.sendFrame(cardAlarm(kCard, kRadio, "chosen words")));
        ASSERT_TRUE(c.sendFrame(usage));
        settle(c);
        EXPECT_EQ(before, text(statusRow)) << "while registration " << i << " lasts";
        const int sock = serverSocketOf(c);
        c.close();
        ASSERT_TRUE(eventually([&] { return !known(sock); })) << "cycle " << i;
    }
    EXPECT_EQ(before, text(statusRow));
    EXPECT_EQ("", text("select ifnull(group_concat(alarm_type, ':', alarm_description), '') from wexl_alarms "
                       "where alarm_type<>17"));
    EXPECT_EQ(k.addressAlarms, number("select count(*) from wexl_alarms where alarm_type=17 and "
                                      "alarm_description like '%reports the new IP address%'"));
    EXPECT_EQ(k.boundLines, number("select count(*) from wexl_alarms where alarm_type=17 and "
                                   "alarm_description like '%further ones are not recorded this hour%'"));
    EXPECT_EQ(0, number("select count(*) from wexl_alarms where alarm_description like '%hosen%'"))
        << "no word of the sender is stored";
    EXPECT_EQ(0, number("select count(*) from wexl_gu_bandwidth_usage where card_id=7"));
    EXPECT_EQ(0, number("select count(*) from wexl_card_versions where sw_ver_name='chosen-rel'"));
    if (k.addressAlarms > 1)
        EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_description like '%<127.0.1.1>%' and "
                            "alarm_description like '%stays <127.0.0.7>%'"))
            << "the first address is named, and the address the card keeps";
    if (k.siteMode != 1) return;

    // The card at its confirmed address is the card, with its row and alarms.
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    EXPECT_EQ("Connected", text("select card_status from wexl_card_status where card_id=7"));
    EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_type=73"));
    const int sock = serverSocketOf(gu);
    gu.close();
    ASSERT_TRUE(eventually([&] { return !known(sock); }));
    EXPECT_EQ("Disconnected", text("select card_status from wexl_card_status where card_id=7"));
    EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_type=62"));
}

INSTANTIATE_TEST_SUITE_P(
    From, AwayRegistration,
    ::testing::Values(AwayCase{"one_stranger", Away::Stranger, 1, 0, 1, 0},
                      AwayCase{"thirty_addresses", Away::ManyAddresses, 1, 0, 10, 1},
                      AwayCase{"thirty_addresses_on_a_standby", Away::ManyAddresses, 0, 0, 0, 0},
                      AwayCase{"logged_in_dispatcher", Away::LoggedIn, 1, 0, 0, 0},
                      AwayCase{"logged_in_acp", Away::LoggedIn, 1, 6, 0, 0},
                      AwayCase{"logged_in_software_only_position", Away::LoggedIn, 1, 9, 0, 0},
                      AwayCase{"logged_in_dispatcher_on_a_standby", Away::LoggedIn, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The operator gives a connected card another address (device change 15/1):
// its connection from the old address is no longer the card, whatever it
// sends, until the card registers from the new one.
TEST_F(CardTrustWire, AnOperatorsMoveOfTheCardEndsTheOldConnectionsRights)
{
    load();
    Connection acp;
    logIn(acp, 671, "olga", 6);
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    ASSERT_TRUE(gu.sendFrame(cardAlarm(kCard, kRadio, "before the move")));
    settle(gu);
    ASSERT_EQ(1, number("select count(*) from wexl_alarms where alarm_description like '%before the move%'"));

    // The configuration tool's change: card 7 at 127.0.0.8, its radio kept.
    ASSERT_TRUE(acp.sendFrame(deviceConf(1, kCard, "127.0.0.8", kRadio, kGroup)));
    const Bytes reply = nextOf(acp, 15, 1);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(0, static_cast<int8_t>(in(reply).u8(8))) << "the change is stored";
    ASSERT_EQ("127.0.0.8", confirmedIp(kCard));

    ASSERT_TRUE(gu.sendFrame(cardAlarm(kCard, kRadio, "after the move")));
    EXPECT_TRUE(askFileTransferLogin(gu).empty()) << "the old address has no right";
    EXPECT_EQ(0, number("select count(*) from wexl_alarms where alarm_description like '%after the move%'"));

    Connection moved = connectClient("127.0.0.8");
    registerCard(moved, registration(kCard, {kRadio}));
    ASSERT_TRUE(moved.sendFrame(cardAlarm(kCard, kRadio, "from the new address")));
    expectFileTransferLogin(askFileTransferLogin(moved));
    EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_description like '%from the new address%'"));
}

// --- the paths beside the registration: what a stranger with a card's id,
// or the card itself, reaches with its other messages ---

// A workstation dispatchers list (12/10) naming `user`, one record.
Bytes wsDispatchers(const std::string& user)
{
    Bytes m = header(220, 12, 10, 0);
    m[112] = 1;
    std::memcpy(m.data() + 113, user.data(), std::min<size_t>(user.size(), 15));
    return m;
}

// Only a workstation card at its confirmed address records its dispatchers'
// sessions: a stranger with a card's id, and a card without positions, record
// none, so their logout of that user changes nothing of her row.
struct SessionCase {
    const char* name;
    const char* from;
    friend void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }
};
class CardSessions : public CardTrustWire, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(CardSessions, ADispatchersListRecordsNoSessionOfAnotherUser)
{
    load();
    Connection acp;
    logIn(acp, 611, "nora", 6);
    const std::string row = "select concat(status, ' ', ifnull(last_logout,'never')) from user where user_id=611";
    const std::string before = text(row);
    Connection gu = connectClient(GetParam().from);
    registerCard(gu, registration(kCard, {kRadio}));
    const int sock = serverSocketOf(gu);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(gu.sendFrame(wsDispatchers("nora")));
    ASSERT_TRUE(gu.sendFrame(protoclient::logout(MSG_PEER_DA_OR_GU, "nora", 41)));
    settle(gu);
    EXPECT_EQ(text(row), before);
    EXPECT_EQ(0, number("select count(*) from omc_registration where id=" + std::to_string(sock)));
}

INSTANTIATE_TEST_SUITE_P(From, CardSessions,
                         ::testing::Values(SessionCase{"stranger", "127.0.0.9"},
                                           SessionCase{"card_without_positions", kCardAddress}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stranger registering the card's id while the card is away changes neither
// its versions row nor its live subnet; the card then takes its place back.
TEST_F(CardTrustWire, AStrangerWhileTheCardIsAwayRewritesNoneOfItsRows)
{
    exec("delete from wexl_card_versions where card_id=7");
    exec("insert into wexl_card_versions (card_id, audio_enc_key_id, sw_ver_name) values (7, 5, 'good-rel')");
    load();
    const std::string versions =
        "select concat_ws(' ', audio_enc_key_id, system_parms_key_id, sw_ver_name) from wexl_card_versions where "
        "card_id=7";
    const std::string before = text(versions);
    const uint32_t subnet = onHandler([&] { return common_.cardMap.at(htons(kCard)).netSubArea; });
    protoclient::CardRegistration reg = gainesvilleCard(kCard);
    reg.release = "EVIL-REL";
    protoclient::RegisteredResource r;
    r.id = kRadio;
    r.name = "res113";
    reg.resources.push_back(r);
    Connection stranger = connectClient("127.0.0.9");
    registerCard(stranger, protoclient::cardRegistration(reg));
    EXPECT_EQ(text(versions), before);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(kCard)).netSubArea; }), subnet);

    Connection card = connectClient(kCardAddress);
    registerCard(card, registration(kCard, {kRadio}));
    const int strangerSock = serverSocketOf(stranger);
    stranger.close();
    ASSERT_TRUE(eventually([&] { return !known(strangerSock); }));
    EXPECT_TRUE(mapped(serverSocketOf(card)));
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(kCard)).onlineStatus; }), 1);
    expectFileTransferLogin(askFileTransferLogin(card));
    exec("delete from wexl_card_versions where card_id=7");
}

// An alias download answer (23/3) stores the file the order named, not one of
// the answer's own.
TEST_F(CardTrustWire, AnAliasDownloadAnswerStoresOnlyTheOrderedFile)
{
    load();
    exec("delete from radio_active_alias_db");
    Connection acp;
    logIn(acp, 611, "ada", 6);
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    Bytes download = header(198 + 4, 23, 3, 6);
    out(download).text(17, 20, "book");
    out(download).u32(94, 1);
    out(download).u16(198, static_cast<uint16_t>(kRadio));
    for (const char* file : {"evil", "book"}) {
        ASSERT_TRUE(acp.sendFrame(download));
        const Bytes order = nextOf(gu, 23, 3);
        ASSERT_FALSE(order.empty());
        Bytes answer = order;
        answer[2] = 0;
        answer[3] = 1;
        std::memset(answer.data() + 17, 0, 73);
        std::memcpy(answer.data() + 17, file, 4);
        answer[200] = 0;
        answer[201] = 0;
        ASSERT_TRUE(gu.sendFrame(answer));
        settle(gu);
        EXPECT_EQ(text("select ifnull(group_concat(concat(res_id, ' ', adbname)), 'none') from radio_active_alias_db"),
                  std::string(file) == "evil" ? "none" : "113 book")
            << file;
    }
    exec("delete from radio_active_alias_db");
}

// A cellular number report (5/36) changes only radios the card holds, also
// one whose id falls in the card's own numbering.
TEST_F(CardTrustWire, ACellularNumberReportChangesOnlyTheCardsOwnRadios)
{
    constexpr unsigned kSlotTwo = kCard * 16 + 2;  // 114, card 8's
    addCard(kOther, "127.0.0.8", "127.0.0.8");
    addRadio(kOtherRadio, kOther);
    addRadio(kSlotTwo, kOther);
    load();
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    // Cellular gateways, as the configuration tool marks them.
    exec("update radio_details set cellular_gateway_flag=1, cell_phone_number='111' where res_id in (113, 114, 129)");
    Bytes m = header(25 + 62 * 3, 5, 36, 0);
    m[24] = 3;
    const unsigned ids[3] = {kRadio, kSlotTwo, kOtherRadio};
    for (int i = 0; i < 3; ++i) {
        out(m).u16(25 + 62 * i, static_cast<uint16_t>(ids[i]));
        std::memcpy(m.data() + 27 + 62 * i, "5550666", 7);
    }
    ASSERT_TRUE(gu.sendFrame(m));
    settle(gu);
    EXPECT_EQ(text("select group_concat(res_id, ':', cell_phone_number order by res_id) from radio_details where "
                   "res_id in (113, 114, 129)"),
              "113:5550666,114:111,129:111");
}

// A stranger with a card's id relays no text (0/23) in a user's name.
TEST_F(CardTrustWire, AStrangerRelaysNoTextInAUsersName)
{
    for (const char* t : {"sms_registration", "sms_credits", "sms_authorized_mobiles"})
        exec(std::string("delete from ") + t);
    load();
    addUser(611, "nora", "Secret1!", kGroup);
    exec("insert into sms_authorized_mobiles (mobile_phone_number) values ('5550999')");
    exec("insert into sms_registration (mobile_phone_number, user_id) values ('5550999', 611)");
    Connection stranger = connectClient("127.0.0.9");
    registerCard(stranger, registration(kCard, {kRadio}));
    Bytes m(281, 0);
    m[1] = 23;
    m[3] = 1;
    out(m).text(118, 20, "5550999");
    out(m).text(138, m.size() - 138, "mb#d#Gainesville.res113#Gainesville.res113");
    ASSERT_TRUE(stranger.sendFrame(m));
    settle(stranger);
    EXPECT_EQ(0, number("select count(*) from sms_credits where mobile_phone_number='5550999'"));
    for (const char* t : {"sms_registration", "sms_credits", "sms_authorized_mobiles"})
        exec(std::string("delete from ") + t);
}

// A connection report update (11/23) for a pair the card is not connected in
// deletes no history row.
TEST_F(CardTrustWire, AConnectionUpdateForAPairNotConnectedKeepsItsHistory)
{
    addCard(kOther, "127.0.0.8", "127.0.0.8");
    addRadio(kOtherRadio, kOther);
    load();
    exec("delete from wexl_connection_history where src_res_id in (113,129)");
    exec("insert into wexl_connection_history (src_res_id, dest_res_id, create_user_id, start_time, end_time) values "
         "(113, 129, 1, FROM_UNIXTIME(1700000000), FROM_UNIXTIME(1700000100))");
    for (const char* from : {"127.0.0.9", kCardAddress}) {
        Connection gu = connectClient(from);
        registerCard(gu, registration(kCard, {kRadio}));
        Bytes m = header(46 + 33, 11, 23, 0);
        out(m).u16(44, 1);
        out(m).u16(46, kRadio);
        out(m).u16(48, kOtherRadio);
        out(m).u32(51, 1700000000u);
        std::memcpy(m.data() + 55, "admin", 5);
        ASSERT_TRUE(gu.sendFrame(m));
        settle(gu);
        EXPECT_EQ(number("select count(*) from wexl_connection_history where src_res_id=113 and dest_res_id=129"), 1)
            << from;
    }
    exec("delete from wexl_connection_history where src_res_id in (113,129)");
}

// A connection report update (11/23) that also names another card's radio
// loses only that entry: the card's own entries still reach the ACP clients.
struct UpdateEntriesCase {
    const char* name;
    std::vector<unsigned> owners;  // the resource each entry names, in order
    unsigned listed;               // entries of the 3/32 the ACP receives (0: none comes)
    friend void PrintTo(const UpdateEntriesCase& c, std::ostream* os) { *os << c.name; }
};
class ConnectionUpdateEntries : public CardTrustWire, public ::testing::WithParamInterface<UpdateEntriesCase> {};
TEST_P(ConnectionUpdateEntries, OnlyTheForeignEntriesAreDropped)
{
    const UpdateEntriesCase& c = GetParam();
    addCard(kOther, "127.0.0.8", "127.0.0.8");
    addRadio(kOtherRadio, kOther);
    load();
    Connection acp;
    logIn(acp, 612, "bea", 6);
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    settle(acp);
    Bytes m = header(46 + 33 * c.owners.size(), 11, 23, 0);
    out(m).u16(44, static_cast<uint16_t>(c.owners.size()));
    for (size_t i = 0; i < c.owners.size(); ++i) {
        const size_t at = 46 + 33 * i;
        out(m).u16(at, static_cast<uint16_t>(c.owners[i]));
        out(m).u16(at + 2, static_cast<uint16_t>(c.owners[i] == kRadio ? kOtherRadio : kRadio));
        out(m).u32(at + 5, 1700000000u);
        std::memcpy(m.data() + at + 9, "admin", 5);
    }
    ASSERT_TRUE(gu.sendFrame(m));
    settle(gu);
    if (c.listed == 0) {
        EXPECT_TRUE(quietOf(acp, 3, 32));
        return;
    }
    const Bytes table = nextOf(acp, 3, 32);
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(in(table).u16(8), c.listed);
    for (unsigned i = 0; i < c.listed; ++i) {
        EXPECT_EQ(in(table).u16(10 + 38 * i), kRadio) << "entry " << i;
        EXPECT_EQ(in(table).u16(10 + 38 * i + 3), kOtherRadio) << "entry " << i;
    }
}
INSTANTIATE_TEST_SUITE_P(
    Entries, ConnectionUpdateEntries,
    ::testing::Values(UpdateEntriesCase{"OwnThenForeign", {kRadio, kOtherRadio}, 1},
                      UpdateEntriesCase{"ForeignThenOwn", {kOtherRadio, kRadio, kRadio}, 2},
                      UpdateEntriesCase{"ForeignOnly", {kOtherRadio}, 0},
                      UpdateEntriesCase{"OwnOnly", {kRadio}, 1}),
    [](const ::testing::TestParamInfo<UpdateEntriesCase>& info) { return std::string(info.param.name); });

// A card registered away from its confirmed address is handled as a
// stranger: a BSI connect-and-disconnect churn stores at most ten messages'
// worth of history in ten seconds.
TEST_F(CardTrustWire, AStrangersReportChurnStoresBoundedHistory)
{
    load();
    exec("delete from bsi_connections where res_id=113");
    exec("delete from bsi_connection_history where res_id=113");
    Connection stranger = connectClient("127.0.0.9");
    registerCard(stranger, registration(kCard, {kRadio}));
    expectBoundedBsiChurn(stranger);
}

// A download's progress (14/24) that no order preceded reaches no administrator.
TEST_F(CardTrustWire, AnUnaskedDownloadProgressReachesNoAdministrator)
{
    load();
    Connection acp;
    logIn(acp, 611, "ada", 6);
    const int acpSock = serverSocketOf(acp);
    for (const char* from : {"127.0.0.9", kCardAddress}) {
        Connection gu = connectClient(from);
        registerCard(gu, registration(kCard, {kRadio}));
        Bytes m = header(3039, 14, 24, 0);
        std::memcpy(m.data() + 8, "FORGED", 6);
        out(m).u32(29, static_cast<uint32_t>(acpSock));
        ASSERT_TRUE(gu.sendFrame(m));
        settle(gu);
        EXPECT_TRUE(quietOf(acp, 14, 24, 300)) << from;
    }
}

// A position release report (22/9) from a stranger with the card's id writes no versions row.
TEST_F(CardTrustWire, StrangerDaReleaseReportWritesNoVersionsRow)
{
    exec("delete from wexl_card_versions where card_id=7");
    exec("insert into wexl_card_versions (card_id, sw_da_ver_name) values (7, 'good-da')");
    load();
    Connection stranger = connectClient("127.0.0.9");
    registerCard(stranger, registration(kCard, {kRadio}));
    Bytes m = header(136, 22, 9, 0);
    out(m).u16(14, kCard);
    std::memcpy(m.data() + 16, "EVIL-DA", 7);
    ASSERT_TRUE(stranger.sendFrame(m));
    settle(stranger);
    EXPECT_EQ(text("select ifnull(sw_da_ver_name,'null') from wexl_card_versions where card_id=7"), "good-da");
    exec("delete from wexl_card_versions where card_id=7");
}

// A position release completion (22/8) that no order preceded writes no versions row.
TEST_F(CardTrustWire, StrangerDaActivationCompleteWritesNoVersionsRow)
{
    exec("delete from wexl_card_versions where card_id=7");
    exec("insert into wexl_card_versions (card_id, sw_da_ver_name) values (7, 'good-da')");
    load();
    for (const char* from : {"127.0.0.9", kCardAddress}) {
        Connection gu = connectClient(from);
        registerCard(gu, registration(kCard, {kRadio}));
        Bytes m = header(77, 22, 8, 0);
        std::memcpy(m.data() + 8, "EVIL-DA2", 8);
        out(m).u32(70, 1);
        out(m).u16(74, kCard);
        m[76] = 0;
        ASSERT_TRUE(gu.sendFrame(m));
        settle(gu);
        EXPECT_EQ(text("select ifnull(sw_da_ver_name,'null') from wexl_card_versions where card_id=7"), "good-da")
            << from;
    }
    exec("delete from wexl_card_versions where card_id=7");
}

// Configuration file download progress (23/13) that no 23/12 order preceded
// reaches no client and stores nothing.
TEST_F(CardTrustWire, UnaskedConfigFileProgressReachesNoAcpAndStoresNothing)
{
    load();
    exec("delete from wexl_card_config_file_versions where card_id=7");
    {
        CStdMutexLock guard(common_.configFileLock);
        configFileInfo& f = common_.configFileMap[htons(5)];
        f.fileId = htons(5);
        f.version = 9;
    }
    Connection acp;
    logIn(acp, 611, "ada", 6);
    for (const char* from : {"127.0.0.9", kCardAddress}) {
        Connection gu = connectClient(from);
        registerCard(gu, registration(kCard, {kRadio}));
        Bytes m = header(158, 23, 13, 0);
        out(m).u16(111, kCard);
        out(m).u16(113, 1);
        m[115] = 1;
        out(m).u16(116, 5);
        ASSERT_TRUE(gu.sendFrame(m));
        settle(gu);
        EXPECT_TRUE(quietOf(acp, 23, 13, 300)) << from;
        EXPECT_EQ(number("select count(*) from wexl_card_config_file_versions where card_id=7"), 0) << from;
        exec("delete from wexl_card_config_file_versions where card_id=7");
    }
    {
        CStdMutexLock guard(common_.configFileLock);
        common_.configFileMap.erase(htons(5));
    }
}

// A workstation neighbours answer (15/34) with a list other than its order's
// stores nothing and reaches no administrator that gave no order.
TEST_F(CardTrustWire, ANeighboursAnswerStoresOnlyWhatTheOrderAsked)
{
    load();
    exec("delete from ws_neighbours where ws_id=121");
    Connection acp;
    logIn(acp, 611, "ada", 6);
    Connection acp2;
    logIn(acp2, 612, "bob", 6);
    const int acp2Sock = serverSocketOf(acp2);
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}, true, ""));
    Bytes order = header(137, 15, 34, 6);
    out(order).u16(122, 1);
    out(order).u16(124, 121);
    order[126] = 1;
    out(order).u16(127, 4000);
    ASSERT_TRUE(acp.sendFrame(order));
    Bytes got = nextOf(gu, 15, 34);
    ASSERT_FALSE(got.empty()) << "the order reaches the card";
    Bytes answer = got;
    answer.resize(127 + 10 * 3, 0);
    answer[2] = 0;
    answer[3] = 1;
    out(answer).u16(22, 0);
    out(answer).u32(18, static_cast<uint32_t>(acp2Sock));
    answer[126] = 3;
    out(answer).u16(127, kOtherRadio);
    out(answer).u16(137, 9999);
    out(answer).u16(147, 4001);
    ASSERT_TRUE(gu.sendFrame(answer));
    settle(gu);
    EXPECT_EQ(text("select ifnull(group_concat(ws_neighbour_id order by ws_neighbour_id), 'none') from ws_neighbours "
                   "where ws_id=121"),
              "none")
        << "an answer that is not its order's changes nothing";
    EXPECT_TRUE(quietOf(acp2, 15, 34, 300)) << "the answer reaches another administrator";
    exec("delete from ws_neighbours where ws_id=121");
}

// A file download answer (23/12) naming another card writes no row of it and
// reaches no administrator that gave no order.
TEST_F(CardTrustWire, AFileDownloadAnswerWritesNoOtherCardsRow)
{
    addCard(kOther, "127.0.0.8", "127.0.0.8");
    load();
    exec("delete from wexl_card_config_file_versions");
    exec("delete from vozo_languages_pack");
    exec("insert into vozo_languages_pack (language_id, version, language, user_name, install_modify_date, file_id) "
         "values (9, 3, 'English', 'bob', FROM_UNIXTIME(1700000000), 6)");
    Connection acp;
    logIn(acp, 611, "ada", 6);
    Connection acp2;
    logIn(acp2, 612, "bob", 6);
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    std::vector<uint8_t> order(277, 0);
    order[8] = 3;
    out(order).u32(48, static_cast<uint32_t>(serverSocketOf(acp)));
    out(order).u16(111, 1);
    out(order).u16(113, 6);
    out(order).u16(273, 1);
    out(order).u16(275, kCard);
    orderWent(serverSocketOf(gu), 23, 12, order);
    Bytes body(277 - 8, 0);
    body[0] = 4;
    const uint32_t requester = htonl(static_cast<uint32_t>(serverSocketOf(acp2)));
    std::memcpy(&body[48 - 8], &requester, 4);
    body[112 - 8] = 1;
    body[114 - 8] = 6;
    body[274 - 8] = 1;
    body[276 - 8] = static_cast<uint8_t>(kOther);
    ASSERT_TRUE(gu.sendFrame(protoclient::message(23, 12, 0, 1, body.data(), body.size())));
    settle(gu);
    EXPECT_EQ(number("select count(*) from wexl_card_config_file_versions where card_id=8"), 0);
    EXPECT_TRUE(quietOf(acp2, 23, 12, 300)) << "answer went to an administrator that did not order";
    exec("delete from wexl_card_config_file_versions");
    exec("delete from vozo_languages_pack");
}

// Download completions (14/9) reach no administrator that gave no order.
TEST_F(CardTrustWire, DownloadCompletionsReachNoAdministratorThatGaveNoOrder)
{
    load();
    Connection acp;
    logIn(acp, 611, "ada", 6);
    Connection acp2;
    logIn(acp2, 612, "bob", 6);
    Connection gu = connectClient(kCardAddress);
    registerCard(gu, registration(kCard, {kRadio}));
    std::vector<uint8_t> order(200, 0);
    out(order).u32(33, static_cast<uint32_t>(serverSocketOf(acp)));
    orderWent(serverSocketOf(gu), 14, 5, order);
    int seen = 0;
    for (int i = 0; i < 5; ++i) {
        Bytes m = header(44, 14, 9, 0);
        std::memcpy(m.data() + 8, "FORGED", 6);
        out(m).u32(33, static_cast<uint32_t>(serverSocketOf(acp2)));
        out(m).u32(37, 1);
        ASSERT_TRUE(gu.sendFrame(m));
        settle(gu);
        if (!quietOf(acp2, 14, 9, 200)) ++seen;
    }
    EXPECT_EQ(seen, 0) << "completions relayed to a non-ordering administrator";
}

// A stranger registered while the server was standby is limited as one once
// the server is active.
TEST_F(CardTrustWire, AStrangerRegisteredOnTheStandbyIsStillLimitedWhenActive)
{
    load();
    exec("delete from bsi_connections where res_id=113");
    exec("delete from bsi_connection_history where res_id=113");
    common_.confServerData.siteMode = 2;
    Connection stranger = connectClient("127.0.0.9");
    registerCard(stranger, registration(kCard, {kRadio}));
    ASSERT_TRUE(mapped(serverSocketOf(stranger)));
    onHandler([&] {
        common_.confServerData.siteMode = 1;
        return 0;
    });
    expectBoundedBsiChurn(stranger);
}

// After the card's move to its confirmed address was announced, a stranger
// registering it from elsewhere is announced to no client.
TEST_F(CardTrustWire, AStrangerAfterAnAnnouncedMoveIsAnnouncedToNoOne)
{
    addCard(kOther, "127.0.0.50", "127.0.0.8");
    addRadio(kOtherRadio, kOther);
    load();
    Connection acp;
    logIn(acp, 611, "ada", 6);
    onHandler([&] {
        common_.acpClientSockets.insert(serverSocketOf(acp));
        return 0;
    });
    auto addresses = [&]() {
        std::vector<std::string> seen;
        for (;;) {
            Bytes m;
            if (acp.readFrame(m, 500) != protoclient::ReadResult::Frame) break;
            if (m[0] == 23 && m[1] == 0 && m.size() >= 43) {
                char text[32];
                std::snprintf(text, sizeof(text), "%u.%u.%u.%u", m[39], m[40], m[41], m[42]);
                seen.push_back(text);
            }
        }
        return seen;
    };
    {
        Connection genuine = connectClient("127.0.0.8");
        registerCard(genuine, registration(kOther, {kOtherRadio}));
        const std::vector<std::string> first = addresses();
        EXPECT_NE(std::find(first.begin(), first.end(), "127.0.0.8"), first.end()) << "the move is announced";
        const int sock = serverSocketOf(genuine);
        genuine.close();
        ASSERT_TRUE(eventually([&] { return !known(sock); }));
    }
    addresses();
    Connection stranger = connectClient("127.0.0.9");
    registerCard(stranger, registration(kOther, {kOtherRadio}));
    const std::vector<std::string> after = addresses();
    for (const auto& a : after) EXPECT_NE(a, "127.0.0.9") << "the stranger's address was announced";
    EXPECT_EQ(text("select card_ip from wexl_card where card_id=8"), "127.0.0.8") << "the confirmed address";
}

// A connection that spoke for a card away from its confirmed address is a
// stranger once the card is no longer its (deleted, or registered from its
// address elsewhere): it may log in as anything else and be served as that.
enum class CardGoes { Deleted, RegistersAtItsAddress };
struct AwayEndCase {
    const char* name;
    CardGoes how;
    friend void PrintTo(const AwayEndCase& c, std::ostream* os) { *os << c.name; }
};
class AwayMarkEnds : public CardTrustWire, public ::testing::WithParamInterface<AwayEndCase> {};

TEST_P(AwayMarkEnds, WithTheCardsRelationToTheConnection)
{
    load();
    Connection tool;
    logIn(tool, 681, "tara", 3);
    addUser(682, "uwe", "Secret1!", kGroup, 0);
    Connection away = connectClient("127.0.0.9");
    registerCard(away, registration(kCard, {kRadio}));
    const int sock = serverSocketOf(away);
    ASSERT_TRUE(mapped(sock)) << "held on its connection, away from its address";
    ASSERT_TRUE(askFileTransferLogin(away).empty()) << "a card away from its address is served nothing";

    Connection genuine;
    if (GetParam().how == CardGoes::Deleted) {
        ASSERT_TRUE(tool.sendFrame(cardDelete(kCard)));
        const Bytes done = nextOf(tool, 15, 0);
        ASSERT_EQ(done.size(), 14u);
        ASSERT_EQ(done[8], 0) << "the card is deleted";
    } else {
        genuine = connectClient(kCardAddress);
        registerCard(genuine, registration(kCard, {kRadio}));
    }
    settle(away);
    ASSERT_FALSE(mapped(sock)) << "the card is no longer this connection's";

    Bytes version = header(116, 11, 24, 6);
    out(version).u16(12, 4);
    ASSERT_TRUE(away.sendFrame(version));
    ASSERT_TRUE(away.sendFrame(protoclient::login(6, "uwe", "Secret1!")));
    expectLoggedIn(away, true);
    settle(away);
    expectFileTransferLogin(askFileTransferLogin(away), true);
}

INSTANTIATE_TEST_SUITE_P(Card, AwayMarkEnds,
                         ::testing::Values(AwayEndCase{"deleted", CardGoes::Deleted},
                                           AwayEndCase{"registered_at_its_address", CardGoes::RegistersAtItsAddress}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
