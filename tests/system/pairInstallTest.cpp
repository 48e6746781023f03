// A redundant pair installed on two hosts exactly as docs/server.md ("A
// redundant pair") tells an operator, with the commands typed as written on
// the host the docs name, then used as a site uses it:
//
//   1. hosts A (10.213.81.1) and B (10.213.81.2), each name resolving to its
//      address, sshd on port 22 of each (tests/system/pairInstall.sh);
//   2. on A: ./scripts/run;
//   3. on B: var/ made when missing, A's var/secrets, the pair's key
//      pair var/pair_ed25519(.pub) and the pair's certificate authority
//      var/pair_ca.key and var/pair_ca.pem copied to it (0600), then
//      ./scripts/run;
//   4. on both: the other's ed25519 host key scanned, its fingerprint
//      compared with the one the other's run showed, then added to the
//      known-hosts file of the file root (a root login with the pair's key
//      then reaches the other host, its key checked strictly);
//   5. on B, then on A: scripts/feldrundadm setip -pip A -bip B (each
//      database lets the other host in), then on A:
//      scripts/feldrundadm db_synch;
//   6. ./scripts/run on A, then on B.
//
// Then: exactly one server active within 15 s of both running, in the
// documented order and in the reverse one, and each run names the role its
// server then answers; replication both ways (the standby read-only); a 5 s
// partition in which the standby is made active settles within 30 s of the
// heal and is logged; a 30 s partition with acknowledged writes on both
// sides settles within 30 s, and within 60 s every acknowledged write is in
// both databases, every table has the same figures on both (as the servers
// compare them) and the active server says the two agree; while both are
// active in that partition, db_replic_status on each host shows the role its
// server answers;
// db_synch succeeds three times beside both running servers; an
// unprivileged account on the standby's host holding every connection its
// address may hold on the active server keeps out neither the standby's link
// (its server killed and started again) nor an operator's hand-over.
//
// Each server's mode is sampled every 150 ms over TCP (18/1) on the
// loopback of its own host, so sampling goes on while the link is cut. Runs
// on host A (started by pairInstall.sh); host B is reached through the
// namespaces of a process there. Timings go to standard output.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mysql++.h>
#include <uds_connection.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "clientMessages.h"
#include "dbSession.h"
#include "fileTree.h"
#include "snmpTrapReceiver.h"
#include "msgGroup.h"
#include "msgUser.h"
#include "namespaceHost.h"
#include "linkSeal.h"
#include "otherAccount.h"
#include "pathRelay.h"
#include "wexlMsgHeader.h"

namespace {

using protoclient::Bytes;
using protoclient::Connection;
using protoclient::ReadResult;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr uint16_t kServerPort = 5062;  // inside each host's namespace
constexpr int kA = 0;
constexpr int kB = 1;
constexpr const char* kHostLetter[2] = {"A", "B"};

// One run of scripts/run (a build of what it starts included), and the tool's synch.
constexpr int kRunSeconds = 400;
constexpr int kToolSeconds = 300;
constexpr int kCommandSeconds = 60;

// The behaviour's bounds.
constexpr int kSettleAfterStartMs = 15000;
constexpr int kSettleAfterHealMs = 30000;
// A server restarted beside strangers holding its address's share on the
// other: its link is up within this of its start, its relayed alarm stored
// within this of the alarm.
constexpr int kLinkAgainMs = 10000;
constexpr int kWritesEverywhereMs = 60000;
// After settling: sampled this long, never two active, none active only for a moment.
constexpr int kStableMs = 5000;
constexpr int kMomentMs = 1000;
constexpr int kSampleEveryMs = 150;
// How long the link is cut, and how long the writers go on after the heal.
constexpr int kShortCutMs = 5000;
constexpr int kLongCutMs = 30000;
constexpr int kWritesAfterHealMs = 10000;
// Waits that are not behaviour under test: replication to start, a row to arrive.
constexpr int kReplicationStartMs = 30000;

// The writers' users: dispatchers (their passwords are digits only).
constexpr const char* kWriterPassword = "48291735";
constexpr uint8_t kDispatcherType = 3;
// Where the answer to a user's addition echoes the user's name.
constexpr size_t kUserNameAt = offsetof(AddModifyUserConfigMsg, user) + offsetof(WexlConfigUser, userName);
const char* const kWriterGroup = "pair install writers";
const char* const kBothActiveLine = "redundancy: both servers are active";

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string seconds(Clock::duration d)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << std::chrono::duration<double>(d).count() << " s";
    return text.str();
}

std::string modeName(int mode)
{
    switch (mode) {
    case 1:
        return "active";
    case 0:
        return "standby";
    case -1:
        return "no answer";
    default:
        return "mode " + std::to_string(mode);
    }
}

// The next frame of one of `wanted` (group, id) within `ms`; empty when none came.
Bytes nextOf(Connection& c, const std::vector<std::pair<uint8_t, uint8_t>>& wanted, int ms)
{
    const auto end = Clock::now() + Millis(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<Millis>(end - Clock::now()).count();
        if (left <= 0) return {};
        Bytes m;
        if (c.readFrame(m, static_cast<int>(left)) != ReadResult::Frame) return {};
        for (const auto& [group, id] : wanted)
            if (m.size() >= 2 && m[0] == group && m[1] == id) return m;
    }
}

Bytes nextOf(Connection& c, uint8_t group, uint8_t id, int ms) { return nextOf(c, {{group, id}}, ms); }

// The 18/0 mode change an administrator sends.
Bytes modeChange(uint8_t mode)
{
    Bytes body(12, 0);
    body[5] = mode;
    return protoclient::message(MSG_GROUP_SWITCH, 0, MSG_PEER_ACP, MSG_PEER_SERVER, body.data(), body.size());
}

uint32_t bigEndian32(const Bytes& m, size_t at)
{
    return at + 4 > m.size() ? 0
                             : (uint32_t(m[at]) << 24) | (uint32_t(m[at + 1]) << 16) | (uint32_t(m[at + 2]) << 8) |
                                   uint32_t(m[at + 3]);
}

// The rest of the first line of `text` that follows `marker`; "" when none does.
std::string lineAfter(const std::string& text, const std::string& marker)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const size_t from = at + marker.size();
    return text.substr(from, text.find('\n', from) - from);
}

// The milliseconds of the day of a log line ("YYYY-MM-DD HH:MM:SS.mmm ..."); -1 when it has no time.
long long lineMs(const std::string& line)
{
    int hours = 0, minutes = 0, secs = 0, ms = 0;
    if (line.size() < 23 || std::sscanf(line.c_str() + 11, "%2d:%2d:%2d.%3d", &hours, &minutes, &secs, &ms) != 4)
        return -1;
    return ((hours * 60LL + minutes) * 60 + secs) * 1000 + ms;
}

// The first "SHA256:..." word of `text`; "" when there is none.
std::string fingerprint(const std::string& text)
{
    const size_t at = text.find("SHA256:");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find_first_of(" \n", at) - at);
}

// --- the two hosts and what the harness passed ---

struct Setting {
    std::string root, build, addr[2], var[2], link;
    pid_t peerPid = 0;

    bool complete() const
    {
        return !root.empty() && !build.empty() && !addr[0].empty() && !addr[1].empty() && !var[0].empty() &&
               !var[1].empty() && !link.empty() && peerPid > 0;
    }
    // Beside each host's var/: the outputs of the commands run there.
    std::string folder(int h) const { return var[h].substr(0, var[h].find_last_of('/')); }
};

// --- the modes of both servers, sampled all along ---

struct Sample {
    Clock::time_point at;
    int mode[2];
};

bool oneActive(const Sample& s)
{
    return (s.mode[kA] == 1 && s.mode[kB] == 0) || (s.mode[kA] == 0 && s.mode[kB] == 1);
}
bool bothActive(const Sample& s) { return s.mode[kA] == 1 && s.mode[kB] == 1; }
bool noneActive(const Sample& s) { return s.mode[kA] != 1 && s.mode[kB] != 1; }

// The mode a server answers over TCP on its host's loopback: 1 active, 0
// standby, -1 no answer.
int modeOf(const NamespaceHost& host)
{
    int mode = -1;
    host.inNetwork([&] {
        Connection c = Connection::connectTo("127.0.0.1", kServerPort, 300);
        if (!c.open() || !c.sendFrame(protoclient::modeQuery())) return;
        const Bytes reply = nextOf(c, MSG_GROUP_SWITCH, 1, 1000);
        if (reply.size() == OMC_SITE_MODE_REPLY_LEN) mode = reply[13];
    });
    return mode;
}

class ModeWatch {
public:
    void start(const NamespaceHost* a, const NamespaceHost* b)
    {
        m_hosts[kA] = a;
        m_hosts[kB] = b;
        m_thread = std::thread([this] { loop(); });
    }
    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
    }
    ~ModeWatch() { stop(); }

    std::vector<Sample> between(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Sample> found;
        for (const Sample& s : m_samples)
            if (s.at >= from && s.at <= to) found.push_back(s);
        return found;
    }
    std::optional<Sample> latest() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_samples.empty()) return std::nullopt;
        return m_samples.back();
    }
    // The next sample taken after now.
    Sample fresh() const
    {
        const auto now = Clock::now();
        for (;;) {
            const std::optional<Sample> s = latest();
            if (s && s->at > now) return *s;
            std::this_thread::sleep_for(Millis(20));
        }
    }
    // The first sample from `from` on for which `holds` is true, waiting
    // until `from + ms` at most.
    std::optional<Sample> waitFor(const std::function<bool(const Sample&)>& holds, Clock::time_point from,
                                  int ms) const
    {
        const auto end = from + Millis(ms);
        for (;;) {
            const auto now = Clock::now();
            for (const Sample& s : between(from, end))
                if (holds(s)) return s;
            if (now > end) return std::nullopt;
            std::this_thread::sleep_for(Millis(50));
        }
    }
    // The changes of mode between `from` and `to`, one line each, times from `origin`.
    std::string timeline(Clock::time_point origin, Clock::time_point from, Clock::time_point to) const
    {
        std::ostringstream text;
        int last[2] = {-9, -9};
        size_t lines = 0;
        for (const Sample& s : between(from, to)) {
            if (s.mode[kA] == last[kA] && s.mode[kB] == last[kB]) continue;
            last[kA] = s.mode[kA];
            last[kB] = s.mode[kB];
            if (++lines > 120) {
                text << "  ...\n";
                break;
            }
            text << "  " << std::setw(7) << std::fixed << std::setprecision(2)
                 << std::chrono::duration<double>(s.at - origin).count() << " s  A " << std::setw(9)
                 << modeName(s.mode[kA]) << "  B " << modeName(s.mode[kB]) << "\n";
        }
        return text.str();
    }

