// Sequences of events on a running pair (pairSettles.h: two real daemons,
// each beside its own MariaDB on its own namespace host), drawn at random by
// RapidCheck's state machine and shrunk to the shortest that fails: the link
// cut and healed; an operator's mode switch either way (18/0); a switch to
// active that fails because the server's database refuses its
// administration account; a server's database stopped and started again;
// trap receivers added to and removed from snmp_trap_manager on the active
// server; the second server site's address changed by the configuration
// client in a new system-parameters version it activates on the active
// server (17/3, 17/0, 17/6), to an address where no server answers and back.
// After every event, once the pair settled (bounded waits): each server's
// database is read-only exactly when the server is standby; exactly one
// server is active while the link is up and the parameters name both; each
// server's links go to the peer its parameters name only (none for a server
// they do not name); each server's trap receivers are those of its table.
//
// CI runs a fixed seed and a few short sequences (RC_PARAMS in
// tests/system/CMakeLists.txt). Longer runs with random seeds, from the
// project's root:
//   export RC_PARAMS="max_success=3 max_size=24"
//   scripts/lib/pair.sh $PWD build/tests/system/test_pair_role_sequences --gtest_filter='*Every*'
// (seed=N repeats a run; a failure prints the shrunk sequence, and the
// RC_PARAMS that reproduce it).
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "msgSystemParams.h"
#include "pairSettles.h"
#include "wireAccess.h"

namespace {

using Ms = std::chrono::milliseconds;

// An address of the pair's network where no server answers.
constexpr const char* kNowhere = "10.213.77.9";

// What the sequence set up and the test must remember: whether the link is
// up, and the trap receivers it added (their addresses end with these
// numbers).
struct Model {
    bool linkUp = true;
    // The second server site's address in the active system parameters: the
    // peer's own, or one where no server answers.
    bool peerNamed = true;
    int nextReceiver = 1;
    std::vector<int> receivers;
};

class PairRoles : public PairSettles {
protected:
    void SetUp() override
    {
        // No receivers before the start; the administration account as
        // pair.sh made it.
        for (const std::string& socket : sockets()) {
            rootSql(socket, "set session sql_log_bin=0; delete from snmp_trap_manager;");
            unlockAdministration(socket);
        }
        const auto start = Clock::now();
        PairSettles::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        linkDevice_ = device();
        ASSERT_FALSE(linkDevice_.empty());
        ASSERT_TRUE(sampleUntil([](int a, int b) { return a == 1 && b == 0; }, 10000)) << logs();
        // The sequence starts once each server's trap receiver watch read the
        // table (its first pass).
        ASSERT_TRUE(sampleUntil([&](int, int) { return receiversHeld(false) == 0 && receiversHeld(true) == 0; },
                                10000))
            << logs();
        std::cout << "a new pair, started in " << since(start) << " ms" << std::endl;
    }
    static long long since(Clock::time_point start)
    {
        return std::chrono::duration_cast<Ms>(Clock::now() - start).count();
    }
    void TearDown() override
    {
        for (const std::string& socket : sockets()) unlockAdministration(socket);
        PairSettles::TearDown();  // heals the link too
    }

    std::vector<std::string> sockets() const
    {
        return {pairsupport::env("FELDRUND_PAIR_SELF_SOCKET"), pairsupport::env("FELDRUND_PAIR_PEER_SOCKET")};
    }
    std::string sql(bool peer, const std::string& text) { return peer ? peerSql(text) : selfSql(text); }

    // The server's administration account on its own database refused, or
    // let in again (not replicated).
    void lockAdministration(const std::string& socket)
    {
        rootSql(socket,
                "set session sql_log_bin=0; alter user 'wexladmin'@'localhost' account lock; alter user "
                "'wexladmin'@'127.0.0.1' account lock;");
        // The sessions open now end: the next one is refused.
        const std::string ids = rootSql(
            socket, "select group_concat(id) from information_schema.processlist where user='wexladmin';");
        std::stringstream list(ids);
        for (std::string id; std::getline(list, id, ',');) {
            id.erase(id.find_last_not_of("\n ") + 1);
            if (!id.empty() && id != "NULL") rootSql(socket, "kill connection " + id + ";");
        }
    }
    void unlockAdministration(const std::string& socket)
    {
        rootSql(socket,
                "set session sql_log_bin=0; alter user 'wexladmin'@'localhost' account unlock; alter user "
                "'wexladmin'@'127.0.0.1' account unlock;");
    }

