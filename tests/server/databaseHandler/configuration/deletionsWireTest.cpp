// A deleted card or resource ends every relation it took part in, whether or
// not the card on the other side is online: the conference it was a member
// of, its links at both ends, in the live model and in the active rows; a
// card that was offline and registers again finds the state that stands.
// Real 5/1 registrations, an ACP logged in with 12/0, the server's threads in
// this process over real TCP and the throwaway database.
#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "liveConnections.h"
#include "liveModel.h"
#include "msgConference.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr unsigned kBridgeCard = 7;
constexpr unsigned kBridge = kBridgeCard * 16 + 9;  // 121, the bridge card's work station
constexpr unsigned kMemberCard = 8;
constexpr unsigned kMember = kMemberCard * 16 + 1;  // 129, the radio that is deleted
constexpr unsigned kPeerCard = 9;
constexpr unsigned kPeer = kPeerCard * 16 + 1;      // 145, the radio linked to it
constexpr unsigned kReplacement = kMemberCard * 16 + 2;  // 130, the member card's radio after a change
constexpr unsigned kVoter = kBridgeCard * 16 + 10;       // 122, a voter on the bridge's card
constexpr size_t kCreateLen = 1562;
constexpr size_t kConnectionStateAt = 431;

// What relation the deleted radio has, and to whose card.
enum class Relation { ConferenceMember, Link, VoterMember };
// How it is deleted: its card by 15/0, a change (15/1) of its card that
// lists another radio in its place, or its card registering with another
// radio in its place.
enum class By { CardDeletion, DeviceChange, Registration };

struct DeletionCase {
    const char* name;
    Relation relation;
    By by;
    bool otherOnline;  // the bridge's card, or the linked radio's card
};

void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.name; }

