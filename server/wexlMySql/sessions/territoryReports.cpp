// Territory change reports: the rows of one kind changed since a client's last
// download, packed into territory list messages, and the ids removed since then.
// Nothing is sent from here; the caller fills the headers and sends.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgTerritory.h"
#include "wireAccess.h"

namespace {

// A message carries at most this many records, though it has room for more.
constexpr unsigned int kRecordsPerMessage = 110;

// Each kind owns two neighbouring message ids, the plain one and the CHANGES one just above it. A
// request may arrive with either, so code that tests for a kind has to accept both.
constexpr unsigned char PSAP_TABLE = 6, PSAP_TABLE_CHANGES = 7;
constexpr unsigned char COUNTY_TABLE = 9, COUNTY_TABLE_CHANGES = 10;
constexpr unsigned char REGION_TABLE = 12, REGION_TABLE_CHANGES = 13;
constexpr unsigned char STATE_TABLE = 15, STATE_TABLE_CHANGES = 16;
constexpr unsigned char ORGANIZATION_TABLE = 17, ORGANIZATION_TABLE_CHANGES = 18;

// Ties both ids of a kind to the query that reads its changed rows. A new kind needs an entry in
// kKinds and, if its columns differ, a branch in getTerritoryDetails.
struct TerritoryKind {
    unsigned char firstId;
    unsigned char laterId;  // the id of every message after the first
    const char* statement;  // followed by the time and ");"
    // Copied by fillTerritoryQueries into a 13-byte buffer, so a name longer than 12 characters
    // needs a larger buffer in getTerritoryDetails.
    const char* table;
};

// The builders read columns by position, so the select order is a contract: seven columns for
// psap, three for county and region, two for state and organization. Each statement stops inside
// an open FROM_UNIXTIME( that fillTerritoryQueries closes.
constexpr TerritoryKind kKinds[] = {
    {PSAP_TABLE, PSAP_TABLE_CHANGES,
     "select psap_id,psap_name,county_id,latitude,longitude,isnull(bandwidth),bandwidth from psap where "
     "last_modify >= FROM_UNIXTIME(",
     "psap"},
    {COUNTY_TABLE, COUNTY_TABLE_CHANGES,
     "select county_id,county_name,region_id from county where last_modify >= FROM_UNIXTIME(", "county"},
    {REGION_TABLE, REGION_TABLE_CHANGES,
     "select region_id,region_name,state_id from region where last_modify >= FROM_UNIXTIME(", "region"},
    {STATE_TABLE, STATE_TABLE_CHANGES, "select state_id,state_name from state where last_modify >= FROM_UNIXTIME(",
     "state"},
    {ORGANIZATION_TABLE, ORGANIZATION_TABLE_CHANGES,
     "select org_id,org_name from organization where last_modify >= FROM_UNIXTIME(", "organization"},
};

// Both ids of a pair name the same kind.
const TerritoryKind* kindOf(int msgId)
{
    for (const TerritoryKind& kind : kKinds)
        if (msgId == kind.firstId || msgId == kind.laterId) return &kind;
    // An unknown id gives null, which both callers test before using the entry.
    return nullptr;
}

// Either id of a pair leads to the second one: 6 and 7 both give 7. An id outside the table comes
// back unchanged.
unsigned char laterIdOf(unsigned char msgId)
{
    const TerritoryKind* kind = kindOf(msgId);
    return kind != nullptr ? kind->laterId : msgId;
}

// Gives an id column in network byte order, ready to be stored in a record. The low 16 bits are
// kept, so ids have to stay within 65535.
uint16_t idColumn(const mysqlpp::String& value)
{
    return htons(static_cast<uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu));
}

// Collects records into messages of at most kRecordsPerMessage: the first
// keeps the requested id, later ones carry the kind's second id.
class MessageBatcher {
public:
    // Keeps a reference to the caller's vector, which must outlive the batcher, and appends to
    // whatever it already holds.
    MessageBatcher(std::vector<ExtTerritoryMsg>& messages, unsigned char msgId) : messages_(messages)
    {
        start(msgId);
    }
    // The slot now being filled, zeroed beforehand, so fields a builder does not set go out as 0.
    // It does not advance: without a call to added() the next record would overwrite this one.
    ExtTerrRecord& next() { return message_.records[index_]; }
    void added(unsigned char laterId)
    {
        // The index moves first and is then compared, so the 110th record makes it 110 and closes
        // the message. next() therefore sees an index from 0 to 109.
        if (++index_ < kRecordsPerMessage) return;
        // The full message has to be stored before start() wipes it for the next one.
        flush();
        start(laterId);
    }
    void finish()
    {
        // A message filled exactly to the limit was already stored by added(), leaving index 0. So
        // 220 rows give two messages with no empty third, and 250 rows give 110, 110 and 30.
        if (index_ != 0) flush();
    }

private:
    void start(unsigned char msgId)
    {
        // The same object is reused for each message, so it is cleared to keep a short last
        // message free of records from the one before.
        std::memset(&message_, 0, sizeof(message_));
        message_.header.MsgID = msgId;
        index_ = 0;
    }
    void flush()
    {
        message_.count = htons(static_cast<uint16_t>(index_));
        // push_back stores a copy, which is why message_ can be reused straight away.
        messages_.push_back(message_);
    }

