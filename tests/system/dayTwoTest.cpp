// Day-two tasks on the installed server, as an operator does them with the
// run command and the tool: what the server logs on a stop and a start.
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
    ensureRunning();
    if (HasFatalFailure()) return;
    const std::string said = logSince(before);
    const std::vector<std::string> lines = linesOf(said);
    ASSERT_EQ(lines.size(), 2u) << said;
    EXPECT_NE(lines[0].find(" stopped ("), std::string::npos) << lines[0];
    for (const char* part : {" started: address ", ", role active", "database wexl on 127.0.0.1"})
        EXPECT_NE(lines[1].find(part), std::string::npos) << part << "\n" << lines[1];
    for (const char* noise : {"log level is", "tasks number", "Task log value", "Execute ended"})
        EXPECT_EQ(said.find(noise), std::string::npos) << noise;
}

}  // namespace
