// The active releases as the active-system information shows them, and the
// filling of that message from the release, key, language-pack and
// system-parameters areas.
#include <arpa/inet.h>

#include <cstring>

#include "SqlFunctiond.h"
#include "log.h"
#include "msgActiveSysInfo.h"
#include "msgKeys.h"

namespace {

constexpr int ERROR_UNKNOWN_VERSION = -87;
constexpr int kActiveRelease = 1;

}  // namespace

int SqlFunctiond::GetActiveVersion(SwReleaseInfo& release, const char* table)
{
    TRACE_LOG(20, "SqlFunctiond::GetActiveVersion begin");
    try {
        const char* releases = releaseTable(table);
        mysqlpp::Query query = newQuery();
        // A zero load date has no Unix time (NULL): it reads as 0.
        query << "select version_name, ifnull(unix_timestamp(load_date),0) from " << releases
              << " where version_type=" << kActiveRelease << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::GetActiveVersion error - ERROR_UNKNOWN_VERSION - no versions in database");
            release.result = ERROR_UNKNOWN_VERSION;
            return ERROR_UNKNOWN_VERSION;
        }
        const mysqlpp::Row& row = rows[0];
        // Stored names may be longer than the field: cut to 19 and terminated.
        copyColumnText(release.name, sizeof(release.name), row.at(0));
        release.loadTime = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(1))));
        release.result = 0;
        TRACE_LOG(20, "SqlFunctiond::GetActiveVersion end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

namespace {

// The message lays a release section out field by field (its dump reads the
// fields by name); the record is copied in whole.
void putRelease(const SwReleaseInfo& release, char (&name)[20], uint32_t& loadTime, int8_t& result)
{
    static_assert(sizeof(name) == sizeof(release.name), "release name field");
    std::memcpy(name, release.name, sizeof(name));
    loadTime = release.loadTime;
    result = release.result;
}

}  // namespace

int SqlFunctiond::FillActiveReleaseInfoMsg(ActiveSysInfoMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::FillActiveReleaseInfoMsg begin");
    // Each section is read into a cleared record, so a missing release or key
    // sends zeros beside its result, never what the buffer held before.
    AudioKeyInfo key{};
    GetAudioEncKeyInfo(key);
    msg.audioKeyId = key.keyId;
    msg.useEncryptionFlag = static_cast<int8_t>(key.useEncryption);
    msg.audioKeyInstallDate = key.installDate;
    msg.audioKeyStatus = key.status;

    SwReleaseInfo gu{};
    GetActiveVersion(gu, "wexl_versions");
    putRelease(gu, msg.releaseName, msg.releaseDate, msg.releaseResult);

    SwReleaseInfo da{};
    GetActiveVersion(da, "wexl_da_versions");
    putRelease(da, msg.daReleaseName, msg.daReleaseDate, msg.daReleaseResult);

    fillOMCLanguagePacksFileInfo(msg.languagePackInfo);
    GetActiveSystemParamsVersion(msg);
    TRACE_LOG(20, "SqlFunctiond::FillActiveReleaseInfoMsg end");
    return 0;
}
