// The trap receiver commands of the real tool against the real daemon, both
// in a network namespace of their own: a change reaches the running daemon at
// once (an alarm's trap reaches a real snmptrapd, or no longer does), and the
// tool's lines say what it changed and what became of the reload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aesHelpers.h"
#include "clientMessages.h"
#include "daemonRun.h"
#include "snmpTrapReceiver.h"

namespace {

using namespace daemonrun;

constexpr const char* kCommunity = "tr4p-Secret";
// What each trap of a wrong login carries once.
constexpr const char* kTrapText = "has failed to login";

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

struct ToolOutcome {
    int status = -1;
    std::string out, err;
};

class DaemonTrapReload : public DaemonRun {
protected:
    void SetUp() override
    {
        DaemonRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The login check connects as the administration account with the
        // vault's password, which holds at most 15 characters.
        testdb::setAccountPassword(testdb::settings().socket, "wexladmin", shortAdminPassword());
        adminPasswordChanged_ = true;
        ASSERT_TRUE(common_.secrets.useMaterial(kBuiltInKeyMaterial));
        exec("delete from user_info where user_id=660");
        exec("delete from user where user_id=660");
        mysqlpp::Query q = raw_.query();
        const std::string password = "Right3!";
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values (660, 'warden', _binary"
          << mysqlpp::quote << db_.storedPasswordForm(password.c_str(), password.size()) << ", 1, 7, now(), now())";
        q.exec();
        exec("set foreign_key_checks=0");
        exec("insert into user_info (user_id, psap_id, organization_id) values (660,0,0)");
        exec("set foreign_key_checks=1");
        clear({"snmp_trap_manager"});
        redundantSite_ = scalar("select omc_server_ip from omc_server_sites where site_id=2001 and sys_params_version=1");
        install(testdb::settings().wexlPassword, shortAdminPassword());
    }
    void TearDown() override
    {
        if (adminPasswordChanged_)
            testdb::setAccountPassword(testdb::settings().socket, "wexladmin", testdb::settings().adminPassword);
        if (!IsSkipped()) {
            exec("delete from user_info where user_id=660");
            exec("delete from user where user_id=660");
            clear({"snmp_trap_manager"});
            if (redundantSite_ != "<no row>" && redundantSite_ != "<null>")
                exec("update omc_server_sites set omc_server_ip='" + redundantSite_ +
                     "' where site_id=2001 and sys_params_version=1");
        }
        DaemonRun::TearDown();
    }
    static std::string shortAdminPassword() { return testdb::settings().adminPassword.substr(0, 15); }

    // The real tool inside the daemon's namespace, with the test's root.
    ToolOutcome tool(const std::vector<std::string>& args, const std::string& input = "")
    {
        // Everything the child needs is made before fork (the test has threads).
        const std::string in = root_ + "/tool-in", out = root_ + "/tool-out", err = root_ + "/tool-err";
        { std::ofstream(in, std::ios::binary) << input; }
        const std::vector<std::string> environment = environmentWith({{"FELDRUND_ROOT", root_}});
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        std::vector<std::string> words = {FELDRUNDADM_BIN};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        const int netns = netns_.fd();
        const pid_t pid = fork();
        if (pid == 0) {
            if (setns(netns, CLONE_NEWNET) != 0) _exit(126);
            const int i = open(in.c_str(), O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(i, STDIN_FILENO);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        ToolOutcome outcome;
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto slurp = [](const std::string& path) {
            std::ifstream file(path, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            return text.str();
        };
        outcome.out = slurp(out);
        outcome.err = slurp(err);
        return outcome;
    }
    std::vector<std::string> addArgs(const std::string& id, unsigned short port)
    {
        return {"add_snmp",         "-manager_id",   id, "-manager_ip", "127.0.0.1", "-community_string", kCommunity,
                "-manager_port",    std::to_string(port), "-manager_enable", "1"};
    }
    // A wrong login, which the daemon reports as an alarm and so as a trap;
    // each from an address of its own, so that no limit holds it back.
    void wrongLogin(Daemon& daemon)
    {
        protoclient::Connection c = daemon.connect(5000, "127.0.0." + std::to_string(20 + logins_++));
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(c.sendFrame(protoclient::login(6, "warden", "Wrong!")));
        protoclient::Bytes reply;
        while (c.readFrame(reply, 10000) == protoclient::ReadResult::Frame)
            if (reply.size() > protoclient::kLoginResultAt && reply[0] == 12 && reply[1] == 0) return;
        FAIL() << "no login answer: " << daemon.log();
    }

    bool adminPasswordChanged_ = false;
    std::string redundantSite_;
    int logins_ = 0;
};

const std::string kReloaded = "The running server reloaded the trap receivers: it uses the change now.\n";
const std::string kNotRunning = "The server is not running on this host; it reads the trap receivers when it starts.\n";

TEST_F(DaemonTrapReload, ChangesReachTheRunningDaemonAtOnceAndTheLinesSaySo)
{
    testsnmp::TrapReceiver receiver;
    bool started = false;
    netns_.run([&] { started = receiver.start(); });
    ASSERT_TRUE(started) << receiver.error();
    const std::string address = "127.0.0.1:" + std::to_string(receiver.port());

    // No server yet: the row is stored and read at the start.
    const ToolOutcome before = tool(addArgs("61", receiver.port()));
    EXPECT_EQ(before.status, 0) << before.out << before.err;
    EXPECT_EQ(before.out, "Trap receiver 61 added: " + address + ", enabled\n" + kNotRunning);
    const ToolOutcome gone = tool({"delete_snmp", "-dtrap", "61"});
    EXPECT_EQ(gone.status, 0) << gone.out << gone.err;
    EXPECT_EQ(gone.out, "Trap receiver 61 deleted (was " + address + ", enabled)\n" + kNotRunning);

    Daemon daemon(root_, netns_);
    daemon.start();
    ASSERT_TRUE(daemon.waitListening()) << daemon.log();

    const ToolOutcome added = tool(addArgs("61", receiver.port()));
    EXPECT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_EQ(added.out, "Trap receiver 61 added: " + address + ", enabled\n" + kReloaded) << daemon.log();
    ASSERT_NO_FATAL_FAILURE(wrongLogin(daemon));
    EXPECT_EQ(occurrences(receiver.waitFor({kTrapText}), kTrapText), 1u) << receiver.output() << daemon.log();

    // Disabled by the dialogue: every other value kept.
    const ToolOutcome disabled = tool({"update_snmp", "-manager_id", "61"}, "\n\n\n0\n");
    EXPECT_EQ(disabled.status, 0) << disabled.out << disabled.err;
    const std::string updated = "Trap receiver 61 updated: " + address + ", disabled\n" + kReloaded;
    EXPECT_NE(disabled.out.find(updated), std::string::npos) << disabled.out;
    EXPECT_EQ(disabled.out.size() - disabled.out.find(updated), updated.size()) << disabled.out;
    ASSERT_NO_FATAL_FAILURE(wrongLogin(daemon));

    const ToolOutcome enabled = tool({"update_snmp", "-manager_id", "61"}, "\n\n\n1\n");
    EXPECT_NE(enabled.out.find("Trap receiver 61 updated: " + address + ", enabled\n" + kReloaded), std::string::npos)
        << enabled.out;
    ASSERT_NO_FATAL_FAILURE(wrongLogin(daemon));

    const ToolOutcome deleted = tool({"delete_snmp", "-dtrap", "61"});
    EXPECT_EQ(deleted.status, 0) << deleted.out << deleted.err;
    EXPECT_EQ(deleted.out, "Trap receiver 61 deleted (was " + address + ", enabled)\n" + kReloaded);
    // A delete that removed nothing says so, and asks no reload.
    const ToolOutcome missing = tool({"delete_snmp", "-dtrap", "61"});
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_EQ(missing.out, "Entry with snmp_trap_manager_id=61 doesn't exist!!\n");
    ASSERT_NO_FATAL_FAILURE(wrongLogin(daemon));
    // The daemon sends each alarm's trap before it answers the next message:
    // once a receiver added now has the trap of a later alarm, every trap
    // sent to the first one has come. It got two: none while disabled, none
    // once deleted.
    testsnmp::TrapReceiver witness;
    netns_.run([&] { started = witness.start(); });
    ASSERT_TRUE(started) << witness.error();
    ASSERT_EQ(tool(addArgs("63", witness.port())).status, 0);
    ASSERT_NO_FATAL_FAILURE(wrongLogin(daemon));
    EXPECT_EQ(occurrences(witness.waitFor({kTrapText}), kTrapText), 1u) << witness.output();
    EXPECT_EQ(occurrences(receiver.output(), kTrapText), 2u) << receiver.output();

    // The lines of the change never show the community string (the update
    // dialogue's own prompts offer the stored one to keep).
    for (const ToolOutcome* o : {&before, &gone, &added, &deleted})
        EXPECT_EQ((o->out + o->err).find(kCommunity), std::string::npos) << o->out << o->err;
    for (const ToolOutcome* o : {&disabled, &enabled})
        EXPECT_EQ(o->out.substr(o->out.find("Trap receiver 61 updated")).find(kCommunity), std::string::npos) << o->out;
}

// Something else on the server's port: the change is stored, and the line
// says the reload was not taken and what to do. A pair gets a line of its own.
TEST_F(DaemonTrapReload, AReloadThatIsNotTakenIsSaidWithItsReason)
{
    protoclient::Listener listener;
    netns_.run([&] { listener = protoclient::Listener::listenOn("127.0.0.1", 5062); });
    ASSERT_TRUE(listener.open());
    // It takes the tool's request and closes without an answer (closing at
    // once could come before the request was written: another reason).
    std::thread closer([&] {
        protoclient::Connection c = listener.accept(20000);
        protoclient::Bytes request;
        c.readFrame(request, 20000);
        c.close();
    });
    exec("update omc_server_sites set omc_server_ip='10.9.9.9' where site_id=2001 and sys_params_version=1");
    const ToolOutcome added = tool(addArgs("64", 16264));
    closer.join();
    EXPECT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_EQ(added.out,
              "Trap receiver 64 added: 127.0.0.1:16264, enabled\n"
              "IMPORTANT: the running server could not be asked to reload the trap receivers (the server closed the "
              "connection without an answer); it reads them again within 10 s by itself, or restart it: "
              "./scripts/run (in the project folder)\n"
              "The other server of the pair reads them within 10 s of the change reaching its database by "
              "replication.\n");
    EXPECT_EQ(scalar("select count(*) from snmp_trap_manager where snmp_trap_manager_id=64"), "1");
}

}  // namespace
