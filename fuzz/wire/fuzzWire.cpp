// The wire fuzzer: the real feldrund (built with AddressSanitizer and
// UBSan by scripts/fuzz-wire) in a network namespace of its own, against the
// throwaway MariaDB filled with a small network, gets every (group, message)
// its dispatcher knows from every kind of connection this program can
// become, with empty, short, long, oversized and random bodies and extreme
// counts. After each sweep a fresh connection must have its site-mode answer
// (18/1) within a time-out. Reports what was sent per kind, sanitizer
// findings from the daemon's log, hangs, the daemon's memory and descriptors
// at the start and the end, and the wexl tables whose row counts a kind
// changed.
//   fuzz_wire [--seconds S] [--seed N] [--messages G/I,...] [KIND...]
// Kinds: none thishost acp configtool csc dispatcher swonly card peer.
// --messages aims the sweeps at the named messages only ("G/*" a group's).
// Exit status 0 only without finding, hang or growth beyond the bounds;
// 77 when namespaces cannot be made here.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "benchDaemon.h"
#include "messageTable.h"
#include "networkFixture.h"
#include "clientMessages.h"
#include "linkProof.h"
#include "simPeers.h"
#include "testDatabase.h"
#include "wireAccess.h"

namespace {

using Clock = std::chrono::steady_clock;
using protoclient::Bytes;
using protoclient::Connection;
using protoclient::ReadResult;

// A small network: enough cards, resources and users for every kind.
benchnet::NetworkSize smallNetwork()
{
    benchnet::NetworkSize size;
    size.regions = 1;
    size.countiesPerRegion = 2;
    size.psaps = 4;
    size.cards = 8;
    size.resources = 40;
    size.groups = 10;
    size.users = 10;
    size.groupsPerUser = 3;
    return size;
}

// Every message id the message table has a row for, by group (a row of
// every id sends 0), and a few it does not know (unknown group, unknown id).
struct GroupIds {
    uint8_t group;
    std::vector<uint8_t> ids;
};
std::vector<GroupIds> dispatchedIds()
{
    std::vector<GroupIds> groups;
    for (const messagetable::MessageRow& row : messagetable::rows()) {
        if (groups.empty() || groups.back().group != row.group) groups.push_back({row.group, {}});
        groups.back().ids.push_back(row.id == messagetable::kEveryId ? 0 : static_cast<uint8_t>(row.id));
    }
    for (GroupIds& g : groups)
        if (g.group == 0) g.ids.push_back(255);
    groups.push_back({30, {0}});
    groups.push_back({255, {255}});
    return groups;
}
std::vector<GroupIds> kDispatched = dispatchedIds();

// Keeps only the (group, id) pairs `spec` names, "G/I" or "G/*" separated by
// commas (the message table's ids; a group's catch-all row is id 0); false
// when an item does not parse or names nothing the table knows.
bool keepOnly(const std::string& spec, std::string& why)
{
    std::vector<GroupIds> kept;
    size_t from = 0;
    while (from <= spec.size()) {
        size_t end = spec.find(',', from);
        if (end == std::string::npos) end = spec.size();
        const std::string item = spec.substr(from, end - from);
        from = end + 1;
        const size_t slash = item.find('/');
        char* stop = nullptr;
        const unsigned long group = slash == std::string::npos ? 256 : std::strtoul(item.c_str(), &stop, 10);
        if (group > 255 || stop != item.c_str() + slash) {
            why = "not G/I: " + item;
            return false;
        }
        const std::string idText = item.substr(slash + 1);
        const bool every = idText == "*";
        const unsigned long id = every ? 0 : std::strtoul(idText.c_str(), &stop, 10);
        if (!every && (idText.empty() || id > 255 || *stop != '\0')) {
            why = "not G/I: " + item;
            return false;
        }
        bool found = false;
        for (const GroupIds& g : kDispatched) {
            if (g.group != group) continue;
            for (uint8_t known : g.ids) {
                if (!every && known != id) continue;
                auto at = std::find_if(kept.begin(), kept.end(), [&](const GroupIds& k) { return k.group == group; });
                if (at == kept.end()) at = kept.insert(kept.end(), GroupIds{g.group, {}});
                if (std::find(at->ids.begin(), at->ids.end(), known) == at->ids.end()) at->ids.push_back(known);
                found = true;
            }
        }
        if (!found) {
            why = "no such message in the table: " + item;
            return false;
        }
    }
    kDispatched = std::move(kept);
    return true;
}

// Byte offsets where counts and lengths plausibly sit: just after the
// header, after the common 16-byte names, and near the ends of the long
// fixed heads (login, registration).
const std::vector<size_t> kCountOffsets = {8,  9,  10, 11,  12,  13,  14,  16,  20,  24,  26,  28,  30,  32,
                                           36, 40, 44, 48,  52,  53,  56,  60,  64,  69,  72,  80,  100, 128,
                                           130, 132, 150, 184, 193, 200, 233, 256, 446, 450, 464, 512, 1024};
const uint32_t kExtremes[] = {0, 1, 0xFF, 0xFFFF, 0xFFFFFFFFu};

enum Variant { Empty, Short, Long, Maximal, Random, Count, kVariants };
const char* const kVariantNames[kVariants] = {"empty", "short", "long", "maximal", "random", "count"};

const std::vector<std::string> kAllKinds = {"none", "thishost", "acp",  "configtool", "csc",
                                            "dispatcher", "swonly", "card", "peer"};

// The source byte of a kind's messages, as its clients send them.
uint8_t sourceOf(const std::string& kind)
{
    if (kind == "acp") return 6;
    if (kind == "configtool") return 3;
    if (kind == "csc") return 7;
    if (kind == "swonly") return 9;
    if (kind == "peer") return 1;
    return 0;
}

// The user each login kind logs in as.
std::string userOf(const std::string& kind)
{
    // An administrator for the administrators' kinds; the network's other
    // users are dispatchers, as the login grants a dispatch kind only to one.
    if (kind == "acp" || kind == "configtool") return benchnet::kAdministratorName;
    if (kind == "csc") return benchnet::userName(3);
    if (kind == "dispatcher") return benchnet::userName(4);
    return benchnet::userName(5);
}

constexpr unsigned kCard = 1;                    // the card the "card" kind is
const std::string kOutsideAddress = "10.99.0.2";  // a source that is neither loopback nor the server
const std::string kServerOutside = "10.99.0.1";
const std::string kCardOutside = "10.99.0.3";     // the address stored for that card
// The kind without a login comes from an address of its own: its malformed
// logins are wrong logins, and the server refuses an address after a few of
// them, which would shut the login kinds out of their shared address.
const std::string kStrangerAddress = "10.99.0.4";
// The login kinds send malformed logins and short commands too (wrong
// passwords, for the server): each of their connections comes from a fresh
// address of a local /16, so that the refusal of one address never shuts a
// kind out.
const std::string kLoginKindsNet = "10.100.0.0/16";
std::string loginKindAddress(unsigned n)
{
    return "10.100." + std::to_string((n / 250) % 250) + "." + std::to_string(n % 250 + 1);
}
// The peer site: a namespace of its own joined to the daemon's by a veth pair.
const std::string kPeerAddress = "10.98.0.2";
const std::string kServerToPeer = "10.98.0.1";

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads one frame, opened when the connection is the peer's sealed link
// (`sealed`); a frame that fails its check counts as the end.
ReadResult readOne(Connection& c, Bytes& m, int timeoutMs, linkproof::Sealed* sealed)
{
    return sealed != nullptr ? sealed->read(c, m, timeoutMs) : c.readFrame(m, timeoutMs);
}

// Reads until a frame of group/id came (true), or the time-out, or the close.
bool readUntil(Connection& c, uint8_t group, uint8_t id, int timeoutMs, Bytes* found = nullptr,
               linkproof::Sealed* sealed = nullptr)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes m;
    for (;;) {
        if (readOne(c, m, remainingMs(deadline), sealed) != ReadResult::Frame) return false;
        if (m.size() >= 2 && m[0] == group && m[1] == id) {
            if (found != nullptr) *found = std::move(m);
            return true;
        }
    }
}

