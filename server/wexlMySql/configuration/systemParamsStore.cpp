// Storing and removing a whole system-parameters version across its five
// tables: the version row, system sites, server sites, SIP timers and session
// parameters. Both run in one transaction, so a failure leaves no partial version.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgSystemParams.h"
#include "systemParamsRecords.h"

namespace {

// Returned to the caller instead of thrown. Each return of one of them from the store method
// happens before the commit.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_DUPLICATE_VERSION_NAME = -86;
constexpr int ERROR_NO_FREE_VERSION_ID = -119;

// A message with this id asks for a new version and gets a fresh id. Any other message id replaces
// the version named in the message.
constexpr uint8_t kInstallMsgId = 0;
// Regional sites have ids below 2000, so sorting by site_id puts these two last, main before
// secondary. The readers depend on that order.
constexpr uint16_t kMainSiteId = 2000;
constexpr uint16_t kSecondarySiteId = 2001;
constexpr uint8_t kSntpFlagBit = 0x80;
// The remove method gets its name buffer as a bare pointer, so this size is an agreement: the
// caller must supply at least 20 bytes.
constexpr size_t kVersionNameSize = 20;

}  // namespace

// Picks or takes over an id, deletes what is stored under it and inserts the message's contents
// afresh, so a replacement is a delete and a full insert rather than an update. The message is
// changed on the way: times, system site ids, an empty name and finally the version id. Every
// return before the commit counts on SqlTransaction to roll back when it is destroyed.
int SqlFunctiond::insertSystemParametersIntoTheDataBase(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0& msg,
                                                        ClientData& client)
{
    TRACE_LOG(20, "SqlFunctiond::insertSystemParametersIntoTheDataBase begin");
    SystemParameters& params = msg.systemParams;
    SystemParamsExtention_Ver4Sub0& ext = msg.extension;
    WEXLSitesParameters& sites = params.sitesParameters;
    // Declared outside the try block so that the transaction still exists while the catch block
    // runs. It is started later by emplace.
    std::optional<SqlTransaction> transaction;
    try {
        const uint32_t created = static_cast<uint32_t>(getUnixTimeStampOfDB());  // network order
        const unsigned short userId = static_cast<unsigned short>(client.connectedUser.getUserID());
        // Whatever ids the message carries for the two system sites are overwritten, in network
        // order like the other wire fields.
        sites.mainSite.site.regionId = htons(kMainSiteId);
        sites.secondarySite.site.regionId = htons(kSecondarySiteId);
        // The core record, the extension and the version row all get this one timestamp, already
        // in wire order, so no htonl is applied.
        params.creationTime = created;
        ext.creationTime = created;

        const bool install = msg.header.MsgID == kInstallMsgId;
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        // Must follow the start of the transaction: the row lock lasts until the transaction ends,
        // and without one it would be released as soon as the statement finished.
        lockSystemParamsStore();

        // The name is checked under the store lock, inside the transaction that
        // writes it: no other store can take the name in between.
        const std::string name = fieldText(ext.versionName, sizeof(ext.versionName));
        query.reset();
        // The escape manipulator acts on the next streamed item, the name, so a quote inside it
        // cannot end the string literal.
        query << "select sys_params_version from system_parameters_versions where version_name=\"" << mysqlpp::escape
              << name << "\"";
        // A version being replaced may keep its own name, so its row is left out of the search. A
        // new version has no row to leave out.
        if (!install) query << " and sys_params_version!=" << ntohs(params.versionId);
        query << ";";
        if (!runStored(query).empty()) {
            TRACE_LOG(21, "SqlFunctiond::insertSystemParametersIntoTheDataBase ERROR_DUPLICATE_VERSION_NAME");
            return ERROR_DUPLICATE_VERSION_NAME;
        }

        unsigned short id = 0;
        // The id given to a new version can be that of a stored inactive one that is to be
        // overwritten. The deletes below clear it in that case.
        if (install) {
            const int next = getNextSystemParamsVerId(client);
            if (next < 0) {
                TRACE_LOG(21, "SqlFunctiond::insertSystemParametersIntoTheDataBase no version id available");
                return ERROR_NO_FREE_VERSION_ID;
            }
            id = static_cast<unsigned short>(next);
        } else {
            id = ntohs(params.versionId);
        }
        // Has to wait until the id is known. An unnamed version stored under id 7 is named "7",
        // and the name goes back to the caller in the message.
        if (name.empty()) std::snprintf(ext.versionName, sizeof(ext.versionName), "%d", static_cast<int>(id));
        TRACE_LOG(25, "SqlFunctiond:: the ID to insert is {%d}", static_cast<int>(id));

        // The tables are cleared for new versions as well as replacements, since a reused id may
        // still have rows. From here on the id is in host order, as the delete and insert methods
        // stream it directly.
        deleteVersionByVersion(id);
        deleteWexlSystemSitesByVersion(id);
        deleteSystemSessionParamByVersion(id);
        deleteSystemSipTimerByVersion(id);
        deleteSystemFeldrund(id);

        // The first nonzero result stops the chain: each later insert runs only while result is
        // still 0.
        int result = insertSipTimerInfoToDB(params.sipTimerInfo, id);
        // The position in this array sets the session type: index 0 is stored as type 1 and index
        // 4 as type 5, the one entry that comes from the extension.
        const SessionParam* const sessions[] = {&params.defaultSessionParam.intercomCall,
                                                &params.defaultSessionParam.radioCall,
                                                &params.defaultSessionParam.conferenceCall, &params.sessionType4,
                                                &ext.sessionType5};
        for (int type = 1; result == 0 && type <= 5; ++type) result = insertSessionParamsToDB(*sessions[type - 1], type, id);
        if (result == 0) result = insertWexlRegionSitesToDB(sites.mainSite.site, ext.mainSystemSiteDns.dnsName, id);
        if (result == 0)
            result = insertWexlRegionSitesToDB(sites.secondarySite.site, ext.secondarySystemSiteDns.dnsName, id);
        // The main and secondary entries feed two tables: their inner site part went to the system
        // sites above, and the whole entry goes to the server sites here, with a different DNS
        // name.
        if (result == 0) result = insertFeldrundSitesToDB(sites.mainSite, ext.firstServerSiteDns.dnsName, id);
        if (result == 0) result = insertFeldrundSitesToDB(sites.secondarySite, ext.secondServerSiteDns.dnsName, id);
        if (result == 0) {
            const int sntpFlag = (sites.flags & kSntpFlagBit) ? 1 : 0;
            // This inner block exists to turn a duplicate key into a return code. Other errors are
            // thrown again and reach the outer catch block.
            try {
                result = insertSystemParametersVersionsToDB(id, userId, created, params.qosParam, ext, sntpFlag);
            } catch (const Cerror& e) {
                // The version's own row was deleted above, so the only key left
                // to collide is the name: a name given by the id in decimal.
                if (!dberr::isDuplicateKey(static_cast<unsigned int>(e.getCode()))) throw;
                TRACE_LOG(21, "SqlFunctiond::insertSystemParametersIntoTheDataBase ERROR_DUPLICATE_VERSION_NAME");
                return ERROR_DUPLICATE_VERSION_NAME;
            }
        }
        // Leaving without a commit also undoes the deletes, so a version that was to be replaced
        // remains as it was.
        if (result != 0) {
            TRACE_LOG(25, "SqlFunctiond:: error{%d} in inserting system parameters", result);
            return result;
        }

        // The message's count was checked on arrival; the array bounds it again.
        const unsigned int regions = std::min<unsigned int>(ntohs(sites.regionsNum), MAX_REGIONAL_SITES);
        // A site and its DNS name live in two separate arrays and belong together by index. Two
        // regional sites with the same id make the second insert fail and end the whole store.
        for (unsigned int i = 0; i < regions; ++i) {
            result = insertWexlRegionSitesToDB(sites.regionalSites[i], ext.regionalSiteDns[i].dnsName, id);
            if (result != 0) {
                TRACE_LOG(25, "SqlFunctiond:: insertWexlRegionSitesToDB error {%d}", result);
                return result;
            }
        }

        // Makes the new version visible and releases the store lock, letting a waiting store go
        // on.
        transaction->commit();

        // Set only after the commit, so the message never carries a newly assigned id for a
        // version that was not stored.
        params.versionId = htons(id);
        params.creationTime = created;
        // The time is formatted only when this trace level is on. ctime_r needs at least 26 bytes,
        // which the 32-byte buffer covers.
        if (printingArray[25]) {
            const time_t seconds = static_cast<time_t>(ntohl(created));
            char when[32] = {};
            ctime_r(&seconds, when);
            TRACE_LOG(25, "SqlFunctiond:: time of installation is {%s},{%d}, for id {%d}", when,
                      static_cast<int>(ntohl(created)), static_cast<int>(id));
        }
        TRACE_LOG(20, "SqlFunctiond::insertSystemParametersIntoTheDataBase end");
        return 0;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// Takes the version in host order, unlike the fill methods, and hands back the name of the removed
// version. Removing an unknown version returns 0 with an empty name. Errors are logged and
// returned as a code, not thrown.
int SqlFunctiond::RemoveSysParamsFromDB(unsigned short version, char* name)
{
    TRACE_LOG(20, "SqlFunctiond::RemoveSysParamsFromDB begin");
    // Done before anything can fail, so the caller has a valid string on every path.
    name[0] = '\0';
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        // The name has to be read before the deletes, because its row is the first to go.
        query << "select version_name from system_parameters_versions where sys_params_version=" << version << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (!rows.empty()) copyColumnText(name, kVersionNameSize, rows[0].at(0));

        deleteVersionByVersion(version);
        deleteWexlSystemSitesByVersion(version);
        deleteSystemSessionParamByVersion(version);
        deleteSystemSipTimerByVersion(version);
        deleteSystemFeldrund(version);

        transaction->commit();
        return 0;
    } catch (...) {
        // The transaction is still uncommitted here and is destroyed on return, which undoes any
        // deletes already made.
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// The five deletes differ only in their name and table.
#define DELETE_BY_VERSION(METHOD, TABLE)                                                       \
    int SqlFunctiond::METHOD(unsigned short version)                                           \
    {                                                                                          \
        TRACE_LOG(20, "SqlFunctiond::" #METHOD " begin");                                      \
        try {                                                                                  \
            mysqlpp::Query query = newQuery();                                       \
            query << "delete from " TABLE " where sys_params_version = " << version << ";";    \
            runStored(query);                                                                  \
            const int deleted = static_cast<int>(query.affected_rows());                       \
            TRACE_LOG(20, "SqlFunctiond::" #METHOD " end");                                    \
            return deleted;                                                                    \
        } catch (...) {                                                                        \
            translateException(__LINE__);                                                      \
        }                                                                                      \
    }

// Each generated method takes the version in host order and returns the number of deleted rows,
// where 0 is not an error. None of them commits, so inside an open transaction the deletes stand
// or fall with it. The table name is pasted into the statement as a literal and must be a string
// constant.
DELETE_BY_VERSION(deleteVersionByVersion, "system_parameters_versions")
DELETE_BY_VERSION(deleteWexlSystemSitesByVersion, "wexl_system_sites")
DELETE_BY_VERSION(deleteSystemSessionParamByVersion, "system_session_parm")
DELETE_BY_VERSION(deleteSystemSipTimerByVersion, "system_sip_timer")
DELETE_BY_VERSION(deleteSystemFeldrund, "omc_server_sites")
#undef DELETE_BY_VERSION