private:
    void loop()
    {
        while (!m_stopping) {
            const auto began = Clock::now();
            Sample s{};
            s.mode[kA] = modeOf(*m_hosts[kA]);
            s.mode[kB] = modeOf(*m_hosts[kB]);
            s.at = Clock::now();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_samples.push_back(s);
            }
            const auto spent = Clock::now() - began;
            if (spent < Millis(kSampleEveryMs)) std::this_thread::sleep_for(Millis(kSampleEveryMs) - spent);
        }
    }

    const NamespaceHost* m_hosts[2] = {nullptr, nullptr};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Sample> m_samples;
};

// --- acknowledged writes from a logged-in administrator ---

struct Ack {
    std::string name;
    Clock::time_point at;
};

// Adds users one after another through the server of one host, each with a
// name of its own, and keeps those the server said it stored. A connection
// that fails or a request left unanswered is dropped and a new one logged in.
class Writer {
public:
    Writer(const NamespaceHost& host, std::string prefix, std::string password, uint32_t group)
        : m_host(host), m_prefix(std::move(prefix)), m_password(std::move(password)), m_group(group)
    {
    }
    void start()
    {
        m_thread = std::thread([this] { m_host.inNetwork([this] { loop(); }); });
    }
    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
    }
    ~Writer() { stop(); }

    // Read after stop().
    const std::vector<Ack>& acks() const { return m_acks; }
    std::string summary() const
    {
        std::ostringstream text;
        text << m_attempts << " sent, " << m_acks.size() << " acknowledged, " << m_unanswered << " unanswered, "
             << m_turnedAway << " turned away (18/3), " << m_logins << " logins (" << m_loginsRefused
             << " refused or unanswered)";
        for (const auto& [result, count] : m_refused) text << ", " << count << " refused with " << result;
        return text.str();
    }

private:
    void loop()
    {
        Connection c;
        unsigned sequence = 0;
        while (!m_stopping) {
            if (!c.open() || c.closed()) {
                c = Connection::connectTo("127.0.0.1", kServerPort, 1000);
                const bool sent = c.open() && c.sendFrame(protoclient::login(MSG_PEER_ACP, "admin", m_password));
                const Bytes login = sent ? nextOf(c, MSG_GROUP_USER_LOGON, 0, 5000) : Bytes{};
                if (login.size() <= protoclient::kLoginResultAt || login[protoclient::kLoginResultAt] != 0) {
                    if (c.open()) ++m_loginsRefused;
                    c.close();
                    std::this_thread::sleep_for(Millis(200));
                    continue;
                }
                ++m_logins;
            }
            std::ostringstream name;
            name << m_prefix << std::setw(5) << std::setfill('0') << ++sequence;
            ++m_attempts;
            if (!c.sendFrame(protoclient::userAdd(name.str(), kWriterPassword, kDispatcherType, m_group))) {
                c.close();
                continue;
            }
            const Bytes reply = nextOf(c, {{MSG_GROUP_USER_CONFIG, 0}, {MSG_GROUP_SWITCH, 3}}, 5000);
            if (reply.empty()) {
                // A late answer must not be taken for the next request's.
                ++m_unanswered;
                c.close();
                continue;
            }
            if (reply[0] == MSG_GROUP_SWITCH) {
                ++m_turnedAway;
            } else if (reply.size() > kUserNameAt) {
                const int result = static_cast<int8_t>(reply[protoclient::kUserAddResultAt]);
                const char* echo = reinterpret_cast<const char*>(reply.data()) + kUserNameAt;
                const size_t room = std::min<size_t>(USER_NAME_LEN, reply.size() - kUserNameAt);
                const std::string echoed(echo, strnlen(echo, room));
                if (result == 0 && echoed == name.str())
                    m_acks.push_back({name.str(), Clock::now()});
                else
                    ++m_refused[result];
            }
            std::this_thread::sleep_for(Millis(100));
        }
    }

    const NamespaceHost& m_host;
    std::string m_prefix, m_password;
    uint32_t m_group;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<Ack> m_acks;
    unsigned m_attempts = 0, m_unanswered = 0, m_turnedAway = 0, m_logins = 0, m_loginsRefused = 0;
    std::map<int, unsigned> m_refused;
};

// --- strangers holding an address's share of the other server's connections ---

// An unprivileged account on one host (nobody: it binds ordinary ports only)
// opens connections from that host's address to the other host's server
// until the server refuses the next one, as a local user of the peer host
// can. It keeps them: every 200 ms it opens as many as the server closed (its
// login time-out) and one more, so a connection the address frees (the
// link's, say) is taken at once. Its connections say nothing.
class Flood {
public:
    Flood(const NamespaceHost& from, std::string fromAddr, std::string toAddr, unsigned share)
        : m_host(from), m_from(std::move(fromAddr)), m_to(std::move(toAddr)), m_share(share)
    {
    }
    void start()
    {
        m_thread = std::thread([this] { m_host.inNetwork([this] { loop(); }); });
    }
    // Ends it: every connection closed.
    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
        for (const Held& h : m_held) close(h.fd);
        m_held.clear();
        m_heldCount = 0;
    }
    ~Flood() { stop(); }

    // The connections the server kept, as last looked at.
    unsigned held() const { return m_heldCount; }
    // Connections the server closed at once (refused), and those it closed later.
    unsigned refused() const { return m_refused; }
    unsigned lost() const { return m_lost; }
    std::string summary() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::ostringstream text;
        text << "nobody on " << m_host.name() << " holds " << m_heldCount << " connections to " << m_to
             << " (the share is " << m_share << "); " << m_refused << " refused at once, " << m_lost
             << " closed later and opened again";
        if (!m_why.empty()) text << "; the last failure: " << m_why;
        return text.str();
    }

private:
    struct Held {
        int fd;
        Clock::time_point at;
    };
    // A connection closed within this time of its opening was refused.
    static constexpr int kRefusedWithinMs = 5000;

    void loop()
    {
        while (!m_stopping) {
            // Up to the share and one more; more while others from this
            // address hold some of it.
            open(m_held.size() < m_share ? m_share - m_held.size() + 1 : 1);
            std::this_thread::sleep_for(Millis(200));
            sweep();
        }
    }
    void open(size_t count)
    {
        std::string why;
        const std::vector<int> fds =
            testaccount::connectManyAs(testaccount::kNobody, testaccount::kNogroup, m_to, kServerPort, m_from, count,
                                       why);
        const auto now = Clock::now();
        for (const int fd : fds) m_held.push_back({fd, now});
        if (fds.size() < count) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_why = why;
        }
    }
    // Closes here what the server closed.
    void sweep()
    {
        const auto now = Clock::now();
        std::vector<Held> kept;
        kept.reserve(m_held.size());
        for (const Held& h : m_held) {
            char bytes[256];
            const ssize_t n = recv(h.fd, bytes, sizeof(bytes), MSG_DONTWAIT);
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
                kept.push_back(h);
                continue;
            }
            close(h.fd);
            if (now - h.at < Millis(kRefusedWithinMs)) {
                ++m_refused;
            } else {
                ++m_lost;
            }
        }
        m_held.swap(kept);
        m_heldCount = static_cast<unsigned>(m_held.size());
    }

    const NamespaceHost& m_host;
    const std::string m_from, m_to;
    const unsigned m_share;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<Held> m_held;  // the loop's own
    std::atomic<unsigned> m_heldCount{0}, m_refused{0}, m_lost{0};
    mutable std::mutex m_mutex;
    std::string m_why;
};

// --- what every test of the suite shares: the hosts, the sampler, the installation ---

struct Shared {
    Setting setting;
    std::unique_ptr<NamespaceHost> host[2];
    ModeWatch watch;
    std::map<std::string, std::string> secrets;
    bool installed = false;
    int commands = 0;
};

Shared* g_shared = nullptr;

class PairInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        g_shared = new Shared;
        Setting& s = g_shared->setting;
        s.root = env("FELDRUND_PAIR_INSTALL_ROOT");
        s.build = env("FELDRUND_PAIR_INSTALL_BUILD");
        s.addr[kA] = env("FELDRUND_PAIR_INSTALL_ADDR_A");
        s.addr[kB] = env("FELDRUND_PAIR_INSTALL_ADDR_B");
        s.var[kA] = env("FELDRUND_PAIR_INSTALL_VAR_A");
        s.var[kB] = env("FELDRUND_PAIR_INSTALL_VAR_B");
        s.link = env("FELDRUND_PAIR_INSTALL_LINK");
        s.peerPid = static_cast<pid_t>(std::atol(env("FELDRUND_PAIR_INSTALL_PEER_PID").c_str()));
        if (!s.complete()) return;
        // The commands as an operator types them: scripts/run with the test's
        // build folder (already built), var/ and the default port of the host.
        setenv("FELDRUND_BUILD_DIR", s.build.c_str(), 1);
        for (const char* moved : {"MYSQL_TCP_PORT", "FELDRUND_ROOT", "FELDRUND_VAR_DIR", "FELDRUND_FOREGROUND"})
            unsetenv(moved);
        g_shared->host[kA] = std::make_unique<NamespaceHost>(NamespaceHost::own("A"));
        g_shared->host[kB] = std::make_unique<NamespaceHost>(NamespaceHost::of("B", s.peerPid));
        g_shared->watch.start(g_shared->host[kA].get(), g_shared->host[kB].get());
    }
    static void TearDownTestSuite()
    {
        if (g_shared == nullptr) return;
        g_shared->watch.stop();
        delete g_shared;
        g_shared = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(g_shared != nullptr && g_shared->setting.complete())
            << "run through tests/system/pairInstall.sh (ctest -R PairInstall)";
        m_began = Clock::now();
    }

    void TearDown() override
    {
        if (g_shared == nullptr || !g_shared->setting.complete()) return;
        // Whatever happened, the link is up again.
        if (m_cut) linkUp();
        if (HasFailure()) std::cout << evidence();
    }

    const Setting& setting() const { return g_shared->setting; }
    const NamespaceHost& host(int h) const { return *g_shared->host[h]; }
    ModeWatch& watch() { return g_shared->watch; }
    bool installed() const { return g_shared->installed; }

    // A command typed in the project folder of host `h`.
    NamespaceHost::Outcome type(int h, const std::string& command, int timeoutSeconds = kCommandSeconds,
                                const std::string& input = "")
    {
        const std::string output =
            setting().folder(h) + "/command-" + std::to_string(++g_shared->commands) + ".out";
        const auto began = Clock::now();
        NamespaceHost::Outcome outcome = host(h).shell(setting().root, command, output, timeoutSeconds, input);
        std::cout << "[host " << kHostLetter[h] << "] # " << command << "   (status " << outcome.status << ", "
                  << seconds(Clock::now() - began) << ")" << std::endl;
        return outcome;
    }

    std::string logOf(int h) const { return testfs::content(setting().var[h] + "/feldrund.log"); }
    // How often `text` occurs in host h's log.
    size_t occurrences(int h, const std::string& text) const
    {
        const std::string log = logOf(h);
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // The lines of host h's server that say its link to the other is up.
    size_t linkUpLines(int h) const
    {
        return occurrences(h, "redundancy: the link to the peer server " + setting().addr[1 - h] +
                                  " is up (both proved the pair's link key; its frames are sealed)");
    }
    // A standby relays its alarms to the active server over its link: an
    // administrator's login on host h raises one ("... User <admin> logged
    // in"); loginAlarms(h) counts those stored in host h's database.
    void adminLoginAlarm(int h)
    {
        host(h).inNetwork([&] {
            std::string reason;
            Connection acp = adminSession(&reason);
            std::this_thread::sleep_for(Millis(300));
        });
    }
    long loginAlarms(int h) const
    {
        return std::atol(
            scalar(h, "select count(*) from wexl_alarms where alarm_description like '%User <admin> logged in%'")
                .c_str());
    }
    static bool waitUntil(const std::function<bool()>& done, int ms)
    {
        const auto end = Clock::now() + Millis(ms);
        while (Clock::now() < end && !done()) std::this_thread::sleep_for(Millis(100));
        return done();
    }

    // The tails of both logs, both replicas' status and the modes sampled
    // during the test.
    std::string evidence()
    {
        std::ostringstream text;
        for (int h : {kA, kB}) {
            text << "\n--- host " << kHostLetter[h] << ": last lines of var/feldrund.log ---\n"
                 << testfs::lastLines(logOf(h), 40);
            text << "--- host " << kHostLetter[h] << ": show slave status ---\n" << slaveStatusText(h);
        }
        if (!installed())
            for (int h : {kA, kB})
                text << "--- host " << kHostLetter[h] << ": sshd's log ---\n"
                     << testfs::lastLines(testfs::content(setting().folder(h) + "/sshd.log"), 20);
        text << "--- modes sampled during the test (changes only; seconds from its start) ---\n"
             << watch().timeline(m_began, m_began, Clock::now());
        return text.str();
    }

    // --- the databases, as root over each host's own socket ---

    std::string socketOf(int h) const { return setting().var[h] + "/mariadb/mysqld.sock"; }

    // Rows of `sql` on host h's database; on failure `error` says why.
    mysqlpp::StoreQueryResult query(int h, const std::string& sql, std::string* error = nullptr) const
    {
        try {
            mysqlpp::UnixDomainSocketConnection db;
            db.connect(socketOf(h).c_str(), "wexl", "root", "");
            mysqlpp::Query q = db.query(sql);
            return q.store();
        } catch (const std::exception& e) {
            if (error) *error = e.what();
            return {};
        }
    }
    std::string scalar(int h, const std::string& sql) const
    {
        std::string error;
        const mysqlpp::StoreQueryResult rows = query(h, sql, &error);
        if (!error.empty()) return "<database error: " + error + ">";
        if (rows.empty()) return "<no row>";
        return std::string(rows[0][0].data(), rows[0][0].length());
    }
    std::map<std::string, std::string> slaveStatus(int h) const
    {
        std::map<std::string, std::string> fields;
        const mysqlpp::StoreQueryResult rows = query(h, "show slave status");
        if (rows.empty()) return fields;
        for (size_t i = 0; i < rows.num_fields(); ++i)
            fields[rows.field_name(i)] = std::string(rows[0][i].data(), rows[0][i].length());
        return fields;
    }
    std::string slaveStatusText(int h) const
    {
        std::string error;
        const mysqlpp::StoreQueryResult rows = query(h, "show slave status", &error);
        if (!error.empty()) return "<database error: " + error + ">\n";
        if (rows.empty()) return "<no replica configured>\n";
        std::ostringstream text;
        for (size_t i = 0; i < rows.num_fields(); ++i)
            text << std::setw(30) << rows.field_name(i) << ": " << std::string(rows[0][i].data(), rows[0][i].length())
                 << "\n";
        return text.str();
    }
    std::set<std::string> writerNames(int h) const
    {
        std::set<std::string> names;
        for (const mysqlpp::Row& row : query(h, "select user_name from user where user_name like 'pw%'"))
            names.insert(std::string(row[0].data(), row[0].length()));
        return names;
    }
    // CHECKSUM TABLE of every base table of wexl (as host A has them) on host h.
    std::map<std::string, std::string> checksums(int h, const std::vector<std::string>& tables) const
    {
        std::map<std::string, std::string> sums;
        std::string list;
        for (const std::string& t : tables) list += (list.empty() ? "" : ", ") + std::string("wexl.`") + t + "`";
        std::string error;
        const mysqlpp::StoreQueryResult rows = query(h, "checksum table " + list, &error);
        if (!error.empty()) {
            sums["<error>"] = error;
            return sums;
        }
        for (const mysqlpp::Row& row : rows)
            sums[std::string(row[0].data(), row[0].length())] =
                row[1].is_null() ? "NULL" : std::string(row[1].data(), row[1].length());
        return sums;
    }
    // The rows of a table of wexl on host h, each as its columns' texts
    // joined by tabs (NULL as \N), invisible and generated columns included.
    std::multiset<std::string> rowsOf(int h, const std::string& table) const
    {
        std::string columns;
        for (const mysqlpp::Row& row : query(h, "select column_name from information_schema.columns where "
                                                "table_schema='wexl' and table_name='" +
                                                    table + "' order by ordinal_position"))
            columns += (columns.empty() ? "`" : ", `") + std::string(row[0].data(), row[0].length()) + "`";
        std::multiset<std::string> rows;
        if (columns.empty()) return rows;
        for (const mysqlpp::Row& row : query(h, "select " + columns + " from wexl.`" + table + "`")) {
            std::string text;
            for (size_t i = 0; i < row.size(); ++i) {
                if (i > 0) text += '\t';
                text += row[i].is_null() ? std::string("\\N") : std::string(row[i].data(), row[i].length());
            }
            rows.insert(text);
        }
        return rows;
    }
    // How a table differs between the two databases: the rows only one side
    // holds (a few of them), or else its two definitions.
    std::string rowDifference(const std::string& qualified) const
    {
        const std::string table = qualified.substr(qualified.find('.') + 1);
        const std::multiset<std::string> rows[2] = {rowsOf(kA, table), rowsOf(kB, table)};
        std::ostringstream text;
        text << " (" << rows[kA].size() << " rows on A, " << rows[kB].size() << " on B)";
        bool any = false;
        for (int h : {kA, kB}) {
            std::vector<std::string> only;
            std::set_difference(rows[h].begin(), rows[h].end(), rows[1 - h].begin(), rows[1 - h].end(),
                                std::back_inserter(only));
            if (only.empty()) continue;
            any = true;
            text << "\n    " << only.size() << " rows only on " << kHostLetter[h] << ", e.g.:";
            for (size_t i = 0; i < only.size() && i < 5; ++i) text << "\n      " << only[i].substr(0, 240);
        }
        if (any) return text.str();
        text << "\n    the same rows on both, every column included";
        const std::string sql = "show create table wexl.`" + table + "`";
        mysqlpp::StoreQueryResult definition[2] = {query(kA, sql), query(kB, sql)};
        std::string created[2];
        for (int h : {kA, kB})
            if (!definition[h].empty() && definition[h][0].size() > 1)
                created[h] = std::string(definition[h][0][1].data(), definition[h][0][1].length());
        if (created[kA] == created[kB])
            text << "; the same definition on both";
        else
            text << "; the definitions differ:\n    A: " << created[kA] << "\n    B: " << created[kB];
        return text.str();
    }
    std::vector<std::string> baseTables() const
    {
        std::vector<std::string> tables;
        for (const mysqlpp::Row& row : query(kA, "select table_name from information_schema.tables where "
                                                 "table_schema='wexl' and table_type='BASE TABLE' order by 1"))
            tables.emplace_back(row[0].data(), row[0].length());
        return tables;
    }

    // --- the link between the hosts ---

    bool linkDown()
    {
        m_cut = true;
        return type(kA, "ip link set dev " + setting().link + " down").status == 0;
    }
    bool linkUp() { return type(kA, "ip link set dev " + setting().link + " up").status == 0; }

    // --- an administrator at an ACP ---

    // Logs in as "admin" on host h's server: the connection, open only when accepted.
    Connection adminSession(std::string* why) const
    {
        Connection c = Connection::connectTo("127.0.0.1", kServerPort, 2000);
        if (!c.open()) {
            *why = "no connection to port 5062";
            return c;
        }
        const std::string& password = g_shared->secrets["ADMIN_LOGIN_PASSWORD"];
        if (!c.sendFrame(protoclient::login(MSG_PEER_ACP, "admin", password))) {
            *why = "the login could not be sent";
            c.close();
            return c;
        }
        const Bytes reply = nextOf(c, MSG_GROUP_USER_LOGON, 0, 10000);
        if (reply.size() <= protoclient::kLoginResultAt) {
            *why = "no 12/0 answer to the login";
            c.close();
        } else if (reply[protoclient::kLoginResultAt] != 0) {
            *why = "login refused with " + std::to_string(static_cast<int8_t>(reply[protoclient::kLoginResultAt]));
            c.close();
        }
        return c;
    }
    // The administrator asks host h's server to become active (18/0); the
    // result byte of its answer, or why there is none.
    std::string makeActive(int h) { return changeMode(h, 1); }
    // The same for any mode: 1 active, 0 standby.
    std::string changeMode(int h, uint8_t mode)
    {
        std::string answer;
        host(h).inNetwork([&] {
            std::string why;
            Connection acp = adminSession(&why);
            if (!acp.open()) {
                answer = why;
                return;
            }
            if (!acp.sendFrame(modeChange(mode))) {
                answer = "the mode change could not be sent";
                return;
            }
            const Bytes reply = nextOf(acp, MSG_GROUP_SWITCH, 0, 10000);
            answer = reply.size() >= 20 ? std::to_string(static_cast<int8_t>(reply[19])) : "no 18/0 answer";
        });
        return answer;
    }
    // A group added by the administrator on host h's server; 0 and `why` when it was not stored.
    uint32_t addGroup(int h, const std::string& name, std::string* why)
    {
        uint32_t group = 0;
        host(h).inNetwork([&] {
            Connection acp = adminSession(why);
            if (!acp.open()) return;
            if (!acp.sendFrame(protoclient::groupAdd(name))) {
                *why = "the group could not be sent";
                return;
            }
            const Bytes reply = nextOf(acp, MSG_GROUP_CONFIG_WEXL_SYS, 19, 10000);
            const size_t result = offsetof(AddRemoveGroupConfigMsg, result);
            const size_t stored = offsetof(AddRemoveGroupConfigMsg, stored);
            if (reply.size() != sizeof(AddRemoveGroupConfigMsg)) {
                *why = "no 15/19 answer";
            } else if (reply[result] != 0 || reply[stored] != 1) {
                *why = "result " + std::to_string(static_cast<int8_t>(reply[result])) + ", stored " +
                       std::to_string(reply[stored]);
            } else {
                group = bigEndian32(reply, offsetof(AddRemoveGroupConfigMsg, groupId));
            }
        });
        return group;
    }

    // --- settling ---

    // Waits for exactly one active server from `from` on, within `ms`;
    // prints the timing as `what`. The sample in which it was reached.
    std::optional<Sample> settle(Clock::time_point from, int ms, const std::string& what)
    {
        const std::optional<Sample> settled = watch().waitFor(oneActive, from, ms);
        if (settled)
            std::cout << "TIMING " << what << ": exactly one server active (" << (settled->mode[kA] == 1 ? "A" : "B")
                      << ") " << seconds(settled->at - from) << " after " << (m_healed ? "the heal" : "both ran")
                      << std::endl;
        else
            std::cout << "TIMING " << what << ": no single active server within " << ms / 1000 << " s" << std::endl;
        return settled;
    }
    // From a settled sample on, kStableMs more: never both active, none
    // active no longer than a moment, and exactly one active at the end.
    void expectStable(const Sample& settled, const std::string& what)
    {
        const auto end = settled.at + Millis(kStableMs);
        std::this_thread::sleep_for(end - Clock::now() + Millis(kSampleEveryMs * 2));
        const std::vector<Sample> samples = watch().between(settled.at, end);
        int both = 0;
        Clock::duration longestNone{}, none{};
        std::optional<Clock::time_point> noneSince;
        for (const Sample& s : samples) {
            if (bothActive(s)) ++both;
            if (noneActive(s)) {
                if (!noneSince) noneSince = s.at;
                none = s.at - *noneSince;
                longestNone = std::max(longestNone, none);
            } else {
                noneSince.reset();
            }
        }
        const std::string modes = watch().timeline(settled.at, settled.at, end);
        EXPECT_EQ(both, 0) << what << ": samples with both servers active after settling\n" << modes;
        EXPECT_LE(std::chrono::duration_cast<Millis>(longestNone).count(), kMomentMs)
            << what << ": no server active for " << seconds(longestNone) << " after settling\n"
            << modes;
        EXPECT_TRUE(!samples.empty() && oneActive(samples.back()))
            << what << ": not exactly one active " << kStableMs / 1000 << " s after settling\n"
            << modes;
    }

    // The role the closing lines of a scripts/run name ("active", "standby", ...); "" when none.
    static std::string printedRole(const std::string& output)
    {
        const size_t at = output.rfind(", role ");
        if (at == std::string::npos) return "";
        const size_t from = at + 7;
        return output.substr(from, output.find_first_of(" \n", from) - from);
    }

    // ./scripts/run on `first`, then on `second`; exactly one active within
    // 15 s of both running, stable, and each run's printed role the mode its
    // server answers afterwards.
    void startInOrder(int first, int second, const std::string& what)
    {
        std::string role[2];
        for (int h : {first, second}) {
            const NamespaceHost::Outcome run = type(h, "./scripts/run", kRunSeconds);
            EXPECT_EQ(run.status, 0) << what << ", host " << kHostLetter[h] << ":\n" << run.output;
            role[h] = printedRole(run.output);
            std::cout << "  host " << kHostLetter[h] << "'s run says: role " << (role[h].empty() ? "(none)" : role[h])
                      << std::endl;
            EXPECT_FALSE(role[h].empty()) << what << ": the closing lines of host " << kHostLetter[h]
                                          << "'s run name no role:\n"
                                          << testfs::lastLines(run.output, 10);
        }
        const auto both = Clock::now();
        m_healed = false;
        const std::optional<Sample> settled = settle(both, kSettleAfterStartMs, what);
        EXPECT_TRUE(settled) << what << ": not exactly one active within " << kSettleAfterStartMs / 1000
                             << " s of both running\n"
                             << watch().timeline(both, both - Millis(2000), Clock::now());
        if (!settled) return;
        expectStable(*settled, what);
        const Sample now = watch().fresh();
        for (int h : {kA, kB}) {
            if (role[h].empty()) continue;
            EXPECT_EQ(role[h], modeName(now.mode[h]))
                << what << ": host " << kHostLetter[h] << "'s run said \"role " << role[h]
                << "\", its server answers " << modeName(now.mode[h]);
        }
    }

    Clock::time_point m_began;
    bool m_cut = false;
    bool m_healed = false;
};

