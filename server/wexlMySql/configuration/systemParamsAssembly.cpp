// Assembly of one system-parameters version into the wire records that
// gateways and clients receive: the core record and its version-4 extension.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "systemParamsRecords.h"

namespace {

// The fill methods return these negative codes when rows are missing, and 0 on success. Failed
// statements take another way out, through translateException.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_NO_TIMER_SITES = -57;
constexpr int ERROR_NOT_ENOUGH_SESSION_PARAM_SITES = -59;
constexpr int ERROR_NO_SYSTEM_SITES = -63;
constexpr int ERROR_NO_OMC_SERVER_SITES = -97;
constexpr int ERROR_NO_VERSION_PARAMETERS = -99;

// Both fill methods demand exactly this many session rows. The first four types have their place
// in the core record and the fifth in the extension.
constexpr size_t kSessionTypes = 5;
// The top bit of the sites' flags byte. The low seven bits belong to other uses and must survive a
// write to this one.
constexpr uint8_t kSntpFlagBit = 0x80;

// MySQL++ throws when the column text does not convert to a number, so a bad value ends up in the
// calling method's catch block.
unsigned long unsignedOf(const mysqlpp::String& column) { return static_cast<unsigned long>(column); }
// Keeps only the low eight bits: a column value of 300 becomes 44.
uint8_t byteOf(const mysqlpp::String& column) { return static_cast<uint8_t>(unsignedOf(column)); }

}  // namespace

