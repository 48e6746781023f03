// Release catalogues and release loads on gateways with the server's threads
// in this process over real TCP, the throwaway database and release folders
// under a FELDRUND_ROOT of the test's own. ACPs and cards are protoclient
// connections with the kind a login or registration would record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "log.h"
#include "tempTree.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// The two passwords differ, so a test can tell from a reply which of the two accounts the server
// handed out.
constexpr const char* kSystemPassword = "Sys-Pw-4711";
constexpr const char* kUploadPassword = "Up-Pw-1147";

std::string readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so a comparison with the expected
    // content fails instead of passing unnoticed.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A whole message of `length` bytes from a gateway (source 0), body zeroed.
Bytes fromGateway(uint8_t group, uint8_t id, size_t length)
{
    // The length includes the 8 header bytes and must not be smaller than that, since the
    // subtraction is unsigned and would wrap round.
    const Bytes body(length - 8, 0);
    return protoclient::message(group, id, 0, 1, body.data(), body.size());
}

// Fixture for release tests with a folder tree, two account passwords and empty catalogues. A
// release needs both its folder, made by completeGuRelease or completeDaRelease, and its catalogue
// row, made by asking the server to install it, in that order. connectAs and connectCard write the
// server's maps directly instead of going through a login, and return the server's own socket
// number, which the messages carry to name the requester.
class ReleasesWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        files_ = std::make_unique<TempTree>();
        files_->dir("home/wexl/versions");
        files_->dir("home/wexl/da_versions");
        // This file lies beside the release folders, so that a name such as "../outside" would
        // reach it. Its survival is what the tests check.
        files_->file("home/wexl/outside/keep.txt", "keep");
        // One byte less than the buffer is copied, so the last byte is left alone and stays free
        // for the terminator.
        std::strncpy(common_.systemUserPassword, kSystemPassword, sizeof(common_.systemUserPassword) - 1);
        std::strncpy(common_.uploadUserPassword, kUploadPassword, sizeof(common_.uploadUserPassword) - 1);
        exec("delete from wexl_versions");
        exec("delete from wexl_da_versions");
    }
    void TearDown() override
    {
        exec("delete from wexl_versions");
        exec("delete from wexl_da_versions");
        exec("delete from wexl_card_versions");
        WireFixture::TearDown();
        // The folders are removed after the base fixture is torn down, so they are still there for
        // whatever the server does until then.
        files_.reset();
    }
    int connectAs(Connection& c, uint8_t loginKind)
    {
        c = connectClient();
        const int sock = serverSocketOf(c);
        // The server's threads use the same map, so the entry is changed under its lock.
        CTimedLockGuard guard(common_.clientMapLock);
        // The kind stands in for the one a login would record: the tests use 6 for ACPs, 3 for
        // another logged-in client, and kNoLogin for a connection that has not logged in.
        common_.clientMap[sock].loginKind = loginKind;
        common_.clientMap[sock].ACPMsgVer.version = 4;
        return sock;
    }
    // A registered, connected card of `id` on a connection of its own, stored
    // as the configuration tool stores a card: with the address `confirmed`
    // (the one it speaks from, unless a test says otherwise).
    int connectCard(Connection& c, uint16_t id, uint8_t hwType = 1, const std::string& confirmed = "127.0.0.1")
    {
        // The stored row holds the confirmed address while the connection comes from the local
        // one. Passing another address makes a card that is connected but speaks from the wrong
        // place.
        storeCard(id, confirmed);
        c = connectClient();
        const int sock = serverSocketOf(c);
        // The reference goes into the map itself, so the socket index below shares this entry. A
        // test that later sets onlineStatus in the map changes what both lookups see.
        CardData& card = common_.cardMap[htons(id)];
        card.cardId = htons(id);
        card.onlineStatus = 1;
        card.socket = sock;
        card.connectionId = connectionOf(sock);
        card.hwType = hwType;
        common_.cardsBySocket[sock] = &card;
        return sock;
    }
    void completeGuRelease(const std::string& name)
    {
        // The manifest names a folder with LIB and then a file in it with FILE. Both named files
        // are created below, which makes the release complete for the server's check.
        files_->file("home/wexl/versions/" + name + "/Readme.txt", "LIB=dsp\nFILE=x.mod\nLIB=fpga\nFILE=f.hex\n");
        files_->file("home/wexl/versions/" + name + "/dsp/x.mod", "dsp-" + name);
        files_->file("home/wexl/versions/" + name + "/fpga/f.hex", "fpga-" + name);
    }
    void completeDaRelease(const std::string& name) { files_->file("home/wexl/da_versions/" + name + "/update.exe"); }
    // The name starts at byte 9 of the frame and is cut to 20 characters, the description at byte
    // 50. The length must leave room for the description, which ends at byte 63.
    static Bytes catalogueMsg(uint8_t group, uint8_t id, const std::string& name, size_t length = 178)
    {
        Bytes body(length - 8, 0);
        std::memcpy(body.data() + 1, name.data(), std::min<size_t>(name.size(), 20));
        std::memcpy(body.data() + 42, "a description", 13);
        return protoclient::message(group, id, 6, 1, body.data(), body.size());
    }
    // Fails the test after five seconds without a frame, but still returns. Callers that index the
    // result check its size first or accept that the failure is already recorded.
    static Bytes expectFrame(Connection& c, int ms = 5000)
    {
        Bytes m;
        EXPECT_EQ(c.readFrame(m, ms), protoclient::ReadResult::Frame);
        return m;
    }
    // Sends a catalogue request and returns the result byte of the answer.
    int8_t ask(Connection& c, uint8_t group, uint8_t id, const std::string& name)
    {
        EXPECT_TRUE(c.sendFrame(catalogueMsg(group, id, name)));
        const Bytes reply = expectFrame(c);
        // A shorter reply has no result byte. 127 is a value that no test expects, so the
        // comparison in the caller fails as well.
        if (reply.size() < 9) return 127;
        EXPECT_EQ(reply[0], group);
        EXPECT_EQ(reply[1], id);
        EXPECT_EQ(reply[3], 6);
        return static_cast<int8_t>(reply[8]);
    }
    static Bytes downloadMsg(uint8_t id, const std::string& name, const std::vector<uint16_t>& gus, uint8_t group = 14)
    {
        // Offsets here count from the body, 8 less than in the frame: the marker at 20 arrives as
        // byte 28, the count at 65 is byte 73, and the gateway ids start at byte 77. An empty list
        // means all gateways.
        Bytes body(69 + 2 * gus.size(), 0);
        std::memcpy(body.data(), name.data(), name.size());
        body[20] = 0x5A;  // passed on unchanged
        out(body).u32(65, static_cast<uint32_t>(gus.size()));
        for (size_t i = 0; i < gus.size(); ++i) out(body).u16(69 + 2 * i, gus[i]);
        return protoclient::message(group, id, 6, 1, body.data(), body.size());
    }
    // The first frame of `group` (alarms of the same work may come first).
    static Bytes frameOf(Connection& c, uint8_t group)
    {
        Bytes m;
        // An empty frame ends the loop as well, so a timeout returns to the caller instead of
        // waiting again.
        do m = expectFrame(c); while (!m.empty() && m[0] != group);
        return m;
    }
    // This member hides the fixture's quietOf with group and id, so in these tests the check
    // covers a whole group.
    static bool quietOf(Connection& c, uint8_t group)
    {
        Bytes m;
        // Frames of other groups are read and dropped, and the quiet time starts afresh after each
        // of them.
        while (c.readFrame(m, kQuietMs) == protoclient::ReadResult::Frame)
            if (m[0] == group) return false;
        return true;
    }
    std::string text(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        // A missing row and a NULL column both give "<null>". A test that has to tell them apart
        // must insert the row first.
        return rows.empty() || rows[0][0].is_null() ? "<null>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    std::unique_ptr<TempTree> files_;
};

