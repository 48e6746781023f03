// Client registrations: one omc_registration row per logged-in client (several
// per socket for a WS gateway's dispatchers), moved to omc_registration_history
// when the client goes, logs out or registers again. The history stays near its
// limit by removing its oldest 1000 rows at a time.
#include <arpa/inet.h>

#include <cstring>

#include "CCommonData.h"
#include "CTimedLock.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "historyCounter.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_UNKNOWN_USER = -41;

constexpr int APP_TYPE_DA = 2;
constexpr int APP_TYPE_ACP = 6;
constexpr int APP_TYPE_REMOTE_DA = 8;
constexpr int APP_TYPE_SW_ONLY = 9;
constexpr int SUB_TYPE_SW_ONLY = 3;

}  // namespace

namespace {

// The server refuses writes while this database is a read-only replica.
constexpr int kReadOnlyRefusal = 1290;

// A registration row that could not be written or moved. On a standby the
// read-only replica refuses it by design (the active server's rows replicate
// here): a trace, not a failure. Anything else is logged with its MySQL
// number and text.
void logRegistrationFailure(const mysqlpp::Exception& e, int line)
{
    const auto* query = dynamic_cast<const mysqlpp::BadQuery*>(&e);
    const int number = query != nullptr ? query->errnum() : 0;
    if (number == kReadOnlyRefusal) {
        TRACE_LOG(22, "SqlFunctiond registration row not written, the database is read-only: %s", e.what());
        return;
    }
    const Cerror error(number, e.what(), __FILE__, line);
    LOG_CAUGHT_CERROR(error);
}

// The connection a row written now on `socket` is for: the one served on
// this thread when it holds the number, else (a start-up pass over the
// connected clients) the number's holder in the client map.
ConnectionRef rowWriterFor(CCommonData& common, int socket)
{
    const ConnectionRef serving = ServingConnection::current();
    if (serving.socket == socket) return serving;
    CTimedLockGuard guard(common.clientMapLock);
    if (!guard.owns()) return ConnectionRef{};
    const auto found = common.clientMap.find(socket);
    return found == common.clientMap.end() ? ConnectionRef{} : ConnectionRef{socket, found->second.connectionId};
}

}  // namespace

bool SqlFunctiond::clearRegistrationLeftovers(int socket, ConnectionRef writer)
{
    // No connection holds the number: the row is written for no one and
    // gives nothing (registrationRowsHeld).
    if (!writer.valid()) return true;
    if (commonData()->registrationWriters.writerOf(socket) == writer) return true;
    // Rows on the number that this connection did not write: an earlier
    // connection's whose delete failed, or the peer server's replicated
    // ones. They go to the history before the first row of this one.
    if (!moveRegistrationRows(socket, std::nullopt)) return false;
    commonData()->registrationWriters.deleteDone(socket);
    return true;
}

void SqlFunctiond::trimRegistrationHistory()
{
    try {
        trimHistory(historytables::registrations);
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::trimRegistrationHistory catch");
    }
}

void SqlFunctiond::insertToOMCRegistration(int socket, const char* host, uint32_t userId, uint16_t cardId)
{
    const ConnectionRef writer = rowWriterFor(*commonData(), socket);
    if (!clearRegistrationLeftovers(socket, writer)) {
        TRACE_LOG(22, "SqlFunctiond::insertToOMCRegistration socket %d: earlier rows stay, none written", socket);
        return;
    }
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into omc_registration set id=" << socket << ", host=" << mysqlpp::quote
              << fieldText(host, 16) << ", da_sub_type=" << SUB_TYPE_SW_ONLY << ", app_type=" << APP_TYPE_SW_ONLY
              << ", user_id=" << userId << ", card_id=" << cardId << ", start_time=now();";
        runStored(query);
        commonData()->registrationWriters.wrote(writer);
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
    } catch (const mysqlpp::Exception& e) {
        logRegistrationFailure(e, __LINE__);
    } catch (...) {
        LOG_UNKNOWN_EXCEPTION();
    }
}

