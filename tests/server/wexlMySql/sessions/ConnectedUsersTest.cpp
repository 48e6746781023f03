// Reports over the client registrations: the text report of ACP and CSC
// clients, the connected-users records and the chat dispatchers.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "msgLogin.h"
#include "CTimedLock.h"
#include "userReportsTestFixture.h"

namespace {

// Registers clients of several application types through the fixture, then reads them back through
// the report methods of db_ and compares the output. Registrations are database rows, while
// common_.clientMap tells which connection holds each socket number; a row counts only when both
// agree and its user exists. Tests that need stale rows therefore register first and change the
// map afterwards, under its lock. The text report is checked as a whole string, the binary records
// field by field in the byte order they carry.
class ConnectedUsersTest : public UserReportsTest {
protected:
    void SetUp() override
    {
        UserReportsTest::SetUp();
        addUser(50, "acpuser", "pw", false);
        addUser(51, "cscuser", "pw", false);
        addUser(52, "tooluser", "pw", false);
        // Gives the ACP user another type than the CSC user, so the fourth column of the text
        // report differs between them: 3 against 2.
        exec("update user set user_type=3 where user_id=50");
    }
    std::string status(float version)
    {
        // The buffer is zeroed and 4000 bytes long, so a report of up to 3999 characters still
        // ends in a zero.
        std::vector<char> text(4000, 0);
        db_.getUsersStatus(text.data(), version);
        return std::string(text.data());
    }
    // The database does the conversion, so the expected seconds follow its session time zone and
    // not an offset written into the test.
    long startOf(const char* time) { return number(std::string("select unix_timestamp('") + time + "')"); }
};

TEST_F(ConnectedUsersTest, TextListsAcpAndCscClientsOnly)
{
    register_(7, "10.0.0.7", 6, 50, "2024-01-02 03:04:05");
    register_(8, "10.0.0.8", 7, 51, "2024-02-03 04:05:06");
    // Types 3 and 2 are registered as well and must appear neither in the body nor in the total.
    register_(9, "10.0.0.9", 3, 52);
    register_(10, "10.0.0.10", 2, 52);

    const std::string text = status(4.3f);
    std::smatch header;
    // The second header line is the current time in seconds, which can't be predicted. It is
    // matched by pattern and cut off, so that the rest can be compared exactly.
    ASSERT_TRUE(std::regex_search(text, header, std::regex("^2\r\n[0-9]+\r\n")));
    const std::string body = text.substr(header.length());
    const std::string acp = "10.0.0.7\tACP\tacpuser\t3\t" + std::to_string(startOf("2024-01-02 03:04:05")) + "\t\r\n";
    const std::string csc = "10.0.0.8\tCSC\tcscuser\t2\t" + std::to_string(startOf("2024-02-03 04:05:06")) + "\t\r\n";
    // The order of the two clients is not fixed, so either one may come first; the total must
    // follow both.
    EXPECT_TRUE(body == acp + csc + "Total 2\r\n" || body == csc + acp + "Total 2\r\n") << body;
}

TEST_F(ConnectedUsersTest, EmptyTextIsHeaderAndTotalZero)
{
    register_(9, "10.0.0.9", 3, 52);
    const std::string newer = status(4.3f);
    EXPECT_TRUE(std::regex_match(newer, std::regex("2\r\n[0-9]+\r\nTotal 0\r\n"))) << newer;
    // Older clients get the local time as ctime writes it.
    const std::string older = status(4.2f);
    // The text of ctime ends in its own newline, hence \n before the \r\n of the report. It pads a
    // one-digit day with a space, which the day pattern allows.
    const std::regex ctimeHeader("1\r\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}\n\r\nTotal 0\r\n");
    EXPECT_TRUE(std::regex_match(older, ctimeHeader)) << older;
}

TEST_F(ConnectedUsersTest, LongTextIsCutTo3999Characters)
{
    // Even without its start time, each line takes 28 characters here, so 150 clients need at
    // least 4200, more than the buffer holds. The cut also drops the total line.
    for (int s = 100; s < 250; ++s) register_(s, "10.0.0." + std::to_string(s), 6, 50);
    const std::string text = status(4.3f);
    EXPECT_EQ(text.size(), 3999u);
}

struct RecordCase {
    // Lets a failing case be reported by its number of registrations.
    unsigned rows;
    std::vector<unsigned> counts;
    friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.rows << " registrations"; }
};

