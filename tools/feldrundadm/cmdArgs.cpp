/*
 * Turns argv into a command name, a help flag and a list of name and value pairs, driven by one
 * static table of rows. Parse resolves each word through lookUp, takes a value where the row asks
 * for one, and stores the row's full text rather than what was typed, so later code can compare
 * names exactly. Errors leave as ArgException and may leave the object half filled.
 */
#include "cmdArgs.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Kept equal to the case labels in GetSimpleOptErrorText, which are bare numbers. lookUp returns 0
// for success, so no code here may be 0.
constexpr int kInvalid = -1;
constexpr int kAmbiguous = -2;
constexpr int kNoValueWanted = -3;
constexpr int kMissingValue = -5;
constexpr int kValueLooksLikeOption = -6;

size_t leadingHyphens(const std::string& text)
{
    size_t n = 0;
    while (n < text.size() && text[n] == '-') ++n;
    return n;
}

// The row `word` names, exactly or as the unique proper prefix of a row with
// as many leading hyphens; else kInvalid or kAmbiguous, with the rows it
// begins in `candidates`.
int lookUp(const std::string& word, const OptionRow*& found, std::vector<std::string>* candidates = nullptr)
{
    // The hyphen count must match as well as the letters: --u finds --uname but not -uname, and a
    // command word has a count of 0.
    const size_t hyphens = leadingHyphens(word);
    const std::string body = word.substr(hyphens);
    int matches = 0;
    // The exact pass covers the whole table before a prefix is tried, so a row whose text begins
    // another row can still be typed in full.
    for (const OptionRow& row : optionRows()) {
        const std::string text = row.text;
        if (leadingHyphens(text) != hyphens) continue;
        if (text == word) {
            found = &row;
            return 0;
        }
    }
    // An empty argument or bare hyphens would otherwise count as a prefix of all rows with that
    // hyphen count.
    if (body.empty()) return kInvalid;
    for (const OptionRow& row : optionRows()) {
        const std::string text = row.text;
        if (leadingHyphens(text) != hyphens) continue;
        const std::string rowBody = text.substr(hyphens);
        if (rowBody.size() > body.size() && rowBody.compare(0, body.size(), body) == 0) {
            found = &row;
            ++matches;
            if (candidates != nullptr) candidates->push_back(text);
        }
    }
    // db_res begins only db_restore and gives 0; db_re also begins db_replic_status and gives
    // kAmbiguous. By then found holds the last match, so it is cleared before the failure return.
    if (matches == 1) return 0;
    found = nullptr;
    return matches == 0 ? kInvalid : kAmbiguous;
}

std::string listed(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

// Does not return. Parse relies on the throw, because the code after a failed lookup dereferences
// a row that is null.
void fail(int code, const std::string& optionText, const std::vector<std::string>& candidates = {})
{
    std::string message = "Cmd line parsing error " + CmdArgs::GetSimpleOptErrorText(code) + " " + optionText;
    if (code == kAmbiguous && !candidates.empty()) message += " (it begins " + listed(candidates) + ")";
    throw ArgException(message);
}

}  // namespace

const std::vector<OptionRow>& optionRows()
{
    // Built on the first call and not changed afterwards, so the row pointers lookUp hands out
    // stay valid. A new row can make a shortened word ambiguous that was unique before.
    static const std::vector<OptionRow> rows = {
        {3, "setip", 0},
        {3, "show_primary_omc_server", 0},
        {3, "show_server_sites_table", 0},
        {3, "db_replic_status", 0},
        {3, "db_synch", 0},
        {3, "db_backup", 0},
        {3, "db_restore", 0},
        {3, "ntp", 0},
        {3, "update_omc_sites", 0},
        {3, "show_geographic_area", 0},
        {3, "update_geographic_area", 0},
        {3, "sys_pass_update", 0},
        {3, "db_pass_update", 0},
        {2, "-uname", 1},
        {2, "--uname", 1},
        {3, "delete_snmp", 0},
        {3, "add_snmp", 0},
        {3, "update_snmp", 0},
        {2, "-gname", 1},
        {2, "--gname", 1},
        {2, "-pip", 1},
        {2, "--pip", 1},
        {2, "-bip", 1},
        {2, "--bip", 1},
        {2, "-dtrap", 1},
        {2, "-manager_id", 1},
        {2, "-manager_ip", 1},
        {2, "-community_string", 1},
        {2, "-manager_port", 1},
        {2, "-manager_enable", 1},
        {3, "show_snmp", 0},
        {0, "-h", 0},
        {0, "--help", 0},
        {0, "help", 0},
    };
    return rows;
}

