// Day two: another process on the server's port. While the server is
// stopped, a process of the user nobody listens on TCP port 5062 of the
// installed host, as any local account may. The run command then starts no
// server that would only seem to serve, the status names that process, the
// server itself ends with one line when it cannot bind, and once the process
// is gone the run starts the server as ever.
#include "dayTwo.h"

namespace {

// A process of the user nobody listening on TCP port 5062 of this host (the
// namespace host's own) on every IPv4 address, or on every IPv6 address
// only (which lets the server bind beside it): at once, or on its cue
// (listenNow); killed with the object.
class PortSquatter {
public:
    PortSquatter(bool ipv6, bool onCue)
    {
        const passwd* nobody = getpwnam("nobody");
        int go[2];
        int ready[2];
        if (nobody == nullptr || pipe2(go, O_CLOEXEC) != 0) {
            m_error = "no user nobody, or no pipe";
            return;
        }
        if (pipe2(ready, O_CLOEXEC) != 0) {
            close(go[0]);
            close(go[1]);
            m_error = "no pipe";
            return;
        }
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        m_pid = fork();
        if (m_pid == 0) {
            // System calls only, in the child of a process with threads.
            close(go[1]);
            close(ready[0]);
            int error = 0;
            int sock = -1;
            char cue = 0;
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) error = errno;
            if (error == 0 && onCue && read(go[0], &cue, 1) != 1) _exit(1);
            if (error == 0 && (sock = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0)) < 0) error = errno;
            int on = 1;
            if (error == 0 && ipv6 && setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) error = errno;
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_port = htons(kServerPort);
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(kServerPort);
            const sockaddr* address = ipv6 ? reinterpret_cast<const sockaddr*>(&v6)
                                           : reinterpret_cast<const sockaddr*>(&v4);
            if (error == 0 && bind(sock, address, ipv6 ? sizeof(v6) : sizeof(v4)) != 0) error = errno;
            if (error == 0 && listen(sock, 16) != 0) error = errno;
            if (write(ready[1], &error, sizeof(error)) != sizeof(error) || error != 0) _exit(1);
            for (;;) pause();
        }
        close(go[0]);
        close(ready[1]);
        m_go = go[1];
        m_ready = ready[0];
        if (m_pid < 0) {
            m_error = "fork failed";
            return;
        }
        if (onCue)
            m_error = "it has not had its cue";
        else
            awaitListening();
    }
    PortSquatter(const PortSquatter&) = delete;
    PortSquatter& operator=(const PortSquatter&) = delete;
    ~PortSquatter()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_go >= 0) close(m_go);
        if (m_ready >= 0) close(m_ready);
    }
    // Its cue: it listens now (error() says whether it does).
    void listenNow()
    {
        const char cue = 1;
        if (write(m_go, &cue, 1) == 1) awaitListening();
    }
    pid_t pid() const { return m_pid; }
    // Empty while it listens.
    const std::string& error() const { return m_error; }

private:
    void awaitListening()
    {
        int error = -1;
        if (read(m_ready, &error, sizeof(error)) != sizeof(error))
            m_error = "the process ended before it listened";
        else if (error != 0)
            m_error = std::string("it cannot listen: ") + std::strerror(error);
        else
            m_error.clear();
    }

    pid_t m_pid = -1;
    int m_go = -1;
    int m_ready = -1;
    std::string m_error;
};

class DayTwoPort : public DayTwo {
protected:
    // The server alone is stopped, as a crash would leave it; the database runs.
    void stopServerAlone()
    {
        const pid_t server = pidInFile(f_.var + "/feldrund.pid");
        ASSERT_GT(server, 0);
        kill(server, SIGABRT);
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!ended(server) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(ended(server)) << "feldrund (pid " << server << ") still runs";
    }

