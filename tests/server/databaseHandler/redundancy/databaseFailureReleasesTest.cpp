// Releases, system parameters, alias databases, configuration files and VOZO
// configurations in a database outage: the server's threads in this process
// over real TCP, the handler on a MariaDB of the test's own that the test
// stops. Every request an administrator sends in the outage is answered with
// its failure code within seconds; once the database is back a request is
// served again. A statement the database refuses (a read-only server) is
// answered the same way.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "databaseOutageFixture.h"
#include "tempTree.h"
#include "wireAccess.h"

namespace {

using namespace threadsfixture;
using namespace outagefixture;

constexpr int kAnswerMs = 5000;
constexpr const char* kGuRelease = "rel-out";
constexpr const char* kDaRelease = "da-out";
constexpr uint16_t kCardId = 77;

// A request of `length` bytes from an administrator (source 6), zero but for
// what `fill` writes.
template <class Fill>
Bytes request(uint8_t group, uint8_t id, size_t length, Fill fill)
{
    Bytes m = frame(length, group, id, kAcp);
    wire::Writer out(m.data(), m.size());
    fill(out);
    return m;
}
Bytes request(uint8_t group, uint8_t id, size_t length)
{
    return request(group, id, length, [](wire::Writer&) {});
}

// Catalogue requests of both release kinds: the name at 9, a description at 50.
Bytes catalogue(uint8_t group, uint8_t id, const std::string& name)
{
    return request(group, id, 178, [&](wire::Writer& out) {
        out.text(9, 20, name.c_str());
        out.text(50, 128, "outage");
    });
}
// A load order naming `gus` gateways: the download layout (count at 73) or the
// activation layout (count at 38).
Bytes loadOrder(uint8_t group, uint8_t id, bool download, uint32_t gus)
{
    const size_t fixed = download ? 77 : 42;
    return request(group, id, fixed + 2 * gus, [&](wire::Writer& out) {
        out.text(8, 20, kGuRelease);
        out.u32(fixed - 4, gus);
        for (uint32_t i = 0; i < gus; ++i) out.u16(fixed + 2 * i, static_cast<uint16_t>(100 + i));
    });
}
// A system-parameters version: two different site addresses.
Bytes sysParams(uint8_t id)
{
    return request(17, id, 3562, [](wire::Writer& out) {
        out.u16(10, 5);
        out.u32(171, 0x0a000001);
        out.u32(282, 0x0a000002);
        out.text(2520, 20, "outage");
    });
}
Bytes vozoVersion(uint8_t id, size_t length)
{
    return request(32, id, length, [](wire::Writer& out) { out.text(113, 20, "vozo-out"); });
}
// Soft keys in an additional language: one VOZO key, so that there is
// something to store.
Bytes softKeys(uint8_t id)
{
    Bytes m = vozoVersion(id, 3172);
    wire::Writer out(m.data(), m.size());
    out.u8(299, 1);
    out.text(301, 32, "key");
    return m;
}

// Where a reply carries its result.
enum class Width { Byte, Word };
struct Case {
    const char* name;
    Bytes message;
    uint8_t group;
    uint8_t id;
    size_t resultAt;
    Width width;
    int expected;
    uint8_t dest = kAcp;  // of the reply
    size_t clearedAt = 0;  // a secret of the request that comes back zero
    size_t clearedLen = 0;
    int replies = 1;  // of that group and id, each with the result
};

int resultOf(const Bytes& reply, size_t at, Width width)
{
    if (width == Width::Byte) return reply.size() > at ? static_cast<int8_t>(reply[at]) : -1000;
    if (reply.size() < at + 2) return -1000;
    return static_cast<int16_t>((reply[at] << 8) | reply[at + 1]);
}

std::vector<Case> outageCases()
{
    const Width B = Width::Byte;
    const Width W = Width::Word;
    return {
        // Gateway releases, keys and files (group 14).
        {"gateway release install", catalogue(14, 0, kGuRelease), 14, 0, 8, B, -2},
        {"gateway release removal", catalogue(14, 1, kGuRelease), 14, 1, 8, B, -2},
        {"active gateway release set", catalogue(14, 2, kGuRelease), 14, 2, 8, B, -2},
        {"release download", loadOrder(14, 5, true, 1), 14, 6, 32, B, -2},
        {"release download (second form)", loadOrder(14, 7, true, 0), 14, 8, 32, B, -2},
        {"release activation", loadOrder(14, 10, false, 1), 14, 11, 32, B, -2},
        {"release activation (second form)", loadOrder(14, 12, false, 2), 14, 13, 32, B, -2},
        {"auxiliary files update", loadOrder(14, 21, true, 1), 14, 22, 32, B, -2},
        {"release activation (third form)", loadOrder(14, 25, false, 0), 14, 26, 32, B, -2},
        {"release activation (fourth form)", loadOrder(14, 27, false, 1), 14, 28, 32, B, -2},
        {"encryption key load",
         request(14, 16, 72,
                 [](wire::Writer& out) {
                     out.text(8, 32, "0123456789abcdef0123456789abcde");
                     out.u16(42, 32);
                     out.u8(54, 1);
                     out.u32(65, 1);
                     out.u16(69, kCardId);
                 }),
         14, 16, 56, B, -2, 1, 8, 32},
        {"active audio key query", request(14, 19, 60), 14, 19, 55, B, -2},
        // System parameter versions (group 17).
        {"system parameters install", sysParams(0), 17, 0, 8, B, -2},
        {"system parameters install (second form)", sysParams(9), 17, 9, 8, B, -2},
        {"system parameters removal", request(17, 1, 11, [](wire::Writer& out) { out.u16(9, 5); }), 17, 1, 8, B, -2},
        {"system parameters list query", request(17, 2, 8), 17, 2, 8, B, -2},
        {"system parameters details query", request(17, 3, 12, [](wire::Writer& out) { out.u16(10, 5); }), 17, 3, 8,
         B, -2},
        {"system parameters details query (second form)",
         request(17, 10, 12, [](wire::Writer& out) { out.u16(10, 5); }), 17, 10, 8, B, -2},
        {"system parameters activation",
         request(17, 4, 2270,
                 [](wire::Writer& out) {
                     out.u16(10, 5);
                     out.u32(2264, 1);
                     out.u16(2268, kCardId);
                 }),
         17, 4, 8, B, -2},
        {"active system parameters set", request(17, 6, 11, [](wire::Writer& out) { out.u16(9, 5); }), 17, 6, 8, B,
         -2},
        // Dispatch-position releases (group 22).
        {"position release install", catalogue(22, 0, kDaRelease), 22, 0, 8, B, -2},
        {"position release removal", catalogue(22, 1, kDaRelease), 22, 1, 8, B, -2},
        {"active position release set", catalogue(22, 2, kDaRelease), 22, 2, 8, B, -2},
        {"position release activation", loadOrder(22, 4, true, 1), 22, 5, 32, B, -2},
        {"position release activation (second form)", loadOrder(22, 6, true, 0), 22, 7, 32, B, -2},
        // Alias databases and configuration files (group 23).
        {"global alias database download",
         request(23, 3, 202,
                 [](wire::Writer& out) {
                     out.text(17, 32, "book-out");
                     out.u32(94, 1);
                     out.u16(198, 300);
                 }),
         23, 4, 200, W, -2},
        {"radio alias database install", request(23, 5, 314, [](wire::Writer& out) { out.text(117, 20, "book-out"); }),
         23, 5, 12, B, -2, 1},
        {"radio alias database change", request(23, 6, 314, [](wire::Writer& out) { out.text(117, 20, "book-out"); }),
         23, 6, 12, B, -2, 1},
        {"radio alias database removal", request(23, 7, 314, [](wire::Writer& out) { out.text(117, 20, "book-out"); }),
         23, 7, 12, B, -2, 1},
        {"configuration files for download",
         request(23, 12, 277,
                 [](wire::Writer& out) {
                     out.u16(111, 1);
                     out.u16(113, 2);
                     out.u16(273, 1);
                     out.u16(275, kCardId);
                 }),
         23, 12, 9, W, -2},
        // VOZO configuration versions (group 32).
        {"VOZO configuration install", vozoVersion(0, 1351), 32, 0, 12, B, -2, 1},
        {"VOZO configuration install (second form)", vozoVersion(9, 1351), 32, 9, 12, B, -2, 1},
        {"VOZO configuration removal", vozoVersion(1, 1351), 32, 1, 12, B, -2, 1},
        {"VOZO configuration details query", vozoVersion(3, 1351), 32, 3, 12, B, -1},
        {"VOZO configuration details query (second form)", vozoVersion(10, 1351), 32, 10, 12, B, -1},
        {"VOZO configuration activation",
         request(32, 4, 1181,
                 [](wire::Writer& out) {
                     out.text(916, 20, "vozo-out");
                     out.u32(1175, 1);
                     out.u16(1179, kCardId);
                 }),
         32, 5, 32, W, -2, kAcp, 0, 0, 2},
        {"VOZO soft keys in an additional language", softKeys(16), 32, 16, 12, B, -2, 1},
        {"VOZO soft keys in an additional language (second form)", softKeys(17), 32, 17, 12, B, -2, 1},
        {"TETRA soft keys in an additional language", vozoVersion(18, 4439), 32, 18, 12, B, -2, 1},
        {"TETRA soft keys in an additional language (second form)", vozoVersion(19, 4439), 32, 19, 12, B, -2, 1},
    };
}

class ReleasesOutage : public DatabaseOutage {
protected:
    void SetUp() override
    {
        DatabaseOutage::SetUp();
        files_ = std::make_unique<TempTree>();
        // Complete releases, so that their installs reach the database.
        const std::string gu = std::string("home/wexl/versions/") + kGuRelease;
        files_->file(gu + "/Readme.txt", "LIB=dsp\nFILE=x.mod\nLIB=fpga\nFILE=f.hex\n");
        files_->file(gu + "/dsp/x.mod", "dsp");
        files_->file(gu + "/fpga/f.hex", "fpga");
        files_->file(std::string("home/wexl/da_versions/") + kDaRelease + "/update.exe", "exe");
    }
    void TearDown() override
    {
        DatabaseOutage::TearDown();
        files_.reset();
    }
    // A logged-in ACP whose release messages are of the fourth version.
    void loggedIn(Connection& c, unsigned userId, const std::string& name)
    {
        addUser(userId, name, "Secret1!");
        c = connectClient();
        ASSERT_EQ(login(c, name, "Secret1!"), 0);
        ASSERT_FALSE(nextOf(c, 3, 22).empty());
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[serverSocketOf(c)].ACPMsgVer.version = 4;
    }
    std::unique_ptr<TempTree> files_;
};

TEST_F(ReleasesOutage, EveryRequestInTheOutageIsAnsweredWithItsFailureCode)
{
    Connection c;
    loggedIn(c, 611, "rhea");
    ASSERT_TRUE(database_->stop()) << database_->error();
    for (const Case& k : outageCases()) {
        const long long start = monotonicMs();
        ASSERT_TRUE(c.sendFrame(k.message)) << k.name;
        for (int n = 0; n < k.replies; ++n) {
            const Bytes reply = nextOf(c, k.group, k.id, kAnswerMs);
            const long long took = monotonicMs() - start;
            EXPECT_FALSE(reply.empty()) << k.name << ": no answer " << n;
            if (reply.empty()) break;
            EXPECT_EQ(resultOf(reply, k.resultAt, k.width), k.expected) << k.name;
            EXPECT_EQ(reply[3], k.dest) << k.name;
            if (k.clearedLen != 0) {
                ASSERT_GE(reply.size(), k.clearedAt + k.clearedLen) << k.name;
                EXPECT_EQ(Bytes(reply.begin() + k.clearedAt, reply.begin() + k.clearedAt + k.clearedLen),
                          Bytes(k.clearedLen, 0))
                    << k.name;
            }
            EXPECT_LT(took, kAnswerMs) << k.name;
        }
    }
    ASSERT_TRUE(database_->restart()) << database_->error();
    // Served again: the list comes back with its result 0.
    ASSERT_TRUE(c.sendFrame(request(17, 2, 8)));
    const Bytes list = nextOf(c, 17, 2, kAnswerMs);
    ASSERT_GT(list.size(), 8u);
    EXPECT_EQ(static_cast<int8_t>(list[8]), 0);
}

TEST_F(ReleasesOutage, AStatementTheDatabaseRefusesIsAnsweredWithTheFailureCode)
{
    Connection c;
    loggedIn(c, 612, "sela");
    // The application account may not write to a read-only server.
    struct ReadOnly {
        mysqlpp::Connection& root;
        explicit ReadOnly(mysqlpp::Connection& r) : root(r) { root.query("set global read_only=1").exec(); }
        ~ReadOnly() { root.query("set global read_only=0").exec(); }
    };
    Bytes reply;
    {
        ReadOnly refused(root_);
        ASSERT_TRUE(c.sendFrame(sysParams(0)));
        reply = nextOf(c, 17, 0, kAnswerMs);
    }
    ASSERT_GT(reply.size(), 8u);
    EXPECT_EQ(static_cast<int8_t>(reply[8]), -2);
    EXPECT_EQ(reply[3], kAcp);
    const mysqlpp::StoreQueryResult stored =
        root_.query("select count(*) from system_parameters_versions where version_name='outage'").store();
    EXPECT_EQ(static_cast<int>(stored[0][0]), 0);
}

}  // namespace
