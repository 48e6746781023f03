// What a returning client is told was removed since its last download: group
// and resource ids (strictly later), BSI-disabled resources, and radios taken
// off voters (at or after), each list complete however long it is.
#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "msgRemovedItems.h"
#include "sqlTestFixture.h"

namespace {

// The numbers 1 to 10000 as rows of column n.
const std::string kDigits = "(select 0 n union all select 1 union all select 2 union all select 3 union all select 4 "
                            "union all select 5 union all select 6 union all select 7 union all select 8 union all "
                            "select 9)";
// Four digit tables are cross-joined, one for each decimal place, and 1 is added: digits 9, 9, 0,
// 0 give 9 + 90 + 1 = 100. A join promises no row order, so users choose rows with "where n <= k"
// and not with a limit. k must stay within 10000; the largest used here is 2401.
const std::string kNumbers = "select a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 1 as n from " + kDigits + " a, " +
                             kDigits + " b, " + kDigits + " c, " + kDigits + " d";

// The client's last download: an hour before the database clock.
class RemovedLists : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The time comes from the database and not from the test host, so a clock difference
        // between the two can't shift the one-second cases. An hour back leaves room for the
        // offsets used below, up to 60 seconds, to lie in the past.
        since_ = static_cast<unsigned long>(number("select unix_timestamp() - 3600"));
    }
    // Gives an SQL expression, not a value, so callers splice it into a statement without quotes.
    // A negative offset works too: the sum is unsigned and wraps round to since_ - 1.
    std::string at(long offset) { return "from_unixtime(" + std::to_string(since_ + offset) + ")"; }
    unsigned long since_ = 0;
};

// Selects both the table that a case fills and the list function that it calls; the two switches
// on it must agree.
enum class Kind { group, resource, voterRadio, bsi };

// One removal at one moment. Each kind gets three of these, a second before, at and after the
// client's time, so that a changed comparison operator fails exactly one of them.
struct TimeCase {
    const char* label;
    Kind kind;
    long offset;  // removal (or change) time relative to the client's time
    bool listed;
    // GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
    // bytes of the struct.
    friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.label; }
};

// Each test stores what its case describes and then asks listed() for the count, which dispatches
// on the same parameter.
class RemovedSince : public RemovedLists, public ::testing::WithParamInterface<TimeCase> {
protected:
    // The number of items listed for the client's time.
    int listed()
    {
        // The id functions receive a bare pointer, so each array is given the full maximum of its
        // function even though at most one id is expected.
        switch (GetParam().kind) {
        case Kind::group: {
            uint32_t ids[SqlFunctiond::kMaxRemovedGroupIds] = {};
            return db_.getGroupRemovedList(ids, 1, since_);
        }
        case Kind::resource: {
            uint16_t ids[SqlFunctiond::kMaxRemovedResourceIds] = {};
            return db_.getResourceRemovedList(ids, 1, since_);
        }
        case Kind::bsi: {
            uint16_t ids[SqlFunctiond::kMaxBsiRemovedResourceIds] = {};
            return db_.getBSIResourceRemovedList(ids, since_);
        }
        case Kind::voterRadio: {
            auto msg = std::make_unique<sVoterResourcesList>();
            std::vector<sVoterResourcesList> messages;
            return db_.getVoterResourceRemovedList(*msg, messages, since_);
        }
        }
        // Reached only for a value outside the enum. No case expects -1, so such a value would
        // fail the test.
        return -1;
    }
};

TEST_P(RemovedSince, TheClientsSecondCountsAsItsKindSays)
{
    const TimeCase& c = GetParam();
    const std::string when = at(c.offset);
    switch (c.kind) {
    case Kind::group:
        exec("insert into removed_group (rem_id, remove_time, user_id) values (4, " + when + ", 1)");
        break;
    case Kind::resource:
        exec("insert into removed_res_element (rem_id, user_id, remove_time) values (4, 1, " + when + ")");
        break;
    case Kind::bsi:
        // Resource 4 is disabled at the case's time, while 5 stays enabled and changes later, at
        // +60. A count of 0 for the "before" case therefore also shows that a recent change alone
        // doesn't list a resource: it must be disabled.
        exec("insert into res_element (res_id, res_name, bsi_enabled, last_modify) values (4, 'r4', 0, " + when +
             "), (5, 'r5', 1, " + at(60) + ")");
        break;
    case Kind::voterRadio:
        exec("insert into removed_voter_res (voter_id, res_id, removed_at) values (9, 4, " + when + ")");
        break;
    }
    // Only one stored item can qualify, so the count alone tells whether it was listed.
    EXPECT_EQ(listed(), c.listed ? 1 : 0);
}

