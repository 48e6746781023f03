// Resources in res_element: the checks of a reported and of a configured
// resource, the core insertion that owns the duplicate checks, and the two
// roads into it: a resource a gateway reports, stored with a default group set
// (or updated when its id is known), and a resource an administrator
// configures, stored with its groups and radio details.
#include <arpa/inet.h>

#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgDevice.h"

namespace {

// The codes are negative, so 0 stays free for success, and modifyJustResource can return either a
// code or a positive time stamp in one value.
constexpr int ERROR_RESOURCE_NAME_DUPLICATED = -14;
constexpr int ERROR_RESOURCE_DEVICE_TYPE_ILLEGAL = -25;
constexpr int ERROR_RESOURCE_NAME_ILLEGAL = -27;
constexpr int ERROR_MAX_GROUPS_REACHED = -30;
constexpr int ERROR_NOT_FOUND_GROUP = -31;
constexpr int ERROR_DUPLICATE_RES_ID = -38;
constexpr int ERROR_DUPLICATE_CARD_SIP_PHONE_NUM = -68;

constexpr uint8_t kRadio = 0;
// The message types count from 0 while the res_type column counts from 1, so the accepted types 0
// and 1 are stored as 1 and 2.
constexpr uint8_t kHighestResourceType = 1;

// The checks shared by both kinds of resource.
int checkNameAndType(const char* name, uint8_t type)
{
    if (name[0] == '\0') {
        TRACE_LOG(25, "SqlFunctiond:: CheckResource Validity :ERROR_RESOURCE_NAME_ILLEGAL");
        return ERROR_RESOURCE_NAME_ILLEGAL;
    }
    if (type > kHighestResourceType) {
        TRACE_LOG(25, "SqlFunctiond:: CheckResource Validity:ERROR_RESOURCE_DEVICE_TYPE_ILLEGAL");
        return ERROR_RESOURCE_DEVICE_TYPE_ILLEGAL;
    }
    return 0;
}

// A refusal on the reported road, thrown with its code as decimal text.
[[noreturn]] void throwCode(int code, int line)
{
    // Code -14 travels as the number and as the text "-14". The line comes in as a parameter
    // because __LINE__ written here would name this helper instead of the check that refused.
    throw Cerror(code, std::to_string(code), SqlFunctiond::kErrorFile, line);
}

}  // namespace

// The reported form is judged by name and type alone; its groups are not part of the record but
// reach the insertion as a separate set.
int SqlFunctiond::checkResValidityBeforeInsertToDB(const ResourceDetailsForOMC& resource)
{
    return checkNameAndType(resource.resourceName, resource.resourceType);
}

// Adds the group count to the shared checks: a configured resource needs at least 1 group and at
// most MAX_GROUPS_PER_RESOURCE.
int SqlFunctiond::checkResValidityBeforeInsertToDB(const AddModifyResourcesConfig& resource)
{
    if (const int code = checkNameAndType(resource.name, resource.type)) return code;
    // The count arrives in network order and has to be turned before it is compared. On a
    // little-endian host a raw count of 1 would read as 16777216 and be refused as too many.
    const uint32_t count = ntohl(resource.groups.groupsNum);
    if (count == 0) {
        TRACE_LOG(25, "SqlFunctiond:: CheckResource Validity:ERROR_NOT_FOUND_GROUP");
        return ERROR_NOT_FOUND_GROUP;
    }
    if (count > MAX_GROUPS_PER_RESOURCE) {
        TRACE_LOG(25, "SqlFunctiond:: CheckResource Validity:ERROR_MAX_GROUPS_REACHED");
        return ERROR_MAX_GROUPS_REACHED;
    }
    return 0;
}

