// The gateway configuration reconciler: a registering gateway's report
// against its card and resources in the database and in memory.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "CTargetConfigDetector.h"
#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "log.h"
#include "msgDevice.h"
#include "msgGatewayReport.h"
#include "msgNetworkTables.h"
#include "sharedHelpers.h"
#include "wexlCommon.h"
#include "wireAccess.h"

namespace {

// The report, whose fields are read here by their offsets.
using TargetConfig = TCP_TARGET_CONFIG_MSG;
// The card's location record: the PSAP name and the bytes after it.
constexpr size_t kLocation = offsetof(TargetConfig, psap_name);
// The PSAP name and the bytes after it must lie in the report exactly as in CardTerrLocationData,
// because locationOf copies both fields with one read. This check ties the start of the second
// field, the next one the combined length.
static_assert(offsetof(TargetConfig, locationRest) == kLocation + offsetof(CardTerrLocationData, countyID),
              "report location");
static_assert(sizeof(TargetConfig::psap_name) + sizeof(TargetConfig::locationRest) == sizeof(CardTerrLocationData),
              "report location");
// The session block is compared with memcmp and copied whole into the card, so its size must match
// the live structure.
static_assert(sizeof(TargetConfig::sessionParams) == sizeof(DefaultSessionParam), "report session parameters");
// resourceAt uses the size of its own record type as the stride through the report's records. A
// size difference would shift record 1 and those after it.
static_assert(sizeof(ResourceDetailsForOMC) == sizeof(TargetConfigResource), "report record");

// Carried by the Cerror thrown for an empty report, and printed in that alarm's text.
constexpr int ERROR_NO_RESOURCE_FOR_CARD = -85;
constexpr uint8_t kWorkStation = 1;
// Live resources of this type are exempt from deletion when a report leaves them out.
constexpr uint8_t kVoter = 9;
constexpr uint8_t kKrx40 = 6;
constexpr unsigned int kKrx40Radios = 4;
// Passed to the database calls that add or modify rows as the user making the change.
constexpr uint16_t kReconcilerUser = 1;

// The location message.
constexpr size_t kLocationMsgLen = 2971;
// Byte offsets within the location message. What SendChangeGULocationMsg leaves unwritten between
// them goes out as zero.
constexpr size_t kLocGroup = 24;
constexpr size_t kLocMessage = 25;
constexpr size_t kLocAllOnes = 38;
constexpr size_t kLocCardId = 42;
constexpr size_t kLocPassedValue = 44;
constexpr size_t kLocPsapId = 48;
constexpr size_t kLocLocation = 58;
constexpr size_t kLocWithSysParams = 102;
constexpr size_t kLocSysParams = 103;
constexpr size_t kLocSiteData = 2935;
// Pins SystemParameters to 2349 - 103 = 2246 bytes, so a change to that structure stops the build
// instead of altering the message layout.
static_assert(kLocSysParams + sizeof(SystemParameters) == 2349, "location message");
// Pins the DNS entry to 2971 - 2935 = 36 bytes and makes it the last field of the message.
static_assert(kLocSiteData + sizeof(DnsNameEntry) == kLocationMsgLen, "location message");

// Caps the reported count at MAX_RESOURCE_ON_BOARD, which bounds the loops over the records and
// the length readerOf computes. A count above the limit is cut, not rejected.
unsigned int resourceCount(const TargetConfig& report)
{
    // This reader covers just the part before the records. The full length depends on the count
    // being read here, so readerOf cannot be used yet.
    const wire::Reader fixed(&report, offsetof(TargetConfig, resources));
    return std::min<unsigned int>(fixed.u8(offsetof(TargetConfig, activeResourceNum)), MAX_RESOURCE_ON_BOARD);
}

// The report as its check saw it: the fixed part and the records it counts.
wire::Reader readerOf(const TargetConfig& report)
{
    // The length grows with the count: three records give the fixed part plus three record sizes.
    // Bytes of the structure past that point were not received and stay outside the reader.
    return wire::Reader(&report,
                        offsetof(TargetConfig, resources) + sizeof(TargetConfigResource) * resourceCount(report));
}

// Returns a copy of record i. The index must stay below resourceCount, which is where the reader
// ends.
ResourceDetailsForOMC resourceAt(const TargetConfig& report, unsigned int i)
{
    ResourceDetailsForOMC record;
    readerOf(report).record(offsetof(TargetConfig, resources), sizeof(record), i).copy(0, &record, sizeof(record));
    return record;
}

// Returns a copy, so the card check can correct the location while the received report stays as it
// was.
CardTerrLocationData locationOf(const TargetConfig& report)
{
    CardTerrLocationData location;
    readerOf(report).copy(kLocation, &location, sizeof(location));
    return location;
}

uint32_t now()
{
    return static_cast<uint32_t>(time(nullptr));
}

// Names used in the alarm texts.
std::string radioTypeName(unsigned int code)
{
    // The code wraps at 48 and indexes 30 to 47 have no name. Code 50 gives index 2 and "Radio
    // type 2", while code 35 gives an empty string.
    const unsigned int index = code % 48;
    return index < 30 ? "Radio type " + std::to_string(index) : std::string();
}

std::string radioInterfaceName(unsigned int code)
{
    // Codes from 128 up have no name. Lower ones wrap at 22, with 18 to 21 unnamed: 25 gives
    // "Interface 3" and 20 gives an empty string.
    if (code >= 128) return std::string();
    const unsigned int index = code % 22;
    return index < 18 ? "Interface " + std::to_string(index) : std::string();
}

// Takes the masked flag bit, not a 0 or 1, so 0x04 counts as set just as 1 would.
const char* duplexName(unsigned int set)
{
    return set ? "Full Duplex" : "Half Duplex";
}

const char* onOffUpper(unsigned int value)
{
    return value ? "ON" : "OFF";
}

const char* rfModeName(unsigned int value)
{
    return value ? "TRUNKED" : "CONVENTIONAL";
}

const char* audioRecognitionName(unsigned int code)
{
    static const char* const names[10] = {"Direct COR",  "VAD",         "Protocol Based", "TRC", "Free",
                                          "Tone Squelch", "STATUS_TONE", "STATUS_TONE_AND_VAD", "", ""};
    // The remainder keeps the index inside the table for every code: 13 reads entry 3, "TRC".
    // Entries 8 and 9 are empty strings so that they print as an empty name.
    return names[code % 10];
}

const char* pttModeName(unsigned int code)
{
    static const char* const names[4] = {"Direct", "Protocol Based", "TRC", "No PTT"};
    // The mask keeps the two low bits, matching the four entries: code 6 reads entry 2, "TRC".
    return names[code & 3];
}

const char* flagName(unsigned int set)
{
    return set ? "On" : "Off";
}

const char* resourceTypeName(unsigned int type)
{
    // Anything other than a workstation is printed as a radio, including the voter type.
    return type == kWorkStation ? "Workstation" : "Radio";
}

// Bits of the radio flags byte. CheckForRadioDetails masks the stored and the reported byte with
// the same bit to see whether a setting changed.
constexpr uint8_t kCellularBit = 0x01;
constexpr uint8_t kSmsBit = 0x02;
constexpr uint8_t kDuplexBit = 0x04;
constexpr uint8_t kSelectedCallBit = 0x10;
constexpr uint8_t kTsgBit = 0x40;
constexpr uint8_t kReceiveOnlyBit = 0x80;

}  // namespace

