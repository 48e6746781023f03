#include "statementTables.h"

#include <cctype>
#include <set>

namespace {

// One token: an identifier or keyword (lower case), or one punctuation mark.
class Tokens {
public:
    explicit Tokens(std::string_view text) : m_text(text) {}

    // The next token, empty at the end. String literals are skipped whole
    // (returned as "'"), comments are skipped, `quoted` identifiers returned
    // without their quotes.
    std::string next()
    {
        skipSpaceAndComments();
        if (m_at >= m_text.size()) return std::string();
        const char c = m_text[m_at];
        if (c == '\'' || c == '"') {
            skipLiteral(c);
            return "'";
        }
        if (c == '`') {
            std::string name;
            for (++m_at; m_at < m_text.size() && m_text[m_at] != '`'; ++m_at) name += lower(m_text[m_at]);
            ++m_at;
            return name.empty() ? std::string("`") : name;
        }
        if (isWord(c)) {
            std::string word;
            while (m_at < m_text.size() && (isWord(m_text[m_at]) || m_text[m_at] == '.' || m_text[m_at] == '`')) {
                if (m_text[m_at] != '`') word += lower(m_text[m_at]);
                ++m_at;
            }
            return word;
        }
        ++m_at;
        return std::string(1, c);
    }

private:
    static bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }
    static char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
    void skipSpaceAndComments()
    {
        for (;;) {
            while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])) != 0) ++m_at;
            if (m_text.compare(m_at, 2, "--") == 0 || (m_at < m_text.size() && m_text[m_at] == '#')) {
                while (m_at < m_text.size() && m_text[m_at] != '\n') ++m_at;
            } else if (m_text.compare(m_at, 2, "/*") == 0) {
                const size_t end = m_text.find("*/", m_at + 2);
                m_at = end == std::string_view::npos ? m_text.size() : end + 2;
            } else {
                return;
            }
        }
    }
    void skipLiteral(char quote)
    {
        for (++m_at; m_at < m_text.size(); ++m_at) {
            if (m_text[m_at] == '\\') {
                ++m_at;
            } else if (m_text[m_at] == quote) {
                if (m_at + 1 < m_text.size() && m_text[m_at + 1] == quote) {
                    ++m_at;  // a doubled quote stays inside
                } else {
                    ++m_at;
                    return;
                }
            }
        }
    }

    std::string_view m_text;
    size_t m_at = 0;
};

const std::set<std::string>& writeWords()
{
    static const std::set<std::string> words = {"insert", "replace", "update", "delete", "truncate", "alter",
                                                "create", "drop",   "rename",  "load",   "call",     "lock",
                                                "grant",  "revoke", "optimize", "repair", "analyze", "flush",
                                                "handler", "import"};
    return words;
}

// Words after which a table's name comes.
bool tableFollows(const std::string& word)
{
    return word == "from" || word == "join" || word == "into" || word == "update" || word == "table" ||
           word == "tables" || word == "straight_join" || word == "to";
}

bool isModifier(const std::string& word)
{
    return word == "low_priority" || word == "ignore" || word == "if" || word == "not" || word == "exists" ||
           word == "quick" || word == "delayed" || word == "high_priority";
}

// Words that end a table's optional alias, or stand where a name would.
bool isKeyword(const std::string& word)
{
    static const std::set<std::string> words = {
        "where", "join",  "inner",  "left",   "right", "cross", "outer", "natural", "straight_join", "on",
        "using", "set",   "group",  "order",  "limit", "values", "value", "select", "union", "having",
        "for",   "lock",  "partition", "as",  "low_priority", "ignore", "quick", "if", "not", "exists",
        "high_priority", "delayed", "dual", "to", "window", "into", "from", "table", "offset", "procedure",
        "tables", "read", "write"};
    return words.count(word) != 0;
}

// A table's name (or an alias) where one may stand.
bool isName(const std::string& token)
{
    if (token.empty() || isKeyword(token)) return false;
    const unsigned char c = static_cast<unsigned char>(token[0]);
    return std::isalnum(c) != 0 || c == '_' || c == '$';
}

// The table a name token stands for (without its database).
void addTable(const std::string& token, std::vector<std::string>& tables)
{
    const size_t dot = token.rfind('.');
    tables.push_back(dot == std::string::npos ? token : token.substr(dot + 1));
}