TEST_F(ReleasesWire, InstallingAGatewayReleaseAddsARegularRowAndRefusalsRemoveTheFolder)
{
    Connection acp;
    connectAs(acp, 6);
    completeGuRelease("r1");
    EXPECT_EQ(ask(acp, 14, 0, "r1"), 0);
    // Adding 0 turns the enumeration into its number: 1 is active, 2 standby and 3 regular.
    EXPECT_EQ(number("select version_type+0 from wexl_versions where version_name='r1'"), 3);
    EXPECT_EQ(ask(acp, 14, 0, "r1"), -86);  // a duplicate keeps its folder
    EXPECT_TRUE(files_->exists("home/wexl/versions/r1/dsp/x.mod"));

    // The name is a proper one but the content is not a release, so the refused upload is cleared
    // away.
    files_->file("home/wexl/versions/bare/Main.out");  // neither manifest nor vxWorks
    EXPECT_EQ(ask(acp, 14, 0, "bare"), -82);
    EXPECT_FALSE(files_->exists("home/wexl/versions/bare"));

    // Names that are no folder name touch nothing.
    files_->file("home/wexl/versions/a;b/vxWorks");
    // The result is -82 here as well, the same as for an incomplete release, so only the files
    // tell the two apart: a refused name must not lead to any deletion.
    for (const char* name : {"../outside", "a;b", ".", ""}) EXPECT_EQ(ask(acp, 14, 0, name), -82) << name;
    EXPECT_TRUE(files_->exists("home/wexl/outside/keep.txt"));
    EXPECT_TRUE(files_->exists("home/wexl/versions/a;b/vxWorks"));
    EXPECT_EQ(number("select count(*) from wexl_versions"), 1);
}

TEST_F(ReleasesWire, TheEleventhReleaseIsRefusedAndItsFolderRemoved)
{
    Connection acp;
    connectAs(acp, 6);
    // Ten releases, r0 to r9, fill the catalogue. The next one is complete too, so its refusal can
    // only come from the number of rows.
    for (int i = 0; i < 10; ++i) {
        completeGuRelease("r" + std::to_string(i));
        ASSERT_EQ(ask(acp, 14, 0, "r" + std::to_string(i)), 0);
    }
    completeGuRelease("r10");
    EXPECT_EQ(ask(acp, 14, 0, "r10"), -108);
    EXPECT_FALSE(files_->exists("home/wexl/versions/r10"));
}

TEST_F(ReleasesWire, RemovingKeepsTheActiveReleaseAndDeletesOnlyWithTheRow)
{
    Connection acp;
    connectAs(acp, 6);
    completeGuRelease("r1");
    completeGuRelease("r2");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    ASSERT_EQ(ask(acp, 14, 0, "r2"), 0);
    ASSERT_EQ(ask(acp, 14, 2, "r1"), 0);
    // The active release is read on the handler's thread, which is the one that changes it.
    EXPECT_EQ(onHandler([&] { return common_.confServerData.activeSwVersion; }), "r1");
    EXPECT_EQ(ask(acp, 14, 1, "r1"), -10);
    EXPECT_TRUE(files_->exists("home/wexl/versions/r1/dsp/x.mod"));
    EXPECT_EQ(ask(acp, 14, 1, "r2"), 0);
    EXPECT_FALSE(files_->exists("home/wexl/versions/r2"));
    // No row: the folder of that name goes all the same.
    completeGuRelease("stray");
    EXPECT_EQ(ask(acp, 14, 1, "stray"), -87);
    EXPECT_FALSE(files_->exists("home/wexl/versions/stray"));
    // A failed delete keeps the files.
    completeGuRelease("r3");
    ASSERT_EQ(ask(acp, 14, 0, "r3"), 0);
    // The trigger makes the database reject the DELETE itself; 45000 is the SQLSTATE for a
    // user-defined error. This reaches the case where the row stays, in which the files have to
    // stay too.
    exec("create trigger refuse_release_delete before delete on wexl_versions for each row "
         "signal sqlstate '45000' set message_text = 'no'");
    EXPECT_EQ(ask(acp, 14, 1, "r3"), -2);
    // The trigger has to go before the test ends, since TearDown empties the same table and would
    // be refused as well.
    exec("drop trigger refuse_release_delete");
    EXPECT_TRUE(files_->exists("home/wexl/versions/r3/dsp/x.mod"));
}

