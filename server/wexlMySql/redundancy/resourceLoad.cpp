// The live-model load that the server runs at start-up and on every mode
// switch: the cards first (redundancy/cardLoad.cpp), then the resources built
// in one pass from three lists ordered by resource id (resources with their
// voter link, group memberships, logical indexes), the radio details of each
// radio from one read of radio_details, and last the voters' member radios.
#include <arpa/inet.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "liveModel.h"
#include "log.h"

namespace {

// Returned by FillResourceData in two cases: the card load placed nothing, or the resource
// statement gave no rows.
constexpr int ERROR_NO_CARDS_OR_RESOURCES = -1011;
// Returned when res_groups has no rows at all. A single resource without a group is merely logged
// in fillResourceGroupsData.
constexpr int ERROR_NOT_FOUND_GROUP = -31;
// Covers both a missing radio_details row and a failed read or conversion. The load logs it and
// still places the radio.
constexpr int ERROR_NO_RADIO_DETAILS = -44;
// The resource statement selects res_type-1, so a stored type of 1 arrives here as 0.
constexpr uint8_t kRadio = 0;

// Radio flag bits, in the order of their columns in the radio-details statement.
constexpr uint8_t kRadioFlagBits[] = {0x01, 0x02, 0x04, 0x10, 0x40, 0x80};

// Relies on the resource id being column 0, so the resource, group, logical index and
// radio-details statements must keep it first.
unsigned long rowResourceId(const mysqlpp::Row& row) { return columnNumber<unsigned long>(row.at(0)); }

// Hands a stored result to the caller's set without copying its rows (the
// result type has only a copying assignment): the rows are moved across and
// only the column descriptions are copied.
void takeResult(mysqlpp::StoreQueryResult& to, mysqlpp::StoreQueryResult stored)
{
    // The swap empties stored of its rows but leaves its column descriptions, so the assignment
    // below has no rows to copy. The last swap then puts the rows into the caller's set. Assigning
    // after that swap would wipe them out again.
    std::vector<mysqlpp::Row> rows;
    rows.swap(stored);
    to = stored;
    static_cast<std::vector<mysqlpp::Row>&>(to).swap(rows);
}

// The columns of a radio-details row, after its res_id.
constexpr const char* kRadioDetailsColumns =
    "radio_type+0, radio_interface+0,radio_ptt_mode+0,audio_recognition_mode+0, "
    "radio_encrypted,radio_ptt_priority,radio_rf_mode+0,cellular_gateway_flag,sms_gateway_flag,"
    "full_duplex_flag,selected_call_flag,tsg1200_flag,receive_only_flag,silence_ms,"
    "cross_mute_table_idx,voter_sample_duration,voter_mode+0,tsg_port_id,rad_to_rad_con_limitation,"
    "connectivity_masks,private_flag,parallel_con_flag";

// radio_details read once for the whole load, on the first radio: a row per
// res_id (the first, should an id repeat). When that read fails, each radio
// reads its own row, and a failure there is logged for that radio.
class RadioDetailsTable {
public:
    // Returns 0 when the record was filled, or ERROR_NO_RADIO_DETAILS. The table is read on the
    // first call, so a load without radios never runs the statement.
    int fill(SqlFunctiond& db, ResRecExt& rec, uint16_t resId)
    {
        if (!read_) {
            // Set before the read, so a failed read is not tried again for the next radio.
            read_ = true;
            try {
                db.getAllRadioDetails(rows_);
                byId_.reserve(rows_.num_rows());
                // emplace leaves an existing key alone, which is what keeps the first row of a
                // repeated id. The map holds row positions in rows_, and rows_ does not change
                // after this loop.
                for (size_t i = 0; i < rows_.num_rows(); ++i) byId_.emplace(rowResourceId(rows_[i]), i);
            } catch (...) {
                // A failure halfway through the loop may leave byId_ partly filled. The flag keeps
                // it from being consulted, because a radio absent from a partial index would look
                // as if it had no details.
                failed_ = true;
            }
        }
        if (failed_) return db.getRadioDetails(rec, resId);
        const auto where = byId_.find(resId);
        // An id without a row is passed on as a null pointer, so it takes the same logged error
        // path as an empty single read.
        return db.fillRadioDetails(rec, where == byId_.end() ? nullptr : &rows_[where->second]);
    }

private:
    bool read_ = false;
    bool failed_ = false;
    mysqlpp::StoreQueryResult rows_;
    std::unordered_map<unsigned long, size_t> byId_;
};

}  // namespace