class ConnectedUsersRecords : public ConnectedUsersTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ConnectedUsersRecords, FiftyEntriesToARecord)
{
    // The rows differ only in their socket number; equal address, type and user must not merge
    // them into one entry.
    for (unsigned s = 0; s < GetParam().rows; ++s) register_(static_cast<int>(100 + s), "10.9.0.1", 2, 52);
    std::vector<ConnectedUsersMsg> records;
    const int result = db_.FillConnectedUsersVector(records);
    // No registration at all gives -2 and no record, not a record with count 0.
    EXPECT_EQ(result, GetParam().rows == 0 ? -2 : 0);
    std::vector<unsigned> counts;
    for (const auto& r : records) counts.push_back(r.count);
    EXPECT_EQ(counts, GetParam().counts);
}

// The cases sit on both sides of the limit: 50 rows fill one record exactly without an empty one
// after it, 51 open a second, and 101 give 50, 50 and 1.
INSTANTIATE_TEST_SUITE_P(Counts, ConnectedUsersRecords,
                         ::testing::Values(RecordCase{0, {}}, RecordCase{1, {1}}, RecordCase{50, {50}},
                                           RecordCase{51, {50, 1}}, RecordCase{101, {50, 50, 1}}));

TEST_F(ConnectedUsersTest, EntryCarriesAddressTypeNameStartAndResources)
{
    addPlace(1);
    addOrganization(1);
    exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (5, '10.1.2.3', 1, 1)");
    // Card 5 has the address of the first registration below, so that client is listed once for
    // each of the three resources.
    exec("insert into res_element (res_id, res_name, card_id) values (501, 'r1', 5), (502, 'r2', 5), (503, 'r3', 5)");
    register_(30, "10.1.2.3", 9, 50, "2024-01-02 03:04:05");
    register_(31, "192.168.7.9", 3, 52, "2024-01-02 03:04:05");
    register_(32, "192.168.7.10", 6, 999);  // the user is gone

    std::vector<ConnectedUsersMsg> records;
    ASSERT_EQ(db_.FillConnectedUsersVector(records), 0);
    ASSERT_EQ(records.size(), 1u);
    // The row of the user who is gone is no one's: four entries.
    ASSERT_EQ(records[0].count, 4);
    std::set<unsigned> resources;
    unsigned tools = 0, orphans = 0;
    for (unsigned i = 0; i < records[0].count; ++i) {
        const ConnectedUserEntry& e = records[0].entries[i];
        const std::string name(e.userName);
        if (e.appType == 9) {
            EXPECT_EQ(std::vector<uint8_t>(e.address, e.address + 4), (std::vector<uint8_t>{3, 2, 1, 10}));
            EXPECT_EQ(name, "acpuser");
            EXPECT_EQ(static_cast<long>(ntohl(e.startTime)), startOf("2024-01-02 03:04:05"));
            resources.insert(ntohs(e.resourceId));
        } else if (e.appType == 3) {
            ++tools;
            EXPECT_EQ(std::vector<uint8_t>(e.address, e.address + 4), (std::vector<uint8_t>{9, 7, 168, 192}));
            EXPECT_EQ(name, "tooluser");
            // No card has this client's address, so it gets a single entry with resource id 0.
            EXPECT_EQ(fieldValue(e.resourceId), 0);
        } else {
            // An entry for user 999 would land here and make the orphan count below differ from
            // zero.
            ++orphans;
            EXPECT_EQ(e.appType, 6);
            EXPECT_EQ(name, "");
        }
        const uint8_t zero[sizeof(e.reserved)] = {};
        EXPECT_EQ(std::memcmp(e.reserved, zero, sizeof(zero)), 0);
    }
    // The set proves that the three entries name three different resources, which the count of 4
    // alone would not.
    EXPECT_EQ(resources, (std::set<unsigned>{501, 502, 503}));
    EXPECT_EQ(tools, 1u);
    EXPECT_EQ(orphans, 0u);
}

