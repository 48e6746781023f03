/*
 * Compares database schemas and fetches earlier project files from git, so that a test can set a
 * schema built from an old revision against the present one. tablesOf() reads the definitions of a
 * live database, and tableDifferences() turns two such maps into a readable report.
 * projectHistoryPresent() tells beforehand whether fileAtRevision() has a full history to draw on.
 */
#include "schemaHistory.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "childProcess.h"

namespace testdb {

std::map<std::string, std::string> tablesOf(mysqlpp::Connection& connection)
{
    std::map<std::string, std::string> tables;
    const mysqlpp::StoreQueryResult names =
        connection.query("SELECT table_name FROM information_schema.tables WHERE table_schema = 'wexl'").store();
    // The counter depends on the rows a table has held, not on its structure: "ENGINE=InnoDB
    // AUTO_INCREMENT=57 DEFAULT" becomes "ENGINE=InnoDB DEFAULT", so two equal tables compare
    // equal.
    static const std::regex counter(" AUTO_INCREMENT=[0-9]+");
    for (const mysqlpp::Row& row : names) {
        const std::string name(row[0].data(), row[0].length());
        mysqlpp::Query show = connection.query();
        show << "SHOW CREATE TABLE wexl.`" << name << "`";
        const mysqlpp::StoreQueryResult created = show.store();
        if (created.empty()) continue;
        tables[name] = std::regex_replace(std::string(created[0][1].data(), created[0][1].length()), counter, "");
    }
    return tables;
}

std::string tableDifferences(const std::map<std::string, std::string>& expected,
                             const std::map<std::string, std::string>& actual)
{
    // Empty text means no difference. Definitions are compared as text, so a different column
    // order counts. The first pass finds missing and changed tables, the second those present only
    // in `actual`.
    std::ostringstream text;
    for (const auto& [name, definition] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) text << "table " << name << " is missing\n";
        else if (found->second != definition)
            text << "table " << name << " differs:\nexpected " << definition << "\nfound " << found->second << "\n";
    }
    for (const auto& [name, definition] : actual)
        if (expected.count(name) == 0) text << "table " << name << " is not expected:\n" << definition << "\n";
    return text.str();
}

bool fileAtRevision(const std::string& revision, const std::string& path, const std::string& to, std::string& why)
{
    const char* root = std::getenv("FELDRUND_TEST_PROJECT_ROOT");
    if (root == nullptr || *root == '\0') {
        why = "FELDRUND_TEST_PROJECT_ROOT is not set (run under scripts/test)";
        return false;
    }
    const std::string log = to + ".git.log";
    unlink(log.c_str());
    // The shell is there for the redirection, which keeps the file's bytes apart from git's
    // messages in the log. It creates `to` before git runs, so a failure leaves an empty file
    // there.
    const int status = testproc::runToEnd(
        {"bash", "-c", "exec git -C \"$0\" cat-file blob \"$1\" >\"$2\"", root, revision + ":" + path, to}, log);
    if (status == 0) return true;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    why = "git cannot give " + revision + ":" + path + " (status " + std::to_string(status) + "): " + text.str();
    return false;
}

bool projectHistoryPresent(std::string& why)
{
    const char* root = std::getenv("FELDRUND_TEST_PROJECT_ROOT");
    if (root == nullptr || *root == '\0') {
        why = "FELDRUND_TEST_PROJECT_ROOT is not set (run under scripts/test)";
        return false;
    }
    const char* work = std::getenv("FELDRUND_TEST_WORK");
    const std::string answer =
        std::string(work != nullptr && *work != '\0' ? work : "/tmp") + "/shallow." + std::to_string(getpid());
    // git prints "true" or "false" here; for a folder that is no repository it fails, and the
    // first line of its message goes into the reason.
    const int status = testproc::runToEnd(
        {"bash", "-c", "exec git -C \"$0\" rev-parse --is-shallow-repository 2>&1", root}, answer);
    std::ifstream in(answer);
    std::string text;
    std::getline(in, text);
    unlink(answer.c_str());
    // Both are needed: a shallow clone also ends with status 0, but answers "true".
    if (status == 0 && text == "false") return true;
    why = status == 0 ? "the project is a shallow clone: the earlier releases' files are not in it"
                      : "the project is no git clone (" + text + ")";
    return false;
}

}  // namespace testdb
