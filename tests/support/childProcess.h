#pragma once
// Programs the tests start themselves (ssh-keygen, sshd, chown, rm): argv
// only, never through a shell of their own, looked up in PATH.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testproc {

// Starts `args` with standard output and error appended to `log`; its pid, -1
// when it could not start.
pid_t spawn(const std::vector<std::string>& args, const std::string& log);

// Runs `args` to its end (output as spawn); its exit status, -1 when it did
// not start or did not exit.
int runToEnd(const std::vector<std::string>& args, const std::string& log);

}  // namespace testproc
