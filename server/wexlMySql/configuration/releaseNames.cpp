// The active release of a release table, read once at start-up, and the
// check of release table names.
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

// Checks release table names against a fixed list and reads the name of the Active release from
// the table chosen that way.
constexpr int ERROR_UNKNOWN_VERSION = -87;
constexpr int kActiveRelease = 1;

}  // namespace

// Returns the fixed literal, not the caller's pointer, so the result never dangles and can go into
// SQL unquoted. Null or an unlisted name throws Cerror.
const char* SqlFunctiond::releaseTable(const char* table)
{
    static const char* const kTables[] = {"wexl_versions", "wexl_da_versions"};
    for (const char* known : kTables)
        if (table != nullptr && std::strcmp(table, known) == 0) return known;
    throw Cerror(0, "not a release table", kErrorFile, __LINE__);
}

// Without an Active row it returns -87 and leaves name as it was, so callers must test the result.
int SqlFunctiond::getActiveVersionName(std::string& name, const char* table)
{
    TRACE_LOG(20, "SqlFunctiond::getActiveVersionName begin");
    try {
        const char* releases = releaseTable(table);
        mysqlpp::Query query = newQuery();
        query << "select version_name from " << releases << " where version_type = " << kActiveRelease << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond:: no active version error");
            TRACE_LOG(20, "SqlFunctiond::getActiveVersionName end");
            return ERROR_UNKNOWN_VERSION;
        }
        // Assigned by length, so the name is taken whole.
        const mysqlpp::String& active = rows[0].at(0);
        name.assign(active.data(), active.length());
        TRACE_LOG(25, "SqlFunctiond:: wexl version: {%s} is active", name.c_str());
        TRACE_LOG(20, "SqlFunctiond::getActiveVersionName end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
