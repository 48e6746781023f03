// What each gateway card has installed (wexl_card_versions): the row written
// from registration reports and device additions, the release and the
// acknowledged audio key.
#include <arpa/inet.h>

#include <string>

#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgReleaseList.h"

// Keeps one row per card in wexl_card_versions. The first method inserts the row and, when the
// card already has one, overwrites the same columns by card_id. The other two only update, so for
// a card without a row they change nothing and still return 0. Failures part ways too: the first
// method logs them and returns 0, while the others hand them to translateException. Card ids go
// into the SQL in host order.
int SqlFunctiond::insertWexlCardVersionsIntoDB(int cardId, int audioKeyId, int paramsVersionId,
                                               const char* releaseName, uint32_t releaseInstallTime,
                                               uint32_t paramsInstallTime)
{
    TRACE_LOG(20, "SqlFunctiond::insertWexlCardVersionsIntoDB begin");
    const std::string release = releaseName != nullptr ? releaseName : "";
    try {
        // Both statements fall back to the current time where FROM_UNIXTIME
        // gives no date (times past 2^31-1).
        mysqlpp::Query insert = newQuery();
        // The escape manipulator acts only on the item right after it and adds no quotes, so the
        // quotes around the release name are written by hand.
        insert << "insert into wexl_card_versions set card_id = " << cardId << ", audio_enc_key_id =" << audioKeyId
               << ", system_parms_key_id  = " << paramsVersionId << ", sw_ver_name = \"" << mysqlpp::escape << release
               << "\", sw_ver_install_date = ifnull(FROM_UNIXTIME(" << releaseInstallTime
               << "),now()), system_parms_install_date = ifnull(FROM_UNIXTIME(" << paramsInstallTime << "),now()) ;";
        try {
            runStored(insert);
        } catch (const mysqlpp::BadQuery&) {
            // The error number belongs to the last statement on the connection, so it is read
            // before the update runs. Any other query error goes on to the outer handler.
            if (!dberr::isDuplicateKey(connection().errnum())) throw;
            mysqlpp::Query update = newQuery();
            update << "update wexl_card_versions set audio_enc_key_id = " << audioKeyId
                   << ", system_parms_key_id  = " << paramsVersionId << ", sw_ver_name = \"" << mysqlpp::escape
                   << release << "\", sw_ver_install_date = ifnull(FROM_UNIXTIME(" << releaseInstallTime
                   << "),now()), system_parms_install_date = ifnull(FROM_UNIXTIME(" << paramsInstallTime
                   << "),now()) where card_id = " << cardId << ";";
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
        // An array parameter is really a pointer, so sizeof would give the pointer's size; the
        // field length of 20 has to be spelled out.
        const std::string release = fieldText(releaseName, 20);
        mysqlpp::Query query = newQuery();
        // The install date is the release's load_date in wexl_versions. A name with no row there
        // makes the subquery NULL, and more than one matching row makes the statement fail.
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
        // The key is recorded only for a report with exactly one entry whose result is 0. Anything
        // else returns 0 without touching the table, and the count is tested before the entry is
        // read.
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
