// Construction, the session, and the shared error styles of SqlFunctiond.
#include <cstring>
#include <typeinfo>

#include "Cerror.h"
#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "statementTables.h"
#include "dbErrors.h"
#include "dbSession.h"
#include "log.h"

namespace {

// How long a statement of the server's session waits for another session's
// row or table lock: below the session's read timeout, so that the wait ends
// as the statement's own error on a session that stays. A client that gave
// up first would leave the statement waiting in the database, to be made
// after its request was answered as failed.
constexpr unsigned int kLockWaitSeconds = 20;
static_assert(kLockWaitSeconds < SqlFunctiond::kReadWriteTimeoutSeconds, "a lock wait ends before the read");

}  // namespace

// The `true` makes MySQL++ report failures by throwing, and the catch clauses in this class build
// on that. `commonData` may be null: statements then run without being noted in the shared table
// counts.
SqlFunctiond::SqlFunctiond(CCommonData* commonData)
    : m_connection(true), statisticsSince(0), m_commonData(commonData)
{
    for (int& count : talkPathCounts) count = -1;
}

SqlFunctiond::~SqlFunctiond() = default;

// Opens the session, or replaces the one this object has. Null arguments become empty strings: an
// empty database name connects without a default database, an empty host means the local socket
// and so no TLS. Failures leave as a Cerror with the database's number.
void SqlFunctiond::OpenDBConnection(const char* db, const char* host, const char* user, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::OpenDBConnection begin");
    try {
        if (m_connection.connected()) m_connection.disconnect();
        // Set before every connect: a reconnect during an outage gets the same bounds.
        m_connection.set_option(new mysqlpp::ConnectTimeoutOption(kConnectTimeoutSeconds));
        // The connection takes over the option objects, so they are not deleted here.
        m_connection.set_option(new mysqlpp::ReadTimeoutOption(kReadWriteTimeoutSeconds));
        m_connection.set_option(new mysqlpp::WriteTimeoutOption(kReadWriteTimeoutSeconds));
        wexldb::connectPinned(m_connection, db ? db : "", host ? host : "", user ? user : "",
                              password ? password : "");
        TRACE_LOG(25, "SqlFunctiond::OpenDBConnection %s Database on %s connection was opened", db, host);
        mysqlpp::Query query = m_connection.query();
        // The long wait_timeout keeps the database from closing a session that idles between
        // requests. This runs through runStored, so a connect that came back without a session
        // ends here as 2006 instead of passing for an open one.
        query << "set session wait_timeout= 2000000000, innodb_lock_wait_timeout = " << kLockWaitSeconds
              << ", lock_wait_timeout = " << kLockWaitSeconds << ";";
        runStored(query);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::OpenDBConnection end");
}

void SqlFunctiond::closeConnection()
{
    TRACE_LOG(20, "SqlFunctiond::closeConnection begin");
    try {
        m_connection.disconnect();
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::closeConnection end");
}

// Copying a MySQL++ connection opens a second session with the same parameters. The caller's work
// on it is therefore outside this session's open transaction.
mysqlpp::Connection SqlFunctiond::getDBConnection()
{
    return mysqlpp::Connection(m_connection);
}

// The flag is tested first because it costs nothing; only the ping asks the database. An exception
// counts as "no", so callers need no catch.
bool SqlFunctiond::checkConnection()
{
    try {
        return m_connection.connected() && m_connection.ping();
    } catch (...) {
        return false;
    }
}

std::string SqlFunctiond::dataFolder()
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select @@datadir";
        const mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty() || rows[0][0].is_null()) return std::string();
        return std::string(rows[0][0].data(), rows[0][0].length());
    } catch (...) {
        // translateException always throws, so no value has to be returned after it.
        translateException(__LINE__);
    }
}

// A failure to close throws before the new connect is tried.
void SqlFunctiond::ResetDBConnection(const char* db, const char* host, const char* user, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::****ResetDBConnection *** begin");
    closeConnection();
    OpenDBConnection(db, host, user, password);
    TRACE_LOG(20, "SqlFunctiond::****ResetDBConnection *** end");
}

// Gives a closed session the number the client library uses for a lost one, so that
// dberr::isSessionLost recognises both cases.
void SqlFunctiond::requireSession()
{
    if (!m_connection.connected()) throw Cerror(dberr::kServerGone, "MySQL server has gone away", kErrorFile, __LINE__);
}