// Takes whatever the server sent, without waiting; false once it closed.
bool drain(Connection& c, linkproof::Sealed* sealed = nullptr)
{
    Bytes m;
    for (int i = 0; i < 10000; ++i) {
        const ReadResult r = readOne(c, m, 0, sealed);
        if (r == ReadResult::Frame) continue;
        return r == ReadResult::Timeout;
    }
    return true;
}

std::map<std::string, long> rowCounts(mysqlpp::Connection& db)
{
    std::map<std::string, long> counts;
    mysqlpp::StoreQueryResult tables =
        db.query("select table_name from information_schema.tables where table_schema='wexl' and "
                 "table_type='BASE TABLE'")
            .store();
    for (const auto& row : tables) {
        const std::string name(row[0].data(), row[0].length());
        mysqlpp::StoreQueryResult n = db.query("select count(*) from wexl.`" + name + "`").store();
        counts[name] = n.empty() ? -1 : static_cast<long>(n[0][0]);
    }
    return counts;
}

std::string tableChanges(const std::map<std::string, long>& before, const std::map<std::string, long>& after)
{
    std::string text;
    for (const auto& [name, count] : after) {
        const auto was = before.find(name);
        const long old = was == before.end() ? -1 : was->second;
        if (old == count) continue;
        if (!text.empty()) text += ", ";
        text += name + " " + std::to_string(old) + "->" + std::to_string(count);
    }
    return text.empty() ? "none" : text;
}

