// Gateway card deletion: for good (full 1) or before the card is written
// again from a request (full 0), with each resource's rows and links. Inside
// a card operation a failed resource statement fails the whole operation, so
// that no resource outlives its card.
#include <arpa/inet.h>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

// Removes a card row first and then, resource by resource, the rows that hang on it. The public
// entry opens the transaction; the inner method works inside whatever transaction its caller
// holds, so that a card rewrite can delete and insert as one unit. Failures in the inner steps
// travel up as exceptions and undo the whole, while an unknown card is an ordinary return code.
constexpr int ERROR_UNKNOWN_WEXL_CARD = -45;

}  // namespace

// Takes `cardId` in network order and returns 0 or the unknown-card code. The handler has to leave
// by an exception, because `result` has a value only when the try block ran to its end.
int SqlFunctiond::deleteCardFromDB(uint16_t cardId, uint16_t userId, int full)
{
    TRACE_LOG(20, "SqlFunctiond::deleteCardFromDB begin");
    int result;
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        std::set<uint16_t> removed;
        result = deleteCardFromDB1(removed, cardId, userId, full);
        if (result == 0) transaction->commit();
        else transaction->rollback();
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::deleteCardFromDB end");
    return result;
}

int SqlFunctiond::deleteCardFromDB1(std::set<uint16_t>& removedResources, uint16_t cardId, uint16_t userId,
                                    int full)
{
    const unsigned int id = ntohs(cardId);
    try {
        mysqlpp::Query remove = newQuery();
        remove << "delete from wexl_card where card_id = " << id << ";";
        runStored(remove);
        // The delete itself is the existence test: no affected row means no such card, and nothing
        // else has been touched yet.
        if (remove.affected_rows() == 0) {
            TRACE_LOG(21, "SqlFunctiond::deleteCardFromDB1 error ERROR_UNKNOWN_WEXL_CARD {%d}", id);
            return ERROR_UNKNOWN_WEXL_CARD;
        }
        if (full == 1) {
            // These helpers take the id in host order, unlike this method. A failure in the status
            // or session rows is only logged there, while one in the versions rows is thrown and
            // ends the deletion.
            removeCardStatuesFromDB(static_cast<uint16_t>(id));
            removeCardVersionsFromDB(static_cast<uint16_t>(id));
            removeCardSessionParamsFromDB(static_cast<uint16_t>(id));
        }
        // The card row is gone already: its resources are found by their card_id.
        mysqlpp::Query select = newQuery();
        // Before a rewrite the VOTER resources stay, with their rows and links; a final deletion
        // takes them too.
        if (full == 1)
            select << "select res_element.res_id from res_element where card_id = " << id << ";";
        else
            select << "select res_element.res_id from res_element where res_type!='VOTER' and card_id = " << id
                   << ";";
        // The whole list is fetched before the loop starts, so deleting from res_element inside it
        // does not disturb the iteration.
        mysqlpp::StoreQueryResult rows = runStored(select);
        for (const mysqlpp::Row& row : rows) {
            const uint16_t resId = static_cast<uint16_t>(static_cast<unsigned int>(row.at(0)));
            deleteResourceRows(resId, full);
            // Filled in network order while the transaction is still open: the ids count as
            // removed only once the caller has committed.
            removedResources.insert(htons(resId));
            if (full == 1) deleteResourceAdditionalDetails(resId, userId);
        }
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Takes the id in host order and ends a failure here with a log entry, so the caller gets no sign
// of it. Code that must fail together with the deletion calls deleteResourceRows.
void SqlFunctiond::deleteResource(uint16_t resId, int full)
{
    try {
        deleteResourceRows(resId, full);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::deleteResourceRows(uint16_t resId, int full)
{
    const unsigned int id = resId;
    try {
        auto run = [this](const std::function<void(mysqlpp::Query&)>& build) {
            mysqlpp::Query query = newQuery();
            build(query);
            runStored(query);
        };
        run([id](mysqlpp::Query& q) { q << "delete from res_element where res_id = " << id << ";"; });
        run([id](mysqlpp::Query& q) { q << "delete from res_element_logical where res_id = " << id << ";"; });
        run([id](mysqlpp::Query& q) { q << "delete from radio_details where res_id = " << id << ";"; });
        run([id](mysqlpp::Query& q) { q << "delete from res_groups where resource_id = " << id << ";"; });
        // Each link is recorded once, with the time of its last removal.
        run([id](mysqlpp::Query& q) {
            q << "delete from removed_voter_res where (voter_id=" << id
              << " and res_id in (select res_id from voter_res where voter_id=" << id << ")) or (res_id=" << id
              << " and voter_id in (select voter_id from voter_res where res_id=" << id << "));";
        });
        run([id](mysqlpp::Query& q) {
            q << "insert into removed_voter_res select voter_id,res_id,now() from voter_res where voter_id = " << id
              << " or res_id=" << id << ";";
        });
        run([id](mysqlpp::Query& q) {
            q << "delete from voter_res where voter_id = " << id << " or res_id=" << id << ";";
        });
        // Neighbour and corrupt-link rows survive a rewrite, as the same resource ids may be
        // stored again right after it.
        if (full == 1) {
            run([id](mysqlpp::Query& q) {
                q << "delete from ws_neighbours where ws_id = " << id << " or ws_neighbour_id=" << id << ";";
            });
            run([id](mysqlpp::Query& q) {
                q << "delete from voter_res_corrupt where voter_id = " << id << " or res_id=" << id << ";";
            });
        }
        // This helper reports failure by its return value; throwing turns it into the same kind of
        // failure as a refused statement, so the caller's transaction is undone.
        if (insertIdToDeletedTable(id, "removed_res_element", 1) != 0)
            throw Cerror(-2, "removed_res_element refused the id", kErrorFile, __LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
}

void SqlFunctiond::removeCardVersionsFromDB(uint16_t cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from wexl_card_versions where card_id = " << cardId << ";";
        runStored(query);
    } catch (...) {
        translateException(__LINE__);
    }
}