// Compares the live card and its resources with the report, then brings the database and memory
// into line with it. Returns 0 when the pass completes and -1 when a Cerror stops it. On both ways
// out "changed" tells whether something was altered, since updates made before an error remain in
// place.
int CTargetConfigDetector::DetectCardResUpdate(const ClientData& client, const TCP_TARGET_CONFIG_MSG& report,
                                               CardData& card, const char* regionName, bool& changed,
                                               bool storesConfiguration, const CardRegistrationRows* known)
{
    TRACE_LOG(50, "CTargetConfigDetector::DetectCardResUpdate begin");
    // The detector keeps its results in members, so alarms, counters and the deleted list from the
    // previous registration must be cleared before this one begins.
    initDetectedAlarmsMap();
    m_changed = false;
    changed = false;
    m_gatewayIp = client.clientIp;
    m_foreignRecords = 0;
    m_deletedResources.clear();
    setCurrentCard(&card);
    // Lives until the method ends, whether by the early return, the normal end or the catch block,
    // so the helpers that work through m_card run while it is held.
    const CurrentCardRelease release(*this);
    m_psapName = wire::fieldText(report.psap_name);
    // A null region name becomes an empty text. The bounded length scan stops at
    // MAX_ALARM_COMMENT_LEN, so a name without a terminator is not read beyond that.
    m_regionName =
        regionName != nullptr ? std::string(regionName, strnlen(regionName, MAX_ALARM_COMMENT_LEN)) : std::string();
    // The report with the location the card check corrects.
    // Only the records the report holds were received: copying the whole
    // structure read past the message.
    const wire::Reader in = readerOf(report);
    // Zeroed first, so the record slots beyond the reported count hold zeros after the partial
    // copy.
    TCP_TARGET_CONFIG_MSG corrected{};
    in.copy(0, &corrected, in.size());
    // Ids travel through this code in network byte order, as received. The host form is for the
    // alarm texts and for those database calls that take it.
    const uint16_t cardIdBe = report.cardId;
    const int cardIdHost = ntohs(cardIdBe);
    // Starts from the card's own time, so a report without records leaves lastModified as it is.
    uint32_t changeValue = card.lastModified;
    try {
        const unsigned int count = resourceCount(report);
        if (!storesConfiguration) {
            // Away from its confirmed address the card is held on its
            // connection, and nothing it reports is compared or stored: the
            // caller records the one alarm such a registration may leave.
            for (unsigned int i = 0; i < count; ++i) {
                ResourceMap::iterator where;
                const uint16_t resId = resourceAt(report, i).resourceUniqueId;
                // A resource held by another card is left alone here too. Only those already tied
                // to this card are marked attached.
                if (findResourceIter(m_commonData.resourceMap, resId, where, 1) && where->second.card == &card)
                    where->second.attached = 1;
            }
            UpdateCardState(client.socket, client.connectionId, &card);
            TRACE_LOG(50, "CTargetConfigDetector::DetectCardResUpdate end");
            return 0;
        }
        // An empty report is refused only while bit 0x01 of the flags is clear. With the bit set,
        // a gateway may register with no records, and the deletion step then treats its non-voter
        // resources as gone.
        if ((in.u8(offsetof(TargetConfig, flags)) & 0x01) == 0 && count == 0) {
            fillWEXLAlarm(30, cardIdBe, 0, 0, 0,
                          "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s> failed to register: GU with no resources (%d)",
                          m_cardName.c_str(), cardIdHost, m_psapName.c_str(), m_regionName.c_str(),
                          ERROR_NO_RESOURCE_FOR_CARD);
            // Caught at the end of this method, which reports the error and returns -1. Nothing in
            // the card or database has been compared or updated at this point.
            throw Cerror(ERROR_NO_RESOURCE_FOR_CARD, "No Resource For Card", __FILE__, __LINE__);
        }

        const uint32_t subnet = in.raw32(offsetof(TargetConfig, netMask)) & m_gatewayIp;
        card.netSubArea = subnet;
        // Must run before UpdateCardParams, which overwrites the old values that this comparison
        // and its alarm texts need.
        const int cardDiff = CheckCardParams(report);
        CardTerrLocationData location = locationOf(report);
        // The database check below may correct the location in place. The reported county and
        // region are kept so that a correction can be recognised afterwards.
        const uint16_t reportedCounty = location.countyID;
        const uint16_t reportedRegion = location.regionID;
        uint16_t psapId = 0;
        // Compared and stored in host order, as the live records hold times.
        const uint32_t cardResult = ntohl(m_database.checkModifyExistingWexlCardinDB(
            cardIdBe, in.u8(offsetof(TargetConfig, cardType)), m_gatewayIp, location, psapId, kReconcilerUser, subnet,
            known));
        // The card's row holds the reported PSAP and organization now.
        if (m_knownCard.has_value() && m_knownCard->cardId == cardIdBe) {
            // The cached row is in host order while psapId and the location are in network order,
            // hence the conversions.
            m_knownCard->psapId = ntohs(psapId);
            m_knownCard->organizationId = ntohs(location.organizationID);
        }
        // From here on "corrected" carries the location the database settled on. UpdateCardParams
        // and SendChangeGULocationMsg read it from there, while the later checks keep using the
        // report as received.
        wire::Writer(&corrected, sizeof(corrected)).bytes(kLocation, &location, sizeof(location));

        // Either source is enough: the database returned a modification time, or the live card
        // differed from the report.
        if (cardResult != 0 || cardDiff != 0) {
            UpdateCardParams(corrected, psapId);
            m_changed = true;
        }

        // The region is tested first because a wrong region also means the gateway needs that
        // region's system parameters. A wrong county alone needs just the location, so at most one
        // message is sent.
        if (location.regionID != reportedRegion) {
            char reportedName[64] = {};
            m_database.getRegionNameById(ntohs(reportedRegion), reportedName, sizeof(reportedName));
            fillWEXLAlarm(13, cardIdBe, 0, 1, 0, "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Region is <%s> should be <%s>",
                          m_cardName.c_str(), cardIdHost, m_psapName.c_str(), m_regionName.c_str(), reportedName,
                          m_regionName.c_str());
            SendChangeGULocationMsg(client.socket, corrected, psapId, 1);
            m_changed = true;
        } else if (location.countyID != reportedCounty) {
            SendChangeGULocationMsg(client.socket, corrected, psapId, 0);
            m_changed = true;
        }

        DefaultSessionParam session;
        in.copy(offsetof(TargetConfig, sessionParams), &session, sizeof(session));
        // A byte comparison over the whole block, so a change in a single byte replaces the live
        // copy and stores it again. An equal block causes no database write.
        if (std::memcmp(&session, &card.sessionParams, sizeof(session)) != 0) {
            card.sessionParams = session;
            m_database.insertCardSessionParams(cardIdBe, session);
        }

        // Counts reported radios that belong to this card, for the KRX40 limit below. Records
        // skipped as foreign do not reach the increment.
        unsigned int radios = 0;
        for (unsigned int i = 0; i < count; ++i) {
            const ResourceDetailsForOMC record = resourceAt(report, i);
            const uint16_t resId = record.resourceUniqueId;
            ResourceMap::iterator where;
            const bool live = findResourceIter(m_commonData.resourceMap, resId, where, 1);
            // A live resource without a card passes this test and is handled as this card's. One
            // owned by a different card is counted and skipped, so the report cannot change its
            // name, type or radio settings.
            if (live && where->second.card != nullptr && where->second.card != &card) {
                // A card speaks for its own resources only.
                ++m_foreignRecords;
                continue;
            }
            if (live) {
                where->second.attached = 1;
                const uint32_t result = CheckResParams(client, resId, where->second, record);
                changeValue = std::max(cardResult, result);
            } else {
                // Stores the resource and adds it to the live map, which is what lets the lookup
                // below find it.
                changeValue = DetectNewResources(client, resId, report, record);
                const std::string name = wire::fieldText(record.resourceName);
                fillWEXLAlarm(4, cardIdBe, resId, 2, 1,
                              "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:New resource <%s> was added",
                              m_cardName.c_str(), cardIdHost, m_psapName.c_str(), m_regionName.c_str(), name.c_str());
                m_changed = true;
            }
            // Looked up again because the iterator from the first search is of no use when the
            // resource was just added. If it is still not in the map, the rest of the work on this
            // record is skipped.
            if (!findResourceIter(m_commonData.resourceMap, resId, where, 0)) continue;
            ResRecExt& res = where->second;

            uint8_t exposure;
            if (record.resourceType == kWorkStation) {
                exposure = in.u8(offsetof(TargetConfig, workStationBsi));
            } else {
                // The low byte of the id, counted from 1, selects the bit. A low byte of 3 gives
                // bit 2, so a mask of 0x04 yields an exposure of 1 and a mask of 0x02 yields 0.
                const unsigned int bit = ((ntohs(resId) & 0xff) - 1u) & 15u;
                exposure = static_cast<uint8_t>((in.u8(offsetof(TargetConfig, radioBsiMask)) >> bit) & 1u);
                ++radios;
            }
            // The database is written only on a real change, so a repeated identical report costs
            // no update here.
            if (res.bsiEnabled != exposure) {
                res.bsiEnabled = exposure;
                res.lastModified = now();
                m_database.UpdateBSIExposedResources(resId, exposure);
            }
            // A time returned by the database takes precedence over the local clock value set just
            // above. Zero means there is no such time, and the existing stamp stays.
            if (changeValue != 0) res.lastModified = changeValue;
            if (res.card != nullptr) {
                // Read one byte short of the field and copied over a cleared buffer, so the stored
                // proxy name keeps its terminator. It is refreshed here, after CheckCardParams has
                // compared the old name.
                const std::string proxy =
                    in.text(offsetof(TargetConfig, regionProxyName), sizeof(res.card->proxyName) - 1);
                std::memset(res.card->proxyName, 0, sizeof(res.card->proxyName));
                std::memcpy(res.card->proxyName, proxy.data(), proxy.size());
            }
        }

        // The limit is reported, not enforced: a fifth radio raises the alarm, yet its record has
        // already been processed like the others.
        if (in.u8(offsetof(TargetConfig, cardType)) == kKrx40 && radios > kKrx40Radios)
            fillWEXLAlarm(136, cardIdBe, 0, 1, 0,
                          "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>: KRX40 with more then %d radio resources",
                          m_cardName.c_str(), cardIdHost, m_psapName.c_str(), m_regionName.c_str(), kKrx40Radios);

        UpdateCardState(client.socket, client.connectionId, &card);
        if (changeValue != 0) card.lastModified = changeValue;

        // Runs after the loop, so the resources added in this pass are already in place when the
        // card's list is compared with the report.
        DetectDeletedResources(report, card);
        CheckSystemParams(report, known);
        CheckAppVersions(report);
        CheckAudioEncryptionKey(report);
        // Reached only when no earlier step threw. After a Cerror the catch block sends the error
        // alarms instead.
        printDetectedAlarmsMap();
    } catch (const Cerror& error) {
        // Only Cerror is handled here; other exceptions leave the method. Database and memory
        // changes made before the throw are not undone, which is why "changed" is still filled
        // from m_changed.
        HandleCriticalCerror(&m_database, __FILE__, __LINE__, error);
        sendErrorAlarmMsgs(client, error.getCode(), &report, regionName);
        changed = m_changed;
        TRACE_LOG(50, "CTargetConfigDetector::DetectCardResUpdate end");
        return -1;
    }
    changed = m_changed;
    TRACE_LOG(50, "CTargetConfigDetector::DetectCardResUpdate end");
    return 0;
}