// The kinds differ at offset 0: a voter radio removed in the client's own second is listed, the
// other three are not. Labels become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovedSince,
    ::testing::Values(TimeCase{"group_before", Kind::group, -1, false},
                      TimeCase{"group_same_second", Kind::group, 0, false},
                      TimeCase{"group_after", Kind::group, 1, true},
                      TimeCase{"resource_before", Kind::resource, -1, false},
                      TimeCase{"resource_same_second", Kind::resource, 0, false},
                      TimeCase{"resource_after", Kind::resource, 1, true},
                      TimeCase{"bsi_changed_before", Kind::bsi, -1, false},
                      TimeCase{"bsi_changed_same_second", Kind::bsi, 0, false},
                      TimeCase{"bsi_changed_after", Kind::bsi, 1, true},
                      TimeCase{"voter_radio_before", Kind::voterRadio, -1, false},
                      TimeCase{"voter_radio_same_second", Kind::voterRadio, 0, true},
                      TimeCase{"voter_radio_after", Kind::voterRadio, 1, true}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.label; });

// capacity + 1 removed ids: a full array, then the last one through the
// continuation; nothing is written past the array.
struct CapacityCase {
    const char* label;
    Kind kind;
    // Must match the limit of the function under test: list() allocates just one element more than
    // this, and the test expects a first call to return exactly this many ids.
    unsigned capacity;
    friend void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.label; }
};

class RemovedIdCapacity : public RemovedLists, public ::testing::WithParamInterface<CapacityCase> {
protected:
    // Fills `ids` (host order) from the list after `afterId`: the count.
    int list(std::vector<unsigned>& ids, unsigned afterId)
    {
        const unsigned capacity = GetParam().capacity;
        // Callers reuse one vector for several calls, so ids of an earlier call must not remain.
        ids.clear();
        int count = 0;
        if (GetParam().kind == Kind::group) {
            // The extra last element is a guard. Its value, all bits set, can't be mistaken for an
            // id, as the largest stored here is 4802, so an overrun by one id changes it.
            std::vector<uint32_t> raw(capacity + 1, 0xFFFFFFFFu);
            count = db_.getGroupRemovedList(raw.data(), 1, since_, afterId);
            // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
            EXPECT_EQ(raw[capacity], 0xFFFFFFFFu) << "written past the array";
            for (int i = 0; i < count; ++i) ids.push_back(ntohl(raw[i]));
        } else {
            std::vector<uint16_t> raw(capacity + 1, 0xFFFFu);
            // These ids are 16 bits wide, so the continuation id is narrowed to fit and the
            // results are swapped with ntohs, where groups use ntohl. The cast loses nothing for
            // ids up to 4802.
            count = GetParam().kind == Kind::resource
                        ? db_.getResourceRemovedList(raw.data(), 1, since_, static_cast<unsigned short>(afterId))
                        : db_.getBSIResourceRemovedList(raw.data(), since_, static_cast<unsigned short>(afterId));
            EXPECT_EQ(raw[capacity], 0xFFFFu) << "written past the array";
            for (int i = 0; i < count; ++i) ids.push_back(ntohs(raw[i]));
        }
        return count;
    }
};

