// The gateway report of a territory: the card query by territory filter and
// the four record formats packed into reply messages.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgGatewayReport.h"
#include "sharedHelpers.h"

namespace {

// Answers a territory filter with reply messages in one of four formats. The four report methods
// at the end hand over to fillReport, which converts the filter to host order, checks that its ids
// exist, runs one shared card query and packs a record per row. The records nest: the short record
// is the prefix of the full one, which is the base of both Ver4 records, so each longer filler
// first calls the shorter one. The query's select list and the Column enumeration have to change
// together.
constexpr int8_t ERROR_UNKNOWN_VERSION = -87;
constexpr int8_t ERROR_NO_AUDIO_KEY = -98;
constexpr int8_t ERROR_NO_VERSION_PARAMETERS = -99;
// Counts the terminating zero, so a text field carries at most 19 characters.
constexpr int kTextBound = 20;
constexpr int kConfigFileKind = 4;
// The query turns a missing key into -1, which becomes 0xFFFF when cast to 16 bits.
constexpr uint16_t kAbsentKey = 0xFFFF;

// Report columns by index (see MakeWexlCardQueryByTerrFilter).
enum Column {
    // Positions in the select list, from CardId = 0 to ConfigFileDate = 18. A column added in the
    // middle of the query must be added at the same place here, or the later fields silently read
    // their neighbour's value.
    CardId, CardStatus, HasResType2, CardIp, PsapName, AudioKey, SysParamsKey, SysParamsDate, SwName, SwDate,
    DaSwName, DaSwDate, SysParamsName, CardName, SpeedDialId, SpeedDialDate, ConfigFileId, ConfigFileVersion,
    ConfigFileDate
};

// How far a format's record reaches, from the short record to Ver4Sub2.
enum Level { Short, Full, Ver4Sub0, Ver4Sub2 };

// Declared without a body, so a message type that has no specialization below fails to compile
// instead of running with a wrong record limit.
template <typename Msg>
struct Format;
template <>
struct Format<GUShortReportMsg> {
    static constexpr Level level = Short;
    static constexpr unsigned int limit = MAX_GU_SHORT_REPORT_CARDS;
};
template <>
struct Format<GUReportMsg> {
    static constexpr Level level = Full;
    static constexpr unsigned int limit = MAX_GU_REPORT_CARDS;
};
template <>
struct Format<GUReportMsg_Ver4Sub0> {
    static constexpr Level level = Ver4Sub0;
    static constexpr unsigned int limit = MAX_GU_REPORT_VER4SUB0_CARDS;
};
template <>
struct Format<GUReportMsg_Ver4Sub2> {
    static constexpr Level level = Ver4Sub2;
    static constexpr unsigned int limit = MAX_GU_REPORT_VER4SUB2_CARDS;
};

// Numeric columns that may be missing are wrapped in ifnull by the query, so the conversion gets a
// number; callers then narrow it to the width of their field.
long long integer(const mysqlpp::Row& row, int column) { return static_cast<long long>(row.at(column)); }

// A column's text into a field of the report: at most bound - 1 characters.
void copyText(char* to, const mysqlpp::Row& row, int column)
{
    const mysqlpp::String& value = row.at(column);
    // PSAP names can be NULL, because without a PSAP, county or region filter the psap table is
    // left joined. Such a name becomes an empty text.
    if (value.is_null()) {
        to[0] = '\0';
        return;
    }
    const std::string text(value.data(), value.length());
    vex_strlcpy(to, text.c_str(), kTextBound);
}

// The common prefix of every record.
void fillShort(GUShortReportCard& card, const mysqlpp::Row& row)
{
    card.cardID = htons(static_cast<uint16_t>(integer(row, CardId)));
    const uint32_t address = static_cast<uint32_t>(integer(row, CardIp));
    for (int i = 0; i < 4; ++i) card.cardIP[i] = static_cast<uint8_t>(address >> (8 * i));
    copyText(card.psapName, row, PsapName);

    ReleaseVersAndAudioEncKeyInfo& release = card.release;
    copyText(release.SwName, row, SwName);
    release.SwDate = htonl(static_cast<uint32_t>(integer(row, SwDate)));
    release.SwErr = 0;
    const uint16_t sysParamsKey = static_cast<uint16_t>(integer(row, SysParamsKey));
    // For an absent key only the error code is written; id and date keep the zeros of the blank
    // record that fillReport copied into the slot.
    if (sysParamsKey != kAbsentKey) {
        release.SysParamsVerId = htons(sysParamsKey);
        release.SysParamsDate = htonl(static_cast<uint32_t>(integer(row, SysParamsDate)));
        release.SysParamsErr = 0;
    } else {
        release.SysParamsErr = ERROR_NO_VERSION_PARAMETERS;
    }
    const uint16_t audioKey = static_cast<uint16_t>(integer(row, AudioKey));
    if (audioKey != kAbsentKey) {
        release.audioKeyID = htons(audioKey);
        // Key 0 counts as present: it is reported without an error but with the encryption flag
        // cleared. Only 0xFFFF takes the error branch.
        release.encrypFlag = audioKey != 0 ? 1 : 0;
        release.audioErr = 0;
    } else {
        release.audioErr = ERROR_NO_AUDIO_KEY;
    }
    card.hasResType2 = static_cast<uint8_t>(integer(row, HasResType2));
    card.cardConnected = integer(row, CardStatus) == 1 ? 1 : 0;
}

// Needs fillShort to run first, since the error code at the end depends on hasResType2. A card
// with hasResType2 at 0 gets the error even if a DaSwName is stored, and the name and date are
// still sent.
void fillFull(GUReportCard& card, const mysqlpp::Row& row)
{
    fillShort(card.base, row);
    copyText(card.DaSwName, row, DaSwName);
    card.DaSwDate = htonl(static_cast<uint32_t>(integer(row, DaSwDate)));
    card.DaSwErr = (card.base.hasResType2 == 0 || std::strcmp(card.DaSwName, "N/A") == 0) ? ERROR_UNKNOWN_VERSION : 0;
}

// The names and speed dial of the two Ver4 records (same offsets in both).
template <typename Card>
void fillNames(Card& card, const mysqlpp::Row& row)
{
    fillFull(card.base, row);
    copyText(card.SysParamsName, row, SysParamsName);
    // Without a matching system_parameters_versions row the key itself serves as the name, printed
    // as a signed 16-bit number: key 12 gives "12", an absent key 0xFFFF gives "-1".
    if (std::strcmp(card.SysParamsName, "N/A") == 0)
        std::snprintf(card.SysParamsName, sizeof(card.SysParamsName), "%d",
                      static_cast<int>(static_cast<int16_t>(integer(row, SysParamsKey))));
    copyText(card.cardName, row, CardName);
    // The query's ifnull replaces only a NULL name; a name stored as empty text is caught here, so
    // both reach the receiver as "N/A".
    if (card.cardName[0] == '\0') vex_strlcpy(card.cardName, "N/A", kTextBound);
    card.speedDialDate = htonl(static_cast<uint32_t>(integer(row, SpeedDialDate)));
    card.speedDialVerId = htons(static_cast<uint16_t>(integer(row, SpeedDialId)));
}

// Overloads chosen by the card type of the message, which lets fillReport stay the same for every
// format. The database argument is there for Ver4Sub2, whose record needs a further lookup.
void fillRecord(GUShortReportCard& card, const mysqlpp::Row& row, SqlFunctiond&) { fillShort(card, row); }
void fillRecord(GUReportCard& card, const mysqlpp::Row& row, SqlFunctiond&) { fillFull(card, row); }
void fillRecord(GUReportCardVer4Sub0& card, const mysqlpp::Row& row, SqlFunctiond&) { fillNames(card, row); }
void fillRecord(GUReportCardVer4Sub2& card, const mysqlpp::Row& row, SqlFunctiond& db)
{
    fillNames(card, row);
    card.configFileId = htons(static_cast<uint16_t>(integer(row, ConfigFileId)));
    card.configFileVersion = static_cast<uint8_t>(integer(row, ConfigFileVersion));
    card.configFileDate = htonl(static_cast<uint32_t>(integer(row, ConfigFileDate)));
    // Read after fillNames has set it through fillShort. For other cards languagePackInfo keeps
    // the zeros of the blank record.
    if (card.base.base.hasResType2 == 1) {
        sShortOneConfigFileInfo info{};
        db.fillGuLanguagePackFileInfo(info, static_cast<int>(integer(row, CardId) & 0xFFFF));
        std::memcpy(&card.languagePackInfo, &info, sizeof(info));
    }
}

}  // namespace

