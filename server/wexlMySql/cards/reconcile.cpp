// A gateway card's row kept in step with what the gateway reports: owner,
// hardware type, address, PSAP, organization and subnet; its name; its
// reported hardware type across a device edit.
#include <arpa/inet.h>

#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgNetworkTables.h"

namespace {

constexpr int ERROR_UNKNOWN_WEXL_CARD = -45;
constexpr int ERROR_DUPLICATE_CARD_ID = -66;
// This code is returned by updateGUName, while the other codes of this group are thrown as Cerror.
constexpr int ERROR_DUPLICATE_CARD_NAME = -67;
constexpr int ERROR_TOO_MANY_DEVICES_IN_PSAP = -73;
constexpr size_t kCardNameLen = 20;

// An address (host order) as INET_NTOA writes it.
std::string dottedHostOrder(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xffu) + "." +
           std::to_string((address >> 8) & 0xffu) + "." + std::to_string(address & 0xffu);
}

}  // namespace

// Returns the database time when the row changed and 0 when it already held these values; failures
// go through translateException. cardId, cardIp and organizationID come in big-endian, userId and
// subnet in host order. With known given, the two lookups are skipped, so it must have been read
// for this same card and for the PSAP name in location. The county, region and PSAP ids found are
// handed back through location and psapId.
uint32_t SqlFunctiond::checkModifyExistingWexlCardinDB(uint16_t cardId, uint8_t hwType, uint32_t cardIp,
                                                       CardTerrLocationData& location, uint16_t& psapId,
                                                       uint16_t userId, uint32_t subnet,
                                                       const CardRegistrationRows* known)
{
    TRACE_LOG(20, "SqlFunctiond::checkModifyExistingWexlCardinDB begin");
    const unsigned int card = ntohs(cardId);
    try {
        // known null and known without a card are different cases: the first makes the query below
        // run, the second is taken as the answer and ends in the unknown card error.
        bool cardFound = known != nullptr && known->cardFound;
        unsigned int oldPsap = cardFound ? known->psapId : 0;
        if (known == nullptr) {
            mysqlpp::Query current = newQuery();
            current << "select psap_id from wexl_card where card_id = " << card << ";";
            mysqlpp::StoreQueryResult cardRows = runStored(current);
            cardFound = !cardRows.empty();
            if (cardFound) oldPsap = static_cast<unsigned int>(cardRows[0].at(0));
        }
        if (!cardFound) {
            TRACE_LOG(21, "SqlFunctiond::checkModifyExistingWexlCardinDB error - ERROR_UNKNOWN_WEXL_CARD {%d}",
                      static_cast<int>(card));
            throw Cerror(ERROR_UNKNOWN_WEXL_CARD, "Unknown WEXL Device", kErrorFile, __LINE__);
        }

        // The same pattern as for the card: the ids come from known when it is given, otherwise
        // from the join of psap, county and region by PSAP name.
        bool psapFound = known != nullptr && known->psapFound;
        unsigned int newPsap = psapFound ? known->newPsapId : 0;
        unsigned int county = psapFound ? known->countyId : 0;
        unsigned int region = psapFound ? known->regionId : 0;
        if (known == nullptr) {
            mysqlpp::Query territory = newQuery();
            // The inner joins mean that a PSAP without a matching county and region counts as not
            // found.
            territory << "select psap.psap_id,county.county_id,region.region_id from psap,county,region where "
                         "psap.psap_name = \""
                      << mysqlpp::escape << fieldText(location.psap_name, sizeof(location.psap_name))
                      << "\" AND psap.county_id = county.county_id And county.region_id = region.region_id;";
            mysqlpp::StoreQueryResult territoryRows = runStored(territory);
            psapFound = !territoryRows.empty();
            if (psapFound) {
                newPsap = static_cast<unsigned int>(territoryRows[0].at(0));
                county = static_cast<unsigned int>(territoryRows[0].at(1));
                region = static_cast<unsigned int>(territoryRows[0].at(2));
            }
        }
        if (!psapFound) {
            TRACE_LOG(21,
                      "SqlFunctiond::checkModifyExistingWexlCardinDB error - ERROR_TERRITORY_DOESNT_EXIST - there is "
                      "no matching psap for this name");
            throw Cerror(ERROR_TERRITORY_DOESNT_EXIST, "there is no matching psap for this name", kErrorFile,
                         __LINE__);
        }
        // psapId holds host order from here on; both successful returns swap it to big-endian just
        // before they leave. A new return path has to do the same.
        psapId = static_cast<uint16_t>(newPsap);
        location.countyID = htons(static_cast<uint16_t>(county));
        location.regionID = htons(static_cast<uint16_t>(region));

        // A card that stays in its PSAP is not counted against it.
        if (newPsap != oldPsap) {
            // The card is not yet in the new PSAP, so the count covers the other cards only. With
            // a limit of 10, a PSAP holding 9 cards takes this one as its tenth, and one holding
            // 10 refuses it.
            const unsigned int inPsap =
                static_cast<unsigned int>(getNumberOf(static_cast<unsigned short>(newPsap), "psap_id", "wexl_card"));
            if (inPsap >= commonData()->maxGuInPsap) {
                TRACE_LOG(21, "SqlFunctiond::checkModifyExistingWexlCardinDB error - ERROR_TOO_MANY_DEVICES_IN_PSAP");
                throw Cerror(ERROR_TOO_MANY_DEVICES_IN_PSAP, "there are too many devices in this psap", kErrorFile,
                             __LINE__);
            }
        }

        // A row that holds every value already is not written: the update
        // would change nothing (and so return 0) but still be logged.
        if (known != nullptr && known->userId == userId && known->hwTypeIndex == hwType + 1u &&
            !known->cardIpNull && known->cardIpText == dottedHostOrder(ntohl(cardIp)) && known->psapId == newPsap &&
            known->organizationId == ntohs(location.organizationID) && known->netSubArea == subnet) {
            psapId = htons(psapId);
            TRACE_LOG(20, "SqlFunctiond::checkModifyExistingWexlCardinDB end");
            return 0;
        }
        mysqlpp::Query update = newQuery();
        // card_hw_type is stored one higher than the reported type, so type 0 is written as 1;
        // getCardHWType takes the 1 off again. The sum is an unsigned int, which also makes it
        // stream as a number.
        update << "update wexl_card set user_id = " << userId << " ,card_hw_type=" << (hwType + 1u)
               << ", card_ip = INET_NTOA(" << ntohl(cardIp) << "),psap_id = " << newPsap
               << ", organization_id = " << ntohs(location.organizationID) << ",net_sub_area=" << subnet
               << "  where card_id = " << card << ";";
        try {
            runStored(update);
        } catch (const mysqlpp::BadQuery&) {
            // The error number belongs to the connection's last statement, so it is read before
            // anything else is run on it.
            const unsigned int number = m_connection.errnum();
            // The PSAP was looked up above, so a missing parent row is reported as the
            // organization's.
            if (dberr::isMissingParent(number)) {
                TRACE_LOG(21,
                          "SqlFunctiond::checkModifyExistingWexlCardinDB error - ERROR_TERRITORY_DOESNT_EXIST - the "
                          "oragnization of this card doesnt exist cannot update card ");
                throw Cerror(ERROR_TERRITORY_DOESNT_EXIST,
                             "the oragnization of this card doesnt exist cannot update card ", kErrorFile, __LINE__);
            }
            if (dberr::isDuplicateKey(number)) {
                TRACE_LOG(21, "SqlFunctiond::checkModifyExistingWexlCardinDB error - ERROR_DUPLICATE_CARD_ID - "
                              "duplicate card id");
                throw Cerror(ERROR_DUPLICATE_CARD_ID, "there is a duplicate key in card sip phone num", kErrorFile,
                             __LINE__);
            }
            // Other database errors go on unchanged to the outer handler, as do the Cerrors thrown
            // in this block.
            throw;
        }
        // Affected rows count rows whose values changed (no CLIENT_FOUND_ROWS).
        const uint32_t result = update.affected_rows() > 0 ? static_cast<uint32_t>(getUnixTimeStampOfDB()) : 0;
        psapId = htons(psapId);
        TRACE_LOG(20, "SqlFunctiond::checkModifyExistingWexlCardinDB end");
        return result;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Returns 0 or ERROR_DUPLICATE_CARD_NAME; database failures go through translateException instead.
// The name is limited to kCardNameLen characters before both statements, so the text checked is
// the text stored.
int SqlFunctiond::updateGUName(uint16_t cardId, const char* name)
{
    TRACE_LOG(20, "SqlFunctiond::updateGUName begin");
    const unsigned int card = ntohs(cardId);
    const std::string text = fieldText(name, kCardNameLen);
    try {
        mysqlpp::Query taken = newQuery();
        // The card itself is excluded, so giving it the name it already has is no duplicate and
        // only renews last_modify.
        taken << "select card_id from wexl_card where card_name=\"" << mysqlpp::escape << text
              << "\" and card_id!=" << card << ";";
        if (!runStored(taken).empty()) {
            TRACE_LOG(21, "SqlFunctiond::updateGUName error - ERROR_DUPLICATE_CARD_NAME");
            return ERROR_DUPLICATE_CARD_NAME;
        }
        mysqlpp::Query update = newQuery();
        update << "update wexl_card set card_name=\"" << mysqlpp::escape << text
               << "\",last_modify=now() where card_id=" << card << ";";
        runStored(update);
        TRACE_LOG(20, "SqlFunctiond::updateGUName end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Pairs with getCardHWType: the value is written one higher than hwType, and an id without a row
// changes nothing.
void SqlFunctiond::setCardHWType(uint8_t hwType, uint16_t cardId)
{
    try {
        mysqlpp::Query update = newQuery();
        update << "update wexl_card set card_hw_type=" << (hwType + 1u) << " where card_id=" << ntohs(cardId) << ";";
        runStored(update);
    } catch (...) {
        translateException(__LINE__);
    }
}

void SqlFunctiond::getCardHWType(uint8_t& hwType, uint16_t cardId)
{
    try {
        mysqlpp::Query select = newQuery();
        // Adding 0 makes the server return the column as a number, which the conversion below
        // needs.
        select << "select card_hw_type+0 from wexl_card where card_id=" << ntohs(cardId) << ";";
        mysqlpp::StoreQueryResult rows = runStored(select);
        // A stored 1 gives type 0, the reverse of setCardHWType. When the card has no row hwType
        // keeps the caller's value, so the caller must set it beforehand.
        if (!rows.empty()) hwType = static_cast<uint8_t>(static_cast<int>(rows[0].at(0)) - 1);
    } catch (...) {
        translateException(__LINE__);
    }
}
