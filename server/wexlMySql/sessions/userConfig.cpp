// Users as the configuration clients read them: one user's whole configuration
// record, and the user list filtered by name, type, priority, group and place.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgUser.h"

namespace {

// The result of FillSingleUserData when the name matches no complete user.
constexpr int ERROR_UNKNOWN_ERROR = -2;
// The result of FillUsereDataReg when no user passes the filter.
constexpr int ERROR_UNKNOWN_USER_PREFIX = -37;

// Narrows a column to 16 bits in host order; callers apply htons themselves when the value goes
// into a message.
uint16_t toU16(const mysqlpp::String& value) { return static_cast<uint16_t>(static_cast<unsigned long>(value)); }

}  // namespace

// The details come first because they turn the name into the user id that the group and BSI
// queries need. Database errors leave as exceptions, so the return value tells just found from not
// found.
int SqlFunctiond::FillSingleUserData(char* userName, AddModifyUserConfigMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::FillSingleUserData begin");
    unsigned short userId = 0;
    FillUserDetails(msg, userName, userId);
    // The id keeps its initial 0 when no row matched.
    if (userId == 0) return ERROR_UNKNOWN_ERROR;
    FillUserGroups(userId, msg);
    FillUserBSISystems(userId, msg);
    return 0;
}

// Fills msg.user from one joined row and hands back the user's id. When nothing matches, both are
// left as the caller passed them, so the caller has to start userId at 0.
void SqlFunctiond::FillUserDetails(AddModifyUserConfigMsg& msg, char* userName, unsigned short& userId)
{
    try {
        // A null name is read as an empty one, and the name is limited to USER_NAME_LEN.
        const std::string name = fieldText(userName ? userName : "", USER_NAME_LEN);
        mysqlpp::Query query = newQuery();
        // County and region are not stored with the user but reached through the PSAP: psap gives
        // the county, and county gives the region. These are inner joins, so a user lacking a
        // user_info row or a valid PSAP counts as not found. Adding 0 to user_type yields the
        // ENUM's index instead of its text.
        query << "select user.user_id, user.user_name, user_info.user_full_name, user_info.email, user.ptt_priority, "
                 "user.user_type+0, user_info.psap_id, county.county_id, region.region_id, user_info.organization_id, "
                 "user_info.phone_num1, user_info.phone_num2 from user,user_info,county,region,psap where "
                 "user.user_id=user_info.user_id AND user_info.psap_id = psap.psap_id AND psap.county_id = "
                 "county.county_id AND county.region_id = region.region_id AND user.user_name ="
              << mysqlpp::quote << name << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return;
        const mysqlpp::Row& row = rows[0];
        WexlConfigUser& user = msg.user;
        const unsigned short id = toU16(row.at(0));
        copyColumnText(user.userName, sizeof(user.userName), row.at(1));
        copyColumnText(user.userFullName, sizeof(user.userFullName), row.at(2));
        copyColumnText(user.userEmail, sizeof(user.userEmail), row.at(3));
        user.pttPriority = static_cast<uint8_t>(static_cast<unsigned int>(row.at(4)));
        // ENUM indexes start at 1 while the message counts types from 0, so index 1 is sent as 0.
        // The writing side in insertUserToDB adds the 1 back.
        user.userType = static_cast<uint8_t>(static_cast<int>(row.at(5)) - 1);
        user.psapId = htons(toU16(row.at(6)));
        user.countyId = htons(toU16(row.at(7)));
        user.regionId = htons(toU16(row.at(8)));
        user.orgId = htons(toU16(row.at(9)));
        copyColumnText(user.phone1, sizeof(user.phone1), row.at(10));
        copyColumnText(user.phone2, sizeof(user.phone2), row.at(11));
        // Handed out last, so a nonzero id means the whole row was copied into the message.
        userId = id;
    } catch (...) {
        translateException(__LINE__);
    }
}

