// The active releases as the active-system information shows them, and the
// filling of that message from the release, key, language-pack and
// system-parameters areas.
#include <arpa/inet.h>

#include <cstddef>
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
// fields by name) exactly as the record is laid out: the record is copied in
// whole (the fields are packed and unaligned, so no reference binds to them).
void putRelease(const SwReleaseInfo& release, char* section)
{
    std::memcpy(section, &release, sizeof(release));
}
static_assert(offsetof(ActiveSysInfoMsg, releaseDate) - offsetof(ActiveSysInfoMsg, releaseName) ==
                  offsetof(SwReleaseInfo, loadTime),
              "release section");
static_assert(offsetof(ActiveSysInfoMsg, releaseResult) - offsetof(ActiveSysInfoMsg, releaseName) ==
                  offsetof(SwReleaseInfo, result),
              "release section");
static_assert(offsetof(ActiveSysInfoMsg, daReleaseResult) - offsetof(ActiveSysInfoMsg, daReleaseName) ==
                  offsetof(SwReleaseInfo, result),
              "release section");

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
    putRelease(gu, msg.releaseName);

    SwReleaseInfo da{};
    GetActiveVersion(da, "wexl_da_versions");
    putRelease(da, msg.daReleaseName);

    fillOMCLanguagePacksFileInfo(msg.languagePackInfo);
    GetActiveSystemParamsVersion(msg);
    TRACE_LOG(20, "SqlFunctiond::FillActiveReleaseInfoMsg end");
    return 0;
}
