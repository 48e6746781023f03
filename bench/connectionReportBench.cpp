// Connection reports of a gateway card (0/10 then 0/11 for two workstation
// resources) over real loopback TCP through the server's whole road, each
// until the ACP has the forwarded report; beside a raw single-row INSERT and
// DELETE of the same active-connection row on the same MariaDB. And the
// connection tables a logging-in ACP gets for 10,000 connected resources,
// beside a plain SELECT of the same rows. Needs the throwaway MariaDB that
// scripts/bench starts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "COMCPerformanceMonitor.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "omcMsgHandler.h"
#include "protoClient.h"
#include "serverRoad.h"

namespace {

using Clock = std::chrono::steady_clock;
// One cycle is a connect report and its disconnect report, or one INSERT and its DELETE on the raw
// side, so both rates count the same unit.
constexpr unsigned kCyclesPerIteration = 300;
// Ids run from 1000 to 10999, which fits the 16-bit resource id.
constexpr unsigned kTableResources = 10000;

// Results for main: the first two are cycles per second, the other two mean milliseconds per run.
// A value left at 0 means that its benchmark gave no figure.
double g_server = 0;
double g_raw = 0;
double g_tablesMs = 0;
double g_selectMs = 0;

// Builds a report between workstations 11 and 12, which BM_CardReportsToAcp inserts under the same
// ids. The caller chooses the type byte and the length, 19 bytes for type 10 and 41 for type 11,
// and bytes not set here stay 0.
protoclient::Bytes report(uint8_t id, size_t length)
{
    protoclient::Bytes m(length, 0);
    m[0] = 0;
    m[1] = id;
    m[3] = 1;
    m[9] = 11;  // workstation 11
    m[11] = 12;  // workstation 12
    m[12] = 0;
    return m;
}

// Empties both tables, so that rows of an earlier benchmark neither clash with new ones nor add to
// the cost.
void clearConnections(mysqlpp::Connection& c)
{
    c.query("delete from wexl_active_connections").exec();
    c.query("delete from wexl_connection_history").exec();
}

// The baseline opens no transaction, so with the database's default autocommit each cycle pays for
// two commits.
void BM_RawActiveRowInsertDelete(benchmark::State& state)
{
    mysqlpp::Connection c(true);
    testdb::connect(c, "wexl");
    clearConnections(c);
    double seconds = 0;
    unsigned done = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kCyclesPerIteration; ++i) {
            c.query("insert into wexl_active_connections (src_res_id, dest_res_id, connection_type, user_id, "
                    "start_time) values (11, 12, 't1', 0, now())")
                .exec();
            // Removing the row within the cycle lets the next INSERT start from the same empty
            // table.
            c.query("delete from wexl_active_connections where src_res_id=11 and dest_res_id=12").exec();
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        done += kCyclesPerIteration;
    }
    g_raw = seconds > 0 ? done / seconds : 0;
    state.counters["cycles_per_s"] = g_raw;
}