// The resource and card ids come in network order, the user id in host order. Returns 0 when the
// row is stored, or one of the codes -68, -38 and -14 for a taken phone number, id or name. Other
// database failures leave as exceptions, so a caller has to be ready for both.
int SqlFunctiond::insertResourceToDB(uint16_t resIdBe, const std::string& name, uint8_t type,
                                     const std::string& sipPhoneNum, uint16_t cardIdBe, uint16_t userId)
{
    const unsigned int resId = ntohs(resIdBe);
    try {
        // An empty number is not compared, so resources without a phone number do not collide
        // here. The resource's own id is left out of the search: a known resource sent again with
        // its own number gets past this check and is answered as a duplicate id, which the
        // reported road turns into an update.
        if (!sipPhoneNum.empty()) {
            mysqlpp::Query check = newQuery();
            check << "select res_id from res_element where sip_phone_num=\"" << mysqlpp::escape << sipPhoneNum
                  << "\" and res_id!=" << resId << ";";
            if (!runStored(check).empty()) {
                TRACE_LOG(21, "SqlFunctiond::insertResourceToDB ERROR_DUPLICATE_CARD_SIP_PHONE_NUM name {%s}",
                          sipPhoneNum.c_str());
                return ERROR_DUPLICATE_CARD_SIP_PHONE_NUM;
            }
        }
        try {
            mysqlpp::Query insert = newQuery();
            // Each mysqlpp::escape covers just the value streamed right after it, so it has to be
            // repeated for the phone number and for the name. The type is raised by one because
            // the column's numbering starts at 1: type 0 is written as 1.
            insert << "insert into res_element set sip_phone_num=\"" << mysqlpp::escape << sipPhoneNum
                   << "\", res_id = " << resId << ", res_name = \"" << mysqlpp::escape << name
                   << "\", res_type = " << static_cast<unsigned int>(type) + 1 << ", card_id = " << ntohs(cardIdBe)
                   << ", user_id = " << userId << ";";
            runStored(insert);
            return 0;
        } catch (const mysqlpp::BadQuery& e) {
            // The error number and text are saved before the lookups below, which run further
            // statements and would replace the connection's last error.
            const unsigned int number = m_connection.errnum();
            // A duplicate key is the one error that has an answer as a code. The others are thrown
            // with the server's own number and pass through the outer handler.
            if (!dberr::isDuplicateKey(number)) throw Cerror(static_cast<int>(number), e.what(), kErrorFile, __LINE__);
            const std::string text = e.what();

            // The id is looked for first: a row with both taken is a duplicate id.
            mysqlpp::Query byId = newQuery();
            byId << "select res_id from res_element where res_id = " << resId << ";";
            if (!runStored(byId).empty()) {
                TRACE_LOG(21, "SqlFunctiond::insertResourceToDB ERROR_DUPLICATE_RES_ID {id = %d)",
                          static_cast<int>(resId));
                return ERROR_DUPLICATE_RES_ID;
            }
            mysqlpp::Query byName = newQuery();
            byName << "select res_id from res_element where res_name = \"" << mysqlpp::escape << name << "\";";
            if (!runStored(byName).empty()) {
                TRACE_LOG(21, "SqlFunctiond::insertResourceToDB ERROR_RESOURCE_NAME_DUPLICATED name {%s}",
                          name.c_str());
                return ERROR_RESOURCE_NAME_DUPLICATED;
            }
            // Neither the id nor the name explains the duplicate, for example when the row in the
            // way has gone since, so the first error is reported unchanged.
            throw Cerror(static_cast<int>(number), text, kErrorFile, __LINE__);
        }
    } catch (...) {
        // No return follows this call although the method has a result, so translateException must
        // leave by throwing.
        translateException(__LINE__);
    }
}