// Links planted in a release folder go with it on removal; what they point
// to stays. A release folder that is itself a link is not removed through it.
TEST_F(ReleasesWire, RemovingAReleaseTakesPlantedLinksNotTheirTargets)
{
    Connection acp;
    connectAs(acp, 6);
    files_->file("home/wexl/outside/dir/kept.bin", "kept");
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    // Three links are planted: one to a folder and one to a file inside r1, and one that takes the
    // place of a release folder. The first two test that removal does not descend through a link,
    // the third that it does not start from one.
    ASSERT_EQ(symlink(files_->path("home/wexl/outside/dir").c_str(), files_->path("home/wexl/versions/r1/dsp/toDir").c_str()), 0);
    ASSERT_EQ(symlink(files_->path("home/wexl/outside/keep.txt").c_str(),
                      files_->path("home/wexl/versions/r1/fpga/toFile").c_str()),
              0);
    ASSERT_EQ(symlink(files_->path("home/wexl/outside/dir").c_str(), files_->path("home/wexl/versions/linked").c_str()), 0);
    EXPECT_EQ(ask(acp, 14, 1, "r1"), 0);
    EXPECT_FALSE(files_->exists("home/wexl/versions/r1"));
    // -82 is the refusal for a name that is no usable release folder; the link itself stays in
    // place.
    EXPECT_EQ(ask(acp, 14, 1, "linked"), -82);
    EXPECT_TRUE(files_->exists("home/wexl/versions/linked"));
    EXPECT_EQ(readFile(files_->path("home/wexl/outside/keep.txt")), "keep");
    EXPECT_EQ(readFile(files_->path("home/wexl/outside/dir/kept.bin")), "kept");
}

// A FIFO where a release check opens a file (the gateway manifest, the
// position application) holds up no handler: the list query is answered and
// so is a mode query sent right after.
TEST_F(ReleasesWire, AFifoInAReleaseFolderHoldsUpNoHandler)
{
    struct FifoCase {
        uint8_t group;
        uint8_t listId;
        const char* fifo;  // below the file root, in place of a release's file
    };
    Connection acp;
    connectAs(acp, 6);
    completeGuRelease("g1");
    completeDaRelease("d1");
    // Both releases are installed while their files are ordinary ones. The FIFO takes the file's
    // place afterwards, so it is met by the check made for the list query.
    ASSERT_EQ(ask(acp, 14, 0, "g1"), 0);
    ASSERT_EQ(ask(acp, 22, 0, "d1"), 0);
    for (const FifoCase& c : {FifoCase{14, 4, "home/wexl/versions/g1/Readme.txt"},
                              FifoCase{22, 3, "home/wexl/da_versions/d1/update.exe"}}) {
        SCOPED_TRACE(c.fifo);
        const std::string fifo = files_->path(c.fifo);
        // mkfifo fails on an existing path, so the regular file has to be unlinked first.
        ASSERT_EQ(unlink(fifo.c_str()), 0);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_TRUE(acp.sendFrame(protoclient::message(c.group, c.listId, 6, 1)));
        const Bytes list = frameOf(acp, c.group);
        ASSERT_TRUE(acp.sendFrame(protoclient::message(18, 1, 6, 1, nullptr, 12)));
        Bytes mode;
        // The buffer is cleared before each read, so after a timeout it is empty and the size
        // check below fails, instead of seeing an earlier frame of another group.
        do mode.clear(); while (acp.readFrame(mode, 1000) == protoclient::ReadResult::Frame && mode[0] != 18);
        // Were a reader still waiting on the FIFO, a writer lets it go (and the test ends).
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading.
        // The -1 therefore shows that no reader is left on it.
        EXPECT_EQ(writer, -1);
        // The ASSERT_ checks wait until here, because a return before the open above would leave a
        // blocked reader where it is.
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list[1], c.listId);
        ASSERT_EQ(mode.size(), 56u);
        EXPECT_EQ(mode[1], 1);
    }
}

TEST_F(ReleasesWire, ADispatchListOfThreeIs517Bytes)
{
    Connection acp;
    connectAs(acp, 6);
    for (const char* name : {"d1", "d2", "d3"}) {
        completeDaRelease(name);
        ASSERT_EQ(ask(acp, 22, 0, name), 0) << name;
    }
    ASSERT_TRUE(acp.sendFrame(protoclient::message(22, 3, 6, 1)));
    Bytes list;
    // Alarms 111 of the installs may come first.
    do list = expectFrame(acp); while (!list.empty() && list[0] != 22);
    ASSERT_EQ(list.size(), 517u);
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(list[9], 3);
}

TEST_F(ReleasesWire, ADownloadAnswersPerGatewayAndStaggersTheGatewaysBySocket)
{
    Connection acp;
    const int acpSock = connectAs(acp, 6);
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    std::vector<Connection> cards(5);
    std::vector<int> sockets;
    for (uint16_t i = 0; i < 5; ++i) sockets.push_back(connectCard(cards[i], 100 + i));
    Connection offline;
    const int offlineSock = connectCard(offline, 200);
    // The connection stays open and only the status changes. The silence checked at the end is
    // therefore the server's decision and not the effect of a closed socket.
    common_.cardMap[htons(200)].onlineStatus = 0;
    (void)offlineSock;
    // The list mixes five connected cards, one offline and one unknown. The acknowledgement has
    // three bytes for each of them after 41 fixed ones, 62 in all.
    ASSERT_TRUE(acp.sendFrame(downloadMsg(5, "r1", {100, 101, 102, 103, 104, 200, 999})));
    const Bytes ack = expectFrame(acp);
    ASSERT_EQ(ack.size(), 41u + 3 * 7);
    EXPECT_EQ(ack[1], 6);
    EXPECT_EQ(static_cast<int8_t>(ack[32]), 0);
    EXPECT_EQ(in(ack).u32(37), 7u);
    // The result is the third byte of an entry. Entry 5 is card 200 with its result at 58, entry 6
    // is the unknown 999 with its result at 61.
    EXPECT_EQ(static_cast<int8_t>(ack[41 + 3 * 5 + 2]), -9);
    EXPECT_EQ(static_cast<int8_t>(ack[41 + 3 * 6 + 2]), -45);
    // The address the requester reached the server on.
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    // The descriptor belongs to the server side of the connection and is valid here because the
    // server runs in this process.
    ASSERT_EQ(getsockname(acpSock, reinterpret_cast<sockaddr*>(&local), &size), 0);
    std::vector<std::pair<int, uint32_t>> delays;
    for (size_t i = 0; i < cards.size(); ++i) {
        const Bytes order = expectFrame(cards[i]);
        // The order ends where the request's gateway list began, so a gateway does not see which
        // others are loaded. Its count field at 73 is 0 accordingly.
        ASSERT_EQ(order.size(), 77u);
        EXPECT_EQ(order[1], 5);
        EXPECT_EQ(order[3], 0);
        EXPECT_EQ(order[28], 0x5A);
        // Both sides are in network byte order, so the raw value is compared without conversion.
        EXPECT_EQ(in(order).raw32(33), local.sin_addr.s_addr);
        EXPECT_EQ(in(order).text(37, kToFrameEnd), "wexl");
        EXPECT_STREQ(reinterpret_cast<const char*>(order.data() + 53), kSystemPassword);
        EXPECT_EQ(in(order).u32(69), static_cast<uint32_t>(acpSock));
        EXPECT_EQ(in(order).u32(73), 0u);
        delays.emplace_back(sockets[i], in(order).u32(29));
    }
    // The delay depends on the position among the sockets and not on the card id. Sorted by
    // socket, two gateways start together and each further pair waits 30 more: 0, 0, 30, 30, 60.
    std::sort(delays.begin(), delays.end());
    const uint32_t expected[] = {0, 0, 30, 30, 60};
    for (size_t i = 0; i < delays.size(); ++i) EXPECT_EQ(delays[i].second, expected[i]) << i;
    EXPECT_TRUE(quiet(offline));
}