std::string CmdArgs::GetSimpleOptErrorText(int code)
{
    // kAmbiguous has no case of its own and gets the default text; fail appends the rows the word
    // begins.
    switch (code) {
    case -6: return "Option argument looks like another option";
    case -5: return "Argument value was not supplied";
    case -4: return "Combined style-argument was supplied to a separate argument option";
    case -3: return "Option doesn't take an argument, but a combined argument was supplied";
    case -1: return "Invalid switch";
    default: return "Incorrect command line syntax";
    }
}

void CmdArgs::AddArg(const ArgNameValue& arg)
{
    // Names are full row texts, so "-una x -uname y" is refused as a duplicate, while -uname and
    // --uname differ and are both kept.
    for (const ArgNameValue& existing : switches)
        if (existing.name == arg.name) throw ArgException("Two identical arguments specified: " + arg.name);
    switches.push_back(arg);
}

void CmdArgs::SetCommandName(const std::string& name)
{
    // A non-empty name marks that a command was seen, so repeating the same word is refused too.
    if (!commandName.empty()) throw ArgException("more than one command specified");
    commandName = name;
}

void CmdArgs::Validate() const
{
    if (commandName.empty() && !help) throw ArgException("No command specified");
}

void CmdArgs::Parse(int argc, char** argv)
{
    // Words that begin several command words, with those words: named when
    // the line holds no command.
    std::vector<std::pair<std::string, std::vector<std::string>>> ambiguous;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] == nullptr ? std::string() : std::string(argv[i]);
        const bool isSwitch = !arg.empty() && arg[0] == '-';
        std::string word = arg;
        bool combined = false;
        std::string combinedValue;
        if (isSwitch) {
            // The first "=" splits, so -community_string=a=b has the value a=b.
            const size_t equals = arg.find('=', 1);
            if (equals != std::string::npos) {
                word = arg.substr(0, equals);
                combinedValue = arg.substr(equals + 1);
                combined = true;
            }
        }
        const OptionRow* row = nullptr;
        std::vector<std::string> candidates;
        const int code = lookUp(word, row, &candidates);
        if (code != 0) {
            // An ambiguous plain word is no error yet, since a full command word may still follow;
            // a switch that fails lookup throws at once.
            if (!isSwitch) {
                // A word that is no command is set aside.
                if (code == kAmbiguous) ambiguous.emplace_back(arg, candidates);
                continue;
            }
            fail(code, word, candidates);
        }
        std::string value;
        if (row->argType == 0) {
            if (combined) fail(kNoValueWanted, row->text);
        } else if (combined) {
            value = combinedValue;
        } else {
            if (i + 1 >= argc) fail(kMissingValue, row->text);
            const std::string next = argv[i + 1] == nullptr ? std::string() : std::string(argv[i + 1]);
            // A value that starts with a hyphen needs the "=" form: -uname=-x is taken, "-uname
            // -x" is refused.
            if (!next.empty() && next[0] == '-') fail(kValueLooksLikeOption, row->text);
            value = next;
            // Steps over the value; otherwise a value such as ntp would be looked up next and
            // become the command.
            ++i;
        }
        switch (row->id) {
        case 0: help = true; break;
        case 1: AddArg({row->text, std::string()}); break;
        case 2: AddArg({row->text, value}); break;
        case 3: SetCommandName(row->text); break;
        default: break;
        }
    }
    // Has to come before Validate, whose plainer message would otherwise be the one thrown.
    if (commandName.empty() && !help && !ambiguous.empty())
        throw ArgException("No command specified (\"" + ambiguous.front().first + "\" begins " +
                           listed(ambiguous.front().second) + ")");
    Validate();
}