    std::vector<ExtTerritoryMsg>& messages_;
    ExtTerritoryMsg message_;
    // Both the number of records already in message_ and the position of the next free one.
    unsigned int index_ = 0;
};

// Removed-id tables are constants of the callers; anything else never reaches SQL.
void requireTableName(const char* table, int line)
{
    // A table name cannot be passed as a quoted value, so its characters are restricted instead:
    // lowercase letters, digits and underscore. The null test comes first because strspn and
    // strlen need a real string.
    const bool valid = table != nullptr && *table != '\0' &&
                       std::strspn(table, "abcdefghijklmnopqrstuvwxyz_0123456789") == std::strlen(table);
    if (!valid) throw Cerror(0, "Invalid removed-id table name", SqlFunctiond::kErrorFile, line);
}

}  // namespace

// Appends the kind's select to the query and copies its table name out. For an unknown id it
// returns -1 with both left untouched. tableName must have room for 13 bytes.
int SqlFunctiond::fillTerritoryQueries(int msgId, mysqlpp::Query& query, char* tableName, unsigned long since)
{
    const TerritoryKind* kind = kindOf(msgId);
    if (kind == nullptr) {
        TRACE_LOG(21, "SqlFunctiond::fillTerritoryQueries error the message ID - %d is unknown", msgId);
        return -1;
    }
    // Completes the statement: a time of 1700000000 ends it with FROM_UNIXTIME(1700000000);. The
    // comparison is >=, so rows changed in that very second are included.
    query << kind->statement << since << ");";
    std::strcpy(tableName, kind->table);  // at most 13 bytes: "organization"
    return 0;
}

// Appends the report to messages. An unknown id or an empty result returns early and adds nothing,
// so the caller sees no difference between the two.
void SqlFunctiond::getTerritoryDetails(int socket, ExtTerritoryMsg& request, std::vector<ExtTerritoryMsg>& messages,
                                       unsigned long since)
{
    TRACE_LOG(20, "SqlFunctiond::getTerritoryDetails begin");
    // The request's own count is cleared; each built message gets its count from the batcher.
    request.count = 0;
    const unsigned char msgId = request.header.MsgID;
    try {
        mysqlpp::Query query = newQuery();
        char table[13] = {};
        if (fillTerritoryQueries(msgId, query, table, since) == -1) return;
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return;
        // The builder is chosen by the shape of the rows, and either id of a pair selects the same
        // one.
        if (msgId == PSAP_TABLE || msgId == PSAP_TABLE_CHANGES) {
            SendPSAPTerrMsg(socket, messages, rows, msgId);
            TRACE_LOG(25, "SqlFunctiond::getTerritoryDetails PSAP_TABLE res.size()=%d", static_cast<int>(rows.size()));
        } else if (msgId == COUNTY_TABLE || msgId == COUNTY_TABLE_CHANGES || msgId == REGION_TABLE ||
                   msgId == REGION_TABLE_CHANGES) {
            SendCountyRegionTerrMsg(socket, messages, rows, msgId);
            TRACE_LOG(25, "SqlFunctiond::getTerritoryDetails COUNTY_TABLE,REGION_TABLE res.size()=%d",
                      static_cast<int>(rows.size()));
        } else {
            // State rows take this path too, since like organizations they consist of an id and a
            // name.
            SendOrganizationTerrMsg(socket, messages, rows, msgId);
            TRACE_LOG(25, "SqlFunctiond::getTerritoryDetails ORGANIZATION res.size()=%d",
                      static_cast<int>(rows.size()));
        }
        TRACE_LOG(20, "SqlFunctiond::getTerritoryDetails end");
    } catch (...) {
        translateException(__LINE__);
    }
}

// The builders let a row that cannot be read escape as an exception, which
// getTerritoryDetails reports: a client must not take a cut list for the whole.
void SqlFunctiond::SendPSAPTerrMsg(int /*socket*/, std::vector<ExtTerritoryMsg>& messages,
                                   mysqlpp::StoreQueryResult& rows, unsigned char msgId)
{
    // The first message carries the id of the request, so a request that came with the second id
    // gets that id on its first message as well.
    MessageBatcher batch(messages, msgId);
    for (const mysqlpp::Row& row : rows) {
        ExtTerrRecord& record = batch.next();
        record.item.terrID = idColumn(row.at(0));
        copyColumnText(record.item.terrName, sizeof(record.item.terrName), row.at(1));
        record.item.belongs2terrID = idColumn(row.at(2));
        record.latitude = static_cast<double>(row.at(3));
        record.longitude = static_cast<double>(row.at(4));
        // The query selects isnull(bandwidth) beside the value, so a NULL is recognised here and
        // column 6 is converted only when it holds a number.
        const bool noBandwidth = static_cast<int>(row.at(5)) != 0;
        // Sent in one byte as whole steps of 64: 512 becomes 8 and 100 becomes 1. The largest
        // value that fits is 16383, which gives 255.
        record.bandwidth =
            noBandwidth ? 0 : static_cast<uint8_t>((static_cast<unsigned long>(row.at(6)) / 64u) & 0xFFu);
        batch.added(laterIdOf(msgId));
    }
    batch.finish();
}

