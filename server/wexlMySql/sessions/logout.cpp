// The logout record: when the user left, that it is no longer logged in, and
// its registration on the client's socket moved to the history.
#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"

namespace {
constexpr int USER_STATUS_LOGGED_OUT = 2;
}

int SqlFunctiond::userLogOut(const std::string& userName, int socket)
{
    TRACE_LOG(20, "SqlFunctiond::userLogOut - by user name begin");
    // Rows on the number that this connection did not write name no session
    // of it: such a user's row is not changed.
    if (commonData()->registrationRowsHeld(socket)) try {
        mysqlpp::Query query = newQuery();
        // Only a user whose session is on this connection: a client cannot
        // mark someone else's user logged out by naming it.
        query << "update user set last_logout = NOW() , status = " << USER_STATUS_LOGGED_OUT << " where user_name =\""
              << mysqlpp::escape << userName << "\" and user_id in (select user_id from omc_registration where id ="
              << socket << ");\n";
        runUncounted(query);
    } catch (const mysqlpp::BadQuery&) {
        if (dberr::isReadOnly(connection().errnum())) {
            TRACE_LOG(25, "SqlFunctiond:: loging in to read only");
            return 0;
        }
        translateException(__LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
    int result = 0;
    try {
        result = deleteCardFromOMCRegistrationBySocket(socket, userName);
    } catch (const Cerror& e) {
        // A standby's database refuses the move as it refuses the update:
        // nothing of the logout is written there.
        if (!dberr::isReadOnly(static_cast<unsigned int>(e.getCode()))) throw;
        TRACE_LOG(25, "SqlFunctiond:: loging in to read only");
        return 0;
    }
    TRACE_LOG(20, "SqlFunctiond::userLogOut - by user name end");
    return result;
}
