// Adding, renaming and repositioning territory entries, and moving a county to
// another region. Adds keep each parent under its child limit and reuse the
// lowest removed id; a new region gets its site row in every version.
#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgTerritory.h"
#include "sharedHelpers.h"

namespace {

// Every code returned through a message is narrowed to int8_t before it goes into msg.result, so a
// new one must stay within -128 to 127; the lowest here is -76.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_LOCATION_ID = -39;
constexpr int ERROR_NO_REFERENCED_TERRITORY = -65;
constexpr int ERROR_ILLEGAL_PSAP_LOCATION = -71;
constexpr int ERROR_DUPLICATE_LOCATION_NAME = -72;
constexpr int ERROR_TOO_MANY_PSAPS_IN_COUNTY = -74;
constexpr int ERROR_TOO_MANY_COUNTIES_IN_REGION = -75;
constexpr int ERROR_TOO_MANY_REGIONS_IN_STATE = -76;
constexpr int ERROR_DUPLICATE_REGION_SITES = -61;

// ModifyLocationIntoTheDBParser compares these with msg.header.MsgID to choose the table that an
// edit changes.
constexpr unsigned char CONFIG_EDIT_PSAP_TABLE_MSG = 5;
constexpr unsigned char CONFIG_EDIT_COUNTY_TABLE_MSG = 8;
constexpr unsigned char CONFIG_EDIT_REGION_TABLE_MSG = 11;
constexpr unsigned char CONFIG_EDIT_ORGANIZATION_TABLE_MSG = 17;

// A name field from the wire as it is stored: up to its first NUL, never past
// the field, control and stray bytes and invisible format characters escaped.
std::string terrName(const char* field)
{
    // This escaping concerns stored text, not SQL: each statement that takes the result still puts
    // mysqlpp::escape in front of it.
    return storedText(field, TERR_NAME_LEN);
}

// Whether a PSAP's position lies on the globe: latitude in [-90, 90],
// longitude in [-180, 180]; written so that a NaN is refused as well.
bool psapPositionValid(double latitude, double longitude)
{
    // The bounds themselves are accepted: latitude 90 passes and 90.5 does not. A comparison with
    // NaN is false, so the whole expression becomes false.
    return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

// Coordinates go into SQL as numbers, with every digit a double holds, so
// that the stored position is the one the client sent. A value that is no
// number (NaN, infinite) never becomes statement text.
void streamCoordinate(mysqlpp::Query& query, double value)
{
    // Callers stream coordinates inside their try block, so this throw ends the transaction
    // instead of running a half-built statement.
    if (!std::isfinite(value)) throw Cerror(0, "a coordinate that is no finite number", SqlFunctiond::kErrorFile, __LINE__);
    // For a double max_digits10 is 17, so 0.1 is written as 0.10000000000000001 and reads back as
    // the same double. The default of 6 digits would turn 32.0853123 into 32.0853.
    query << std::setprecision(std::numeric_limits<double>::max_digits10) << value;
}

// The stored bandwidth is the message's value times 64, so 10 is stored as 640. Insert and edit
// both go through here, which keeps the two statements in the same unit.
unsigned int bandwidthOf(const AddModifyTerrConfigMsg& msg)
{
    return static_cast<unsigned int>(msg.terr.bandwidth) * 64u;
}

// One of three statement builders with the same signature, which insertTerritoryEntry calls
// through its prepare argument. They only fill the query and do not run it. An id of 0 means that
// the removed-id pool had none to offer; the database then numbers the row and
// executeInsertLocationToDB reads the number back.
void prepareOrganization(mysqlpp::Query& query, const AddModifyTerrConfigMsg& msg, unsigned short id,
                         unsigned short userId)
{
    // mysqlpp::escape acts only on the item streamed right after it, so it has to stand directly
    // before the name, and the surrounding quotes are written by hand.
    query << "insert into organization set user_id = " << userId << " ,org_id = " << id << ",org_name = \""
          << mysqlpp::escape << terrName(msg.terr.item.terrName) << "\";";
}

// The region id arrives in network byte order and is converted here. Whether that region exists is
// not checked beforehand: the foreign key refuses the row and executeInsertLocationToDB turns that
// into ERROR_NO_REFERENCED_TERRITORY.
void prepareCounty(mysqlpp::Query& query, const AddModifyTerrConfigMsg& msg, unsigned short id,
                   unsigned short userId)
{
    // last_modify takes its default, the time of the insert.
    query << "insert into county set user_id = " << userId << " , county_id = " << id << ", county_name = \""
          << mysqlpp::escape << terrName(msg.terr.item.terrName)
          << "\", region_id = " << ntohs(msg.terr.item.belongs2terrID) << ";";
}

// Expects a position that insertPSAPIntoTheDB has already checked against the globe's bounds;
// streamCoordinate below refuses only values that are not finite.
void preparePsap(mysqlpp::Query& query, const AddModifyTerrConfigMsg& msg, unsigned short id, unsigned short userId)
{
    query << "insert into psap set user_id = " << userId << " ,  psap_id = " << id << ", psap_name = \""
          << mysqlpp::escape << terrName(msg.terr.item.terrName)
          << "\", county_id = " << ntohs(msg.terr.item.belongs2terrID) << ", latitude = ";
    streamCoordinate(query, msg.terr.latitude);
    query << ", longitude = ";
    streamCoordinate(query, msg.terr.longitude);
    query << ", bandwidth = " << bandwidthOf(msg) << ";";
}

// The parent is full when it holds `limit` children already; a failed count
// reads as 0 children.
bool parentIsFull(int children, uint32_t limit)
{
    // With a limit of 10, a parent holding 9 children takes one more and a parent holding 10 is
    // full. A limit of 0 refuses every add. A negative count would turn into a huge unsigned
    // number and so read as full.
    return static_cast<unsigned int>(children) >= limit;
}

}  // namespace

// Runs a prepared insert and reports the id the database gave the row. Two expected refusals, a
// duplicate key and a missing parent, become result codes; other errors leave as exceptions. newId
// is both input and output: it keeps the caller's value unless an id is read back, so callers give
// it a starting value. The caller also owns the transaction and must roll back on a non-zero
// result.
int SqlFunctiond::executeInsertLocationToDB(unsigned short& newId, mysqlpp::Query& query)
{
    TRACE_LOG(20, "SqlFunctiond::executeInsertLocationToDB begin");
    try {
        try {
            runStored(query);
        } catch (const mysqlpp::BadQuery&) {
            // The error number belongs to the connection's latest operation, so it is saved before
            // anything else can touch the connection.
            const unsigned int number = m_connection.errnum();
            query.reset();
            if (dberr::isDuplicateKey(number)) {
                TRACE_LOG(21, "SqlFunctiond::executeInsertLocationToDB error - ERROR_DUPLICATE_LOCATION_NAME");
                return ERROR_DUPLICATE_LOCATION_NAME;
            }
            if (dberr::isMissingParent(number)) {
                TRACE_LOG(21, "SqlFunctiond::executeInsertLocationToDB error - ERROR_NO_REFERENCED_TERRITORY");
                return ERROR_NO_REFERENCED_TERRITORY;
            }
            // Goes on to the outer catch, which is why the two try blocks are nested: this handler
            // picks out the expected errors and the outer one translates the rest.
            throw;
        }
        // LAST_INSERT_ID is kept per connection, so inserts made by other connections in the
        // meantime do not change the answer. It has to be asked on the connection that ran the
        // insert.
        mysqlpp::Query idQuery = newQuery();
        idQuery << "select LAST_INSERT_ID();";
        mysqlpp::StoreQueryResult rows = runStored(idQuery);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::executeInsertLocationToDB error - ERROR_UNKNOWN_ERROR");
            return ERROR_UNKNOWN_ERROR;
        }
        const unsigned long id = static_cast<unsigned long>(rows[0].at(0));
        // 0 means that this connection has generated no id yet, and newId then stays as it was.
        // After an insert with an explicit id the function can still name an earlier row, so
        // callers put a pool id back over this value. The mask keeps the 16 bits that the
        // message's id field holds.
        if (id != 0) newId = static_cast<unsigned short>(id & 0xFFFFu);
        TRACE_LOG(20, "SqlFunctiond::executeInsertLocationToDB end");
        return 0;
    } catch (...) {
        // The function relies on this call to leave by throwing, as no return follows it.
        translateException(__LINE__);
    }
}