int SqlFunctiond::insertOmcRegistrationToDB(int socket, uint32_t hostIp, int appType, uint16_t userId, int subType,
                                            uint32_t remoteIp)
{
    TRACE_LOG(20, "SqlFunctiond::insertOmcRegistrationToDB begin");
    const ConnectionRef writer = rowWriterFor(*commonData(), socket);
    if (!clearRegistrationLeftovers(socket, writer)) {
        TRACE_LOG(22, "SqlFunctiond::insertOmcRegistrationToDB socket %d: earlier rows stay, none written", socket);
        return ERROR_UNKNOWN_ERROR;
    }
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into omc_registration set id = " << socket << ",host = INET_NTOA(" << ntohl(hostIp)
              << ") ,app_type = " << appType << ",user_id = " << userId << ", da_sub_type = " << subType;
        if (remoteIp != 0) query << ", remote_da_ip= INET_NTOA(" << ntohl(remoteIp) << ")";
        query << ";";
        runStored(query);
        commonData()->registrationWriters.wrote(writer);
    } catch (const mysqlpp::BadQuery&) {
        if (dberr::isDuplicateKey(connection().errnum())) return 0;
        TRACE_LOG(22, "SqlFunctiond::insertOmcRegistrationToDB catch");
        return ERROR_UNKNOWN_ERROR;
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
        return ERROR_UNKNOWN_ERROR;
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::insertOmcRegistrationToDB catch");
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(20, "SqlFunctiond::insertOmcRegistrationToDB end");
    return 0;
}

bool SqlFunctiond::moveRegistrationRows(int socket, std::optional<unsigned long> knownRows)
{
    try {
        trimRegistrationHistory();
        // Nothing to move: both statements would change no row.
        if (knownRows == 0ul) return true;
        mysqlpp::Query move = newQuery();
        move << "insert into omc_registration_history select id,host,da_sub_type,remote_da_ip,app_type,user_id,"
                "card_id,start_time,session_id,now() from omc_registration where id =" << socket << ";";
        runStored(move);
        mysqlpp::Query remove = newQuery();
        remove << "delete from omc_registration where id = " << socket << ";";
        runStored(remove);
        historycounter::add(commonData()->omcRegistrationHistoryRows,
                            static_cast<uint32_t>(remove.affected_rows()));
        return true;
    } catch (const Cerror& e) {
        TRACE_LOG(22, "SqlFunctiond::moveRegistrationRows catch");
        LOG_CAUGHT_CERROR(e);
    } catch (const mysqlpp::Exception& e) {
        TRACE_LOG(22, "SqlFunctiond::moveRegistrationRows catch");
        logRegistrationFailure(e, __LINE__);
    } catch (...) {
        LOG_UNKNOWN_EXCEPTION();
    }
    return false;
}

int SqlFunctiond::deleteFromOMCRegistrationTable(int socket, std::optional<unsigned long> knownRows)
{
    TRACE_LOG(20, "SqlFunctiond::deleteFromOMCRegistrationTable begin");
    RegistrationWriters& writers = commonData()->registrationWriters;
    // Whatever happens below, the rows that stay name no connection.
    writers.forget(socket);
    if (!moveRegistrationRows(socket, knownRows)) {
        // Tried again later (retryFailedRegistrationDeletes).
        writers.deleteFailed(socket);
        TRACE_LOG(20, "SqlFunctiond::deleteFromOMCRegistrationTable end, rows kept");
        return ERROR_UNKNOWN_ERROR;
    }
    writers.deleteDone(socket);
    TRACE_LOG(20, "SqlFunctiond::deleteFromOMCRegistrationTable end");
    return 0;
}

void SqlFunctiond::retryFailedRegistrationDeletes()
{
    RegistrationWriters& writers = commonData()->registrationWriters;
    for (const int socket : writers.failedDeletes()) {
        // A connection that wrote rows on the number since moved the
        // leftovers first.
        if (writers.writerOf(socket).valid()) {
            writers.deleteDone(socket);
            continue;
        }
        // One failure says the database still refuses: the rest wait for a
        // later loss, so a loss costs at most one failed move.
        if (!moveRegistrationRows(socket, std::nullopt)) return;
        writers.deleteDone(socket);
        TRACE_LOG(22, "SqlFunctiond registration rows of socket %d moved at last", socket);
    }
}

int SqlFunctiond::deleteCardFromOMCRegistrationBySocket(int socket, const std::string& userName)
{
    TRACE_LOG(20, "SqlFunctiond::deleteCardFromOMCRegistrationBySocket begin");
    try {
        trimRegistrationHistory();
        mysqlpp::Query move = newQuery();
        move << "insert into omc_registration_history select id,host,da_sub_type,remote_da_ip,app_type,user_id,"
                "card_id,start_time,session_id,now() from omc_registration where id =" << socket
             << " and user_id=(select user_id from user where user_name = \"" << mysqlpp::escape << userName
             << "\") ;";
        runStored(move);
        mysqlpp::Query remove = newQuery();
        remove << "delete from omc_registration where id =" << socket
               << " and user_id=(select user_id from user where user_name = \"" << mysqlpp::escape << userName
               << "\");";
        runStored(remove);
        // Counted once the move is done: a refused move adds no history row.
        historycounter::add(commonData()->omcRegistrationHistoryRows, 1);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::deleteCardFromOMCRegistrationBySocket end");
    return 0;
}

int SqlFunctiond::deleteRegistrationOfUserId(int socket, uint32_t userId)
{
    TRACE_LOG(20, "SqlFunctiond::deleteRegistrationOfUserId begin");
    try {
        trimRegistrationHistory();
        historycounter::add(commonData()->omcRegistrationHistoryRows, 1);
        mysqlpp::Query move = newQuery();
        move << "insert into omc_registration_history select id,host,da_sub_type,remote_da_ip,app_type,user_id,"
                "card_id,start_time,session_id,now() from omc_registration where id =" << socket
             << " and user_id=" << userId << ";";
        runStored(move);
        mysqlpp::Query remove = newQuery();
        remove << "delete from omc_registration where id =" << socket << " and user_id=" << userId << ";";
        runStored(remove);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::deleteRegistrationOfUserId end");
    return 0;
}

int SqlFunctiond::getUserSockets(const std::string& userName, std::set<int>& others, std::set<int>& dispatchers)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "SELECT omc_registration.id,omc_registration.app_type+0 \t\t\t\t\t\tFROM `omc_registration` join "
                 "user on user_name=\""
              << mysqlpp::escape << userName
              << "\" and \t\t\t\t\t\tuser.user_id=omc_registration.user_id where id!=0";
        mysqlpp::StoreQueryResult rows = runStored(query);
        for (const mysqlpp::Row& row : rows) {
            const int socket = static_cast<int>(row[0]);
            const int appType = static_cast<int>(row[1]);
            if (!commonData()->registrationRowsHeld(socket)) continue;
            if (appType == APP_TYPE_DA || appType == APP_TYPE_REMOTE_DA)
                dispatchers.insert(socket);
            else
                others.insert(socket);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int SqlFunctiond::getUsersByNameOrIP(const std::string& userName, uint32_t hostIp, std::set<int>& sockets)
{
    TRACE_LOG(25, "SqlFunctiond::getUsersByNameOrIP begin");
    // Without a name or an address the select would name every socket.
    if (userName.empty() && hostIp == 0) {
        TRACE_LOG(25, "SqlFunctiond::getUsersByNameOrIP no user");
        return ERROR_UNKNOWN_USER;
    }
    try {
        mysqlpp::Query query = newQuery();
        query << "select id from omc_registration ";
        if (!userName.empty())
            query << ", user WHERE omc_registration.user_id = user.user_id and user.user_name=\"" << mysqlpp::escape
                  << userName << "\"";
        if (hostIp != 0)
            query << (userName.empty() ? " WHERE " : " and ") << " omc_registration.host = INET_NTOA("
                  << ntohl(hostIp) << ");";
        mysqlpp::StoreQueryResult rows = runStored(query);
        size_t found = 0;
        for (const mysqlpp::Row& row : rows) {
            const int socket = static_cast<int>(row[0]);
            if (!commonData()->registrationRowsHeld(socket)) continue;
            sockets.insert(socket);
            ++found;
        }
        if (found == 0) {
            TRACE_LOG(25, "SqlFunctiond::getUsersByNameOrIP no user");
            return ERROR_UNKNOWN_USER;
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(25, "SqlFunctiond::getUsersByNameOrIP end");
    return 0;
}

void SqlFunctiond::getLoggedInUsers(uint16_t& daCount, uint16_t& remoteDaCount, uint16_t& acpCount)
{
    TRACE_LOG(20, "SqlFunctiond::getLoggedInUsers begin");
    try {
        // Counted only while the connection that wrote a row holds its number
        // and its user is there, as every other reader of the rows counts.
        mysqlpp::Query query = newQuery();
        query << "select omc_registration.id, omc_registration.app_type+0 from omc_registration join user on "
                 "user.user_id=omc_registration.user_id where omc_registration.app_type in ("
              << APP_TYPE_DA << "," << APP_TYPE_REMOTE_DA << "," << APP_TYPE_ACP << ");";
        mysqlpp::StoreQueryResult rows = runStored(query);
        uint16_t da = 0, remoteDa = 0, acp = 0;
        for (const mysqlpp::Row& row : rows) {
            if (!commonData()->registrationRowsHeld(static_cast<int>(row[0]))) continue;
            const int appType = static_cast<int>(row[1]);
            uint16_t& counter = appType == APP_TYPE_DA ? da : appType == APP_TYPE_REMOTE_DA ? remoteDa : acp;
            ++counter;
        }
        daCount = htons(da);
        remoteDaCount = htons(remoteDa);
        acpCount = htons(acp);
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::getLoggedInUsers catch");
        logException(__FILE__, __LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::getLoggedInUsers end");
}
