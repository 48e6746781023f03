// The configuration a software-only dispatch position receives when its user
// logs in: user, position name and place, groups, the active system parameters
// and the user's audio and network profile (created at the first login).
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgLogin.h"
#include "serverRole.h"
#include "sharedHelpers.h"

namespace {

// What a user without a profile row gets; the table's column defaults are the same.
constexpr uint16_t kDefaultWanJitter = 100;
// These values are in host order; the 16-bit ones go through htons when they are stored in the
// record.
constexpr uint16_t kDefaultLanJitter = 50;
constexpr uint8_t kDefaultWsBsi = 0;
constexpr uint8_t kDefaultAudioRecognitionMode = 1;
constexpr uint16_t kDefaultVoiceThreshold = 40;
constexpr uint16_t kDefaultSilenceMs = 1000;
constexpr uint8_t kDefaultMicOn = 0;
constexpr uint8_t kDefaultStandalone = 0;
constexpr uint8_t kDefaultConnectThroughOmc = 1;
constexpr uint8_t kDefaultConnectThroughSip = 1;

// Both helpers cut the value to the target width without a range check: 65536 becomes 0 in toU16,
// and 256 becomes 0 in toU8.
uint16_t toU16(const mysqlpp::String& value) { return static_cast<uint16_t>(static_cast<unsigned long>(value)); }
uint8_t toU8(const mysqlpp::String& value) { return static_cast<uint8_t>(static_cast<unsigned long>(value)); }

}  // namespace