// Works in place and must run once per received filter: on a little-endian host a second call
// would swap the ids back. The caller's filter is left in host order.
void SqlFunctiond::ChangeTerrToHost(TerritorialResData& filter)
{
    filter.PSAPID = ntohs(filter.PSAPID);
    filter.countyID = ntohs(filter.countyID);
    filter.regionID = ntohs(filter.regionID);
    filter.orgID = ntohs(filter.orgID);
}

// Touches just these two error codes, so the caller has to clear the rest of the structure itself.
void SqlFunctiond::InitializeReleaseVersAndAudioEncKeyInfo(ReleaseVersAndAudioEncKeyInfo& info)
{
    info.SwErr = 0;
    info.SysParamsErr = 0;
}

// Expects ids in host order. An id of 0 means that level is not set and is skipped, so an all-zero
// filter passes. Each id is looked up on its own; whether the PSAP belongs to the given county is
// not tested.
int SqlFunctiond::CheckTerrExistence(TerritorialResData& filter)
{
    struct Level {
        uint16_t id;
        const char* column;
        const char* table;
    };
    const Level levels[] = {{filter.PSAPID, "psap_id", "psap"},
                            {filter.countyID, "county_id", "county"},
                            {filter.regionID, "region_id", "region"},
                            {filter.orgID, "org_id", "organization"}};
    for (const Level& level : levels) {
        if (level.id != 0 && getNumberOf(level.id, level.column, level.table) == 0)
            return ERROR_TERRITORY_DOESNT_EXIST;
    }
    return 0;
}