#define REQUIRE_INSTALLED() \
    if (!installed()) GTEST_SKIP() << "the pair was not installed (see InstallsAsAnOperatorDoes)"

TEST_F(PairInstall, InstallsAsAnOperatorDoes)
{
    // 2. On A.
    const NamespaceHost::Outcome runA = type(kA, "./scripts/run", kRunSeconds);
    ASSERT_EQ(runA.status, 0) << runA.output;
    const std::string secrets = testfs::content(setting().var[kA] + "/secrets");
    g_shared->secrets = testfs::keyValues(secrets);
    ASSERT_FALSE(g_shared->secrets["ADMIN_LOGIN_PASSWORD"].empty()) << "var/secrets of A";
    ASSERT_FALSE(g_shared->secrets["SYSTEM_USER_PASSWORD"].empty()) << "var/secrets of A";

    // 3. On B: A's secrets, the pair's key pair and certificate authority before B's first run
    // (var/ is not in a fresh checkout).
    const NamespaceHost::Outcome folder = type(kB, "[ -d var ] || mkdir -m 700 var");
    ASSERT_EQ(folder.status, 0) << folder.output;
    std::map<std::string, std::string> copied;
    for (const std::string name : {"secrets", "pair_ed25519", "pair_ed25519.pub", "pair_ca.key", "pair_ca.pem"}) {
        copied[name] = testfs::content(setting().var[kA] + "/" + name);
        ASSERT_FALSE(copied[name].empty()) << "var/" << name << " of A";
        const NamespaceHost::Outcome copy = type(
            kB, "umask 077 && cat > var/" + name + " && chmod 600 var/" + name, kCommandSeconds, copied[name]);
        ASSERT_EQ(copy.status, 0) << copy.output;
    }
    const NamespaceHost::Outcome runB = type(kB, "./scripts/run", kRunSeconds);
    ASSERT_EQ(runB.status, 0) << runB.output;
    for (const auto& [name, text] : copied) {
        EXPECT_EQ(testfs::content(setting().var[kB] + "/" + name), text) << "B's run kept A's var/" << name;
        struct stat st{};
        ASSERT_EQ(stat((setting().var[kB] + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }

    // 4. On both: the other's host key, its fingerprint compared with the
    // one the other's run showed, into the known-hosts file.
    const std::string knownHosts = "var/root/opt/Calvorin/tpw2600/feldrund/ssh/known_hosts";
    const std::string runOutput[2] = {runA.output, runB.output};
    for (int h : {kA, kB}) {
        const int other = 1 - h;
        const NamespaceHost::Outcome scan =
            type(h, "ssh-keyscan -t ed25519 " + setting().addr[other] + " >var/peer_host_key");
        ASSERT_EQ(scan.status, 0) << scan.output;
        const NamespaceHost::Outcome print = type(h, "ssh-keygen -lf var/peer_host_key");
        ASSERT_EQ(print.status, 0) << print.output;
        const std::string shown = fingerprint(print.output);
        ASSERT_FALSE(shown.empty()) << print.output;
        const std::string announced = fingerprint(lineAfter(runOutput[other], "this host's ssh host key: "));
        ASSERT_EQ(shown, announced) << "host " << kHostLetter[other] << "'s run showed:\n" << runOutput[other];
        const NamespaceHost::Outcome add = type(h, "cat var/peer_host_key >>" + knownHosts);
        ASSERT_EQ(add.status, 0) << add.output;
    }
    // 5. On B, then on A: both sites, each database letting the other host
    // in; then on A the copy to B and replication both ways.
    for (int h : {kB, kA}) {
        const NamespaceHost::Outcome setip =
            type(h, "scripts/feldrundadm setip -pip " + setting().addr[kA] + " -bip " + setting().addr[kB]);
        ASSERT_EQ(setip.status, 0) << setip.output;
        EXPECT_NE(setip.output.find("lets wexladmin and replicuser in from this host and the peer server " +
                                    setting().addr[1 - h]),
                  std::string::npos)
            << setip.output;
    }
    // Then a run on each: its database listens on the site address now, and
    // the pair's key is authorized from the peer only.
    for (int h : {kB, kA}) {
        const NamespaceHost::Outcome run = type(h, "./scripts/run", kRunSeconds);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("authorized for root from " + setting().addr[1 - h] + " only"), std::string::npos)
            << run.output;
        const NamespaceHost::Outcome keys = type(h, "grep -c 'restrict,from=\"" + setting().addr[1 - h] +
                                                        "\" ssh-ed25519 .* feldrund-pair$' /root/.ssh/authorized_keys");
        EXPECT_EQ(keys.output, "1\n") << "host " << kHostLetter[h];
    }
    // The contract with the server and the tool: root, the installed key
    // pair, the host key checked strictly against that file; from the peer
    // only (a host's own login with the key, from its own address, is refused).
    for (int h : {kA, kB}) {
        const std::string keys = "var/root/opt/Calvorin/tpw2600/feldrund/ssh";
        const NamespaceHost::Outcome login = type(
            h, "ssh -n -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + keys +
                   "/known_hosts -o GlobalKnownHostsFile=/dev/null -o IdentitiesOnly=yes -i " + keys +
                   "/id_ed25519 root@" + setting().addr[1 - h] + " hostname");
        EXPECT_EQ(login.status, 0) << login.output;
        EXPECT_NE(login.output.find(h == kA ? "feldrund-host-b" : "feldrund-host-a"), std::string::npos)
            << login.output;
        const NamespaceHost::Outcome own = type(
            h, "ssh-keyscan -t ed25519 " + setting().addr[h] + " >var/own_host_key 2>/dev/null; ssh -n -o BatchMode=yes "
                   "-o StrictHostKeyChecking=yes -o UserKnownHostsFile=var/own_host_key -o GlobalKnownHostsFile=/dev/null "
                   "-o IdentitiesOnly=yes -i " + keys + "/id_ed25519 root@" + setting().addr[h] + " hostname");
        EXPECT_NE(own.status, 0) << "the pair's key let root in from " << setting().addr[h] << ":\n" << own.output;
    }

    const NamespaceHost::Outcome synch = type(kA, "scripts/feldrundadm db_synch", kToolSeconds);
    std::cout << synch.output;
    ASSERT_EQ(synch.status, 0) << synch.output;
    g_shared->installed = true;
}

TEST_F(PairInstall, FormsOneActiveInEitherStartOrder)
{
    REQUIRE_INSTALLED();
    // 6. As documented: A, then B. Then the other way round.
    startInOrder(kA, kB, "documented order (A, then B)");
    startInOrder(kB, kA, "reverse order (B, then A)");
}

TEST_F(PairInstall, ReplicatesBothWays)
{
    REQUIRE_INSTALLED();
    const std::optional<Sample> settled = watch().waitFor(oneActive, Clock::now(), kSettleAfterStartMs);
    ASSERT_TRUE(settled) << "no single active server to start from";
    const int active = settled->mode[kA] == 1 ? kA : kB;

    // Each database a replica of the other, both threads running.
    for (int h : {kA, kB}) {
        const int other = 1 - h;
        const auto end = Clock::now() + Millis(kReplicationStartMs);
        std::map<std::string, std::string> status = slaveStatus(h);
        while (Clock::now() < end && !(status["Master_Host"] == setting().addr[other] &&
                                       status["Slave_IO_Running"] == "Yes" && status["Slave_SQL_Running"] == "Yes")) {
            std::this_thread::sleep_for(Millis(500));
            status = slaveStatus(h);
        }
        EXPECT_EQ(status["Master_Host"], setting().addr[other]) << "host " << kHostLetter[h] << "'s source";
        EXPECT_EQ(status["Slave_IO_Running"], "Yes") << "host " << kHostLetter[h] << ": " << status["Last_IO_Error"];
        EXPECT_EQ(status["Slave_SQL_Running"], "Yes")
            << "host " << kHostLetter[h] << ": " << status["Last_SQL_Error"];
        // Over TLS, the source's certificate checked against the pair's authority.
        EXPECT_EQ(status["Master_SSL_Allowed"], "Yes") << "host " << kHostLetter[h];
        EXPECT_EQ(status["Master_SSL_Verify_Server_Cert"], "Yes") << "host " << kHostLetter[h];
        EXPECT_EQ(status["Master_SSL_CA_File"], scalar(h, "select @@global.ssl_ca")) << "host " << kHostLetter[h];
        // The live tables of each server's own sessions stay its own.
        EXPECT_TRUE(wexldb::filtersOwnSessions(status["Replicate_Ignore_Table"]))
            << "host " << kHostLetter[h] << ": " << status["Replicate_Ignore_Table"];
    }
    // The standby's database is read-only, the active one's is not.
    const std::string readOnly = "select @@global.read_only";
    const auto end = Clock::now() + Millis(10000);
    while (Clock::now() < end && !(scalar(active, readOnly) == "0" && scalar(1 - active, readOnly) == "1"))
        std::this_thread::sleep_for(Millis(500));
    EXPECT_EQ(scalar(active, readOnly), "0") << "the active server's database (" << kHostLetter[active] << ")";
    EXPECT_EQ(scalar(1 - active, readOnly), "1") << "the standby's database (" << kHostLetter[1 - active] << ")";
}

TEST_F(PairInstall, SettlesAfterAShortPartition)
{
    REQUIRE_INSTALLED();
    const std::optional<Sample> start = watch().waitFor(oneActive, Clock::now(), kSettleAfterHealMs);
    ASSERT_TRUE(start) << "no single active server to start from";
    const int standby = start->mode[kA] == 0 ? kA : kB;
    size_t logFrom[2];
    for (int h : {kA, kB}) logFrom[h] = logOf(h).size();

    const auto cut = Clock::now();
    ASSERT_TRUE(linkDown());
    const std::string made = makeActive(standby);
    EXPECT_EQ(made, "0") << "the 18/0 to host " << kHostLetter[standby] << " (standby) while the link is cut";
    std::this_thread::sleep_for(cut + Millis(kShortCutMs) - Clock::now());
    ASSERT_TRUE(linkUp());
    const auto healed = Clock::now();
    m_healed = true;
    std::cout << "modes while the link was cut (" << kShortCutMs / 1000 << " s, host " << kHostLetter[standby]
              << " made active):\n"
              << watch().timeline(cut, cut, healed);

    const std::optional<Sample> settled = settle(healed, kSettleAfterHealMs, "short partition");
    EXPECT_TRUE(settled) << "not exactly one active within " << kSettleAfterHealMs / 1000 << " s of the heal\n"
                         << watch().timeline(cut, cut, Clock::now());
    if (settled) expectStable(*settled, "short partition");

    // One of the two logs says that both were active.
    std::string line;
    const auto end = healed + Millis(kSettleAfterHealMs);
    for (;;) {
        for (int h : {kA, kB}) {
            const std::string log = logOf(h);
            const std::string fresh = log.size() >= logFrom[h] ? log.substr(logFrom[h]) : log;
            std::istringstream lines(fresh);
            std::string l;
            while (line.empty() && std::getline(lines, l)) {
                // "date time [thread] text", the text perhaps a critical line's.
                const size_t at = l.find(kBothActiveLine);
                if (at != std::string::npos && at >= 2 &&
                    (l.compare(at - 2, 2, "] ") == 0 || l.compare(at - 2, 2, ": ") == 0))
                    line = std::string("host ") + kHostLetter[h] + ": " + l;
            }
        }
        if (!line.empty() || Clock::now() > end) break;
        std::this_thread::sleep_for(Millis(500));
    }
    EXPECT_FALSE(line.empty()) << "no line starting \"" << kBothActiveLine << "\" in either log since the cut";
    if (!line.empty()) std::cout << "logged: " << line << std::endl;
}

TEST_F(PairInstall, KeepsEveryAcknowledgedWriteAcrossALongPartition)
{
    REQUIRE_INSTALLED();
    const std::optional<Sample> start = watch().waitFor(oneActive, Clock::now(), kSettleAfterHealMs);
    ASSERT_TRUE(start) << "no single active server to start from";
    const int active = start->mode[kA] == 1 ? kA : kB;
    const int standby = 1 - active;

    // The writers' group, added on the active server and replicated to the other.
    std::string why;
    const uint32_t group = addGroup(active, kWriterGroup, &why);
    ASSERT_NE(group, 0u) << "the writers' group on host " << kHostLetter[active] << ": " << why;
    const std::string groupRow = "select count(*) from wexl_group where group_id=" + std::to_string(group);
    const auto replicated = Clock::now() + Millis(kReplicationStartMs);
    while (Clock::now() < replicated && scalar(standby, groupRow) != "1") std::this_thread::sleep_for(Millis(200));
    ASSERT_EQ(scalar(standby, groupRow), "1") << "the writers' group did not reach host " << kHostLetter[standby];

    // The cut: both sides written all along, the standby made active.
    const std::string& password = g_shared->secrets["ADMIN_LOGIN_PASSWORD"];
    Writer writer[2] = {Writer(host(kA), "pwa", password, group), Writer(host(kB), "pwb", password, group)};
    const auto cut = Clock::now();
    ASSERT_TRUE(linkDown());
    for (Writer& w : writer) w.start();
    const std::string made = makeActive(standby);
    EXPECT_EQ(made, "0") << "the 18/0 to host " << kHostLetter[standby] << " (standby) while the link is cut";
    // Both servers active: the tool on each host shows the role its server
    // answers, whatever its database records, and says when the two differ.
    const auto split = watch().waitFor(bothActive, cut, kLongCutMs - 5000);
    EXPECT_TRUE(split) << "both servers active while the link is cut\n" << watch().timeline(cut, cut, Clock::now());
    for (int h : {kA, kB}) {
        if (!split) break;
        const NamespaceHost::Outcome status = type(h, "scripts/feldrundadm db_replic_status");
        EXPECT_EQ(status.status, 0) << status.output;
        EXPECT_NE(status.output.find("\nrunning role: active (as the server on this host answers now)\n"),
                  std::string::npos)
            << "host " << kHostLetter[h] << ":\n" << status.output;
        EXPECT_EQ(status.output.find("\nrole: standby (") != std::string::npos,
                  status.output.find("\nThe server on this host runs as active, not as the server sites record it "
                                     "(standby)\n") != std::string::npos)
            << "host " << kHostLetter[h] << ":\n" << status.output;
        EXPECT_NE(status.output.find("\nread_only: "), std::string::npos) << status.output;
    }
    std::this_thread::sleep_for(cut + Millis(kLongCutMs) - Clock::now());
    ASSERT_TRUE(linkUp());
    const auto healed = Clock::now();
    m_healed = true;
    std::cout << "modes while the link was cut (" << kLongCutMs / 1000 << " s, host " << kHostLetter[standby]
              << " made active):\n"
              << watch().timeline(cut, cut, healed);

    const std::optional<Sample> settled = settle(healed, kSettleAfterHealMs, "long partition");
    EXPECT_TRUE(settled) << "not exactly one active within " << kSettleAfterHealMs / 1000 << " s of the heal\n"
                         << watch().timeline(cut, cut, Clock::now());
    std::this_thread::sleep_for(healed + Millis(kWritesAfterHealMs) - Clock::now());
    for (Writer& w : writer) w.stop();
    if (settled) expectStable(*settled, "long partition");

    std::map<std::string, int> writtenOn;
    for (int h : {kA, kB}) {
        size_t duringCut = 0;
        for (const Ack& a : writer[h].acks()) {
            writtenOn[a.name] = h;
            if (a.at < healed) ++duringCut;
        }
        std::cout << "writes through host " << kHostLetter[h] << ": " << writer[h].summary() << "; " << duringCut
                  << " acknowledged during the cut, " << writer[h].acks().size() - duringCut << " after the heal"
                  << std::endl;
        EXPECT_GT(duringCut, 0u) << "host " << kHostLetter[h] << " acknowledged no write while the link was cut";
    }

    // Every acknowledged write in both databases within 60 s of the heal.
    std::map<std::string, int> missing[2];
    const auto everywhere = healed + Millis(kWritesEverywhereMs);
    for (;;) {
        for (int h : {kA, kB}) {
            missing[h].clear();
            const std::set<std::string> names = writerNames(h);
            for (const auto& [name, side] : writtenOn)
                if (names.count(name) == 0) missing[h][name] = side;
        }
        if ((missing[kA].empty() && missing[kB].empty()) || Clock::now() > everywhere) break;
        std::this_thread::sleep_for(Millis(1000));
    }
    if (missing[kA].empty() && missing[kB].empty())
        std::cout << "TIMING long partition: all " << writtenOn.size() << " acknowledged writes in both databases "
                  << seconds(Clock::now() - healed) << " after the heal" << std::endl;
    for (int h : {kA, kB}) {
        std::ostringstream names;
        size_t shown = 0, fromA = 0, fromB = 0;
        for (const auto& [name, side] : missing[h]) {
            (side == kA ? fromA : fromB)++;
            if (shown++ < 12) names << " " << name;
        }
        EXPECT_TRUE(missing[h].empty()) << missing[h].size() << " acknowledged writes missing from host "
                                        << kHostLetter[h] << "'s database " << kWritesEverywhereMs / 1000
                                        << " s after the heal (" << fromA << " written through A, " << fromB
                                        << " through B):" << names.str()
                                        << (missing[h].empty() ? std::string() : evidence());
    }

    // Every table the same on both sides, as the servers compare them (stored
    // columns, the records of each server's own sessions left out): the
    // active server's own comparison, once both hold the same transactions,
    // and the same figures read here.
    const auto compared = std::max(everywhere, Clock::now() + Millis(30000));
    std::map<std::string, std::string> sums[2];
    std::vector<std::string> differing;
    std::string unlike;
    // Read over the network as the servers read it: TLS with the pair's
    // certificate authority of host A's file root.
    setenv("FELDRUND_ROOT", (setting().var[kA] + "/root").c_str(), 1);
    for (;;) {
        differing.clear();
        unlike.clear();
        try {
            CCommonData common;
            SqlFunctiond db(&common);
            const std::string& password = g_shared->secrets["WEXLADMIN_PASSWORD"];
            SqlFunctiond::DatabaseSnapshot snapshot[2];
            for (int h : {kA, kB})
                // A's own database on its loopback (its accounts answer no other address of A's).
                snapshot[h] = db.readDatabaseSnapshot(h == kA ? "127.0.0.1" : setting().addr[h].c_str(), "wexladmin",
                                                      password.c_str(), true);
            for (int h : {kA, kB}) sums[h] = snapshot[h].checksums;
            if (snapshot[kA].transactions != snapshot[kB].transactions)
                unlike = "the two hold different transactions: A " + snapshot[kA].transactions + ", B " +
                      snapshot[kB].transactions;
        } catch (const Cerror& e) {
            unlike = e.getText();
        }
        for (const auto& [table, sum] : sums[kA])
            if (sums[kB][table] != sum) differing.push_back(table);
        for (const auto& [table, sum] : sums[kB])
            if (sums[kA].count(table) == 0) differing.push_back(table);
        if ((differing.empty() && unlike.empty() && !sums[kA].empty()) || Clock::now() > compared) break;
        std::this_thread::sleep_for(Millis(1000));
    }
    unsetenv("FELDRUND_ROOT");
    EXPECT_EQ(unlike, "");
    EXPECT_FALSE(sums[kA].empty());
    std::ostringstream report;
    for (const std::string& table : differing)
        report << "\n  " << table << ": A " << sums[kA][table] << ", B " << sums[kB][table] << rowDifference(table);
    EXPECT_TRUE(differing.empty()) << differing.size() << " of " << sums[kA].size()
                                   << " tables differ between the two databases:" << report.str();
    if (differing.empty())
        std::cout << "all " << sums[kA].size() << " compared tables of wexl are the same on both hosts" << std::endl;
    const auto logged = [&] { return logOf(kA); };
    while (logged().find("the databases of the pair agree") == std::string::npos && Clock::now() < compared)
        std::this_thread::sleep_for(Millis(1000));
    EXPECT_NE(logged().find("the databases of the pair agree"), std::string::npos)
        << "the active server compared the two databases after the heal" << evidence();
    for (int h : {kA, kB})
        EXPECT_EQ(logOf(h).find("the databases of the pair differ"), std::string::npos)
            << evidence();
}

// db_synch beside two running servers that replicate each other: whatever
// replica a server starts again meanwhile on either host, it stops it where
// it is in the way and succeeds, every time; both replicate afterwards.
TEST_F(PairInstall, SynchronisesBesideRunningServers)
{
    REQUIRE_INSTALLED();
    const std::optional<Sample> start = watch().waitFor(oneActive, Clock::now(), kSettleAfterHealMs);
    ASSERT_TRUE(start) << "no single active server to start from";
    const int active = start->mode[kA] == 1 ? kA : kB;
    for (int round = 1; round <= 3; ++round) {
        const NamespaceHost::Outcome synch = type(active, "scripts/feldrundadm db_synch", kToolSeconds);
        EXPECT_EQ(synch.status, 0) << "round " << round << ":\n" << synch.output;
        EXPECT_EQ(synch.output.find("running slave"), std::string::npos) << synch.output;
    }
    for (int h : {kA, kB}) {
        const auto end = Clock::now() + Millis(kReplicationStartMs);
        std::map<std::string, std::string> status = slaveStatus(h);
        while (Clock::now() < end && !(status["Slave_IO_Running"] == "Yes" && status["Slave_SQL_Running"] == "Yes")) {
            std::this_thread::sleep_for(Millis(500));
            status = slaveStatus(h);
        }
        EXPECT_EQ(status["Master_Host"], setting().addr[1 - h]) << "host " << kHostLetter[h];
        EXPECT_EQ(status["Slave_IO_Running"], "Yes") << "host " << kHostLetter[h] << ": " << status["Last_IO_Error"];
        EXPECT_EQ(status["Slave_SQL_Running"], "Yes") << "host " << kHostLetter[h] << ": " << status["Last_SQL_Error"];
        EXPECT_TRUE(wexldb::filtersOwnSessions(status["Replicate_Ignore_Table"]))
            << "host " << kHostLetter[h] << ": " << status["Replicate_Ignore_Table"];
    }
    // A write on the active server's database reaches the other.
    std::string why;
    const uint32_t group = addGroup(active, "pair install after db_synch", &why);
    ASSERT_NE(group, 0u) << why;
    const std::string row = "select count(*) from wexl_group where group_id=" + std::to_string(group);
    const auto end = Clock::now() + Millis(kReplicationStartMs);
    while (Clock::now() < end && scalar(1 - active, row) != "1") std::this_thread::sleep_for(Millis(200));
    EXPECT_EQ(scalar(1 - active, row), "1") << evidence();
}

// Strangers on the standby's host (nobody there) hold every connection the
// standby's address may hold on the active server. The standby's link, from a
// privileged port, has room of its own there: the standby's server, killed
// and started again with ./scripts/run, forms its link again within seconds
// of its start (its relayed alarm is stored by the active server), and an
// operator's hand-over (18/0, the active server to standby) ends with exactly
// one active server, the other, within seconds, as without them. Their
// connections are refused and replaced all along; once they go, the address
// gets in again.
TEST_F(PairInstall, TheLinkFormsAgainWhileStrangersHoldItsAddressShare)
{
    REQUIRE_INSTALLED();
    const std::optional<Sample> before = settle(Clock::now(), kSettleAfterStartMs, "before the strangers");
    ASSERT_TRUE(before) << evidence();
    const int active = before->mode[kA] == 1 ? kA : kB;
    const int standby = 1 - active;
    const std::string& strangersAddr = setting().addr[standby];

    // What one address may hold on the active server, as its start line says.
    std::istringstream startLog(logOf(active));
    unsigned share = 0;
    const std::regex started(R"(feldrund \S+ started: .*, (\d+) from one address)");
    std::smatch found;
    for (std::string line; std::getline(startLog, line);)
        if (line.find(" started: ") != std::string::npos && std::regex_search(line, found, started))
            share = static_cast<unsigned>(std::stoul(found[1].str()));
    ASSERT_GT(share, 0u) << "no start line of host " << kHostLetter[active] << "'s server names the share";
    // This program holds the strangers' descriptors.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GT(files.rlim_cur, share + 512) << "too few descriptors here for " << share << " connections";

    const std::string full = "connection from " + strangersAddr + " refused: it holds " + std::to_string(share) +
                             " connections, the most one address may hold";
    const size_t fullBefore = occurrences(active, full);
    Flood flood(host(standby), strangersAddr, setting().addr[active], share);
    const auto floodStart = Clock::now();
    flood.start();
    ASSERT_TRUE(waitUntil([&] { return flood.refused() > 0 && occurrences(active, full) > fullBefore; }, 90000))
        << flood.summary() << evidence();
    std::cout << "TIMING strangers: the share of " << strangersAddr << " on host " << kHostLetter[active]
              << " full " << seconds(Clock::now() - floodStart) << " after they began: " << flood.summary()
              << std::endl;

    // 1. The standby's server dies and is started again: its link forms
    // again beside them. Meanwhile they take whatever of the share its link
    // held. The run begins a new log (the one before is var/feldrund.log.1).
    const long alarmsBefore = loginAlarms(active);
    unsigned refusedBefore = flood.refused();
    const NamespaceHost::Outcome killed = type(standby, "read -r pid _ <var/feldrund.pid && kill -KILL \"$pid\"");
    ASSERT_EQ(killed.status, 0) << killed.output;
    EXPECT_TRUE(waitUntil([&] { return flood.held() >= share; }, 5000))
        << "the strangers do not hold the whole share while the standby's server is down: " << flood.summary();
    const NamespaceHost::Outcome run = type(standby, "./scripts/run", kRunSeconds);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string up = "redundancy: the link to the peer server " + setting().addr[active] + " is up (";
    EXPECT_TRUE(waitUntil([&] { return occurrences(standby, up) > 0; }, kLinkAgainMs))
        << "host " << kHostLetter[standby] << "'s link to " << kHostLetter[active] << " not up within "
        << kLinkAgainMs / 1000 << " s of its run\n"
        << flood.summary() << evidence();
    const std::string fresh = logOf(standby);
    const size_t upAt = fresh.find(up);
    if (upAt != std::string::npos) {
        const long long startedMs = lineMs(fresh);
        long long upMs = lineMs(fresh.substr(fresh.rfind('\n', upAt) + 1));
        if (upMs < startedMs) upMs += 24LL * 3600 * 1000;
        EXPECT_TRUE(startedMs >= 0 && upMs - startedMs <= kLinkAgainMs)
            << "the link came up " << upMs - startedMs << " ms after the server's first line\n"
            << testfs::lastLines(fresh, 20);
        std::cout << "TIMING strangers: the restarted standby's link up " << upMs - startedMs
                  << " ms after its server's first line" << std::endl;
    }
    const auto alarmAt = Clock::now();
    adminLoginAlarm(standby);
    EXPECT_TRUE(waitUntil([&] { return loginAlarms(active) > alarmsBefore; }, kLinkAgainMs))
        << "the standby's alarm was not stored by the active server" << evidence();
    if (loginAlarms(active) > alarmsBefore)
        std::cout << "TIMING strangers: the standby's alarm stored by the active server "
                  << seconds(Clock::now() - alarmAt) << " after its login" << std::endl;
    EXPECT_GT(flood.refused(), refusedBefore) << "the share stayed full meanwhile: " << flood.summary();

    // 2. An operator's hand-over: the active server switched to standby (the
    // switch of a standby to active is refused while its active peer answers).
    refusedBefore = flood.refused();
    const auto handover = Clock::now();
    EXPECT_EQ(changeMode(active, 0), "0") << "the 18/0 to host " << kHostLetter[active] << " (active)";
    const std::optional<Sample> handed = watch().waitFor(
        [&](const Sample& s) { return s.mode[standby] == 1 && s.mode[active] == 0; }, handover, kSettleAfterStartMs);
    EXPECT_TRUE(handed) << "no hand-over to host " << kHostLetter[standby] << " within " << kSettleAfterStartMs / 1000
                        << " s beside the strangers\n"
                        << watch().timeline(handover, handover, Clock::now()) << flood.summary() << evidence();
    if (handed) {
        std::cout << "TIMING strangers: host " << kHostLetter[standby] << " the only active server "
                  << seconds(handed->at - handover) << " after the 18/0" << std::endl
                  << watch().timeline(handover, handover, handed->at);
        expectStable(*handed, "hand-over beside the strangers");
    }
    EXPECT_GT(flood.refused(), refusedBefore) << "the share stayed full meanwhile: " << flood.summary();
    std::cout << "strangers at the end: " << flood.summary() << std::endl;

    // They go: their connections are released, and the address gets in again.
    flood.stop();
    bool admitted = false;
    host(standby).inNetwork([&] {
        const auto end = Clock::now() + Millis(10000);
        while (!admitted && Clock::now() < end) {
            std::string why;
            const int fd = testaccount::connectAs(testaccount::kNobody, testaccount::kNogroup, setting().addr[active],
                                                  kServerPort, strangersAddr, why);
            if (fd < 0) {
                std::this_thread::sleep_for(Millis(200));
                continue;
            }
            pollfd closed{fd, POLLIN | POLLRDHUP, 0};
            admitted = poll(&closed, 1, 1000) == 0;
            close(fd);
        }
    });
    EXPECT_TRUE(admitted) << "a connection from " << strangersAddr << " is still refused after the strangers left"
                          << evidence();
}

// A relay on the path between the two hosts (the router between them takes
// every connection to port 5062 transparently, each server still sees the
// other's address): passing bytes unchanged, the pair forms through it, a
// standby's alarm reaches the active server and an operator's switch hands
// over as before. Whatever it writes in, changes, leaves out, moves or
// replays on a new connection from the peer's address is acted on by
// neither server: nothing is stored, no role changes, the link is dropped
// with one line per reason and formed again.
TEST_F(PairInstall, ARelayOnThePathGetsNothingActedOn)
{
    REQUIRE_INSTALLED();
    const pid_t router = static_cast<pid_t>(std::atol(env("FELDRUND_PAIR_INSTALL_ROUTER_PID").c_str()));
    std::istringstream devices(env("FELDRUND_PAIR_INSTALL_ROUTER_DEVS"));
    std::vector<std::string> routerDevices{std::istream_iterator<std::string>(devices),
                                           std::istream_iterator<std::string>()};
    ASSERT_GT(router, 0) << "run through tests/system/pairInstall.sh";
    ASSERT_EQ(routerDevices.size(), 2u);
    const std::optional<Sample> before = settle(Clock::now(), kSettleAfterStartMs, "before the relay");
    ASSERT_TRUE(before) << evidence();
    const int active = before->mode[kA] == 1 ? kA : kB;
    const int standby = 1 - active;
    const uint32_t address[2] = {protoclient::address(setting().addr[kA]), protoclient::address(setting().addr[kB])};

    pathrelay::Relay relay(router, routerDevices);
    std::string why;
    ASSERT_TRUE(relay.start(&why)) << why;

    const auto count = [&](int h, const std::string& text) { return occurrences(h, text); };
    const auto upLines = [&](int h) { return linkUpLines(h); };
    const auto stored = [&] { return loginAlarms(active); };
    // Both links formed through the relay (`both`), or the standby's own.
    const auto formedAgain = [&](const size_t (&was)[2], bool both, const std::string& what) {
        const auto end = Clock::now() + Millis(30000);
        const auto done = [&] { return upLines(standby) > was[standby] && (!both || upLines(active) > was[active]); };
        while (Clock::now() < end && !done()) std::this_thread::sleep_for(Millis(200));
        EXPECT_GT(upLines(standby), was[standby]) << what << ": the standby's link was not formed again" << evidence();
        if (both) EXPECT_GT(upLines(active), was[active]) << what << ": the active's link was not formed again";
    };
    const auto standbyAlarm = [&] { adminLoginAlarm(standby); };
    // No role changed from `from` on.
    const auto rolesKept = [&](Clock::time_point from, const std::string& what) {
        for (const Sample& s : watch().between(from, Clock::now()))
            if (s.mode[active] == 0 || s.mode[standby] == 1) {
                ADD_FAILURE() << what << ": a role changed\n" << watch().timeline(from, from, Clock::now());
                return;
            }
    };
    const auto waitFor = [&](const std::function<bool()>& done, int ms) { return waitUntil(done, ms); };

    // Control: bytes pass unchanged; both links come again through the relay
    // (those open before it reach no socket any more) and carry the alarm.
    size_t was[2] = {upLines(kA), upLines(kB)};
    formedAgain(was, true, "through the relay");
    EXPECT_GE(relay.links(), 2u);
    long alarmsBefore = stored();
    standbyAlarm();
    EXPECT_TRUE(waitFor([&] { return stored() == alarmsBefore + 1; }, 10000))
        << "the standby's alarm did not reach the active server through the relay" << evidence();

    const std::string failed = "link from " + setting().addr[standby] + " socket";
    const std::string checkLine = "failed its check";
    struct Attack {
        const char* name;
        std::function<void()> run;
        int checkedAt;  // the host whose log says a frame failed its check (-1: the openers say the link is lost)
        bool both;      // both links end (else the standby's)
    };
    const Attack attacks[] = {
        {"a frame written in", [&] {
             Bytes alarm(22 + 16, 0);
             alarm[9] = 10;
             alarm[11] = 2;
             alarm[21] = 16;
             std::memcpy(alarm.data() + 22, "relay-injected!", 16);
             relay.inject(protoclient::message(11, 28, 1, 1, alarm.data() + 8, alarm.size() - 8));
         },
         active, true},
        {"the mode answers changed", [&] {
             relay.rewriteModeAnswers(true, 56 + linkseal::kTagLen);
             std::this_thread::sleep_for(Millis(8000));
         },
         -1, true},
        {"a frame left out", [&] {
             relay.dropNext(address[standby], address[active]);
             const unsigned tampered = relay.tampered();
             waitFor([&] { return relay.tampered() > tampered; }, 10000);
             standbyAlarm();
         },
         active, false},
        {"two frames moved", [&] {
             relay.holdNext(address[standby], address[active]);
             waitFor([&] { return relay.holding(); }, 10000);
             standbyAlarm();
         },
         active, false},
    };
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.name);
        std::cout << "relay: " << a.name << std::endl;
        const auto from = Clock::now();
        const size_t checkedBefore[2] = {count(kA, checkLine), count(kB, checkLine)};
        const size_t lostBefore[2] = {count(kA, "is lost ("), count(kB, "is lost (")};
        was[kA] = upLines(kA);
        was[kB] = upLines(kB);
        alarmsBefore = stored();
        a.run();
        if (a.checkedAt >= 0) {
            EXPECT_TRUE(waitFor([&] { return count(a.checkedAt, checkLine) > checkedBefore[a.checkedAt]; }, 15000))
                << "no line on " << kHostLetter[a.checkedAt] << evidence();
        } else {
            EXPECT_TRUE(waitFor([&] { return count(kA, "is lost (") > lostBefore[kA] &&
                                             count(kB, "is lost (") > lostBefore[kB]; },
                                15000))
                << evidence();
        }
        relay.forward();
        formedAgain(was, a.both, a.name);
        rolesKept(from, a.name);
        EXPECT_EQ(stored(), alarmsBefore) << "an alarm was stored from what the relay did";
        // One line per reason: a link that failed is not retried into a
        // flood of the same line.
        for (int h : {kA, kB}) {
            EXPECT_LE(count(h, checkLine) - checkedBefore[h], 1u) << kHostLetter[h] << evidence();
            EXPECT_LE(count(h, "is lost (") - lostBefore[h], 1u) << kHostLetter[h] << evidence();
        }
    }
    EXPECT_NE(logOf(active).find(failed), std::string::npos) << "the line names the link's address";

    // A recording of the standby's link, its opening included, sent again on
    // a new connection from the standby's address: its proof fits no fresh
    // challenge, and nothing it carries is taken.
    alarmsBefore = stored();
    standbyAlarm();
    ASSERT_TRUE(waitFor([&] { return stored() == alarmsBefore + 1; }, 10000)) << evidence();
    const Bytes recording = relay.recorded(address[standby], address[active]);
    ASSERT_GT(recording.size(), 100u);
    const auto replayedAt = Clock::now();
    const size_t refusedBefore = count(active, "link proof from " + setting().addr[standby]);
    relay.replay(address[standby], address[active], recording, 3000);
    EXPECT_TRUE(waitFor([&] { return count(active, "link proof from " + setting().addr[standby]) > refusedBefore; },
                        10000))
        << evidence();
    EXPECT_NE(logOf(active).find("refused: wrong proof (not this pair's link key)"), std::string::npos);
    EXPECT_EQ(stored(), alarmsBefore + 1) << "the replayed alarm was stored again";
    rolesKept(replayedAt, "replayed");

    // Control: through the relay an operator's switch of the active server
    // to standby hands over to the other, as without it.
    const auto handover = Clock::now();
    EXPECT_EQ(changeMode(active, 0), "0");
    EXPECT_TRUE(watch().waitFor([&](const Sample& s) { return s.mode[standby] == 1 && s.mode[active] == 0; }, handover,
                                20000))
        << "no hand-over through the relay" << evidence();
    relay.stop();
}


