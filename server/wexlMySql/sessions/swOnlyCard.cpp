// The card of a logging-in software-only position and its one work-station
// resource, stored in one transaction from the login reply.
#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgCards.h"
#include "msgDevice.h"
#include "wireAccess.h"

namespace {

// Stores the card and then its resource so that either both stay or neither does.
// insertSWGUAndResourceToDB owns the transaction, insertSWOnlyDetailsToDB1 runs the steps in order
// and stops at the first non-zero code, and that code decides between commit and rollback. Card
// errors are also left in the message's result and resource errors in resource.result, both in
// host order; only the outermost return value is in network order.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_DUPLICATE_CARD_ID = -66;
constexpr int ERROR_DUPLICATE_CARD_NAME = -67;
constexpr int kSoftwareOnlyHwType = 5;

// The message's result field, written in host order until the transaction's end.
void setResult(TCPSWOnlyDispModifyParamsMsg& msg, int result) { msg.result = static_cast<int16_t>(result); }

std::string guName(const TCPSWOnlyDispModifyParamsMsg& msg) { return wire::fieldText(msg.params.positionName); }

std::string psapName(const TCPSWOnlyDispModifyParamsMsg& msg) { return wire::fieldText(msg.params.psapName); }

}  // namespace

// The return value is the 16-bit code in network order, widened without its sign. On a
// little-endian host -67 (0xFFBD) comes back as 0xBDFF, that is 48639, so a caller must convert it
// with ntohs to int16_t before testing for a negative code.
int32_t SqlFunctiond::insertSWGUAndResourceToDB(AddModifyResourcesConfig& resource, TCPSWOnlyDispModifyParamsMsg& msg,
                                                const char* peerIp, uint32_t userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertSWGUAndResourceToDB begin");
    int8_t result;
    // Declared outside the try so that it still exists while the handler runs, and constructed
    // inside so that a failure to start the transaction reaches the same handler.
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        result = insertSWOnlyDetailsToDB1(resource, msg, peerIp, userId);
        if (result == 0) transaction->commit();
        else transaction->rollback();
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::insertSWGUAndResourceToDB end");
    return static_cast<int32_t>(htons(static_cast<uint16_t>(static_cast<int16_t>(result))));
}

// Must run inside the caller's transaction: it returns at the first error without removing what it
// has already inserted, and relies on the rollback for that. The int8_t return limits the codes to
// -128 and above.
int8_t SqlFunctiond::insertSWOnlyDetailsToDB1(AddModifyResourcesConfig& resource, TCPSWOnlyDispModifyParamsMsg& msg,
                                              const char* peerIp, uint32_t userId)
{
    setResult(msg, 0);
    try {
        // An unknown place name is refused before anything is written. insertSWOnlyCardRow looks
        // the name up again because it needs the id itself.
        if (getPSAPIDByName(psapName(msg)) == ERROR_TERRITORY_DOESNT_EXIST) {
            setResult(msg, ERROR_TERRITORY_DOESNT_EXIST);
            return ERROR_TERRITORY_DOESNT_EXIST;
        }
        int r = insertSWOnlyDetailsToDB(msg, peerIp, userId);
        setResult(msg, r);
        if (r != 0) return static_cast<int8_t>(r);
        // The card row is already inserted at this point, so a rejected resource takes the card
        // back out through the rollback. From here on errors go to resource.result, while the
        // message's result keeps the 0 of the card step.
        const int valid = checkResValidityBeforeInsertToDB(resource);
        resource.result = static_cast<int8_t>(valid);
        if (valid != 0) return static_cast<int8_t>(valid);
        r = insertResourceToDB(resource, ntohs(msg.params.positionId), static_cast<uint16_t>(userId));
        resource.result = static_cast<int8_t>(r);
        if (r != 0) return static_cast<int8_t>(r);
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
    return ERROR_UNKNOWN_ERROR;
}

// Turns an exception from the card insert into -2, so the caller sees an ordinary code, stores it
// in the message and stops before the resource.
int32_t SqlFunctiond::insertSWOnlyDetailsToDB(TCPSWOnlyDispModifyParamsMsg& msg, const char* peerIp, uint32_t userId)
{
    try {
        return insertSWOnlyCardRow(msg, peerIp, userId);
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int32_t SqlFunctiond::insertSWOnlyCardRow(TCPSWOnlyDispModifyParamsMsg& msg, const char* peerIp, uint32_t userId)
{
    // The position id arrives in network order and is used as the card id; the SQL needs it in
    // host order.
    const uint16_t cardId = ntohs(msg.params.positionId);
    const std::string name = guName(msg);
    // A stale card of this id from an earlier login is replaced once; a second
    // duplicate is not retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        mysqlpp::Query check = newQuery();
        // The name must be unique among the other cards. Leaving out the own id lets a position
        // log in again over its stale card: card 4100 may reuse its own name, while 4101 asking
        // for that name gets -67.
        check << "select card_id from wexl_card where card_name=" << mysqlpp::quote << name
              << " and card_id!=" << cardId << ";";
        if (!runStored(check).empty()) {
            setResult(msg, ERROR_DUPLICATE_CARD_NAME);
            return ERROR_DUPLICATE_CARD_NAME;
        }
        const int psapId = getPSAPIDByName(psapName(msg));
        mysqlpp::Query insert = newQuery();
        insert << "insert into wexl_card set card_id=" << cardId << ", card_ip=" << mysqlpp::quote
               << std::string(peerIp) << ", psap_id=" << psapId << ", organization_id="
               << ntohs(msg.params.orgId) << ", card_hw_type=" << kSoftwareOnlyHwType
               << ", card_name=" << mysqlpp::quote << name << ", last_modify=now(), user_id=" << userId << ";";
        try {
            runStored(insert);
            return 0;
        } catch (const mysqlpp::BadQuery&) {
            // Read before any other statement runs, because the connection keeps only the latest
            // error number.
            const unsigned int number = m_connection.errnum();
            if (dberr::isMissingParent(number)) {
                TRACE_LOG(21, "SqlFunctiond::insertSWOnlyDetailsToDB error -ERROR_TERRITORY_DOESNT_EXIST");
                setResult(msg, ERROR_TERRITORY_DOESNT_EXIST);
                return ERROR_TERRITORY_DOESNT_EXIST;
            }
            if (!dberr::isDuplicateKey(number)) translateException(__LINE__);
        }
        // Only the first duplicate leads to a delete; after the second the loop ends and the
        // existing card stays as it is. deleteCardFromDB1 is given the id in network order, unlike
        // the SQL above.
        if (attempt == 0) {
            std::set<uint16_t> none;
            deleteCardFromDB1(none, htons(cardId), static_cast<uint16_t>(userId), 0);
        }
    }
    TRACE_LOG(21, "SqlFunctiond::insertSWOnlyDetailsToDB error ERROR_DUPLICATE_CARD_ID");
    setResult(msg, ERROR_DUPLICATE_CARD_ID);
    return ERROR_DUPLICATE_CARD_ID;
}