// Only appends text to the query; the caller runs it. Of PSAP, county and region the narrowest one
// set decides: PSAPID 5 with countyID 3 selects by PSAP 5 alone. The organization is a further
// condition on top of that. Distinct merges rows that the res_element join repeats with equal
// values.
void SqlFunctiond::MakeWexlCardQueryByTerrFilter(mysqlpp::Query& query, TerritorialResData& filter)
{
    // Times of absent or zero dates are NULL in unix_timestamp: 0 instead.
    query << "select distinct wexl_card.card_id, ifnull(wexl_card_status.card_status+0,0), "
             "if(res_element.res_type+0 = 2,1,0), ifnull(INET_ATON(wexl_card.card_ip),0), psap.psap_name, "
             "ifnull(wexl_card_versions.audio_enc_key_id,-1), ifnull(wexl_card_versions.system_parms_key_id,-1), "
             "ifnull(unix_timestamp(ifnull(system_parameters_versions.version_creation_time,"
             "wexl_card_versions.system_parms_install_date)),0), "
             "ifnull(wexl_card_versions.sw_ver_name,'N/A'), ifnull(unix_timestamp(wexl_versions.load_date),0), "
             "ifnull(wexl_card_versions.sw_da_ver_name,'N/A'), ifnull(unix_timestamp(wexl_da_versions.load_date),0), "
             "ifnull(system_parameters_versions.version_name,'N/A'), ifnull(wexl_card.card_name,'N/A'), "
             "ifnull(wexl_card_versions.speed_dial_version_id,0), "
             "ifnull(unix_timestamp(wexl_card_versions.speed_dial_install_date),0), ifnull(cf.file_id,0), "
             "ifnull(cf.version_ix,0), ifnull(unix_timestamp(cf.install_date),0)"
             " from wexl_card left join  wexl_card_versions on wexl_card.card_id=wexl_card_versions.card_id";
    if (filter.PSAPID != 0) {
        query << " join psap on wexl_card.psap_id=psap.psap_id and wexl_card.psap_id=" << filter.PSAPID;
    } else if (filter.countyID != 0) {
        query << " join psap on wexl_card.psap_id=psap.psap_id and psap.county_id=" << filter.countyID;
    } else if (filter.regionID != 0) {
        query << " join psap on wexl_card.psap_id=psap.psap_id join county on psap.county_id = county.county_id and "
                 "county.region_id ="
              << filter.regionID;
    } else {
        // With none of the three set, the left join also keeps cards that have no PSAP row.
        query << " left join psap on wexl_card.psap_id=psap.psap_id";
    }
    // Left joins keep cards that lack versions, status or a configuration file, with the defaults
    // of the select list. The file kind is tested in the join condition for the same reason: in a
    // where clause it would drop cards without such a file.
    query << " left join wexl_versions on wexl_card_versions.sw_ver_name = wexl_versions.version_name left join "
             "wexl_da_versions on wexl_card_versions.sw_da_ver_name = wexl_da_versions.version_name left join "
             "wexl_card_status on wexl_card.card_id = wexl_card_status.card_id left join res_element on "
             "wexl_card.card_id = res_element.card_id left join system_parameters_versions on "
             "wexl_card_versions.system_parms_key_id=system_parameters_versions.sys_params_version left join "
             "wexl_card_config_file_versions as cf on wexl_card.card_id=cf.card_id and cf.file_id="
          << kConfigFileKind << " ";
    if (filter.orgID != 0) query << " where " << " wexl_card.organization_id=" << filter.orgID << " ";
    query << ";";
    TRACE_LOG(29, "%s\n", query.str().c_str());
}