TEST_P(RemovedIdCapacity, AFullArrayIsContinuedAfterItsLastId)
{
    const unsigned capacity = GetParam().capacity;
    const std::string when = at(10);
    // Ids 2, 4, ... so that the order is not the insertion order by chance.
    const std::string ids = "select " + std::to_string(2 * (capacity + 1) + 2) + " - 2 * n as id from (" + kNumbers +
                            ") s where n <= " + std::to_string(capacity + 1);
    switch (GetParam().kind) {
    case Kind::group:
        exec("insert into removed_group (rem_id, remove_time, user_id) select id, " + when + ", 1 from (" + ids +
             ") t");
        break;
    case Kind::resource:
        exec("insert into removed_res_element (rem_id, user_id, remove_time) select id, 1, " + when + " from (" +
             ids + ") t");
        break;
    // The BSI case: disabled resources that all changed at the same moment, each with its own name
    // built from its id.
    default:
        exec("insert into res_element (res_id, res_name, bsi_enabled, last_modify) select id, concat('r', id), 0, " +
             when + " from (" + ids + ") t");
        break;
    }

    std::vector<unsigned> first;
    // Starting after 0 takes in the smallest id, 2. The assertion is fatal because the loop below
    // indexes `first` up to capacity and back() needs a non-empty vector.
    ASSERT_EQ(list(first, 0), static_cast<int>(capacity));
    for (unsigned i = 0; i < capacity; ++i) ASSERT_EQ(first[i], 2 * (i + 1)) << "ascending from the smallest";

    std::vector<unsigned> rest;
    // For 1000 groups the first call ends at 2000, so continuing after it must yield 2002 alone:
    // no id repeated, none skipped.
    EXPECT_EQ(list(rest, first.back()), 1);
    EXPECT_EQ(rest, (std::vector<unsigned>{2 * (capacity + 1)}));
    // Continuing after the very last id gives 0, which lets a caller loop until nothing comes
    // back.
    EXPECT_EQ(list(rest, 2 * (capacity + 1)), 0);
}

// The capacities are written as plain numbers, so a changed limit in the server shows up here as a
// failure and has to be changed here as well.
INSTANTIATE_TEST_SUITE_P(Cases, RemovedIdCapacity,
                         ::testing::Values(CapacityCase{"groups", Kind::group, 1000},
                                           CapacityCase{"resources", Kind::resource, 2400},
                                           CapacityCase{"bsi", Kind::bsi, 2300}),
                         [](const ::testing::TestParamInfo<CapacityCase>& info) { return info.param.label; });

// Voter radios: radios[v] is the number of radios taken off voter 100 + v.
struct VoterCase {
    const char* label;
    std::vector<unsigned> radios;
    // The split expected: at most nine entries to a message and 64 radios to an entry. A voter
    // with 65 radios takes two entries, {64, 1}.
    std::vector<std::vector<unsigned>> messages;  // per message, the radio count of each entry
    friend void PrintTo(const VoterCase& c, std::ostream* os) { *os << c.label; }
};

class RemovedVoterRadios : public RemovedLists, public ::testing::WithParamInterface<VoterCase> {};