void SqlFunctiond::FillUserGroups(unsigned short userId, AddModifyUserConfigMsg& msg)
{
    try {
        mysqlpp::Query query = newQuery();
        // The join drops memberships whose group has no row in wexl_group, as there would be no
        // name to send.
        query << "select user_groups.group_id,user_groups.user_priv+0,wexl_group.group_name from user_groups join "
                 "wexl_group on user_groups.group_id = wexl_group.group_id and user_groups.user_id="
              << userId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // Rows beyond the message's array are left out, and the count sent below covers just the
        // copied ones, so a reader can trust it as a loop limit.
        const size_t count = std::min<size_t>(rows.num_rows(), MAX_USER_GROUPS);
        for (size_t i = 0; i < count; ++i) {
            const mysqlpp::Row& row = rows[i];
            WexlConfigUserGroup& group = msg.user.groups[i];
            // Group numbers take 32 bits in the message, hence htonl, whereas the territory ids
            // take 16.
            group.groupNum = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(0))));
            // The same shift as for the user type: a privilege with ENUM index 1 is sent as 0.
            group.priv = static_cast<uint8_t>(static_cast<int>(row.at(1)) - 1);
            copyColumnText(group.groupName, sizeof(group.groupName), row.at(2));
        }
        msg.user.totalGroups = htonl(static_cast<uint32_t>(count));
    } catch (...) {
        translateException(__LINE__);
    }
}

// Fills the BSI system list with at most MAX_USER_BSI_SYSTEMS ids. A user without any gets a count
// of 0.
void SqlFunctiond::FillUserBSISystems(unsigned short userId, AddModifyUserConfigMsg& msg)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select bsi_sys_id from user_bsi_system where user_id=" << userId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        const size_t count = std::min<size_t>(rows.num_rows(), MAX_USER_BSI_SYSTEMS);
        for (size_t i = 0; i < count; ++i) msg.bsiSystems[i] = htons(toU16(rows[i].at(0)));
        // This count is a 16-bit field, unlike the 32-bit totalGroups.
        msg.bsiSystemCount = htons(static_cast<uint16_t>(count));
    } catch (...) {
        translateException(__LINE__);
    }
}

