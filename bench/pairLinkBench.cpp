// The sealed link of a pair beside an unsealed connection of the same run,
// through the server's whole road on loopback (receive, manager, database
// handler, transmit): the site-mode query (18/1) round trip on a connection
// from the peer's address that proved the pair's key (every frame sealed
// both ways) and on one that did not (plain, answered as anyone's); a burst
// of relayed alarms (11/28) on the sealed link, each stored, until the mode
// answer after them, beside a raw echo of the same frames; and the sealing
// itself, one alarm frame sealed and opened, beside a copy of it.
// Needs the throwaway MariaDB that scripts/bench starts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "linkProof.h"
#include "linkSeal.h"
#include "msgAlarm.h"
#include "protoClient.h"
#include "rawEcho.h"
#include "serverRoad.h"

namespace {

using Clock = std::chrono::steady_clock;
using protoclient::Bytes;
using protoclient::Connection;

constexpr const char* kOwn = "127.66.0.1";
constexpr const char* kPeer = "127.66.0.2";
constexpr unsigned kRoundTrips = 5000;
constexpr unsigned kBurst = 1000;

std::map<std::string, double> g_rates;

const Bytes kModeQuery = protoclient::message(18, 1, MSG_PEER_SERVER, 1, nullptr, 12);

Bytes relayedAlarm()
{
    WEXLAlarmsMsg alarm{};
    alarm.alarmNum = htons(1041);
    alarm.alarmLevel = 1;
    alarm.failureSrc = 3;
    const char comment[] = "relayed by the peer for the link's figures";
    std::memcpy(alarm.comment, comment, sizeof(comment));
    alarm.commentLen = htons(sizeof(comment));
    const size_t length = ALARM_FIXED_LEN + sizeof(comment);
    return protoclient::message(MSG_GROUP_INDICATIONS, 28, MSG_PEER_SERVER, MSG_PEER_SERVER,
                                reinterpret_cast<const uint8_t*>(&alarm) + sizeof(WEXLCHeader),
                                length - sizeof(WEXLCHeader));
}

// The server's road as the active server of a pair whose peer is kPeer, with
// the pair's link key under a file root of its own.
class PairRoad {
public:
    PairRoad()
    {
        char folder[] = "/tmp/feldrund-linkbench.XXXXXX";
        m_root = mkdtemp(folder) != nullptr ? folder : "/tmp";
        setenv("FELDRUND_ROOT", m_root.c_str(), 1);
        m_key = linkproof::installKey(m_root);
        m_road = std::make_unique<benchroad::ServerRoad>(true);
        CCommonData& common = m_road->common();
        common.confServerData.ownIp = inet_addr(kOwn);
        common.systemParameters.sitesParameters.mainSite.omcIp = inet_addr(kOwn);
        common.systemParameters.sitesParameters.secondarySite.omcIp = inet_addr(kPeer);
    }
    // A connection from the peer's address; proven (and its seals in
    // `sealed`) when `prove`.
    Connection connect(bool prove, linkproof::Sealed* sealed)
    {
        Connection c = Connection::connectTo("127.0.0.1", m_road->port(), 5000, kPeer);
        if (!c.open() || !prove) return c;
        linkproof::Opening opening;
        if (linkproof::open(c, m_key, inet_addr(kOwn), inet_addr(kPeer), &opening) != 1) return Connection();
        *sealed = std::move(opening.sealed);
        return c;
    }

private:
    std::string m_root;
    peerproof::Key m_key{};
    std::unique_ptr<benchroad::ServerRoad> m_road;
};

bool send(Connection& c, linkproof::Sealed* sealed, const Bytes& m)
{
    return sealed != nullptr ? sealed->send(c, m) : c.sendFrame(m);
}

// Reads up to the next 18/1 answer; false when none came.
bool modeAnswer(Connection& c, linkproof::Sealed* sealed)
{
    Bytes m;
    for (;;) {
        const protoclient::ReadResult r = sealed != nullptr ? sealed->read(c, m, 30000) : c.readFrame(m, 30000);
        if (r != protoclient::ReadResult::Frame) return false;
        if (m.size() >= 2 && m[0] == 18 && m[1] == 1) return true;
    }
}

void modeRoundTrips(benchmark::State& state, bool sealedLink)
{
    PairRoad road;
    linkproof::Sealed seals;
    Connection c = road.connect(sealedLink, &seals);
    linkproof::Sealed* sealed = sealedLink ? &seals : nullptr;
    if (!c.open()) {
        state.SkipWithError("no connection (or its proof failed)");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kRoundTrips; ++i)
            if (!send(c, sealed, kModeQuery) || !modeAnswer(c, sealed)) {
                state.SkipWithError("no answer");
                return;
            }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    const double rate = seconds > 0 ? kRoundTrips * static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["round_trips_per_s"] = rate;
    g_rates[sealedLink ? "mode/sealed" : "mode/plain"] = rate;
}

void BM_ModeQueryPlain(benchmark::State& state) { modeRoundTrips(state, false); }
void BM_ModeQuerySealedLink(benchmark::State& state) { modeRoundTrips(state, true); }

void BM_RelayedAlarmBurstSealedLink(benchmark::State& state)
{
    PairRoad road;
    linkproof::Sealed sealed;
    Connection c = road.connect(true, &sealed);
    if (!c.open()) {
        state.SkipWithError("the link's proof failed");
        return;
    }
    const Bytes alarm = relayedAlarm();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kBurst; ++i)
            if (!sealed.send(c, alarm)) {
                state.SkipWithError("send failed");
                return;
            }
        if (!sealed.send(c, kModeQuery) || !modeAnswer(c, &sealed)) {
            state.SkipWithError("no answer after the burst");
            return;
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    const double rate = seconds > 0 ? kBurst * static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["alarms_per_s"] = rate;
    g_rates["burst/sealed"] = rate;
}

void BM_RelayedAlarmBurstRawEcho(benchmark::State& state)
{
    benchroad::RawEcho echo;
    Connection c = Connection::connectTo("127.0.0.1", echo.port(), 5000);
    const Bytes alarm = relayedAlarm();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kBurst; ++i) c.sendFrame(alarm);
        c.sendFrame(kModeQuery);
        Bytes m;
        for (unsigned i = 0; i <= kBurst; ++i)
            if (c.readFrame(m, 30000) != protoclient::ReadResult::Frame) {
                state.SkipWithError("the echo stopped");
                return;
            }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    const double rate = seconds > 0 ? kBurst * static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["alarms_per_s"] = rate;
    g_rates["burst/raw"] = rate;
}