// The active server follows its trap receivers after its link formed anew
// (the standby's server killed and started again): a receiver an operator
// adds with the tool on the active host (reloaded there at once), and one
// added on the standby's host (reaching the active server's database by
// replication, taken by its watch of the table), each gets the trap of an
// alarm the active server raises within 10 s of the tool's end.
TEST_F(PairInstall, TheActiveServerFollowsItsTrapReceiversAfterItsLinkFormedAgain)
{
    REQUIRE_INSTALLED();
    const std::optional<Sample> before = settle(Clock::now(), kSettleAfterStartMs, "before the trap receivers");
    ASSERT_TRUE(before) << evidence();
    const int active = before->mode[kA] == 1 ? kA : kB;
    const int standby = 1 - active;

    const size_t upBefore = linkUpLines(active);
    ASSERT_EQ(type(standby, "read -r pid _ <var/feldrund.pid && kill -KILL \"$pid\"").status, 0);
    const NamespaceHost::Outcome run = type(standby, "./scripts/run", kRunSeconds);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(waitUntil([&] { return linkUpLines(active) > upBefore; }, kLinkAgainMs))
        << "host " << kHostLetter[active] << "'s link to the restarted standby not up again" << evidence();

    constexpr int kFollowMs = 10000;
    int attempt = 0;
    for (const int on : {active, standby}) {
        SCOPED_TRACE(std::string("added on host ") + kHostLetter[on]);
        // The receiver listens on the active host's loopback.
        testsnmp::TrapReceiver receiver;
        bool started = false;
        host(active).inNetwork([&] { started = receiver.start(); });
        ASSERT_TRUE(started) << receiver.error();
        const std::string id =
            scalar(active, "select coalesce(max(snmp_trap_manager_id), 0) + 1 from snmp_trap_manager");
        const NamespaceHost::Outcome added =
            type(on, "scripts/feldrundadm add_snmp -manager_id " + id +
                         " -manager_ip 127.0.0.1 -community_string pairTrap -manager_port " +
                         std::to_string(receiver.port()) + " -manager_enable 1");
        ASSERT_EQ(added.status, 0) << added.output;
        // Alarms of the active server (a wrong login, each from an address
        // and with a name of its own) until one's trap arrives.
        const auto addedAt = Clock::now();
        std::string user;
        bool got = false;
        while (!got && Clock::now() < addedAt + Millis(kFollowMs)) {
            user = "pairtrap" + std::to_string(++attempt);
            host(active).inNetwork([&] {
                Connection c = Connection::connectTo("127.0.0.1", kServerPort, 2000,
                                                     "127.0.0." + std::to_string(100 + attempt));
                if (c.open() && c.sendFrame(protoclient::login(MSG_PEER_ACP, user, "Wrong-pw1!")))
                    nextOf(c, MSG_GROUP_USER_LOGON, 0, 2000);
            });
            got = receiver.waitFor({user}, 1).find(user) != std::string::npos;
        }
        const auto took = Clock::now() - addedAt;
        std::cout << "TIMING trap receivers: one added on host " << kHostLetter[on] << " got the active server's trap "
                  << (got ? seconds(took) : std::string("never")) << " after the tool's end" << std::endl;
        EXPECT_TRUE(got) << "no trap within " << kFollowMs / 1000 << " s at the receiver added on host "
                         << kHostLetter[on] << "\n"
                         << added.output << receiver.output() << evidence();
        EXPECT_EQ(type(active, "scripts/feldrundadm delete_snmp -dtrap " + id).status, 0);
    }
}

}  // namespace
