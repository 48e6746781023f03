// System-parameter versions: the version row, the active version, names and the list.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "sharedHelpers.h"
#include "log.h"
#include "msgSystemParams.h"
#include "systemParamsRecords.h"

namespace {

// Maintains the rows that describe parameter versions: creating one, reading its settings, finding
// the active one, and listing or naming them. Methods that take a message's version id convert it
// to host order for the statement, while the insert expects host order already. Version types
// count from 1 in the database and from 0 in the records, so each crossing shifts them by one.
// Most failures leave through translateException; the release name lookup logs them instead and
// falls back to the number.
constexpr int ERROR_NO_VERSION_PARAMETERS = -99;
constexpr int kActiveVersionType = 1;

// Network-order id of a message to the number a statement carries.
unsigned int hostVersion(unsigned short version) { return ntohs(version); }

}  // namespace

// Copies a column into a fixed field and always terminates it, cutting what does not fit: 25
// characters into a 20-byte field leave 19 and the terminator. A NULL column gives an empty
// string. Bytes behind the terminator are not cleared, so a record that is sent whole must be
// zeroed first.
void SqlFunctiond::copyColumnText(char* to, size_t size, const mysqlpp::String& from)
{
    // With size 0, size - 1 would wrap to a huge number and the terminator would be written
    // outside the field.
    if (size == 0) return;
    const size_t n = from.is_null() ? 0 : std::min(from.length(), size - 1);
    if (n != 0) std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

std::string SqlFunctiond::fieldText(const char* field, size_t size)
{
    return storedText(field, size);
}

std::string SqlFunctiond::rawFieldText(const char* field, size_t size)
{
    // strnlen stops at the field's end, so a field filled to its last byte needs no terminator. A
    // null pointer gives an empty string.
    return field ? std::string(field, strnlen(field, size)) : std::string();
}

// Returns the row count and leaves the rows to be read by position; 0 means that the version does
// not exist.
int SqlFunctiond::getVersionDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getVersionDataPrimary begin");
    try {
        const unsigned int id = hostVersion(version);
        TRACE_LOG(25, "SqlFunctiond:: getVersionDataPrimary for version {%d}", id);
        mysqlpp::Query query = newQuery();
        query << "select ifnull(unix_timestamp(version_creation_time),0),QOS_audioTOS,QOS_cmdTOS,sntp_flag from "
                 "system_parameters_versions where sys_params_version = "
              << id << ";";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getVersionDataPrimary end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::getSystemParamVersionData(mysqlpp::StoreQueryResult& result, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getSystemParamVersionData begin");
    try {
        mysqlpp::Query query = newQuery();
        // The left join keeps a version whose user no longer exists, and ifnull then supplies N/A
        // for the name. An inner join would make such a version look missing.
        query << "select bsi_rtcp_keepalive_interval, bsi_rtcp_keepalive_timeout, rtp_dtmf_payload_type_flag, "
                 "rtp_dtmf_payload_type, version_name, version_type+0, ifnull(user_name,'N/A'), "
                 "ifnull(unix_timestamp(version_creation_time),0), version_description, dns_enabled, "
                 "ifnull(INET_ATON(dns_server_ip1),0), ifnull(INET_ATON(dns_server_ip2),0),"
                 "discon_swonly_no_answer_timeout,discon_gu_no_answer_ping,discon_gu_no_answer_ping_timeout,"
                 "audio_port,data_port,tsg_limited_patience_sec,tsg_retry_constant,talk_extend_time from "
                 "system_parameters_versions left join user on system_parameters_versions.user_id=user.user_id "
                 "where sys_params_version="
              << hostVersion(version) << ";";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getSystemParamVersionData end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// Writes the whole version row in one statement, so it is stored completely or not at all. The
// version and user id are streamed as given and need host order, while the creation time and the
// multi-byte extension fields are converted from network order. Unlike the session and timer
// inserts, a duplicate key is not turned into an update but ends as an error.
int SqlFunctiond::insertSystemParametersVersionsToDB(unsigned short version, unsigned short userId,
                                                     uint32_t creationTime, const sQOS_param& qos,
                                                     const SystemParamsExtention_Ver4Sub0& extension, int sntpFlag)
{
    TRACE_LOG(20, "SqlFunctiond::insertSystemParametersVersionsToDB begin");
    try {
        TRACE_LOG(25, "SqlFunctiond:: insertSystemParametersVersionsToDB for version {%d}", version);
        const SystemParamsExtention_Ver4Sub0& e = extension;
        // The record carries the type one lower than the column: 0 is the active version.
        const int versionType = static_cast<int8_t>(e.versionType) + 1;
        mysqlpp::Query query = newQuery();
        query << "insert into system_parameters_versions set sys_params_version = " << version
              << ",version_creation_time = FROM_UNIXTIME(" << ntohl(creationTime) << "), user_id = " << userId
              << ", QOS_audioTOS=" << static_cast<unsigned int>(qos.audioTOS)
              << ", QOS_cmdTOS=" << static_cast<unsigned int>(qos.cmdTOS) << ",version_type = " << versionType
              << ",version_name=\"" << mysqlpp::escape << fieldText(e.versionName, sizeof(e.versionName))
              << "\",version_description=\"" << mysqlpp::escape
              << fieldText(e.versionDescription, sizeof(e.versionDescription))
              << "\",bsi_rtcp_keepalive_interval=" << ntohs(e.bsiRtcpKeepaliveInterval)
              << ",bsi_rtcp_keepalive_timeout=" << ntohs(e.bsiRtcpKeepaliveTimeout)
              << ",rtp_dtmf_payload_type_flag=" << static_cast<unsigned int>(e.rtpDtmfPayloadTypeFlag)
              << ",rtp_dtmf_payload_type=" << static_cast<unsigned int>(e.rtpDtmfPayloadType)
              << ",dns_enabled=" << static_cast<unsigned int>(e.dnsEnabled)
              << ", dns_server_ip1=INET_NTOA(" << ntohl(e.dnsServerIp1) << "),dns_server_ip2=INET_NTOA("
              << ntohl(e.dnsServerIp2)
              << "),discon_swonly_no_answer_timeout=" << static_cast<unsigned int>(e.disconSwOnlyNoAnswerTimeout)
              << ",discon_gu_no_answer_ping=" << static_cast<unsigned int>(e.disconGuNoAnswerPing)
              << ",discon_gu_no_answer_ping_timeout=" << ntohs(e.disconGuNoAnswerPingTimeout)
              << ",audio_port=" << ntohs(e.audioPort) << ",data_port=" << ntohs(e.dataPort)
              << ",sntp_flag=" << sntpFlag
              << ",tsg_retry_constant=" << static_cast<unsigned int>(e.tsgRetryConstant)
              << ",tsg_limited_patience_sec=" << static_cast<unsigned int>(e.tsgLimitedPatienceSec)
              << ",talk_extend_time=" << ntohs(e.talkExtendTime) << ";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::insertSystemParametersVersionsToDB end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Reports the active version in the message, with the outcome both in versionResult and as the
// return value. When a statement fails, the exception leaves before versionResult is set, so the
// field is only meaningful after a normal return.
int SqlFunctiond::GetActiveSystemParamsVersion(ActiveSysInfoMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::GetActiveSystemParamsVersion begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select sys_params_version, ifnull(unix_timestamp(version_creation_time),0), version_name from "
                 "system_parameters_versions where version_type="
              << kActiveVersionType << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::GetActiveSystemParamsVersion error - ERROR_NO_VERSION_PARAMETERS - no "
                          "system parameters in database");
            msg.versionResult = ERROR_NO_VERSION_PARAMETERS;
            // The id, time and name in the message are left as they were, so they must not be used
            // with this result.
            return ERROR_NO_VERSION_PARAMETERS;
        }
        // Only the first row counts; the query neither sorts nor limits, and it relies on a single
        // version being active.
        const mysqlpp::Row& row = rows[0];
        msg.versionId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(0))));
        msg.versionCreationTime = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(1))));
        copyColumnText(msg.versionName, sizeof(msg.versionName), row.at(2));
        msg.versionResult = 0;
        TRACE_LOG(20, "SqlFunctiond::GetActiveSystemParamsVersion end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Returns the id in host order, unlike the message filled by GetActiveSystemParamsVersion. It must
// go through htons before it is passed to a method here that takes a message's id.
unsigned short SqlFunctiond::getSystemParametersActiveVersion()
{
    TRACE_LOG(20, "SqlFunctiond::getSystemParametersActiveVersion begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select sys_params_version from system_parameters_versions where version_type+0 = "
              << kActiveVersionType << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: no active version found");
            // Version 1 stands in when none is active, so the caller cannot tell this case from a
            // stored version 1 that is active.
            return 1;
        }
        TRACE_LOG(20, "SqlFunctiond::getSystemParametersActiveVersion end");
        return static_cast<unsigned short>(static_cast<unsigned long>(rows[0].at(0)));
    } catch (...) {
        translateException(__LINE__);
    }
}