// Compares the live card with the report without modifying the card, and returns 1 if anything
// differs. It does not stop at the first difference, so one report can raise several alarms. The
// current card must be set, as the pointer is used without a null check.
int CTargetConfigDetector::CheckCardParams(const TCP_TARGET_CONFIG_MSG& report)
{
    CardData& card = *m_card;
    const wire::Reader in = readerOf(report);
    const int cardId = ntohs(report.cardId);
    int differs = 0;
    if (card.cardIp != m_gatewayIp) {
        raiseAddressMoved(report);
        differs = 1;
    }
    // A changed hardware type raises no alarm of its own, but it still makes the caller refresh
    // the live card.
    if (card.hwType != in.u8(offsetof(TargetConfig, cardType))) differs = 1;
    const std::string cardProxy = wire::fieldText(card.proxyName);
    const std::string reportProxy =
        in.text(offsetof(TargetConfig, regionProxyName), sizeof(TargetConfig::regionProxyName));
    if (cardProxy != reportProxy) {
        fillWEXLAlarm(18, report.cardId, 0, 1, 0,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Region proxy name was updated from <%s> to <%s>",
                      m_cardName.c_str(), cardId, m_psapName.c_str(), m_regionName.c_str(), cardProxy.c_str(),
                      reportProxy.c_str());
        differs = 1;
    }
    const CardTerrLocationData location = locationOf(report);
    // Both ids are in network order and can be compared directly. They are converted only for the
    // agency name lookup.
    if (card.territory.orgID != location.organizationID) {
        char oldName[64] = {};
        char newName[64] = {};
        m_database.getAgencyName(ntohs(card.territory.orgID), oldName, sizeof(oldName));
        m_database.getAgencyName(ntohs(location.organizationID), newName, sizeof(newName));
        fillWEXLAlarm(15, report.cardId, 0, 1, 0,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Agency was updated from <%s> to <%s>",
                      m_cardName.c_str(), cardId, m_psapName.c_str(), m_regionName.c_str(), oldName, newName);
        differs = 1;
    }
    const std::string cardPsap = wire::fieldText(card.psapName);
    // m_psapName was taken from this same report at the start of the pass, so this compares the
    // stored name with the reported one.
    if (cardPsap != m_psapName) {
        fillWEXLAlarm(12, report.cardId, 0, 1, 0,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:PSAP name was updated from <%s> to <%s>",
                      m_cardName.c_str(), cardId, m_psapName.c_str(), m_regionName.c_str(), cardPsap.c_str(),
                      m_psapName.c_str());
        differs = 1;
    }
    return differs;
}

