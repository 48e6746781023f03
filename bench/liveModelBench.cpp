// Cost of the live model's connection work. (1) The point-to-point check of a
// new link between two work-station resources in a table of 10,000, every one
// of them in a mesh where it has 60 ends of mixed types, so that the audio
// walk goes as deep as its weights allow (its worst case); beside a raw walk
// of the same ends to the same depth with plain map lookups. (2) One
// connection end recorded and removed with its database mirror (active row,
// then history), beside raw statements of the same rows on a plain
// connection; needs the throwaway MariaDB of scripts/bench.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "connectionRules.h"
#include "liveConnections.h"
#include "liveModel.h"
#include "testDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kResources = 10000;
// One more than the ends wanted, because a resource is linked to all members of its mesh but
// itself.
constexpr uint16_t kMesh = 61;  // 60 ends each
constexpr uint32_t kStart = 1700000000;

// Mean microseconds by key, a figure's name followed by /system or /raw; main pairs the two by
// that spelling.
std::map<std::string, double> g_meanUs;

// The resources are all inserted before the first link is made, because an end holds a pointer to
// its peer's entry in the map. For the same reason a copy of this struct would still point into
// the original. Full meshes take 163 times 61 ids, 1 to 9943; the remaining 57 resources have no
// ends.
struct Mesh {
    CardMap cards;
    ResourceMap resources;

    Mesh()
    {
        for (uint16_t id = 1; id <= kResources; ++id) {
            // Eight resources to a card: ids 1 to 8 give card 1, id 9 gives card 2 and id 10000
            // gives card 1250.
            const uint16_t cardId = static_cast<uint16_t>(1 + (id - 1) / 8);
            // The lookup creates an empty entry for a new id, recognised by its cardId of 0;
            // insertCard then supplies the card that the next seven resources find again.
            CardData* card = &cards[htons(cardId)];
            if (card->cardId == 0) card = &insertCard(htons(cardId), cards);
            ResRecExt r;
            r.resId = htons(id);
            r.deviceType = 1;
            ResourceMap::iterator where;
            insertResource(resources, r, card, where, nullptr);
        }
        // Meshes of 61: types 1 and 2 alternate, so that listed hop pairs keep
        // the walk going until its weight runs out.
        for (uint16_t first = 1; first + kMesh - 1 <= kResources; first += kMesh)
            for (uint16_t i = first; i < first + kMesh; ++i)
                for (uint16_t j = i + 1; j < first + kMesh; ++j) link(i, j, ((i + j) & 1) ? 2 : 1);
    }
    // Takes a host-order id; the map is keyed in network order.
    ResRecExt& at(uint16_t id) { return resources.at(htons(id)); }
    // Records the link at both resources, each under the other's id, so that a walk can cross it
    // from either side. In the meshes the parity of i + j picks the type: 1 and 2 get type 2, 1
    // and 3 get type 1.
    void link(uint16_t a, uint16_t b, uint8_t type)
    {
        ResRecExt& ra = at(a);
        ResRecExt& rb = at(b);
        ResConData end;
        end.conType = type;
        end.peer = &rb;
        ra.connections[ConKey{{rb.resId, 0}, 0}] = end;
        end.peer = &ra;
        rb.connections[ConKey{{ra.resId, 0}, 0}] = end;
    }
};

// The same ends visited to the walk's greatest depth, without its rules.
long rawWalk(ResourceMap& resources, const ResRecExt& x, uint16_t from, int depth)
{
    // Counts visits, not distinct resources, as nothing remembers where the walk has been. At
    // depth 3 from a mesh member there are 60 ends, then 59 from each further resource: 1 + 60 +
    // 3540 + 208860 = 212461 visits.
    long visited = 1;
    if (depth == 0) return visited;
    for (const auto& end : x.connections) {
        // Skips only the resource the walk has just come from; without this it would step straight
        // back over the same link.
        if (end.first.first.first == from) continue;
        // Finds the peer by its id and not through the stored pointer, so that the raw figure
        // includes a map lookup per end.
        auto peer = resources.find(end.first.first.first);
        if (peer == resources.end()) continue;
        visited += rawWalk(resources, peer->second, x.resId, depth - 1);
    }
    return visited;
}

void BM_P2PCheck(benchmark::State& state, bool raw)
{
    // Built on the first call and shared by both variants and their repeated calls. Its
    // construction lies outside the timed part.
    static Mesh mesh;
    // Two resources of different meshes, not linked.
    ResRecExt& a = mesh.at(1);
    // Id 62, the first member of the second mesh, while id 1 belongs to the first.
    ResRecExt& b = mesh.at(kMesh + 1);
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        if (raw) {
            // Walks from both ends of the proposed link; the sum is handed to DoNotOptimize so
            // that the compiler cannot drop the walks.
            benchmark::DoNotOptimize(rawWalk(mesh.resources, b, a.resId, 3) + rawWalk(mesh.resources, a, b.resId, 3));
        } else {
            // 0 means that the link is allowed, the only answer this benchmark accepts.
            const int result = checkIfP2PConnectionIsValid(a, 0, b, 0, mesh.resources, 1, 1);
            if (result != 0) state.SkipWithError("the check refused a free link");
            benchmark::DoNotOptimize(result);
        }
        const double s = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    if (state.iterations() > 0) g_meanUs[raw ? "p2p/raw" : "p2p/system"] = 1e6 * seconds / state.iterations();
}

