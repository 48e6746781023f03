/*
 * Turns one command line into an exit status. runTool parses the arguments, answers a help
 * request, finds the command's row in the table and checks the switches against it; only then does
 * the row's factory build the command that runs. Usage builds the help from the same kind of rows,
 * so a changed row alters both the help and the check.
 */
#include "toolMain.h"

#include <cstdio>
#include <iostream>

namespace {

int refuse(const std::string& message)
{
    std::cerr << "ERROR: " << message << "\n"
              << "Type \"" << kProgramName << " --help\" for the commands and their switches.\n";
    return kExitUsage;
}

std::string switchesText(const CommandRow& row)
{
    std::string text;
    // The list is read in pairs and only the first entry of each is shown. Testing i + 1 against
    // the size keeps an empty list from wrapping below zero and skips an unpaired last entry.
    for (size_t i = 0; i + 1 < row.mandatory.size(); i += 2) text += " " + row.mandatory[i] + " <value>";
    for (size_t i = 0; i + 1 < row.optional.size(); i += 2) text += " [" + row.optional[i] + " <value>]";
    return text;
}

}  // namespace

std::string Usage(const std::vector<CommandRow>& table)
{
    std::string text = std::string("Usage: ") + kProgramName + " <command> [switches]\n" + "       " + kProgramName +
                       " -h | --help | help\n\nCommands:\n";
    for (const CommandRow& row : table) {
        std::string line = std::string("  ") + row.word + switchesText(row);
        // Descriptions start after column 60: a 59-character line gets one space, while one of 60
        // or more moves its description to the next line.
        if (line.size() < 60) line.resize(60, ' ');
        else line += "\n" + std::string(60, ' ');
        line += row.description;
        if (row.factory == nullptr) line += " (not in this build)";
        text += line + "\n";
    }
    text += "\nA switch takes its value as the next argument or after \"=\" (-pip=10.0.0.1).\n"
            "Exit status: 0 done, 1 the operation failed, 2 the command line was refused.\n";
    return text;
}

// Searches commandTable(), whereas Usage and runTool work on the table passed to them.
std::string GetSubCommandDescription(const char* word)
{
    if (word == nullptr || *word == '\0') return std::string();
    const CommandRow* row = findCommand(commandTable(), word);
    return row == nullptr ? std::string() : std::string(row->description);
}

void PrintLine(const char* text)
{
    if (text != nullptr && *text != '\0') std::cout << text << "\n";
}

void PrintErrorLine(const char* text)
{
    if (text != nullptr && *text != '\0') std::cerr << text << "\n";
}

int runTool(int argc, char** argv, const std::vector<CommandRow>& table)
{
    CmdArgs args;
    try {
        args.Parse(argc, argv);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (args.help) {
        std::cout << Usage(table);
        return kExitDone;
    }
    const CommandRow* row = findCommand(table, args.commandName);
    // A command word without a command (show_primary_omc_server) does nothing.
    if (row == nullptr) return kExitDone;
    try {
        if (row->switchesChecked) CmdValidator::ValidateSwitches(args, row->mandatory, row->optional);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (row->factory == nullptr) return refuse(args.commandName + " is not available in this build");

    std::unique_ptr<CmdValidator> command = row->factory(&args, *row);
    try {
        return command->ValidateRun() == 0 ? kExitDone : kExitFailed;
    } catch (const CmdValidatorException& e) {
        // A refusal raised while the command runs still ends in status 2; the handler below turns
        // other standard exceptions into status 1.
        return refuse(e.what());
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return kExitFailed;
    }
}