TEST_F(ReleasesWire, ReleaseChecksOfLoadOrders)
{
    Connection acp, card, workstation;
    connectAs(acp, 6);
    connectCard(card, 100);
    // Hardware type 2 is the workstation gateway, the only card here that needs a further folder
    // in the release.
    connectCard(workstation, 101, 2);
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    // Unknown release: the bare acknowledgement, nothing to the gateways.
    ASSERT_TRUE(acp.sendFrame(downloadMsg(7, "nope", {100})));
    Bytes ack = expectFrame(acp);
    // A refused release leaves the acknowledgement at its 41 fixed bytes, with the reason at 32
    // and no entry for any gateway.
    ASSERT_EQ(ack.size(), 41u);
    EXPECT_EQ(ack[1], 8);
    EXPECT_EQ(static_cast<int8_t>(ack[32]), -81);
    ASSERT_TRUE(acp.sendFrame(downloadMsg(7, "../x", {100})));
    EXPECT_EQ(static_cast<int8_t>(expectFrame(acp)[32]), -81);
    EXPECT_TRUE(quiet(card));
    // A workstation gateway needs the release's mini_ws folder.
    ASSERT_TRUE(acp.sendFrame(downloadMsg(5, "r1", {100, 101})));
    ack = expectFrame(acp);
    ASSERT_EQ(ack.size(), 47u);
    EXPECT_EQ(ack[41 + 2], 0);
    // The missing folder concerns one card only, so -81 stands in that card's entry and the other
    // card is still ordered to load.
    EXPECT_EQ(static_cast<int8_t>(ack[44 + 2]), -81);
    EXPECT_EQ(expectFrame(card).size(), 77u);
    EXPECT_TRUE(quiet(workstation));
    // Auxiliary files are never refused for their release.
    ASSERT_TRUE(acp.sendFrame(downloadMsg(21, "nope", {100})));
    ack = expectFrame(acp);
    EXPECT_EQ(ack[1], 22);
    EXPECT_EQ(static_cast<int8_t>(ack[32]), 0);
    EXPECT_EQ(expectFrame(card)[1], 21);
    // Activation 10 reaches the gateways as 12, its acknowledgement is 11.
    Bytes body(34, 0);
    // An activation is laid out differently from a download: the count is at 30 of the body and
    // the ids follow at 34, high byte first, so 0 and 100 name card 100.
    std::memcpy(body.data(), "r1", 2);
    const uint32_t one = htonl(1);
    std::memcpy(body.data() + 30, &one, 4);
    body.push_back(0);
    body.push_back(100);
    ASSERT_TRUE(acp.sendFrame(protoclient::message(14, 10, 6, 1, body.data(), body.size())));
    ack = expectFrame(acp);
    EXPECT_EQ(ack[1], 11);
    const Bytes order = expectFrame(card);
    // 42 is the 8 header bytes and the 34 fixed body bytes; the gateway's copy again ends before
    // the list.
    ASSERT_EQ(order.size(), 42u);
    EXPECT_EQ(order[1], 12);
}

// The orders that carry the file-transfer login leave out a card that speaks
// from another address than the one an operator confirmed for it: its entry
// says not connected (-9) and it gets nothing; the card at its confirmed
// address gets the order. An activation carries no password and reaches both.
TEST_F(ReleasesWire, OrdersWithTheSystemPasswordLeaveOutACardAwayFromItsConfirmedAddress)
{
    Connection acp, own, stranger;
    connectAs(acp, 6);
    connectCard(own, 100);
    connectCard(stranger, 101, 1, "127.0.0.8");
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    struct Order {
        uint8_t id;
        std::vector<uint16_t> gus;
    };
    // The rule is tried for downloads by name, for all gateways, for order 7 with the ids
    // reversed, and for auxiliary files. An empty list must not be a way round it.
    for (const Order& o : {Order{5, {100, 101}}, Order{5, {}}, Order{7, {101, 100}}, Order{21, {100, 101}}}) {
        ASSERT_TRUE(acp.sendFrame(downloadMsg(o.id, "r1", o.gus)));
        const Bytes ack = expectFrame(acp);
        ASSERT_EQ(ack.size(), 41u + 6) << int{o.id};
        EXPECT_EQ(static_cast<int8_t>(ack[32]), 0);
        for (size_t e = 0; e < 2; ++e) {
            // The entry is identified by the id it carries, because its position differs between
            // the lists.
            const uint16_t gu = in(ack).u16(41 + 3 * e);
            EXPECT_EQ(static_cast<int8_t>(ack[43 + 3 * e]), gu == 101 ? -9 : 0) << int{o.id} << " gateway " << gu;
        }
        const Bytes order = expectFrame(own);
        ASSERT_EQ(order.size(), 77u);
        EXPECT_EQ(order[1], o.id);
        EXPECT_STREQ(reinterpret_cast<const char*>(order.data() + 53), kSystemPassword);
        EXPECT_TRUE(quiet(stranger)) << int{o.id};
    }
    // Confirmed by an operator now: the next order reaches it.
    exec("update wexl_card set confirmed_ip='127.0.0.1' where card_id=101");
    // Neither the connection nor the card map was touched in between, so the new address takes
    // effect from the stored row alone.
    ASSERT_TRUE(acp.sendFrame(downloadMsg(5, "r1", {101})));
    const Bytes ack = expectFrame(acp);
    ASSERT_EQ(ack.size(), 44u);
    EXPECT_EQ(ack[43], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(expectFrame(stranger).data() + 53), kSystemPassword);
}

