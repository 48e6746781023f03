#pragma once
// The tool's entry point: parse, check the command's switches, run its
// operation, report. Exit statuses: 0 done (or help shown), 1 the operation
// failed, 2 the command line was refused (nothing was touched).
#include <string>
#include <vector>

#include "cmdValidator.h"

constexpr const char* kProgramName = "feldrundadm";
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Runs one command line against `table`; the process's exit status.
int runTool(int argc, char** argv, const std::vector<CommandRow>& table);

// The help text: the program, every command word with its switches and
// description, the exit statuses.
std::string Usage(const std::vector<CommandRow>& table);
// The description of a command word; "" for a null, empty or unknown word.
std::string GetSubCommandDescription(const char* word);
// Text and a newline to standard output / standard error; nothing for null or "".
void PrintLine(const char* text);
void PrintErrorLine(const char* text);