    // A receiver row written as the application account on one server's
    // database, as the configuration tool writes it; "" done, else why not.
    std::string onDatabase(bool peer, const std::string& statement)
    {
        std::string error;
        const auto work = [&] {
            try {
                mysqlpp::Connection c(true);
                c.connect("wexl", "127.0.0.1", "wexl", wexlPw_.c_str(), 3306);
                c.query(statement).exec();
            } catch (const std::exception& e) {
                error = e.what();
            }
        };
        if (peer)
            pairsupport::inPeerNamespace(work);
        else
            work();
        return error;
    }

    // The receivers a server holds: what its watch's last line counted; none
    // before its first change (a fresh installation has none, and the
    // start's own read says nothing).
    static constexpr const char* kReceiversNow = " receivers now";
    int receiversHeld(bool peer)
    {
        const std::string log = admtest::content(peer ? peerLog() : selfLog());
        const size_t end = log.rfind(kReceiversNow);
        if (end == std::string::npos) return 0;
        const size_t start = log.rfind(": ", end);
        return start == std::string::npos ? -1 : std::atoi(log.c_str() + start + 2);
    }
    int receiversStored(bool peer)
    {
        return std::atoi(sql(peer, "select count(*) from snmp_trap_manager where snmp_trap_manager_enable=1;").c_str());
    }

    // The far ends of the links a server opened (to port 5062 of another
    // host), as its own namespace sees them.
    std::vector<std::string> linkEnds(bool peer)
    {
        std::vector<std::string> command = {"ss", "-Htn", "state", "established", "( dport = :5062 )"};
        if (peer) command.insert(command.begin(), {"ip", "netns", "exec", peerNs_});
        std::stringstream out(admtest::run(command, "").out);
        std::vector<std::string> ends;
        for (std::string line; std::getline(out, line);) {
            std::stringstream fields(line);
            std::string recvq, sendq, local, remote;
            fields >> recvq >> sendq >> local >> remote;
            const std::string host = remote.substr(0, remote.rfind(':'));
            if (!host.empty() && host != "127.0.0.1") ends.push_back(host);
        }
        return ends;
    }

    // One look at the pair; "" when every rule holds.
    std::string broken(const Model& m)
    {
        std::string why;
        const int mode[2] = {modeOf(false), modeOf(true)};
        const char* name[2] = {"this server", "the peer"};
        for (int side = 0; side < 2; ++side) {
            const bool peer = side == 1;
            if (mode[side] != 0 && mode[side] != 1) {
                why += std::string(name[side]) + " does not answer its mode; ";
                continue;
            }
            const std::string readOnly = sql(peer, "select @@global.read_only;");
            if (readOnly != (mode[side] == 1 ? "0\n" : "1\n"))
                why += std::string(name[side]) + " is " + (mode[side] == 1 ? "active" : "standby") +
                       " with read_only " + readOnly.substr(0, readOnly.find('\n')) + "; ";
            // This server is the main site, its peer the second one.
            const std::string named = peer ? (m.peerNamed ? self_ : "") : (m.peerNamed ? peer_ : kNowhere);
            for (const std::string& end : linkEnds(peer))
                if (end != named)
                    why += std::string(name[side]) + " has a link to " + end + " (its parameters name " +
                           (named.empty() ? "no peer" : named) + "); ";
            const int held = receiversHeld(peer), stored = receiversStored(peer);
            if (held != stored)
                why += std::string(name[side]) + " holds " + std::to_string(held) + " trap receivers, its table " +
                       std::to_string(stored) + "; ";
        }
        if (m.linkUp && m.peerNamed && mode[0] + mode[1] != 1)
            why += "with the link up " + std::to_string(mode[0] + mode[1]) + " servers are active; ";
        return why;
    }

public:
    // Waits up to `ms` for every rule to hold; fails the sequence with what
    // the last look found.
    void settles(const Model& m, int ms, const std::string& after)
    {
        const auto start = Clock::now();
        const auto end = start + Ms(ms);
        std::string why;
        do {
            why = broken(m);
            if (why.empty()) {
                std::cout << "  " << after << ": settled in " << since(start) << " ms" << std::endl;
                return;
            }
            std::this_thread::sleep_for(Ms(250));
        } while (Clock::now() < end);
        RC_FAIL("after " + after + ": " + why + logs());
    }