TEST_F(ReleasesWire, AllGatewaysGetASlotPerVisitedCard)
{
    Connection acp, a, b;
    connectAs(acp, 6);
    connectCard(a, 100);
    connectCard(b, 101);
    common_.cardMap[htons(101)].onlineStatus = 0;
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    // With an empty list the server goes through its cards itself. An offline card still takes a
    // slot, but the three bytes stay zero: unlike a card asked for by name it gets neither its id
    // nor -9.
    ASSERT_TRUE(acp.sendFrame(downloadMsg(5, "r1", {})));
    const Bytes ack = expectFrame(acp);
    ASSERT_EQ(ack.size(), 41u + 6);
    EXPECT_EQ(ack[41], 0);
    EXPECT_EQ(ack[42], 100);
    for (size_t i = 44; i < 47; ++i) EXPECT_EQ(ack[i], 0);  // the unconnected card's slot
    EXPECT_EQ(expectFrame(a).size(), 77u);
    EXPECT_TRUE(quiet(b));
}

TEST_F(ReleasesWire, AllGatewaysAreVisitedInAscendingCardId)
{
    // 1 and 256 swap places when compared in network order.
    Connection acp, low, high;
    connectAs(acp, 6);
    // On a little-endian machine the network-order key of 256 is the number 1 and that of 1 is
    // 256, so the order of the raw keys is the reverse of the ids. Connecting 256 first also rules
    // out the order of arrival as an explanation.
    connectCard(high, 256);
    connectCard(low, 1);
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    ASSERT_TRUE(acp.sendFrame(downloadMsg(5, "r1", {})));
    const Bytes ack = expectFrame(acp);
    ASSERT_EQ(ack.size(), 41u + 6);
    // Ids are sent high byte first: 0, 1 is card 1 and 1, 0 is card 256.
    EXPECT_EQ(ack[41], 0);
    EXPECT_EQ(ack[42], 1);
    EXPECT_EQ(ack[44], 1);
    EXPECT_EQ(ack[45], 0);
    EXPECT_EQ(expectFrame(low).size(), 77u);
    EXPECT_EQ(expectFrame(high).size(), 77u);
}

TEST_F(ReleasesWire, GatewayAnswersReachOnlyTheRequestingClient)
{
    Connection acp, card, other, anonymous;
    const int acpSock = connectAs(acp, 6);
    connectCard(card, 100);
    const int otherSock = connectCard(other, 101);
    connectAs(anonymous, ClientData::kNoLogin);
    // The answer's body holds the release name, the requester's socket at 25, the count at 29 and
    // one entry at 33. With the header these are bytes 33, 37 and 41 of a 44-byte frame.
    Bytes body(36, 0);
    std::memcpy(body.data(), "r1", 2);
    const uint32_t sock = htonl(static_cast<uint32_t>(acpSock));
    std::memcpy(body.data() + 25, &sock, 4);
    const uint32_t one = htonl(1);
    std::memcpy(body.data() + 29, &one, 4);
    body[33] = 0, body[34] = 100;
    const int cardSock = serverSocketOf(card);
    // A download the card was not ordered is answered to nobody.
    ASSERT_TRUE(card.sendFrame(protoclient::message(14, 5, 0, 1, body.data(), body.size())));
    EXPECT_TRUE(quiet(acp));
    // Two orders are recorded for the two answers that follow, so that the second one is not
    // ignored merely because no order is open.
    orderWent(cardSock, 14, 5, {}, acpSock);
    orderWent(cardSock, 14, 5, {}, acpSock);
    ASSERT_TRUE(card.sendFrame(protoclient::message(14, 5, 0, 1, body.data(), body.size())));
    const Bytes relayed = expectFrame(acp);
    ASSERT_EQ(relayed.size(), 44u);
    EXPECT_EQ(relayed[1], 5);
    EXPECT_EQ(relayed[3], 6);
    // An answer naming a card's socket goes nowhere.
    const uint32_t otherSockBytes = htonl(static_cast<uint32_t>(otherSock));
    // Only the socket number changes; card 101 is a live connection under that number, yet it is
    // no client that could have ordered anything.
    std::memcpy(body.data() + 25, &otherSockBytes, 4);
    ASSERT_TRUE(card.sendFrame(protoclient::message(14, 5, 0, 1, body.data(), body.size())));
    EXPECT_TRUE(quiet(other));
    // The file-transfer parameters carry a password: logged-in clients only.
    // An ACP uploads (the upload account); without that account's password
    // it gets the download account, which cannot upload.
    ASSERT_TRUE(anonymous.sendFrame(protoclient::message(14, 3, 6, 1)));
    EXPECT_TRUE(quiet(anonymous));
    ASSERT_TRUE(acp.sendFrame(protoclient::message(14, 3, 6, 1)));
    const Bytes ftp = expectFrame(acp);
    // The reply has the result at 8, the server's address at 9, the account name at 13 and its
    // password at 29, which ends the frame at 45.
    ASSERT_EQ(ftp.size(), 45u);
    EXPECT_STREQ(reinterpret_cast<const char*>(ftp.data() + 13), "wexlupload");
    EXPECT_STREQ(reinterpret_cast<const char*>(ftp.data() + 29), kUploadPassword);
    // Clearing the password reaches the fallback without a restart, since the account is chosen
    // when the request arrives.
    std::memset(common_.uploadUserPassword, 0, sizeof(common_.uploadUserPassword));
    ASSERT_TRUE(acp.sendFrame(protoclient::message(14, 3, 6, 1)));
    const Bytes fallback = expectFrame(acp);
    ASSERT_EQ(fallback.size(), 45u);
    EXPECT_STREQ(reinterpret_cast<const char*>(fallback.data() + 13), "wexl");
    EXPECT_STREQ(reinterpret_cast<const char*>(fallback.data() + 29), kSystemPassword);
}

// --- dispatch-application reports change only the sender's own card ---