// Common path of the statements: session check, trace, table notes, send. The tables are noted
// before sending, so a statement that then fails is noted too; the run count and the time of the
// last answer move only when the database has answered. Library exceptions pass through raw, and
// the calling method's catch translates them.
mysqlpp::StoreQueryResult SqlFunctiond::runStored(mysqlpp::Query& query)
{
    requireSession();
    // The text is built once: traced, counted and sent.
    const std::string text = query.str();
    if (printingArray[29]) TRACE_LOG(29, "%s\n", text.c_str());
    noteStatement(text);
    mysqlpp::StoreQueryResult rows = query.store(text.data(), text.length());
    ++m_statementsRun;
    m_lastAnswer = std::chrono::steady_clock::now();
    return rows;
}

void SqlFunctiond::noteStatement(mysqlpp::Query& query)
{
    noteStatement(query.str());
}

// Keeps two sets for the open work: m_workWrites has every table written, m_workCounted only those
// also noted for other sessions. Example: an uncounted write to A and a plain one to B leave {A,
// B} and {B}, and the commit notes B alone.
void SqlFunctiond::noteStatement(const std::string& text)
{
    // Waiting for commits makes sense only for a reader that holds the model lock on this thread,
    // does not read its own rows, and finds some commit in flight. The cheap tests stand first, so
    // the lock is asked about last.
    TableWrites* writes = m_commonData != nullptr ? &m_commonData->tableWrites : nullptr;
    // A read made with the live model held waits for the commits in flight
    // of the tables it reads: the model holds what they wrote already.
    const bool mayWait = writes != nullptr && !m_ownRowsRead && writes->anyInFlight() &&
                         m_commonData->modelLock.heldHere();
    const StatementTables statement = statementTables(text, m_watchingReads || mayWait || m_inFlight != nullptr);
    switch (statement.kind) {
    case StatementTables::Begin:  // a begin commits what is open
    case StatementTables::Commit:
        // These tables were noted at each write already. They are noted again as the work ends,
        // because other sessions can see its rows only from the commit on.
        if (writes != nullptr && m_workCounted.any()) writes->note(m_workCounted);
        m_workWrites.reset();
        m_workCounted.reset();
        break;
    // Nothing written becomes visible, so the sets are dropped without a second note.
    case StatementTables::Rollback:
        m_workWrites.reset();
        m_workCounted.reset();
        break;
    case StatementTables::Write: {
        const TableWrites::Mask tables = statementMask(statement);
        m_workWrites |= tables;
        // Leaves after m_workWrites is updated and before anything shared is touched.
        if (m_uncountedWrite) break;
        if (m_inFlight != nullptr) m_inFlight->widen(tables);
        if (writes != nullptr) writes->note(tables);
        m_workCounted |= tables;
        break;
    }
    case StatementTables::Read:
        if (m_watchingReads) m_tablesRead |= statementMask(statement);
        // The wait is bounded by kCommitsLanding. After that the read goes on, so a slow commit
        // delays a reader but cannot block it for good.
        if (mayWait && !writes->waitLanded(statementMask(statement), kCommitsLanding))
            TRACE_LOG(22, "SqlFunctiond: a commit in flight did not land in time; read on");
        break;
    case StatementTables::Other:
        break;
    }
}

// The guard object clears the flag on a throw as well; otherwise later writes of this session
// would go unnoted.
mysqlpp::StoreQueryResult SqlFunctiond::runUncounted(mysqlpp::Query& query)
{
    struct Uncounted {
        bool& flag;
        explicit Uncounted(bool& f) : flag(f) { flag = true; }
        ~Uncounted() { flag = false; }
    } uncounted(m_uncountedWrite);
    return runStored(query);
}