// Shows the old and the new address, so it has to run while the card still holds the old one.
// UpdateCardParams replaces it later in the pass.
void CTargetConfigDetector::raiseAddressMoved(const TCP_TARGET_CONFIG_MSG& report)
{
    fillWEXLAlarm(17, report.cardId, 0, 1, 0,
                  "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:IP address was updated from <%s> to <%s>",
                  m_cardName.c_str(), ntohs(report.cardId), m_psapName.c_str(), m_regionName.c_str(),
                  dottedAddress(m_card->cardIp).c_str(), dottedAddress(m_gatewayIp).c_str());
}

// Copies the settled values into the live card. The caller passes the corrected report, so region,
// county and organization are those the database returned. The proxy name is not touched here, as
// the resource loop sets it.
void CTargetConfigDetector::UpdateCardParams(const TCP_TARGET_CONFIG_MSG& report, uint16_t psapId)
{
    CardData& card = *m_card;
    const CardTerrLocationData location = locationOf(report);
    card.cardIp = m_gatewayIp;
    card.cardId = report.cardId;
    card.hwType = readerOf(report).u8(offsetof(TargetConfig, cardType));
    card.territory.regionID = location.regionID;
    card.territory.countyID = location.countyID;
    // The PSAP name and the location bytes follow the PSAP id: they are rewritten only when the id
    // changes.
    if (card.territory.PSAPID != psapId) {
        card.territory.PSAPID = psapId;
        putStoredText(card.psapName, sizeof(card.psapName), report.psap_name, sizeof(report.psap_name));
        static_assert(sizeof(card.location) == sizeof(location.location), "location bytes");
        std::memcpy(&card.location, location.location, sizeof(location.location));
    }
    card.territory.orgID = location.organizationID;
}