// The sanitizer reports in the daemon's log from `offset` on, each with the
// lines that follow it (its stack).
std::vector<std::string> findings(const std::string& log, size_t offset)
{
    static const char* const kMarks[] = {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"};
    std::vector<std::string> found;
    size_t from = offset;
    while (from < log.size()) {
        size_t at = std::string::npos;
        for (const char* mark : kMarks) at = std::min(at, log.find(mark, from));
        if (at == std::string::npos) break;
        const size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        size_t end = lineStart;
        for (int lines = 0; lines < 60 && end != std::string::npos && end < log.size(); ++lines)
            end = log.find('\n', end + 1);
        if (end == std::string::npos) end = log.size();
        found.push_back(log.substr(lineStart, end - lineStart));
        from = end;
    }
    return found;
}

struct KindReport {
    std::string kind;
    std::set<std::string> seenAs;  // the kinds the server's refusals named
    bool established = false;
    std::string why;  // when not established
    unsigned long sent = 0;
    unsigned long byVariant[kVariants] = {};
    unsigned long reconnects = 0;
    unsigned long sweeps = 0;
    unsigned long hangs = 0;
    unsigned long deaths = 0;
    long rssStart = -1, rssEnd = -1, fdStart = -1, fdEnd = -1;
    std::string tables;
};

class WireFuzzer {
public:
    WireFuzzer(BenchDaemon& daemon, mysqlpp::Connection& db, const NetNamespace* peerSite, unsigned seconds,
               unsigned seed)
        : m_daemon(daemon), m_db(db), m_peerSite(peerSite), m_seconds(seconds), m_random(seed)
    {
    }

    // What the "peer" kind proves its link with: the daemon's link key and
    // site address (network order).
    void setLink(const peerproof::Key& key, uint32_t daemonSite)
    {
        m_linkKey = key;
        m_daemonSite = daemonSite;
    }
    // The peer's seals while the connection is its proven link, else null.
    linkproof::Sealed* seal() { return m_sealed ? &m_seal : nullptr; }
    // The raw frame as the connection sends it: sealed on the peer's link
    // when it fits (an oversized one goes plain and ends the link).
    Bytes onTheWire(const Bytes& raw)
    {
        if (!m_sealed || raw.size() < 2) return raw;
        const size_t length = static_cast<size_t>(raw[0]) << 8 | raw[1];
        if (raw.size() != length + 2 || length > linkseal::kMaxPlain) return raw;
        const Bytes sealed = m_seal.seal(Bytes(raw.begin() + 2, raw.end()));
        Bytes out{static_cast<uint8_t>(sealed.size() >> 8), static_cast<uint8_t>(sealed.size() & 0xff)};
        out.insert(out.end(), sealed.begin(), sealed.end());
        return out;
    }

    // Makes `c` a connection of `kind`; false with the reason when it cannot.
    bool become(const std::string& kind, Connection& c, std::string& why)
    {
        c.close();
        m_sealed = false;
        // Only "thishost" comes from loopback: the others come from outside
        // addresses, so that no kind is also this host.
        if (kind == "thishost") c = m_daemon.connect(5000);
        else if (kind == "peer" && m_peerSite != nullptr)
            m_peerSite->run([&] { c = Connection::connectTo(kServerToPeer, 5062, 5000, kPeerAddress); });
        else if (kind == "card") c = Connection::connectTo(kServerOutside, 5062, 5000, kCardOutside);
        else if (kind == "none") c = Connection::connectTo(kServerOutside, 5062, 5000, kStrangerAddress);
        else c = Connection::connectTo(kServerOutside, 5062, 5000, loginKindAddress(m_loginConnections++));
        if (!c.open()) {
            why = "no connection";
            return false;
        }
        if (kind == "none" || kind == "thishost") return true;
        if (kind == "peer") {
            // The peer's rights come with its proven link only.
            linkproof::Opening opening;
            if (linkproof::open(c, m_linkKey, m_daemonSite, protoclient::address(kPeerAddress), &opening) != 1) {
                why = "the link's proof as the peer failed";
                return false;
            }
            // Every frame after the proof is sealed, as the peer seals them.
            m_seal = std::move(opening.sealed);
            m_sealed = true;
            return true;
        }
        if (kind == "card") {
            const benchnet::NetworkSize size = smallNetwork();
            const Bytes registration = simpeers::cardRegistration(kCard, size.psaps, size.countiesPerRegion,
                                                                  size.regions * size.countiesPerRegion);
            // A registration ends with the server's time message (5/0).
            if (!c.sendFrame(registration) || !readUntil(c, 5, 0, 30000)) {
                why = "the card's registration (5/1) was not answered with 5/0";
                return false;
            }
            return drain(c);
        }
        const uint8_t source = sourceOf(kind);
        if (!c.sendFrame(simpeers::loginMessage(source, userOf(kind), benchnet::kUserPassword))) {
            why = "login not sent";
            return false;
        }
        Bytes reply;
        if (kind == "swonly") {
            // A software-only position is answered with 26/1, its result at 12.
            if (!readUntil(c, 26, 1, 30000, &reply) || reply.size() < 14 || reply[12] != 0 || reply[13] != 0) {
                why = "software-only login refused";
                return false;
            }
        } else if (!readUntil(c, 12, 0, 30000, &reply) || reply.size() <= protoclient::kLoginResultAt || reply[protoclient::kLoginResultAt] != 0) {
            why = "login (12/0) refused or unanswered";
            return false;
        }
        // Whatever the login downloads, then a mode query so that it is all read.
        c.sendFrame(simpeers::modeQuery());
        readUntil(c, 18, 1, 60000);
        return drain(c);
    }

    // The fuzzed message of `variant` for group/id from `source`, as raw
    // frame bytes (length prefix included).
    Bytes frameOf(Variant variant, uint8_t group, uint8_t id, uint8_t source)
    {
        Bytes message;
        auto header = [&](size_t total) {
            message.assign(total, 0);
            message[0] = group;
            message[1] = id;
            message[2] = source;
            message[3] = 1;
        };
        auto randomFill = [&](size_t from) {
            for (size_t i = from; i < message.size(); ++i) message[i] = static_cast<uint8_t>(m_random());
        };
        switch (variant) {
        case Empty:
            header(8);
            break;
        case Short:
            header(8 + 1 + m_random() % 24);
            randomFill(8);
            break;
        case Long:
            header(1000 + m_random() % 4001);
            randomFill(8);
            break;
        case Maximal: {
            // The largest length the prefix can say, far beyond the frame limit.
            header(65535);
            randomFill(8);
            break;
        }
        case Random:
            header(8 + m_random() % 600);
            randomFill(8);
            if (m_random() % 2) std::fill(message.begin() + 8, message.end(), 0);  // zeros are plausible too
            break;
        case Count: {
            header(8 + 64 + m_random() % 1100);
            if (m_random() % 2) randomFill(8);
            const size_t at = kCountOffsets[m_random() % kCountOffsets.size()];
            const uint32_t value = kExtremes[m_random() % 5];
            const unsigned width = 1u << (m_random() % 3);  // 1, 2 or 4 bytes, big-endian
            for (unsigned b = 0; b < width && at + b < message.size(); ++b)
                message[at + b] = static_cast<uint8_t>(value >> (8 * (width - 1 - b)));
            break;
        }
        default:
            break;
        }
        // A mode change keeps asking for the active mode, so that later kinds
        // still meet an active server.
        // The peer's mode news (18/2) keeps saying it is standby, for the same reason.
        if (group == 18 && id == 0 && message.size() > 13) message[13] = 1;
        if (group == 18 && id == 2 && message.size() > 13) message[13] = 0;
        Bytes raw(2 + message.size());
        wire::Writer(raw.data(), raw.size()).u16(0, static_cast<uint16_t>(message.size()));
        std::copy(message.begin(), message.end(), raw.begin() + 2);
        return raw;
    }

    // Oversized frames end the connection (and so a login): fewer of them.
    Variant pickVariant()
    {
        static const Variant kWeights[] = {Empty, Short, Short, Long, Long, Maximal, Random, Random, Count, Count, Count};
        return kWeights[m_random() % (sizeof(kWeights) / sizeof(kWeights[0]))];
    }

    // A fresh connection has its 18/1 answer within the time-out; the site
    // mode it tells (1 active) is kept.
    bool answers(int timeoutMs)
    {
        Connection probe = m_daemon.connect(timeoutMs);
        Bytes reply;
        if (!probe.open() || !probe.sendFrame(simpeers::modeQuery()) || !readUntil(probe, 18, 1, timeoutMs, &reply))
            return false;
        if (reply.size() > 13) m_mode = reply[13];
        return true;
    }
    int mode() const { return m_mode; }

    // Checks the daemon after a sweep: alive, no new finding, answering.
    // Restarts it after a death so that the run goes on.
    void check(KindReport& report)
    {
        const bool alive = m_daemon.alive();
        const std::string log = m_daemon.log();
        for (const std::string& f : findings(log, m_logOffset)) {
            std::printf("\n=== sanitizer finding (kind %s) ===\n%s\n=== end of finding ===\n", report.kind.c_str(),
                        f.c_str());
            ++m_findings;
        }
        if (!alive) {
            ++report.deaths;
            ++m_deaths;
            std::printf("\n=== the daemon ended during kind %s; the last lines of its log ===\n%s\n=== end ===\n",
                        report.kind.c_str(), log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
            m_logOffset = log.size();
            if (!m_daemon.start(120)) {
                std::printf("the daemon did not start again\n");
                m_gone = true;
            }
            return;
        }
        noteKinds(log, m_logOffset, report);
        m_logOffset = log.size();
        if (!answers(30000)) {
            ++report.hangs;
            ++m_hangs;
            std::printf("hang: no 18/1 answer on a fresh connection within 30 s (kind %s)\n", report.kind.c_str());
            if (!answers(60000)) {
                std::printf("still no answer after 60 s more: the daemon is stopped for the rest of the run\n");
                m_gone = true;
            }
        }
    }

    KindReport run(const std::string& kind)
    {
        KindReport report;
        report.kind = kind;
        report.rssStart = m_daemon.residentKb();
        report.fdStart = m_daemon.openDescriptors();
        if (kind == "peer" && m_peerSite == nullptr) {
            report.why = "the peer site's namespace could not be made";
            return report;
        }
        const auto before = rowCounts(m_db);
        Connection c;
        std::string why;
        if (!become(kind, c, why)) {
            report.why = why;
            return report;
        }
        report.established = true;
        const uint8_t source = sourceOf(kind);
        const auto deadline = Clock::now() + std::chrono::seconds(m_seconds);
        while (Clock::now() < deadline && !m_gone) {
            // One sweep: every known (group, id) once, each with a body form
            // drawn at random; a few aimed messages go round several times.
            size_t known = 0;
            for (const GroupIds& g : kDispatched) known += g.ids.size();
            const size_t rounds = known == 0 ? 1 : std::max<size_t>(1, 200 / known);
            for (size_t round = 0; round < rounds; ++round)
            for (const GroupIds& g : kDispatched) {
                for (uint8_t id : g.ids) {
                    if (!c.open() || c.closed()) {
                        ++report.reconnects;
                        if (!become(kind, c, why)) {
                            std::printf("kind %s: could not become it again (%s)\n", kind.c_str(), why.c_str());
                            c.close();
                            usleep(200000);
                            continue;
                        }
                    }
                    const Variant v = pickVariant();
                    const Bytes raw = onTheWire(frameOf(v, g.group, id, source));
                    if (c.sendRaw(raw)) {
                        ++report.sent;
                        ++report.byVariant[v];
                    }
                    if (!drain(c, seal())) c.close();
                    // A login or logout changes what the connection is: start it again.
                    if (g.group == 12 && (id == 0 || id == 1) && kind != "none" && kind != "thishost" &&
                        kind != "peer")
                        c.close();
                    if (v == Maximal) c.close();  // the rest of an oversized frame would follow it
                }
            }
            ++report.sweeps;
            // The server handles a connection's frames in order: its mode
            // answer means the sweep has been worked off.
            if (c.open() && !c.closed() && c.sendRaw(onTheWire(protoclient::frame(simpeers::modeQuery()))))
                readUntil(c, 18, 1, 60000, nullptr, seal());
            check(report);
            if (m_gone) break;
            // Every few sweeps the connection starts over, so that a session
            // the fuzzing ended is made again.
            if (report.sweeps % 4 == 0) c.close();
        }
        c.close();
        // Let the server see the close before the descriptors are counted.
        for (int i = 0; i < 50 && m_daemon.alive() && m_daemon.openDescriptors() > report.fdStart; ++i)
            usleep(100000);
        report.rssEnd = m_daemon.residentKb();
        report.fdEnd = m_daemon.openDescriptors();
        report.tables = tableChanges(before, rowCounts(m_db));
        return report;
    }

    // The kinds the server named in its refusal lines: what it took the
    // connections for.
    static void noteKinds(const std::string& log, size_t from, KindReport& report)
    {
        static const std::string kMark = "refused from a connection of kind ";
        for (size_t at = log.find(kMark, from); at != std::string::npos; at = log.find(kMark, at + 1)) {
            const size_t start = at + kMark.size();
            size_t end = log.find_first_of("\n\"(,:", start);
            if (end == std::string::npos) end = log.size();
            std::string name = log.substr(start, end - start);
            while (!name.empty() && (name.back() == ' ' || name.back() == ',')) name.pop_back();
            if (report.seenAs.size() < 8) report.seenAs.insert(name);
        }
    }

    unsigned long findingCount() const { return m_findings; }
    unsigned long hangCount() const { return m_hangs; }
    unsigned long deathCount() const { return m_deaths; }
    // Findings in the log after the daemon stopped (leaks are reported at exit).
    void finalCheck()
    {
        const std::string log = m_daemon.log();
        for (const std::string& f : findings(log, m_logOffset)) {
            std::printf("\n=== sanitizer finding (at exit) ===\n%s\n=== end of finding ===\n", f.c_str());
            ++m_findings;
        }
    }

private:
    BenchDaemon& m_daemon;
    mysqlpp::Connection& m_db;
    const NetNamespace* m_peerSite;
    // The pair's link key the daemon holds, and its own site address.
    peerproof::Key m_linkKey{};
    uint32_t m_daemonSite = 0;
    linkproof::Sealed m_seal;  // the peer kind's seals on its proven link
    bool m_sealed = false;
    unsigned m_seconds;
    std::mt19937 m_random;
    size_t m_logOffset = 0;
    unsigned long m_findings = 0, m_hangs = 0, m_deaths = 0;
    bool m_gone = false;
    int m_mode = -1;
    unsigned m_loginConnections = 0;
};

// Gives the daemon's namespace a second address pair (a veth pair inside
// it), so that one connection can come from an address that is neither
// loopback nor the server's own. The calling thread is in the namespace.
bool addOutsideAddress()
{
    const std::string commands =
        "ip link add fwa type veth peer name fwb && ip addr add " + kServerOutside + "/24 dev fwa && ip addr add " +
        kOutsideAddress + "/24 dev fwb && ip addr add " + kCardOutside + "/24 dev fwb && ip addr add " + kStrangerAddress +
        "/24 dev fwb && ip link set fwa up && ip link set fwb up && ip route add local " + kLoginKindsNet + " dev lo";
    return std::system(commands.c_str()) == 0;
}

// A namespace for the peer site, joined to the daemon's (this thread's) by a
// veth pair: the daemon's end kServerToPeer, the peer's kPeerAddress. Nothing
// listens there, so the daemon's own link to its peer fails and it stays the
// active server alone.
bool makePeerSite(NetNamespace& peer)
{
    std::string why;
    peer = NetNamespace::create(why);
    if (!peer.valid()) return false;
    const std::string here = std::to_string(getpid());
    bool made = false;
    peer.run([&] {
        made = std::system(("ip link add fwq type veth peer name fwp netns " + here + " && ip addr add " + kPeerAddress +
                            "/24 dev fwq && ip link set fwq up")
                               .c_str()) == 0;
    });
    return made && std::system(("ip addr add " + kServerToPeer + "/24 dev fwp && ip link set fwp up").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned seconds = 60, seed = static_cast<unsigned>(time(nullptr));
    std::vector<std::string> kinds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) seconds = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--messages" && i + 1 < argc) {
            std::string why;
            if (!keepOnly(argv[++i], why)) {
                std::fprintf(stderr, "%s: --messages: %s\n", argv[0], why.c_str());
                return 2;
            }
        }
        else if (std::find(kAllKinds.begin(), kAllKinds.end(), arg) != kAllKinds.end()) kinds.push_back(arg);
        else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--seed N] [--messages G/I,...] [KIND...]\nkinds:", argv[0]);
            for (const auto& k : kAllKinds) std::fprintf(stderr, " %s", k.c_str());
            std::fprintf(stderr, "\n");
            return 2;
        }
    }
    if (kinds.empty()) kinds = kAllKinds;
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The daemon inherits these: leaks are reported when it ends, UB stops it
    // with a stack, and a small quarantine keeps its memory figure meaningful.
    setenv("ASAN_OPTIONS", "detect_leaks=1:quarantine_size_mb=32:malloc_context_size=30", 1);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 1);
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        const benchnet::NetworkSize size = smallNetwork();
        benchnet::fillNetwork(admin, size);
        // The card the "card" kind plays is stored at an outside address.
        admin.query("update wexl.wexl_card set card_ip = '" + kCardOutside + "' where card_id = " +
                    std::to_string(kCard))
            .exec();
        // The peer site is an address of the peer namespace made below.
        admin.query("update wexl.omc_server_sites set omc_server_ip = '" + kPeerAddress +
                    "' where site_id = 2001 and sys_params_version = 1")
            .exec();
        std::printf("network: %u cards, %u resources, %u groups, %u users; seed %u; %u s per kind\n", size.cards,
                    size.resources, size.groups, size.users, seed, seconds);

        BenchDaemon daemon(FELDRUND_BINARY, INSTALL_VAULT_BINARY);
        std::string why;
        if (!daemon.prepare(why)) {
            std::printf("the wire fuzzer needs network namespaces (%s): skipped\n", why.c_str());
            return 77;
        }
        if (!addOutsideAddress()) std::printf("no second address in the namespace: kind none will fail\n");
        NetNamespace peerSite;
        const bool havePeer = makePeerSite(peerSite);
        if (!havePeer) std::printf("no peer site namespace: kind peer is not covered\n");
        // The pair's link key in the daemon's file root, as scripts/run
        // leaves it; the "peer" kind proves its link with it.
        const peerproof::Key linkKey = linkproof::installKey(daemon.root());
        mysqlpp::StoreQueryResult site =
            admin.query("select omc_server_ip from wexl.omc_server_sites where site_id = 2000 and "
                        "sys_params_version = 1")
                .store();
        const uint32_t daemonSite = site.empty() ? 0 : protoclient::address(std::string(site[0][0].c_str()));
        if (!daemon.start(180)) {
            std::printf("the daemon did not start:\n%s\n", daemon.log().c_str());
            return 1;
        }
        const long rssStart = daemon.residentKb(), fdStart = daemon.openDescriptors();
        std::printf("daemon pid %d: resident %ld kB, %ld descriptors at the start\n", static_cast<int>(daemon.pid()),
                    rssStart, fdStart);

        WireFuzzer fuzzer(daemon, admin, havePeer ? &peerSite : nullptr, seconds, seed);
        fuzzer.setLink(linkKey, daemonSite);
        if (!fuzzer.answers(30000)) std::printf("the daemon does not answer 18/1 at the start\n");
        std::printf("server mode at the start %d (1 active)\n", fuzzer.mode());
        std::vector<KindReport> reports;
        // The sanitizer's quarantine and allocator caches fill during the
        // first kind; growth is judged from its end on.
        long rssWarm = -1;
        for (const std::string& kind : kinds) {
            std::printf("kind %s ...\n", kind.c_str());
            reports.push_back(fuzzer.run(kind));
            const KindReport& r = reports.back();
            if (rssWarm < 0 && r.established) rssWarm = r.rssEnd;
            if (!r.established) {
                std::printf("kind %-10s not covered: %s\n", kind.c_str(), r.why.c_str());
                continue;
            }
            std::printf("kind %-10s sent %lu (", kind.c_str(), r.sent);
            for (int v = 0; v < kVariants; ++v) std::printf("%s%s %lu", v ? ", " : "", kVariantNames[v], r.byVariant[v]);
            std::printf(") in %lu sweeps, %lu reconnects, %lu hangs, %lu deaths; resident %ld -> %ld kB, "
                        "descriptors %ld -> %ld\n",
                        r.sweeps, r.reconnects, r.hangs, r.deaths, r.rssStart, r.rssEnd, r.fdStart, r.fdEnd);
            std::printf("kind %-10s tables changed: %s\n", kind.c_str(), r.tables.c_str());
            std::string seen;
            for (const auto& k : r.seenAs) seen += (seen.empty() ? "" : "; ") + k;
            std::printf("kind %-10s refused as: %s; server mode after it %d (1 active)\n", kind.c_str(),
                        seen.empty() ? "-" : seen.c_str(), fuzzer.mode());
        }

        const long rssEnd = daemon.residentKb(), fdEnd = daemon.openDescriptors();
        const bool alive = daemon.alive();
        std::printf("daemon %s: resident %ld kB -> %ld kB (%+ld kB), descriptors %ld -> %ld\n",
                    alive ? "alive" : "GONE", rssStart, rssEnd, rssEnd - rssStart, fdStart, fdEnd);
        const int status = daemon.stop();
        fuzzer.finalCheck();
        std::printf("daemon stopped with status %d\n", status);

        // Bounds: the sanitizer's allocator and the database's caches move a
        // little; a leak per message moves far more.
        const long kRssBoundKb = 96 * 1024, kFdBound = 8;
        if (rssWarm < 0) rssWarm = rssStart;
        std::printf("resident memory after the first kind %ld kB, at the end %ld kB (%+ld kB, bound %ld kB)\n",
                    rssWarm, rssEnd, rssEnd - rssWarm, kRssBoundKb);
        const bool grew = alive && (rssEnd - rssWarm > kRssBoundKb || fdEnd - fdStart > kFdBound);
        unsigned long sent = 0;
        for (const auto& r : reports) sent += r.sent;
        std::printf("total: %lu messages sent, %lu sanitizer findings, %lu hangs, %lu daemon deaths, growth %s\n",
                    sent, fuzzer.findingCount(), fuzzer.hangCount(), fuzzer.deathCount(),
                    grew ? "BEYOND BOUND" : "within bound");
        const bool clean = fuzzer.findingCount() == 0 && fuzzer.hangCount() == 0 && fuzzer.deathCount() == 0 &&
                           !grew && alive && status == 0;
        testdb::resetDatabase(admin);
        return clean ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("fuzz_wire: %s\n", e.what());
        return 1;
    }
}