void SqlFunctiond::SendCountyRegionTerrMsg(int /*socket*/, std::vector<ExtTerritoryMsg>& messages,
                                           mysqlpp::StoreQueryResult& rows, unsigned char msgId)
{
    MessageBatcher batch(messages, msgId);
    for (const mysqlpp::Row& row : rows) {
        ExtTerrRecord& record = batch.next();
        record.item.terrID = idColumn(row.at(0));
        copyColumnText(record.item.terrName, sizeof(record.item.terrName), row.at(1));
        // The parent's id: the region of a county, or the state of a region.
        record.item.belongs2terrID = idColumn(row.at(2));
        // The record already holds the id in network order, so it is turned back for the log.
        TRACE_LOG(26, "SqlFunctiond:: SendCountyRegionTerrMsg id %d %s", static_cast<int>(ntohs(record.item.terrID)),
                  record.item.terrName);
        batch.added(laterIdOf(msgId));
    }
    batch.finish();
}

// Fills just the id and the name. The parent id and the other record fields stay at the zero the
// batcher set.
void SqlFunctiond::SendOrganizationTerrMsg(int /*socket*/, std::vector<ExtTerritoryMsg>& messages,
                                           mysqlpp::StoreQueryResult& rows, unsigned char msgId)
{
    MessageBatcher batch(messages, msgId);
    for (const mysqlpp::Row& row : rows) {
        ExtTerrRecord& record = batch.next();
        record.item.terrID = idColumn(row.at(0));
        copyColumnText(record.item.terrName, sizeof(record.item.terrName), row.at(1));
        batch.added(laterIdOf(msgId));
    }
    batch.finish();
}

// Writes the removed ids in network order and returns how many there are. The array needs room for
// kMaxRemovedIds entries. A caller pages through a longer list by passing the last id received,
// converted to host order, as afterId.
int SqlFunctiond::getPSAPCountyOrganizationRemovedList(uint16_t* ids, const char* table, unsigned long since,
                                                       unsigned short afterId)
{
    TRACE_LOG(20, "SqlFunctiond::getPSAPCountyOrganizationRemovedList begin");
    try {
        requireTableName(table, __LINE__);
        // An id removed in the very second of the client's last download may
        // have missed that download, so that second is included; ids come in
        // order, so a caller can ask for those after the last it received.
        mysqlpp::Query query = newQuery();
        query << "select rem_id from " << table << " where remove_time >= FROM_UNIXTIME(" << since
              << ") and rem_id > " << afterId << " order by rem_id limit " << kMaxRemovedIds << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // Nothing removed since that time is an ordinary result: 0 is returned and the array is
        // left as it was.
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getPSAPCountyOrganizationRemovedList error - there are no id's in the table %s",
                      table);
            return 0;
        }
        // The array may be a member of a packed message: written through a Writer.
        wire::Writer out(ids, kMaxRemovedIds * sizeof(uint16_t));
        int count = 0;
        for (const mysqlpp::Row& row : rows) {
            // Repeats the query's limit on this side, so the writes stay within the range given to
            // the Writer even if the statement is changed.
            if (count == kMaxRemovedIds) break;
            const uint16_t id = idColumn(row.at(0));
            // The id was swapped by idColumn, so it must not be swapped again. The offset uses the
            // count before its increment: 0, 2, 4 and so on.
            out.raw16(sizeof(uint16_t) * count++, id);
            TRACE_LOG(25, "SqlFunctiond:: terr : {%d}", static_cast<int>(ntohs(id)));
        }
        TRACE_LOG(25, "SqlFunctiond:: %d territories were listed", count);
        TRACE_LOG(20, "SqlFunctiond::getPSAPCountyOrganizationRemovedList end");
        return count;
    } catch (...) {
        // No return statement follows, so the function relies on this call leaving by an
        // exception.
        translateException(__LINE__);
    }
}

// The four functions from here on differ in the table they name. An afterId of 0 starts at the
// lowest id, because the query asks for ids above it.
int SqlFunctiond::getOrganizationRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId)
{
    TRACE_LOG(20, "SqlFunctiond::getOrganizationRemovedList begin and end");
    return getPSAPCountyOrganizationRemovedList(ids, "removed_organization", since, afterId);
}

int SqlFunctiond::getRegionRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId)
{
    TRACE_LOG(20, "SqlFunctiond::getRegionRemovedList begin and end");
    return getPSAPCountyOrganizationRemovedList(ids, "removed_region", since, afterId);
}

int SqlFunctiond::getCountyRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId)
{
    TRACE_LOG(20, "SqlFunctiond::getCountyRemovedList begin and end");
    return getPSAPCountyOrganizationRemovedList(ids, "removed_county", since, afterId);
}

int SqlFunctiond::getPSAPRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId)
{
    TRACE_LOG(20, "SqlFunctiond::getPSAPRemovedList begin and end");
    return getPSAPCountyOrganizationRemovedList(ids, "removed_psap", since, afterId);
}