// Builds the fixed-length message that tells a gateway its corrected location. With
// withSystemParams set to 1 it also carries the system parameters, narrowed to the gateway's
// region when that region is in the list.
void CTargetConfigDetector::SendChangeGULocationMsg(int socket, const TCP_TARGET_CONFIG_MSG& report, uint16_t psapId,
                                                    uint8_t withSystemParams)
{
    const wire::Reader in = readerOf(report);
    const CardTerrLocationData location = locationOf(report);
    // The message has its full length of 2971 bytes in both forms. Without system parameters,
    // their area and the site data go out as zeros.
    std::vector<uint8_t> message(kLocationMsgLen, 0);
    wire::Writer out(message.data(), message.size());
    WEXLCHeader header{};
    header.groupID = MSG_GROUP_CONFIG_WEXL_SYS;
    header.MsgID = 24;
    header.msgSrc = MSG_PEER_SERVER;
    header.msgDest = MSG_PEER_DA_OR_GU;
    out.bytes(0, &header, sizeof(header));
    out.u8(kLocGroup, 15);
    out.u8(kLocMessage, 22);
    out.fill(kLocAllOnes, 4, 0xff);
    // The raw calls copy the values as they arrived, already in network order, so no conversion is
    // applied. The change value is echoed back from the report.
    out.raw16(kLocCardId, in.raw16(offsetof(TargetConfig, cardId)));
    out.raw32(kLocPassedValue, in.raw32(offsetof(TargetConfig, locationChangeValue)));
    out.raw16(kLocPsapId, psapId);
    out.bytes(kLocLocation, &location, sizeof(location));
    out.u8(kLocWithSysParams, withSystemParams);
    if (withSystemParams == 1) {
        // Works on a private copy, because the region list is cut down below and the shared
        // parameters must keep their full list.
        SystemParameters params;
        std::memcpy(&params, &m_commonData.systemParameters, sizeof(params));
        // The stored count may claim more regions than the record has room for.
        const unsigned int regions =
            std::min<unsigned int>(ntohs(params.sitesParameters.regionsNum), MAX_REGIONAL_SITES);
        for (unsigned int i = 0; i < regions; ++i) {
            // With a match at index 2, entry 2 is copied over entry 0, the count becomes 1 and DNS
            // entry 2 is written as the site data. Without a match the parameters go out with
            // their full list and the site data stays zero.
            if (params.sitesParameters.regionalSites[i].regionId != location.regionID) continue;
            // memmove is needed because a match at index 0 makes source and destination the same
            // memory.
            std::memmove(&params.sitesParameters.regionalSites[0], &params.sitesParameters.regionalSites[i],
                         sizeof(RegionalSiteParams));
            params.sitesParameters.regionsNum = htons(1);
            // The DNS names are kept in a parallel array, so the index must be the region's
            // original position, not its new place at 0.
            out.bytes(kLocSiteData, &m_commonData.systemParamsExtension.regionalSiteDns[i], sizeof(DnsNameEntry));
            break;
        }
        out.bytes(kLocSysParams, &params, sizeof(params));
    }
    sendMessage_old(socket, reinterpret_cast<const char*>(message.data()), static_cast<uint16_t>(message.size()),
                    m_commonData);
}