    const std::string& peerAddress() const { return peer_; }

    // The active server, with this server first; -1 when neither is.
    int activeSide()
    {
        if (modeOf(false) == 1) return 0;
        if (modeOf(true) == 1) return 1;
        return -1;
    }

    // --- the events ---

    void cutLink() { RC_ASSERT(testproc::runToEnd({"ip", "link", "set", "dev", linkDevice_, "down"}, "/dev/null") == 0); }
    void healLink() { RC_ASSERT(testproc::runToEnd({"ip", "link", "set", "dev", linkDevice_, "up"}, "/dev/null") == 0); }

    // An operator's switch of one server; what it answered.
    void operatorSwitch(const Model& m, bool peer, uint8_t mode)
    {
        const int before = modeOf(peer), other = modeOf(!peer);
        const int result = switchMode(peer, mode);
        if (before == mode) {
            RC_ASSERT(result == 0);
        } else if (peer && !m.peerNamed) {
            // A server the parameters do not name keeps its role.
            RC_ASSERT(result == -23);
            RC_ASSERT(modeOf(peer) == before);
        } else if (mode == 1 && m.linkUp && m.peerNamed && other == 1) {
            // A standby stays standby while its active peer answers.
            RC_ASSERT(result == -95);
        } else {
            RC_ASSERT(result == 0);
            // The switch is made at once.
            RC_ASSERT(sampleUntil([&](int a, int b) { return (peer ? b : a) == mode; }, 2000));
        }
    }

    // A server asked to change its role while its database refuses the
    // administration account (a standby cannot be made writable, an active
    // server read-only): answered as failed, nothing changes.
    void refusedSwitch(const Model& m, bool peer)
    {
        const int before = modeOf(peer);
        if (before != 0 && before != 1) return;
        const std::string socket = sockets()[peer ? 1 : 0];
        lockAdministration(socket);
        const int result = switchMode(peer, 1 - before);
        const int mode = modeOf(peer);
        const std::string readOnly = sql(peer, "select @@global.read_only;");
        unlockAdministration(socket);
        // -95 when the active peer answers the link (to active), -23 from a
        // server the parameters do not name; else -2: the switch could have
        // been made but the database would not take it.
        RC_ASSERT(result == -2 || (before == 0 && result == -95) || (peer && !m.peerNamed && result == -23));
        RC_ASSERT(mode == before);
        RC_ASSERT(readOnly == (before == 0 ? "1\n" : "0\n"));
    }