    // The feldrund processes of this host: in this network namespace (the
    // machine's /proc shows those of every namespace).
    static std::vector<pid_t> serversHere()
    {
        struct stat own{};
        std::vector<pid_t> found;
        if (stat("/proc/self/ns/net", &own) != 0) return found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            if (testfs::content("/proc/" + name + "/comm") != "feldrund\n") continue;
            struct stat net{};
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            if (stat(("/proc/" + name + "/ns/net").c_str(), &net) == 0 && net.st_ino == own.st_ino && !ended(pid))
                found.push_back(pid);
        }
        return found;
    }
};

// Another process on the port, with status 1 and its pid and user in the
// run's output and on the status's server line either way: there before
// the start, on every IPv4 address, and the run starts no server (nor does
// the server started by hand: it ends with status 1 and one line); or
// listening on the IPv6 addresses only (where the server could bind beside
// it) once the run's server is on its way up, and the run finds it while it
// waits for the start and stops that server again.
TEST_F(DayTwoPort, TheRunAndTheStatusNameAnotherProcessOnTheServersPort)
{
    stopServerAlone();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        bool ipv6;
        bool atStart;        // listens once a feldrund runs on this host, not before the run
        const char* server;  // what the run says became of the server
    };
    for (const Case& c : {Case{"before", false, false, "the server was not started"},
                          Case{"at-start-ipv6", true, true, "the server this run started (pid "}}) {
        SCOPED_TRACE(c.name);
        PortSquatter squatter(c.ipv6, c.atStart);
        if (!c.atStart) {
            ASSERT_EQ(squatter.error(), "");
        }
        std::atomic<bool> runEnded{false};
        std::thread cue;
        if (c.atStart)
            cue = std::thread([&] {
                while (serversHere().empty() && !runEnded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!runEnded) squatter.listenNow();
            });
        const Outcome run = runCommand(f_, {}, "daytwo-port-run-" + std::string(c.name) + ".out");
        runEnded = true;
        if (cue.joinable()) cue.join();
        ASSERT_EQ(squatter.error(), "") << run.output;
        const std::string held = "TCP port 5062 is held by pid " + std::to_string(squatter.pid()) + " of user nobody";
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(held + ", not by feldrund; " + c.server), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("feldrund is running"), std::string::npos) << run.output;
        EXPECT_EQ(serversHere(), std::vector<pid_t>{}) << "a server of the run still runs\n" << run.output;

        const Outcome status = runCommand(f_, {"status"}, "daytwo-port-status-" + std::string(c.name) + ".out");
        EXPECT_EQ(status.status, 1) << status.output;
        EXPECT_EQ(lineWith(status.output, "server: ").rfind("server: not running: " + held + ": ", 0), 0u)
            << status.output;

        if (!c.atStart) {
            // The server itself, as the run starts it, with the database the run left running.
            const Outcome server =
                runProgram(f_, {f_.build + "/server/main/feldrund"}, "daytwo-port-feldrund.out",
                           {"FELDRUND_FOREGROUND=1", "FELDRUND_ROOT=" + f_.var + "/root"});
            EXPECT_EQ(server.status, 1) << server.output;
            const std::string line = "feldrund: TCP port 5062 cannot be bound (Address already in use): another "
                                     "process holds it; the server stops";
            const size_t at = server.output.find(line);
            ASSERT_NE(at, std::string::npos) << server.output;
            EXPECT_EQ(server.output.find("5062", at + line.size()), std::string::npos)
                << "more than one line about the port\n" << server.output;
        }
    }

    // The stranger gone, the run starts the server as ever.
    const Outcome run = runCommand(f_, {}, "daytwo-port-run-free.out");
    ASSERT_EQ(run.status, 0) << run.output << serverLog();
    EXPECT_NE(run.output.find("feldrund is running (pid "), std::string::npos) << run.output;
    const Outcome status = runCommand(f_, {"status"}, "daytwo-port-status-free.out");
    EXPECT_EQ(status.status, 0) << status.output;
}

}  // namespace
