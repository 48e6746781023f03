// Rewriting a stored resource's res_element row: the core update with its
// duplicate checks, a gateway's report of new parameters for a known resource,
// and a configured resource with its added groups and radio details.
#include <arpa/inet.h>

#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgDevice.h"

namespace {

constexpr int ERROR_RESOURCE_NAME_DUPLICATED = -14;
constexpr int ERROR_DUPLICATE_CARD_SIP_PHONE_NUM = -68;

constexpr uint8_t kRadio = 0;

}  // namespace

// Takes the id big-endian and userId in host order. A duplicate phone number or name comes back as
// a code that the caller can report; other failures leave through translateException. Both
// modifyResourceToDB versions build on this.
int SqlFunctiond::modifyJustResource(uint16_t resIdBe, const std::string& name, uint8_t type,
                                     const std::string& sipPhoneNum, uint16_t userId)
{
    const unsigned int resId = ntohs(resIdBe);
    try {
        // An empty number is not checked, so resources without one do not count as duplicates of
        // each other. The resource's own row is excluded, so it can keep its number.
        if (!sipPhoneNum.empty()) {
            mysqlpp::Query check = newQuery();
            check << "select res_id from res_element where sip_phone_num=" << mysqlpp::quote << sipPhoneNum
                  << " and res_id!=" << resId << ";";
            if (!runStored(check).empty()) {
                TRACE_LOG(21, "SqlFunctiond::modifyJustResource ERROR_DUPLICATE_CARD_SIP_PHONE_NUM name {%s}",
                          sipPhoneNum.c_str());
                return ERROR_DUPLICATE_CARD_SIP_PHONE_NUM;
            }
        }
        try {
            mysqlpp::Query update = newQuery();
            // res_type is stored one higher than the type passed in, so kRadio, which is 0, is
            // written as 1.
            update << "update res_element set user_id = " << userId << ", res_name = \"" << mysqlpp::escape << name
                   << "\", res_type = " << static_cast<unsigned int>(type) + 1
                   << ",last_modify = NULL,sip_phone_num = \"" << mysqlpp::escape << sipPhoneNum
                   << "\" where res_id = " << resId << ";";
            runStored(update);
            return 0;
        } catch (const mysqlpp::BadQuery& e) {
            // Taken before the name query below runs on the same connection, which would replace
            // the error number.
            const unsigned int number = m_connection.errnum();
            if (!dberr::isDuplicateKey(number)) throw Cerror(static_cast<int>(number), e.what(), kErrorFile, __LINE__);
            const std::string text = e.what();
            mysqlpp::Query byName = newQuery();
            // A duplicate key error does not say in a usable form which column clashed, so the
            // name is looked up. If another resource holds it, the name is the reported cause.
            byName << "select res_id from res_element where res_name = \"" << mysqlpp::escape << name
                   << "\" and res_id!=" << resId << ";";
            if (!runStored(byName).empty()) {
                TRACE_LOG(21, "SqlFunctiond::modifyJustResource ERROR_RESOURCE_NAME_DUPLICATED");
                return ERROR_RESOURCE_NAME_DUPLICATED;
            }
            // The name is free, so another key clashed; the number and text of the failed update
            // are passed on, not those of the name query. The outer handler receives this throw,
            // as it lies inside the outer try.
            throw Cerror(static_cast<int>(number), text, kErrorFile, __LINE__);
        }
    } catch (...) {
        translateException(__LINE__);
    }
}

// The version for a gateway's report: it changes only the res_element row, not groups or radio
// details. Every nonzero code turns into an exception, so a normal return means that the row was
// written, and the value is the database time read after that.
unsigned long SqlFunctiond::modifyResourceToDB(uint16_t /*cardId*/, const ResourceDetailsForOMC& resource,
                                               uint16_t userId)
{
    try {
        if (const int code = checkResValidityBeforeInsertToDB(resource))
            throw Cerror(code, "error in data - ResourceDetailsForOMC", kErrorFile, __LINE__);
        // resourceUniqueId is passed on as it stands, since modifyJustResource does the swap to
        // host order.
        const int code = modifyJustResource(resource.resourceUniqueId,
                                            fieldText(resource.resourceName, sizeof(resource.resourceName)),
                                            resource.resourceType,
                                            fieldText(resource.sipPhoneNum, sizeof(resource.sipPhoneNum)), userId);
        if (code != 0)
            throw Cerror(code, "error updating resource in db - ResourceDetailsForOMC", kErrorFile, __LINE__);
        return getUnixTimeStampOfDB();
    } catch (...) {
        translateException(__LINE__);
    }
}

// The version for a configured resource works in three steps: the core row, the groups, then the
// radio details if it is a radio. A nonzero code ends it at that step, with the earlier steps'
// statements already run.
int SqlFunctiond::modifyResourceToDB(AddModifyResourcesConfig& resource, uint16_t /*cardId*/, uint16_t userId)
{
    try {
        const uint16_t resId = ntohs(resource.id);
        int code = modifyJustResource(resource.id, fieldText(resource.name, sizeof(resource.name)), resource.type,
                                      fieldText(resource.sipPhoneNum, sizeof(resource.sipPhoneNum)), userId);
        // The code is also left in the resource for its sender. It has to fit an int8_t, which the
        // codes returned here, such as -14 and -68, do.
        resource.result = static_cast<int8_t>(code);
        if (code != 0) return code;

        // Memberships that the list no longer holds stay.
        code = insertResourceGroupsIntoDB(resource.groups, resId);
        resource.result = static_cast<int8_t>(code);
        if (code != 0) return code;

        // Only a radio has details to store; other types are finished once their groups are in
        // place.
        if (resource.type == kRadio)
            return insertRadioDetailsToDB(resource.radioDetails, resId, resource.pttPriority, userId);
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