// Every report over the registrations lists a row only while the connection
// that wrote it holds its number, and only while its user is there: rows a
// failed move left behind (the number free, or held by a later connection)
// and a deleted user's row are no one's.
TEST_F(ConnectedUsersTest, ReportsListOnlyRowsTheirConnectionHoldsOfUsersThatAreThere)
{
    // The socket number is also the last part of the client address, so a listed address leads
    // back to its row.
    struct Row {
        int socket;
        int appType;
        unsigned user;
        const char* remote;
    };
    // Held: an ACP, a CSC client, a position, a remote and a software-only dispatcher.
    const Row held[] = {{40, 6, 50, ""}, {41, 7, 51, ""}, {42, 2, 52, ""}, {43, 8, 50, "192.168.1.43"},
                        {44, 9, 51, ""}};
    // Not held: the same kinds again on numbers whose writer is gone.
    const Row left[] = {{60, 6, 50, ""}, {61, 7, 51, ""}, {62, 2, 52, ""}, {63, 8, 50, "192.168.1.63"},
                        {64, 9, 51, ""}};
    for (const Row& r : held) register_(r.socket, "10.0.1." + std::to_string(r.socket), r.appType, r.user,
                                        "2024-01-02 03:04:05", r.remote);
    for (const Row& r : left) register_(r.socket, "10.0.1." + std::to_string(r.socket), r.appType, r.user,
                                        "2024-01-02 03:04:05", r.remote);
    {
        // The inner block releases the lock before the reports are called.
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap.erase(60);                         // the number is free
        common_.clientMap[61].connectionId = 7061;           // a later connection holds it
        common_.clientMap[62].connectionId = 7062;
        common_.clientMap.erase(63);
        common_.clientMap[64].connectionId = 7064;
    }
    // A deleted user's rows on numbers their connections hold.
    register_(70, "10.0.1.70", 6, 999);
    register_(71, "10.0.1.71", 2, 999);
    register_(72, "10.0.1.72", 8, 999, "2024-01-02 03:04:05", "192.168.1.72");

    std::vector<ConnectedUsersMsg> records;
    ASSERT_EQ(db_.FillConnectedUsersVector(records), 0);
    ASSERT_EQ(records.size(), 1u);
    std::set<std::string> listed;
    for (unsigned i = 0; i < records[0].count; ++i) {
        const ConnectedUserEntry& e = records[0].entries[i];
        listed.insert(std::to_string(e.address[0]) + "/" + std::to_string(e.appType) + "/" + e.userName);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"40/6/acpuser", "41/7/cscuser", "42/2/tooluser", "43/8/acpuser",
                                             "44/9/cscuser"}));

    const std::string text = status(4.3f);
    EXPECT_NE(text.find("10.0.1.40\tACP\tacpuser"), std::string::npos) << text;
    EXPECT_NE(text.find("10.0.1.41\tCSC\tcscuser"), std::string::npos) << text;
    // This prefix covers 60 to 64 and the next one 70 to 72; no held address begins with either.
    EXPECT_EQ(text.find("10.0.1.6"), std::string::npos) << text;
    EXPECT_EQ(text.find("10.0.1.7"), std::string::npos) << text;
    EXPECT_NE(text.find("Total 2\r\n"), std::string::npos) << text;

    // Starting from 0xffff, a count that was never written can't pass for the expected 1.
    uint16_t da = 0xffff, remote = 0xffff, acp = 0xffff;
    db_.getLoggedInUsers(da, remote, acp);
    EXPECT_EQ(ntohs(da), 1);
    EXPECT_EQ(ntohs(remote), 1);
    EXPECT_EQ(ntohs(acp), 1);

    std::vector<CHAT_DISPATCHER_DETAILS> present;
    db_.GetChatDispatchersList(present);
    std::set<std::string> chat;
    for (const auto& d : present) chat.insert(d.userName);
    // The size is checked beside the names, since a set would hide a dispatcher listed twice.
    EXPECT_EQ(present.size(), 2u);
    EXPECT_EQ(chat, (std::set<std::string>{"acpuser", "cscuser"}));

    // With nothing held, the connected-users query finds no client.
    {
        CTimedLockGuard guard(common_.clientMapLock);
        // Only the map entries go; the rows stay in the database, and the result must still be the
        // -2 of an empty table.
        for (int socket : {40, 41, 42, 43, 44, 70, 71, 72}) common_.clientMap.erase(socket);
    }
    records.clear();
    EXPECT_EQ(db_.FillConnectedUsersVector(records), -2);
    EXPECT_TRUE(records.empty());
}