    // The second server site's address set by the configuration client on
    // the active server (this one when both are; the main site's when the
    // second site is named away): the active version read
    // (17/3), installed with the address as a new version (17/0) and
    // activated (17/6); the version active before is removed (17/1). ""
    // done, else why not.
    std::string nameSecondSite(const std::string& address)
    {
        const int side = activeSide();
        // Neither takes a configuration while both are standby (a cut link),
        // and a server activates no version that does not name it (-24): no
        // such sequence is tried.
        if (side < 0) RC_DISCARD("no server is active");
        if (address == kNowhere && side != 0) RC_DISCARD("the second site is the active server");
        const bool peer = side == 1;
        Connection acp = peer ? connectToPeer() : connectToSelf();
        if (!acp.open() || !acp.sendFrame(protoclient::login(MSG_PEER_ACP, "admin", kLoginPassword)))
            return "no connection";
        const Bytes login = nextOf(acp, MSG_GROUP_USER_LOGON, 0);
        if (login.size() <= 130 || login[130] != 0) return "the administrator's login was refused";
        const std::string active =
            sql(peer, "select sys_params_version from system_parameters_versions where version_type=1;");
        const auto before = static_cast<uint16_t>(std::atoi(active.c_str()));
        const auto ask = [&](Bytes request, uint8_t id) {
            WEXLCHeader header{};
            header.groupID = MSG_GROUP_GU_LOAD_SYS_PARAMS;
            header.MsgID = id;
            header.msgSrc = MSG_PEER_ACP;
            header.msgDest = MSG_PEER_SERVER;
            std::memcpy(request.data(), &header, sizeof(header));
            if (!acp.sendFrame(request)) return Bytes();
            return nextOf(acp, MSG_GROUP_GU_LOAD_SYS_PARAMS, id);
        };
        Bytes query(12, 0);
        wire::Writer(query.data(), query.size()).u16(10, before);
        const Bytes details = ask(query, 3);
        if (details.size() < 9 || details.size() > sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0) || details[8] != 0)
            return "the active version " + std::to_string(before) + " was not given";
        Bytes version(sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0), 0);
        std::copy(details.begin(), details.end(), version.begin());
        auto& record = *reinterpret_cast<WEXLOmcSystemParamsDetailsMsg_Ver4Sub0*>(version.data());
        record.result = 0;
        inet_pton(AF_INET, address.c_str(), &record.systemParams.sitesParameters.secondarySite.omcIp);
        std::snprintf(record.extension.versionName, sizeof(record.extension.versionName), "sequence-%u",
                      static_cast<unsigned>(++versions_));
        const Bytes installed = ask(version, 0);
        if (installed.size() < 12 || installed[8] != 0) return "the new version was not installed";
        const uint16_t made = wire::Reader(installed.data(), installed.size()).u16(10);
        Bytes order(11, 0);
        wire::Writer(order.data(), order.size()).u16(9, made);
        const Bytes done = ask(order, 6);
        if (done.size() < 9 || done[8] != 0)
            return "version " + std::to_string(made) + " was not activated (" +
                   std::to_string(done.size() < 9 ? -1000 : static_cast<int8_t>(done[8])) + ")";
        Bytes removal(11, 0);
        wire::Writer(removal.data(), removal.size()).u16(9, before);
        ask(removal, 1);
        return "";
    }
    unsigned versions_ = 0;

    // One server's database stopped (as its service stops), left down for
    // `downMs` and started again with the same command line, as pair.sh
    // started it; the stop script of pair.sh finds it by its pid file.
    void restartDatabase(bool peer, int downMs)
    {
        const std::string socket = sockets()[peer ? 1 : 0];
        const std::string dir = socket.substr(0, socket.rfind('/'));
        std::ifstream pidFile(dir + "/mysqld.pid");
        std::string pid;
        pidFile >> pid;
        RC_ASSERT(!pid.empty());
        std::ifstream cmdline("/proc/" + pid + "/cmdline");
        const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::vector<std::string> command;
        if (peer) command = {"ip", "netns", "exec", peerNs_};
        command.push_back("setsid");
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\0', at);
            command.push_back(all.substr(at, end - at));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        RC_ASSERT(command.size() > 3u);
        RC_ASSERT(testproc::runToEnd({"mariadb-admin", "--no-defaults", "--socket=" + socket, "-uroot", "shutdown"},
                                     "/dev/null") == 0);
        // One this test started before is its child: reaped.
        waitpid(static_cast<pid_t>(std::stol(pid)), nullptr, WNOHANG);
        std::this_thread::sleep_for(Ms(downMs));
        const pid_t started = testproc::spawn(command, dir + "/server.out");
        RC_ASSERT(started > 0);
        testproc::runToEnd({"bash", "-c", ". \"$1\"/scripts/lib/mariadb.sh && mdb_write_pid \"$2\" \"$3\"", "bash",
                            std::string(FELDRUND_SOURCE_DIR), dir + "/mariadbd.pid", std::to_string(started)},
                           "/dev/null");
        const auto end = Clock::now() + Ms(30000);
        while (testproc::runToEnd({"mariadb-admin", "--no-defaults", "--socket=" + socket, "-uroot", "ping"},
                                  "/dev/null") != 0) {
            RC_ASSERT(Clock::now() < end);
            std::this_thread::sleep_for(Ms(100));
        }
    }

    // A receiver added on the active server (this one when both are); on
    // none when neither is (the tool is refused on a standby).
    void addReceiver(int number)
    {
        const int side = activeSide();
        if (side < 0) return;
        const std::string error = onDatabase(
            side == 1, "insert into snmp_trap_manager (snmp_trap_manager_ip, snmp_trap_manager_community_string, "
                       "snmp_trap_manager_port, snmp_trap_manager_enable) values ('192.0.2." +
                           std::to_string(number) + "', 'public', " + std::to_string(16200 + number) + ", 1)");
        RC_ASSERT(error == "");
    }
    void removeReceiver(int number)
    {
        const int side = activeSide();
        if (side < 0) return;
        const std::string error =
            onDatabase(side == 1, "delete from snmp_trap_manager where snmp_trap_manager_ip='192.0.2." +
                                      std::to_string(number) + "'");
        RC_ASSERT(error == "");
    }
};

