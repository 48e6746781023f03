#pragma once
// Runs the real feldrundadm program for a test: its vault written by
// feldrund-installvault under a TempTree root, standard input from a text,
// standard output and error captured.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tempTree.h"

extern char** environ;

namespace tooltest {

// The system user's password in the vault rows the tests install.
constexpr const char* kSystemPassword = "Sys-Pass-15char";

inline std::string env(const char* name)
{
    const char* value = getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `program` with `args`, `input` on standard input.
inline Outcome run(const TempTree& tree, const std::string& program, const std::vector<std::string>& args,
                   const std::string& input)
{
    const std::string in = tree.path("run-in"), out = tree.path("run-out"), err = tree.path("run-err");
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    Outcome outcome;
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
}

inline Outcome adm(const TempTree& tree, const std::vector<std::string>& args, const std::string& input = "")
{
    return run(tree, FELDRUNDADM_BIN, args, input);
}

// The vault file and rows with the throwaway database's passwords.
inline bool installVault(const TempTree& tree)
{
    tree.dir("opt/Calvorin/tpw2600/feldrund/bin");
    const std::string lines = env("FELDRUND_TEST_WEXL_PASSWORD") + "\n" + env("FELDRUND_TEST_ADMIN_PASSWORD") + "\n" +
                              env("FELDRUND_TEST_REPLIC_PASSWORD") + "\n" + kSystemPassword + "\n";
    return run(tree, INSTALLVAULT_BIN, {}, lines).status == 0;
}

}  // namespace tooltest