TEST_F(ReleasesWire, ADispatchCompletionRecordsAndRelaysOnlyForTheSendersOwnCard)
{
    Connection acp, card;
    const int acpSock = connectAs(acp, 6);
    connectCard(card, 100);
    completeDaRelease("d1");
    ASSERT_EQ(ask(acp, 22, 0, "d1"), 0);
    // Both rows exist beforehand, so a completion wrongly written for card 101 would show up as a
    // changed value.
    exec("insert into wexl_card_versions (card_id) values (100), (101)");
    // Builds the report for a given card; the id at 74 is the only thing that differs between the
    // two messages.
    auto completion = [&](uint16_t gu) {
        Bytes m = fromGateway(22, 8, 77);
        std::memcpy(m.data() + 8, "d1", 2);
        out(m).u32(33, static_cast<uint32_t>(acpSock));
        out(m).u32(70, 1);
        out(m).u16(74, gu);
        return m;
    };
    // A completion counts only after an order, so one is recorded for the sender. Card 101 is then
    // refused for its id and not for a missing order.
    orderWent(serverSocketOf(card), 22, 4, {}, acpSock);
    // The refused message goes first on the same connection. The first frame relayed must then be
    // the one for card 100, which its low id byte at 75 shows.
    ASSERT_TRUE(card.sendFrame(completion(101)));  // another card's row
    ASSERT_TRUE(card.sendFrame(completion(100)));
    const Bytes relayed = frameOf(acp, 22);
    ASSERT_EQ(relayed.size(), 77u);
    EXPECT_EQ(relayed[1], 8);
    EXPECT_EQ(relayed[3], 6);
    EXPECT_EQ(relayed[75], 100);  // the refused one was not relayed first
    EXPECT_EQ(text("select sw_da_ver_name from wexl_card_versions where card_id=100"), "d1");
    EXPECT_EQ(text("select sw_da_ver_name from wexl_card_versions where card_id=101"), "<null>");
    EXPECT_TRUE(quietOf(acp, 22));
    EXPECT_TRUE(eventually([&] { return number("select count(*) from wexl_alarms where alarm_type=109") == 1; }));
}

TEST_F(ReleasesWire, ADispatchReportRecordsOnlyForTheSendersOwnCard)
{
    Connection acp, card;
    connectAs(acp, 6);
    connectCard(card, 100);
    exec("insert into wexl_card_versions (card_id) values (100), (101)");
    // Unlike a completion, this report names no requester and needs no order before it. It carries
    // the card id at 14 and the release at 16.
    auto report = [&](uint16_t gu) {
        Bytes m = fromGateway(22, 9, 136);
        out(m).u16(14, gu);
        std::memcpy(m.data() + 16, "d7", 2);
        return m;
    };
    ASSERT_TRUE(card.sendFrame(report(101)));
    ASSERT_TRUE(card.sendFrame(report(100)));
    // The report for card 101 was sent before the one awaited here, so once this row has changed,
    // the check of the other row does not come too early.
    EXPECT_TRUE(eventually(
        [&] { return text("select sw_da_ver_name from wexl_card_versions where card_id=100") == "d7"; }));
    EXPECT_EQ(text("select sw_da_ver_name from wexl_card_versions where card_id=101"), "<null>");
    // No active dispatch release: the report differs from it, one alarm.
    EXPECT_TRUE(eventually([&] { return number("select count(*) from wexl_alarms where alarm_type=108") == 1; }));
}

// --- cancel, progress and completion ---

TEST_F(ReleasesWire, ACancelReachesTheNamedConnectedGatewaysAndTheirAnswersTheRequester)
{
    Connection acp, bystander, a, b;
    const int acpSock = connectAs(acp, 6);
    connectAs(bystander, 6);
    connectCard(a, 100);
    connectCard(b, 101);
    // Card 101 keeps its connection and is offline only by status; 999 is in no map. Of the three
    // gateways named below only card 100 may get the cancel.
    common_.cardMap[htons(101)].onlineStatus = 0;
    Bytes cancel = protoclient::message(14, 15, 6, 1);
    // Entries of three bytes start at 16, so the ids go to 16, 19 and 22; the third byte of each
    // is left for a result.
    cancel.resize(16 + 3 * 3, 0);
    out(cancel).u32(12, 3);
    out(cancel).u16(16, 100);
    out(cancel).u16(19, 101);
    out(cancel).u16(22, 999);
    ASSERT_TRUE(acp.sendFrame(cancel));
    const Bytes order = expectFrame(a);
    ASSERT_EQ(order.size(), 16u);
    EXPECT_EQ(order[1], 15);
    EXPECT_EQ(order[3], 0);
    // The server writes the requester's socket into the order, and the gateway returns it in its
    // answer. That is how the answer finds its way back to this ACP and not to the other one.
    EXPECT_EQ(in(order).u32(8), static_cast<uint32_t>(acpSock));
    EXPECT_TRUE(quiet(b));
    EXPECT_TRUE(quiet(acp));  // the server itself does not answer a cancel

    Bytes answer = fromGateway(14, 15, 19);
    out(answer).u32(8, static_cast<uint32_t>(acpSock));
    out(answer).u32(12, 1);
    out(answer).u16(16, 100);
    // The result byte is signed: -3 is sent as 253 and has to arrive unchanged.
    answer[18] = static_cast<uint8_t>(-3);
    ASSERT_TRUE(a.sendFrame(answer));
    const Bytes relayed = expectFrame(acp);
    ASSERT_EQ(relayed.size(), 19u);
    EXPECT_EQ(relayed[1], 15);
    EXPECT_EQ(relayed[3], 6);
    EXPECT_EQ(static_cast<int8_t>(relayed[18]), -3);
    EXPECT_TRUE(quiet(bystander));

    // Only unknown gateways: nothing goes anywhere.
    Bytes none = protoclient::message(14, 15, 6, 1);
    none.resize(19, 0);
    out(none).u32(12, 1);
    out(none).u16(16, 999);
    ASSERT_TRUE(acp.sendFrame(none));
    EXPECT_TRUE(quiet(acp));
    EXPECT_TRUE(quiet(a));
}