// One alarm frame sealed by one end and opened by the other.
void BM_SealAndOpenOneFrame(benchmark::State& state)
{
    peerproof::Key key{};
    key.fill(3);
    peerproof::Nonce a{}, b{};
    a.fill(1);
    b.fill(2);
    linkseal::Keys keys;
    linkseal::derive(key, a, b, 1, 2, keys);
    linkseal::Direction sender(keys.openerToAcceptor), receiver(keys.openerToAcceptor);
    const Bytes alarm = relayedAlarm();
    Bytes frame(alarm.size() + linkseal::kTagLen);
    for (auto _ : state) {
        sender.seal(alarm.data(), alarm.size(), frame.data());
        benchmark::DoNotOptimize(receiver.open(frame.data(), frame.size()));
    }
}

void BM_CopyOneFrame(benchmark::State& state)
{
    const Bytes alarm = relayedAlarm();
    Bytes frame(alarm.size());
    for (auto _ : state) {
        std::memcpy(frame.data(), alarm.data(), alarm.size());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ModeQueryPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ModeQuerySealedLink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RelayedAlarmBurstRawEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RelayedAlarmBurstSealedLink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyOneFrame);
BENCHMARK(BM_SealAndOpenOneFrame);

}  // namespace

int main(int argc, char** argv)
{
    if (!benchroad::runBenchmarks(argc, argv)) return 1;
    const auto ratio = [](const char* what, const char* a, const char* b, const char* text) {
        const auto x = g_rates.find(a), y = g_rates.find(b);
        if (x == g_rates.end() || y == g_rates.end() || y->second <= 0) return;
        std::printf("%s: %.0f /s beside %.0f /s %s, ratio %.3f\n", what, x->second, y->second, text,
                    x->second / y->second);
    };
    ratio("18/1 round trips on the sealed link", "mode/sealed", "mode/plain", "on a plain connection");
    ratio("relayed alarms stored from the sealed link", "burst/sealed", "burst/raw", "raw echo of the same frames");
    return 0;
}