TEST_F(ConnectedUsersTest, ChatDispatchersAreRemoteAndSoftwareOnlyDispatchers)
{
    // One socket carries three rows: two type 8 users with their own remote addresses and a type 2
    // user who is no chat dispatcher.
    register_(20, "10.0.0.20", 8, 50, "2024-01-02 03:04:05", "192.168.1.7");
    register_(20, "10.0.0.20", 8, 51, "2024-01-02 03:04:05", "192.168.1.8");
    register_(20, "10.0.0.20", 2, 52);
    register_(21, "10.0.0.21", 9, 52);
    register_(22, "10.0.0.22", 6, 50);
    register_(23, "10.0.0.23", 3, 51);

    std::vector<CHAT_DISPATCHER_DETAILS> present;
    db_.GetChatDispatchersList(present);
    std::set<std::string> seen;
    for (const auto& d : present) {
        EXPECT_EQ(d.present, 1);
        const std::string name(d.userName);
        seen.insert(name);
        const uint32_t expected = name == "acpuser" ? 0xC0A80107u : name == "cscuser" ? 0xC0A80108u : 0u;
        EXPECT_EQ(ntohl(d.address), expected) << name;
    }
    EXPECT_EQ(present.size(), 3u);
    EXPECT_EQ(seen, (std::set<std::string>{"acpuser", "cscuser", "tooluser"}));

    // The connections that wrote the rows of 20 to 23 still hold them; 24's
    // rows were left by one that is gone.
    register_(24, "10.0.0.24", 8, 51, "2024-01-02 03:04:05", "192.168.1.9");
    {
        CTimedLockGuard guard(common_.clientMapLock);
        // Every number now belongs to a connection with a known id, 520 to 524.
        for (int socket : {20, 21, 22, 23, 24}) common_.clientMap[socket].connectionId = 500 + socket;
    }
    // Records connections 520 to 523 as the writers of their rows. Socket 24 is left out, so its
    // holder 524 is not the writer of its row.
    for (int socket : {20, 21, 22, 23}) common_.registrationWriters.wrote({socket, 500u + socket});
    struct LostCase {
        int socket;
        size_t records;
    };
    // Socket 20 loses two dispatchers, as its type 2 row does not count, and 21 loses one. 22 and
    // 23 have other types, 24 fails on the writer, and 99 was never registered.
    for (const LostCase c : {LostCase{20, 2}, LostCase{21, 1}, LostCase{22, 0}, LostCase{23, 0}, LostCase{24, 0}, LostCase{99, 0}}) {
        std::vector<CHAT_DISPATCHER_DETAILS> gone;
        db_.GetDisconnectedChatDispatchers(c.socket, gone);
        EXPECT_EQ(gone.size(), c.records) << "socket " << c.socket;
        // The same structure reports arrivals and departures; present is 0 here and 1 in the list
        // above.
        for (const auto& d : gone) EXPECT_EQ(d.present, 0);
    }
}

}  // namespace
