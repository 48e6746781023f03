// A card's reports that add history rows each time they come, bounded per
// card per minute by their message table row, with the server's threads in
// this process over real TCP and the throwaway database: a card sending
// faster than the bound stores the bound and says so in one line, another
// card meanwhile stores all it sends, and so does a card at an ordinary rate.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "messageTable.h"
#include "utilities.h"
#include "capturedErr.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// One report a case sends: the n-th of card `card` (whose resource is res).
using Report = Bytes (*)(uint16_t card, uint16_t res, unsigned n);

Bytes bandwidthReport(uint16_t card, uint16_t, unsigned n)
{
    Bytes m = header(34, 7, 8, 0);
    out(m).u16(8, card);
    out(m).u32(10, 0xffffff00);
    out(m).u32(14, 1000 + n);
    out(m).u32(18, 500 + n);
    return m;
}

// A BSI connection report (25/5 or 25/6) on line 0 of `res`, created at a
// time of its own: each connect ends the line's one before into history, each
// disconnect is a history row.
Bytes bsiReport(uint8_t id, uint16_t res, unsigned n)
{
    Bytes m = header(143 + 1025, 25, id, 0);
    out(m).u16(112, res);
    out(m).u32(115, 1767225600 + n);
    out(m).text(143, 1025, "sip:desk@bsi.example");
    return m;
}
Bytes bsiConnect(uint16_t, uint16_t res, unsigned n) { return bsiReport(5, res, n); }
Bytes bsiDisconnect(uint16_t, uint16_t res, unsigned n) { return bsiReport(6, res, n); }

struct BoundCase {
    const char* name;
    uint8_t group;
    uint8_t id;
    Report report;
    // The rows the card's reports stored so far: %c is its card id, %r its radio's.
    const char* rows;
};

std::string rowsQuery(const char* pattern, uint16_t card, uint16_t res)
{
    std::string sql = pattern;
    for (size_t at; (at = sql.find("%c")) != std::string::npos;) sql.replace(at, 2, std::to_string(card));
    for (size_t at; (at = sql.find("%r")) != std::string::npos;) sql.replace(at, 2, std::to_string(res));
    return sql;
}

std::ostream& operator<<(std::ostream& out, const BoundCase& c) { return out << c.name; }

class HistoryBound : public WireFixture, public ::testing::WithParamInterface<BoundCase> {
protected:
    static constexpr uint16_t kFlooder = 41;
    static constexpr uint16_t kNeighbour = 42;
    void SetUp() override
    {
        WireFixture::SetUp();
        for (const char* table : {"wexl_gu_bandwidth_usage", "bsi_connections", "bsi_connection_history"})
            exec(std::string("delete from ") + table);
    }
    void TearDown() override
    {
        for (const char* table : {"wexl_gu_bandwidth_usage", "bsi_connections", "bsi_connection_history"})
            exec(std::string("delete from ") + table);
        WireFixture::TearDown();
    }
    // A card at its confirmed address with one radio (card*16+1); returns the radio's id.
    uint16_t connectCard(Connection& c, uint16_t id)
    {
        storeCard(id);
        c = connectClient();
        CardData& data = card(id, serverSocketOf(c), ("gu-" + std::to_string(id)).c_str());
        const uint16_t res = static_cast<uint16_t>(id * 16 + 1);
        resource(res, 1, &data, ("desk" + std::to_string(id)).c_str());
        return res;
    }
    long stored(uint16_t card, uint16_t res) { return number(rowsQuery(GetParam().rows, card, res)); }
};


TEST_P(HistoryBound, AFloodStoresItsBoundAndNeitherAnotherCardNorAnOrdinaryRateLosesARow)
{
    const BoundCase& c = GetParam();
    const unsigned bound = messagetable::perCardPerMinute(c.group, c.id);
    ASSERT_GT(bound, 0u) << "the row has no bound";
    Connection flooder, neighbour;
    const uint16_t floodRes = connectCard(flooder, kFlooder);
    const uint16_t neighbourRes = connectCard(neighbour, kNeighbour);
    CapturedErr err;

    // The flooder sends its bound and 25 more, the neighbour fewer than its
    // bound in between: each one's count is its own.
    const long long started = monotonicMs();
    const uint64_t before = framesTaken();
    const unsigned flood = bound + 25;
    const unsigned ordinary = bound / 2;
    unsigned sentFlood = 0, sentOrdinary = 0;
    while (sentFlood < flood || sentOrdinary < ordinary) {
        if (sentFlood < flood) {
            ASSERT_TRUE(flooder.sendFrame(c.report(kFlooder, floodRes, sentFlood++)));
        }
        if (sentOrdinary < ordinary && sentFlood % 2 == 0) {
            ASSERT_TRUE(neighbour.sendFrame(c.report(kNeighbour, neighbourRes, sentOrdinary++)));
        }
    }
    ASSERT_TRUE(tookFrames(before, flood + ordinary));
    // The bound is per minute: a slow run may have crossed into a next one.
    const long long windows = (monotonicMs() - started) / 60000 + 1;
    const long floodRows = stored(kFlooder, floodRes);
    EXPECT_GE(floodRows, static_cast<long>(bound));
    EXPECT_LE(floodRows, static_cast<long>(bound * windows));
    EXPECT_EQ(stored(kNeighbour, neighbourRes), static_cast<long>(ordinary));

    const std::string held = "card " + std::to_string(kFlooder) + " (127.0.0.1 socket " +
                             std::to_string(serverSocketOf(flooder)) + "): more than " + std::to_string(bound) +
                             " messages " + std::to_string(c.group) + "/" + std::to_string(c.id);
    const std::string text = err.text();
    if (windows == 1) {
        EXPECT_EQ(occurrences(text, held), 1u);
    } else {
        EXPECT_GE(occurrences(text, held), 1u);
    }
    EXPECT_EQ(occurrences(text, "card " + std::to_string(kNeighbour) + " (127.0.0.1 socket"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, HistoryBound,
    ::testing::Values(BoundCase{"bandwidthUsage", 7, 8, bandwidthReport,
                                "select count(*) from wexl_gu_bandwidth_usage where card_id = %c"},
                      BoundCase{"bsiConnect", 25, 5, bsiConnect,
                                "select (select count(*) from bsi_connections where res_id = %r) + (select count(*) "
                                "from bsi_connection_history where res_id = %r)"},
                      BoundCase{"bsiDisconnect", 25, 6, bsiDisconnect,
                                "select count(*) from bsi_connection_history where res_id = %r"}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

}  // namespace
