// What is made for one connection reaches that connection only, never the
// next one the kernel hands its descriptor number to: a gateway's answer to
// an administrator's order, a configuration file's install answer from the
// worker, a frame held by a unit of work, a frame for the link to the peer
// server. Each case runs with the connection it was made for still there (it
// gets what was made for it) and with that connection gone and the next one
// on its very number (asserted on the server's client map), which gets none
// of it. The server's threads run in this process over real TCP, with the
// throwaway database.
#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "tempTree.h"
#include "wexlCommon.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr const char* kPassword = "Secret1!";

// Whether the connection the frame was made for stays, or leaves and the
// next connection (from the same address) gets its number.
enum class Then { Stays, NextTakesTheNumber };
const char* nameOf(Then then) { return then == Then::Stays ? "Stays" : "NextTakesTheNumber"; }

class NumberReuseWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        files_ = std::make_unique<TempTree>();
        files_->dir("home/wexl/versions");
        files_->dir("home/wexl/da_versions");
        files_->dir("home/wexl/DbStorageTmp");
        files_->dir("home/wexl/DbStorage");
        std::strncpy(common_.systemUserPassword, "Sys-Pw-4711", sizeof(common_.systemUserPassword) - 1);
        exec("delete from wexl_versions");
        exec("insert into wexl_group (group_id, group_name) values (902, 'reuse-tests')");
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
    }
    void TearDown() override
    {
        openGate();
        common_.configFileWorker.waitIdle(10000);
        exec("delete from wexl_versions");
        WireFixture::TearDown();
        files_.reset();
    }
    // An administrator's ACP logged in through 12/0 as user `id`; its socket.
    int acp(Connection& c, unsigned id, const std::string& name)
    {
        addUser(id, name, kPassword, 902);
        c = connectClient();
        const int sock = serverSocketOf(c);
        return logIn(c, sock, name) ? sock : -1;
    }
    bool logIn(Connection& c, int sock, const std::string& name)
    {
        EXPECT_TRUE(c.sendFrame(protoclient::login(6, name, kPassword)));
        expectLoggedIn(c);
        return eventually([&] {
            CTimedLockGuard guard(common_.clientMapLock);
            auto found = common_.clientMap.find(sock);
            return found != common_.clientMap.end() && found->second.loginKind == 6;
        });
    }
    // The next connection on `sock`, logged in as another administrator.
    bool nextAcpOnNumber(Connection& old, int sock, Connection& next)
    {
        if (!reconnectOnSameNumber(old, sock, next)) return false;
        addUser(612, "bob", kPassword, 902);
        return logIn(next, sock, "bob");
    }
    // A gateway card online on a connection of its own.
    int gateway(Connection& c, uint16_t id)
    {
        storeCard(id);
        c = connectClient();
        const int sock = serverSocketOf(c);
        card(id, sock, "");
        return sock;
    }
    void completeGuRelease(const std::string& name)
    {
        files_->file("home/wexl/versions/" + name + "/Readme.txt", "LIB=dsp\nFILE=x.mod\nLIB=fpga\nFILE=f.hex\n");
        files_->file("home/wexl/versions/" + name + "/dsp/x.mod", "dsp-" + name);
        files_->file("home/wexl/versions/" + name + "/fpga/f.hex", "fpga-" + name);
    }
    // The ACP's 14/0: the release `name` into the catalogue.
    static Bytes catalogueInstall(const std::string& name)
    {
        Bytes body(178 - 8, 0);
        std::memcpy(body.data() + 1, name.data(), std::min<size_t>(name.size(), 20));
        std::memcpy(body.data() + 42, "a description", 13);
        return protoclient::message(14, 0, 6, 1, body.data(), body.size());
    }
    // The configuration-file worker waits until openGate(): work posted
    // meanwhile runs after the test has changed who holds a number.
    void closeGate()
    {
        {
            std::lock_guard<std::mutex> lock(gateLock_);
            gateOpen_ = false;
        }
        common_.configFileWorker.post([this] {
            std::unique_lock<std::mutex> lock(gateLock_);
            gateChanged_.wait(lock, [this] { return gateOpen_; });
        });
    }
    void openGate()
    {
        {
            std::lock_guard<std::mutex> lock(gateLock_);
            gateOpen_ = true;
        }
        gateChanged_.notify_all();
    }
    std::unique_ptr<TempTree> files_;
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool gateOpen_ = true;
};