namespace {

// The steps every format shares; `name` is the method's own for its log lines.
template <typename Msg>
int fillReport(SqlFunctiond& db, mysqlpp::Query& query, const char* name, std::vector<Msg>& messages,
               TerritorialResData& filter, unsigned short& total)
{
    using Card = std::remove_reference_t<decltype(std::declval<Msg&>().cards[0])>;
    // Records per message, which is also the bound that keeps the index n inside msg.cards.
    constexpr unsigned int limit = Format<Msg>::limit;

    // Has to come before the existence check and the query, which both use the ids as plain
    // numbers.
    db.ChangeTerrToHost(filter);
    // One buffer for every message; the vector takes a copy of each.
    std::vector<Msg> buffer(1);
    Msg& msg = buffer[0];
    std::memset(&msg, 0, sizeof(msg));
    Card blank;
    std::memset(&blank, 0, sizeof(blank));
    // Valid only while the short record lies at the very start of each card type; a new format
    // must keep that layout.
    GUShortReportCard* prefix = reinterpret_cast<GUShortReportCard*>(&blank);
    db.InitializeReleaseVersAndAudioEncKeyInfo(prefix->release);

    const int check = db.CheckTerrExistence(filter);
    if (check != 0) {
        TRACE_LOG(21, "SqlFunctiond::%s error - This Terr Filter doesn't exist in the system,error {%d}", name, check);
        // A failed check still yields one message, with the error code as its result and no
        // records, and leaves total unchanged.
        msg.request.result = static_cast<int8_t>(check);
        messages.push_back(msg);
        return check;
    }

    db.MakeWexlCardQueryByTerrFilter(query, filter);
    mysqlpp::StoreQueryResult rows = query.store();
    if (rows.empty()) {
        TRACE_LOG(21, "SqlFunctiond::%s error -there are no cards for this Terr Filter", name);
        // No matching card is not an error: one message with sentNum 0 goes out, so the requester
        // still gets an answer.
        messages.push_back(msg);
        return 0;
    }
    unsigned int n = 0;
    for (const mysqlpp::Row& row : rows) {
        // The buffer is reused after each full message, so the slot is reset first. Otherwise
        // fields that the fillers skip, such as an absent key's id, would show values of an
        // earlier card.
        std::memcpy(&msg.cards[n], &blank, sizeof(blank));
        fillRecord(msg.cards[n], row, db);
        ++n;
        // Adds to the caller's value without resetting it, so the caller sets the starting count.
        ++total;
        // With a limit of 10, 25 rows give messages of 10, 10 and 5 records; 20 rows give two
        // messages and no empty third, because n is back at 0 after the loop.
        if (n == limit) {
            msg.sentNum = htons(static_cast<uint16_t>(limit));
            messages.push_back(msg);
            n = 0;
        }
    }
    if (n > 0) {
        msg.sentNum = htons(static_cast<uint16_t>(n));
        messages.push_back(msg);
    }
    return 0;
}

}  // namespace

// Generates one member function per format, with the method's name pasted into its log texts. The
// catch branch has no return statement, so it relies on translateException leaving by an
// exception.
#define GU_REPORT_METHOD(METHOD, MSG)                                                                     \
    int SqlFunctiond::METHOD(std::vector<MSG>& messages, TerritorialResData& filter, unsigned short& total) \
    {                                                                                                     \
        TRACE_LOG(20, "SqlFunctiond::" #METHOD " begin");                                                 \
        try {                                                                                             \
            mysqlpp::Query query = newQuery();                                                            \
            const int result = fillReport(*this, query, #METHOD, messages, filter, total);                \
            TRACE_LOG(20, "SqlFunctiond::" #METHOD " end");                                               \
            return result;                                                                                \
        } catch (...) {                                                                                   \
            translateException(__LINE__);                                                                 \
        }                                                                                                 \
    }

// The message type given here selects the record limit through Format and the filler through the
// fillRecord overloads; a further format needs both as well as its line here.
GU_REPORT_METHOD(FillGUShortReportMsgVector, GUShortReportMsg)
GU_REPORT_METHOD(FillGUReportMsgVector, GUReportMsg)
GU_REPORT_METHOD(FillGUReportVer4Sub0MsgVector, GUReportMsg_Ver4Sub0)
GU_REPORT_METHOD(FillGUReportVer4Sub2MsgVector, GUReportMsg_Ver4Sub2)
