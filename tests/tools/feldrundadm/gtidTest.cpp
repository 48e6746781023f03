// The GTID lists db_synch reads from the two databases, the line it prints
// about the peer's transactions it replaces, and how the replica summary
// shows its IO thread; the running role beside the recorded one.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "dbSync.h"
#include "serverReload.h"

namespace {

// Checks four functions that turn replication and server state into values or printed lines, using
// fixed inputs and no database or server. parseGtidList fills a map by domain, which shown()
// flattens into one comparable string. discardedLine is compared with whole sentences put together
// from shared constants, so a change of wording is made in one place. The last two tests go
// through small tables of thread states and running roles.
struct ListCase {
    const char* name;
    const char* text;
    bool parsed;
    const char* expected;  // "domain:server:sequence" of each domain, by domain
};

std::string shown(const std::map<uint32_t, GtidPosition>& positions)
{
    std::string out;
    // A std::map runs in ascending key order, so "2-7-3,\n1-4-9" is shown as "1:4:9 2:7:3"
    // whatever the order of the text.
    for (const auto& [domain, position] : positions)
        out += (out.empty() ? "" : " ") + std::to_string(domain) + ":" + std::to_string(position.server) + ":" +
               std::to_string(position.sequence);
    return out;
}

void PrintTo(const ListCase& c, std::ostream* out)
{
    *out << c.name;
}

class GtidList : public ::testing::TestWithParam<ListCase> {};

TEST_P(GtidList, ReadsTheLastTransactionOfEachDomain)
{
    const ListCase& c = GetParam();
    // Starts with an entry for domain 9 to prove that parseGtidList empties the map, also when it
    // refuses the text: for "1-2" the expected result is empty, not "9:9:9".
    std::map<uint32_t, GtidPosition> positions = {{9, GtidPosition{9, 9}}};
    EXPECT_EQ(parseGtidList(c.text, positions), c.parsed) << c.text;
    EXPECT_EQ(shown(positions), c.expected) << c.text;
}

// For a domain given twice the highest sequence wins, not the last entry: of 3, 10 and 4 the 10
// stays, with its server 8. Domain and server go up to 2^32-1 and the sequence up to 2^64-1; one
// more is refused, not wrapped. A refused text leaves nothing behind, even if its start was good,
// as in "1-2-3,". An empty text is a valid list without positions.
INSTANTIATE_TEST_SUITE_P(
    Texts, GtidList,
    ::testing::Values(
        ListCase{"Empty", "", true, ""},
        ListCase{"One", "0-1-5", true, "0:1:5"},
        ListCase{"Two", "1-167772161-12,2-167772162-57", true, "1:167772161:12 2:167772162:57"},
        ListCase{"NewlineAfterTheComma", "2-7-3,\n1-4-9", true, "1:4:9 2:7:3"},
        ListCase{"ADomainTwiceKeepsTheHigher", "2-7-3,2-8-10,2-9-4", true, "2:8:10"},
        ListCase{"LargestNumbers", "4294967295-4294967295-18446744073709551615", true,
                 "4294967295:4294967295:18446744073709551615"},
        ListCase{"DomainTooLarge", "4294967296-1-1", false, ""},
        ListCase{"SequenceTooLarge", "1-1-18446744073709551616", false, ""},
        ListCase{"TwoParts", "1-2", false, ""},
        ListCase{"Negative", "1--2-3", false, ""},
        ListCase{"TrailingComma", "1-2-3,", false, ""},
        ListCase{"Word", "NULL", false, ""},
        ListCase{"TextAfter", "1-2-3x", false, ""}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Ends in a space because the expected sentence is joined straight on.
constexpr const char* kHead = "The database of 10.0.0.2 is replaced by this one. ";
// Begins with the address the test passes to discardedLine; the two have to change together.
constexpr const char* kKept = "10.0.0.2:/opt/Calvorin/tpw2600/feldrund/wexlDBbackups/sync_backup.sql";

struct LineCase {
    const char* name;
    // The cases fill it in this order: whether the peer keeps a binary log, the peer's own domain,
    // the peer's log position, and the position this database has replicated to.
    PeerLogState state;
    std::string expected;  // after kHead
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class Discarded : public ::testing::TestWithParam<LineCase> {};

TEST_P(Discarded, SaysWhatOfThePeersOwnWritesThisDatabaseLacks)
{
    EXPECT_EQ(discardedLine("10.0.0.2", GetParam().state), kHead + GetParam().expected);
}

const std::string kAll =
    std::string("All of its own transactions had reached this database; its data are kept in ") + kKept;
// The reason goes in brackets. This wording is for cases where the positions can't be compared, so
// no count may be claimed.
std::string unknown(const std::string& why)
{
    return "Whether all of its own transactions reached this database cannot be told (" + why +
           "); its data are kept in " + kKept;
}

// Only the peer's own domain counts. In the first case domain 2 stands at 57 in the peer's log and
// at 45 here, so 57 - 45 = 12 are missing, from 46 to 57; the 80 of domain 1 plays no part. A
// single missing one is named without a range. If the log has no entry for the domain, nothing can
// be missing. If this database has no position for a domain the log does have, or one beyond the
// log (40 against 3), the answer is unknown.
INSTANTIATE_TEST_SUITE_P(
    States, Discarded,
    ::testing::Values(
        LineCase{"Twelve", {true, 2, "1-167772161-80,2-167772162-57", "2-167772162-45"},
                 std::string("12 of its own transactions never reached this database (GTID 2-167772162-46 to "
                             "2-167772162-57); they are kept, with all its data, in ") + kKept},
        LineCase{"One", {true, 2, "2-2-2", "2-2-1"},
                 std::string("1 of its own transactions never reached this database (GTID 2-2-2); they are kept, "
                             "with all its data, in ") + kKept},
        LineCase{"AllApplied", {true, 2, "2-2-9", "1-1-4,2-2-9"}, kAll},
        LineCase{"NoneWrittenInItsDomain", {true, 2, "1-1-4", ""}, kAll},
        LineCase{"EmptyBinaryLog", {true, 2, "", ""}, kAll},
        LineCase{"NoBinaryLog", {false, 2, "", ""}, unknown("it keeps no binary log")},
        LineCase{"DomainNeverReplicated", {true, 0, "0-2-1", ""},
                 unknown("this database never replicated its GTID domain 0")},
        LineCase{"PositionPastTheLog", {true, 2, "2-2-3", "2-2-40"},
                 unknown("this database's replica position 2-2-40 lies past its last transaction 2-2-3: its binary "
                         "log began anew since")},
        LineCase{"UnreadableLog", {true, 2, "garbage", ""},
                 unknown("its binary log position \"garbage\" cannot be read")},
        LineCase{"UnreadableReplicaPosition", {true, 2, "2-2-3", "2-2"},
                 unknown("this database's replica position \"2-2\" cannot be read")}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

struct ThreadCase {
    const char* running;
    const char* lastErrno;
    const char* expected;
};

TEST(ReplicaSummary, AnIoThreadConnectingWithoutAnErrorIsStarting)
{
    // An empty error number counts as no error, like "0". With an error, "Connecting" is shown as
    // it is, so a thread that keeps failing doesn't look like one just starting. "Yes" and "No"
    // pass through whatever the number.
    for (const ThreadCase& c : {ThreadCase{"Connecting", "0", "starting"}, ThreadCase{"Preparing", "", "starting"},
                                ThreadCase{"Connecting", "2003", "Connecting"}, ThreadCase{"Yes", "0", "Yes"},
                                ThreadCase{"No", "1236", "No"}, ThreadCase{"No", "0", "No"}})
        EXPECT_EQ(ioThreadShown(c.running, c.lastErrno), c.expected) << c.running << " " << c.lastErrno;
}

// The running role beside the recorded one: what the server answers, that
// none runs or does not answer, and the line when the two differ (a split:
// both servers active, or a standby the sites record active).
TEST(RunningRoleLines, ShowTheAnswerAndSayWhenItDiffersFromTheRecord)
{
    // Site mode 1 is shown as active and 0 as standby; the mode is set only for a server that
    // answered.
    auto answered = [](int mode) {
        RunningRole r;
        r.state = RunningRole::Answered;
        r.siteMode = mode;
        return r;
    };
    RunningRole none;
    none.state = RunningRole::NotRunning;
    RunningRole silent;
    silent.state = RunningRole::NoAnswer;
    // This text comes back word for word at the end of the "unknown" line.
    silent.why = "no answer within 5 s";
    const std::string differs = "The server on this host runs as ";
    // The second line appears only when a server answered and a role is recorded that differs. An
    // empty record has nothing to differ from, and without an answer there is nothing to compare,
    // so these cases give one line.
    struct Case {
        RunningRole running;
        const char* recorded;
        std::string lines;
    } cases[] = {
        {answered(1), "active", "running role: active (as the server on this host answers now)\n"},
        {answered(0), "standby", "running role: standby (as the server on this host answers now)\n"},
        {answered(1), "standby",
         "running role: active (as the server on this host answers now)\n" + differs +
             "active, not as the server sites record it (standby)\n"},
        {answered(0), "active",
         "running role: standby (as the server on this host answers now)\n" + differs +
             "standby, not as the server sites record it (active)\n"},
        {answered(1), "", "running role: active (as the server on this host answers now)\n"},
        {none, "active", "running role: none (no server answers on TCP port 5062 of this host)\n"},
        {silent, "standby",
         "running role: unknown (the server on TCP port 5062 of this host did not answer: no answer within 5 s)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runningRoleLines(c.running, c.recorded), c.lines) << c.recorded << " " << c.running.siteMode;
}

}  // namespace