// --- a gateway's answer to an administrator's order ---

// An order a gateway answers later: how the ACP gives it for gateway 71,
// where the order the gateway gets names its requester, and the gateway's
// later report naming the requester `sock`.
struct OrderCase {
    const char* name;
    uint8_t group;
    uint8_t orderId;       // as the gateway gets it
    size_t requesterAt;    // in the order the gateway gets
    uint8_t answerId;      // the gateway's report
    std::function<Bytes()> order;
    std::function<Bytes(int sock)> answer;
};

Bytes rebootOrder(uint8_t source, int requester)
{
    Bytes m = header(17 + 3, 10, 5, source);
    out(m).u32(9, static_cast<uint32_t>(requester));
    out(m).u32(13, 1);
    out(m).u16(17, 71);
    return m;
}

Bytes downloadOrder()
{
    Bytes body(69 + 2, 0);
    std::memcpy(body.data(), "r1", 2);
    out(body).u32(65, 1);
    out(body).u16(69, 71);
    return protoclient::message(14, 5, 6, 1, body.data(), body.size());
}

Bytes downloadProgress(int requester)
{
    Bytes m = header(3039, 14, 24, 0);
    std::memcpy(m.data() + 8, "r1", 2);
    out(m).u32(29, static_cast<uint32_t>(requester));
    m.back() = 0x77;
    return m;
}

const OrderCase kOrders[] = {
    {"Reboot", 10, 5, 9, 5, [] { return rebootOrder(6, 0); }, [](int sock) { return rebootOrder(0, sock); }},
    {"ReleaseDownload", 14, 5, 69, 24, downloadOrder, downloadProgress},
};

struct AnswerCase {
    const OrderCase* order;
    Then then;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.order->name << "_" << nameOf(c.then); }

class GatewayAnswer : public NumberReuseWire, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GatewayAnswer, ReachesTheRequesterAndNeverTheNextConnectionOnItsNumber)
{
    const OrderCase& o = *GetParam().order;
    Connection first, gw;
    const int sock = acp(first, 611, "ada");
    ASSERT_GE(sock, 0);
    gateway(gw, 71);
    completeGuRelease("r1");
    ASSERT_TRUE(first.sendFrame(catalogueInstall("r1")));
    const Bytes installed = nextOf(first, 14, 0);
    ASSERT_GE(installed.size(), 9u);
    ASSERT_EQ(installed[8], 0) << "the release is in the catalogue";

    ASSERT_TRUE(first.sendFrame(o.order()));
    const Bytes order = nextOf(gw, o.group, o.orderId);
    ASSERT_FALSE(order.empty()) << "the gateway got the order";
    EXPECT_EQ(in(order).u32(o.requesterAt), static_cast<uint32_t>(sock));