struct RelayCase {
    const char* name;
    uint8_t id;
    size_t length;
    // Where the report carries the requester's socket; it differs between progress and completion.
    size_t socketAt;
    // The value expected in byte 3 of the relayed frame: progress is readdressed to the ACP with
    // 6, the two completions keep 0.
    uint8_t destination;
    // GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of
    // the struct.
    friend void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }
};
class GatewayReports : public ReleasesWire, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(GatewayReports, ReachTheOrderingClientAndNobodyElse)
{
    const RelayCase& r = GetParam();
    Connection acp, bystander, card, other;
    const int acpSock = connectAs(acp, 6);
    connectAs(bystander, 3);
    connectCard(card, 100);
    const int otherSock = connectCard(other, 101);
    Bytes m = fromGateway(14, r.id, r.length);
    std::memcpy(m.data() + 8, "r1", 2);
    out(m).u32(r.socketAt, static_cast<uint32_t>(acpSock));
    // Only the two completion reports have their socket at 33 and a count after it. In the
    // progress report these bytes belong to something else and are left zero.
    if (r.socketAt == 33) out(m).u32(37, 1);
    // The mark in the last byte shows that the frame is relayed to its full length, which matters
    // most for the 3039 bytes of a progress report.
    m[r.length - 1] = 0x77;
    // Before any download or file update went to the card: relayed to nobody.
    ASSERT_TRUE(card.sendFrame(m));
    EXPECT_TRUE(quiet(acp));
    // Report 23 belongs to order 21, the auxiliary files; the other two belong to download 5. A
    // new case needs the order that fits it, or the server relays nothing.
    orderWent(serverSocketOf(card), 14, r.id == 23 ? 21 : 5, {}, acpSock);
    ASSERT_TRUE(card.sendFrame(m));
    const Bytes relayed = expectFrame(acp);
    ASSERT_EQ(relayed.size(), r.length);
    EXPECT_EQ(relayed[0], 14);
    EXPECT_EQ(relayed[1], r.id);
    EXPECT_EQ(relayed[3], r.destination);
    EXPECT_EQ(relayed[r.length - 1], 0x77);
    EXPECT_TRUE(quiet(bystander));
    // Naming a gateway's socket relays nothing.
    out(m).u32(r.socketAt, static_cast<uint32_t>(otherSock));
    // The order is recorded for the ACP, so a report naming another card's socket must reach
    // neither that card nor the ACP.
    ASSERT_TRUE(card.sendFrame(m));
    EXPECT_TRUE(quiet(other));
    EXPECT_TRUE(quiet(acp));
}

INSTANTIATE_TEST_SUITE_P(Reports, GatewayReports,
                         ::testing::Values(RelayCase{"progress24", 24, 3039, 29, 6},
                                           RelayCase{"downloadComplete9", 9, 44, 33, 0},
                                           RelayCase{"auxFilesComplete23", 23, 44, 33, 0}),
                         [](const ::testing::TestParamInfo<RelayCase>& i) { return std::string(i.param.name); });

// --- activation on gateways ---

struct ActivationCase {
    // An activation has three ids: the one the client sends, the one of the server's own
    // acknowledgement, and the one under which the order reaches the gateways. The gateways answer
    // with the last of these.
    uint8_t id;
    uint8_t ackId;
    uint8_t sentAs;
    friend void PrintTo(const ActivationCase& c, std::ostream* os) { *os << "id" << int(c.id); }
};
class GatewayActivations : public ReleasesWire, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(GatewayActivations, ReachTheGatewaysAndEachAcknowledgementTheRequester)
{
    const ActivationCase& c = GetParam();
    Connection acp, a, b, offline;
    const int acpSock = connectAs(acp, 6);
    connectCard(a, 100);
    connectCard(b, 101);
    connectCard(offline, 102);
    common_.cardMap[htons(102)].onlineStatus = 0;
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    Bytes body(34, 0);
    std::memcpy(body.data(), "r1", 2);
    // These six bytes hold B4 to B9 and arrive at 28 to 33 of the order. The first and the last
    // are compared, so a shift by one byte would be noticed.
    for (size_t i = 20; i < 26; ++i) body[i] = static_cast<uint8_t>(0xA0 + i);  // passed on unchanged
    const uint32_t count = htonl(3);
    std::memcpy(body.data() + 30, &count, 4);
    for (uint16_t gu : {100, 101, 102}) {
        body.push_back(static_cast<uint8_t>(gu >> 8));
        body.push_back(static_cast<uint8_t>(gu));
    }
    ASSERT_TRUE(acp.sendFrame(protoclient::message(14, c.id, 6, 1, body.data(), body.size())));
    const Bytes ack = expectFrame(acp);
    ASSERT_EQ(ack.size(), 41u + 3 * 3);
    EXPECT_EQ(ack[1], c.ackId);
    EXPECT_EQ(static_cast<int8_t>(ack[32]), 0);
    EXPECT_EQ(in(ack).u32(37), 3u);
    EXPECT_EQ(static_cast<int8_t>(ack[41 + 2]), 0);
    EXPECT_EQ(static_cast<int8_t>(ack[44 + 2]), 0);
    EXPECT_EQ(static_cast<int8_t>(ack[47 + 2]), -9);
    for (Connection* gu : {&a, &b}) {
        const Bytes order = expectFrame(*gu);
        ASSERT_EQ(order.size(), 42u);
        EXPECT_EQ(order[1], c.sentAs);
        EXPECT_EQ(order[3], 0);
        EXPECT_EQ(order[28], 0xA0 + 20);
        EXPECT_EQ(order[33], 0xA0 + 25);
        // The four body bytes from 26 on were sent as zero; the server puts the requester's socket
        // there, which is byte 34 of the frame.
        EXPECT_EQ(in(order).u32(34), static_cast<uint32_t>(acpSock));
        EXPECT_EQ(in(order).u32(38), 0u);
    }
    EXPECT_TRUE(quiet(offline));
    // Each gateway's acknowledgement, one GU each, goes to the requester.
    for (uint16_t gu : {100, 101}) {
        // No order has to be recorded by hand here, because the activation above really went out
        // to both cards.
        Bytes answer = fromGateway(14, c.sentAs, 44);
        std::memcpy(answer.data() + 8, "r1", 2);
        out(answer).u32(33, static_cast<uint32_t>(acpSock));
        out(answer).u32(37, 1);
        out(answer).u16(41, gu);
        // Both operands are connections, so the expression yields a reference to the chosen one
        // and copies nothing.
        ASSERT_TRUE((gu == 100 ? a : b).sendFrame(answer));
        const Bytes relayed = expectFrame(acp);
        ASSERT_EQ(relayed.size(), 44u);
        EXPECT_EQ(relayed[1], c.sentAs);
        EXPECT_EQ(relayed[3], 6);
        // The id starts at 41 with the high byte, so 42 holds the low one, which is enough for 100
        // and 101.
        EXPECT_EQ(relayed[42], gu);
    }
}