// The card's socket sends a report, the server works on it and the ACP's socket waits for the
// forwarded frame. No login takes place: the state the server would otherwise hold about both
// peers is written into its tables first.
void BM_CardReportsToAcp(benchmark::State& state)
{
    benchroad::ServerRoad road(true);
    CCommonData& common = road.common();
    {
        mysqlpp::Connection c(true);
        testdb::connect(c, "wexl");
        clearConnections(c);
    }
    protoclient::Connection acp = protoclient::Connection::connectTo("127.0.0.1", road.port());
    protoclient::Connection card = protoclient::Connection::connectTo("127.0.0.1", road.port());
    // The tables below are keyed by the server's descriptors, so both connections must be accepted
    // before anything can be entered.
    const int acpSock = road.serverSocketOf(acp);
    const int cardSock = road.serverSocketOf(card);
    if (acpSock < 0 || cardSock < 0) {
        state.SkipWithError("a connection was not accepted");
        return;
    }
    {
        // The server uses this map too, so the ACP's login and the card's report version are set
        // under its lock.
        CTimedLockGuard guard(common.clientMapLock);
        common.clientMap[acpSock].loginKind = 6;
        common.clientMap[acpSock].connectedUser.setUserData("bench", 1, 0);
        common.clientMap[cardSock].ReportMsgVer.version = 2;
    }
    // The ACP never sends a login here, so its socket is put into both sets by hand.
    common.acpClientSockets.insert(acpSock);
    common.acpV2ClientSockets.insert(acpSock);
    // One gateway card holds both workstations, so a single card connection can report for either
    // end.
    CardData& gateway = insertCard(htons(21), common.cardMap);
    gateway.onlineStatus = 1;
    gateway.socket = cardSock;
    common.cardsBySocket[cardSock] = &gateway;
    common.cardSockets.insert(cardSock);
    for (uint16_t id : {11, 12}) {
        ResRecExt ws;
        ws.resId = htons(id);
        ws.deviceType = 1;
        std::snprintf(ws.resName, sizeof(ws.resName), "desk%u", id);
        ResourceMap::iterator where;
        insertResource(common.resourceMap, ws, &gateway, where, nullptr);
    }
    // Both frames are built once, outside the measured time, and sent again in every cycle.
    const protoclient::Bytes connected = report(10, 19);
    const protoclient::Bytes disconnected = report(11, 41);
    double seconds = 0;
    unsigned done = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kCyclesPerIteration; ++i) {
            protoclient::Bytes one;
            protoclient::Bytes two;
            // The order is strict: the disconnect report leaves only after the ACP has read the
            // connect report, so the two never overlap on the server. The type bytes 10 and 11
            // then show that the frames came as the forwarded reports in that order, and not as
            // some other message.
            if (!card.sendFrame(connected) || acp.readFrame(one, 10000) != protoclient::ReadResult::Frame ||
                !card.sendFrame(disconnected) || acp.readFrame(two, 10000) != protoclient::ReadResult::Frame ||
                one[1] != 10 || two[1] != 11) {
                state.SkipWithError("a report did not reach the ACP");
                break;
            }
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        done += kCyclesPerIteration;
    }
    // Both reports together count as one cycle, so 900 cycles in 1.5 s give 600 per second, not
    // 1200.
    g_server = seconds > 0 ? done / seconds : 0;
    state.counters["cycles_per_s"] = g_server;
}

// 10,000 active workstations on 100 online cards, each linked to the next.
void fillConnectedNetwork(CCommonData& common, mysqlpp::Connection& c)
{
    // The tables must be empty first, since the select at the end of
    // BM_LoginTablesFor10000Resources reads every active row.
    clearConnections(c);
    std::vector<CardData*> cards;
    for (uint16_t id = 1; id <= 100; ++id) {
        CardData& card = insertCard(htons(id), common.cardMap);
        card.onlineStatus = 1;
        // Keeps a pointer to each entry of cardMap for the loop below, so the entries must not
        // move while cards are still being inserted.
        cards.push_back(&card);
    }
    for (unsigned i = 0; i < kTableResources; ++i) {
        ResRecExt ws;
        ws.resId = htons(static_cast<uint16_t>(1000 + i));
        ws.deviceType = 1;
        ws.activeStatus = 1;
        std::snprintf(ws.resName, sizeof(ws.resName), "desk%u", 1000 + i);
        ResourceMap::iterator where;
        // Resources go round the cards in turn, 100 to each. With i = 101, resource 1101 lands on
        // cards[1], which is card 2.
        insertResource(common.resourceMap, ws, cards[i % cards.size()], where, nullptr);
    }
    std::string rows;
    // Steps by two, so the links form separate pairs: 1000 with 1001, then 1002 with 1003. Each
    // pair is entered in both directions, which makes 10,000 rows for 5000 pairs. The test on i +
    // 1 keeps the partner inside the range.
    for (unsigned i = 0; i + 1 < kTableResources; i += 2) {
        const uint16_t a = static_cast<uint16_t>(1000 + i);
        const uint16_t b = static_cast<uint16_t>(a + 1);
        // The subscript alone creates the entry. Keys in memory carry ids in network byte order,
        // while the SQL rows below take the plain numbers; mixing the two would leave memory and
        // database describing different links.
        common.resourceMap[htons(a)].connections[ConKey{{htons(b), 0}, 0}];
        common.resourceMap[htons(b)].connections[ConKey{{htons(a), 0}, 0}];
        if (!rows.empty()) rows += ",";
        rows += "(" + std::to_string(a) + ",0," + std::to_string(b) + ",0,'t1',1,now())";
        rows += ",(" + std::to_string(b) + ",0," + std::to_string(a) + ",0,'t1',1,now())";
    }
    // One statement carries all the rows, which keeps the filling short compared with 10,000
    // single inserts.
    c.query("insert into wexl_active_connections (src_res_id, src_res_logical_index, dest_res_id, "
            "dest_res_logical_index, connection_type, user_id, start_time) values " +
            rows)
        .exec();
}

