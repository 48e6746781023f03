// The installation as an operator lives with it after the first day: each
// test of the day-two program starts from the installation the run command
// made on its namespace host (the first test to run makes it) and leaves it
// running and well for the next, whatever it broke on the way.
#pragma once

#include "systemSupport.h"

namespace {

class DayTwo : public SystemInstall {
protected:
    void SetUp() override
    {
        SystemInstall::SetUp();
        if (HasFatalFailure()) return;
        ensureRunning();
    }

    // The server of the installation runs; a run of the run command starts
    // it (and installs everything the first time).
    void ensureRunning()
    {
        const pid_t server = pidInFile(f_.var + "/feldrund.pid");
        if (server > 0 && !ended(server)) return;
        const Outcome run = runCommand(f_, {}, "daytwo-run-" + std::to_string(++runs_) + ".out");
        ASSERT_EQ(run.status, 0) << run.output << serverLog();
    }

    // The secrets file the run command wrote (KEY=value lines).
    std::map<std::string, std::string> secrets() const
    {
        return testfs::keyValues(testfs::content(f_.var + "/secrets"));
    }

    // The tool as an operator runs it on the installed host.
    Outcome tool(const std::vector<std::string>& args, const std::string& outputName, const std::string& input = "")
    {
        return runCommand(f_, args, outputName, "feldrundadm", {}, input);
    }

    // The log's text from `from` (a size taken before) to its end.
    std::string logSince(size_t from) const
    {
        const std::string log = testfs::content(f_.var + "/feldrund.log");
        return from < log.size() ? log.substr(from) : std::string();
    }
    size_t logSize() const { return testfs::content(f_.var + "/feldrund.log").size(); }

    static inline int runs_ = 0;
};

}  // namespace
