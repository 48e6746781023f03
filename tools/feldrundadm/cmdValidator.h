#pragma once
// The command layer: one row per command word (its switches and its
// description) and the base class of the command objects that run one
// operation each. A command line is checked against its row before any
// operation starts, so a refused line touches no database or file.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmdArgs.h"

// A command line that names a command but breaks its rules.
class CmdValidatorException : public std::runtime_error {
public:
    explicit CmdValidatorException(const std::string& message) : std::runtime_error(message) {}
};

// An operation that could not be done; its message is printed as is.
class ToolFailure : public std::runtime_error {
public:
    explicit ToolFailure(const std::string& message) : std::runtime_error(message) {}
};

class CmdValidator;
struct CommandRow;
using CommandFactory = std::unique_ptr<CmdValidator> (*)(CmdArgs*, const CommandRow&);

// One command word. Switches come in pairs of alternative names.
struct CommandRow {
    const char* word;
    const char* description;
    std::vector<std::string> mandatory;
    std::vector<std::string> optional;
    bool switchesChecked;    // false: switches given with it are ignored
    CommandFactory factory;  // null while the word's operation is not built
};

// The base of every command. The object points into the parsed line it was
// made for, which outlives it.
class CmdValidator {
public:
    CmdValidator(CmdArgs* args, const CommandRow& row) : m_args(args), m_row(row) {}
    virtual ~CmdValidator() = default;
    CmdValidator(const CmdValidator&) = delete;
    CmdValidator& operator=(const CmdValidator&) = delete;

    // Checks the line against the row and runs the operation: 0 when it was
    // done, 1 when it failed (after saying why). Throws CmdValidatorException
    // on a line that breaks the row's rules.
    int ValidateRun();

    // Throws unless every switch of `args` is one of the names and each
    // mandatory pair is present.
    static void ValidateSwitches(const CmdArgs& args, const std::vector<std::string>& mandatory,
                                 const std::vector<std::string>& optional);

protected:
    // The operation: 0 done, 1 failed (the failure already printed).
    virtual int Run() = 0;
    // The value of the last switch named `name` or `alternative`; "" for none.
    std::string lastValue(const std::string& name, const std::string& alternative) const;

    CmdArgs* m_args;
    const CommandRow& m_row;
};

template <class Command>
std::unique_ptr<CmdValidator> makeCommand(CmdArgs* args, const CommandRow& row)
{
    return std::make_unique<Command>(args, row);
}

// The rows of every command word the tool knows, in lookup order.
const std::vector<CommandRow>& commandTable();
// The row of `word` in `table`; null when the word has none.
const CommandRow* findCommand(const std::vector<CommandRow>& table, const std::string& word);
