/*
 * Sorts a database error by its number and acts on it: it ends the process, tells the caller that
 * its thread cannot go on, opens the session again, or just counts and logs. classifyExeption is
 * the way in; for a recoverable number it goes through tryRecover to noConnectionTemporary, which
 * connects and hands a new failure back to classifyExeption with the attempt raised by one. The
 * number sets come from init, so it has to run first: with empty sets every number is merely
 * logged. The counters are shared by all handler objects.
 */
#include "exceptionHandler.h"

#include <cstdlib>

#include "accountPasswords.h"
#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include <mysql++.h>

// Indexed by ErrorType. Atomic, because the threads of the server count into it at the same time.
std::atomic<int> CDBExeptionHandler::statistics[5] = {{0}, {0}, {0}, {0}, {0}};
// Recoveries given up after the last attempt; showStatistics subtracts them from those begun.
std::atomic<int> CDBExeptionHandler::faildReconnect{0};

namespace {

const char* const kHandlerFile = "../server/wexlMySql/exeptionHandler";
// The highest attempt number still tried. Starting from 0, attempts 0 to 4 make up to five calls
// to connect, and attempt 5 gives up.
constexpr int kMaxReconnectAttempt = 4;

}  // namespace

void CDBExeptionHandler::init()
{
    m_fatal = {1021, 1037, 1038, 1041, 1053, 1119, 1130, 1146, 1257, 1258, 1259, 2008,
               2021, 2027, 2037, 2038, 2039, 2040, 2041, 2042, 2043, 2044, 2046};
    m_threadFatal = {1046, 1049, 1203, 1226, 2048};
    m_recoverable = {1012, 1014, 1016, 1017, 1018, 1019, 1024, 1026, 1040, 1043, 1044, 1046, 1049, 1081,
                     1085, 1098, 1126, 1129, 1135, 1137, 1150, 1151, 1152, 1155, 1157, 1158, 1159, 1160,
                     1161, 1162, 1184, 1213, 1218, 1219, 1237, 2001, 2002, 2003, 2004, 2005, 2006, 2007,
                     2009, 2010, 2011, 2012, 2013, 2014, 2015, 2016, 2017, 2026, 2047};
}

// The order of the tests decides for a number in more than one set: 1046 and 1049 are thread fatal
// although the recoverable set has them too. Numbers in no set, such as 1045 or a method's
// negative code, give CHECK.
ErrorType CDBExeptionHandler::whichType(Cerror& error)
{
    const int code = error.getCode();
    if (m_fatal.count(code)) {
        TRACE_LOG(16, "CDBExeptionHandler::whitchType Fatal");
        return FATAL;
    }
    if (m_threadFatal.count(code)) {
        TRACE_LOG(16, "CDBExeptionHandler::whitchType THREAD_FATAL");
        return THREAD_FATAL;
    }
    if (m_recoverable.count(code)) {
        TRACE_LOG(16, "CDBExeptionHandler::whitchType RECOVERED");
        return RECOVERED;
    }
    TRACE_LOG(16, "CDBExeptionHandler::whitchType CHECK");
    return CHECK;
}

// `attempt` is 0 for a fresh error and grows only through the recursion. Returns 1 when the thread
// cannot go on and 0 for an error that is just noted; a fatal one does not return.
int CDBExeptionHandler::classifyExeption(Cerror& error, SqlFunctiond& db, CconfServerData& settings, int attempt)
{
    if (_log_flag[8]) _log_deb("Entered CDBExeptionHandler::classifyExeption number=%d", error.getCode());
    switch (whichType(error)) {
    case FATAL:
        ++statistics[FATAL];
        if (_log_flag[1])
            _log_critical(kHandlerFile, __LINE__, "\n*******************\n Totally FATAL Error: %s %d \n*******************\n",
                          error.getText().c_str(), error.getCode());
        // The server cannot go on: end with a failure status so that a
        // service manager sees it.
        exit(1);
    case THREAD_FATAL:
        ++statistics[THREAD_FATAL];
        if (_log_flag[1])
            _log_critical(kHandlerFile, __LINE__, "Thread fatal Error: %s %d", error.getText().c_str(), error.getCode());
        return 1;
    case RECOVERED:
        return tryRecover(error, db, settings, attempt);
    case CHECK:
    default:
        ++statistics[CHECK];
        if (_log_flag[1])
            _log_critical(kHandlerFile, __LINE__, "Problems with database: %s %d", error.getText().c_str(),
                          error.getCode());
        return 0;
    }
}