// The acknowledgement's id is one above the request's in each row. The order keeps the request's
// id except for 10, which is sent as 12.
INSTANTIATE_TEST_SUITE_P(Ids, GatewayActivations,
                         ::testing::Values(ActivationCase{10, 11, 12}, ActivationCase{12, 13, 12},
                                           ActivationCase{25, 26, 25}, ActivationCase{27, 28, 27}),
                         [](const ::testing::TestParamInfo<ActivationCase>& i) {
                             return "id" + std::to_string(i.param.id);
                         });

// --- the catalogue's activation rotation ---

struct RotationCase {
    const char* name;
    uint8_t group;
    const char* table;
    friend void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }
};
// Runs the same steps on both catalogues; group and table are what differs, and the releases need
// different files.
class ReleaseRotation : public ReleasesWire, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(ReleaseRotation, ActivatingAThirdReleaseRotatesActiveStandbyRegular)
{
    const RotationCase& c = GetParam();
    Connection acp;
    connectAs(acp, 6);
    for (const char* name : {"r1", "r2", "r3"}) {
        if (c.group == 14)
            completeGuRelease(name);
        else
            completeDaRelease(name);
        ASSERT_EQ(ask(acp, c.group, 0, name), 0) << name;
    }
    // After r2 it alone is active; r1 then moves it to standby; r3 takes the active place, r1
    // drops to standby and r2 to regular. Three activations are needed to see a release fall out
    // of standby.
    ASSERT_EQ(ask(acp, c.group, 2, "r2"), 0);
    ASSERT_EQ(ask(acp, c.group, 2, "r1"), 0);
    ASSERT_EQ(ask(acp, c.group, 2, "r3"), 0);
    auto type = [&](const char* name) {
        return number(std::string("select version_type+0 from ") + c.table + " where version_name='" + name + "'");
    };
    EXPECT_EQ(type("r3"), 1);
    EXPECT_EQ(type("r1"), 2);
    EXPECT_EQ(type("r2"), 3);
    // The server also holds the active name in memory, apart from the table. Both must agree after
    // an activation.
    const std::string held =
        c.group == 14 ? common_.confServerData.activeSwVersion : common_.confServerData.activeDaSwVersion;
    EXPECT_EQ(held, "r3");
    // Unknown: refused, nothing moves.
    EXPECT_EQ(ask(acp, c.group, 2, "r9"), -87);
    EXPECT_EQ(type("r3"), 1);
}

INSTANTIATE_TEST_SUITE_P(Catalogues, ReleaseRotation,
                         ::testing::Values(RotationCase{"gateway", 14, "wexl_versions"},
                                           RotationCase{"dispatch", 22, "wexl_da_versions"}),
                         [](const ::testing::TestParamInfo<RotationCase>& i) { return std::string(i.param.name); });

TEST_F(ReleasesWire, NoLogLineOfADownloadShowsTheSystemPassword)
{
    Connection acp, card;
    connectAs(acp, 6);
    connectCard(card, 100);
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    // The switches apply to the whole process, so they are saved here and put back before the
    // checks.
    const TraceSwitchTable saved = traceSwitches();
    // With every trace on, the server logs as much as it can, which gives a password the best
    // chance to show up.
    setAllTraceSwitches(1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Results are only stored while the output is captured. An ASSERT_ that returned in between
    // would leave the capture running and the switches on for the tests that follow.
    const bool sent = acp.sendFrame(downloadMsg(5, "r1", {100}));
    const Bytes ack = expectFrame(acp);
    const Bytes order = expectFrame(card);
    const bool asked = acp.sendFrame(protoclient::message(14, 3, 6, 1));
    const Bytes ftp = expectFrame(acp);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    setTraceSwitches(saved);
    ASSERT_TRUE(sent && asked);
    ASSERT_EQ(order.size(), 77u);
    // The order did carry the password. Without this check its absence from the log would prove
    // nothing.
    EXPECT_STREQ(reinterpret_cast<const char*>(order.data() + 53), kSystemPassword);
    ASSERT_EQ(ftp.size(), 45u);
    // An empty capture would pass the search below as well, so there has to be some output.
    EXPECT_FALSE(out.empty());
    for (const char* secret : {kSystemPassword, kUploadPassword}) {
        EXPECT_EQ(out.find(secret), std::string::npos);
        EXPECT_EQ(err.find(secret), std::string::npos);
    }
}

// --- the file-transfer parameters on a standby server ---

TEST_F(ReleasesWire, AStandbyServerAnswersTheFileTransferParametersToLoggedInClientsOnly)
{
    // Mode 0 makes this server the standby. It is set before the clients connect, so the requests
    // below meet a standby from the start.
    common_.confServerData.siteMode = 0;
    Connection tool, anonymous;
    const int toolSock = connectAs(tool, 3);
    connectAs(anonymous, ClientData::kNoLogin);
    // The refused client asks first and gets silence, so the reply below is owed to the login kind
    // alone; both requests are otherwise equal.
    ASSERT_TRUE(anonymous.sendFrame(protoclient::message(14, 3, 3, 1)));
    EXPECT_TRUE(quiet(anonymous));
    ASSERT_TRUE(tool.sendFrame(protoclient::message(14, 3, 3, 1)));
    const Bytes ftp = expectFrame(tool);
    ASSERT_EQ(ftp.size(), 45u);
    EXPECT_EQ(ftp[1], 3);
    EXPECT_EQ(ftp[3], 3);
    EXPECT_EQ(ftp[8], 0);
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    ASSERT_EQ(getsockname(toolSock, reinterpret_cast<sockaddr*>(&local), &size), 0);
    // The address handed out is the one this client reached the server on, so a client that asks
    // the standby is sent to the standby's files.
    EXPECT_EQ(in(ftp).raw32(9), local.sin_addr.s_addr);
    EXPECT_EQ(in(ftp).text(13, kToFrameEnd), "wexlupload");
    EXPECT_STREQ(reinterpret_cast<const char*>(ftp.data() + 29), kUploadPassword);
    // Other catalogue requests wait for the active server.
    ASSERT_TRUE(tool.sendFrame(catalogueMsg(14, 0, "r1")));
    const Bytes refused = expectFrame(tool);
    // The install request is answered, but not with a catalogue reply of group 14.
    EXPECT_NE(refused[0], 14);
}

}  // namespace
