// The resource an SMS command names: resource name, the PSAP of its card and
// optionally the alias of one of its logical indexes, and whether the user
// reaches it through a shared group.
#include <arpa/inet.h>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "log.h"

namespace {

// Resolves a resource with one joined query, then checks in a second query that the user and the
// resource have a group in common. The lookup result is written to the output parameters before
// the group check, so a caller must go by the return value and not by the ids.
constexpr int ERROR_UNKNOWN_RESOURCE = -3;
constexpr int ERROR_NO_SHARED_GROUP = -5;

}  // namespace

int SqlFunctiond::getResByNameAndPsap(const char* resourceName, const char* psapName, const char* alias,
                                      uint16_t userId, uint16_t& resourceId, uint16_t& logicalIndex)
{
    try {
        const bool withAlias = alias != nullptr && alias[0] != '\0';
        mysqlpp::Query find = newQuery();
        // The second column exists only with an alias, so the read of column 1 further down must
        // stay under the same condition.
        find << "select re.res_id" << (withAlias ? ", rel.logical_index" : "")
             << " from res_element re join wexl_card wc on re.card_id = wc.card_id and re.res_name = \""
             << mysqlpp::escape << resourceName << "\" join psap p on wc.psap_id = p.psap_id and p.psap_name = \""
             << mysqlpp::escape << psapName << "\"";
        if (withAlias)
            find << " join res_element_logical rel on rel.res_id = re.res_id and rel.logical_alias = \""
                 << mysqlpp::escape << alias << "\"";
        find << ";";
        const mysqlpp::StoreQueryResult found = runStored(find);
        if (found.empty()) return ERROR_UNKNOWN_RESOURCE;

        const unsigned long id = columnNumber<unsigned long>(found[0].at(0));
        // The resource id goes out in network byte order, the logical index in host order; the
        // group query uses the unconverted id.
        resourceId = htons(static_cast<uint16_t>(id));
        if (withAlias) logicalIndex = static_cast<uint16_t>(columnNumber<unsigned long>(found[0].at(1)));

        mysqlpp::Query shared = newQuery();
        shared << "SELECT distinct rg.resource_id from user_groups ug join res_groups rg on ug.group_id = rg.group_id"
                  " where ug.user_id = "
               << userId << " and rg.resource_id = " << id << ";";
        // No common group gives -5, although resourceId is already filled.
        return runStored(shared).empty() ? ERROR_NO_SHARED_GROUP : 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
