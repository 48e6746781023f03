/*
 * Checks a parsed command line against its table row and only then starts the operation.
 * ValidateRun compares the command word, calls ValidateSwitches where the row asks for it, and
 * returns what the virtual Run returns.
 */
#include "cmdValidator.h"

int CmdValidator::ValidateRun()
{
    if (m_args == nullptr || m_args->commandName != m_row.word) throw CmdValidatorException("Command name invalid");
    if (m_row.switchesChecked) ValidateSwitches(*m_args, m_row.mandatory, m_row.optional);
    return Run();
}

void CmdValidator::ValidateSwitches(const CmdArgs& args, const std::vector<std::string>& mandatory,
                                    const std::vector<std::string>& optional)
{
    if (mandatory.size() % 2 != 0 || optional.size() % 2 != 0)
        throw CmdValidatorException("Invalid switches argument");
    // One flag per pair: with {-uname, --uname, -gname, --gname}, --gname sits at index 3 and sets
    // found[1]. Either spelling satisfies its pair.
    std::vector<bool> found(mandatory.size() / 2, false);
    for (const ArgNameValue& arg : args.switches) {
        bool known = false;
        for (size_t pair = 0; pair < found.size() && !known; ++pair) {
            if (arg.name == mandatory[2 * pair] || arg.name == mandatory[2 * pair + 1]) {
                found[pair] = true;
                known = true;
            }
        }
        for (size_t i = 0; i < optional.size() && !known; ++i) known = arg.name == optional[i];
        if (!known) throw CmdValidatorException("Unsupported switch is provided " + arg.name);
    }
    for (size_t pair = 0; pair < found.size(); ++pair)
        if (!found[pair]) throw CmdValidatorException("Mandatory switch is missing: " + mandatory[2 * pair]);
}

std::string CmdValidator::lastValue(const std::string& name, const std::string& alternative) const
{
    std::string value;
    // There is no break, so a later switch overwrites an earlier one: "-uname a --uname b" yields
    // b.
    for (const ArgNameValue& arg : m_args->switches)
        if (arg.name == name || arg.name == alternative) value = arg.value;
    return value;
}

const CommandRow* findCommand(const std::vector<CommandRow>& table, const std::string& word)
{
    for (const CommandRow& row : table)
        if (word == row.word) return &row;
    return nullptr;
}