// Common path for organizations, counties and PSAPs: take an id from the pool, let prepare build
// the insert, run it, read the database clock, then commit or roll back. All of it is one
// transaction, so a refused insert also gives the id back to the pool. On return, msg holds the
// id, time and result for the reply. Limits and positions are the caller's to check beforehand.
int SqlFunctiond::insertTerritoryEntry(AddModifyTerrConfigMsg& msg, unsigned short userId, const char* poolTable,
                                       bool idFirst, TerritoryInsert prepare)
{
    // Declared outside the try so that the transaction still exists while the catch block
    // translates the error, and started inside it so that a failure to begin is translated as
    // well.
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        const unsigned short poolId = selectAndDeleteIdFromPSAPCountyRegionAndOrganization(poolTable);
        // Matters only when the pool is empty and no id is read back. If a county is refused for a
        // duplicate name, the reply then carries id 0; an organization, which passes idFirst as
        // false, keeps the id that the client sent.
        if (idFirst) msg.terr.item.terrID = htons(poolId);
        mysqlpp::Query insert = newQuery();
        prepare(insert, msg, poolId, userId);
        // Read from the message and not from poolId, so the starting value depends on idFirst
        // above.
        unsigned short newId = ntohs(msg.terr.item.terrID);
        int result = executeInsertLocationToDB(newId, insert);
        msg.terr.item.terrID = htons(newId);
        // The clock goes into the reply whatever the result.
        const unsigned long now = getUnixTimeStampOfDB();
        msg.time = static_cast<uint32_t>(now);
        // A clock reading of 0 counts as a failure and undoes an insert that had worked. An error
        // found earlier is kept, as it says more.
        if (result == 0 && now == 0) result = ERROR_UNKNOWN_ERROR;
        // LAST_INSERT_ID does not name an id given explicitly.
        if (poolId != 0) msg.terr.item.terrID = htons(poolId);
        msg.result = static_cast<int8_t>(result);
        // Rolling back also undoes the removal from the pool, so the id can be offered to the next
        // add.
        if (result != 0) transaction->rollback();
        else transaction->commit();
        return result;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// An organization is added without naming a parent, so there is no child limit to check before the
// insert.
int SqlFunctiond::insertOrganizationIntoTheDB(AddModifyTerrConfigMsg& msg, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertOrganizationIntoTheDB begin");
    msg.result = 0;
    const int result = insertTerritoryEntry(msg, userId, "removed_organization", false, &prepareOrganization);
    TRACE_LOG(20, "SqlFunctiond::insertOrganizationIntoTheDB end");
    return result;
}

// The region's room is checked before a transaction is opened, so a refusal here has taken no id
// from the pool and has nothing to roll back.
int SqlFunctiond::insertCountyIntoTheDB(AddModifyTerrConfigMsg& msg, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertCountyIntoTheDB begin");
    msg.result = 0;
    const unsigned short regionId = ntohs(msg.terr.item.belongs2terrID);
    if (parentIsFull(getNumberOf(regionId, "region_id", "county"), m_commonData->maxCountyInRegion)) {
        TRACE_LOG(21, "SqlFunctiond::insertCountyIntoTheDB error - ERROR_TOO_MANY_COUNTIES_IN_REGION");
        msg.result = ERROR_TOO_MANY_COUNTIES_IN_REGION;
        return msg.result;
    }
    const int result = insertTerritoryEntry(msg, userId, "removed_county", true, &prepareCounty);
    TRACE_LOG(20, "SqlFunctiond::insertCountyIntoTheDB end");
    return result;
}

// Position first, then the county's room, then the insert; the first check that fails decides the
// result. Unlike in an edit, a position of 0,0 has no special meaning here and is stored as given.
int SqlFunctiond::insertPSAPIntoTheDB(AddModifyTerrConfigMsg& msg, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertPSAPIntoTheDB begin");
    msg.result = 0;
    if (!psapPositionValid(msg.terr.latitude, msg.terr.longitude)) {
        TRACE_LOG(21, "SqlFunctiond::insertPSAPIntoTheDB error - ERROR_ILLEGAL_PSAP_LOCATION");
        msg.result = ERROR_ILLEGAL_PSAP_LOCATION;
        return msg.result;
    }
    const unsigned short countyId = ntohs(msg.terr.item.belongs2terrID);
    // The limit applies per county whatever the field is called: the children counted are the psap
    // rows with this county_id.
    if (parentIsFull(getNumberOf(countyId, "county_id", "psap"), m_commonData->maxPsapInCountry)) {
        TRACE_LOG(21, "SqlFunctiond::insertPSAPIntoTheDB error - ERROR_TOO_MANY_PSAPS_IN_COUNTY");
        msg.result = ERROR_TOO_MANY_PSAPS_IN_COUNTY;
        return msg.result;
    }
    const int result = insertTerritoryEntry(msg, userId, "removed_psap", true, &preparePsap);
    TRACE_LOG(20, "SqlFunctiond::insertPSAPIntoTheDB end");
    return result;
}

// Does not use insertTerritoryEntry because the region has its own message type and its site rows
// must be written in the same transaction. The order is fixed: the site rows need the region's
// final id, which is known only after the insert. The database clock is not read on this path.
int SqlFunctiond::insertRegionIntoTheDB(AddRegionDataMsg& msg, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertRegionIntoTheDB begin");
    msg.result = 0;
    const unsigned short stateId = ntohs(msg.region.belongs2terrID);
    if (parentIsFull(getNumberOf(stateId, "state_id", "region"), m_commonData->maxRegionInState)) {
        TRACE_LOG(21, "SqlFunctiond::insertRegionIntoTheDB error - ERROR_TOO_MANY_REGIONS_IN_STATE");
        msg.result = ERROR_TOO_MANY_REGIONS_IN_STATE;
        return msg.result;
    }
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        const unsigned short poolId = selectAndDeleteIdFromPSAPCountyRegionAndOrganization("removed_region");
        mysqlpp::Query insert = newQuery();
        insert << "insert into region set user_id = " << userId << " , region_id = " << poolId << ",region_name = \""
               << mysqlpp::escape << terrName(msg.region.regionName) << "\",state_id = " << stateId << ";";
        // Starts from the client's id, which stays in the reply if the insert is refused and the
        // pool had no id.
        unsigned short newId = ntohs(msg.region.regionID);
        int result = executeInsertLocationToDB(newId, insert);
        // An id from the pool wins, because LAST_INSERT_ID does not report an id that the
        // statement gave itself. With pool id 12 the reply says 12 whatever was read back; with
        // pool id 0 it says newId.
        msg.region.regionID = htons(poolId != 0 ? poolId : newId);
        // The region's site rows carry the region's id.
        msg.region.siteParams.regionId = msg.region.regionID;
        // Each row of system_parameters_versions leads to one call for a site row, so three
        // versions mean three calls, all with the same region id.
        if (result == 0) {
            mysqlpp::Query versions = newQuery();
            versions << "select sys_params_version from system_parameters_versions;";
            mysqlpp::StoreQueryResult rows = runStored(versions);
            if (rows.empty()) {
                // Without a version the region would have no site anywhere.
                TRACE_LOG(21, "SqlFunctiond::insertRegionIntoTheDB error - no system parameters version");
                // The loop below then has nothing to go through, and the rollback takes back the
                // region row and returns its id to the pool.
                result = ERROR_UNKNOWN_ERROR;
            }
            // A version that has the site row already keeps it.
            for (const mysqlpp::Row& row : rows)
                insertWexlRegionSitesToDB(msg.region.siteParams, msg.dnsName,
                                          static_cast<unsigned short>(static_cast<unsigned long>(row.at(0))));
        }
        msg.result = static_cast<int8_t>(result);
        if (result != 0) transaction->rollback();
        else transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::insertRegionIntoTheDB end");
        return result;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// Chooses table and columns by message id. A PSAP edit can need two updates and gets a transaction
// around them; the other three kinds are a single update and go straight to
// ModifyLocationIntoTheDB.
int SqlFunctiond::ModifyLocationIntoTheDBParser(AddModifyTerrConfigMsg& msg, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::ModifyLocationIntoTheDBParser begin");
    switch (msg.header.MsgID) {
    case CONFIG_EDIT_PSAP_TABLE_MSG: {
        // A position of exactly 0,0 means "rename only"; any other position
        // must lie on the globe, as for an added PSAP.
        const bool renameOnly = msg.terr.latitude == 0.0 && msg.terr.longitude == 0.0;
        // Both coordinates must be zero to skip the check: 0,35 is a point on the equator and is
        // checked and stored, while 95,10 is refused before any statement runs.
        if (!renameOnly && !psapPositionValid(msg.terr.latitude, msg.terr.longitude)) {
            TRACE_LOG(21, "SqlFunctiond::ModifyLocationIntoTheDBParser error - ERROR_ILLEGAL_PSAP_LOCATION");
            msg.result = ERROR_ILLEGAL_PSAP_LOCATION;
            return msg.result;
        }
        // The rename, the position and the bandwidth are one change: an edit
        // answered as failed leaves the row as it was.
        std::optional<SqlTransaction> transaction;
        try {
            transaction.emplace(*this);
            // Returns 0 for an existing row even when neither name nor user changed, so an edit
            // that only moves the PSAP still reaches the second update. On a non-zero result
            // msg.result has been set already.
            const int result = ModifyLocationIntoTheDB(msg, "psap", "psap_name", "psap_id", userId);
            if (result != 0) {
                transaction->rollback();
                return result;
            }
            if (!renameOnly) {
                // A message with position 0,0 skips this update as a whole, so its bandwidth is
                // not stored either. The affected rows are not looked at: the step above has shown
                // that the row exists, and an update to equal values counts none.
                mysqlpp::Query query = newQuery();
                query << "update psap set latitude=";
                streamCoordinate(query, msg.terr.latitude);
                query << ",longitude=";
                streamCoordinate(query, msg.terr.longitude);
                query << ",bandwidth=" << bandwidthOf(msg) << " where psap_id = " << ntohs(msg.terr.item.terrID)
                      << ";";
                runStored(query);
            }
            // Reached for a rename alone as well; without the commit the rename would be undone
            // when the transaction object goes out of scope.
            transaction->commit();
            TRACE_LOG(20, "SqlFunctiond::ModifyLocationIntoTheDBParser end");
            return result;
        } catch (...) {
            translateTransactionException(__LINE__);
        }
    }
    case CONFIG_EDIT_COUNTY_TABLE_MSG:
        return ModifyLocationIntoTheDB(msg, "county", "county_name", "county_id", userId);
    case CONFIG_EDIT_REGION_TABLE_MSG:
        return ModifyLocationIntoTheDB(msg, "region", "region_name", "region_id", userId);
    case CONFIG_EDIT_ORGANIZATION_TABLE_MSG:
        return ModifyLocationIntoTheDB(msg, "organization", "org_name", "org_id", userId);
    default:
        // Thrown outside any try block of this function, so the caller receives this Cerror
        // untranslated.
        throw Cerror(0, "Unknown Message ID", kErrorFile, __LINE__);
    }
}

// Renames one row and records who did it. Table and column names go into the statement as they
// are, so they must be constants from the code; only the name is escaped. The parent id in the
// message is not used, so an edit cannot move an entry. No transaction is opened here, which lets
// the PSAP edit run this inside its own.
int SqlFunctiond::ModifyLocationIntoTheDB(AddModifyTerrConfigMsg& msg, const char* table, const char* nameColumn,
                                          const char* idColumn, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::ModifyLocationIntoTheDB begin");
    msg.result = 0;
    const unsigned short id = ntohs(msg.terr.item.terrID);
    try {
        mysqlpp::Query query = newQuery();
        // user_id is written together with the name, so saving an unchanged name still changes the
        // row when a different user does it. Only the same name from the same user leaves the
        // affected count at 0.
        query << "update " << table << " set user_id = " << userId << " ," << nameColumn << " = \""
              << mysqlpp::escape << terrName(msg.terr.item.terrName) << "\" where " << idColumn << " = " << id
              << ";";
        runStored(query);
        if (query.affected_rows() == 0) {
            // Either the row has these values already or there is no such row;
            // a row of another id with the name does not make the edit succeed.
            mysqlpp::Query exists = newQuery();
            exists << "select " << idColumn << " from " << table << " where " << idColumn << " = " << id << ";";
            if (!runStored(exists).empty()) return 0;
            TRACE_LOG(21, "SqlFunctiond::ModifyLocationIntoTheDB error - ERROR_LOCATION_ID");
            msg.result = ERROR_LOCATION_ID;
            return msg.result;
        }
        const unsigned long now = getUnixTimeStampOfDB();
        msg.time = static_cast<uint32_t>(now);
        if (now == 0) {
            msg.result = ERROR_UNKNOWN_ERROR;
            return msg.result;
        }
        TRACE_LOG(20, "SqlFunctiond::ModifyLocationIntoTheDB end");
        return 0;
    } catch (const mysqlpp::BadQuery&) {
        // Saved before translateException or any other call can use the connection. A duplicate
        // key means that another row already has the name; the codes below go both into the
        // message and to the caller.
        const unsigned int number = m_connection.errnum();
        if (dberr::isDuplicateKey(number)) {
            TRACE_LOG(21, "SqlFunctiond::ModifyLocationIntoTheDB error - ERROR_DUPLICATE_LOCATION_NAME");
            msg.result = ERROR_DUPLICATE_LOCATION_NAME;
            return msg.result;
        }
        if (dberr::isMissingParent(number)) {
            TRACE_LOG(21, "SqlFunctiond::ModifyLocationIntoTheDB error - ERROR_NO_REFERENCED_TERRITORY");
            msg.result = ERROR_NO_REFERENCED_TERRITORY;
            return msg.result;
        }
        translateException(__LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Changes the site name of a region in every system parameters version at once. Returns 0 also
// when no row has this siteId, so success does not prove that the site exists. siteName is read as
// a territory name field, up to its first NUL or TERR_NAME_LEN.
int SqlFunctiond::modifyWexlRegionSites(unsigned short siteId, const char* siteName)
{
    TRACE_LOG(20, "SqlFunctiond::modifyWexlRegionSites begin");
    try {
        mysqlpp::Query query = newQuery();
        // There is no condition on the version, which is what keeps the name the same in all of
        // them.
        query << "update wexl_system_sites set site_name=\"" << mysqlpp::escape << terrName(siteName)
              << "\" where site_id=" << siteId << ";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::modifyWexlRegionSites end");
        return 0;
    } catch (const mysqlpp::BadQuery&) {
        if (dberr::isDuplicateKey(m_connection.errnum())) {
            TRACE_LOG(21, "SqlFunctiond::modifyWexlRegionSites error - ERROR_DUPLICATE_REGION_SITES");
            return ERROR_DUPLICATE_REGION_SITES;
        }
        translateException(__LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Moves a county and stamps the cards below it in one transaction, so the new region and the
// stamps become visible together. The room check comes first, so a full target region is reported
// even when the county id is unknown.
int SqlFunctiond::updateCountiesRegion(unsigned short countyId, unsigned short regionId, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::updateCountiesRegion begin");
    (void)userId;  // accepted for the callers; a move records no user
    // The target region's room is counted before the move begins.
    if (parentIsFull(getNumberOf(regionId, "region_id", "county"), m_commonData->maxCountyInRegion)) {
        TRACE_LOG(21, "SqlFunctiond::updateCountiesRegion error - ERROR_TOO_MANY_COUNTIES_IN_REGION");
        return ERROR_TOO_MANY_COUNTIES_IN_REGION;
    }
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        // The inner try covers the move alone. A missing parent there can only be the target
        // region, whereas an error from the card update below goes to the outer handler.
        try {
            mysqlpp::Query move = newQuery();
            move << "update county set region_id = " << regionId << " where county_id = " << countyId << ";";
            runStored(move);
            // No county of that id, or the county is in that region already.
            if (move.affected_rows() == 0) {
                TRACE_LOG(21, "SqlFunctiond::updateCountiesRegion error - ERROR_TERRITORY_DOESNT_EXIST");
                transaction->rollback();
                return ERROR_TERRITORY_DOESNT_EXIST;
            }
        } catch (const mysqlpp::BadQuery&) {
            // The rethrow reaches the outer catch and is translated there.
            if (!dberr::isMissingParent(m_connection.errnum())) throw;
            TRACE_LOG(21, "SqlFunctiond::updateCountiesRegion error - ERROR_NO_REFERENCED_TERRITORY");
            return ERROR_NO_REFERENCED_TERRITORY;  // rolled back on the way out
        }
        // Clients that ask for changes receive the county's cards with
        // their new region.
        mysqlpp::Query cards = newQuery();
        // Follows county to PSAP to card: if county 12 has PSAPs 3 and 4, every card with psap_id
        // 3 or 4 is stamped. A county without cards stamps none, and the move still succeeds.
        cards << "update wexl_card,psap,county set wexl_card.last_modify = now() where psap.county_id = "
                 "county.county_id AND county.county_id = "
              << countyId << " AND wexl_card.psap_id = psap.psap_id;";
        runStored(cards);
        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::updateCountiesRegion end");
        return 0;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}
