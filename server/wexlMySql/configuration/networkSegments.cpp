// Network segments (named address ranges) and workstation neighbour lists,
// each set and read whole by configuration clients.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgNetworkTables.h"

// Stores one part of the segment table. A part with firstPart 1 clears the old rows and later
// parts append, so a first part with no segments empties the table. The delete and the insert of a
// part share one transaction; separate parts do not.
void SqlFunctiond::SetNetworkSegment(const sNetworkSegmentsTableMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::SetNetworkSegment begin");
    std::optional<SqlTransaction> transaction;
    try {
        const unsigned int segments = std::min<unsigned int>(msg.segmentsNum, MAX_NET_SEGMENTS_PER_PART);
        // A part replaces or extends the table as a whole: a refused insert
        // must not leave a first part's table emptied.
        transaction.emplace(*this);
        if (msg.firstPart == 1) {
            mysqlpp::Query clear = newQuery();
            clear << "delete from network_segment;";
            runStored(clear);
        }
        if (segments != 0) {
            mysqlpp::Query insert = newQuery();
            // Without a column list the values have to follow the table's column order: start,
            // end, name.
            insert << "insert into network_segment values ";
            for (unsigned int i = 0; i < segments; ++i) {
                const sNetSegmentDefs& s = msg.segments[i];
                // Addresses are converted from network to host order and then to dotted text by
                // the server; GetNetworkSegments reverses both steps.
                insert << (i == 0 ? "" : ",") << "(INET_NTOA(" << ntohl(s.startIp) << "),INET_NTOA(" << ntohl(s.endIp)
                       << ")," << mysqlpp::quote << fieldText(s.name, sizeof(s.name)) << ")";
            }
            insert << ";";
            runStored(insert);
        }
        transaction->commit();
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::GetNetworkSegments(std::vector<sNetSegmentDefs>& segments)
{
    TRACE_LOG(20, "SqlFunctiond::GetNetworkSegments begin");
    try {
        mysqlpp::Query select = newQuery();
        // There is no sort, so callers cannot count on the order of the segments.
        select << "select INET_ATON(start_ip), INET_ATON(end_ip), name from network_segment;";
        mysqlpp::StoreQueryResult rows = runStored(select);
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            sNetSegmentDefs segment;
            std::memset(&segment, 0, sizeof(segment));
            const mysqlpp::Row& row = rows[i];
            // INET_ATON gives null for text that is not an address; such a bound is returned as 0.
            segment.startIp = htonl(row.at(0).is_null() ? 0 : static_cast<uint32_t>(static_cast<unsigned long>(row.at(0))));
            segment.endIp = htonl(row.at(1).is_null() ? 0 : static_cast<uint32_t>(static_cast<unsigned long>(row.at(1))));
            // The limit is a literal, so it must stay within the size of name if that array
            // changes.
            copyColumnText(segment.name, 20, row.at(2));
            segments.push_back(segment);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Replaces the neighbour list of one workstation and leaves the others alone. A list with no
// neighbours simply deletes the stored one.
void SqlFunctiond::InsertWSNeigboursToDB(const sOneWSNeghboursList& list)
{
    TRACE_LOG(20, "SqlFunctiond::InsertWSNeigboursToDB begin");
    std::optional<SqlTransaction> transaction;
    try {
        const unsigned int wsId = ntohs(list.wsId);
        // The list has room for 10; a larger count would read past it.
        const unsigned int count = std::min<unsigned int>(list.neighboursNum, MAX_WS_NEIGHBOURS);
        if (list.neighboursNum > MAX_WS_NEIGHBOURS)
            _log_deb("SqlFunctiond::InsertWSNeigboursToDB workstation %u: %u neighbours claimed, %u stored", wsId,
                     static_cast<unsigned int>(list.neighboursNum), MAX_WS_NEIGHBOURS);
        // Opened ahead of the delete so that a failed insert does not cost the workstation its
        // former list.
        transaction.emplace(*this);
        mysqlpp::Query clear = newQuery();
        clear << "delete from ws_neighbours where ws_id=" << wsId << ";";
        runStored(clear);
        // An insert without tuples is not valid SQL, so an empty list stops after the delete.
        if (count != 0) {
            mysqlpp::Query insert = newQuery();
            insert << "insert into ws_neighbours values";
            for (unsigned int i = 0; i < count; ++i)
                insert << (i == 0 ? "" : ",") << "(" << wsId << "," << ntohs(list.neighbours[i].resId) << ")";
            insert << ";";
            runStored(insert);
        }
        transaction->commit();
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Gathers the rows into one list per workstation, relying on the sort by ws_id. A workstation
// without stored neighbours has no row and so gets no list.
void SqlFunctiond::GetWSNeighboursFromDB(std::vector<sOneWSNeghboursList>& lists)
{
    TRACE_LOG(20, "SqlFunctiond::GetWSNeighboursFromDB begin");
    try {
        mysqlpp::Query select = newQuery();
        // The left joins keep a neighbour that has no resource or card row; it is returned with
        // address 0.
        select << "select ws_id, ws_neighbour_id, ifnull(inet_aton(wexl_card.card_ip),0) from ws_neighbours left join "
                  "res_element on ws_neighbours.ws_neighbour_id=res_element.res_id left join wexl_card on "
                  "res_element.card_id=wexl_card.card_id order by ws_id asc";
        mysqlpp::StoreQueryResult rows = runStored(select);
        sOneWSNeghboursList list;
        std::memset(&list, 0, sizeof(list));
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const mysqlpp::Row& row = rows[i];
            const uint16_t wsId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(0))));
            // A count of 0 means that no row has been taken yet, so the first row pushes nothing.
            // For workstations 3, 3, 8 the third row pushes the list of 3, and the push after the
            // loop delivers 8.
            if (list.neighboursNum != 0 && wsId != list.wsId) {
                lists.push_back(list);
                std::memset(&list, 0, sizeof(list));
            }
            list.wsId = wsId;
            if (list.neighboursNum >= MAX_WS_NEIGHBOURS) {
                _log_deb("SqlFunctiond::GetWSNeighboursFromDB workstation %u: neighbour %u left out, a list holds %u",
                         static_cast<unsigned int>(row.at(0)), static_cast<unsigned int>(row.at(1)),
                         MAX_WS_NEIGHBOURS);
                // Surplus neighbours are skipped one by one, since the rows behind them may belong
                // to the next workstation.
                continue;
            }
            sWSNeighbourEntry& entry = list.neighbours[list.neighboursNum++];
            entry.resId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(1))));
            entry.cardIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
        }
        // The check keeps an empty table from producing a zeroed list.
        if (list.neighboursNum != 0) lists.push_back(list);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