// Compares one live resource with its record in two stages, the general fields and then the radio
// details. Each stage writes the database first and the live record second. Returns the database's
// time in host order, or 0 when nothing was written; if both stages write, the radio stage's time
// is returned.
uint32_t CTargetConfigDetector::CheckResParams(const ClientData& client, uint16_t resId, ResRecExt& res,
                                               const ResourceDetailsForOMC& reported)
{
    (void)client;
    // Without a current card both forms of the id fall back to 0, and the comparison still works.
    const int cardId = m_card != nullptr ? ntohs(m_card->cardId) : 0;
    const int cardIdBe = m_card != nullptr ? m_card->cardId : 0;
    const std::string oldName = wire::fieldText(res.resName);
    const std::string newName = wire::fieldText(reported.resourceName);
    bool differs = false;
    if (res.deviceType != reported.resourceType) {
        fillWEXLAlarm(21, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> type was updated from %s to %s",
                      m_cardName.c_str(), cardId, m_psapName.c_str(), m_regionName.c_str(), newName.c_str(),
                      resourceTypeName(res.deviceType), resourceTypeName(reported.resourceType));
        differs = true;
    }
    if (oldName != newName) {
        fillWEXLAlarm(20, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource name was updated from <%s> to <%s>",
                      m_cardName.c_str(), cardId, m_psapName.c_str(), m_regionName.c_str(), oldName.c_str(),
                      newName.c_str());
        differs = true;
    }
    // The SIP number is held on the card, not on the resource. This tests the old type: a radio
    // that has just become a workstation is not compared here, but its type change already makes
    // UpdateResParams store the number.
    if (res.deviceType == kWorkStation && res.card != nullptr) {
        // A stored text beginning with "NULL" stands for no number. Clearing it first keeps an
        // empty reported number from counting as a change.
        if (std::strncmp(res.card->sipPhoneName, "NULL", 4) == 0)
            std::memset(res.card->sipPhoneName, 0, sizeof(res.card->sipPhoneName));
        const std::string oldSip = wire::fieldText(res.card->sipPhoneName);
        const std::string newSip = wire::fieldText(reported.sipPhoneNum);
        if (oldSip != newSip) {
            fillWEXLAlarm(9, cardIdBe, resId, 1, 1,
                          "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> SIP phone number was updated "
                          "from <%s> to <%s>",
                          m_cardName.c_str(), cardId, m_psapName.c_str(), m_regionName.c_str(), newName.c_str(),
                          oldSip.c_str(), newSip.c_str());
            differs = true;
        }
    }
    uint32_t result = 0;
    if (differs) {
        // Uses the record as received, and must be followed by the live update so that the next
        // registration finds both sides equal.
        result = ntohl(static_cast<uint32_t>(
            m_database.modifyResourceToDB(cardIdBe, reported, kReconcilerUser)));
        UpdateResParams(res, reported);
        m_changed = true;
    }
    // Workstations have no radio details to compare, so the result of the first stage is final for
    // them.
    if (reported.resourceType == kWorkStation) return result;
    if (CheckForRadioDetails(resId, res, reported) != 0) {
        ResourceRadioDetails details;
        std::memcpy(&details, &reported.radioDetails, sizeof(details));
        // This call takes the resource id in host order, whereas the live map and the alarms use
        // it in network order.
        result = ntohl(static_cast<uint32_t>(
            m_database.modifyJustRadioDetails(ntohs(resId), reported.WS_GU_priority, details, kReconcilerUser)));
        UpdateResRadioDetails(res, reported);
        m_changed = true;
    }
    return result;
}

// Finds differences and raises their alarms but stores nothing; the caller writes the details when
// this returns 1. The live values must still be the old ones, since the texts show both sides.
int CTargetConfigDetector::CheckForRadioDetails(uint16_t resId, const ResRecExt& res,
                                                const ResourceDetailsForOMC& reported)
{
    const int cardId = m_card != nullptr ? ntohs(m_card->cardId) : 0;
    const int cardIdBe = m_card != nullptr ? m_card->cardId : 0;
    const std::string name = wire::fieldText(reported.resourceName);
    const char* card = m_cardName.c_str();
    const char* psap = m_psapName.c_str();
    const char* region = m_regionName.c_str();
    const ResourceRadioDetails& now = reported.radioDetails;
    const uint8_t oldFlags = res.radioFlags;
    const uint8_t newFlags = now.flags;
    int differs = 0;

    if (res.pttPriority != reported.WS_GU_priority) {
        fillWEXLAlarm(22, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> PTT radio priority was updated from "
                      "<%d> to <%d>",
                      card, cardId, psap, region, name.c_str(), res.pttPriority, reported.WS_GU_priority);
        differs = 1;
    }
    if (res.radioType != now.radioType) {
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> Radio Type details were updated from "
                      "<%s> to <%s>",
                      card, cardId, psap, region, name.c_str(), radioTypeName(res.radioType).c_str(),
                      radioTypeName(now.radioType).c_str());
        differs = 1;
    }
    // The live record keeps the interface as one byte, so the reported value is narrowed in the
    // same way before comparing. UpdateResRadioDetails applies the same cast.
    if (res.radioInterface != static_cast<uint8_t>(now.radioInterface)) {
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> Radio Interface was updated from <%s> "
                      "to <%s>",
                      card, cardId, psap, region, name.c_str(), radioInterfaceName(res.radioInterface).c_str(),
                      radioInterfaceName(static_cast<uint8_t>(now.radioInterface)).c_str());
        differs = 1;
    }
    // The duplex bit is handled apart from the table below because its text names both the old and
    // the new mode.
    if ((oldFlags & kDuplexBit) != (newFlags & kDuplexBit)) {
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> Radio updated from <%s> to <%s>", card,
                      cardId, psap, region, name.c_str(), duplexName(oldFlags & kDuplexBit),
                      duplexName(newFlags & kDuplexBit));
        differs = 1;
    }
    // A changed silence time is stored like the others but raises no alarm.
    if (res.silenceMs != now.silenceMs) differs = 1;
    if (res.radioEncrypted != now.radioNetEncrypted) {
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> Radio Net Encrypted radio details were "
                      "updated from <%s> to <%s>",
                      card, cardId, psap, region, name.c_str(), onOffUpper(res.radioEncrypted),
                      onOffUpper(now.radioNetEncrypted));
        differs = 1;
    }
    if (res.rfMode != now.rfMode) {
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> Radio RF Mode details were updated from "
                      "<%s> to <%s>",
                      card, cardId, psap, region, name.c_str(), rfModeName(res.rfMode), rfModeName(now.rfMode));
        differs = 1;
    }
    if (res.audioRecognitionMode != now.audioRecognitionMode) {
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:Resource<%s> Audio Recognition Mode was updated from "
                      "<%s> to <%s>",
                      card, cardId, psap, region, name.c_str(), audioRecognitionName(res.audioRecognitionMode),
                      audioRecognitionName(now.audioRecognitionMode));
        differs = 1;
    }
    if (res.pttMode != now.pttMode) {
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:Resource<%s> PTT Mode was updated from <%s> to <%s>",
                      card, cardId, psap, region, name.c_str(), pttModeName(res.pttMode), pttModeName(now.pttMode));
        differs = 1;
    }
    struct FlagText {
        uint8_t bit;
        const char* format;
    };
    // Going from flags 0x02 to 0x80 raises two alarms: SMS gateway "Off" and receive only "On".
    // Bits 0x08 and 0x20 are in neither this table nor the duplex test, so a change in those alone
    // is not reported as a difference.
    static const FlagText flagTexts[] = {
        {kSmsBit, "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:Resource<%s> SMS gateway flag was set to <%s>"},
        {kCellularBit, "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:Resource<%s> cellular gateway flag was set to <%s>"},
        {kTsgBit,
         "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:Resource<%s> selected TSG 1200 Used flag was set to <%s>"},
        {kSelectedCallBit,
         "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:Resource<%s> selected call flag was set to <%s>"},
        {kReceiveOnlyBit, "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:Resource<%s> receive only flag was set to <%s>"},
    };
    for (const FlagText& flag : flagTexts) {
        if ((oldFlags & flag.bit) == (newFlags & flag.bit)) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format comes from the table and its compiler warning is switched off, so each entry
        // must take exactly these arguments in this order: name, numeric id, PSAP, region,
        // resource, and the flag's state as text.
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1, flag.format, card, cardId, psap, region, name.c_str(),
                      flagName(newFlags & flag.bit));