// Each flag set in the filter adds one more AND condition, so the conditions narrow each other and
// a filter with no flags lists all joined users. The rows are then packed into as many messages as
// they need.
int SqlFunctiond::FillUsereDataReg(std::vector<WexlUserListConfigShortMsg>& messages,
                                   const FilteredUserShortMsg& filter)
{
    TRACE_LOG(20, "SqlFunctiond::FillUsereDataReg begin");
    // Declared outside the try block because the packing below still reads it.
    mysqlpp::StoreQueryResult rows;
    try {
        mysqlpp::Query query = newQuery();
        // The join with user_groups yields one row per membership, and DISTINCT folds them back,
        // so a user in three groups is listed once. The same join leaves out users who belong to
        // no group.
        query << " select DISTINCT  user.user_name,user.user_type+0 , user_info.user_full_name,user.ptt_priority, "
                 "user_info.psap_id , county.county_id , region.region_id, user_info.organization_id , "
                 "user_info.phone_num1 from user, user_info, psap, county, region,user_groups,organization where "
                 "user.user_id = user_info.user_id AND user_info.psap_id = psap.psap_id AND psap.county_id = "
                 "county.county_id AND county.region_id = region.region_id AND user_info.organization_id = "
                 "organization.org_id AND user.user_id = user_groups.user_id";
        if (filter.nameFlag != 0)
            // The prefix is a LIKE pattern of its own: '%' and '_' in it match
            // as wildcards; it is quoted, so it changes nothing but the match.
            query << " AND user.user_name like " << mysqlpp::quote
                  << fieldText(filter.namePrefix, sizeof(filter.namePrefix)) + "%" << " ";
        // The full name has to match as a whole, unlike the user name, which is matched by prefix.
        if (filter.fullNameFlag != 0)
            query << " AND user_info.user_full_name = " << mysqlpp::quote
                  << fieldText(filter.fullName, sizeof(filter.fullName)) << " ";
        if (filter.pttPriorityFlag != 0)
            query << " AND user.ptt_priority = " << static_cast<unsigned int>(filter.pttPriority) << " ";
        // The filter counts types from 0 and the ENUM from 1, so a filter value of 0 asks for
        // index 1.
        if (filter.userTypeFlag != 0)
            query << " AND user.user_type = " << static_cast<unsigned int>(filter.userType) + 1 << " ";
        if (filter.groupFlag != 0)
            query << " AND user_groups.user_id = user.user_id AND user_groups.group_id = " << ntohl(filter.groupId)
                  << " ";
        // Within the territory filter a zero id means no restriction at that level. Zero looks the
        // same in both byte orders, so it can be tested before ntohs. Several nonzero ids must all
        // match.
        if (filter.territoryFlag != 0) {
            if (filter.psapId != 0) query << " AND user_info.psap_id = " << ntohs(filter.psapId) << " ";
            if (filter.countyId != 0)
                query << " AND user_info.psap_id = psap.psap_id AND psap.county_id = county.county_id AND "
                         "county.county_id = "
                      << ntohs(filter.countyId) << " ";
            if (filter.regionId != 0)
                query << " AND user_info.psap_id = psap.psap_id AND psap.county_id = county.county_id AND "
                         "county.region_id = region.region_id AND region.region_id = "
                      << ntohs(filter.regionId) << " ";
            if (filter.orgId != 0) query << " AND user_info.organization_id = " << ntohs(filter.orgId) << " ";
        }
        query << ";";
        rows = runStored(query);
    } catch (...) {
        translateException(__LINE__);
    }

    const size_t total = rows.num_rows();
    // Rounds up: with a limit of 10 records, 21 users would need (21 + 9) / 10 = 3 messages, and
    // 20 users would need 2.
    const size_t messageCount = (total + USER_LIST_RECORDS_PER_MSG - 1) / USER_LIST_RECORDS_PER_MSG;
    if (_log_flag[11]) _log_deb("SqlFunctiond::FillUsereDataReg msgNum %d", static_cast<int>(messageCount));
    WexlUserListConfigShortMsg message;
    std::memset(&message, 0, sizeof(message));
    // An empty result still yields one message, all zero, so the caller has a message to work with
    // beside the error code.
    if (total == 0) {
        messages.push_back(message);
        TRACE_LOG(21, "SqlFunctiond::FillUsereDataReg ERROR_UNKNOWN_USER_PREFIX");
        return ERROR_UNKNOWN_USER_PREFIX;
    }
    try {
        // Runs on across all messages, while j starts again at 0 in each one.
        size_t next = 0;
        for (size_t i = 0; i < messageCount; ++i) {
            if (_log_flag[11]) _log_deb("SqlFunctiond::FillUsereDataReg begin i %d", static_cast<int>(i));
            // Each message starts clean: no record of the previous one stays behind its count.
            std::memset(&message, 0, sizeof(message));
            // The size of the whole result, repeated in every message; count below is the number
            // of records in this one.
            message.totalUsers = htons(static_cast<uint16_t>(total));
            size_t j = 0;
            // Stops when the message is full or the rows run out, so the last message may be
            // shorter than the rest.
            for (; j < USER_LIST_RECORDS_PER_MSG && next < total; ++j, ++next) {
                const mysqlpp::Row& row = rows[next];
                WexlUserShortRecord& user = message.users[j];
                copyColumnText(user.userName, sizeof(user.userName), row.at(0));
                user.userType = static_cast<uint8_t>(static_cast<int>(row.at(1)) - 1);
                copyColumnText(user.fullName, sizeof(user.fullName), row.at(2));
                user.pttPriority = static_cast<uint8_t>(static_cast<unsigned int>(row.at(3)));
                user.psapId = htons(toU16(row.at(4)));
                user.countyId = htons(toU16(row.at(5)));
                user.regionId = htons(toU16(row.at(6)));
                user.orgId = htons(toU16(row.at(7)));
                copyColumnText(user.phone1, sizeof(user.phone1), row.at(8));
            }
            if (_log_flag[11]) _log_deb("SqlFunctiond::FillUsereDataReg j %d", static_cast<int>(j));
            message.count = htons(static_cast<uint16_t>(j));
            messages.push_back(message);
        }
    } catch (...) {
        translateException(__LINE__);
    }
    if (_log_flag[11]) _log_deb("SqlFunctiond::FillUsereDataReg userMsgsVector %d", static_cast<int>(messages.size()));
    TRACE_LOG(20, "SqlFunctiond::FillUsereDataReg end");
    return 0;
}
