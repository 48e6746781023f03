// Gateway counts: the connected cards of the performance reply and the online
// and total gateways of the connection-resources report.
#include <arpa/inet.h>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;

// The count of the first row, big-endian in 16 bits; `count` unchanged without a row.
void storeCount(const mysqlpp::StoreQueryResult& rows, unsigned short& count)
{
    if (rows.empty()) return;
    const unsigned long value = static_cast<unsigned long>(rows[0].at(0));
    count = htons(static_cast<uint16_t>(value & 0xFFFFu));
}

}  // namespace

int SqlFunctiond::countConnectedCards()
{
    try {
        mysqlpp::Query query = newQuery();
        query << "SELECT count(card_id) FROM wexl_card_status where card_status='Connected';";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: SqlFunctiond::countConnectedCards no answer");
            return 0;
        }
        return static_cast<int>(static_cast<long>(rows[0].at(0)));
    } catch (...) {
        logException(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::countConnectedCards catch");
        return ERROR_UNKNOWN_ERROR;
    }
}

void SqlFunctiond::getOnlineGUsNum(unsigned short& count)
{
    try {
        mysqlpp::Query query = newQuery();
        query << " select count(card_id) from  wexl_card_status where card_status=1;;";
        storeCount(runStored(query), count);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::getTotalGUsNum(unsigned short& count)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(card_id) from wexl_card;";
        storeCount(runStored(query), count);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
