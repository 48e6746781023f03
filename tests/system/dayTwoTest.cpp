// Day-two tasks on the installed server, as an operator does them with the
// run command and the tool: what the server logs on a stop and a start, and
// the way back from a pair to a single server.
#include "dayTwo.h"

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A stop and a start of a well installation say one line each, with what an
// operator looks for: the version, the role and address, the database.
TEST_F(DayTwo, StopAndStartSayOneLineEach)
{
    const size_t before = logSize();
    stopAndExpectEnded("daytwo-stop-lines.out");
    ensureRunning();  // a run begins a new log and keeps the last one as .1
    if (HasFatalFailure()) return;
    const std::string stopped = testfs::content(f_.var + "/feldrund.log.1");
    const std::vector<std::string> stopLines = linesOf(stopped.size() > before ? stopped.substr(before) : "");
    ASSERT_EQ(stopLines.size(), 1u) << stopped.substr(std::min(before, stopped.size()));
    EXPECT_NE(stopLines[0].find(" stopped (SIGABRT received) in "), std::string::npos) << stopLines[0];

    // The first line of a log may say that syslog is not there (the lines
    // then go only to the file): a fact of the host, not of the start.
    const std::string started = testfs::content(f_.var + "/feldrund.log");
    std::vector<std::string> startLines;
    for (const std::string& line : linesOf(started))
        if (line.find("syslog is not available") == std::string::npos) startLines.push_back(line);
    ASSERT_EQ(startLines.size(), 1u) << started;
    for (const char* part : {" started: address ", ", role active; TCP port 5062; database wexl on 127.0.0.1 port 3306"})
        EXPECT_NE(startLines[0].find(part), std::string::npos) << part << "\n" << startLines[0];
}

// The source of the database's replica as root sees it ("show slave
// status"), empty when it has none.
std::string replicaSource(const Folders& f)
{
    try {
        mysqlpp::UnixDomainSocketConnection db;
        db.connect((f.var + "/mariadb/mysqld.sock").c_str(), "wexl", "root", "");
        mysqlpp::Query query = db.query("show slave status");
        const mysqlpp::StoreQueryResult rows = query.store();
        if (rows.empty()) return "";
        return std::string(rows[0]["Master_Host"].data(), rows[0]["Master_Host"].length());
    } catch (const std::exception& e) {
        return std::string("<database error: ") + e.what() + ">";
    }
}

// A peer set with setip and taken away again: the tool removes the replica
// at once and says so, and a server whose peer went with an earlier release
// (its replica still there) removes it at its next start; either way the
// single server logs no replication fault.
TEST_F(DayTwo, APeerTakenAwayLeavesNoReplica)
{
    const std::string peer = "10.215.5.99";  // nobody answers there
    auto source = [&] { return replicaSource(f_); };
    // Whatever fails on the way, the next test finds a single server again.
    struct Finally {
        std::function<void()> run;
        ~Finally() { run(); }
    } backToSingle{[&] {
        tool({"setip", "-bip", "0.0.0.0"}, "daytwo-peer-restore.out");
        runCommand(f_, {}, "daytwo-peer-restore-run.out");
    }};
    auto withPeer = [&](const std::string& name) {
        const Outcome set = tool({"setip", "-bip", peer}, name + "-setip.out");
        ASSERT_EQ(set.status, 0) << set.output;
        const Outcome run = runCommand(f_, {}, name + "-run.out");
        ASSERT_EQ(run.status, 0) << run.output << serverLog();
        EXPECT_EQ(source(), peer) << "the server replicates from its peer";
    };

    // Back with the tool.
    withPeer("daytwo-peer-1");
    if (HasFatalFailure()) return;
    const Outcome away = tool({"setip", "-bip", "0.0.0.0"}, "daytwo-peer-away.out");
    ASSERT_EQ(away.status, 0) << away.output;
    EXPECT_NE(away.output.find("no longer replicates from the former peer " + peer + " (STOP SLAVE; RESET SLAVE ALL)"),
              std::string::npos)
        << away.output;
    EXPECT_EQ(source(), "") << "no replica after setip";
    const Outcome single = runCommand(f_, {}, "daytwo-peer-single.out");
    ASSERT_EQ(single.status, 0) << single.output << serverLog();
    EXPECT_EQ(source(), "");

    // The state an earlier release left: the sites without a peer (its setip
    // wrote only them), the replica of the former peer still running.
    withPeer("daytwo-peer-2");
    if (HasFatalFailure()) return;
    scalar(f_, "update wexl.omc_server_sites set omc_server_ip='0.0.0.0' where omc_server_ip='" + peer + "'");
    const Outcome lived = runCommand(f_, {}, "daytwo-peer-lived.out");
    ASSERT_EQ(lived.status, 0) << lived.output << serverLog();
    EXPECT_EQ(source(), "") << "the start removed the replica";
    const std::string log = testfs::content(f_.var + "/feldrund.log");
    EXPECT_NE(log.find("replication from the former peer " + peer + " removed (STOP SLAVE; RESET SLAVE ALL)"),
              std::string::npos)
        << log;
    // The watch checks every few seconds: give it two rounds.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const std::string later = testfs::content(f_.var + "/feldrund.log");
    EXPECT_EQ(later.find("CRITICAL"), std::string::npos) << later;
    EXPECT_EQ(later.find("drift apart"), std::string::npos) << later;
}

}  // namespace