// Returns the number of resources placed, or a negative error code when cards, resources or groups
// are absent. Zero is possible too, for instance when no resource names a loaded card.
int SqlFunctiond::FillResourceData(CCommonData& common, const std::map<uint16_t, CardData>& previousCards,
                                   bool isSwitch)
{
    TRACE_LOG(20, "SqlFunctiond::FillResourceData begin");
    try {
        // The cards must be in common before the resources, because each resource looks up its
        // card in cardMap and is dropped when it is not there.
        if (fillCardDataInStruct(common, previousCards, isSwitch) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillResourceData there are no cards in DB");
            return ERROR_NO_CARDS_OR_RESOURCES;
        }
        mysqlpp::StoreQueryResult resources;
        if (getResourceData(resources) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillResourceData there are no resources in DB");
            return ERROR_NO_CARDS_OR_RESOURCES;
        }
        mysqlpp::StoreQueryResult groups;
        // An empty group table ends the load here, with the cards already filled in but no
        // resource placed.
        if (getResourceGroups(groups) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillResourceData there are no resource group in DB");
            return ERROR_NOT_FOUND_GROUP;
        }
        mysqlpp::StoreQueryResult logicalIndexes;
        // Logical indexes are optional, so an empty list is logged and the load goes on. The
        // cursor then starts at the end and the resources get no indexes.
        if (getResourceLogicalIndexData(logicalIndexes) == 0)
            TRACE_LOG(21, "SqlFunctiond::FillResourceData there are no logical resources in DB");

        const int placed = fillResourceDataInStruct(common, resources, groups, logicalIndexes);
        TRACE_LOG(20, "SqlFunctiond::FillResourceData end");
        return placed;
    } catch (...) {
        translateException(__LINE__);
    }
}