// Three separate statements in a fixed order: the history row is copied from the active row, so it
// has to be written before the delete. The delete also clears the way for the next iteration,
// which inserts the same pair of ids again.
void rawEnd(mysqlpp::Connection& c, uint32_t start)
{
    const std::string t = std::to_string(start);
    c.query("insert into wexl_active_connections set user_id = 0, start_time = FROM_UNIXTIME(" + t +
            "), src_res_id = 258, src_res_logical_index = 0, dest_res_id = 259, dest_res_logical_index = 0, "
            "connection_type = 2, multicast_con_type = 1")
        .exec();
    c.query("insert into wexl_connection_history select src_res_id, src_res_logical_index, dest_res_id, "
            "dest_res_logical_index, connection_type, user_id, start_time, 0, now() from wexl_active_connections "
            "where src_res_id = 258 and src_res_logical_index = 0 and dest_res_id = 259 and "
            "dest_res_logical_index = 0")
        .exec();
    c.query("delete from wexl_active_connections where src_res_id = 258 and src_res_logical_index = 0 and "
            "dest_res_id = 259 and dest_res_logical_index = 0")
        .exec();
}

void BM_ConnectionEnd(benchmark::State& state, bool raw)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") == nullptr) {
        state.SkipWithError("no database: run through scripts/bench");
        return;
    }
    CCommonData common;
    SqlFunctiond db(&common);
    mysqlpp::Connection plain(true);
    mysqlpp::Connection admin(true);
    try {
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        testdb::connect(plain, "wexl");
        testdb::connect(admin, "wexladmin");
        // Both variants start from empty tables, so rows left by an earlier call neither clash
        // with the new end nor add to the cost.
        admin.query("delete from wexl_active_connections").exec();
        admin.query("delete from wexl_connection_history").exec();
    } catch (const Cerror& e) {
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    CardMap cards;
    ResourceMap resources;
    ResourceMap::iterator where;
    CardData& card = insertCard(htons(1), cards);
    card.onlineStatus = 1;
    ResRecExt r;
    r.resId = htons(258);
    insertResource(resources, r, &card, where, nullptr);
    // This reference is kept while the second resource is inserted, so it relies on a map whose
    // entries stay in place.
    ResRecExt& radio = where->second;
    // The same record is used again for the second resource, now with device type 1; its id and
    // that of the first are the ones rawEnd writes.
    r.resId = htons(259);
    r.deviceType = 1;
    insertResource(resources, r, &card, where, nullptr);
    ResRecExt& ws = where->second;

    uint32_t start = kStart;
    double seconds = 0;
    try {
        for (auto _ : state) {
            // Gives each recorded end a start time of its own, one second after the last.
            ++start;
            // Reset outside the timed part on each pass, so the count never builds up to the point
            // where trimming the history would enter the figure.
            common.wexlConnectionHistoryRows = 0;  // far from its trim
            const Clock::time_point begin = Clock::now();
            if (raw) {
                rawEnd(plain, start);
            } else {
                insertConnection(radio, ws, 2, db, "", htonl(start), 0, 0, 0, 0, 0, 0, 0, 0, 0);
                // The end goes in with type 2, and the removal has to return that same 2. Its end
                // time is 60 seconds after the start, in network order like the start. Taking the
                // end out again leaves the model as it was for the next pass.
                if (removeConnection(radio, ws.resId, db, 2, 0, htonl(start + 60), 0, 0, 0) != 2)
                    state.SkipWithError("the end was not removed");
            }
            const double s = std::chrono::duration<double>(Clock::now() - begin).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanUs[raw ? "end/raw" : "end/system"] = 1e6 * seconds / state.iterations();
}

}  // namespace

int main(int argc, char** argv)
{
    // The trailing bool is passed on as the function's raw argument, so one body times both sides
    // in the same way.
    benchmark::RegisterBenchmark("BM_P2PCheckWorkStationMeshes", BM_P2PCheck, false)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_RawWalkWorkStationMeshes", BM_P2PCheck, true)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_ConnectionEndRecordedAndRemoved", BM_ConnectionEnd, false)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_RawStatementsOfTheEnd", BM_ConnectionEnd, true)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The second member is used as a printf format and has to take exactly three doubles: system
    // mean, raw mean and their ratio.
    const std::pair<const char*, const char*> figures[] = {
        {"p2p", "point-to-point check, 10,000 work-station resources in meshes of 60 ends: %.1f us, raw walk of the "
                "same ends: %.1f us, ratio %.2f\n"},
        {"end", "one connection end recorded and removed with its rows: %.1f us, raw statements of the same rows: "
                "%.1f us, ratio %.2f\n"}};
    for (const auto& f : figures) {
        const auto system = g_meanUs.find(std::string(f.first) + "/system");
        const auto raw = g_meanUs.find(std::string(f.first) + "/raw");
        // A figure lacking either side is left out. Without a database the connection-end line is
        // missing, while the point-to-point line can still be printed.
        if (system == g_meanUs.end() || raw == g_meanUs.end() || raw->second <= 0) continue;
        std::printf(f.second, system->second, raw->second, system->second / raw->second);
    }
    return 0;
}