// Every table named after FROM, JOIN and the like, subqueries included, up
// to `stop` (a word) or the end; returns the token it stopped at.
std::string tablesUntil(Tokens& tokens, std::string token, bool expectTable, const char* stop,
                        std::vector<std::string>& tables)
{
    while (!token.empty()) {
        if (expectTable) {
            expectTable = false;
            while (isModifier(token)) token = tokens.next();
            if (isName(token)) {
                addTable(token, tables);
                // An optional alias (with or without AS), then a comma for
                // another table of the list.
                token = tokens.next();
                if (token == "as") {
                    tokens.next();
                    token = tokens.next();
                } else if (isName(token)) {
                    token = tokens.next();
                }
                if (token == ",") {
                    expectTable = true;
                    token = tokens.next();
                }
            }
            continue;  // a subquery or anything else is read on as it comes
        }
        if (stop != nullptr && token == stop) return token;
        if (tableFollows(token)) expectTable = true;
        token = tokens.next();
    }
    return token;
}

// A read's tables: all it names.
void namedTables(Tokens& tokens, std::vector<std::string>& tables)
{
    tablesUntil(tokens, tokens.next(), false, nullptr, tables);
}

// The tables a write changes, not those it only reads (a subquery's, an
// insert's select's): an insert's or replace's table after INTO; an
// update's tables before SET; a delete's one table after FROM, or with
// several (DELETE a, b FROM ...) those of its FROM clause up to WHERE; the
// table of a truncate, create, alter, drop, rename or lock.
void writtenTables(const std::string& first, Tokens& tokens, std::vector<std::string>& tables)
{
    std::string token = tokens.next();
    while (isModifier(token)) token = tokens.next();
    if (first == "insert" || first == "replace") {
        if (token == "into") token = tokens.next();
        if (isName(token)) addTable(token, tables);
    } else if (first == "update") {
        tablesUntil(tokens, token, true, "set", tables);
    } else if (first == "delete") {
        // DELETE FROM a [alias] WHERE ..., or DELETE a, b FROM a JOIN b WHERE ...
        if (token != "from")
            while (!token.empty() && token != "from") token = tokens.next();
        tablesUntil(tokens, token, false, "where", tables);
    } else if (first == "truncate") {
        if (token == "table") token = tokens.next();
        if (isName(token)) addTable(token, tables);
    } else {
        // create, alter, drop, rename, lock and the rest: the names after
        // TABLE(S) (and TO); a call or load names none (counted as all).
        tablesUntil(tokens, token, false, nullptr, tables);
    }
}

}  // namespace

StatementTables statementTables(std::string_view sql, bool withTables)
{
    StatementTables result;
    Tokens tokens(sql);
    std::string first = tokens.next();
    while (first == "(") first = tokens.next();
    if (first == "select" || first == "with" || first == "show" || first == "describe" || first == "desc" ||
        first == "explain" || first == "values") {
        result.kind = StatementTables::Read;
    } else if (writeWords().count(first) != 0) {
        result.kind = StatementTables::Write;
    } else if (first == "begin" || first == "start") {
        result.kind = StatementTables::Begin;
    } else if (first == "commit") {
        result.kind = StatementTables::Commit;
    } else if (first == "rollback") {
        result.kind = StatementTables::Rollback;
    } else {
        return result;  // set, use, do and the like: no table's rows
    }
    if (result.kind != StatementTables::Write && !(withTables && result.kind == StatementTables::Read)) return result;

    result.verb = first;
    if (result.kind == StatementTables::Write)
        writtenTables(first, tokens, result.tables);
    else
        namedTables(tokens, result.tables);
    return result;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& cascadingTables()
{
    static const std::vector<std::pair<std::string, std::vector<std::string>>> cascades = {
        {"user",
         {"user_info", "user_groups", "user_bsi_system", "user_password", "sms_registration",
          "sw_only_user_profile"}},
        {"res_element", {"res_element_logical"}},
    };
    return cascades;
}

TableWrites::Mask statementMask(const StatementTables& statement)
{
    if (statement.kind == StatementTables::Write && statement.tables.empty()) return TableWrites::every();
    TableWrites::Mask mask;
    for (const std::string& table : statement.tables) {
        mask |= TableWrites::slotOf(table);
        // Rows go with others only where rows are deleted.
        if (statement.kind != StatementTables::Write || (statement.verb != "delete" && statement.verb != "replace"))
            continue;
        for (const auto& [parent, children] : cascadingTables())
            if (table == parent)
                for (const std::string& child : children) mask |= TableWrites::slotOf(child);
    }
    return mask;
}
