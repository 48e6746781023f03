// Card status rows: the row a new card starts with and its removal with the card.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int kCardStatusDisconnected = 2;  // card_status index

}  // namespace

int SqlFunctiond::insertCardStatuesToDB(unsigned short cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into wexl_card_status set card_id = " << cardId
              << ",connected_user_id = 0,bridge_status = 0,card_status = " << kCardStatusDisconnected
              << ",last_disconnect_time = NOW();";
        runStored(query);
        return 0;
    } catch (...) {
        // Most often a row of an earlier card with this id: it ends disconnected too.
        TRACE_LOG(22, "SqlFunctiond::insertCardStatuesToDB catch");
    }
    setCardStatuesToDisConnected(cardId);
    return 0;
}

int SqlFunctiond::removeCardStatuesFromDB(unsigned short cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from wexl_card_status where card_id = " << cardId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}