// Needs a buffer of at least 20 bytes, since that size is assumed and not passed in. Version 7
// named Summer gives Summer; with an empty or NULL name, or after a database error, it gives 7.
void SqlFunctiond::GetSystemParamsReleaseName(char* name, unsigned short version)
{
    constexpr size_t kNameSize = 20;
    const int id = static_cast<int>(hostVersion(version));
    // The caller formats the buffer into an alarm at once, so it holds the id
    // until a name replaces it, whatever happens below.
    std::snprintf(name, kNameSize, "%d", id);
    try {
        mysqlpp::Query query = newQuery();
        query << "select version_name from system_parameters_versions where sys_params_version=" << id << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // The first test keeps rows[0] from being read in an empty result, so the order of the
        // conditions matters.
        if (!rows.empty() && !rows[0].at(0).is_null() && rows[0].at(0).length() != 0)
            copyColumnText(name, kNameSize, rows[0].at(0));
        TRACE_LOG(20, "SqlFunctiond::GetSystemParamsReleaseName end");
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Fills the short and the long entry arrays side by side, so index i means the same version in
// both. Returns the number of entries filled; those behind it are not touched and hold whatever
// the caller left there.
int SqlFunctiond::getSystemVersionList(WEXLOmcSystemParamsListMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::getSystemVersionList begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select spv.sys_params_version, ifnull(unix_timestamp(spv.version_creation_time),0),"
                 "spv.version_type+0,spv.version_name,spv.version_description,ifnull(user.user_name, 'N/A') from "
                 "system_parameters_versions spv left join user on spv.user_id=user.user_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getSystemVersionList there are no versions in the data base");
            return 0;
        }
        // The arrays have a fixed size, so rows beyond it are dropped. The query has no order, so
        // which versions are left out then depends on the database.
        const size_t listed = std::min<size_t>(rows.num_rows(), MAX_SYS_PARAMS_LISTED);
        for (size_t i = 0; i < listed; ++i) {
            const mysqlpp::Row& row = rows[i];
            const uint16_t id = static_cast<uint16_t>(static_cast<unsigned long>(row.at(0)));
            const uint32_t created = static_cast<uint32_t>(static_cast<unsigned long>(row.at(1)));
            // A stored type of 1, the active version, becomes state 0, matching the shift made by
            // insertSystemParametersVersionsToDB.
            const uint8_t state = static_cast<uint8_t>(static_cast<long>(row.at(2)) - 1);

            SysParamsVersionShortEntry& brief = msg.shortEntries[i];
            SysParamsVersionLongEntry& full = msg.longEntries[i];
            // Clearing both entries first keeps old bytes from remaining behind the shorter texts
            // copied below.
            std::memset(&brief, 0, sizeof(brief));
            std::memset(&full, 0, sizeof(full));
            brief.versionId = htons(id);
            brief.creationTime = htonl(created);
            brief.state = state;

            // A version without a name is shown by its number, the same fallback that
            // GetSystemParamsReleaseName uses.
            if (row.at(3).is_null() || row.at(3).length() == 0)
                std::snprintf(full.versionName, sizeof(full.versionName), "%d", static_cast<int>(id));
            else
                copyColumnText(full.versionName, sizeof(full.versionName), row.at(3));
            full.state = state;
            copyColumnText(full.userName, sizeof(full.userName), row.at(5));
            full.creationTime = htonl(created);
            copyColumnText(full.description, sizeof(full.description), row.at(4));
            TRACE_LOG(25, "SqlFunctiond:: versionid{%d},creationdate{%d},versionstate{%d}", id, created, state);
        }
        TRACE_LOG(25, "SqlFunctiond:: %d versions were listed", static_cast<int>(listed));
        TRACE_LOG(20, "SqlFunctiond::getSystemVersionList end");
        return static_cast<int>(listed);
    } catch (...) {
        translateException(__LINE__);
    }
}