// Calls the table builder directly on this thread instead of sending a login, so the time covers
// that call up to its return and no login handling.
void BM_LoginTablesFor10000Resources(benchmark::State& state)
{
    benchroad::ServerRoad road(true);
    CCommonData& common = road.common();
    mysqlpp::Connection c(true);
    testdb::connect(c, "wexl");
    fillConnectedNetwork(common, c);
    protoclient::Connection acp = protoclient::Connection::connectTo("127.0.0.1", road.port());
    const int acpSock = road.serverSocketOf(acp);
    if (acpSock < 0) {
        state.SkipWithError("the ACP was not accepted");
        return;
    }
    // The handler gets its own database object but shares the road's common data, so it sees the
    // network filled in above and can send on the server's socket.
    SqlFunctiond db(&common);
    db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    COMCPerformanceMonitor monitor(common);
    COMCMsgHandler processor(common, db, monitor);
    // The ACP drains what it is sent; the count tells when a run is through.
    std::atomic<unsigned> frames{0};
    std::atomic<bool> stop{false};
    // Reads with a 200 ms limit rather than a long one, so that the thread looks at the stop flag
    // again soon after the last frame and the join does not hang.
    std::thread reader([&] {
        protoclient::Bytes m;
        while (!stop && acp.open()) {
            if (acp.readFrame(m, 200) == protoclient::ReadResult::Frame) ++frames;
        }
    });
    double totalMs = 0;
    unsigned runs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // A fresh vector for every run, so no run finds the tables of the one before.
        std::vector<CONN_TBL_MSG_Ver2Sub0> tables;
        processor.UpdateAllConTblDataVer2(acpSock, tables);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        ++runs;
    }
    // The flag must be set before the join, as the reader otherwise goes on for as long as the
    // connection is open.
    stop = true;
    reader.join();
    g_tablesMs = runs ? totalMs / runs : 0;
    // Counts the frames of all runs together, not of one run.
    state.counters["frames_read"] = frames.load();

    double selectMs = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        // store fetches the whole result to the client, so the time includes moving all 10,000
        // rows and not just starting the query.
        mysqlpp::StoreQueryResult rows = c.query("select src_res_id, src_res_logical_index, dest_res_id, "
                                                 "dest_res_logical_index, connection_type, user_id, start_time "
                                                 "from wexl_active_connections")
                                             .store();
        benchmark::DoNotOptimize(rows.num_rows());
        selectMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    g_selectMs = selectMs / 3;
    clearConnections(c);
}

BENCHMARK(BM_RawActiveRowInsertDelete)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CardReportsToAcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoginTablesFor10000Resources)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    if (!benchroad::runBenchmarks(argc, argv)) return 1;
    // Each line is printed only if its divisor was measured, so a run filtered down to one
    // benchmark does not divide by zero.
    if (g_raw > 0)
        std::printf("Connection report cycle (0/10, 0/11 to the ACP): server %8.0f /s  raw row insert+delete "
                    "%8.0f /s  ratio %.4f\n",
                    g_server, g_raw, g_server / g_raw);
    if (g_selectMs > 0)
        std::printf("Login connection tables, %u resources: server %8.2f ms  plain select of the rows %8.2f ms  "
                    "ratio %.2f\n",
                    kTableResources, g_tablesMs, g_selectMs, g_tablesMs / g_selectMs);
    return 0;
}
