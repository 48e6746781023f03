// What each gateway card has installed (wexl_card_versions): the row written
// from registration reports and device additions, the release and the
// acknowledged audio key.
#include <arpa/inet.h>

#include <string>

#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgReleaseList.h"

namespace {

// Whether a stored time (Unix seconds, absent for NULL) is what
// ifnull(FROM_UNIXTIME(seconds),now()) writes: only a time FROM_UNIXTIME
// gives a date for can be, the current time never is.
bool storedAsTime(const std::optional<unsigned long>& stored, uint32_t seconds)
{
    constexpr uint32_t kLastDate = 0x7fffffffu;
    return stored.has_value() && seconds <= kLastDate && *stored == seconds;
}

}  // namespace

int SqlFunctiond::insertWexlCardVersionsIntoDB(int cardId, int audioKeyId, int paramsVersionId,
                                               const char* releaseName, uint32_t releaseInstallTime,
                                               uint32_t paramsInstallTime, const CardRegistrationRows* known)
{
    TRACE_LOG(20, "SqlFunctiond::insertWexlCardVersionsIntoDB begin");
    const std::string release = releaseName != nullptr ? releaseName : "";
    if (known != nullptr && known->versionsFound && known->audioKeyId == audioKeyId &&
        known->paramsVersionId == paramsVersionId && known->releaseName == release &&
        storedAsTime(known->releaseInstallTime, releaseInstallTime) &&
        storedAsTime(known->paramsInstallTime, paramsInstallTime)) {
        TRACE_LOG(20, "SqlFunctiond::insertWexlCardVersionsIntoDB end");
        return 0;
    }
    try {
        // The first report's row falls back to the current time where
        // FROM_UNIXTIME gives no date (times past 2^31-1); a later report
        // stores such a time as unknown (NULL).
        mysqlpp::Query insert = newQuery();
        insert << "insert into wexl_card_versions set card_id = " << cardId << ", audio_enc_key_id =" << audioKeyId
               << ", system_parms_key_id  = " << paramsVersionId << ", sw_ver_name = \"" << mysqlpp::escape << release
               << "\", sw_ver_install_date = ifnull(FROM_UNIXTIME(" << releaseInstallTime
               << "),now()), system_parms_install_date = ifnull(FROM_UNIXTIME(" << paramsInstallTime << "),now()) ;";
        // A row read earlier in the caller's transaction is updated at once.
        bool inserted = false;
        if (known == nullptr || !known->versionsFound) {
            try {
                runStored(insert);
                inserted = true;
            } catch (const mysqlpp::BadQuery&) {
                if (!dberr::isDuplicateKey(connection().errnum())) throw;
            }
        }
        if (!inserted) {
            mysqlpp::Query update = newQuery();
            update << "update wexl_card_versions set audio_enc_key_id = " << audioKeyId
                   << ", system_parms_key_id  = " << paramsVersionId << ", sw_ver_name = \"" << mysqlpp::escape
                   << release << "\", sw_ver_install_date = FROM_UNIXTIME(" << releaseInstallTime
                   << "), system_parms_install_date = FROM_UNIXTIME(" << paramsInstallTime
                   << ") where card_id = " << cardId << ";";
            runStored(update);
        }
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::insertWexlCardVersionsIntoDB end");
    return 0;
}

int SqlFunctiond::UpdateWexlCardVersionsTableWithSWVersion(uint16_t cardId, const char releaseName[20])
{
    TRACE_LOG(20, "SqlFunctiond::UpdateWexlCardVersionsTableWithSWVersion begin");
    try {
        const std::string release = fieldText(releaseName, 20);
        mysqlpp::Query query = newQuery();
        query << "update wexl_card_versions set sw_ver_name=\"" << mysqlpp::escape << release
              << "\", sw_ver_install_date=(select load_date from wexl_versions where version_name=\""
              << mysqlpp::escape << release << "\") where card_id=" << cardId << ";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::UpdateWexlCardVersionsTableWithSWVersion end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::UpdateWexlCardVersionsTableWithAudioKey(const WEXLGuReleaseLoadDetails* entries, uint32_t count,
                                                          int keyId)
{
    TRACE_LOG(20, "SqlFunctiond::UpdateWexlCardVersionsTableWithAudioKey begin");
    try {
        if (entries != nullptr && count == 1 && entries[0].result == 0) {
            const uint16_t cardId = ntohs(entries[0].guId);
            mysqlpp::Query query = newQuery();
            query << "update wexl_card_versions set audio_enc_key_id=" << keyId << " where card_id=" << cardId << ";";
            runStored(query);
        }
        TRACE_LOG(20, "SqlFunctiond::UpdateWexlCardVersionsTableWithAudioKey end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