    Connection next;
    Connection* requester = &first;
    if (GetParam().then == Then::NextTakesTheNumber) {
        ASSERT_TRUE(nextAcpOnNumber(first, sock, next));
        requester = &next;
    }
    // The gateway reports to the number its order named.
    ASSERT_TRUE(gw.sendFrame(o.answer(sock)));
    if (GetParam().then == Then::Stays) {
        const Bytes relayed = nextOf(*requester, o.group, o.answerId);
        ASSERT_FALSE(relayed.empty()) << "the requester gets the gateway's report";
        EXPECT_EQ(relayed.size(), o.answer(sock).size());
    } else {
        EXPECT_TRUE(quietOf(*requester, o.group, o.answerId, 1000))
            << "the next connection on the number got the report made for the one before";
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, GatewayAnswer,
                         ::testing::Values(AnswerCase{&kOrders[0], Then::Stays},
                                           AnswerCase{&kOrders[0], Then::NextTakesTheNumber},
                                           AnswerCase{&kOrders[1], Then::Stays},
                                           AnswerCase{&kOrders[1], Then::NextTakesTheNumber}),
                         [](const ::testing::TestParamInfo<AnswerCase>& i) {
                             return std::string(i.param.order->name) + "_" + nameOf(i.param.then);
                         });

// --- work done later on the configuration-file worker ---

Bytes configUpdate(uint8_t operation, uint16_t id, const std::string& user)
{
    Bytes body(155 - 8, 0);
    body[0] = operation;
    out(body).u16(2, id);
    std::memcpy(body.data() + 9, user.data(), std::min<size_t>(user.size(), 15));
    return protoclient::message(23, 9, 6, 1, body.data(), body.size());
}

std::string storedFile(uint8_t version)
{
    std::string data(128, '\0');
    data[19] = static_cast<char>(version);
    return data + "main";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct InstallCase {
    const char* name;
    Then then;
    const char* nextFrom;  // the address of the next connection
};
void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }
class ConfigFileInstall : public NumberReuseWire, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(ConfigFileInstall, AnswersTheInstallerAndNeverAStrangerOnItsNumber)
{
    const InstallCase& c = GetParam();
    Connection first;
    const int sock = acp(first, 611, "ada");
    ASSERT_GE(sock, 0);
    files_->file("home/wexl/DbStorageTmp/cross_mute.data", storedFile(5));
    files_->file("home/wexl/DbStorageTmp/cross_mute_.data", "companion");
    ASSERT_TRUE(first.sendFrame(configUpdate(1, 2, "ada")));
    ASSERT_FALSE(nextOf(first, 23, 9).empty()) << "the begin is answered at once";