using Command = rc::state::Command<Model, PairRoles>;

std::string shown(const Command& command)
{
    std::ostringstream os;
    command.show(os);
    return os.str();
}

// How long the pair may take to settle after an event: the trap receivers'
// watch looks every 10 s; a healed link is asked again within a pass or
// formed anew once its keep-alive ended it.
constexpr int kSettleMs = 15000;
constexpr int kHealMs = 40000;

struct CutLink : Command {
    void checkPreconditions(const Model& m) const override { RC_PRE(m.linkUp); }
    void apply(Model& m) const override { m.linkUp = false; }
    void run(const Model& m, PairRoles& pair) const override
    {
        pair.cutLink();
        Model next = m;
        apply(next);
        pair.settles(next, kSettleMs, shown(*this));
    }
    void show(std::ostream& os) const override { os << "CutLink"; }
};

struct HealLink : Command {
    void checkPreconditions(const Model& m) const override { RC_PRE(!m.linkUp); }
    void apply(Model& m) const override { m.linkUp = true; }
    void run(const Model& m, PairRoles& pair) const override
    {
        pair.healLink();
        Model next = m;
        apply(next);
        pair.settles(next, kHealMs, shown(*this));
    }
    void show(std::ostream& os) const override { os << "HealLink"; }
};

struct Switch : Command {
    bool peer;
    uint8_t mode;
    Switch() : peer(*rc::gen::arbitrary<bool>()), mode(*rc::gen::inRange<uint8_t>(0, 2)) {}
    Switch(bool peer, uint8_t mode) : peer(peer), mode(mode) {}
    void run(const Model& m, PairRoles& pair) const override
    {
        pair.operatorSwitch(m, peer, mode);
        pair.settles(m, m.linkUp ? kHealMs : kSettleMs, shown(*this));
    }
    void show(std::ostream& os) const override
    {
        os << "Switch(" << (peer ? "peer" : "self") << ", " << (mode == 1 ? "active" : "standby") << ")";
    }
};

struct RefusedSwitch : Command {
    bool peer;
    RefusedSwitch() : peer(*rc::gen::arbitrary<bool>()) {}
    explicit RefusedSwitch(bool peer) : peer(peer) {}
    void run(const Model& m, PairRoles& pair) const override
    {
        pair.refusedSwitch(m, peer);
        pair.settles(m, kSettleMs, shown(*this));
    }
    void show(std::ostream& os) const override { os << "RefusedSwitch(" << (peer ? "peer" : "self") << ")"; }
};

struct AddReceiver : Command {
    int number = 0;
    explicit AddReceiver(const Model& m) : number(m.nextReceiver) {}
    explicit AddReceiver(int number) : number(number) {}
    void checkPreconditions(const Model& m) const override { RC_PRE(number == m.nextReceiver); }
    void apply(Model& m) const override
    {
        m.receivers.push_back(number);
        ++m.nextReceiver;
    }
    void run(const Model& m, PairRoles& pair) const override
    {
        pair.addReceiver(number);
        pair.settles(m, kSettleMs, shown(*this));
    }
    void show(std::ostream& os) const override { os << "AddReceiver(" << number << ")"; }
};