// The reported road returns the database's time after the write. The result is unsigned and has no
// room for negative codes, so refusals are thrown through throwCode.
unsigned long SqlFunctiond::insertResourceToDB(uint16_t cardIdBe, const ResourceDetailsForOMC& resource,
                                               const std::set<uint32_t>& groups, uint16_t userId)
{
    try {
        // A gateway's report is checked like a configured resource: an empty
        // name or an unknown type must not reach the table and the live model.
        if (const int code = checkResValidityBeforeInsertToDB(resource)) throwCode(code, __LINE__);

        const uint16_t resIdBe = resource.resourceUniqueId;
        const int code = insertResourceToDB(resIdBe, fieldText(resource.resourceName, sizeof(resource.resourceName)),
                                            resource.resourceType,
                                            fieldText(resource.sipPhoneNum, sizeof(resource.sipPhoneNum)), cardIdBe,
                                            userId);
        // Three outcomes part here: 0 goes on to the groups, -38 becomes an update that does not
        // rewrite the groups here, and -14 or -68 is thrown.
        if (code == 0) {
            // A resource whose groups could not be stored stays.
            insertResourceGroupsIntoDB(groups, ntohs(resIdBe));
        } else if (code == ERROR_DUPLICATE_RES_ID) {
            // Known already: the report's values replace the stored ones. A
            // refused update is a failure like a refused insert, not a success.
            const long updated = modifyJustResource(resource, userId);
            // A negative result is an error code and a positive one is the time of the update, so
            // the sign alone decides.
            if (updated < 0) throwCode(static_cast<int>(updated), __LINE__);
        } else {
            throwCode(code, __LINE__);
        }
        return getUnixTimeStampOfDB();
    } catch (...) {
        translateException(__LINE__);
    }
}

// Unpacks the report for the overload that takes single values, then folds its answer into one
// number: a nonzero code as it is, otherwise the database's time. Callers tell the two apart by
// the sign.
long SqlFunctiond::modifyJustResource(const ResourceDetailsForOMC& resource, uint16_t userId)
{
    try {
        const int code = modifyJustResource(resource.resourceUniqueId,
                                            fieldText(resource.resourceName, sizeof(resource.resourceName)),
                                            resource.resourceType,
                                            fieldText(resource.sipPhoneNum, sizeof(resource.sipPhoneNum)), userId);
        if (code != 0) {
            TRACE_LOG(25, "SqlFunctiond:: error in modify resource 1 - error num %d", code);
            return code;
        }
        return static_cast<long>(getUnixTimeStampOfDB());
    } catch (...) {
        translateException(__LINE__);
    }
}

// The outcome of each stage is written to resource.result as well as returned, so the record can
// be sent back with its own answer. A thrown database failure leaves the field at the last stage
// that finished. The card id comes in host order here and is turned with htons for the core
// insertion.
int SqlFunctiond::insertResourceToDB(AddModifyResourcesConfig& resource, uint16_t cardId, uint16_t userId)
{
    try {
        const uint16_t resIdBe = resource.id;
        const unsigned int resId = ntohs(resIdBe);
        int code = insertResourceToDB(resIdBe, fieldText(resource.name, sizeof(resource.name)), resource.type,
                                      fieldText(resource.sipPhoneNum, sizeof(resource.sipPhoneNum)), htons(cardId),
                                      userId);
        // The field is one signed byte. The duplicate codes fit, the lowest being -68 against a
        // limit of -128.
        resource.result = static_cast<int8_t>(code);
        if (code != 0) return code;

        code = insertResourceGroupsIntoDB(resource.groups, static_cast<uint16_t>(resId));
        resource.result = static_cast<int8_t>(code);
        if (code != 0) {
            TRACE_LOG(25, "SqlFunctiond:: didnt insert the resource group so deleting the resource {%d}",
                      static_cast<int>(resId));
            // Without its groups a configured resource must not stay, unlike a reported one, so
            // the row just inserted is taken out by hand together with its logical rows. The code
            // of the group insertion is what the caller gets.
            mysqlpp::Query resourceRow = newQuery();
            resourceRow << "delete from res_element where res_id = " << resId << ";";
            runStored(resourceRow);
            mysqlpp::Query logicalRows = newQuery();
            logicalRows << "delete from res_element_logical where res_id = " << resId << ";";
            runStored(logicalRows);
            return code;
        }

        // Type 0 alone has radio details; type 1 is complete once its groups are stored. The
        // push-to-talk priority is taken from the resource and not from the details record.
        if (resource.type == kRadio) {
            code = insertRadioDetailsToDB(resource.radioDetails, static_cast<uint16_t>(resId), resource.pttPriority,
                                          userId);
            resource.result = static_cast<int8_t>(code);
            if (code != 0) return code;
        }
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
