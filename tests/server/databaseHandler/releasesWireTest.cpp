// Release catalogues and release loads on gateways with the server's threads
// in this process over real TCP, the throwaway database and release folders
// under a FELDRUND_ROOT of the test's own. ACPs and cards are protoclient
// connections with the kind a login or registration would record.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "handlerThreadsFixture.h"
#include "tempTree.h"

namespace {

using namespace handlerfixture;

// A check that nothing arrives waits this full time whenever it passes, so each one adds 300 ms to
// the run. A frame that came later than this would go unnoticed.
constexpr int kQuietMs = 300;
constexpr const char* kSystemPassword = "Sys-Pw-4711";

// Reads a network order number through memcpy because the offsets used, such as 29 or 37, are not
// aligned for a uint32_t. Nothing is bounds checked: the caller must know that the frame holds at
// least `at` + 4 bytes.
uint32_t u32At(const Bytes& m, size_t at)
{
    uint32_t v;
    std::memcpy(&v, m.data() + at, 4);
    return ntohl(v);
}

// The tests drive the server from both ends: they write login kinds and cards straight into
// common_, which the server's threads use too, then send frames and compare the answers with the
// tables and with the folders under files_. Each Connection is the client's end, while the
// descriptors that connectAs and connectCard return are the server's.
class ReleasesWire : public HandlerThreads {
protected:
    void SetUp() override
    {
        HandlerThreads::SetUp();
        files_ = std::make_unique<TempTree>();
        files_->dir("home/wexl/versions");
        files_->dir("home/wexl/da_versions");
        // Seen from home/wexl/versions this folder is "../outside", so the file would be at risk
        // if a release name were allowed to climb out of its folder.
        files_->file("home/wexl/outside/keep.txt", "keep");
        std::strncpy(common_.systemUserPassword, kSystemPassword, sizeof(common_.systemUserPassword) - 1);
        // Rows left from another test would count towards the limit of ten releases and upset the
        // row count of the install test.
        exec("delete from wexl_versions");
        exec("delete from wexl_da_versions");
    }
    void TearDown() override
    {
        exec("delete from wexl_versions");
        exec("delete from wexl_da_versions");
        HandlerThreads::TearDown();
        // The folders are released only after the base class has torn down, so they still exist
        // while that runs.
        files_.reset();
    }
    // Sets the login kind in clientMap instead of sending a login. It returns the server's
    // descriptor of the connection, the number that load orders and gateway answers carry.
    int connectAs(Connection& c, uint8_t loginKind)
    {
        c = connectClient();
        const int sock = serverSocketOf(c);
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[sock].loginKind = loginKind;
        common_.clientMap[sock].ACPMsgVer.version = 4;
        return sock;
    }
    // A registered, connected card of `id` on a connection of its own.
    int connectCard(Connection& c, uint16_t id, uint8_t hwType = 1)
    {
        c = connectClient();
        const int sock = serverSocketOf(c);
        // cardMap is keyed by the id in network order, so card 100 (0x0064) is found under 0x6400
        // on a little-endian host. A lookup without htons would create or find another entry.
        CardData& card = common_.cardMap[htons(id)];
        card.cardId = htons(id);
        card.onlineStatus = 1;
        card.socket = sock;
        card.hwType = hwType;
        // This is a pointer into cardMap, so the card's entry must stay in place as long as the
        // socket is listed here.
        common_.cardsBySocket[sock] = &card;
        return sock;
    }
    // Manifest and files have to agree: "LIB=dsp" followed by "FILE=x.mod" goes with dsp/x.mod.
    // Change one and the other must follow, or the release is no longer complete.
    void completeGuRelease(const std::string& name)
    {
        files_->file("home/wexl/versions/" + name + "/Readme.txt", "LIB=dsp\nFILE=x.mod\nLIB=fpga\nFILE=f.hex\n");
        files_->file("home/wexl/versions/" + name + "/dsp/x.mod", "dsp-" + name);
        files_->file("home/wexl/versions/" + name + "/fpga/f.hex", "fpga-" + name);
    }
    void completeDaRelease(const std::string& name) { files_->file("home/wexl/da_versions/" + name + "/update.exe"); }
    // `length` counts the whole message with its 8 header bytes, so the default 178 gives a body
    // of 170. It must be at least 63, since the 13 bytes of description start at body offset 42.
    // Names are cut at 20 bytes.
    static Bytes catalogueMsg(uint8_t group, uint8_t id, const std::string& name, size_t length = 178)
    {
        Bytes body(length - 8, 0);
        std::memcpy(body.data() + 1, name.data(), std::min<size_t>(name.size(), 20));
        std::memcpy(body.data() + 42, "a description", 13);
        return protoclient::message(group, id, 6, 1, body.data(), body.size());
    }
    // A missing frame is recorded as a failure but does not end the test, because a function that
    // returns a value cannot use ASSERT. Callers that index into the result should assert its size
    // first.
    static Bytes expectFrame(Connection& c, int ms = 5000)
    {
        Bytes m;
        EXPECT_EQ(c.readFrame(m, ms), protoclient::ReadResult::Frame);
        return m;
    }
    // True only for a timeout: a closed connection gives another result and does not pass as
    // quiet. A frame that does arrive is consumed here.
    static bool quiet(Connection& c)
    {
        Bytes m;
        return c.readFrame(m, kQuietMs) == protoclient::ReadResult::Timeout;
    }
    // Sends a catalogue request and returns the result byte of the answer.
    int8_t ask(Connection& c, uint8_t group, uint8_t id, const std::string& name)
    {
        EXPECT_TRUE(c.sendFrame(catalogueMsg(group, id, name)));
        const Bytes reply = expectFrame(c);
        // 127 is a value no test expects, so a missing or short answer also fails the caller's
        // comparison.
        if (reply.size() < 9) return 127;
        EXPECT_EQ(reply[0], group);
        EXPECT_EQ(reply[1], id);
        EXPECT_EQ(reply[3], 6);
        // Refusals are negative, hence the signed cast: byte 0xAA (170) reads as -86.
        return static_cast<int8_t>(reply[8]);
    }
    // Builds a load order: name at body offset 0, number of gateways at 65, then two bytes per
    // gateway, high byte first, so 999 becomes 0x03 0xE7. An empty list addresses all gateways.
    // The name is not cut and must fit in the 20 bytes before the marker.
    static Bytes downloadMsg(uint8_t id, const std::string& name, const std::vector<uint16_t>& gus, uint8_t group = 14)
    {
        Bytes body(69 + 2 * gus.size(), 0);
        std::memcpy(body.data(), name.data(), name.size());
        body[20] = 0x5A;  // passed on unchanged
        const uint32_t count = htonl(static_cast<uint32_t>(gus.size()));
        std::memcpy(body.data() + 65, &count, 4);
        for (size_t i = 0; i < gus.size(); ++i) {
            body[69 + 2 * i] = static_cast<uint8_t>(gus[i] >> 8);
            body[70 + 2 * i] = static_cast<uint8_t>(gus[i]);
        }
        return protoclient::message(group, id, 6, 1, body.data(), body.size());
    }
    std::unique_ptr<TempTree> files_;
};

TEST_F(ReleasesWire, InstallingAGatewayReleaseAddsARegularRowAndRefusalsRemoveTheFolder)
{
    Connection acp;
    connectAs(acp, 6);
    completeGuRelease("r1");
    EXPECT_EQ(ask(acp, 14, 0, "r1"), 0);
    EXPECT_EQ(number("select version_type+0 from wexl_versions where version_name='r1'"), 3);
    EXPECT_EQ(ask(acp, 14, 0, "r1"), -86);  // a duplicate keeps its folder
    EXPECT_TRUE(files_->exists("home/wexl/versions/r1/dsp/x.mod"));

    files_->file("home/wexl/versions/bare/Main.out");  // neither manifest nor vxWorks
    EXPECT_EQ(ask(acp, 14, 0, "bare"), -82);
    EXPECT_FALSE(files_->exists("home/wexl/versions/bare"));

    // Names that are no folder name touch nothing.
    files_->file("home/wexl/versions/a;b/vxWorks");
    for (const char* name : {"../outside", "a;b", ".", ""}) EXPECT_EQ(ask(acp, 14, 0, name), -82) << name;
    EXPECT_TRUE(files_->exists("home/wexl/outside/keep.txt"));
    EXPECT_TRUE(files_->exists("home/wexl/versions/a;b/vxWorks"));
    // Only the first install left a row; neither the duplicate nor any refused name added one.
    EXPECT_EQ(number("select count(*) from wexl_versions"), 1);
}

TEST_F(ReleasesWire, TheEleventhReleaseIsRefusedAndItsFolderRemoved)
{
    Connection acp;
    connectAs(acp, 6);
    for (int i = 0; i < 10; ++i) {
        completeGuRelease("r" + std::to_string(i));
        // ASSERT, because the refusal below means something only with exactly ten rows in the
        // table.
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
    // Id 2 makes r1 the active release, which is what protects it from the removal two steps
    // further on.
    ASSERT_EQ(ask(acp, 14, 2, "r1"), 0);
    EXPECT_EQ(common_.confServerData.activeSwVersion, "r1");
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
    exec("create trigger refuse_release_delete before delete on wexl_versions for each row "
         "signal sqlstate '45000' set message_text = 'no'");
    EXPECT_EQ(ask(acp, 14, 1, "r3"), -2);
    // The trigger has to go before TearDown, whose own delete on this table would fail as well.
    // The check above is an EXPECT so that this line is reached even when it fails.
    exec("drop trigger refuse_release_delete");
    EXPECT_TRUE(files_->exists("home/wexl/versions/r3/dsp/x.mod"));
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
    // The loop above also stops on an empty frame, so a list that never comes fails here instead
    // of looping on.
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
    // Card 200 is known but offline and 999 is in no map at all, which gives the two different
    // refusals, -9 and -45.
    common_.cardMap[htons(200)].onlineStatus = 0;
    (void)offlineSock;
    ASSERT_TRUE(acp.sendFrame(downloadMsg(5, "r1", {100, 101, 102, 103, 104, 200, 999})));
    const Bytes ack = expectFrame(acp);
    // Each requested gateway has a slot of three bytes after the first 41, two for the id and one
    // for the result, refused ones included: 41 + 21 = 62. The result of the sixth is at 41 + 15 +
    // 2 = 58.
    ASSERT_EQ(ack.size(), 41u + 3 * 7);
    EXPECT_EQ(ack[1], 6);
    EXPECT_EQ(static_cast<int8_t>(ack[32]), 0);
    EXPECT_EQ(u32At(ack, 37), 7u);
    EXPECT_EQ(static_cast<int8_t>(ack[41 + 3 * 5 + 2]), -9);
    EXPECT_EQ(static_cast<int8_t>(ack[41 + 3 * 6 + 2]), -45);
    // The address the requester reached the server on.
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    // Works on the server's own descriptor because the server runs in this process.
    ASSERT_EQ(getsockname(acpSock, reinterpret_cast<sockaddr*>(&local), &size), 0);
    std::vector<std::pair<int, uint32_t>> delays;
    for (size_t i = 0; i < cards.size(); ++i) {
        const Bytes order = expectFrame(cards[i]);
        ASSERT_EQ(order.size(), 77u);
        EXPECT_EQ(order[1], 5);
        EXPECT_EQ(order[3], 0);
        EXPECT_EQ(order[28], 0x5A);
        uint32_t ip;
        std::memcpy(&ip, order.data() + 33, 4);
        EXPECT_EQ(ip, local.sin_addr.s_addr);
        EXPECT_STREQ(reinterpret_cast<const char*>(order.data() + 37), "wexl");
        EXPECT_STREQ(reinterpret_cast<const char*>(order.data() + 53), kSystemPassword);
        // The order carries the requester's descriptor on the server; a gateway's answer names it
        // again to find its way back.
        EXPECT_EQ(u32At(order, 69), static_cast<uint32_t>(acpSock));
        EXPECT_EQ(u32At(order, 73), 0u);
        delays.emplace_back(sockets[i], u32At(order, 29));
    }
    // Delays go by ascending server descriptor, which need not be the order of connecting. Two
    // gateways share each step of 30, so index 4 gets 4 / 2 * 30 = 60.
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
    connectCard(workstation, 101, 2);
    completeGuRelease("r1");
    ASSERT_EQ(ask(acp, 14, 0, "r1"), 0);
    // Unknown release: the bare acknowledgement, nothing to the gateways.
    ASSERT_TRUE(acp.sendFrame(downloadMsg(7, "nope", {100})));
    Bytes ack = expectFrame(acp);
    ASSERT_EQ(ack.size(), 41u);
    EXPECT_EQ(ack[1], 8);
    EXPECT_EQ(static_cast<int8_t>(ack[32]), -81);
    ASSERT_TRUE(acp.sendFrame(downloadMsg(7, "../x", {100})));
    EXPECT_EQ(static_cast<int8_t>(expectFrame(acp)[32]), -81);
    EXPECT_TRUE(quiet(card));
    // A workstation gateway needs the release's mini_ws folder.
    ASSERT_TRUE(acp.sendFrame(downloadMsg(5, "r1", {100, 101})));
    ack = expectFrame(acp);
    // Two slots, 41 + 6 = 47: the refusal of gateway 101 concerns its own slot only, and gateway
    // 100 still gets its order.
    ASSERT_EQ(ack.size(), 47u);
    EXPECT_EQ(ack[41 + 2], 0);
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
    std::memcpy(body.data(), "r1", 2);
    const uint32_t one = htonl(1);
    std::memcpy(body.data() + 30, &one, 4);
    body.push_back(0);
    body.push_back(100);
    ASSERT_TRUE(acp.sendFrame(protoclient::message(14, 10, 6, 1, body.data(), body.size())));
    ack = expectFrame(acp);
    EXPECT_EQ(ack[1], 11);
    const Bytes order = expectFrame(card);
    // The message sent has 8 + 34 + 2 = 44 bytes. The gateway's copy is 42 long, without the list
    // of gateways.
    ASSERT_EQ(order.size(), 42u);
    EXPECT_EQ(order[1], 12);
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
    ASSERT_TRUE(acp.sendFrame(downloadMsg(5, "r1", {})));
    const Bytes ack = expectFrame(acp);
    // The order named no gateway, yet the answer has two slots, one for the connected card and one
    // for the offline one.
    ASSERT_EQ(ack.size(), 41u + 6);
    EXPECT_EQ(ack[41], 0);
    EXPECT_EQ(ack[42], 100);
    for (size_t i = 44; i < 47; ++i) EXPECT_EQ(ack[i], 0);  // the unconnected card's slot
    EXPECT_EQ(expectFrame(a).size(), 77u);
    EXPECT_TRUE(quiet(b));
}

TEST_F(ReleasesWire, GatewayAnswersReachOnlyTheRequestingClient)
{
    Connection acp, card, other, anonymous;
    const int acpSock = connectAs(acp, 6);
    connectCard(card, 100);
    const int otherSock = connectCard(other, 101);
    connectAs(anonymous, ClientData::kNoLogin);
    Bytes body(36, 0);
    std::memcpy(body.data(), "r1", 2);
    const uint32_t sock = htonl(static_cast<uint32_t>(acpSock));
    // The answer names its addressee here, by the server's descriptor in network order. The tests
    // below change only this field to redirect it.
    std::memcpy(body.data() + 25, &sock, 4);
    const uint32_t one = htonl(1);
    std::memcpy(body.data() + 29, &one, 4);
    body[33] = 0, body[34] = 100;
    ASSERT_TRUE(card.sendFrame(protoclient::message(14, 5, 0, 1, body.data(), body.size())));
    const Bytes relayed = expectFrame(acp);
    // The relayed answer keeps its length, 8 + 36 = 44; its source byte arrives as 6 although the
    // card sent 0.
    ASSERT_EQ(relayed.size(), 44u);
    EXPECT_EQ(relayed[1], 5);
    EXPECT_EQ(relayed[3], 6);
    // An answer naming a card's socket goes nowhere.
    const uint32_t cardSock = htonl(static_cast<uint32_t>(otherSock));
    std::memcpy(body.data() + 25, &cardSock, 4);
    ASSERT_TRUE(card.sendFrame(protoclient::message(14, 5, 0, 1, body.data(), body.size())));
    EXPECT_TRUE(quiet(other));
    // The file-transfer parameters carry the system password: logged-in clients only.
    ASSERT_TRUE(anonymous.sendFrame(protoclient::message(14, 3, 6, 1)));
    // The request is met with silence, not with a refusal, so only the wait can show it.
    EXPECT_TRUE(quiet(anonymous));
    ASSERT_TRUE(acp.sendFrame(protoclient::message(14, 3, 6, 1)));
    const Bytes ftp = expectFrame(acp);
    ASSERT_EQ(ftp.size(), 45u);
    EXPECT_STREQ(reinterpret_cast<const char*>(ftp.data() + 13), "wexl");
    EXPECT_STREQ(reinterpret_cast<const char*>(ftp.data() + 29), kSystemPassword);
}

}  // namespace