#pragma GCC diagnostic pop
        differs = 1;
    }
    if (res.crossMuteTableIdx != now.crossMuteTableIdx) {
        fillWEXLAlarm(23, cardIdBe, resId, 1, 1,
                      "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:Resource<%s> cross mute table group id was set to "
                      "<%d>",
                      card, cardId, psap, region, name.c_str(), now.crossMuteTableIdx);
        differs = 1;
    }
    return differs;
}

// Brings the live resource in line with the record after the database was updated. The SIP number
// goes to the owning card and is skipped when the resource has none.
void CTargetConfigDetector::UpdateResParams(ResRecExt& res, const ResourceDetailsForOMC& reported)
{
    res.resId = reported.resourceUniqueId;
    // Names reach other clients from here: kept as the database keeps them.
    putStoredText(res.resName, sizeof(res.resName), reported.resourceName, sizeof(reported.resourceName));
    res.deviceType = reported.resourceType;
    if (reported.resourceType == kWorkStation && res.card != nullptr)
        putStoredText(res.card->sipPhoneName, sizeof(res.card->sipPhoneName), reported.sipPhoneNum,
                      sizeof(reported.sipPhoneNum));
}

// Copies the same fields that CheckForRadioDetails compares. A field compared there but left out
// here would raise its alarm again on each registration.
void CTargetConfigDetector::UpdateResRadioDetails(ResRecExt& res, const ResourceDetailsForOMC& reported)
{
    const ResourceRadioDetails& details = reported.radioDetails;
    res.pttPriority = reported.WS_GU_priority;
    res.radioType = details.radioType;
    res.radioInterface = static_cast<uint8_t>(details.radioInterface);
    res.radioEncrypted = details.radioNetEncrypted;
    res.audioRecognitionMode = details.audioRecognitionMode;
    res.pttMode = details.pttMode;
    res.rfMode = details.rfMode;
    res.radioFlags = details.flags;
    res.silenceMs = details.silenceMs;
    res.crossMuteTableIdx = details.crossMuteTableIdx;
}

// Adds an unknown resource to the database first and to the live map second, and returns the
// database's time in host order for the caller to use as the modification time.
uint32_t CTargetConfigDetector::DetectNewResources(const ClientData& client, uint16_t resId,
                                                   const TCP_TARGET_CONFIG_MSG& report,
                                                   const ResourceDetailsForOMC& reported)
{
    (void)client;
    // One set serves both sides, so the stored resource and the live one start out in the same
    // default groups.
    std::set<uint32_t> groups;
    m_database.createDefaultGroupSet(groups);
    const uint32_t clock =
        ntohl(static_cast<uint32_t>(m_database.insertResourceToDB(report.cardId, reported, groups, kReconcilerUser)));
    ResRecExt res;
    res.resId = resId;
    putStoredText(res.resName, sizeof(res.resName), reported.resourceName, sizeof(reported.resourceName));
    res.deviceType = reported.resourceType;
    res.groups = groups;
    if (reported.resourceType == kWorkStation) {
        // As in UpdateResParams, a workstation's SIP number is held on the card, which may be
        // absent.
        if (m_card != nullptr)
            putStoredText(m_card->sipPhoneName, sizeof(m_card->sipPhoneName), reported.sipPhoneNum,
                          sizeof(reported.sipPhoneNum));
    } else {
        ResourceRadioDetails details;
        std::memcpy(&details, &reported.radioDetails, sizeof(details));
        // Radio details go into the database separately, after the resource itself, and this call
        // takes the id in host order.
        m_database.insertRadioDetailsToDB(details, ntohs(resId), reported.WS_GU_priority, kReconcilerUser);
        UpdateResRadioDetails(res, reported);
    }
    ResourceMap::iterator where;
    // Comes last because the record has to be complete, with groups and radio details, before it
    // enters the live map under the current card.
    insertResource(m_commonData.resourceMap, res, m_card, where, &m_database);
    return clock;
}