// Without a scope word the isolation level holds for the next transaction only, and the database
// refuses it inside an open one. It must therefore come directly before the start. Under read
// committed each statement sees what others have committed by then.
void SqlFunctiond::beginWork()
{
    try {
        mysqlpp::Query isolation = newQuery();
        isolation << "set transaction isolation level read committed;";
        runStored(isolation);
        mysqlpp::Query begin = newQuery();
        begin << "start transaction;";
        runStored(begin);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Commits, but a failure is only logged and the caller does not learn of it. Work whose loss must
// be reported ends with commitWork.
void SqlFunctiond::endWork()
{
    try {
        mysqlpp::Query commit = newQuery();
        commit << "commit;";
        runStored(commit);
    } catch (...) {
        // A lost session has lost the transaction with it; the next statement reconnects.
        logException(__FILE__, __LINE__);
    }
}

// The inner try turns whatever failed into a Cerror, so the outer one can decide by its number.
void SqlFunctiond::commitWork()
{
    try {
        try {
            mysqlpp::Query commit = newQuery();
            commit << "commit;";
            runStored(commit);
        } catch (...) {
            translateException(__LINE__);
        }
    } catch (const Cerror& e) {
        // When the session is lost during the commit, nobody knows here whether it was made.
        // Closing the connection makes the next statement fail at requireSession with 2006 rather
        // than run on a broken session.
        if (dberr::isSessionLost(static_cast<unsigned int>(e.getCode()))) {
            try {
                m_connection.disconnect();
            } catch (...) {
                // Closed either way.
            }
        }
        // The nested try is finished by now, so this rethrows the commit's own error, not one from
        // the disconnect.
        throw;
    }
}

// Runs the texts in order and stops at the first that throws. The earlier ones stay made unless
// the caller has a transaction open around them.
void SqlFunctiond::runStatements(std::initializer_list<std::string> statements)
{
    for (const std::string& text : statements) {
        mysqlpp::Query statement = newQuery();
        statement << text;
        runStored(statement);
    }
}

// Ties a transaction to a scope: leaving it without a successful commit rolls back. The
// SqlFunctiond is held by reference and must outlive this object.
SqlTransaction::SqlTransaction(SqlFunctiond& database) : m_database(database)
{
    mysqlpp::Query begin = m_database.newQuery();
    begin << "begin;";
    m_database.runStored(begin);
    // Set only after the begin succeeded. If it throws, the object was never constructed and no
    // roll-back is sent.
    m_open = true;
}

// Often runs while another exception unwinds the stack, where a second one would end the process;
// hence the failure is traced and dropped.
SqlTransaction::~SqlTransaction()
{
    if (!m_open) return;
    try {
        rollback();
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::rollback failed");
    }
}

void SqlTransaction::commit()
{
    mysqlpp::Query commit = m_database.newQuery();
    commit << "commit;";
    m_database.runStored(commit);
    // Reached only when the commit succeeded. After a failed one m_open stays true and the
    // destructor rolls back.
    m_open = false;
}

void SqlTransaction::rollback()
{
    mysqlpp::Query rollback = m_database.newQuery();
    rollback << "rollback";
    m_database.runStored(rollback);
    m_open = false;
}

// runStored for statements that carry passwords: the trace gets the text with its quoted literals
// masked, the database gets it whole.
mysqlpp::StoreQueryResult SqlFunctiond::runStoredSecret(mysqlpp::Query& query)
{
    requireSession();
    const std::string text = query.str();
    if (printingArray[29]) TRACE_LOG(29, "%s\n", redactStatementLiterals(text).c_str());
    noteStatement(text);
    mysqlpp::StoreQueryResult rows = query.store(text.data(), text.length());
    ++m_statementsRun;
    m_lastAnswer = std::chrono::steady_clock::now();
    return rows;
}

// Must be called from inside a catch clause, since it rethrows the current exception to find its
// type. It never returns.
void SqlFunctiond::translateException(int line)
{
    translateException(line, m_connection);
}

// For work done on a connection other than the object's own. `source` must be the one that failed
// and must not have run anything since, because the number is read from it and not from the
// exception.
void SqlFunctiond::translateException(int line, mysqlpp::Connection& source)
{
    try {
        throw;
    } catch (const mysqlpp::BadQuery& e) {
        const int number = static_cast<int>(source.errnum());
        TRACE_LOG(22, "SqlFunctiond::BadQuery catch");
        if (dberr::isMissingParent(number) && _log_flag[4]) _log_deb("data base integrity violation error");
        throw Cerror(number, e.what(), kErrorFile, line);
    } catch (const mysqlpp::BadConversion& e) {
        // The conversion fails in the client, so this number is 0 when the statement itself
        // succeeded; the text tells what happened.
        const int number = static_cast<int>(source.errnum());
        TRACE_LOG(22, "SqlFunctiond::BadConversion catch");
        throw Cerror(number, std::string("BadConversion: ") + e.data, kErrorFile, line);
    } catch (const Cerror&) {
        // Translated already, deeper down: it keeps its first number, file and line.
        TRACE_LOG(22, "SqlFunctiond::Cerror catch");
        throw;
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::(...) catch");
        throwWithNumber(line, source, "Unknown DB ERROR ");
    }
}

void SqlFunctiond::throwWithNumber(int line, mysqlpp::Connection& source, const char* unknownText)
{
    // Called inside a catch(...) clause. A failed connect (ConnectionFailed,
    // DBSelectionFailed) carries its own number; any other library error has
    // the session's; the text is the library's whenever there is one.
    try {
        throw;
    } catch (const mysqlpp::ConnectionFailed& e) {
        // A refused login arrives here with 1045 of its own, the number accountpw::refusedAccess
        // tests. A ConnectionFailed made from a text alone, as prepareConnection does for a
        // missing certificate file, has 0 and takes the session's number.
        throw Cerror(e.errnum() != 0 ? e.errnum() : static_cast<int>(source.errnum()), e.what(), kErrorFile, line);
    } catch (const mysqlpp::DBSelectionFailed& e) {
        // Both connect failures are std::exceptions too, so their clauses must stay above the
        // general one or their own numbers would be lost.
        throw Cerror(e.errnum() != 0 ? e.errnum() : static_cast<int>(source.errnum()), e.what(), kErrorFile, line);
    } catch (const std::exception& e) {
        const int number = static_cast<int>(source.errnum());
        const std::string text = e.what();
        throw Cerror(number, text.empty() ? std::string(unknownText) : text, kErrorFile, line);
    } catch (...) {
        const int number = static_cast<int>(source.errnum());
        throw Cerror(number, number != 0 ? std::string(source.error()) : std::string(unknownText), kErrorFile, line);
    }
}

// Must be called from a catch clause inside the SqlTransaction's scope. Example: an insert fails
// with 1062; a roll-back that succeeded first would reset the session's number to 0 and hide the
// duplicate key.
void SqlFunctiond::translateTransactionException(int line)
{
    // Runs before the open transaction's roll-back (the transaction outlives
    // the catch clause), so the session still holds the failure's number.
    try {
        throw;
    } catch (const mysqlpp::BadQuery& e) {
        const int number = static_cast<int>(m_connection.errnum());
        TRACE_LOG(22, "SqlFunctiond::BadQuery with roll back catch");
        if (dberr::isMissingParent(number) && _log_flag[4]) _log_deb("data base integrity violation error");
        throw Cerror(number, e.what(), kErrorFile, line);
    } catch (const mysqlpp::BadConversion& e) {
        const int number = static_cast<int>(m_connection.errnum());
        TRACE_LOG(22, "SqlFunctiond::BadConversion with roll back catch");
        throw Cerror(number, std::string("BadConversion: ") + e.data, kErrorFile, line);
    } catch (const Cerror&) {
        TRACE_LOG(22, "SqlFunctiond::Cerror with roll back catch");
        throw;
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::(...) with roll back catch");
        throwWithNumber(line, m_connection, "Database has a problem to get All Active Connections ");
    }
}

// Ends the exception: it is logged and the caller goes on. Call it only from a catch clause.
void SqlFunctiond::logException(const char* file, int line)
{
    try {
        throw;
    } catch (const Cerror& e) {
        if (_log_flag[1])
            _log_critical(file, line, CERROR_CATCH_FORMAT, e.getText().c_str(), e.getCode(), e.getFile().c_str(),
                          e.getLine());
    } catch (const mysqlpp::BadQuery& e) {
        // The database's own refusal, with its number (a read-only standby, a lock wait).
        if (_log_flag[1]) _log_critical(file, line, "the database refused a statement: %s, %d", e.what(), e.errnum());
    } catch (const std::exception& e) {
        if (_log_flag[1]) _log_critical(file, line, "exception: %s", e.what());
    } catch (...) {
        if (_log_flag[1]) _log_critical(file, line, UNKNOWN_EXCEPTION_TEXT);
    }
}

// For callers that can go on after a failed statement but not without a session: a lost session is
// thrown on as a Cerror, anything else is logged and control returns.
void SqlFunctiond::logExceptionUnlessSessionLost(const char* file, int line)
{
    bool lost = false;
    try {
        throw;
    } catch (const Cerror& e) {
        // Negative codes are the methods' own results, such as -47, and never mean a lost session;
        // they are sorted out before the cast to unsigned.
        lost = e.getCode() > 0 && dberr::isSessionLost(static_cast<unsigned int>(e.getCode()));
    } catch (...) {
        lost = dberr::isSessionLost(m_connection.errnum());
    }
    // The catch clauses above have ended, but the caller's is still active, so the rethrow in
    // translateException finds the original exception.
    if (lost) translateException(line);
    logException(file, line);
}

// Replaces the content of each quoted literal by ***. Example: a='it''s' and b="x" becomes a='***'
// and b="***". Text outside quotes stays, numbers included. An empty literal is masked like a full
// one, and after a quote that is never closed the rest of the statement is left out.
std::string redactStatementLiterals(const std::string& statement)
{
    std::string out;
    out.reserve(statement.size());
    char quote = 0;
    for (size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (quote == 0) {
            out += c;
            if (c == '\'' || c == '"') {
                quote = c;
                out += "***";
            }
            continue;
        }
        // Tested before the quote, so that \' does not end the literal and let the rest of the
        // secret through.
        if (c == '\\') {
            ++i;  // an escaped character stays inside the literal
            continue;
        }
        if (c == quote) {
            if (i + 1 < statement.size() && statement[i + 1] == quote) {
                ++i;  // a doubled quote stays inside the literal
                continue;
            }
            out += c;
            quote = 0;
        }
    }
    return out;
}
