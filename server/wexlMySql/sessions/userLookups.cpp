// Users: translating between user names and ids, and counting a user's
// dispatch-application registrations. Names are matched exactly; a blank is
// not a dash here, unlike at login.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgLogin.h"
#include "sharedHelpers.h"

namespace {

// Negative, so getUserIDbyName can report a failed query apart from 0, its answer for a name that
// has no row.
constexpr int ERROR_UNKNOWN_ERROR = -2;
// Application types of a registration: a dispatch application connected
// directly, and one connected through a WS gateway.
constexpr int kAppTypeDispatch = 2;
constexpr int kAppTypeDispatchViaGateway = 8;

// Building a std::string from a null pointer is undefined, so null becomes an empty name and the
// query simply looks for that.
std::string nameOf(const char* userName) { return std::string(userName ? userName : ""); }

}  // namespace

// Returns 0 both when no row matches and when the query fails; only the log tells the two apart.
int SqlFunctiond::GetUserId(const char* userName)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select user_id from user where user_name=" << mysqlpp::quote << nameOf(userName) << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        return rows.empty() ? 0 : static_cast<int>(rows[0].at(0));
    } catch (...) {
        logException(__FILE__, __LINE__);
        return 0;
    }
}

// The caller's buffer must hold USER_NAME_LEN bytes. An id without a row is no error here: the
// buffer receives the text UNKNOWN.
void SqlFunctiond::GetUserNameById(char* userName, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::GetUserNameById begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select user_name from user where user_id =" << userId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty())
            vex_strlcpy(userName, "UNKNOWN", USER_NAME_LEN);
        else
            copyColumnText(userName, USER_NAME_LEN, rows[0].at(0));
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::GetUserNameById end");
}

unsigned int SqlFunctiond::GetUserIdbyName(const char* userName)
{
    TRACE_LOG(20, "SqlFunctiond::GetUserIdbyName begin");
    try {
        mysqlpp::Query query = newQuery();
        // mysqlpp::escape only escapes the next item, so the surrounding double quotes are written
        // by hand; mysqlpp::quote, as in GetUserId, adds them itself.
        query << "select user_id from user where user_name = \"" << mysqlpp::escape << nameOf(userName) << "\";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::GetUserIdbyName no such user");
            return 0;
        }
        TRACE_LOG(20, "SqlFunctiond::GetUserIdbyName end");
        return static_cast<unsigned int>(rows[0].at(0));
    } catch (...) {
        TRACE_LOG(21, "SqlFunctiond::GetUserIdbyName in catch errnum %d", static_cast<int>(m_connection.errnum()));
        return 0;
    }
}

// Differs from GetUserIdbyName in its result on failure: an exception gives -2 here and 0 there.
// Callers must test for a negative value before using the result as an id.
int SqlFunctiond::getUserIDbyName(const char* userName)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select user_id from user where user_name = \"" << mysqlpp::escape << nameOf(userName) << "\";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond::getUserIDbyName - iter == res.end()");
            return 0;
        }
        return static_cast<int>(rows[0].at(0));
    } catch (...) {
        logException(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::getUserIDbyName catch");
        return ERROR_UNKNOWN_ERROR;
    }
}

// Returns a count, not a yes or no: a user with one registration of type 2 and one of type 8 gives
// 2. Registrations of other types are left out, and an unknown name gives 0.
int SqlFunctiond::isDuplicateUserDALogin(const char* userName)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(u.user_id) FROM omc_registration oreg join user u on oreg.user_id=u.user_id where "
                 "u.user_name=\""
              << mysqlpp::escape << nameOf(userName) << "\" and (oreg.app_type=" << kAppTypeDispatch
              << " or oreg.app_type=" << kAppTypeDispatchViaGateway << ");\n";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // A count without grouping yields one row even when nothing matches, so the empty case is
        // only a fallback.
        return rows.empty() ? 0 : static_cast<int>(rows[0].at(0));
    } catch (...) {
        translateException(__LINE__);
    }
}