// Removes the card's resources that the report no longer lists, and those listed but not active.
// If the card holds 1, 2 and 3 and the report lists 1 and 3 with 3 inactive, then 2 and 3 are
// removed.
void CTargetConfigDetector::DetectDeletedResources(const TCP_TARGET_CONFIG_MSG& report, CardData& card)
{
    std::set<uint16_t> reported;
    // Holds ids in network order, like the keys of the card's map, so the two can be compared
    // without conversion. Duplicate records collapse in the set.
    for (unsigned int i = 0; i < resourceCount(report); ++i) reported.insert(resourceAt(report, i).resourceUniqueId);
    // Collected first: removing a resource erases it from the card's map.
    std::vector<ResRecExt*> gone;
    for (auto& entry : card.resources) {
        ResRecExt* res = entry.second;
        // Voters stay even when the report does not mention them, and empty map entries are passed
        // over.
        if (res == nullptr || res->deviceType == kVoter) continue;
        if (reported.count(entry.first) != 0 && res->activeStatus == 1) continue;
        gone.push_back(res);
    }
    for (ResRecExt* res : gone) {
        // The id is copied out because it is still needed after removeResource, when the record
        // must no longer be used. The name for the alarm is taken beforehand for the same reason.
        const uint16_t resId = res->resId;
        // Takes the id in host order, while the two calls that remove the connections take it in
        // network order.
        m_database.deleteResource(ntohs(resId), 1);
        m_database.removeResBSIConnections(resId);
        m_database.removeResPSTN2RadioConnections(resId);
        const std::string name = wire::fieldText(res->resName);
        fillWEXLAlarm(24, card.cardId, resId, 2, 1,
                      "GU Name<%s>  GU Id<%d>,PSAP<%s> in Region<%s>: The resource <%s> was removed from OMC",
                      m_cardName.c_str(), ntohs(card.cardId), m_psapName.c_str(), m_regionName.c_str(), name.c_str());
        removeResource(*res);
        m_deletedResources.push_back(resId);
        m_changed = true;
    }
}

// Raises an alarm when the gateway runs another version of the system parameters than the active
// one. It sends nothing to the gateway and changes no record.
void CTargetConfigDetector::CheckSystemParams(const TCP_TARGET_CONFIG_MSG& report, const CardRegistrationRows* known)
{
    const uint16_t reported = readerOf(report).raw16(offsetof(TargetConfig, paramsVersionId));
    const uint16_t active = m_commonData.systemParameters.versionId;
    if (reported == active) return;
    char reportedName[21] = {};
    // Rows already loaded for this registration supply the version name when they describe the
    // same version, which saves a database query.
    if (known != nullptr && known->paramsVersion == reported) {
        // As GetSystemParamsReleaseName: the name, or the id when it has none.
        constexpr size_t kNameSize = 20;
        // At most 19 characters are copied, so a name of 25 is cut. The buffer was zeroed at its
        // declaration, which supplies the terminator that memcpy does not write.
        if (known->paramsVersionName.empty())
            std::snprintf(reportedName, kNameSize, "%d", ntohs(reported));
        else
            std::memcpy(reportedName, known->paramsVersionName.data(),
                        std::min(known->paramsVersionName.size(), kNameSize - 1));
    } else {
        m_database.GetSystemParamsReleaseName(reportedName, reported);
    }
    const std::string activeName = wire::fieldText(m_commonData.systemParamsExtension.versionName);
    // Falls back to the report's own id when there is no current card. The two checks below do the
    // same.
    const uint16_t cardId = m_card != nullptr ? m_card->cardId : report.cardId;
    fillWEXLAlarm(37, cardId, 0, 0, 0,
                  "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:GU System Parameters version <%s> differs from OMC "
                  "active System Parameters version <%s>",
                  m_cardName.c_str(), ntohs(cardId), m_psapName.c_str(), m_regionName.c_str(), reportedName,
                  activeName.c_str());
}

void CTargetConfigDetector::CheckAppVersions(const TCP_TARGET_CONFIG_MSG& report)
{
    const std::string& active = m_commonData.confServerData.activeSwVersion;
    const std::string reported =
        readerOf(report).text(offsetof(TargetConfig, swVersion), sizeof(TargetConfig::swVersion));
    // With no active version configured there is nothing to compare with, so no alarm is raised.
    // Otherwise the texts must match exactly.
    if (active.empty() || active == reported) return;
    const uint16_t cardId = m_card != nullptr ? m_card->cardId : report.cardId;
    fillWEXLAlarm(1, cardId, 0, 0, 0,
                  "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>:Software version <%s> differs from OMC active Software "
                  "version <%s>",
                  m_cardName.c_str(), ntohs(cardId), m_psapName.c_str(), m_regionName.c_str(), reported.c_str(),
                  active.c_str());
}

// Compares key ids, not the keys themselves. Both ids are in network order and are converted only
// for the alarm text.
void CTargetConfigDetector::CheckAudioEncryptionKey(const TCP_TARGET_CONFIG_MSG& report)
{
    const uint16_t reported = readerOf(report).raw16(offsetof(TargetConfig, audioKeyId));
    const uint16_t active = m_commonData.confServerData.audioKeyId;
    if (reported == active) return;
    const uint16_t cardId = m_card != nullptr ? m_card->cardId : report.cardId;
    fillWEXLAlarm(36, cardId, 0, 0, 0,
                  "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>:GU Audio Encryption Key <%d> differs from OMC Audio "
                  "Encryption Key <%d>",
                  m_cardName.c_str(), ntohs(cardId), m_psapName.c_str(), m_regionName.c_str(), ntohs(reported),
                  ntohs(active));
}