// Fills the record section by section. A user, place or groups query without rows leaves its
// fields as the caller passed them, so the record should arrive initialised. Integers wider than a
// byte that are set here from the database or the arguments are stored in network order. An
// exception is only logged: the sections before it are filled, the later ones are not, and the
// caller gets no sign of it.
void SqlFunctiond::checkAndUpdateSWUserProfile(sSWOnlyDispatchModifyParameters& params, unsigned int userId,
                                               unsigned short positionId)
{
    TRACE_LOG(20, "SqlFunctiond::checkAndUpdateSWUserProfile begin");
    try {
        mysqlpp::Query user = newQuery();
        // The type goes out one lower than it is stored, so a stored 1 is sent as 0.
        user << "select user_name,user_type-1,ptt_priority from user where user_id=" << userId << ";";
        mysqlpp::StoreQueryResult users = runStored(user);
        if (!users.empty()) {
            // Built from pointer and length, then printed through "%s", so a percent sign in the
            // name stays plain text. snprintf cuts a long name to the field and always terminates
            // it.
            const std::string name(users[0].at(0).data(), users[0].at(0).length());
            snprintf(params.userName, sizeof(params.userName), "%s", name.c_str());
            params.userType = toU8(users[0].at(1));
            params.pttPriority = toU8(users[0].at(2));
        }

        params.alwaysOne = 1;
        // Set before the place query, because positionName is built from this field further down.
        params.positionId = htons(positionId);
        params.positionIdAgain = htons(positionId);

        // Read without a lock, as every reader of the active parameters does.
        std::memcpy(&params.systemParameters, &m_commonData->systemParameters, sizeof(params.systemParameters));
        // Both parameter blocks are copied byte for byte, so they go out in whatever byte order
        // m_commonData holds them; no conversion is applied here.
        std::memcpy(&params.systemParamsExtension, &m_commonData->systemParamsExtension,
                    sizeof(params.systemParamsExtension));

        mysqlpp::Query location = newQuery();
        // The left joins keep the row when part of the hierarchy is missing, and ifnull then
        // supplies 0 or an empty name: a place without a county gives county, region and state 0.
        // Only a user without a user_info row gets no place at all.
        location << "select ifnull(psap.psap_id,0), ifnull(psap.psap_name,''), ifnull(psap.county_id,0), "
                    "ifnull(county.region_id,0), ifnull(region.state_id,0), user_info.organization_id, "
                    "ifnull(psap.latitude,0), ifnull(psap.longitude,0) from user_info left join psap on "
                    "user_info.psap_id=psap.psap_id left join county on psap.county_id=county.county_id left join "
                    "region on county.region_id=region.region_id where user_info.user_id="
                 << userId << ";";
        mysqlpp::StoreQueryResult places = runStored(location);
        if (!places.empty()) {
            const mysqlpp::Row& row = places[0];
            // This text and the stored position id make up positionName. On a little-endian host
            // position 4097 (0x1001) is stored as 0x0110, so its name ends in 272.
            const std::string psapName(row.at(1).data(), row.at(1).length());
            // The number in the name is the position id as the record carries
            // it (big-endian) read as a host number, as the positions expect.
            snprintf(params.positionName, sizeof(params.positionName), "MB-%s-%d", psapName.c_str(),
                     static_cast<int>(params.positionId));
            vex_strlcpy(params.psapName, psapName.c_str(), sizeof(params.psapName));
            params.countyId = htons(toU16(row.at(2)));
            params.regionId = htons(toU16(row.at(3)));
            params.stateId = htons(toU16(row.at(4)));
            params.orgId = htons(toU16(row.at(5)));
            const double latitude = static_cast<double>(row.at(6));
            const double longitude = static_cast<double>(row.at(7));
            // The coordinates are copied as raw host-order doubles, unlike the ids around them.
            // The size is that of the local double, so the record's fields must be just as wide.
            std::memcpy(&params.latitude, &latitude, sizeof(latitude));
            std::memcpy(&params.longitude, &longitude, sizeof(longitude));
        }

        mysqlpp::Query groups = newQuery();
        groups << "select group_id from user_groups where user_id=" << userId << ";";
        mysqlpp::StoreQueryResult groupRows = runStored(groups);
        // Without any group both the count and the array stay untouched.
        if (!groupRows.empty()) {
            // The array holds 20 ids; the count never names more than it holds.
            const size_t count = std::min<size_t>(groupRows.num_rows(), MAX_USER_GROUPS_ON_POSITION);
            for (size_t i = 0; i < count; ++i)
                params.groupIds[i] = htonl(static_cast<uint32_t>(static_cast<unsigned long>(groupRows[i].at(0))));
            // Slots past the count are not cleared, so a reader must go by groupCount. With 25
            // groups in the table the count is 20 and the last 5 rows returned are dropped.
            params.groupCount = htonl(static_cast<uint32_t>(count));
        }

        params.alwaysZero = 0;

        mysqlpp::Query profile = newQuery();
        // The values are read by position further down, so a column added or moved here means
        // renumbering the row.at calls as well.
        profile << "select db_version, db_revision, ifnull(unix_timestamp(db_last_modified),0), wan_jitter, "
                   "lan_jitter, ws_bsi, ws_audio_recognition_mode, voice_threshold, silence_ms, mic_on_flag, "
                   "standalone_mode, connect_through_omc, connect_through_sip from sw_only_user_profile where "
                   "user_id="
                << userId << ";";
        mysqlpp::StoreQueryResult profiles = runStored(profile);
        if (!profiles.empty()) {
            const mysqlpp::Row& row = profiles[0];
            params.dbVersion = htons(toU16(row.at(0)));
            params.dbRevision = htons(toU16(row.at(1)));
            params.dbLastModified = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
            params.wanJitter = htons(toU16(row.at(3)));
            params.lanJitter = htons(toU16(row.at(4)));
            params.wsBsi = toU8(row.at(5));
            params.audioRecognitionMode = toU8(row.at(6));
            params.voiceThreshold = htons(toU16(row.at(7)));
            params.silenceMs = htons(toU16(row.at(8)));
            params.micOnFlag = toU8(row.at(9));
            params.standaloneMode = toU8(row.at(10));
            params.connectThroughOmc = toU8(row.at(11));
            params.connectThroughSip = toU8(row.at(12));
        } else {
            // Zero is the same in both byte orders, so the two version fields need no htons.
            params.dbVersion = 0;
            params.dbRevision = 0;
            // The record gets this process's clock while the new row gets the database's now(), so
            // the next login can report a slightly different time for the same profile.
            params.dbLastModified = htonl(GetTheTime());
            params.wanJitter = htons(kDefaultWanJitter);
            params.lanJitter = htons(kDefaultLanJitter);
            params.wsBsi = kDefaultWsBsi;
            params.audioRecognitionMode = kDefaultAudioRecognitionMode;
            params.voiceThreshold = htons(kDefaultVoiceThreshold);
            params.silenceMs = htons(kDefaultSilenceMs);
            params.micOnFlag = kDefaultMicOn;
            params.standaloneMode = kDefaultStandalone;
            params.connectThroughOmc = kDefaultConnectThroughOmc;
            params.connectThroughSip = kDefaultConnectThroughSip;
            mysqlpp::Query insert = newQuery();
            // Only the user, the versions and the time are named; the remaining columns take the
            // table's defaults. Those must stay equal to the constants above, or the second login
            // would deliver other settings than the first.
            insert << "insert into sw_only_user_profile set user_id=" << userId << ", db_version=" << 0
                   << ", db_revision=" << 0 << ", db_last_modified=now();";
            // Runs after the record is complete, so a failing insert costs this login nothing: the
            // position still gets the defaults, and the next login finds no row and tries again.
            runStored(insert);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::checkAndUpdateSWUserProfile end");
}