TEST_P(RemovedVoterRadios, EveryRadioIsListedUnderItsVoter)
{
    const VoterCase& c = GetParam();
    std::map<unsigned, std::vector<unsigned>> expected;  // voter -> radios
    for (size_t v = 0; v < c.radios.size(); ++v) {
        const unsigned voter = 100 + static_cast<unsigned>(v);
        // Voter 100 + v owns radios from 1000 + 100 * v upwards: voter 101 starts at 1100. The
        // step of 100 exceeds the largest count, 65, so no two voters share a radio. The insert
        // below builds the same ids as 999 + 100 * v + n, because n starts at 1 and r at 0.
        for (unsigned r = 0; r < c.radios[v]; ++r) expected[voter].push_back(1000 + 100 * static_cast<unsigned>(v) + r);
        exec("insert into removed_voter_res (voter_id, res_id, removed_at) select " + std::to_string(voter) +
             ", 999 + " + std::to_string(100 * v) + " + n, " + at(5) + " from (" + kNumbers + ") s where n <= " +
             std::to_string(c.radios[v]));
    }
    auto msg = std::make_unique<sVoterResourcesList>();
    // Zeroed so that the later comparison of unused slots with 0 has a known start.
    std::memset(msg.get(), 0, sizeof(*msg));
    // A marker set on the caller's message only; finding it in each collected message shows that
    // the header is carried over to all of them.
    msg->header.MsgID = 45;
    std::vector<sVoterResourcesList> messages;

    // The return value counts entries over all messages, not voters or radios. Nine voters with 64
    // radios each, but 65 for the last, make ten entries.
    unsigned entriesExpected = 0;
    for (const auto& m : c.messages) entriesExpected += static_cast<unsigned>(m.size());
    EXPECT_EQ(db_.getVoterResourceRemovedList(*msg, messages, since_), static_cast<int>(entriesExpected));

    // Fatal, since the loops below index the expected messages and entries by what was received.
    ASSERT_EQ(messages.size(), c.messages.size());
    std::map<unsigned, std::vector<unsigned>> listed;
    for (size_t m = 0; m < messages.size(); ++m) {
        const sVoterResourcesList& sent = messages[m];
        EXPECT_EQ(sent.header.MsgID, 45);
        ASSERT_EQ(sent.votersNum, c.messages[m].size()) << "message " << m;
        for (size_t e = 0; e < c.messages[m].size(); ++e) {
            const RemovedVoterEntry& entry = sent.voters[e];
            ASSERT_EQ(entry.radiosNum, c.messages[m][e]) << "message " << m << " entry " << e;
            for (unsigned s = 0; s < entry.radiosNum; ++s)
                listed[ntohs(entry.voterId)].push_back(ntohs(entry.radios[s].resId));
            // Slots past the count, and the bytes after the last slot, stay zero.
            for (unsigned s = entry.radiosNum; s < RADIOS_PER_REMOVED_VOTER; ++s)
                EXPECT_EQ(fieldValue(entry.radios[s].resId), 0) << "message " << m << " entry " << e << " slot " << s;
            for (uint8_t b : entry.reserved2) EXPECT_EQ(b, 0) << "written past slot 64";
        }
    }
    // Pieces of one voter were appended in the order sent, even across messages, so this compares
    // order as well as content: radio 1064 must follow 1000 to 1063.
    EXPECT_EQ(listed, expected);
}

// The sizes sit on both sides of each limit: nine voters fill one message and a tenth opens a
// second; a 65th radio opens a new entry, and in the last case that entry also needs a new
// message. With nothing removed, no message is produced at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovedVoterRadios,
    ::testing::Values(VoterCase{"none", {}, {}},
                      VoterCase{"two_radios_of_one_voter", {2}, {{2}}},
                      VoterCase{"nine_voters", {1, 1, 1, 1, 1, 1, 1, 1, 1}, {{1, 1, 1, 1, 1, 1, 1, 1, 1}}},
                      VoterCase{"ten_voters", {3, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {{3, 1, 1, 1, 1, 1, 1, 1, 1}, {1}}},
                      VoterCase{"sixty_five_radios_of_one_voter", {65}, {{64, 1}}},
                      VoterCase{"full_voters_across_messages",
                                {64, 64, 64, 64, 64, 64, 64, 64, 65},
                                {{64, 64, 64, 64, 64, 64, 64, 64, 64}, {1}}}),
    [](const ::testing::TestParamInfo<VoterCase>& info) { return info.param.label; });

// A lost session has to surface as an exception: a returned 0 would look the same as "nothing was
// removed", and the client would keep stale entries.
TEST_F(RemovedLists, OnAClosedSessionTheListsThrow)
{
    db_.closeConnection();
    uint32_t groups[SqlFunctiond::kMaxRemovedGroupIds];
    uint16_t resources[SqlFunctiond::kMaxRemovedResourceIds];
    auto msg = std::make_unique<sVoterResourcesList>();
    std::vector<sVoterResourcesList> messages;
    EXPECT_THROW(db_.getGroupRemovedList(groups, 1, since_), Cerror);
    EXPECT_THROW(db_.getResourceRemovedList(resources, 1, since_), Cerror);
    EXPECT_THROW(db_.getBSIResourceRemovedList(resources, since_), Cerror);
    EXPECT_THROW(db_.getVoterResourceRemovedList(*msg, messages, since_), Cerror);
}

}  // namespace