    closeGate();
    ASSERT_TRUE(first.sendFrame(configUpdate(0, 2, "ada")));
    // The done is handled (its lock let go, the install posted) before
    // anything changes.
    ASSERT_TRUE(eventually([&] {
        CStdMutexLock guard(common_.configFileLock);
        auto entry = common_.configFileMap.find(htons(2));
        return entry != common_.configFileMap.end() && entry->second.updateInProgress == 0;
    }));
    onHandler([] {});  // the handler of the done has ended: its job is posted
    Connection next;
    Connection* reader = &first;
    if (c.then == Then::NextTakesTheNumber) {
        // A stranger, identified as nothing, takes the number.
        ASSERT_TRUE(reconnectOnSameNumber(first, sock, next, c.nextFrom));
        reader = &next;
    }
    openGate();
    ASSERT_TRUE(common_.configFileWorker.waitIdle(10000));
    EXPECT_EQ(readFile(files_->path("home/wexl/DbStorage/cross_mute.data")), storedFile(5)) << "installed all the same";
    if (c.then == Then::Stays) {
        const Bytes answer = nextOf(*reader, 23, 9);
        ASSERT_FALSE(answer.empty()) << "the installer gets the install's answer";
        EXPECT_EQ(answer[8], 2);
    } else {
        EXPECT_TRUE(quietOf(*reader, 23, 9, 1000)) << "a stranger on the number got the install's answer";
    }
}

INSTANTIATE_TEST_SUITE_P(Installers, ConfigFileInstall,
                         ::testing::Values(InstallCase{"Stays", Then::Stays, ""},
                                           InstallCase{"StrangerFromTheSameAddress", Then::NextTakesTheNumber,
                                                       "127.0.0.1"},
                                           InstallCase{"StrangerFromAnotherAddress", Then::NextTakesTheNumber,
                                                       "127.0.0.2"}),
                         [](const ::testing::TestParamInfo<InstallCase>& i) { return std::string(i.param.name); });

// --- a frame held by a unit of work ---

class HeldFrame : public NumberReuseWire, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(HeldFrame, ReleasedAfterItsConnectionWentReachesNotTheNextOne)
{
    const InstallCase& c = GetParam();
    Connection first = connectClient();
    const int sock = serverSocketOf(first);
    const Bytes frame = patterned(40, 18);
    auto held = std::make_unique<HeldReplies>(common_);
    sendMessage_old(sock, reinterpret_cast<const char*>(frame.data()), static_cast<uint16_t>(frame.size()), common_);
    Connection next;
    Connection* reader = &first;
    if (c.then == Then::NextTakesTheNumber) {
        ASSERT_TRUE(reconnectOnSameNumber(first, sock, next, c.nextFrom));
        reader = &next;
    }
    held.reset();  // the unit's rows are committed: what it held leaves
    Bytes got;
    if (c.then == Then::Stays) {
        ASSERT_EQ(reader->readFrame(got, 5000), protoclient::ReadResult::Frame);
        EXPECT_EQ(got, frame);
    } else {
        EXPECT_EQ(reader->readFrame(got, 1000), protoclient::ReadResult::Timeout)
            << "the next connection on the number got a frame held for the one before";
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldFrame,
                         ::testing::Values(InstallCase{"Stays", Then::Stays, ""},
                                           InstallCase{"NextFromTheSameAddress", Then::NextTakesTheNumber,
                                                       "127.0.0.1"},
                                           InstallCase{"NextFromAnotherAddress", Then::NextTakesTheNumber,
                                                       "127.0.0.2"}),
                         [](const ::testing::TestParamInfo<InstallCase>& i) { return std::string(i.param.name); });

// --- the link to the peer server ---

// A frame made for the link this server opened to its peer goes to that
// link or nowhere: not to a client that now holds the number the link had,
// and a frame for a number no client holds does not go to the link either.
TEST_F(NumberReuseWire, AFrameForThePeersLinkNeverReachesAClient)
{
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    // The link had this number and has gone; its name is still what a sender reads.
    common_.outboundLink.set(ConnectionRef{sock, ++common_.nextConnectionId});
    const Bytes frame = patterned(30, 28);
    ASSERT_EQ(sendMessageToLink(reinterpret_cast<const char*>(frame.data()), static_cast<uint16_t>(frame.size()),
                                common_),
              0);
    Bytes got;
    EXPECT_EQ(client.readFrame(got, 1000), protoclient::ReadResult::Timeout)
        << "a frame for the peer's link reached a client on the number";
    common_.outboundLink.set(ConnectionRef{});
    EXPECT_EQ(sendMessageToLink(reinterpret_cast<const char*>(frame.data()), static_cast<uint16_t>(frame.size()),
                                common_),
              -1)
        << "nothing is queued for a link while there is none";
}

// A loss handled while the client map cannot be had (its lock runs out, at
// the start or at the end of the clean-up) is handled again: the record
// goes and the number is closed once the map can be had, never the number
// closed with the record kept.
TEST_F(NumberReuseWire, ALossMetByAHeldClientMapIsHandledOnceItIsFree)
{
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    ASSERT_TRUE(common_.clientMapLock.lock());
    ::testing::internal::CaptureStderr();
    client.close();
    // Longer than the lock's time-out: the loss has met the held map.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    const bool openWhileHeld = isOpen(sock);
    common_.clientMapLock.unlock();
    const bool cleaned = eventually([&] { return !known(sock) && !isOpen(sock); }, 15000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(openWhileHeld) << "the number was closed while its record could not be removed";
    EXPECT_TRUE(cleaned) << "the loss was not handled again";
    EXPECT_NE(err.find("is handled again later"), std::string::npos) << err;
}

}  // namespace