int CDBExeptionHandler::tryRecover(Cerror& error, SqlFunctiond& db, CconfServerData& settings, int attempt)
{
    if (attempt > kMaxReconnectAttempt) {
        // A recovery given up counts twice on purpose of the totals: as a failed reconnect and as
        // a thread fatal error.
        ++faildReconnect;
        ++statistics[THREAD_FATAL];
        if (_log_flag[1])
            _log_critical(kHandlerFile, __LINE__, "Thread fatal Error: %s %d", error.getText().c_str(), error.getCode());
        return 1;
    }
    // Only the first attempt counts, so a recovery that needs three connects is one recovery in
    // the statistics.
    if (attempt == 0) ++statistics[RECOVERED];
    noConnectionTemporary(error, db, settings, attempt);
    return 0;
}

// Opens the session anew in the same `db` object, so its holder goes on using it after a success.
// The attempts follow each other without a pause here.
void CDBExeptionHandler::noConnectionTemporary(Cerror& error, SqlFunctiond& db, CconfServerData& settings, int attempt)
{
    TRACE_LOG(16, "Connection refused: %s, %d \n Trying in %d-th time ", error.getText().c_str(), error.getCode(),
              attempt);
    Cerror next;
    TRACE_LOG(16, "Connection tryed to connect.1");
    try {
        accountpw::openApplicationSession(db, settings);
        TRACE_LOG(16, "Connection tryed to connect.2");
        return;
    } catch (const Cerror& e) {
        if (_log_flag[11]) _log_deb("Cerror catched");
        // The newest failure decides what happens next, not the one that started the recovery.
        // Example: a session lost with 2006 whose reconnect is refused with 1130 ends the process,
        // since 1130 is in the fatal set.
        next = e;
    } catch (const mysqlpp::BadQuery&) {
        if (_log_flag[11]) _log_deb("BadQuery catched");
    } catch (...) {
        if (_log_flag[11]) _log_deb("Else catched");
        return;
    }
    TRACE_LOG(16, "flag checked");
    // The recursion ends at the latest when tryRecover sees an attempt above kMaxReconnectAttempt.
    classifyExeption(next, db, settings, attempt + 1);
}

// The successes are derived, not counted: 7 recoveries begun and 2 given up print as 5.
void CDBExeptionHandler::showStatistics()
{
    if (_log_flag[8])
        _log_deb("\n Number of fatal to server errors: %d\n   \t               Number of fatal to thread errors: %d\n    "
                 "\t               Number of recconect errors: %d\n     \t               \t\t\t of them successed: "
                 "%d\n      \t               Number ignored errors: %d\n       \t               Number other errors: "
                 "%d\n",
                 statistics[0].load(), statistics[1].load(), statistics[2].load(),
                 statistics[2].load() - faildReconnect.load(), statistics[3].load(), statistics[4].load());
}

// The caller's format takes the error's text and code, in that order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void CDBExeptionHandler::printErrorMsg(ErrorType type, Cerror& error, const char* format)
{
    // Counts under the type the caller names, without asking whichType, and whether or not the log
    // is on.
    ++statistics[type];
    if (_log_flag[1]) _log_critical(kHandlerFile, __LINE__, format, error.getText().c_str(), error.getCode());
}
#pragma GCC diagnostic pop
