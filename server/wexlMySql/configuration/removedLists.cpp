// What was removed since a returning client's last download: group ids,
// resource ids, resources no longer exposed to BSI clients, and radios taken
// off voters. Id lists come ascending, so a caller whose array filled up asks
// again for the ids after the last one it received.
#include <arpa/inet.h>

#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "log.h"
#include "msgRemovedItems.h"
#include "wireAccess.h"

namespace {

// The arrays may be members of packed messages: written through a Writer,
// big-endian, whatever their alignment.
template <typename Id>
int copyIds(Id* ids, const mysqlpp::StoreQueryResult& rows, int capacity)
{
    static_assert(sizeof(Id) == 2 || sizeof(Id) == 4, "16- or 32-bit ids");
    wire::Writer out(ids, static_cast<size_t>(capacity) * sizeof(Id));
    int count = 0;
    for (const mysqlpp::Row& row : rows) {
        if (count == capacity) break;
        const unsigned long id = columnNumber<unsigned long>(row.at(0));
        const size_t at = static_cast<size_t>(count++) * sizeof(Id);
        if (sizeof(Id) == 4)
            out.u32(at, static_cast<uint32_t>(id));
        else
            out.u16(at, static_cast<uint16_t>(id & 0xFFFFu));
    }
    return count;
}

}  // namespace

int SqlFunctiond::getGroupRemovedList(uint32_t* ids, unsigned short, unsigned long since, unsigned int afterId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select rem_id from removed_group where remove_time > FROM_UNIXTIME(" << since << ") and rem_id > "
              << afterId << " order by rem_id limit " << kMaxRemovedGroupIds << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        const int count = copyIds(ids, rows, kMaxRemovedGroupIds);
        TRACE_LOG(25, "SqlFunctiond:: %d groups were listed", count);
        return count;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::getResourceRemovedList(uint16_t* ids, unsigned short, unsigned long since, unsigned short afterId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select rem_id from removed_res_element where remove_time > FROM_UNIXTIME(" << since
              << ") and rem_id > " << afterId << " order by rem_id limit " << kMaxRemovedResourceIds << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getResourceRemovedList error there are no resorces's in the removed table ");
            return 0;
        }
        const int count = copyIds(ids, rows, kMaxRemovedResourceIds);
        TRACE_LOG(25, "SqlFunctiond:: %d resourcs were listed", count);
        return count;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::getBSIResourceRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select res_id from res_element where last_modify > FROM_UNIXTIME(" << since
              << ") and bsi_enabled=0 and res_id > " << afterId << " order by res_id limit "
              << kMaxBsiRemovedResourceIds << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getBSIResourceRemovedList error there are no disabled BSI resorces in the "
                          "res_element table");
            return 0;
        }
        const int count = copyIds(ids, rows, kMaxBsiRemovedResourceIds);
        TRACE_LOG(25, "SqlFunctiond:: %d resourcs were listed", count);
        return count;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::getVoterResourceRemovedList(sVoterResourcesList& msg, std::vector<sVoterResourcesList>& messages,
                                              unsigned long since)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select voter_id,res_id from removed_voter_res where removed_at>=FROM_UNIXTIME(" << since
              << ") order by voter_id, res_id";
        mysqlpp::StoreQueryResult rows = runStored(query);

        int total = 0;
        unsigned int entries = 0;  // entries of the current message, the open one included
        RemovedVoterEntry* open = nullptr;
        uint16_t openVoter = 0;
        auto flush = [&] {
            msg.votersNum = static_cast<uint8_t>(entries);
            messages.push_back(msg);
            total += static_cast<int>(entries);
            entries = 0;
        };
        for (const mysqlpp::Row& row : rows) {
            const uint16_t voter = static_cast<uint16_t>(columnNumber<unsigned long>(row.at(0)) & 0xFFFFu);
            // A new voter, or one whose entry is full, opens the next entry; a
            // voter never writes past its 64 radio slots.
            if (open == nullptr || voter != openVoter || open->radiosNum == RADIOS_PER_REMOVED_VOTER) {
                if (entries == VOTERS_PER_REMOVED_MSG) flush();
                open = &msg.voters[entries++];
                // Clear what an entry of an earlier message left in this one.
                std::memset(open, 0, sizeof(*open));
                open->voterId = htons(voter);
                openVoter = voter;
            }
            RemovedVoterRadioSlot& slot = open->radios[open->radiosNum++];
            slot.resId = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(1)) & 0xFFFFu));
        }
        if (entries != 0) flush();
        return total;
    } catch (...) {
        translateException(__LINE__);
    }
}