struct RemoveReceiver : Command {
    int number = 0;
    explicit RemoveReceiver(const Model& m)
    {
        RC_PRE(!m.receivers.empty());
        number = *rc::gen::elementOf(m.receivers);
    }
    explicit RemoveReceiver(int number) : number(number) {}
    void checkPreconditions(const Model& m) const override
    {
        RC_PRE(std::find(m.receivers.begin(), m.receivers.end(), number) != m.receivers.end());
    }
    void apply(Model& m) const override { m.receivers.erase(std::find(m.receivers.begin(), m.receivers.end(), number)); }
    void run(const Model& m, PairRoles& pair) const override
    {
        pair.removeReceiver(number);
        pair.settles(m, kSettleMs, shown(*this));
    }
    void show(std::ostream& os) const override { os << "RemoveReceiver(" << number << ")"; }
};

// One run's pair: started for the run, stopped after it however it ends.
class PairRun : public PairRoles {
public:
    PairRun() { SetUp(); }
    ~PairRun() override { TearDown(); }
    void TestBody() override {}
};

struct RestartDatabase : Command {
    bool peer;
    int downMs;
    RestartDatabase() : peer(*rc::gen::arbitrary<bool>()), downMs(*rc::gen::element(0, 4000)) {}
    RestartDatabase(bool peer, int downMs) : peer(peer), downMs(downMs) {}
    void run(const Model& m, PairRoles& pair) const override
    {
        pair.restartDatabase(peer, downMs);
        pair.settles(m, kHealMs, shown(*this));
    }
    void show(std::ostream& os) const override
    {
        os << "RestartDatabase(" << (peer ? "peer" : "self") << ", down " << downMs << " ms)";
    }
};

struct RenamePeer : Command {
    void apply(Model& m) const override { m.peerNamed = !m.peerNamed; }
    void run(const Model& m, PairRoles& pair) const override
    {
        const std::string why = pair.nameSecondSite(m.peerNamed ? kNowhere : pair.peerAddress());
        RC_ASSERT(why == "");
        Model next = m;
        apply(next);
        pair.settles(next, kHealMs, shown(*this) + " to " + (next.peerNamed ? "the peer" : kNowhere));
    }
    void show(std::ostream& os) const override { os << "RenamePeer"; }
};

// Each run starts a new pair: a failing sequence shrinks against the same
// start.
RC_GTEST_PROP(PairRoleSequences, RoleLinkAndWatchesHoldAfterEverySequence, ())
{
    PairRun pair;
    RC_ASSERT(!::testing::Test::HasFatalFailure());
    rc::state::check(Model{}, pair,
                     rc::state::gen::execOneOfWithArgs<CutLink, HealLink, Switch, Switch, RefusedSwitch, AddReceiver,
                                                       RemoveReceiver, RenamePeer, RestartDatabase>());
}

// A sequence found by the property, replayed on a new pair.
using Sequence = std::vector<std::shared_ptr<const Command>>;
template <typename C, typename... Args>
std::shared_ptr<const Command> make(Args... args)
{
    return std::make_shared<const C>(args...);
}
void replay(const Sequence& sequence)
{
    PairRun pair;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (::testing::Test::IsSkipped()) return;
    try {
        rc::state::runAll(sequence, Model{}, pair);
    } catch (const rc::detail::CaseResult& result) {
        FAIL() << result.description;
    }
}

// The standby's MariaDB restarted under its running server comes back
// writable (read_only is no option of its configuration): the server sets
// it read-only again.
TEST(PairRoleSequence, AStandbysRestartedDatabaseIsReadOnlyAgain)
{
    replay({make<RestartDatabase>(true, 0)});
}

// Either server of the pair asked to change its role while its database
// refuses the administration account: the active one is no standby on a
// writable database, the standby no active server on a read-only one.
TEST(PairRoleSequence, ASwitchTheDatabaseRefusesLeavesBothRoles)
{
    replay({make<RefusedSwitch>(false), make<RefusedSwitch>(true)});
}

}  // namespace