class DeletionWire : public WireFixture, public ::testing::WithParamInterface<DeletionCase> {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        cleanRows();
        addGainesville();
        addUser(661, "ann", "Secret1!", 1);
        addCard(kBridgeCard);
        addResource(kBridge, kBridgeCard, 2);
        addCard(kMemberCard);
        addResource(kMember, kMemberCard, 1);
        addCard(kPeerCard);
        addResource(kPeer, kPeerCard, 1);
    }
    void load() { ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0); }
    void TearDown() override
    {
        cleanRows();
        WireFixture::TearDown();
    }
    void cleanRows()
    {
        removeUsers(660, 669);
        for (const char* table : {"wexl_active_connections", "wexl_connection_history", "wexl_conference",
                                  "wexl_conference_history", "res_groups", "radio_details", "res_element",
                                  "removed_res_element", "voter_res", "removed_voter_res", "wexl_card_status", "wexl_card_versions", "wexl_card"})
            exec(std::string("delete from ") + table);
        exec("delete from psap where psap_id = 100");
        exec("delete from county where county_id = 10");
        exec("delete from region where region_id = 1");
        exec("delete from organization where org_id = 5");
    }
    // A configured card of PSAP Gainesville; an operator confirmed the address
    // the test's connections speak from.
    void addCard(unsigned id)
    {
        exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values (" +
             std::to_string(id) + ", '10.0.0." + std::to_string(id) + "', '127.0.0.1', '', 100, 5)");
    }
    // A resource "res<id>" in group 1: res_type 1 a radio, 2 a work station.
    void addResource(unsigned id, unsigned card, int type)
    {
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(id) +
             ", 'res" + std::to_string(id) + "', " + std::to_string(type) + ", " + std::to_string(card) + ")");
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(id) + ", 1)");
        if (type == 1) exec("insert into radio_details (res_id) values (" + std::to_string(id) + ")");
    }
    bool online(unsigned card)
    {
        return onHandler([&] {
            const auto found = common_.cardMap.find(htons(static_cast<uint16_t>(card)));
            return found != common_.cardMap.end() && found->second.onlineStatus == 1;
        });
    }
    // Card `card` registered over a new connection, as it reports itself; a
    // card whose connection state is 1 keeps its conferences.
    Connection registered(unsigned card, bool keepsConferences = false)
    {
        const bool workstation = card == kBridgeCard;
        Bytes reg = registration(card, workstation ? std::vector<unsigned>{} : std::vector<unsigned>{card * 16 + 1},
                                 workstation);
        if (keepsConferences) reg[kConnectionStateAt] = 1;
        Connection c = connectClient();
        EXPECT_TRUE(c.sendFrame(reg));
        EXPECT_FALSE(nextOf(c, 5, 0).empty()) << "card " << card;
        EXPECT_TRUE(eventually([&] { return online(card); })) << "card " << card;
        return c;
    }
    void goOffline(Connection& c, unsigned card)
    {
        c.close();
        ASSERT_TRUE(eventually([&] { return !online(card); })) << "card " << card;
    }
    Connection acp()
    {
        Connection c = connectClient();
        EXPECT_TRUE(c.sendFrame(protoclient::login(6, "ann", "Secret1!")));
        expectLoggedIn(c);
        return c;
    }
    static Bytes createMsg(uint16_t bridge, const std::string& name, uint16_t member)
    {
        Bytes m(kCreateLen, 0);
        m[0] = 1;
        m[1] = 1;
        m[2] = 6;
        out(m).u16(8, bridge);
        out(m).text(79, 21, name);
        m[100] = 1;
        out(m).u16(101, member);
        return m;
    }
    // The ids (host order) a conference report lists.
    static std::vector<uint16_t> listed(const ConferenceInfoReport& report)
    {
        std::vector<uint16_t> ids;
        const wire::Reader r(&report, sizeof(report));
        for (unsigned i = 0; i < report.activeMembersNum && i < MAX_CONF_MEMBERS; ++i)
            ids.push_back(r.record(offsetof(ConferenceInfoReport, activeMembers), 2, i).u16(0));
        return ids;
    }
    // Every conference of the live model that lists the radio.
    int conferencesListing(uint16_t member)
    {
        return onHandler([&] {
            int n = 0;
            for (const auto& entry : common_.conferenceMap)
                for (uint16_t id : listed(entry.second.report)) n += id == member ? 1 : 0;
            return n;
        });
    }
    // Live connection ends at the radio or naming it, anywhere in the model.
    int liveEndsNaming(uint16_t resId)
    {
        return onHandler([&] {
            int n = 0;
            for (const auto& entry : common_.resourceMap) {
                if (entry.first == htons(resId)) n += static_cast<int>(entry.second.connections.size());
                for (const auto& end : entry.second.connections)
                    if (end.first.first.first == htons(resId) || (end.second.peer != nullptr &&
                                                                   end.second.peer->resId == htons(resId)))
                        ++n;
            }
            return n;
        });
    }
    long activeRowsNaming(unsigned resId)
    {
        const std::string id = std::to_string(resId);
        return number("select count(*) from wexl_active_connections where src_res_id=" + id + " or dest_res_id=" + id);
    }
    long historyRowsNaming(unsigned resId)
    {
        const std::string id = std::to_string(resId);
        return number("select count(*) from wexl_connection_history where src_res_id=" + id + " or dest_res_id=" + id);
    }
    // The voter's live member radios.
    std::vector<uint16_t> voterRadios(uint16_t voter)
    {
        return onHandler([&] {
            std::vector<uint16_t> ids;
            for (const auto& entry : common_.resourceMap.at(htons(voter)).voterRadios) ids.push_back(ntohs(entry.first));
            return ids;
        });
    }
    // Both ends of a one-to-one link, recorded as a card's report records them.
    void link(uint16_t a, uint16_t b)
    {
        onHandler([&] {
            ResRecExt& first = common_.resourceMap.at(htons(a));
            ResRecExt& second = common_.resourceMap.at(htons(b));
            insertConnection(first, second, 0, db_, "ann", 0, 0, 0, 1, 1, 0, 0, 0, 0, 0);
            insertConnection(second, first, 0, db_, "ann", 0, 0, 0, 1, 1, 0, 0, 0, 0, 0);
            return 0;
        });
    }
};

