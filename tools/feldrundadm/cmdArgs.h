#pragma once
// The tool's command line: exactly one command word and its switches, each
// with a value, or the help flag. Parse raises ArgException with the message
// the entry point prints; nothing is printed here.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be accepted.
class ArgException : public std::runtime_error {
public:
    explicit ArgException(const std::string& message) : std::runtime_error(message) {}
};

// One option row: what it is, its text as typed, whether it takes a value.
struct OptionRow {
    int id;  // 0 help, 1 switch without value, 2 switch with value, 3 command word
    const char* text;
    int argType;  // 0 no value, 1 a value (next argument or after "=")
};

// Every word and switch the tool knows, in lookup order.
const std::vector<OptionRow>& optionRows();

// One parsed switch: the full text of its row and its value.
struct ArgNameValue {
    std::string name;
    std::string value;
};

class CmdArgs {
public:
    std::string commandName;  // empty until a command word is parsed
    bool help = false;
    std::vector<ArgNameValue> switches;  // in command-line order

    // Fills the record from argv[1..argc-1] or throws ArgException. Every
    // argument must be a known word, a switch, or the value of the switch
    // before it.
    void Parse(int argc, char** argv);
    // Throws when a switch of the same name is already there.
    void AddArg(const ArgNameValue& arg);
    // Throws when a command word is already set.
    void SetCommandName(const std::string& name);
    // Throws when there is neither a command word nor the help flag.
    void Validate() const;

    static std::string GetSimpleOptErrorText(int code);
};