// Takes the version in network order and hands it on unchanged to the getters, which convert it
// themselves. The record is complete only when 0 is returned. With no version row it stays all
// zero, and after a later missing part it holds just the version-row fields. The catch block has
// no return, so it depends on translateException not coming back.
int SqlFunctiond::FillSystemParametersPrimary(SystemParameters& params, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::FillSystemParametersPrimary begin");
    try {
        // The host-order number serves the traces only; queries and the record use the
        // network-order argument.
        const int hostId = ntohs(version);
        TRACE_LOG(25, "SqlFunctiond:: FillSystemParametersPrimary for version{%d}", hostId);
        // Unused regional slots and absent names go out as zeros because of this. It must come
        // before the flags byte is changed below, since that step keeps the bits it finds.
        std::memset(&params, 0, sizeof(params));

        mysqlpp::StoreQueryResult versionRows;
        if (getVersionDataPrimary(versionRows, version) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParametersPrimary ERROR_NO_VERSION_PARAMETERS version {%d}",
                      hostId);
            return ERROR_NO_VERSION_PARAMETERS;
        }
        const mysqlpp::Row& row = versionRows[0];
        // The argument is already in network order, so it is stored as it is, while the creation
        // time from the database is a host-order number and needs htonl.
        params.versionId = version;
        params.creationTime = htonl(static_cast<uint32_t>(unsignedOf(row.at(0))));
        params.qosParam.audioTOS = byteOf(row.at(1));
        params.qosParam.cmdTOS = byteOf(row.at(2));
        uint8_t& flags = params.sitesParameters.flags;
        // Only the lowest bit of the column counts: 1 or 3 sets the flag, 0 or 2 clears it.
        // Starting from a zeroed byte, a column of 1 gives 0x80.
        flags = static_cast<uint8_t>((flags & ~kSntpFlagBit) | ((unsignedOf(row.at(3)) & 1) ? kSntpFlagBit : 0));

        // Every part is read before any of it is written, so that a version
        // that lacks one leaves only the version-row fields behind.
        mysqlpp::StoreQueryResult siteRows, timerRows, sessionRows, serverRows;
        if (getSystemDataPrimary(siteRows, version) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParametersPrimary ERROR_NO_SYSTEM_SITES");
            return ERROR_NO_SYSTEM_SITES;
        }
        if (getTimerDataPrimary(timerRows, version) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParametersPrimary ERROR_NO_TIMER_SITES");
            return ERROR_NO_TIMER_SITES;
        }
        // The other reads only refuse an empty result, but here the count must match exactly: four
        // rows are refused, and so are six.
        if (getsessionParamsDataPrimary(sessionRows, version) != static_cast<int>(kSessionTypes)) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParametersPrimary ERROR_NOT_ENOUGH_SESSION_PARAM_SITES");
            return ERROR_NOT_ENOUGH_SESSION_PARAM_SITES;
        }
        if (getOmcDataPrimary(serverRows, version) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParametersPrimary ERROR_NO_OMC_SERVER_SITES");
            return ERROR_NO_OMC_SERVER_SITES;
        }

        fillSessionParametesInStruct(params, sessionRows);
        fillSipTimerParametersDataInStruct(params.sipTimerInfo, timerRows);
        // Site rows and server rows are passed together because both end up in the main and
        // secondary site entries. The returned count is used for the trace only.
        const int regions = fillRegionSystemDataInStruct(params.sitesParameters, siteRows, serverRows, version);

        TRACE_LOG(25, "SqlFunctiond:: systemParametrs for version {%d} filled, from message{%d}", hostId,
                  static_cast<int>(ntohs(params.versionId)));
        TRACE_LOG(25, "SqlFunctiond:: systemParametrs num of region {%d} ", regions);
        TRACE_LOG(20, "SqlFunctiond::FillSystemParametersPrimary end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Finds the version whose type is 1 and lets FillSystemParametersPrimary do the filling, so apart
// from the missing active row its result codes are those of that method.
int SqlFunctiond::FillActiveSystemParameters(SystemParameters& params)
{
    TRACE_LOG(20, "SqlFunctiond::FillActiveSystemParameters begin");
    unsigned short active = 0;
    try {
        mysqlpp::Query query = newQuery();
        query << "select sys_params_version from system_parameters_versions where version_type=1;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // With no active version the method returns before the record is touched, so the caller's
        // old contents are still there.
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond::FillActiveSystemParameters - resultIter == res.end()");
            return ERROR_UNKNOWN_ERROR;
        }
        active = static_cast<unsigned short>(unsignedOf(rows[0].at(0)));
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillActiveSystemParameters end");
    // The column holds a host-order number and the callee expects network order, hence htons. The
    // call stands outside the try block, so an exception the callee has already translated is not
    // translated a second time.
    return FillSystemParametersPrimary(params, htons(active));
}

// Reads session, version, server and site rows in turn and writes each part as soon as it is read.
// Unlike the core record, this one may therefore be partly filled when a code other than 0 is
// returned.
int SqlFunctiond::FillSystemParamsDNSAndVersionExt(SystemParamsExtention_Ver4Sub0& extension, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::FillSystemParamsDNSAndVersionExt begin");
    try {
        const int hostId = ntohs(version);
        TRACE_LOG(25, "SqlFunctiond:: FillSystemParamsDNSAndVersionExt for version{%d}", hostId);
        SystemParamsExtention_Ver4Sub0& e = extension;
        // Regional name slots that get no row below stay empty strings, and versionRowRead stays 0
        // until the version row has been read.
        std::memset(&e, 0, sizeof(e));

        mysqlpp::StoreQueryResult sessionRows;
        // The exact count also guarantees that index 4 exists for the two reads that follow.
        if (getsessionParamsDataPrimary(sessionRows, version) != static_cast<int>(kSessionTypes)) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParamsDNSAndVersionExt ERROR_NOT_ENOUGH_SESSION_PARAM_SITES");
            return ERROR_NOT_ENOUGH_SESSION_PARAM_SITES;
        }
        // The last row is taken as session type 5 purely by its position, so the rows must arrive
        // in type order.
        e.sessionType5.sessionFormat = byteOf(sessionRows[kSessionTypes - 1].at(0));
        e.sessionType5.frameDuration = byteOf(sessionRows[kSessionTypes - 1].at(1));

        mysqlpp::StoreQueryResult versionRows;
        if (getSystemParamVersionData(versionRows, version) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParamsDNSAndVersionExt ERROR_NO_VERSION_PARAMETERS version {%d}",
                      hostId);
            return ERROR_NO_VERSION_PARAMETERS;
        }
        const mysqlpp::Row& row = versionRows[0];
        // Two-byte and four-byte fields are swapped to network order throughout this block;
        // single-byte fields need no swap. The columns are read by position, so their order here
        // must match the select in getSystemParamVersionData.
        e.bsiRtcpKeepaliveInterval = htons(static_cast<uint16_t>(unsignedOf(row.at(0))));
        e.bsiRtcpKeepaliveTimeout = htons(static_cast<uint16_t>(unsignedOf(row.at(1))));
        e.rtpDtmfPayloadTypeFlag = byteOf(row.at(2));
        e.rtpDtmfPayloadType = byteOf(row.at(3));
        // A version without a name is shown under its own number: version 7 gets the name "7". The
        // store method applies the same rule when it writes a version.
        if (row.at(4).is_null() || row.at(4).length() == 0)
            std::snprintf(e.versionName, sizeof(e.versionName), "%d", hostId);
        else
            copyColumnText(e.versionName, sizeof(e.versionName), row.at(4));
        e.versionType = byteOf(row.at(5));
        copyColumnText(e.userName, sizeof(e.userName), row.at(6));
        e.creationTime = htonl(static_cast<uint32_t>(unsignedOf(row.at(7))));
        copyColumnText(e.versionDescription, sizeof(e.versionDescription), row.at(8));
        e.dnsEnabled = byteOf(row.at(9));
        e.dnsServerIp1 = htonl(static_cast<uint32_t>(unsignedOf(row.at(10))));
        e.dnsServerIp2 = htonl(static_cast<uint32_t>(unsignedOf(row.at(11))));
        // Tells a record whose version row was found from one that is merely zeroed.
        e.versionRowRead = 1;
        e.disconSwOnlyNoAnswerTimeout = byteOf(row.at(12));
        e.disconGuNoAnswerPing = byteOf(row.at(13));
        e.disconGuNoAnswerPingTimeout = htons(static_cast<uint16_t>(unsignedOf(row.at(14))));
        e.audioPort = htons(static_cast<uint16_t>(unsignedOf(row.at(15))));
        e.dataPort = htons(static_cast<uint16_t>(unsignedOf(row.at(16))));
        e.tsgLimitedPatienceSec = byteOf(row.at(17));
        e.tsgRetryConstant = byteOf(row.at(18));
        e.talkExtendTime = htons(static_cast<uint16_t>(unsignedOf(row.at(19))));

        mysqlpp::StoreQueryResult serverRows;
        if (getFeldrundsData(serverRows, version) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParamsDNSAndVersionExt ERROR_NO_OMC_SERVER_SITES");
            return ERROR_NO_OMC_SERVER_SITES;
        }
        copyColumnText(e.firstServerSiteDns.dnsName, sizeof(e.firstServerSiteDns.dnsName), serverRows[0].at(0));
        // Both server names are required. A single row gives the general error, while no row at
        // all gives the more precise code above; the first name is already written by then.
        if (serverRows.num_rows() < 2) {
            TRACE_LOG(25, "SqlFunctiond::FillSystemParamsDNSAndVersionExt - resultIter == res.end()");
            return ERROR_UNKNOWN_ERROR;
        }
        copyColumnText(e.secondServerSiteDns.dnsName, sizeof(e.secondServerSiteDns.dnsName), serverRows[1].at(0));

        mysqlpp::StoreQueryResult siteRows;
        if (getSystemSitesData(siteRows, version) == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillSystemParamsDNSAndVersionExt ERROR_NO_SYSTEM_SITES");
            return ERROR_NO_SYSTEM_SITES;
        }
        const size_t siteCount = siteRows.num_rows();
        // Besides requiring both system sites, this keeps the subtraction below from wrapping:
        // siteCount is unsigned, so 1 - 2 would be a huge number.
        if (siteCount < 2) {
            TRACE_LOG(25, "SqlFunctiond::FillSystemParamsDNSAndVersionExt - resultIter == res.end()");
            return ERROR_UNKNOWN_ERROR;
        }
        // The rows come in site_id order: the regional sites, then the main and
        // the secondary system site.
        const size_t regional = std::min<size_t>(siteCount - 2, MAX_REGIONAL_SITES);
        // With seven rows, siteCount - 2 is 5, so rows 0 to 4 are regional, row 5 is the main site
        // and row 6 the secondary.
        for (size_t i = 0; i < regional; ++i)
            copyColumnText(e.regionalSiteDns[i].dnsName, sizeof(e.regionalSiteDns[i].dnsName), siteRows[i].at(0));
        // Counting from the end finds the system sites even when there are more regional rows than
        // the array can take and the surplus is left out.
        copyColumnText(e.mainSystemSiteDns.dnsName, sizeof(e.mainSystemSiteDns.dnsName),
                       siteRows[siteCount - 2].at(0));
        copyColumnText(e.secondarySystemSiteDns.dnsName, sizeof(e.secondarySystemSiteDns.dnsName),
                       siteRows[siteCount - 1].at(0));

        TRACE_LOG(20, "SqlFunctiond::FillSystemParamsDNSAndVersionExt end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
