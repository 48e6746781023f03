// Session parameters of a version: format and frame duration of session types 1 to 5.
#include <arpa/inet.h>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "systemParamsRecords.h"

namespace {

// Loads and saves the format and frame duration of each session type of a version. A select
// fetches the rows sorted by type, the row-count check guards the fill, and the fill copies the
// first four rows into fixed places in the system parameters. Saving tries an insert first and
// turns into an update when the row already exists. The select converts the version from network
// order, while the insert and update use it as given, so they need host order.
constexpr int ERROR_NOT_ENOUGH_SESSION_PARAM_SITES = -59;

// Keeps the low eight bits of the column, so a stored 260 would come out as 4. Text that is not a
// number makes the conversion throw, which the fill's handler picks up.
uint8_t lowByte(const mysqlpp::String& column) { return static_cast<uint8_t>(static_cast<unsigned long>(column)); }

}  // namespace

int SqlFunctiond::getsessionParamsDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getsessionParamsDataPrimary begin");
    try {
        mysqlpp::Query query = newQuery();
        // The fill assigns rows by position, so this sort is what ties a row to its session type.
        // The +0 makes the type sort as a number.
        query << "select session_format,frame_duration,sessionType+0 from system_session_parm where "
                 "sys_params_version = "
              << ntohs(version) << " order by sessionType+0;";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getsessionParamsDataPrimary end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// Needs at least four rows from the iterator onward and does not check for them itself;
// fillSessionParametesInStruct does that before calling.
int SqlFunctiond::fillSessionParametesInStructUsingIter(SystemParameters& params,
                                                        mysqlpp::StoreQueryResult::iterator& row)
{
    TRACE_LOG(20, "SqlFunctiond::fillSessionParametesInStructUsingIter begin");
    try {
        // Rows go by position, never by their type column.
        SessionParam* const targets[] = {&params.defaultSessionParam.intercomCall,
                                         &params.defaultSessionParam.radioCall,
                                         &params.defaultSessionParam.conferenceCall, &params.sessionType4};
        for (size_t i = 0; i < 4; ++i) {
            targets[i]->sessionFormat = lowByte(row->at(0));
            targets[i]->frameDuration = lowByte(row->at(1));
            // The iterator is the caller's own and moves three steps for four rows, so it ends on
            // the fourth row and not behind it. Stepping after the last row as well could leave it
            // at the end of the result.
            if (i + 1 < 4) ++row;
        }
        const DefaultSessionParam& d = params.defaultSessionParam;
        TRACE_LOG(25,
                  "SqlFunctiond:: intercomCall.sessionFormat{%d},intercomCall.frameDuration{%d},"
                  "radioCall.sessionFormat{%d},radioCall.frameDuration{%d},conferenceCall.sessionFormat{%d},"
                  "conferenceCall.frameDuration{%d}",
                  d.intercomCall.sessionFormat, d.intercomCall.frameDuration, d.radioCall.sessionFormat,
                  d.radioCall.frameDuration, d.conferenceCall.sessionFormat, d.conferenceCall.frameDuration);
        TRACE_LOG(20, "SqlFunctiond::fillSessionParametesInStructUsingIter end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::fillSessionParametesInStruct(SystemParameters& params, mysqlpp::StoreQueryResult& result)
{
    TRACE_LOG(20, "SqlFunctiond::fillSessionParametesInStruct begin");
    TRACE_LOG(20, "SqlFunctiond::fillSessionParametesInStruct end");
    // The fill walks four rows; fewer would run past the result.
    if (result.num_rows() < 4) return ERROR_NOT_ENOUGH_SESSION_PARAM_SITES;
    mysqlpp::StoreQueryResult::iterator row = result.begin();
    return fillSessionParametesInStructUsingIter(params, row);
}

// Stores one session type, whether or not it is there yet: a duplicate key hands the same
// arguments to updateSessionParamsToDB, and its result is returned.
int SqlFunctiond::insertSessionParamsToDB(const SessionParam& session, int sessionType, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::insertSessionParamsToDB begin");
    try {
        mysqlpp::Query query = newQuery();
        // The casts make one-byte values print as numbers; a plain uint8_t of 65 would enter the
        // statement as the letter A.
        query << "insert into system_session_parm set sys_params_version = " << version
              << ", sessionType =  " << sessionType
              << ", session_format = " << static_cast<unsigned int>(session.sessionFormat)
              << ", frame_duration = " << static_cast<unsigned int>(session.frameDuration) << ";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::insertSessionParamsToDB end");
        return 0;
    } catch (const mysqlpp::BadQuery& e) {
        // The error number belongs to the connection, so it is read before the update runs another
        // statement there.
        const unsigned int number = m_connection.errnum();
        if (dberr::isDuplicateKey(number)) return updateSessionParamsToDB(session, sessionType, version);
        // An exception thrown inside this handler is not caught by the catch below, so the Cerror
        // reaches the caller with the database's own number.
        throw Cerror(static_cast<int>(number), e.what(), kErrorFile, __LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
}

// The number of changed rows is not looked at, so 0 says that the statement ran, not that a row
// was altered.
int SqlFunctiond::updateSessionParamsToDB(const SessionParam& session, int sessionType, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::updateSessionParamsToDB begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "update system_session_parm set session_format = "
              << static_cast<unsigned int>(session.sessionFormat)
              << ", frame_duration = " << static_cast<unsigned int>(session.frameDuration)
              << " where sys_params_version = " << version << " AND sessionType =  " << sessionType << " ;";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::updateSessionParamsToDB end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