// The result is a row count, not a resource count: a resource linked to two voters contributes two
// rows.
int SqlFunctiond::getResourceData(mysqlpp::StoreQueryResult& result)
{
    try {
        mysqlpp::Query query = newQuery();
        // The ordering by res_id is what lets fillResourceDataInStruct walk the groups and logical
        // indexes beside this list, and what puts repeated rows of one resource next to each
        // other. Columns are read by position, so a new one belongs at the end. Without a voter
        // link the last three columns are 0; a linked row with type 1 also gives 0 for the type.
        query << "select re.res_id, re.res_name, re.res_type-1,unix_timestamp(re.last_modify), re.sip_phone_num, "
                 "re.card_id,re.bsi_enabled,re.voter_radio_system_topology-1,ifnull(vr.type-1,0),"
                 "ifnull(vr.broadcast,0),ifnull(vr.rx_related_transmitter,0) from res_element re left join "
                 "voter_res vr on re.res_id=vr.res_id order by res_id";
        takeResult(result, runStored(query));
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::getResourceGroups(mysqlpp::StoreQueryResult& result)
{
    try {
        mysqlpp::Query query = newQuery();
        // Must be ordered by the same id as the resource list, as the group cursor moves forward
        // only. The order of groups within a resource does not matter, since they go into a set.
        query << "select res_groups.resource_id, res_groups.group_id from res_groups order by "
                 "res_groups.resource_id;";
        takeResult(result, runStored(query));
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::getResourceLogicalIndexData(mysqlpp::StoreQueryResult& result)
{
    TRACE_LOG(20, "SqlFunctiond::getResourceLogicalIndexData begin");
    try {
        mysqlpp::Query query = newQuery();
        // The ordering protects data here: a row that comes up with an id below the current
        // resource's is taken for a left-over and deleted.
        query << "select res_id, logical_index,logical_alias from res_element_logical order by res_id;";
        takeResult(result, runStored(query));
        TRACE_LOG(20, "SqlFunctiond::getResourceLogicalIndexData end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// Merges the three ordered lists in one pass. With resources 3 and 5 and group rows for 3, 3, 4
// and 5, resource 3 takes two rows; resource 5 passes over the row of 4 and takes its own. The
// result counts the resources inserted, not the rows read.
int SqlFunctiond::fillResourceDataInStruct(CCommonData& common, mysqlpp::StoreQueryResult& resources,
                                           mysqlpp::StoreQueryResult& groups,
                                           mysqlpp::StoreQueryResult& logicalIndexes)
{
    // The limit is tested after an insertion, so without this check a maxRes of 0 would still let
    // one resource in.
    if (resources.empty() || common.maxRes == 0) return 0;
    try {
        // Both cursors live outside the loop and are advanced by the fill methods through
        // references, so neither list is searched again from its start.
        mysqlpp::StoreQueryResult::iterator groupCursor = groups.begin();
        mysqlpp::StoreQueryResult::iterator logicalCursor = logicalIndexes.begin();
        unsigned int count = 0;
        bool haveLast = false;
        unsigned long lastId = 0;
        // Local to this call, so a later load reads radio_details afresh.
        RadioDetailsTable radioDetails;

        for (const mysqlpp::Row& row : resources) {
            const unsigned long id = rowResourceId(row);
            // The resource statement gives a resource once per voter it is
            // linked to. The first row makes the record; a later row would
            // replace it with one whose groups and logical indexes the cursors
            // have already passed. The voters' member lists come from voter_res
            // itself (getVotersResources), so every link is kept.
            if (haveLast && id == lastId) {
                TRACE_LOG(25, "SqlFunctiond::fillResourceDataInStruct res:%d is in more than one voter",
                          static_cast<int>(id));
                continue;
            }
            haveLast = true;
            lastId = id;

            ResRecExt rec;
            // Ids are kept in network byte order in the records and in the keys used to look up
            // cards and voters. Lookups must convert with htons first: on a little-endian host, id
            // 1 is held as 256.
            rec.resId = htons(static_cast<uint16_t>(id));
            copyColumnText(rec.resName, sizeof(rec.resName), row.at(1));
            rec.deviceType = static_cast<uint8_t>(columnNumber<long>(row.at(2)));
            rec.lastModified =
                row.at(3).is_null() ? 0 : static_cast<uint32_t>(columnNumber<unsigned long>(row.at(3)));
            rec.bsiEnabled = static_cast<uint8_t>(columnNumber<long>(row.at(6)));
            rec.voterTopology = static_cast<uint8_t>(columnNumber<long>(row.at(7)));
            rec.voterType = static_cast<uint8_t>(columnNumber<long>(row.at(8)));
            rec.broadcast = static_cast<uint8_t>(columnNumber<long>(row.at(9)));
            rec.rxRelatedTransmitter = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(10))));
            TRACE_LOG(25, "SqlFunctiond::fillResourceDataInStruct res:%d", static_cast<int>(id));

            // Groups and logical indexes are taken before the card is checked. If a resource
            // without a card were skipped first, its logical index rows would still be waiting at
            // the cursor, and the next resource would treat them as left-overs and delete them
            // from the database.
            if (groupCursor != groups.end())
                fillResourceGroupsData(rec.groups, groupCursor, groups, static_cast<int>(id));
            if (logicalCursor != logicalIndexes.end()) {
                TRACE_LOG(55, "SqlFunctiond::fillResourceDataInStruct logical indexes of res:%d", static_cast<int>(id));
                fillResourcelogicalIndexData(rec.logicalIndexes, logicalCursor, logicalIndexes, static_cast<int>(id));
            }

            const unsigned long cardNumber = columnNumber<unsigned long>(row.at(5));
            const auto card = common.cardMap.find(htons(static_cast<uint16_t>(cardNumber)));
            if (card == common.cardMap.end()) {
                TRACE_LOG(25, "SqlFunctiond::fillResourceDataInStruct No such a card %d", static_cast<int>(cardNumber));
                // A resource whose card is not loaded is left out of the map and does not count
                // towards maxRes.
                continue;
            }
            CardData& owner = card->second;

            if (rec.deviceType == kRadio) {
                // Missing details do not stop the load. The radio is still inserted below, with
                // whatever fields were set by then.
                if (radioDetails.fill(*this, rec, static_cast<uint16_t>(id)) != 0)
                    TRACE_LOG(25, "SqlFunctiond::fillResourceDataInStruct no radio details for radio %d",
                              static_cast<int>(id));
            } else {
                // The SIP number of a non-radio resource is stored on its card, not on the
                // resource. If a card has several such resources, the one with the highest id is
                // written last.
                copyColumnText(owner.sipPhoneName, sizeof(owner.sipPhoneName), row.at(4));
                // A card with socket -1 adds nothing to the socket set.
                if (owner.socket != -1) common.cardSockets.insert(owner.socket);
            }

            ResourceMap::iterator where;
            insertResource(common.resourceMap, rec, &owner, where, this);
            // Exactly maxRes resources fit: with a limit of 2, the second insertion raises count
            // to 2 and ends the loop. Rows after that are not visited, so left-over logical
            // indexes beyond that point stay in the database.
            if (++count >= common.maxRes) break;
        }

        // Runs after the loop because a voter's member may have a higher id than the voter, and
        // both must be in the map before they can be linked.
        if (count > 0) getVotersResources(common.resourceMap);
        TRACE_LOG(21, "SqlFunctiond::fillResourceDataInStruct end, %u resources", count);
        return static_cast<int>(count);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Expects rows ordered by id and calls with rising ids. On return the cursor stands on the first
// row with a higher id, or at the end. With the cursor at rows 3, 5, 5, 8 and resId 5, it passes
// 3, stores both rows of 5 and stops at 8.
void SqlFunctiond::fillResourceGroupsData(std::set<uint32_t>& groups, mysqlpp::StoreQueryResult::iterator& cursor,
                                          mysqlpp::StoreQueryResult& rows, int resId)
{
    const unsigned long id = static_cast<unsigned long>(resId);
    // Rows of an id without a resource row are passed over: left at the
    // cursor they would hold it there, and no later resource would get its groups.
    while (cursor != rows.end() && rowResourceId(*cursor) < id) ++cursor;
    if (cursor == rows.end()) return;
    // The row here has a higher id and belongs to a later resource, so the cursor must stay on it.
    if (rowResourceId(*cursor) != id) {
        TRACE_LOG(21, "SqlFunctiond::fillResourceGroupsData there are no groups for resource: %d", resId);
        return;
    }
    groups.clear();
    // A membership that appears twice is stored once, because the target is a set.
    for (; cursor != rows.end() && rowResourceId(*cursor) == id; ++cursor)
        groups.insert(static_cast<uint32_t>(columnNumber<unsigned long>(cursor->at(1))));
}

// Moves its cursor like the group method, but also cleans the database: rows with an id lower than
// the current resource are removed from it, not just passed over. It must therefore be called for
// the resources in id order, without leaving one out.
void SqlFunctiond::fillResourcelogicalIndexData(std::map<uint8_t, std::string>& indexes,
                                                mysqlpp::StoreQueryResult::iterator& cursor,
                                                mysqlpp::StoreQueryResult& rows, int resId)
{
    const unsigned long id = static_cast<unsigned long>(resId);
    indexes.clear();
    while (cursor != rows.end()) {
        const unsigned long rowId = rowResourceId(*cursor);
        // The row belongs to a later resource, which will find the cursor still on it.
        if (rowId > id) break;
        if (rowId < id) {
            // No resource row has this id: its logical indexes are left-overs.
            removeResLgclIndex(static_cast<uint16_t>(rowId), 0);
            ++cursor;
            continue;
        }
        // The key is one byte, so just the low eight bits of the column are kept: 300 becomes 44.
        // Rows that end up with the same key overwrite one another, and the last one read stays.
        const uint8_t index = static_cast<uint8_t>(columnNumber<unsigned long>(cursor->at(1)) & 0xFF);
        const mysqlpp::String& alias = cursor->at(2);
        // A null alias still gets an entry with empty text, so the index itself is not lost.
        indexes[index] = alias.is_null() ? std::string() : std::string(alias.data(), alias.length());
        TRACE_LOG(25, "SqlFunctiond::fillResourcelogicalIndexData res:%d index:%d alias:%s", resId,
                  static_cast<int>(index), indexes[index].c_str());
        ++cursor;
    }
}

// The fallback for when the read of the whole table failed. Exceptions are logged and turned into
// an error code, so one unreadable radio does not end the load.
int SqlFunctiond::getRadioDetails(ResRecExt& rec, uint16_t resId)
{
    mysqlpp::StoreQueryResult rows;
    try {
        mysqlpp::Query query = newQuery();
        query << "select res_id, " << kRadioDetailsColumns << " from radio_details where res_id  = " << resId << ";";
        rows = runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_NO_RADIO_DETAILS;
    }
    // rows outlives the call, so the pointer stays valid while the record is filled.
    return fillRadioDetails(rec, rows.empty() ? nullptr : &rows[0]);
}

// Unlike getRadioDetails, a failure here is not turned into an error code; RadioDetailsTable::fill
// catches it and switches to single reads. No ordering is needed, since the rows are indexed by id
// afterwards.
int SqlFunctiond::getAllRadioDetails(mysqlpp::StoreQueryResult& result)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select res_id, " << kRadioDetailsColumns << " from radio_details;";
        takeResult(result, runStored(query));
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// Shared by the table read and the single read, which select the same columns. A null row means
// that the radio has none. If a column fails to convert, the fields before it keep their new
// values but readyFlag is not set here.
int SqlFunctiond::fillRadioDetails(ResRecExt& rec, const mysqlpp::Row* found)
{
    if (found == nullptr) {
        TRACE_LOG(21, "SqlFunctiond::getRadioDetails error ERROR_NO_RADIO_DETAILS - radio {%s}", rec.resName);
        return ERROR_NO_RADIO_DETAILS;
    }
    try {
        const mysqlpp::Row& row = *found;
        // Column 0 is res_id.
        auto number = [&row](size_t column) { return columnNumber<long>(row.at(column + 1)); };
        auto byteOf = [&number](size_t column) { return static_cast<uint8_t>(number(column)); };
        // Enumerations are read by index; the record holds index - 1.
        auto enumOf = [&number](size_t column) { return static_cast<uint8_t>(number(column) - 1); };

        // An enumeration index of 1 is stored as 0. Index 0, which MySQL uses for an invalid
        // enumeration value, would wrap to 255.
        rec.radioType = enumOf(0);
        rec.radioInterface = enumOf(1);
        rec.pttMode = enumOf(2);
        rec.audioRecognitionMode = enumOf(3);
        rec.radioEncrypted = byteOf(4);
        rec.pttPriority = byteOf(5);
        rec.rfMode = enumOf(6);
        uint8_t flags = 0;
        // Columns 7 to 12 hold the flags. With only full_duplex_flag (column 9) and
        // receive_only_flag (column 12) set, the result is 0x04 | 0x80 = 0x84. The bit table and
        // the column order must change together.
        for (size_t i = 0; i < sizeof(kRadioFlagBits); ++i)
            if (number(7 + i) != 0) flags |= kRadioFlagBits[i];
        rec.radioFlags = flags;
        rec.silenceMs = byteOf(13);
        rec.crossMuteTableIdx = byteOf(14);
        // Two-byte fields are stored in network byte order, like the resource ids.
        rec.voterSampleDuration = htons(static_cast<uint16_t>(number(15)));
        rec.voterMode = enumOf(16);
        rec.tsgPortId = htons(static_cast<uint16_t>(number(17)));
        rec.radToRadLimit = byteOf(18);
        // The mask is reduced to one bit: a value of 6 gives 0x01, just as 1 does.
        rec.connectivityFlags = number(19) != 0 ? 0x01 : 0x00;
        rec.privateFlag = byteOf(20);
        rec.parallelConFlag = byteOf(21);
        // Set last, so this point is reached only after the columns above have been converted.
        rec.readyFlag = 1;
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_NO_RADIO_DETAILS;
    }
}

// Links the voters to their members by pointer, so the resource map must be filled before the
// call. Links that name a resource absent from the map are skipped without an error.
void SqlFunctiond::getVotersResources(std::map<uint16_t, ResRecExt>& resources)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select voter_id,res_id  from voter_res order by voter_id asc;";
        mysqlpp::StoreQueryResult rows = runStored(query);

        ResourceMap::iterator voter = resources.end();
        bool voterFound = false;
        bool haveVoter = false;
        uint16_t voterId = 0;
        for (const mysqlpp::Row& row : rows) {
            const uint16_t rowVoter = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(0))));
            // The rows are ordered by voter, so a voter is looked up once for its whole run of
            // rows. haveVoter is needed for the first row, as a voter id of 0 would otherwise
            // equal the initial voterId and skip the lookup.
            if (!haveVoter || rowVoter != voterId) {
                haveVoter = true;
                voterId = rowVoter;
                voterFound = findResourceIter(resources, voterId, voter, 1);
            }
            // voter does not refer to a loaded record in this case, so it must not be used below.
            if (!voterFound) continue;
            const uint16_t memberId = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(1))));
            ResourceMap::iterator member;
            // A member can be absent because its card was not loaded or because maxRes was
            // reached.
            if (!findResourceIter(resources, memberId, member, 1)) continue;
            // The pointer refers to the record inside the map. Adding other entries to a std::map
            // does not move it, but erasing the member does invalidate it, so the link has to go
            // before the record does.
            voter->second.voterRadios[memberId] = &member->second;
        }
    } catch (...) {
        translateException(__LINE__);
    }
}
