#pragma once
// Runs the real tool program for the database tests: a vault written by
// feldrund-installvault under the FELDRUND_ROOT prefix, standard input from a
// text, standard output and error collected.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testDatabase.h"

extern char** environ;

namespace admtest {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string env(const char* name)
{
    const char* value = getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

inline std::string content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `command` (argv, looked up in PATH) with `input` on standard input.
// The redirection files live in a folder of this call's own under the
// temporary directory, removed before it returns: two runs never share them.
inline Outcome run(const std::vector<std::string>& command, const std::string& input)
{
    const std::string tmp = env("TMPDIR").empty() ? std::string("/tmp") : env("TMPDIR");
    std::string scratch = tmp + "/feldrund-adm-XXXXXX";
    if (mkdtemp(&scratch[0]) == nullptr) return Outcome{};
    const std::string in = scratch + "/in", out = scratch + "/out", err = scratch + "/err";
    std::ofstream(in, std::ios::binary) << input;
    std::vector<std::string> all = command;
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Outcome outcome;
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = content(out);
    outcome.err = content(err);
    for (const std::string& file : {in, out, err}) unlink(file.c_str());
    rmdir(scratch.c_str());
    return outcome;
}

// Runs feldrund-installvault (`installer`) with the four passwords.
inline int installVault(const std::string& installer, const std::string& wexl, const std::string& admin,
                        const std::string& replication, const std::string& system)
{
    return run({installer}, wexl + "\n" + admin + "\n" + replication + "\n" + system + "\n").status;
}

// The vault of the throwaway database's three accounts, with a fixed system
// password, as the tool tests on that database start from.
inline int installTestVault(const std::string& installer)
{
    const testdb::Settings& db = testdb::settings();
    return installVault(installer, db.wexlPassword, db.adminPassword, db.replicationPassword, "Sys-Pass-15char");
}

// This host's address as the tool finds it from the host name; "" when the
// name does not resolve.
inline std::string hostAddress()
{
    char name[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (gethostname(name, sizeof(name) - 1) != 0 || getaddrinfo(name, nullptr, &hints, &found) != 0) return "";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof(text));
    freeaddrinfo(found);
    return text;
}

}  // namespace admtest