TEST_P(DeletionWire, LeavesNoMemberRowOrLiveConnection)
{
    const DeletionCase& c = GetParam();
    const bool conference = c.relation == Relation::ConferenceMember;
    const bool voter = c.relation == Relation::VoterMember;
    if (voter) {
        addResource(kVoter, kBridgeCard, 10);
        exec("insert into voter_res (voter_id, res_id) values (" + std::to_string(kVoter) + ", " +
             std::to_string(kMember) + ")");
    }
    load();
    Connection bridgeCard = registered(kBridgeCard);
    Connection memberCard = registered(kMemberCard);
    Connection peerCard = registered(kPeerCard);
    Connection tool = acp();
    if (conference) {
        ASSERT_TRUE(tool.sendFrame(createMsg(kBridge, "ops1", kMember)));
        const Bytes created = nextOf(tool, 1, 1);
        ASSERT_EQ(created.size(), kCreateLen);
        ASSERT_EQ(static_cast<int8_t>(created[1513]), 0);
        ASSERT_EQ(conferencesListing(kMember), 1);
    } else if (voter) {
        ASSERT_EQ(voterRadios(kVoter), std::vector<uint16_t>{kMember});
        // The radio names its voter once the voter's card has reported it.
        onHandler([&] { return common_.resourceMap.at(htons(kMember)).voterId = htons(kVoter); });
    } else {
        link(kMember, kPeer);
    }
    if (!voter) {
        ASSERT_EQ(activeRowsNaming(kMember), 2);
    }
    Connection& other = c.relation == Relation::Link ? peerCard : bridgeCard;
    const unsigned otherCard = c.relation == Relation::Link ? kPeerCard : kBridgeCard;
    if (!c.otherOnline) goOffline(other, otherCard);

    if (c.by == By::CardDeletion) {
        ASSERT_TRUE(tool.sendFrame(cardDelete(kMemberCard)));
        const Bytes answer = nextOf(tool, 15, 0);
        ASSERT_EQ(answer.size(), 14u);
        EXPECT_EQ(answer[8], 0);
    } else if (c.by == By::DeviceChange) {
        ASSERT_TRUE(tool.sendFrame(deviceConf(1, kMemberCard, "10.0.0.8", kReplacement, 1)));
        const Bytes answer = nextOf(tool, 15, 1);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[8], 0);
        ASSERT_EQ(number("select count(*) from res_element where res_id=" + std::to_string(kMember)), 0);
    } else {
        memberCard = connectClient();
        ASSERT_TRUE(memberCard.sendFrame(registration(kMemberCard, {kReplacement})));
        ASSERT_FALSE(nextOf(memberCard, 5, 0).empty());
        ASSERT_TRUE(eventually([&] {
            return number("select count(*) from res_element where res_id=" + std::to_string(kMember)) == 0;
        }));
        ASSERT_TRUE(eventuallyOnHandler([&] { return common_.resourceMap.at(htons(kMember)).activeStatus == 0; }));
    }

    EXPECT_EQ(conferencesListing(kMember), 0);
    EXPECT_EQ(liveEndsNaming(kMember), 0);
    EXPECT_EQ(activeRowsNaming(kMember), 0);
    // Ended into the history, not dropped.
    EXPECT_EQ(historyRowsNaming(kMember), voter ? 0 : 2);
    if (voter) {
        EXPECT_EQ(voterRadios(kVoter), std::vector<uint16_t>{});
        EXPECT_EQ(number("select count(*) from voter_res where res_id=" + std::to_string(kMember)), 0);
    }
    if (conference) {
        EXPECT_EQ(onHandler([&] { return common_.conferenceMap.count(htons(kBridge)); }), 1u);
    }
    if (c.otherOnline) {
        // The card on the other side is told as an operator's removal or
        // disconnect would tell it.
        const Bytes told = conference ? nextOf(other, 1, 7) : nextOf(other, 0, 0);
        ASSERT_FALSE(told.empty());
        // A removal names the member at 32, a disconnect command its initiator at 11.
        EXPECT_EQ(in(told).u16(conference ? 32 : 11), kMember);
        return;
    }

    // The card on the other side comes back (keeping its conferences) and
    // asks for the conference list: the deleted radio is in nothing.
    Connection back = registered(otherCard, true);
    EXPECT_EQ(conferencesListing(kMember), 0);
    EXPECT_EQ(liveEndsNaming(kMember), 0);
    EXPECT_EQ(activeRowsNaming(kMember), 0);
    if (voter) {
        EXPECT_EQ(voterRadios(kVoter), std::vector<uint16_t>{});
    }
    if (!conference) return;
    ASSERT_TRUE(back.sendFrame(header(8, 11, 5, 0)));
    const Bytes list = nextOf(back, 11, 4);
    ASSERT_GE(list.size(), 9u + CONF_REPORT_LEN);
    ASSERT_EQ(list[8], 1);
    ConferenceInfoReport report{};
    std::memcpy(&report, list.data() + 9, sizeof(report));
    EXPECT_EQ(ntohs(report.bridgeUniqueId), kBridge);
    EXPECT_EQ(listed(report), std::vector<uint16_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeletionWire,
    ::testing::Values(
        DeletionCase{"MemberCardDeletedBridgeCardOnline", Relation::ConferenceMember, By::CardDeletion, true},
        DeletionCase{"MemberCardDeletedBridgeCardOffline", Relation::ConferenceMember, By::CardDeletion, false},
        DeletionCase{"MemberDroppedByChangeBridgeCardOffline", Relation::ConferenceMember, By::DeviceChange, false},
        DeletionCase{"LinkedCardDeletedPeerCardOnline", Relation::Link, By::CardDeletion, true},
        DeletionCase{"LinkedCardDeletedPeerCardOffline", Relation::Link, By::CardDeletion, false},
        DeletionCase{"LinkedDroppedByChangePeerCardOffline", Relation::Link, By::DeviceChange, false},
        DeletionCase{"MemberNoLongerRegisteredBridgeCardOffline", Relation::ConferenceMember, By::Registration, false},
        DeletionCase{"LinkedNoLongerRegisteredPeerCardOffline", Relation::Link, By::Registration, false},
        DeletionCase{"VoterMemberCardDeletedVoterCardOffline", Relation::VoterMember, By::CardDeletion, false},
        DeletionCase{"VoterMemberDroppedByChangeVoterCardOffline", Relation::VoterMember, By::DeviceChange, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
