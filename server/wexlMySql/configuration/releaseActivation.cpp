// Activation of a release (three generations rotate) and the per-card rows
// of loaded dispatch-application releases and system-parameters versions.
#include <arpa/inet.h>

#include <string>

#include "SqlFunctiond.h"
#include "log.h"
#include "msgReleaseList.h"

namespace {

// Makes one release Active by rotating the version_type column, and records on card rows what a
// card reported as loaded. The activation runs as a single transaction: look up and lock the row,
// demote the other generations, promote the release, commit. The two card updates are single
// statements that run only for a result of 0 and take the card id from the message in network byte
// order. Failures that surface as exceptions go through the translate helpers.
constexpr int ERROR_UNKNOWN_VERSION = -87;
constexpr int kActive = 1;
constexpr int kStandby = 2;
constexpr int kRegular = 3;

}  // namespace

// Returns 0 when the release is Active afterwards, including when it already was, and -87 when the
// table has no such name. With A Active, B Standby and C Regular, activating C leaves C Active, A
// Standby and B Regular.
int SqlFunctiond::setWEXLVersionActive(const char* name, const char* table)
{
    TRACE_LOG(20, "SqlFunctiond::setWEXLVersionActive begin");
    const std::string release = name != nullptr ? name : "";
    const char* releases = nullptr;
    try {
        releases = releaseTable(table);
    } catch (...) {
        translateException(__LINE__);
    }
    // Declared outside the try so that it still exists while the handler runs; an uncommitted
    // transaction is rolled back only when it is destroyed.
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        query << "select version_type+0 from " << releases << " where version_name = " << mysqlpp::quote << release
              << " for update;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            transaction.reset();
            TRACE_LOG(21, "SqlFunctiond:: couldnt update the new version error");
            return ERROR_UNKNOWN_VERSION;
        }
        // Activating the Active release again keeps the Standby as it is.
        if (static_cast<long>(rows[0].at(0)) == kActive) {
            transaction.reset();
            TRACE_LOG(25, "SqlFunctiond:: wexl version: {%s} is already active", release.c_str());
            return 0;
        }
        // Standby has to be emptied before Active moves into it: the other way round, this update
        // would also turn the old Active into Regular. A target that was itself Standby passes
        // through Regular here and is promoted by name below.
        query.reset();
        query << "update " << releases << " set version_type = " << kRegular << " where version_type = " << kStandby
              << ";";
        runStored(query);
        query.reset();
        query << "update " << releases << " set version_type = " << kStandby << " where version_type = " << kActive
              << ";";
        runStored(query);
        query.reset();
        query << "update " << releases << " set version_type = " << kActive << " where version_name = "
              << mysqlpp::quote << release << ";";
        runStored(query);
        transaction->commit();
        TRACE_LOG(25, "SqlFunctiond:: wexl version: {%s} was activated", release.c_str());
        TRACE_LOG(20, "SqlFunctiond::setWEXLVersionActive end");
        return 0;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// A nonzero result leaves the row alone and still returns 0. The name must point at 20 readable
// bytes, as the array bound in the parameter is not enforced.
int SqlFunctiond::UpdateWexlCardDAVersionsTableWithSWVersion(const WEXLGuReleaseLoadDetails& details,
                                                             const char name[20])
{
    TRACE_LOG(20, "SqlFunctiond::UpdateWexlCardDAVersionsTableWithSWVersion begin");
    try {
        const int8_t result = details.result;
        if (result == 0) {
            const uint16_t cardId = ntohs(details.guId);
            const std::string release = fieldText(name, 20);
            mysqlpp::Query query = newQuery();
            // The install date is the release's own load date; without a matching release row the
            // subquery gives NULL.
            query << "update wexl_card_versions set sw_da_ver_name=" << mysqlpp::quote << release
                  << ", sw_da_ver_install_date=(select load_date from wexl_da_versions where version_name="
                  << mysqlpp::quote << release << ") where card_id=" << cardId << ";";
            runStored(query);
        }
        TRACE_LOG(20, "SqlFunctiond::UpdateWexlCardDAVersionsTableWithSWVersion end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::UpdateWexlCardVersionsTableWithSysParams(const WEXLGuSystemParamsLoadDetails* details,
                                                           unsigned long count, uint16_t paramsVersionId)
{
    TRACE_LOG(20, "SqlFunctiond::UpdateWexlCardVersionsTableWithSysParams begin");
    try {
        // Acts on exactly one successful entry; the null test must come first because details[0]
        // is read after it.
        if (details != nullptr && count == 1 && details[0].result == 0) {
            const uint16_t cardId = ntohs(details[0].guId);
            mysqlpp::Query query = newQuery();
            query << "update wexl_card_versions set system_parms_key_id=" << paramsVersionId
                  << ", system_parms_install_date=NOW() where card_id=" << cardId << ";";
            runStored(query);
        }
        TRACE_LOG(20, "SqlFunctiond::UpdateWexlCardVersionsTableWithSysParams end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
