#pragma once
// The database access object: one MySQL session per owning thread (the server
// object, each database-handler thread, the performance monitor) and the
// methods of every database area, one source file per area. No object is
// shared between threads; the shared state is reached through `commonData`,
// which the object does not own.
//
// Failures leave a method in one of three ways, chosen per method:
//   translating      a new Cerror with the MySQL error number (translateException)
//   in a transaction the same, around an open SqlTransaction, which rolls back
//                    once the error has been translated (translateTransactionException)
//   logging          a critical line and a neutral result (logException)
#include <chrono>
#include <netinet/in.h>

#include <mysql++.h>

#include <functional>
#include <map>
#include <optional>

#include <cstdint>
#include <set>
#include <initializer_list>
#include <string>

#include "connectionRef.h"
#include <vector>

#include "CTimedLock.h"
#include "liveModel.h"
#include "msgAlarm.h"
#include "msgBSISystems.h"
#include "msgVoters.h"
#include "radioResData.h"
#include "tableWrites.h"

class CCommonData;
class CconfServerData;
struct StateData;
struct LocationData;
struct AddModifyTerrConfigMsg;
struct AddRegionDataMsg;
struct ExtTerritoryMsg;
class ClientData;
struct SystemParameters;
struct SystemParamsExtention_Ver4Sub0;
struct sQOS_param;
struct RegionalSiteParams;
struct MainSecondarySiteParams;
struct WEXLSitesParameters;
struct SipTimerInfo;
struct SessionParam;
struct ActiveSysInfoMsg;
struct WEXLOmcSystemParamsListMsg;
struct sUserLoginMsg_Ver2Sub0;
class WexlUserDetails;
struct WEXLOmcSystemParamsDetailsMsg_Ver4Sub0;
struct AddModifyUserConfigMsg;
struct RemoveUserConfigMsg;
struct WexlConfigUser;
struct WexlConfigUserGroup;
struct WEXLAlarmData;
struct ResourceAlarmsReplyMsg;
struct ResourceAlarmsMsg;

// What an SNMP alarm notification names besides the alarm: the card's address
// text and the resource's name.
struct SnmpAlarmData {
    std::string cardIp;
    std::string resourceName;
};
struct AddModifyUserConfigMsg;
struct FilteredUserShortMsg;
struct WexlUserListConfigShortMsg;
struct ConnectedUsersMsg;
struct CHAT_DISPATCHER_DETAILS;
struct sSWOnlyDispatchModifyParameters;
struct CurrentRpdflKey;
struct AudioKeyInfo;
struct SwReleaseInfo;
struct sShortOneConfigFileInfo;
struct ReleaseInfo;
struct WEXLReleaseProperties;
struct WEXLGuReleaseLoadDetails;
struct WEXLGuSystemParamsLoadDetails;
struct sSysOneConfigFileInfo;
struct sOneGULanguagePackInfo;
struct s_languagePackInfoStruct;
struct CardData;
struct ResRecExt;
struct DefaultSessionParam;
struct sOneResourceShortLgclDescr;
struct BandwidthUsageReport;
struct CONNECT_SIP_DATA;
// Connections, PSTN calls and links, BSI connections.
struct sConAdditionalData;
struct IdLgclIx;
struct PstnConStat;
struct PstnConStatMsg;
struct sPhToRadioConData;
struct sBSIConData;

// A history table bounded by the one trimming rule: once its row counter (in
// CCommonData, shared by every database object) is past limit + batch, the
// batch oldest rows by timeColumn go before the next counted insert. Names are
// constants of the code; the lock index picks the table's one trim lock, which
// every database object shares.
struct HistoryTable {
    const char* name;
    const char* timeColumn;
    uint32_t CCommonData::*rows;
    uint32_t CCommonData::*limit;
    uint32_t batch;
    int lockIndex;
};

// The counted history tables (defined with the trimming helper).
namespace historytables {
extern const HistoryTable alarms;
extern const HistoryTable pstnConnections;
extern const HistoryTable bandwidthUsage;
extern const HistoryTable performanceMonitor;
extern const HistoryTable conferences;
extern const HistoryTable connections;
extern const HistoryTable softPhoneConnections;
extern const HistoryTable talkPathStatistics;
extern const HistoryTable registrations;
extern const HistoryTable bsiConnections;
}  // namespace historytables

// What of a registering card's connection rows exists, read before the
// card's old connections are ended (cardConnectionRows, or with the
// registration's other rows). Sets of resources may hold more ids than the
// card has by then: only membership is asked.
struct CardConnectionRows {
    bool read = false;  // false: the statement failed; nothing is known
    bool bsiRows = false;
    bool rtpRows = false;
    std::set<uint16_t> bridgesWithRows;  // work stations (big-endian) with a conference or SIP call row
    std::set<uint16_t> activeRows;       // resources (big-endian) with an active connection or PSTN call row
};

// What a registering gateway card's report is compared with, read in one
// statement at the start of its registration (readCardRegistrationRows): the
// card's row, the territory of the PSAP the report names, the card's
// installed-versions row, the registration rows of the connection, the name
// of the reported system-parameters version and the card's connection rows.
// The registration's later steps take their values from here instead of one
// statement each; nothing of the registration writes these rows before the
// step that reads them, and it adds no connection rows.
struct CardRegistrationRows {
    // wexl_card (ids host order, addresses network order)
    bool cardFound = false;
    unsigned int psapId = 0;
    unsigned int organizationId = 0;
    unsigned int userId = 0;
    unsigned int hwTypeIndex = 0;  // card_hw_type+0
    unsigned long netSubArea = 0;
    bool cardIpNull = true;
    std::string cardIpText;  // card_ip as stored
    uint32_t cardIp = 0;
    uint32_t confirmedIp = 0;
    // the PSAP of the reported name, with its county and region (host order)
    bool psapFound = false;
    unsigned int newPsapId = 0;
    unsigned int countyId = 0;
    unsigned int regionId = 0;
    std::string regionName;
    // wexl_card_versions; times in Unix seconds, absent for NULL
    bool versionsFound = false;
    std::optional<long> audioKeyId;
    std::optional<long> paramsVersionId;
    std::optional<std::string> releaseName;
    std::optional<unsigned long> releaseInstallTime;
    std::optional<unsigned long> paramsInstallTime;
    // omc_registration rows of the connection's socket
    unsigned long registrationRows = 0;
    // the reported system-parameters version (big-endian, as in the report)
    // and its name (empty: no row or no name)
    uint16_t paramsVersion = 0;
    std::string paramsVersionName;
    // multicast_proxy rows whose proxy is a resource of the card or one it reports
    unsigned long mcastProxyRows = 0;
    // the connection rows of every resource the card may hold when its
    // connections are ended: those it holds now and those it reports
    CardConnectionRows connections;
};

// An alarm row waiting to be stored with the others of the same message
// (insertAlarmRows): the alarm's stored part with the card's PSAP and
// organization read when the alarm was raised.
struct PendingAlarmRow {
    WEXLAlarmData alarm;
    unsigned short psapId;
    unsigned short organizationId;
};

// Radio run-time settings, groups, removed-item lists.
struct ZantCellNumberReport;
struct AddRemoveGroupConfigMsg;
struct GroupsTableMsg;
struct sVoterResourcesList;

struct ResourceDetailsForOMC;
struct AddModifyResourcesConfig;
struct ResourceRadioDetails;
struct ResourceGroupList;
// Voters, BSI systems and resources.
struct sAddModifyDeviceVoterConfMsg;
struct sVotersShort;
struct sVoterRadiosList;
struct ResourceDataParams;
struct VoterResourceRadioDetails;
struct sRadioIncludeToVoter;
struct sRadioIncludeToVoterList;
struct AddModifyRemBSISystemMsg;
struct BSISystemData;
struct BSIResourceData;
struct BSIExternalResourceData;
struct AddRemBSIResourceMsg;
struct ModifyBSIResourceMsg;

// Network tables: card reconciliation, multicast proxies, segments and
// neighbours, speed dial, radio alias databases, SIP proxy status.
struct CardTerrLocationData;
struct sMcastProxyTableMsg;
struct sMcastStaticProxyConfig;
struct sProxyToRadioData;
struct sOneMcastProxyList;
struct sNetworkSegmentsTableMsg;
struct sNetSegmentDefs;
struct sOneWSNeghboursList;
struct sSpeedDialingRecord;
struct WEXLOmcRadioAliasDBVersionMsg;
struct sGuRadioAliasDbRprtMsg;
struct sGlobalAliasDBDownloadMsg;
struct sRadioPhBookInfoPerResource;
struct sPhoneBookRequest;
struct RadioAliasDBVersionInfo;
struct ProxyInfo;

// Gateway cards: storing, deleting, versions, lookups, software-only cards.
struct AddModifyDeviceConfMsg;
struct sFreeBoardIDMsg;
struct sWsGUListMsg;
struct CardInformation;
struct TCPSWOnlyDispModifyParamsMsg;

// VOZO configuration versions and their additional-language texts.
struct WEXLOmcVozoConfVersionMsgVer2sub0;
struct sVOZOConfigFromCT;
struct sTETRA_RTYPEConfiguration;
struct WEXLOmcVozo_UNICODE_ConfVersionMsg;
struct WEXLOmcVozo_TetraUNICODE_ConfVersionMsg;
struct sVOZOConfigFromCT_UnicodeMsg;
struct sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0;
struct VOZOConfVersionInfo;
// Gateway reports by territory filter.
struct TerritorialResData;
struct ReleaseVersAndAudioEncKeyInfo;
struct GUShortReportMsg;
struct GUReportMsg;
struct GUReportMsg_Ver4Sub0;
struct GUReportMsg_Ver4Sub2;

// Drawer plans: storing, reading, lists, activation record, deletion, privilege.
struct DrawerPlanGeneralPropExt;
struct DrawerPlanPropExt;
struct DrawerPlanPropExtVer2Sub0;
struct DrawerPlanConnectionProp;
struct DrawerPlanConnectionPropVer2Sub0;
struct WEXLGetDrawerPlanListExtMsgVer2Sub0;
struct WEXLDrawerPlanPropExtMsg;
struct WEXLDrawerPlanPropExtMsgVer2Sub0;
struct AlarmTerritoryFilter;

class SqlFunctiond : public RadioSettingsStore {
public:
    static constexpr const char* kErrorFile = "../server/wexlMySql/SqlFunctiond";
    static constexpr int kHistoryLockCount = 11;
    static constexpr int kTalkPathCountCount = 5;

    explicit SqlFunctiond(CCommonData* commonData);
    ~SqlFunctiond();
    SqlFunctiond(const SqlFunctiond&) = delete;
    SqlFunctiond& operator=(const SqlFunctiond&) = delete;

    // --- connection ---
    void OpenDBConnection(const char* db, const char* host, const char* user, const char* password);
    void closeConnection();
    // A copy of the connection object; MySQL++ opens a session of its own for it.
    mysqlpp::Connection getDBConnection();
    // True when this object's own session answers (a ping on it).
    bool checkConnection();
    // The database server's data folder (@@datadir), "" when it has none.
    std::string dataFolder();
    // One transaction around the many statements of one message: begun with
    // read-committed isolation (no gap locks between handlers), ended by
    // endWork(), which commits what was written (as one statement at a time
    // would have kept it). A method that runs its own transaction in between
    // commits the open one first. endWork() never throws.
    void beginWork();
    void endWork();
    // The commit of the open transaction, which throws what it throws (a
    // Cerror). A lost session is closed first, so that the next unit of work
    // on this object opens a new one before its first statement.
    void commitWork();
    void ResetDBConnection(const char* db, const char* host, const char* user, const char* password);

    // --- start-up reset of the live tables ---
    // The trace switches and the statistics clock, then the reset itself: an
    // active server's start and switch to active. Writes.
    void initializations();
    // The reading half alone: what a standby, whose database is read-only,
    // needs of the start-up.
    void readStartupSettings();

    // --- limits, trace switches, SNMP trap receivers ---
    void initializationsAndReadingFromDB();
    int LoadLimitDefinitions(CCommonData& common);
    // The link keep-alive settings of wexl_config, each kept in its range;
    // -2 (settings unchanged) when they cannot be read.
    int LoadConnectionSettings(CconfServerData& settings);
    int LoadSnmpDefinitions(CCommonData& common);
    // A digest of what LoadSnmpDefinitions would load (the enabled rows'
    // community, address and port, by id), so that a change can be noticed
    // without keeping the rows, and how many rows it read (`rows`). 0 read,
    // -2 when the table cannot be read.
    int getSnmpDefinitionsDigest(size_t& digest, size_t* rows = nullptr);

    // --- generic query helpers ---
    int getNumberOf(unsigned short id, const char* column, const char* table);
    int selectCountFromTable(std::string column, std::string table);
    unsigned long getUnixTimeStampOfDB();
    int getLastInsertID();
    void getVersionTimeHeader(std::string& out, float version);

    // --- activity moved to history (start-up reset): 0, or -2 when a statement failed ---
    int moveAllConnectiontoHist();
    int moveAllConferenceToHist();
    int moveAllPstntoHist();
    int moveAllSoftPhonesConnectiontoHist();

    // --- state data ---
    int FillStateData(StateData& state);

    // --- territory: removed-id pool ---
    // `table` is one of the removed-id tables (a constant of the caller).
    // Takes the lowest id out of the pool, inside the caller's transaction, so
    // that a rollback puts it back; 0 when the pool is empty. Throws Cerror.
    unsigned short selectAndDeleteIdFromPSAPCountyRegionAndOrganization(const char* table);
    // Records a deleted id (or refreshes its time and user when it is recorded
    // already): 0, or -2 when the database refuses the row.
    // Group ids are wider than the territory ids: `remId` takes either.
    int insertIdToDeletedTable(unsigned int remId, const char* table, unsigned short userId);

    // --- territory lookups ---
    // Each answers one question with one statement and never throws: a failure
    // is logged and leaves the outputs as they were. Texts are copied into the
    // caller's buffer of `size` bytes, cut to size - 1 characters and always
    // terminated. Ids are host order. "N/A" stands for "no such row".
    void getRegionByPSAP(const std::string& psapName, char* regionName, size_t size);
    void getCountyNameById(unsigned short countyId, char* countyName, size_t size);
    void getRegionNameById(unsigned short regionId, char* regionName, size_t size);
    void getOrganizationName(unsigned short orgId, char* orgName, size_t size);
    void getAgencyName(unsigned short orgId, char* agencyName, size_t size);
    // The card's address, PSAP and region; all three "N/A" when the card or its
    // territory is missing. A card without an address gives "N/A" as address.
    void getRegionPSAP(unsigned short cardId, char* cardIp, size_t ipSize, char* psapName, size_t psapSize,
                       char* regionName, size_t regionSize);
    // Both ids, or both left unchanged when the card has no row.
    void getPsapAndOrganizationOfCard(unsigned short cardId, unsigned short& psapId, unsigned short& orgId);
    // 0 with the user's PSAP name; -1 (output unchanged, nothing logged) when the
    // user, its details or its PSAP are missing, or the lookup fails.
    int getUserPsapByUserName(const std::string& userName, char* psapName, size_t size);
    // The PSAP's id, -47 when no PSAP has the name, -2 on a failure.
    int getPSAPIDByName(const std::string& psapName);
    // The PSAP's position; unchanged when it has no row.
    void getLocationByPSAPID(int psapId, LocationData& location);

    // --- territory: adding, editing, moving and deleting entries ---
    // Results are 0 or a negative territory code, also written into the
    // message's result byte; `userId` is the sender's user id, stored in the
    // row. Adds take the lowest id of the removed-id pool and write the new id
    // (and, but for a region, the database clock) into the message.
    int insertOrganizationIntoTheDB(AddModifyTerrConfigMsg& msg, unsigned short userId);
    // Also stores the region's site row in every system-parameters version;
    // -2 (nothing stored) when there is no version.
    int insertRegionIntoTheDB(AddRegionDataMsg& msg, unsigned short userId);
    int insertCountyIntoTheDB(AddModifyTerrConfigMsg& msg, unsigned short userId);
    int insertPSAPIntoTheDB(AddModifyTerrConfigMsg& msg, unsigned short userId);
    // Runs a prepared insert of the caller's transaction: 0 with `newId` set
    // to the id the database assigned (left as it was for an explicit id),
    // -72 duplicate name, -65 missing parent, -2 no id could be read back.
    int executeInsertLocationToDB(unsigned short& newId, mysqlpp::Query& query);
    // Edits by message id (5 PSAP, 8 county, 11 region, 17 organization);
    // another id throws Cerror "Unknown Message ID".
    int ModifyLocationIntoTheDBParser(AddModifyTerrConfigMsg& msg, unsigned short userId);
    // Renames the row of the message's id; the table and column names are
    // constants of the caller. 0 also when the row has that name already;
    // -39 no row has the id, -72 the name is taken.
    int ModifyLocationIntoTheDB(AddModifyTerrConfigMsg& msg, const char* table, const char* nameColumn,
                                const char* idColumn, unsigned short userId);
    // Renames the site rows of a region in every version; reads at most the
    // 20 bytes of a territory name. 0, or -61 when a version has the name.
    int modifyWexlRegionSites(unsigned short siteId, const char* siteName);
    // 0 (also when the county is in that region already), -47 no such county,
    // -75 the region is full, -65 no such region. `userId` is not stored.
    int updateCountiesRegion(unsigned short countyId, unsigned short regionId, unsigned short userId);
    // Delete the row of the message's id and record the id in the removed-id
    // pool, in one transaction: 0, -39 no such row, -46 still referenced, -2
    // the clock or the pool failed (then nothing is deleted).
    int deletePSAPFromTheDB(AddModifyTerrConfigMsg& msg);
    int deleteCountyFromTheDB(AddModifyTerrConfigMsg& msg);
    // Also removes the region's site rows of every version.
    int deleteRegionFromTheDB(AddModifyTerrConfigMsg& msg);
    int deleteOrganizationFromTheDB(AddModifyTerrConfigMsg& msg);
    // Runs a prepared delete of the caller's transaction; never rolls back.
    int executeDeleteLocationToDB(AddModifyTerrConfigMsg& msg, mysqlpp::Query& query);

    // --- territory: the gateways of a county (county move) ---
    // Appends (card id, PSAP id), host order, of every card whose PSAP lies in
    // the county (host order), by card id; returns how many. Throws Cerror.
    int getCountyCards(unsigned short countyId, std::vector<std::pair<uint16_t, uint16_t>>& cards);

    // --- territory: change reports ---
    static constexpr int kMaxRemovedIds = 2000;
    // Appends the messages (at most 110 records each) that carry every row of
    // the requested kind changed at or after `since` (Unix seconds; 0: all).
    // Kinds by message id: 6/7 PSAP, 9/10 county, 12/13 region, 15/16 state,
    // 17/18 organization; the first message keeps the requested id, later
    // ones carry the second id of the pair.
    void getTerritoryDetails(int socket, ExtTerritoryMsg& request, std::vector<ExtTerritoryMsg>& messages,
                             unsigned long since);
    // Streams the kind's statement; `tableName` has room for 13 bytes. -1 for
    // a message id that names no kind.
    int fillTerritoryQueries(int msgId, mysqlpp::Query& query, char* tableName, unsigned long since);
    void SendPSAPTerrMsg(int socket, std::vector<ExtTerritoryMsg>& messages, mysqlpp::StoreQueryResult& rows,
                         unsigned char msgId);
    void SendCountyRegionTerrMsg(int socket, std::vector<ExtTerritoryMsg>& messages,
                                 mysqlpp::StoreQueryResult& rows, unsigned char msgId);
    void SendOrganizationTerrMsg(int socket, std::vector<ExtTerritoryMsg>& messages,
                                 mysqlpp::StoreQueryResult& rows, unsigned char msgId);
    // Fills `ids` (room for kMaxRemovedIds, big-endian, any alignment) with
    // the ids removed at or after `since`, ascending, from those above
    // `afterId`; returns how many. A full array means more may follow: ask
    // again with `afterId` set to the last id returned.
    int getPSAPCountyOrganizationRemovedList(uint16_t* ids, const char* table, unsigned long since,
                                             unsigned short afterId = 0);
    int getOrganizationRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId = 0);
    int getRegionRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId = 0);
    int getCountyRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId = 0);
    int getPSAPRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId = 0);

    // --- replication control: each call runs on a short-lived connection of
    // its own as the given (administration) account, closed on every path ---
    void StopStartReadOnly(const char* host, const char* user, const char* password, int flag);
    void StopSlave(const char* host, const char* user, const char* password);
    // A server without a peer replicates from no one: stops and forgets a
    // replica left from a former peer. Its source's address, empty when
    // there was none.
    std::string RemoveReplica(const char* host, const char* user, const char* password);
    // Points replication at `peer` (network order) unless it already does,
    // sets read_only to `readOnly` and starts the slave. The two servers of a
    // pair replicate each other whatever their roles: the active one with
    // read_only 0, the standby with 1. A replica retries its source every
    // kReplicaConnectRetry seconds and hears from it every
    // kReplicaHeartbeatSeconds, so a restarted or returning source is found
    // within seconds.
    void StartSlave(in_addr& peer, const char* host, const char* user, const char* password, int readOnly = 1);
    static constexpr int kReplicaConnectRetry = 2;
    static constexpr int kReplicaHeartbeatSeconds = 2;
    // What "show slave status" says of the local database's replica; not
    // configured when it has no row.
    struct ReplicaStatus {
        bool configured = false;
        std::string source;                 // Master_Host
        std::string ioRunning, sqlRunning;  // "Yes", "No", "Connecting", "Preparing"
        unsigned int ioErrno = 0, sqlErrno = 0;
        std::string ioError, sqlError;
        long lagSeconds = -1;               // -1: unknown (NULL)
        int readOnly = -1;                  // @@global.read_only; -1 unknown
        long long uptime = -1;              // seconds since the database started; -1 unknown
    };
    ReplicaStatus getReplicaStatus(const char* host, const char* user, const char* password);
    // @@global.read_only as the server's own session reads it (any account
    // may): 0 or 1.
    int globalReadOnly();
    // What the two databases of a pair are compared by: the transactions a
    // database holds (@@global.gtid_current_pos, as its "domain-server-seq"
    // items sorted) and, when asked for, a checksum of each base table of
    // schema wexl ("rows/sum of the rows' CRC32" over its stored columns),
    // leaving out the tables and columns that record a server's own sessions
    // or a host's own time of a schema change, and a figure of each base
    // table's columns (name, type, null, default, extra, generation) in order.
    // Read on a short-lived connection to `host`.
    struct DatabaseSnapshot {
        std::string transactions;
        std::map<std::string, std::string> checksums;    // table -> checksum ("" for NULL)
        std::map<std::string, std::string> definitions;  // table -> CRC32 of its columns' definitions
    };
    DatabaseSnapshot readDatabaseSnapshot(const char* host, const char* user, const char* password, bool checksums);

    // --- server-site mode (addresses and switch times in network byte order) ---
    // 0, or -24 when no row of any version has the address.
    int setFeldrundSiteMode(unsigned long address, int mode);
    // 0, or -24 when `version` (host order) has no row with the address.
    int checkServerIPAndkeepActiveState(unsigned long address, unsigned long switchTime, unsigned short version);
    // The address's last switch time in the active version, or 0.
    unsigned long getSwitchTime(unsigned long address);

    // --- system-parameter versions ---
    // Version ids: readers of one version take the 16-bit big-endian id that
    // messages carry; writers take a host number. Readers fill `result` with
    // the whole result set and return its row count.
    int getVersionDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version);
    int getSystemParamVersionData(mysqlpp::StoreQueryResult& result, unsigned short version);
    // creationTime is big-endian Unix seconds, as getUnixTimeStampOfDB returns
    // it; runs inside the caller's transaction. Returns 0.
    int insertSystemParametersVersionsToDB(unsigned short version, unsigned short userId, uint32_t creationTime,
                                           const sQOS_param& qos, const SystemParamsExtention_Ver4Sub0& extension,
                                           int sntpFlag);
    // 0, or -99 (only the result byte is set) when no version is active.
    int GetActiveSystemParamsVersion(ActiveSysInfoMsg& msg);
    // The active version's id (host order), or 1 when none is active.
    unsigned short getSystemParametersActiveVersion();
    // Writes the version's name into the 20-byte `name`, or the id in decimal
    // when the version has no row or no name, or the database fails.
    void GetSystemParamsReleaseName(char* name, unsigned short version);
    // Fills up to ten entry pairs of a cleared message; returns how many.
    int getSystemVersionList(WEXLOmcSystemParamsListMsg& msg);

    // --- system sites ---
    int getSystemDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version);
    int getSystemSitesData(mysqlpp::StoreQueryResult& result, unsigned short version);
    int getNumberOfRegionalSitesParametersForVersion(unsigned short version);
    int getNumberOfSystemParametersForVersion(unsigned short version);
    // Fill one record from the getSystemDataPrimary row at `row`; the iterator stays.
    int fillRegionDataInStructUsingIter(RegionalSiteParams& site, mysqlpp::StoreQueryResult::iterator& row);
    int fillSystemDataInStructUsingIter(MainSecondarySiteParams& site, mysqlpp::StoreQueryResult::iterator& row);
    // Splits site rows ordered by site_id into regions (at most 20) and the
    // main and secondary system site; server-site rows fill their server
    // fields. Returns the number of regions filled.
    int fillRegionSystemDataInStruct(WEXLSitesParameters& sites, mysqlpp::StoreQueryResult& siteRows,
                                     mysqlpp::StoreQueryResult& serverRows, unsigned short version);
    // Stores one site row of a version (host order); the location is not
    // stored. At most the 32 bytes of a DNS-name field are read from dnsName.
    // Returns 0, or -61 when the version already has that site id or name.
    int insertWexlRegionSitesToDB(const RegionalSiteParams& site, const char* dnsName, unsigned short version);

    // --- server sites ---
    // Rows in site_id order, so the main site (2000) comes first.
    int getOmcDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version);
    // Fills the four server fields only; the site part stays as it is.
    int fillOMCSystemDataInStructUsingIter(MainSecondarySiteParams& site, mysqlpp::StoreQueryResult::iterator& row);
    int getFeldrundsData(mysqlpp::StoreQueryResult& result, unsigned short version);
    // Stores the server site of the record's site id (host-order version); at
    // most the 32 bytes of a DNS-name field are read from dnsName. Returns 0.
    int insertFeldrundSitesToDB(const MainSecondarySiteParams& site, const char* dnsName, unsigned short version);

    // --- SIP timers ---
    int getTimerDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version);
    int fillSipTimerParametersDataInStructUsingIter(SipTimerInfo& timers, mysqlpp::StoreQueryResult::iterator& row);
    // 0, or -57 when `result` has no row (the record is then left as it was).
    int fillSipTimerParametersDataInStruct(SipTimerInfo& timers, mysqlpp::StoreQueryResult& result);
    // Insert, or update when the version has its row already. Returns 0.
    int insertSipTimerInfoToDB(const SipTimerInfo& timers, unsigned short version);
    int updateSipTimerInfoToDB(const SipTimerInfo& timers, unsigned short version);

    // --- session parameters ---
    int getsessionParamsDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version);
    // Four rows from `row` on, by position, into session types 1 to 4; the
    // iterator is left on the fourth. The caller makes sure four rows exist.
    int fillSessionParametesInStructUsingIter(SystemParameters& params, mysqlpp::StoreQueryResult::iterator& row);
    // 0, or -59 (record untouched) when `result` has fewer than four rows.
    int fillSessionParametesInStruct(SystemParameters& params, mysqlpp::StoreQueryResult& result);
    // Insert, or update when the version has that type already. Returns 0.
    int insertSessionParamsToDB(const SessionParam& session, int sessionType, unsigned short version);
    int updateSessionParamsToDB(const SessionParam& session, int sessionType, unsigned short version);

    // --- system parameters assembly (version ids in network byte order) ---
    // Fills the whole record of one version: 0, or -99 (no version row),
    // -63 (no sites), -57 (no SIP timers), -59 (not five session types),
    // -97 (no server sites).
    int FillSystemParametersPrimary(SystemParameters& params, unsigned short version);
    // The same for the active version; -2 (record untouched) when none is active.
    int FillActiveSystemParameters(SystemParameters& params);
    // Fills the extension of one version: 0, or -59, -99, -97, -63, and -2
    // when fewer than two server-site or site rows exist.
    int FillSystemParamsDNSAndVersionExt(SystemParamsExtention_Ver4Sub0& extension, unsigned short version);

    // --- version id rotation and activation (ids in host order) ---
    // Table and column names are constants of the code; anything but
    // [A-Za-z0-9_] in them is refused with a Cerror before a statement runs.
    // The id for a new system-parameters version: a fresh id from the ring, or
    // the oldest inactive version to overwrite once ten exist; -1 when none can
    // be given. Runs inside the caller's transaction and locks the ring row.
    int getNextSystemParamsVerId(ClientData& client);
    // The smallest free positive id while the table holds fewer than maxRows
    // rows, else the first row by orderColumn that is neither active nor
    // previous; 1 when there is none. Changes nothing; its locking read holds
    // the ids until the caller's transaction ends.
    int getNextRotateId(const char* table, const char* idColumn, const char* typeColumn, const char* orderColumn,
                        int maxRows);
    // Makes the row active (type 1), the active one previous (2) and the
    // previous one older (3), in one transaction: 0, or -87 (nothing changed)
    // when no row has the id.
    int setActiveVersion(const char* table, const char* idColumn, const char* typeColumn, unsigned short id);
    // setActiveVersion on the system-parameter versions; -2 when it throws.
    int setActiveVersionSystemSites(unsigned short id);

    // --- storing and removing a system-parameters version (ids in host order) ---
    // Stores the whole version of the message in one transaction, replacing the
    // rows the version had, and writes its id and creation time back into the
    // message: 0, -86 (name taken), -119 (no id for an install), -61 (a site id
    // repeats) or another non-zero insert result. Database failures throw a
    // Cerror after the rollback.
    int insertSystemParametersIntoTheDataBase(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0& msg, ClientData& client);
    // Removes every row of the version in one transaction and writes its name
    // (at most 19 characters, "" without a version row) into `name`, which
    // holds at least 20 bytes: 0, or -2 with nothing removed.
    int RemoveSysParamsFromDB(unsigned short version, char* name);
    // One table each; return the number of rows deleted.
    int deleteVersionByVersion(unsigned short version);
    int deleteWexlSystemSitesByVersion(unsigned short version);
    int deleteSystemSessionParamByVersion(unsigned short version);
    int deleteSystemSipTimerByVersion(unsigned short version);
    int deleteSystemFeldrund(unsigned short version);

    // --- users: stored password form, logged-in user's details ---
    // The stored form of a password (secretCipher.h): its characters (at most
    // `size`, up to the first NUL) and a NUL, under the installation's key with
    // a fresh IV, so two forms of one password differ. A zero byte inside it is
    // part of it. Empty when it cannot be made.
    std::string storedPasswordForm(const char* password, size_t size);
    // Whether the stored value holds `clear` (compared in constant time). An
    // unset or undecryptable value holds no password. `oldForm` (optional):
    // whether the value is of the old form, due for rewriting.
    bool storedPasswordMatches(const mysqlpp::String& stored, const std::string& clear, bool* oldForm = nullptr);
    // Fills id, type, PTT priority, last modification and groups (at most 20)
    // of the record's user. 0, or -32 (record untouched) when the user does not
    // exist or is in no group.
    int FillUserDataOfOneUser(WexlUserDetails& details);
    int getUserDataOfOneUser(mysqlpp::StoreQueryResult& result, WexlUserDetails& details);
    // 0, or -2 when `result` holds no row.
    int fillUserDataInStructOfOneUser(WexlUserDetails& details, mysqlpp::StoreQueryResult& result);
    // Every user-and-group row, by user name; returns the row count.
    int getUserData(mysqlpp::StoreQueryResult& result);
    // 0 when the user (id as text) shares a group with the resource, else -84.
    int isUserPrived(const char* userId, unsigned short resourceId);
    // Installation: sets the password of a user whose password is still unset.
    // 0 set; 1 a password was set already (nothing changes); -41 no such user;
    // -70 the password is not 4 to 15 characters.
    int setInstallationPassword(const char* userName, const char* password);

    // --- login check ---
    // The login's statements run on this object's own session. The lock-out
    // is the caller's (per user and origin): `locked`, when given, is asked
    // with a known user's id before its password is compared, and a true
    // answer returns -17. 0 (days byte and record filled), -17 or -32; with
    // checkOnly the login is not marked and the result of the record fill is
    // returned. `knownUser` receives the id of a user found by its name (0:
    // no such user), also when the password is wrong. A database failure is
    // thrown as a Cerror with MariaDB's number and text. Without `markNow`
    // a login that passes is not marked here: the caller marks it
    // (userLogIn) once the rest of its reads are done, so that the session
    // holds no lock on the user's row meanwhile. `passwordRight`, when
    // given, says whether the password matched the known user's: with
    // checkOnly a right password of a user without groups still returns -32.
    using LoginLockCheck = std::function<bool(unsigned short userId)>;
    int verifyUserInfo(sUserLoginMsg_Ver2Sub0& msg, WexlUserDetails& details, bool checkOnly,
                       const LoginLockCheck& locked = {}, unsigned short* knownUser = nullptr, bool markNow = true,
                       bool* passwordRight = nullptr);
    // The lock-out rule of a login: `attempts` and `lockSeconds` hold the
    // defaults on entry and after it the strictest of them and the settings
    // of the console (host order, 0: none; fewer attempts, a longer lock).
    void loginLockRule(unsigned short consoleCardId, int& attempts, int& lockSeconds);
    // The login mark; 0, also on a read-only database (nothing written there).
    int userLogIn(unsigned short userId);
    int userLogIn(const char* userName);
    // 0 when the user reaches a WS_GU resource of the card (id big-endian), else -84.
    int checkUserGUPriv(unsigned short cardId, const char* userName);
    // The VOZO configuration the console card (host order) last acknowledged; 0 for none.
    int getVOZOConfNumberFromConsoleID(unsigned short cardId);

    // --- vault table ---
    // Decrypts the account's password into `password` (`size` bytes). 0 when
    // read; 1 and an empty text when there is no row; -2 when the row cannot
    // be read, does not decrypt or the password does not fit (logged; the
    // buffer stays as it was).
    int GetVaultPassword(const char* userName, int userType, char* password, size_t size);
    template <size_t N>
    int GetVaultPassword(const char* userName, int userType, char (&password)[N])
    {
        return GetVaultPassword(userName, userType, password, N);
    }
    // Stores the account's password encrypted, replacing an existing row. 0;
    // -2 when it could not be stored.
    int SetVaultPassword(const char* userName, int userType, const char* password);
    // True when the account's row holds `password` in the current stored form
    // (an installer need not write it again); false when it holds another
    // password, is of the old form, does not decrypt or is missing.
    bool vaultPasswordCurrent(const char* userName, int userType, const std::string& password);

    // --- users: one user's configuration record, filtered user list ---
    // 0 with the message filled, -2 (message unchanged) when no user has the
    // name (at most 16 characters are read) or the user's PSAP, county or
    // region is missing. Database failures throw Cerror.
    int FillSingleUserData(char* userName, AddModifyUserConfigMsg& msg);
    // Fill the user fields and set userId (untouched when there is no row).
    void FillUserDetails(AddModifyUserConfigMsg& msg, char* userName, unsigned short& userId);
    // At most 20 groups (those whose group row exists) and 32 BSI systems.
    void FillUserGroups(unsigned short userId, AddModifyUserConfigMsg& msg);
    void FillUserBSISystems(unsigned short userId, AddModifyUserConfigMsg& msg);
    // Appends the matching users, 58 to a message; 0, or -37 with one empty
    // message appended when no user matches. The name prefix matches
    // literally: '%' and '_' in it are no wildcards. Throws Cerror.
    int FillUsereDataReg(std::vector<WexlUserListConfigShortMsg>& messages, const FilteredUserShortMsg& filter);

    // --- connected-user reports and chat dispatchers (registrations) ---
    // The logged-in ACP and CSC clients as text into `text` (at least 4000
    // bytes): at most 3999 characters and a NUL. Throws Cerror.
    void getUsersStatus(char* text, float version);
    // Appends the registrations, 50 entries to a record; 0, or -2 when no
    // client is registered. Throws Cerror.
    int FillConnectedUsersVector(std::vector<ConnectedUsersMsg>& records);
    // Remote (8) and software-only (9) dispatchers, present (flag 1) or
    // registered on a lost socket (flag 0). Failures are logged only.
    void GetChatDispatchersList(std::vector<CHAT_DISPATCHER_DETAILS>& dispatchers);
    void GetDisconnectedChatDispatchers(int socket, std::vector<CHAT_DISPATCHER_DETAILS>& dispatchers);

    // --- SMS senders, quota and SMS logins (mobile numbers as text) ---
    // 0 authorised, -1 not. `stored` (may be null) receives the number as the
    // authorised row holds it: every spelling the comparison takes as this
    // number (trailing blanks, letter case) has this one form. Throws Cerror.
    int isAuthrizedSMSSender(const char* mobile, std::string* stored = nullptr);
    // 0 when the number may send another command; -2 when its quota is used
    // up (`waitSeconds`, host order, until its newest command leaves the
    // window) or when the check fails (wait 0).
    int validateSMSCredits(const char* mobile, unsigned short& waitSeconds);
    // Records one accepted command; a failure is logged only.
    void updateUserSMSCredits(const char* mobile);
    // Ties the number to the user whose stored password matches: 0, -41 no
    // such user or wrong password, -17 `locked` answered true for the user
    // (asked before the password is compared; the lock-out is the caller's).
    // `knownUser` as for verifyUserInfo. Throws Cerror.
    int smsUserLogin(const char* userName, const char* password, const char* mobile,
                     const LoginLockCheck& locked = {}, unsigned short* knownUser = nullptr);
    // 0 with the user of the number's live SMS login (name cut to `size` - 1
    // characters), which restarts its idle time-out; -4 (login removed) when
    // it has none. Throws Cerror.
    int checkSMSRegistration(const char* mobile, unsigned short& userId, char* userName, size_t size = 16);

    // --- software-only dispatch position profile ---
    // Fills the position's login configuration (position id in host order)
    // and creates the user's profile row at the first login. Failures are
    // logged and leave what was filled until then.
    void checkAndUpdateSWUserProfile(sSWOnlyDispatchModifyParameters& params, unsigned int userId,
                                     unsigned short positionId);

    // --- client registrations (omc_registration, keyed by socket, and its history) ---
    // A software-only dispatch position (app type 9, sub-type 3). Never throws;
    // a refusal is logged.
    void insertToOMCRegistration(int socket, const char* host, uint32_t userId, uint16_t cardId);
    // Any other client; addresses in network order, remoteIp 0 for none. 0, also
    // when the registration exists already; -2 on any other failure.
    int insertOmcRegistrationToDB(int socket, uint32_t hostIp, int appType, uint16_t userId, int subType,
                                  uint32_t remoteIp);
    // Moves every registration of the socket to the history: 0, or -2 when
    // they stay (the number is kept for retryFailedRegistrationDeletes).
    // The rows on the number name no connection after it. `knownRows`: the socket's rows as the caller read them earlier in its
    // transaction; with 0 nothing is moved and no statement runs.
    int deleteFromOMCRegistrationTable(int socket, std::optional<unsigned long> knownRows = std::nullopt);
    // The numbers whose rows could not be moved at their connection's end,
    // tried again (the disconnect handler calls it for each loss it handles).
    void retryFailedRegistrationDeletes();
    // Moves the user's registration on the socket to the history. Throws Cerror.
    int deleteCardFromOMCRegistrationBySocket(int socket, const std::string& userName);
    // The same for the user of id `userId` (a user deleted meanwhile, whose
    // name finds no row). Throws Cerror.
    int deleteRegistrationOfUserId(int socket, uint32_t userId);
    // The user's live sockets: direct and remote DAs (2, 8) in `dispatchers`,
    // every other kind in `others`; only the rows that the number's holder
    // wrote (CCommonData::registrationRowsHeld). 0, or -2.
    int getUserSockets(const std::string& userName, std::set<int>& others, std::set<int>& dispatchers);
    // Sockets by user name and/or host address (network order, 0 for none):
    // 0, -41 when none matches, -2.
    int getUsersByNameOrIP(const std::string& userName, uint32_t hostIp, std::set<int>& sockets);
    // The DA, remote-DA and ACP counts, big-endian; unchanged on a failure.
    void getLoggedInUsers(uint16_t& daCount, uint16_t& remoteDaCount, uint16_t& acpCount);

    // --- logout record ---
    // Marks the user logged out and moves its registration on the socket to
    // the history: that move's result, or 0 on a read-only database. Throws Cerror.
    int userLogOut(const std::string& userName, int socket);

    // --- alarm rows (wexl_alarms) and the card status of a lost card ---
    // Stores one alarm (fields big-endian), trimming the table first when it
    // has grown past its limit. Always 0; a failure is logged.
    int insertAlarmsToDataBase(const WEXLAlarmData& alarm, unsigned short psapId, unsigned short organizationId);
    // Stores the alarms in their order as insertAlarmsToDataBase does, in one
    // statement (one trim before it). A failure is logged.
    void insertAlarmRows(const std::vector<PendingAlarmRow>& rows);
    // Packs history rows (alarm_type, alarm_description, card_id, res_id,
    // unix_timestamp(alarm_time), alarm_level+0, alarm_source+0) into replies
    // of 20 alarms, at most 50 replies; returns how many were appended.
    int devideAlarmsToMsgs(std::vector<ResourceAlarmsReplyMsg>& out, mysqlpp::StoreQueryResult& rows);
    // The stored alarms that the request's filters select, oldest first,
    // appended as replies of devideAlarmsToMsgs: how many, 0 when no alarm
    // matches (`out` untouched). Throws Cerror.
    int getAlarmsFromDB(const ResourceAlarmsMsg& request, std::vector<ResourceAlarmsReplyMsg>& out);
    // The card's address text and the resource's name (ids in host order):
    // "0" and "N/A" when unknown. 0, or -2 (outputs unchanged) on a failure.
    int getIPAndName(unsigned short cardId, unsigned short resId, SnmpAlarmData& out);
    // Marks the card (host order) disconnected in wexl_card_status; with
    // `onlyConnected` only a row that says connected (one that a later end
    // wrote keeps its time). 0, or -2.
    int setCardStatuesToDisConnected(unsigned short cardId, bool onlyConnected = false);
    // Marks the card (host order) connected for the user, inserting its status
    // row when it has none (one statement). Always 0; a failure is logged.
    int setCardStatuesToConnected(unsigned short cardId, unsigned short userId, int bridgeStatus);

    // --- users: id and name lookups (names matched exactly, blanks kept) ---
    // The user's id, 0 when there is none; a failure is logged and gives 0.
    int GetUserId(const char* userName);
    // The name (at most 15 characters and a NUL) into the 16-byte `userName`,
    // "UNKNOWN" when the id has no row. Database failures throw Cerror.
    void GetUserNameById(char* userName, unsigned short userId);
    // The user's id, 0 when there is none or the lookup fails.
    unsigned int GetUserIdbyName(const char* userName);
    // The user's id, 0 when there is none, -2 when the lookup fails.
    int getUserIDbyName(const char* userName);
    // The user's registrations as a dispatch application (directly or through
    // a WS gateway). Database failures throw Cerror.
    int isDuplicateUserDALogin(const char* userName);

    // --- users: password rules and password change ---
    // Changes the password of the message's user in one transaction, under the
    // once-a-day, four-character and ten-entry history rules. `clientKind` is
    // the kind the requesting client was recorded with at login (its
    // registration's app_type; 6 = ACP, which may change a password at any
    // time), never a header byte. Writes the time field; 0, or a refusal code
    // (-41, -32, -120, -94, -28) also written into the result byte; -2 (result
    // byte -2, nothing changed) when the database fails.
    int UpdateUserPassword(ClientData& client, AddModifyUserConfigMsg& msg, int clientKind);
    // 0, or -94 when fewer than four characters of the new password are absent
    // from the old one. Both are NUL-terminated.
    int isNewPasswodChangeFromLastOne(const char* newPassword, const char* oldPassword);
    // 0, -69 (empty user name) or -70 (empty password).
    int checkUserNameAndPasswdValidity(const char* userName, const char* password);

    // --- users: adding, modifying and deleting (one transaction each) ---
    // Adds the message's user with its details, groups, BSI systems (clients
    // whose ACP message version is above 3) and first password-history row.
    // Writes the time field and the result byte (0, -31, -69, -70, -43, -47,
    // -131, -2); returns the time field on success, else 0.
    unsigned long insertUserToDB(ClientData& client, AddModifyUserConfigMsg& msg);
    // Modifies the message's user (message id 5 also changes its password, see
    // UpdateUserPassword for `clientKind`). All or nothing: a refusal or a
    // failure leaves the user as it was. Writes the time field and the result
    // byte (0, -41, -31, -102, -43, -47, -131, -2 or a password refusal);
    // returns the time field on success, the password refusal's code, else 0.
    // Database failures other than 1062 and a missing parent throw Cerror
    // after the rollback.
    long ModifyUserToDB(ClientData& client, AddModifyUserConfigMsg& msg, int clientKind);
    // Deletes the named user and all its user rows in one transaction: 0, -41
    // (no such user) or -102 (the last state administrator). Database failures
    // throw Cerror after the rollback.
    int deleteUserFromDB(RemoveUserConfigMsg& msg);
    // Row writers of the transactions above; they run inside the caller's
    // transaction. The details row is inserted, or updated when it exists;
    // failures throw Cerror.
    void insertUserInfoToDB(const WexlConfigUser& user, int userId);
    // Groups of the wire form (ids big-endian), at most 20: 0 when at least one
    // row was written, else -31.
    int insertUserGroupsIntoDB(const WexlConfigUserGroup* groups, unsigned int count, unsigned short userId);
    // One group row (privilege as stored, group id host order), inserted or
    // updated: 0, -31 (no such group) or -2.
    int insertUserGroup(unsigned short userId, int priv, unsigned int groupId);
    // BSI system ids (big-endian, at any alignment), at most 32: 0, -131 (no
    // such system) or -2; the first failed insert ends the list.
    int insertUserBSISystems(const uint16_t* bsiIds, unsigned short count, unsigned short userId);

    // --- release tables: the active release ---
    // `table` is "wexl_versions" (gateway releases) or "wexl_da_versions"
    // (dispatch-application releases); any other name is refused with a Cerror
    // before a statement runs. 0 with `name` set to the active release's name,
    // or -87 (name unchanged) when none is active. Database failures throw Cerror.
    int getActiveVersionName(std::string& name, const char* table);

    // --- audio encryption key ---
    // Fills `key` with the decrypted active key (its 32 key bytes zero after
    // the text; id, length and expiry big-endian) and sets `useEncryption` to
    // 1 when the key text is not empty, else 0. -98 (both unchanged) when no
    // key is active. Database failures throw Cerror.
    int getAudioKey(CurrentRpdflKey& key, char& useEncryption);

    // --- active-system information: active releases, audio-key and language-pack state ---
    // The release table `table` names ("wexl_versions" or "wexl_da_versions");
    // any other name throws Cerror: the name goes into statements as it is.
    static const char* releaseTable(const char* table);
    // The table's active release: name (at most 19 characters, terminated),
    // load time (big-endian) and result 0; -87 (also the result byte, the rest
    // unchanged) when none is active. Database failures throw Cerror.
    int GetActiveVersion(SwReleaseInfo& release, const char* table);
    // The active audio key's id, flag (1 when the id is not 0) and install
    // date, big-endian, status 0; -98 (also the status, the rest unchanged)
    // when no key is active. Reads nothing of the key itself. Throws Cerror.
    int GetAudioEncKeyInfo(AudioKeyInfo& info);
    // The installed language pack as file 6: version, install time and the
    // low 16 bits of its language code, big-endian. 0; the record is left as
    // it was when no pack is installed. Throws Cerror.
    int fillOMCLanguagePacksFileInfo(sShortOneConfigFileInfo& info);
    // Fills the audio-key, release, language-pack and system-parameters
    // sections. A missing release or key shows as its result byte beside
    // zeros, a missing version as its result byte alone, a missing pack not at
    // all. Returns 0; database failures throw Cerror.
    int FillActiveReleaseInfoMsg(ActiveSysInfoMsg& msg);

    // --- release tables: install, look-up, removal, lists and reconciliation with the folders ---
    // Adds a Regular row (load date now): 0, -86 (name present), -108 (10
    // releases present) or -2 (another query failure). Other failures throw Cerror.
    int insertWEXLGUVersionToDataBase(const char* name, const char* description, unsigned short userId);
    int insertWEXLDAVersionToDataBase(const char* description, const char* name, const char* userName,
                                      unsigned short userId);
    // 1 when `table` (a release table, see releaseTable) holds `name`, else 0. Throws Cerror.
    int checkIfWEXLVersionExists(const char* name, const char* tableName);
    // Deletes the row of `name` from the table of `kind` (14 or 22) in one
    // transaction: 0, -10 (the Active release, kept) or -87 (no such row).
    // Database failures roll back and throw Cerror.
    int deleteWEXLVersionFromDataBase(const char* name, unsigned char kind);
    // Brings the table of `kind` in line with its release folder: rows without
    // a complete folder go (an Active one hands over first), folders without a
    // row and incomplete folders are removed. 0, or -1 when the folder does not
    // open (nothing changed). Database failures throw Cerror.
    int syncSWverDBWithDir(unsigned char kind);
    // In one transaction: the Standby release, else the latest Regular one,
    // becomes Active; the former Active becomes Regular. Throws Cerror.
    void switchActiveStandbySWversions(const char* tableName);
    // The lists after reconciliation, Active first: the number of entries
    // filled (at most 10; the caller gives room for 10). Throw Cerror.
    int getWEXLDAVersionList(ReleaseInfo* entries);
    int getWEXLGUVersionListVer4Sub0(ReleaseInfo* entries, WEXLReleaseProperties* properties);

    // --- release tables: activation and the per-card dispatch-application and parameter rows ---
    // In one transaction the Standby becomes Regular, the Active Standby and
    // `name` Active: 0, or -87 (nothing changed) when the table has no such
    // row. Activating the Active release again changes nothing and gives 0.
    // Database failures roll back and throw Cerror.
    int setWEXLVersionActive(const char* name, const char* table);
    // Records a loaded dispatch-application release on the card of `details`
    // when its result is 0. 0; throws Cerror.
    int UpdateWexlCardDAVersionsTableWithSWVersion(const WEXLGuReleaseLoadDetails& details, const char name[20]);
    // Records a loaded parameters version (install date now) when exactly one
    // entry with result 0 is given. 0; throws Cerror.
    int UpdateWexlCardVersionsTableWithSysParams(const WEXLGuSystemParamsLoadDetails* details, unsigned long count,
                                                 uint16_t paramsVersionId);

    // --- per-card installed versions (wexl_card_versions) ---
    // Inserts the card's row, or overwrites its five version columns when it
    // exists; times that have no date store the current time. Always 0: a
    // failure is logged.
    // With `known` (the card's rows read earlier in the caller's transaction)
    // a row that holds these values already is left alone, and an existing
    // row is updated without trying the insert.
    int insertWexlCardVersionsIntoDB(int cardId, int audioKeyId, int paramsVersionId, const char* releaseName,
                                     uint32_t releaseInstallTime, uint32_t paramsInstallTime,
                                     const CardRegistrationRows* known = nullptr);
    // The card's release (a 20-byte field) with that release's load date. 0; throws Cerror.
    int UpdateWexlCardVersionsTableWithSWVersion(uint16_t cardId, const char releaseName[20]);
    // Records the key on the card of the only entry when that entry loaded it
    // (result 0); otherwise nothing. 0; throws Cerror.
    int UpdateWexlCardVersionsTableWithAudioKey(const WEXLGuReleaseLoadDetails* entries, uint32_t count, int keyId);

    // --- the server's language pack and the cards' configuration-file rows ---
    // Replaces the installed pack in one transaction. `version` is a decimal
    // 0-255; any other text throws Cerror before a statement runs. `installTime`
    // is big-endian. The old pack stays when the insert fails (Cerror).
    void updateOMCLanguaugePack(uint16_t, int, uint32_t languageId, const char* version, const char* language,
                                uint32_t installTime, const char* userName);
    // Removes the installed pack. Throws Cerror.
    void removeLangaugePackFromOMC(uint16_t, int, const char*);
    // The installed pack's language code, 0xFFFFFFFF when none. Throws Cerror.
    uint32_t getLanguagePackID();
    // The installed pack's version, 255 when none. Throws Cerror.
    uint8_t getLanguagePackVersion();
    // Version and language name: 0, or -1 (unchanged) when no pack is installed. Throws Cerror.
    int fillOMCLanguagePacksFileInfo(s_languagePackInfoStruct& info);
    // The pack as file 6: version, time, installer and language code; 0, the
    // record unchanged when no pack is installed. Throws Cerror.
    int fillOMCLanguagePacksFileInfo(sSysOneConfigFileInfo& info);
    // Records (replaces) the file version of `info` for the card (id
    // big-endian). A failure is logged, never thrown.
    void UpdateConfigFileVersion(uint16_t cardId, const sSysOneConfigFileInfo& info);
    // Removes every file row of the card (id big-endian). A failure is logged.
    void cleanConfigFilesTableForVOZOCard(uint16_t cardId);
    // Records the installed pack of `fileId` as that card's file (card id
    // big-endian in the low 16 bits); nothing without such a pack. Throws Cerror.
    void setGuLanguagePackFileInfo(int fileId, int cardId);
    // The language-pack rows (file 6 up) of the record's card (big-endian):
    // their count and the first two. The record is unchanged without rows. Throws Cerror.
    void fillGuLanguagePackFileInfo(sOneGULanguagePackInfo& info);

    // --- audio encryption keys: store and the card's key ---
    // Stores the record's key (flag 1; length at most 32) under a rotation id,
    // or encryption off as id 0 (other flags), and makes it active; the key
    // equal to the active one keeps its id and stores nothing. Writes the id
    // into the record. 0; failures roll back and throw Cerror.
    int setAudioKey(CurrentRpdflKey& key, unsigned short userId, char useEncryption);
    // The key id recorded for the card: 0, or -98 when the card has no row. Throws Cerror.
    int GetCardAudioKey(unsigned short cardId, int& keyId);

    // --- software-only gateway id pool (sw_only_res_id) ---
    // The pool size; 0 when the count gives no row, -2 on a failure (logged).
    int getNumberOfParallelSWGUs();
    // Start-up clean-up: every pool row that ever had a user is released now,
    // and the cards from 4096 up are deleted with their resources and group
    // links. A failure is logged and skips the statements after it.
    void clearResourcesForSWOnlyGU();

    // --- start-up load of the cards and resources into the live model ---
    // Rebuilds the card and resource tables of `common` from the database:
    // the number of resources placed (at most max_res_in_system), -1011 when
    // there are no cards or no resources, -31 when res_groups is empty. With
    // `isSwitch`, a card connected in `previousCards` stays connected on its
    // socket. Database failures throw Cerror; what was placed stays.
    int FillResourceData(CCommonData& common, const std::map<uint16_t, CardData>& previousCards, bool isSwitch);
    // Every card whose territory rows exist, with its territory and SIP proxy:
    // the number of cards loaded. Throws Cerror.
    int fillCardDataInStruct(CCommonData& common, const std::map<uint16_t, CardData>& previousCards,
                             bool keepConnections);
    // The SIP proxy of the card's region site (empty when none).
    static void insertProxy(CardData& card, const WEXLSitesParameters& sites);
    // The defaults, with the radio call taken from the card's (host order)
    // card_session_parm row when it has one. Never throws.
    void fillResourceSessionParams(uint16_t cardId, const DefaultSessionParam& defaults,
                                   DefaultSessionParam& target);
    // The same for every card of `cards`, into its sessionParams, with one
    // read of card_session_parm. Never throws.
    void fillCardsSessionParams(const std::vector<CardData*>& cards, const DefaultSessionParam& defaults);
    // setCardStatuesToConnected for each card of `cardIds` (host order), in a
    // few statements: the rows written are the same. A failure is logged.
    void setCardsStatusesToConnected(const std::vector<uint16_t>& cardIds, unsigned short userId, int bridgeStatus);
    // Readers of the three lists the build merges, each ordered by resource
    // id: the row count. Throw Cerror.
    int getResourceData(mysqlpp::StoreQueryResult& result);
    int getResourceGroups(mysqlpp::StoreQueryResult& result);
    int getResourceLogicalIndexData(mysqlpp::StoreQueryResult& result);
    // Builds the resource records from the three lists in one pass: the
    // number placed. Throws Cerror.
    int fillResourceDataInStruct(CCommonData& common, mysqlpp::StoreQueryResult& resources,
                                 mysqlpp::StoreQueryResult& groups, mysqlpp::StoreQueryResult& logicalIndexes);
    // Merge steps: take the rows of resource `resId` (host order) at the
    // cursor and leave the cursor on the first row of a later resource.
    void fillResourceGroupsData(std::set<uint32_t>& groups, mysqlpp::StoreQueryResult::iterator& cursor,
                                mysqlpp::StoreQueryResult& rows, int resId);
    // Also deletes the stored rows of smaller ids, which have no resource.
    void fillResourcelogicalIndexData(std::map<uint8_t, std::string>& indexes,
                                      mysqlpp::StoreQueryResult::iterator& cursor, mysqlpp::StoreQueryResult& rows,
                                      int resId);
    // The radio's details (id host order): 0, or -44 when it has no row or the
    // read fails (fields read until then stay). Never throws.
    int getRadioDetails(ResRecExt& rec, uint16_t resId);
    // Every radio_details row, res_id first, then the columns getRadioDetails
    // reads: the row count. Throws Cerror.
    int getAllRadioDetails(mysqlpp::StoreQueryResult& result);
    // The radio fields from such a row: 0, or -44 when `row` is null (no row)
    // or a column cannot be read (fields read until then stay). Never throws.
    int fillRadioDetails(ResRecExt& rec, const mysqlpp::Row* row);
    // Links each active voter to its active member radios. Throws Cerror.
    void getVotersResources(std::map<uint16_t, ResRecExt>& resources);

    // --- logical indexes of resources (ids host order unless noted) ---
    // Replaces the logical indexes of each record's resource and touches the
    // resource, all in one transaction: 0, -3 (a resource does not exist) or
    // -2; nothing is changed unless 0. Never throws.
    int AddModifyDeviceLgclConfToDB(const sOneResourceShortLgclDescr* records, uint8_t count);
    // Deletes one logical index of the resource, or all of them for index 0:
    // 0, or -2 after a failure (logged).
    int removeResLgclIndex(uint16_t resId, int logicalIndex);
    // Sets the resource's last_modify to now: 0. Throws Cerror.
    int updateResLastModified(uint16_t resId);

    // --- resources: insertion, modification, radio details, group membership ---
    // Resource and card ids as noted: "be" big-endian as messages carry them,
    // else host order. Clocks are getUnixTimeStampOfDB's big-endian seconds.
    // Database failures throw Cerror unless a method says otherwise.
    // Checks of a reported, respectively configured, resource; no statement:
    // 0, -27 (empty name), -25 (type above 1), and for a configured one -31
    // (no group) or -30 (more than 20 groups).
    int checkResValidityBeforeInsertToDB(const ResourceDetailsForOMC& resource);
    int checkResValidityBeforeInsertToDB(const AddModifyResourcesConfig& resource);
    // Stores one res_element row (type byte 0 radio, 1 workstation): 0, or
    // -68 (another resource has the SIP number), -38 (the id is taken), -14
    // (the name is taken), with nothing written.
    int insertResourceToDB(uint16_t resIdBe, const std::string& name, uint8_t type, const std::string& sipPhoneNum,
                           uint16_t cardIdBe, uint16_t userId);
    // A resource a gateway reported, with `groups` (at most the 20 smallest):
    // checked first, stored (or updated from the report when its id is stored
    // already; card and groups kept), and the clock returned. A refused check
    // or update, -68 and -14 throw Cerror with the code and its decimal text.
    unsigned long insertResourceToDB(uint16_t cardIdBe, const ResourceDetailsForOMC& resource,
                                     const std::set<uint32_t>& groups, uint16_t userId);
    // A configured resource (checked by the caller) with its groups and, for a
    // radio, its radio details, inside the caller's transaction: 0 or the
    // code of the first step that failed, also in the result byte. When no
    // group could be stored the resource is deleted again (-31).
    int insertResourceToDB(AddModifyResourcesConfig& resource, uint16_t cardId, uint16_t userId);
    // Updates a stored resource from a report: the clock, or the update's code.
    long modifyJustResource(const ResourceDetailsForOMC& resource, uint16_t userId);
    // Rewrites name, type, SIP number and user of the row (card, BSI and voter
    // columns kept): 0 also when no row has the id, -68 or -14 (row unchanged).
    int modifyJustResource(uint16_t resIdBe, const std::string& name, uint8_t type, const std::string& sipPhoneNum,
                           uint16_t userId);
    // A reported resource's new parameters: the clock. A refused check throws
    // Cerror(code, "error in data - ResourceDetailsForOMC") before any
    // statement, a refused update Cerror(code, "error updating resource in db -
    // ResourceDetailsForOMC"). `cardId` is not used.
    unsigned long modifyResourceToDB(uint16_t cardId, const ResourceDetailsForOMC& resource, uint16_t userId);
    // A configured resource's new parameters, added groups (none removed) and,
    // for a radio, its radio details: 0 or the failed step's code, also in the
    // result byte. `cardId` is not used.
    int modifyResourceToDB(AddModifyResourcesConfig& resource, uint16_t cardId, uint16_t userId);
    // Stores a new radio's details marked connected; over an existing row the
    // details are overwritten and the connected mark kept. 0.
    int insertRadioDetailsToDB(const ResourceRadioDetails& details, uint16_t resId, uint8_t pttPriority,
                               uint16_t userId);
    // Overwrites a radio's details, creating the row (connected mark left to
    // its default) when there is none: the clock.
    unsigned long modifyJustRadioDetails(uint16_t resId, uint8_t pttPriority, const ResourceRadioDetails& details,
                                         uint16_t userId);
    // One membership, stored or (when it exists) given a new last_modify: 0,
    // -31 no such group, -2 any other failure. Never throws.
    int insertResourceGroup(uint16_t resId, uint32_t groupId);
    // The first 20 slots of the list, respectively the 20 smallest ids of the
    // set: 0 when at least one was stored, else -31.
    int insertResourceGroupsIntoDB(const ResourceGroupList& groups, uint16_t resId);
    int insertResourceGroupsIntoDB(const std::set<uint32_t>& groups, uint16_t resId);

    // --- resource lookup by name and PSAP (SMS commands) ---
    // The resource called `resourceName` on a card of PSAP `psapName` and, with
    // a non-empty alias, its logical index of that alias: 0 when the user
    // shares a group with it, -5 when not (resourceId written), -3 when there
    // is no such resource or alias (nothing written). resourceId is
    // big-endian; logicalIndex (host order) is written only with an alias.
    int getResByNameAndPsap(const char* resourceName, const char* psapName, const char* alias, uint16_t userId,
                            uint16_t& resourceId, uint16_t& logicalIndex);

    // --- run-time radio settings (radio_details) ---
    // Signalling port id, radio-to-radio limitation and connectivity masks of
    // one radio (host order). A failure is logged.
    void UpdateRadioAdditionalSettings(uint16_t resId, uint16_t portId, uint8_t limitation, uint8_t masks) override;
    // Private and parallel-connection flag of one radio (host order). A
    // failure is logged.
    void UpdateRadioPrivateFlag(uint16_t resId, uint8_t flag);
    void UpdateRadioParralelConFlag(uint16_t resId, uint8_t flag);
    // Signalling port ids of every radio of the card (host order) to 0. A
    // failure is logged.
    void ClearGURadiosTSGPortIds(uint16_t cardId);
    // The connected flag of one radio (host order). Throws Cerror.
    void updateRadioStatus(uint16_t resId, uint8_t flag);
    // Saves the connected flag and cell number of the card's radios that are
    // disconnected or serve as a cellular or SMS gateway (at most 8) into the
    // caller's zeroed entries; `cardId` is big-endian, as the device message
    // carries it. Throws Cerror.
    void getRadioResdata(RadioResData (&entries)[RADIO_RES_DATA_ENTRIES], uint16_t cardId);
    // Writes saved values back after a device update: the flag to each radio,
    // the number only to a radio that is still a gateway. Stops at the first
    // entry with id 0. Throws Cerror; entries written before a failure stay.
    void setRadioResdata(const RadioResData (&entries)[RADIO_RES_DATA_ENTRIES]);
    // Stores the numbers of a checked cell-number report of `length` received
    // bytes into the gateway radios it names; only the entries the length holds
    // are read. Throws Cerror; entries written before a failure stay.
    void setResCellNums(const ZantCellNumberReport& report, unsigned short length);

    // --- groups (wexl_group) and their freed ids (removed_group) ---
    // Creates the message's group, with the smallest freed id or else the
    // database's next one, and writes id, database clock and stored flag 1 into
    // the message: 0, -42 the name exists (the freed id stays free), -2. Other
    // failures throw Cerror after a rollback.
    int insertGroupIntoDB(AddRemoveGroupConfigMsg& msg);
    // Deletes the group of the message's id and name, records its id as freed
    // (user 1) and writes the database clock into the message: 0, -31 no such
    // group, -88 still used (nothing changed), -2 no clock (the group stays
    // deleted). Other failures throw Cerror.
    int deleteGroupFromDB(AddRemoveGroupConfigMsg& msg);
    // Fills group-table messages of 100 records from every group: the first
    // keeps the caller's message id, later ones carry 24. Returns the number of
    // groups; `since` is not used. Throws Cerror.
    int getAllWexlGroups(GroupsTableMsg& msg, std::vector<GroupsTableMsg>& messages, unsigned long since);
    // Adds up to five existing group ids to `groups`, or group 1 when there is
    // none: 0, or -2 after a failure (logged; ids added before it stay).
    int createDefaultGroupSet(std::set<uint32_t>& groups);
    // Takes the smallest freed id out of `table` (a constant of the caller)
    // inside the caller's transaction, holding it until that transaction ends;
    // 0 when there is none. Throws Cerror.
    unsigned int selectAndDeleteIdGroup(const char* table);
    // Records a freed group id (or refreshes its time and user): 0, or -2.
    int insertIdToDeletedGroup(unsigned int groupId, unsigned short userId);

    // --- removed-item lists for a returning client ---
    // Each fills `ids` (big-endian, any alignment) with the ids removed after
    // `since` (Unix seconds), ascending, from those above `afterId`; returns
    // how many. A full array means more may follow: ask again with `afterId`
    // set to the last id returned. `userId` is not used. Throw Cerror.
    static constexpr int kMaxRemovedGroupIds = 1000;
    static constexpr int kMaxRemovedResourceIds = 2400;
    static constexpr int kMaxBsiRemovedResourceIds = 2300;
    int getGroupRemovedList(uint32_t* ids, unsigned short userId, unsigned long since, unsigned int afterId = 0);
    int getResourceRemovedList(uint16_t* ids, unsigned short userId, unsigned long since,
                               unsigned short afterId = 0);
    // Resources not exposed to BSI clients whose row changed after `since`.
    int getBSIResourceRemovedList(uint16_t* ids, unsigned long since, unsigned short afterId = 0);
    // Appends messages of up to 9 voter entries, built in `msg` (prepared by
    // the caller), from the radios taken off voters at or after `since`. A
    // voter with more than 64 such radios continues in further entries with
    // its id. Returns the number of entries. Throws Cerror.
    int getVoterResourceRemovedList(sVoterResourcesList& msg, std::vector<sVoterResourcesList>& messages,
                                    unsigned long since);

    // --- logical-index rows and the installed speed-dial version ---
    // The alias is read from a field of `aliasSize` bytes, up to its first NUL.
    // Update: 0 also when the pair has no row. Insert: 0, or -2 when the pair
    // exists. Both give -2 on a failure (logged).
    int updateResLgclIndex(uint16_t resId, int logicalIndex, const char* alias, size_t aliasSize);
    int insertResLgclIndex(uint16_t resId, int logicalIndex, const char* alias, size_t aliasSize);
    // Records the card's (host order) installed speed-dial version and its
    // install time (Unix seconds) in its versions row; a card without that row
    // gets nothing. A failure is logged.
    void UpdateSpeedDialVersion(uint16_t cardId, uint16_t versionId, uint32_t installTime);

    // --- gateway counts, talk-path statistics and bandwidth reports ---
    // Cards whose status row says connected: the count, or -2 on a failure (logged).
    int countConnectedCards();
    // The number of connected cards, respectively of all cards, as a
    // big-endian u16 into `count`; unchanged when the count fails (logged).
    void getOnlineGUsNum(unsigned short& count);
    void getTotalGUsNum(unsigned short& count);
    // The connection block of the performance reply, every value big-endian:
    // talk paths open now by kind (da2radio, radio2radio, da2da, conference),
    // those ended within the last day by the statistics rows, and the sum of
    // both per kind. The two totals (passed as 0) take the first three kinds.
    // The arrays hold four values each, at any alignment. A failed count counts
    // as 0; a failed sum leaves the last-day fields as they were (logged).
    void getConnNumArr(unsigned short& totalCurrConnNum, unsigned short& totalLastDayConnNum,
                       uint16_t* currConnNumArr, uint16_t* lastDayConnNumArr, uint16_t* lastDayDisconNumArr);
    // Writes a row of active_talkpath_statistics when the activity differs from
    // this object's last row or talk paths ended since its last counted ends.
    // A failed count or write leaves no row and the object's state as it was.
    void insertstatisticsintoDataBase();
    // Talk paths open now between resources of the two res_type indexes; -2 on
    // a failure (logged).
    int selectConnectionsFromActiveConnection(int srcType, int destType);
    // Counts of ends at or after this object's time of the last counted ends
    // and, when `until` (Unix seconds) is not 0, before `until`; -2 on a failure.
    int selectDisConnectionsFromConnectionHistory(int srcType, int destType, uint32_t until = 0);
    int selectNumberOfBSIDisconnections(uint32_t until = 0);
    int selectNumberOfEndConferences(uint32_t until = 0);
    // Live BSI connections, respectively conferences; -2 on a failure.
    int selectNumberOfBSIConnections();
    int selectNumberOfConferences();
    // Stores one bandwidth usage report (fields big-endian), trimming the table
    // first when it has grown past its limit. Always 0; a failure is logged.
    int insertBandwidthUsageToDataBase(const BandwidthUsageReport& report);

    // --- conference and soft-phone rows (activity history) ---
    // Names and numbers are read up to their NUL within 19 characters, call ids
    // within 29. Records a conference on the bridge (start time big-endian; a
    // time FROM_UNIXTIME cannot give means now): 0, or -13 when a conference of
    // any bridge bears the name. A bridge with a conference under another name
    // takes the new name. Removes a history row of the same conference within
    // 5 s of the start. Other failures are logged and give 0.
    int insertWexlConferenceIntoDB(int bridgeId, const char* confName, unsigned short userId, uint32_t startTime);
    // Counted history insert (start in host order; the name as wexl_conference
    // holds it). Always 0.
    int insertWexlConferenceHistoryIntoDB(int bridgeId, const char* confName, uint32_t startTime,
                                          unsigned short createUserId, unsigned short destroyUserId);
    // Copies the bridge's conference to history (the row stays): the number
    // copied. Throws Cerror.
    int moveConferenceForSource(unsigned short bridgeId, unsigned short destroyUserId);
    // Moves the conference and the bridge's SIP calls to history and deletes
    // the conference row: 0, or -2.
    int deleteWexlConferenceFromDB(int bridgeId, unsigned short destroyUserId);
    // A SIP call of the bridge (id big-endian), stored with line and type + 1: 0, or -2.
    int insertSoftPhonesConnectiontoDB(unsigned short srcResId, const CONNECT_SIP_DATA& call, uint8_t connectionType,
                                       unsigned short userId);
    // Counted history insert (id and start in host order, line and type as
    // stored). Always 0.
    int insertSoftPhonesConnectionHistoryToDB(unsigned short srcResId, const CONNECT_SIP_DATA& call,
                                              uint8_t connectionType, unsigned short createUserId,
                                              unsigned short destroyUserId, uint32_t startTime);
    // Delete the source's SIP calls (id big-endian), all or those to one number: 0, or -2.
    int deleteSoftPhoneConnectionForSource(unsigned short srcResId);
    int deleteSoftPhoneConnectionForSourceAndDestination(unsigned short srcResId, const char* destSipPhone);
    // End the source's SIP calls (id big-endian) into history: the number
    // moved, or -2.
    int moveSoftPhoneConnectionForSource(unsigned short srcResId, unsigned short destroyUserId);
    int moveSoftPhoneConnectionForSourceAndDestination(unsigned short srcResId, unsigned short destroyUserId,
                                                       const char* destSipPhone);

    // --- PSTN, phone-to-radio and BSI rows (activity history) ---
    // Counted history insert of an ended call (type 1) or patch (2); start in
    // host order, end big-endian. Always 0.
    int insertPstnHistoryToDataBase(unsigned short resId, int connectionType, int lineId, const char* sipPhoneNum,
                                    const char* callId, unsigned short radioPatchId, int radioLogicalIndex,
                                    uint32_t startTime, unsigned short createUserId, unsigned short destroyUserId,
                                    uint32_t endTime);
    // Ends every call of the resource (id and end big-endian) as a type-1 row
    // that keeps its patch: the number moved, or -2.
    int movePstnConnectionForResource(unsigned short resId, unsigned short destroyUserId, uint32_t endTime);
    // Of the resources `resIds` (big-endian), those (big-endian) that have a
    // stored active connection as its source or a stored PSTN call, in one
    // statement; every one of them when the statement fails.
    std::set<uint16_t> resourcesWithActiveRows(const std::vector<uint16_t>& resIds);
    // Ends the patch of the line as a type-2 row and clears the call's patch
    // fields (the call stays): the number moved, or -2.
    int movePstnPatchForResourceAndLine(unsigned short resId, unsigned short destroyUserId, int lineId,
                                        uint32_t endTime);
    // Delete active PSTN rows (id big-endian; the user is not used): 0, or -2.
    int deletePstnConnectionFromDBForResOnly(unsigned short resId, unsigned short userId);
    int deletePstnConnectionFromDBForResAndLine(unsigned short resId, int lineId, unsigned short userId);
    // Ends the resource's phone-to-radio links (id big-endian); a failure is logged.
    void removeResPSTN2RadioConnections(unsigned short resId);
    // Card-wide ends (card id big-endian) of phone-to-radio links and BSI
    // connections into their history (neither counted nor trimmed): 0, or -2.
    int DeleteAllPreviousRtpConnections(unsigned short cardId);
    int DeleteAllPreviousBSIConnections(unsigned short cardId);
    // Which of a registering card's (id big-endian) connection rows exist, in
    // one statement: its BSI connections and phone-to-radio links, the
    // conference and SIP-call rows of `workStations`, the active-connection
    // and PSTN-call rows of `active` (resource ids big-endian). Not read (the
    // failure traced) when the statement fails.
    CardConnectionRows cardConnectionRows(uint16_t cardId, const std::vector<uint16_t>& workStations,
                                          const std::vector<uint16_t>& active);
    // A resource (host order) removed with its card: its conference (row
    // included), SIP calls and PSTN calls end into history: 0, or -2.
    int deleteResourceAdditionalDetails(unsigned short resId, unsigned short destroyUserId);

    // --- active connections and connection history ---
    // Resource ids and times marked "be" arrive in network order; indexes,
    // types and user ids in host order. Types and multicast types are stored
    // as type + 1. None of these throws unless it says so.
    // A connection starts (user name read within 16 bytes, unknown: 0); a
    // history row of the same start goes; a running one is updated in place.
    void connectionStart(unsigned short srcResId /*be*/, unsigned short destResId /*be*/, int connectionType,
                         const char* userName, unsigned long startTime /*be*/, int srcLogicalIndex,
                         int destLogicalIndex, int multicastConType);
    // A gateway's report of creator and true start: a connection's row
    // between logical indexes 0, respectively the bridge's conference (its
    // history within 5 s of the start goes).
    void updateConnectionTimeAndUser(const sConAdditionalData& record);
    void updateConferenceTimeAndUser(const sConAdditionalData& record);
    // Counted history insert (all host order but the end). 0 stored; -2 when
    // the row was not written (logged).
    int insertWexlConnectionHistoryIntoDB(unsigned short srcResId, int srcLogicalIndex, unsigned short destResId,
                                          int destLogicalIndex, int connectionType, unsigned long startTime,
                                          unsigned short createUserId, unsigned short destroyUserId,
                                          unsigned long endTime /*be*/);
    // Copy the matching active rows to history (the rows stay): the number
    // copied. Throws Cerror, also when a history row was not written.
    int moveConnectionForSourceAndDestination(unsigned short srcResId /*be*/, int srcLogicalIndex,
                                              unsigned short destResId /*be*/, int destLogicalIndex,
                                              unsigned short destroyUserId, unsigned long endTime /*be*/);
    int moveConnectionForSource(unsigned short srcResId /*be*/, unsigned short destroyUserId,
                                unsigned long endTime /*be*/);
    // End into history and delete: one link of every type, or every link
    // whose source is the resource. A link whose history row is not written
    // stays active (logged).
    void deleteConnectionBySourceAndDestination(unsigned short srcResId /*be*/, unsigned short destResId /*be*/,
                                                unsigned short destroyUserId, unsigned long endTime /*be*/,
                                                int srcLogicalIndex, int destLogicalIndex);
    void deleteAllConnectionsForSource(unsigned short srcResId /*be*/, unsigned short destroyUserId,
                                       unsigned long endTime /*be*/);
    // A deleted resource's links: every active row naming it, as source or as
    // destination, ends into history and leaves the active table. 0, or -2
    // when a row could not be moved (it stays, logged).
    int endConnectionsNaming(unsigned short resId /*be*/, unsigned short destroyUserId, unsigned long endTime /*be*/);
    // Helper of the ends above: active link rows (host order) to history,
    // each deleted from the active table once stored (deleteMoved); how many
    // history rows were stored.
    // The active links of a source (host order), as moveConnectionRows reads them.
    mysqlpp::StoreQueryResult activeLinksOfSource(unsigned short src);
    int moveConnectionRows(const mysqlpp::StoreQueryResult& rows, unsigned short destroyUserId, unsigned long endTime,
                           bool deleteMoved);
    // Appends the source's (host order) destinations to `out` and ends each link now.
    void getDestIdsAndUpdateDB(std::vector<IdLgclIx>& out, unsigned short srcResId);

    // --- PSTN calls and patches, phone-to-radio links ---
    // The active calls as messages of up to 41 records (header left 0): 0, or
    // -2 when there is none. Throws Cerror.
    int FillPstnConnectionsVector(std::vector<PstnConStatMsg>& messages);
    // A call starts on its line (overwriting a call there and clearing its
    // patch), respectively a patch starts (a line without a call gets a row):
    // 0, or -2.
    int insertPstnConnectionToDB(const PstnConStat& record);
    int insertPstnPatchesToDB(const PstnConStat& record);
    // The line's call ends into history (id and end be): the number moved, or -2.
    int movePstnConnectionForResourceAndLine(unsigned short resId, unsigned short destroyUserId, int lineId,
                                             unsigned long endTime);
    // A direct link is made: 0 when new, -2 when an existing one was updated
    // or on a failure.
    int AddToRtpConnections(sPhToRadioConData& record);
    // A direct link ends into history (written before the link is deleted): 0,
    // or -2 without a link or on a failure.
    int DeleteResConnections(sPhToRadioConData& record);

    // --- BSI connections ---
    // A connection starts; a repeated start of the line replaces its row, a
    // newer one ending the replaced connection into history. Always 0.
    int AddToBSIConnections(sBSIConData& record);
    // A connection ends into history (one row also when it was not live): 0, or -2.
    int RemoveBSIConnectionFromDB(sBSIConData& record);
    // Every connection of the resource (id be) ends now into history.
    void removeResBSIConnections(unsigned short resId);

    // --- card status rows (wexl_card_status; card ids in host order) ---
    // A new card's row, disconnected (an existing row is set disconnected). Always 0.
    int insertCardStatuesToDB(unsigned short cardId);
    // 0, or -2 on a failure (logged).
    int removeCardStatuesFromDB(unsigned short cardId);

    // --- card reconciliation from gateway reports (card ids big-endian) ---
    // Rewrites the card's user, hardware type, address (big-endian), PSAP,
    // organization and subnet word from a report; writes the PSAP id found for
    // the reported name (big-endian) and its county and region into `location`.
    // The database clock (big-endian, as getUnixTimeStampOfDB) when the row
    // changed, 0 when not. Throws Cerror -45 (no card), -47 (no such PSAP or
    // organization), -73 (the new PSAP is full), -66, or the MySQL number.
    // With `known` (read for this card and this report's PSAP name earlier in
    // the caller's transaction) the card and the PSAP are not read again, and
    // a row that holds the reported values already is not written.
    uint32_t checkModifyExistingWexlCardinDB(uint16_t cardId, uint8_t hwType, uint32_t cardIp,
                                             CardTerrLocationData& location, uint16_t& psapId, uint16_t userId,
                                             uint32_t subnet, const CardRegistrationRows* known = nullptr);
    // Reads what a registration of card `cardId` (host order) from `socket`
    // compares (CardRegistrationRows), `psapName` being the reported PSAP name
    // and `paramsVersion` the reported version (big-endian); the connection
    // rows of `resources` and of the work stations among them `workStations`
    // (big-endian: the card's resources in the live model and the reported
    // ones). False when the statement failed (traced): the caller then reads
    // each value on its own.
    bool readCardRegistrationRows(uint16_t cardId, const std::string& psapName, int socket, uint16_t paramsVersion,
                                  const std::vector<uint16_t>& resources, const std::vector<uint16_t>& workStations,
                                  CardRegistrationRows& out);
    // 0 (also for no such card), or -67 when another card has the name (at
    // most 20 bytes are read). Throws Cerror.
    int updateGUName(uint16_t cardId, const char* name);
    // The reported hardware type (code 0 is stored as enum index 1); the read
    // leaves `hwType` untouched when the card has no row. Throw Cerror.
    void setCardHWType(uint8_t hwType, uint16_t cardId);
    void getCardHWType(uint8_t& hwType, uint16_t cardId);

    // --- multicast proxies (multicast_proxy, staged in multicast_proxy_temp) ---
    // The four never throw: a failure is logged and leaves what was done.
    // Stages one part of a table; radios not in the live model get -3 in
    // their result field and store nothing.
    void SetMcastProxyTable(CCommonData& common, sMcastProxyTableMsg& msg);
    // After the last part: one record per proxy of the staged or the live
    // table (0 entries for a proxy that is gone, at most 60 entries a record),
    // then the live table becomes the staged one in one transaction.
    void GetMcastStaticProxyConfig(std::vector<sMcastStaticProxyConfig>& records);
    // The live rows of every proxy on the card (id big-endian) into `record`,
    // at most 60 entries.
    void GetMcastStaticProxyConfig(uint16_t cardId, sMcastStaticProxyConfig& record);
    // The same record for a card known to proxy no radio: no rows to read.
    void emptyMcastStaticProxyConfig(uint16_t cardId, sMcastStaticProxyConfig& record);
    // The live rows whose proxy card shares a network segment with the client
    // (host-order address), once per such segment.
    void GetProxyToRadioData(uint32_t clientIp, std::vector<sProxyToRadioData>& records);
    // The live table, one record per (resource, logical index), at most 10 proxies each.
    void GetMcastProxyList(std::vector<sOneMcastProxyList>& records);

    // --- network segments and workstation neighbours (never throw) ---
    // A first part replaces the table, a later one appends; one transaction a part.
    void SetNetworkSegment(const sNetworkSegmentsTableMsg& msg);
    void GetNetworkSegments(std::vector<sNetSegmentDefs>& segments);
    // Replaces the workstation's neighbours (at most 10) in one transaction.
    void InsertWSNeigboursToDB(const sOneWSNeghboursList& list);
    // One list per workstation with neighbours, at most 10 entries each.
    void GetWSNeighboursFromDB(std::vector<sOneWSNeghboursList>& lists);

    // --- speed-dial table and its version (never throw; ids and dates big-endian) ---
    // Replaces the table; with records the version advances and its id is
    // written to `versionId`. One transaction: a failure keeps the old table,
    // version and `versionId`.
    void ReplaceAndSetSpeedDialingTable(uint16_t count, const sSpeedDialingRecord* records, uint16_t& versionId,
                                        uint32_t versionDate);
    void AddToSpeedDialingTable(uint16_t count, const sSpeedDialingRecord* records);
    // The next version (1 to 65535, then 1): its id, 0 when the ring could not be read.
    uint16_t SetSpeedDialVersion(uint32_t versionDate);
    // Each output is left as it was when it cannot be read.
    void GetSpeedDialVersion(uint16_t& versionId, uint32_t& versionDate);
    void GetRadioSpeedDialingTable(std::vector<sSpeedDialingRecord>& records);

    // --- radio alias databases (never throw) ---
    // Installs a version under the next ring id; result byte -86 for a name
    // taken, -2 for any other failure, untouched on success.
    void AddRadioAliasDBVersion(WEXLOmcRadioAliasDBVersionMsg& msg);
    void UpdateRadioAliasDBVersion(WEXLOmcRadioAliasDBVersionMsg& msg);
    void RemoveRadioAliasDBVersion(WEXLOmcRadioAliasDBVersionMsg& msg);
    // Every entry of both lists in one statement; nothing when both counts are 0.
    void SetGUResActiveAliasDB(const sGuRadioAliasDbRprtMsg& report);
    void SetRadioActiveAliasDB(const sGlobalAliasDBDownloadMsg& answer);
    void GetRadioActiveAliasDBInfo(std::vector<sRadioPhBookInfoPerResource>& records);
    // The version the card (host order) has installed; the request is left as
    // it was without one.
    void GetAliasDBData(uint16_t cardId, sPhoneBookRequest& request);
    void GetRadioAliasDBList(std::vector<RadioAliasDBVersionInfo>& records);

    // --- SIP proxy status (wexl_sip_proxy_status) ---
    // A reported address (at most 24 bytes are read) names its proxy's row:
    // the site address whose sip_proxy_ip or dns_name it is, else itself.
    // Logs a failure.
    void updateSIPServersStatus(int regionId);
    // A card reports on its regional, main and redundant proxies: at most
    // this many rows of addresses no site has are created by one card's
    // reports (a known site's proxy always gets its row).
    static constexpr int kMaxProxiesPerCard = 3;
    // 0, or -1 when the proxy has a row already, or -2 when the address is no
    // site's and `reportingCard` (-1: none; the row is not counted) has
    // created kMaxProxiesPerCard such rows already and nothing was inserted.
    // Throws Cerror.
    int insertIntoWexlSipProxy(const char* address, const ProxyInfo& proxy, int reportingCard = -1);
    // True exactly for the tenth failure in a row. A row the report would
    // create beyond the card's share is not created: `refused` (when given)
    // says so. Throws Cerror.
    bool incrementNumFailuresOfProxy(const char* address, const ProxyInfo& proxy, int reportingCard = -1,
                                     bool* refused = nullptr);
    // True when failures were counted or the proxy had no row (and one was
    // created). Throws Cerror.
    bool updateOnProxyConSuccsess(const char* address, const ProxyInfo& proxy, int reportingCard = -1,
                                  bool* refused = nullptr);
    // The status text into `text` (at least 4000 bytes), at most 3999
    // characters and a NUL: the number of characters. Throws Cerror.
    int getSIPServersStatus(char* text, float version);

    // --- gateway cards: insertion and update (results also in the request's byte 8) ---
    // `length` is the number of request bytes received: no record, card name
    // (1703) or private flag (1723 + i) past it is read; the caller's buffer
    // holds at least a whole AddModifyDeviceConfMsg. `psapName` (20 bytes)
    // receives the PSAP's name. Each record's byte 143 gets its own code. The
    // live private flags of stored records are set after the commit only.
    // 0, -47, -73, -67, -66, -85 or a resource insertion code; database
    // failures throw Cerror after the rollback.
    int8_t insertCardAndResourcesToDB(AddModifyDeviceConfMsg* msg, uint16_t length, char* psapName,
                                      uint16_t userId);
    // Replaces the card (`cardId` big-endian) keeping its voters, status,
    // versions and session rows; `removedResources` gets the ids (big-endian)
    // of the non-voter resources the stored card had.
    int8_t updateWEXLCardInTheDB(std::set<uint16_t>& removedResources, uint16_t cardId, AddModifyDeviceConfMsg* msg,
                                 uint16_t length, char* psapName, uint16_t userId);
    // A private flag of a stored record, applied to the live table after the commit.
    struct PendingPrivateFlag {
        uint16_t resIdBe;
        uint8_t flag;
    };
    // The worker of both, inside the caller's transaction; `flags` gets the
    // live flags to apply once the transaction commits.
    int8_t insertCardAndResourcesToDB1(AddModifyDeviceConfMsg* msg, uint16_t length, char* psapName,
                                       uint16_t userId, int withStatusRow, std::vector<PendingPrivateFlag>& flags);
    // The card row (`cardId` host order), with the PSAP limit, the default
    // name and the replacement of a leftover card without resources.
    int8_t insertWexlCardToDB(AddModifyDeviceConfMsg* msg, uint16_t length, uint16_t cardId, uint16_t userId,
                              const char* psapName, int withStatusRow);
    // Sets the live private flags of committed records that are still active.
    void applyPrivateFlags(const std::vector<PendingPrivateFlag>& flags);

    // --- gateway cards: deletion ---
    // Deletes the card (`cardId` big-endian) in one transaction: 0, or -45 (no
    // such card, nothing changed). full 1 also removes its voters, status,
    // versions and session rows and moves its open activity to history.
    // Database failures (a resource statement included) roll back and throw Cerror.
    int deleteCardFromDB(uint16_t cardId, uint16_t userId, int full);
    // The worker, inside the caller's transaction; full 0 keeps the voters and
    // the card's other rows. Throws Cerror on any failed statement.
    int deleteCardFromDB1(std::set<uint16_t>& removedResources, uint16_t cardId, uint16_t userId, int full);
    // One resource (host order) with its rows and links, for the reconciler:
    // a failed statement is logged and ends the deletion there.
    void deleteResource(uint16_t resId, int full);
    // The same, throwing Cerror on the first failed statement.
    void deleteResourceRows(uint16_t resId, int full);
    // The card's (host order) installed-versions row.
    void removeCardVersionsFromDB(uint16_t cardId);

    // --- gateway cards: audio format (card_session_parm) ---
    // The radio-call format of the card (big-endian id): inserted or
    // rewritten; 0, or -2 after a failure (logged).
    int insertCardSessionParams(uint16_t cardId, const DefaultSessionParam& params);
    // 0, or -2 after a failure (logged). Card id host order.
    int removeCardSessionParamsFromDB(uint16_t cardId);

    // --- gateway cards: software versions (card_versions; card id host order) ---
    // Inserts the card's row from the request, or rewrites it when it exists. Throws Cerror.
    void insertCardVersionsToDB(const AddModifyDeviceConfMsg& msg, uint16_t cardId);
    void updateCardVersionsToDB(const AddModifyDeviceConfMsg& msg, uint16_t cardId);

    // --- gateway cards: lookups ---
    // The card (host order) holding the address (network order), 0 for none. Throws Cerror.
    uint16_t getCardByIP(uint32_t address);
    // Whether the card (host order) is stored, and then the address it last
    // registered from and the address an operator gave it through the
    // configuration tool (network order, 0 for none). Throws Cerror.
    bool getStoredCardAddresses(uint16_t cardId, uint32_t& cardIp, uint32_t& confirmedIp);
    // Every card an operator confirmed an address for: card id (host order)
    // to that address (network order), in one statement. Throws Cerror.
    std::map<uint16_t, uint32_t> getConfirmedCardAddresses();
    // Appends the user's reachable work-station gateways, 85 to a message: 0,
    // or -2 with one empty message appended. Throws Cerror.
    int getWsGUList(std::vector<sWsGUListMsg>& messages, const char* userName);
    // Writes the lowest free card id (1 to 4095) at offset 13. A failure is logged.
    void GetFreeBoardId(sFreeBoardIDMsg& msg);
    // Per region with a SIP proxy, up to four connected cards (host order): 0,
    // -1 when none qualifies, -2 after a failure (logged).
    int getCardAndRegionID(std::map<uint16_t, std::set<uint16_t>>& cards);
    // 1 when no resource names the card (host order), else 0. Throws Cerror.
    int checkIfOnlyInCardAndNotInRes(uint16_t cardId);

    // --- gateway cards: short information ---
    // The resource's name (host order id) into the 20-byte buffer, "UNKNOWN" when none. Throws Cerror.
    void GetResourceNameById(char* name, uint16_t resId);
    // The card of the address (network order) with its territory and at most
    // 13 resources: 0, or -23 (record untouched) when no card has it. Throw Cerror.
    int fillCardAndResourceShortData(uint32_t cardIp, CardInformation& info);
    int FillCardShortInfo(uint32_t cardIp, CardInformation& info);
    int FillResourceShortInfo(uint32_t cardIp, CardInformation& info);

    // --- gateway cards: the card of a logging-in software-only position ---
    // Stores the card and its resource in one transaction: the result as a
    // big-endian 16-bit value for the message's result field (0, -67, -47,
    // -66, -2 or a resource code, also in the record's byte 143).
    int32_t insertSWGUAndResourceToDB(AddModifyResourcesConfig& resource, TCPSWOnlyDispModifyParamsMsg& msg,
                                      const char* peerIp, uint32_t userId);
    // The worker inside that transaction; database failures give -2.
    int8_t insertSWOnlyDetailsToDB1(AddModifyResourcesConfig& resource, TCPSWOnlyDispModifyParamsMsg& msg,
                                    const char* peerIp, uint32_t userId);
    // The card row, replacing a stale card of the same id once.
    int32_t insertSWOnlyDetailsToDB(TCPSWOnlyDispModifyParamsMsg& msg, const char* peerIp, uint32_t userId);
    // Its statements; throws Cerror.
    int32_t insertSWOnlyCardRow(TCPSWOnlyDispModifyParamsMsg& msg, const char* peerIp, uint32_t userId);

    // --- voters: a card's voters, their radio links and removals (ids as noted) ---
    // A card's voters from a configuration client (message ids big-endian),
    // one transaction; `received` is the number of message bytes that arrived
    // and bounds the voters read. 0; -14/-68 written into the refused voter's
    // result field (and returned); -2 on a database failure. Nothing is kept
    // unless 0: `removed` (voter ids, network order) is then emptied.
    int UpdateDeviceVoters(std::vector<uint16_t>& removed, sAddModifyDeviceVoterConfMsg& msg, uint16_t userId,
                           size_t received = sizeof(sAddModifyDeviceVoterConfMsg));
    // A gateway's voters (card id big-endian), one transaction, as above; the
    // voters' radio links are replaced by the list's. `received`: the bytes of
    // the list that arrived.
    int SetGUVoters(std::vector<uint16_t>& removed, uint16_t cardIdBe, sVotersShort& voters,
                    size_t received = sizeof(sVotersShort));
    // A voter's acknowledged radio list (voter id big-endian) replaces its
    // links in one transaction; the radios dropped go to `removed` (network
    // order). 0; -2 after a database failure (logged, rolled back, `removed`
    // emptied).
    int UpdateVoterRadios(std::vector<uint16_t>& removed, uint16_t voterIdBe, sVoterRadiosList& radios,
                          size_t received = sizeof(sVoterRadiosList));
    // Steps of the two voter writers inside their transaction; they throw.
    void UpdateRemovedVoters(mysqlpp::Query& query, std::vector<uint16_t>& removed, uint16_t userId);
    void RemoveDeviceVotersData(uint16_t cardIdBe, uint16_t userId);
    // One voter's resource, details and groups (at most 20 slots read; none
    // stored: the first five groups, written back into `groups`). 0, -14 or
    // -68 (nothing stored). Throws on a database failure.
    int InsertVoterData(const ResourceDataParams& resource, uint16_t cardIdBe, uint8_t bsiEnabled, uint8_t topology,
                        const VoterResourceRadioDetails& details, ResourceGroupList& groups, uint16_t userId,
                        const std::string& sipPhoneNum, uint8_t voterMode);

    // --- voters: single radio links (ids big-endian); failures are logged ---
    // Remove the link and record its removal (one row per pair), together.
    void removeRadioFromVoter(uint16_t voterIdBe, uint16_t radioIdBe);
    void RemoveVoterRadio(uint16_t voterIdBe, uint16_t radioIdBe);

    // --- voters: corrupt voter radios (ids host order unless noted); failures are logged ---
    void updateVoterResCorruptTable(uint16_t voterId, uint16_t radioId);
    void deleteResFromCorruptTable(uint16_t radioId);
    void deleteFromVoterResCorruptTable(uint16_t cardId);
    // Appends every pair (radio, voter; big-endian) by radio id.
    void getListOfCorruptedRadios(std::vector<sRadioIncludeToVoter>& out);
    // The card's (big-endian) voter-linked radios the report omits, at most 8;
    // `out` is untouched when there is none.
    void findRadiosNotInList(sRadioIncludeToVoterList reported, sRadioIncludeToVoterList& out, uint16_t cardIdBe);

    // --- software-only gateway id pool: allocation, release, lookups ---
    // The user's own row, else a never-used row, else the row released longest
    // ago: its id; 0 when every row is held; 65534 on a failure (logged).
    uint16_t getRPDFLId(uint32_t userId, int32_t socket, int32_t subType);
    // 1 released, 0 no held row of that user and socket, -2 on a failure.
    int updateSWOnlyDB(int32_t socket, uint32_t userId);
    // Deletes the card, resource and groups of the user's pool id.
    void removeSWOnlyFromWEXLCard(uint32_t userId);
    // Deletes the card, status, resource and groups rows of the pool id `id`:
    // 0, or -2 on a failure (logged; the rows from the failed one on stay).
    int removeSwOnlyCardRows(uint16_t id);
    // The id the user holds on the socket; 0 unless exactly one row.
    uint16_t getResId(uint32_t userId, int32_t socket);
    // True when the named user holds the id now.
    bool CheckSWOnlyConnection(uint16_t resId, const std::string& userName);
    // 0 when `newCount` resources fit on the card, -122 past 10000 in the system, -2 on a failure.
    int getNumberOfResourcesInSystem(uint16_t cardId, uint8_t newCount);

    // --- BSI systems (results also meant for the message's result field) ---
    // 0 with the new id in the message, -130 name taken, -2 on a failure.
    int insertBSISystem(AddModifyRemBSISystemMsg& msg, uint16_t userId);
    // 0, -130 name taken, -131 no such system, -2 on a failure.
    int updateBSISystem(AddModifyRemBSISystemMsg& msg, uint16_t userId);
    // Removes the system with its resources and user links and records the
    // removals, in one transaction: 0, or -2 (nothing changed).
    int deleteBSISystem(AddModifyRemBSISystemMsg& msg, uint16_t userId);
    // Fills at most 47 records with the systems from the `offset`-th on (by
    // id); kind 17: changed since `since`, other kinds with a time: removed.
    // The number written; 0 on a failure (logged).
    int GetBSISystems(BSISystemData* out, unsigned long since, int kind, uint16_t userId, int perUser,
                      unsigned int offset = 0);

    // --- BSI resources (system ids big-endian as messages carry them); throw Cerror ---
    // 0, or -132 when the system has the URI already.
    int InsertBSIResourceToDB(uint16_t bsiIdBe, const BSIResourceData& resource);
    // 0, or -132 when any system has the URI already (checked before anything changes).
    int insertBSIResourceIntoDB(const AddRemBSIResourceMsg& msg);
    int removeBSIResourceFromDB(const AddRemBSIResourceMsg& msg);
    // 0 (also when the system lacks the current URI), -132 the new URI is taken.
    int modifyBSIResourceInDB(const ModifyBSIResourceMsg& msg);
    // Records every resource of the system as removed now and deletes them:
    // 0, or -2 (nothing changed).
    int DeleteAllBSIResourcesFromDB(uint16_t bsiIdBe);
    // Kind 20: changed since `since`; other kinds with a time: removed.
    int GetBSIExternalResourcesNum(unsigned long since, int kind, uint16_t userId, int perUser);
    // Fills at most `capacity` records; the number written.
    int GetBSIExternalResources(BSIExternalResourceData* out, size_t capacity, unsigned long since, int kind,
                                uint16_t userId, int perUser);
    // Sets the resource's (big-endian) exposure flag; a failure is logged.
    void UpdateBSIExposedResources(uint16_t resIdBe, uint8_t flag);

    // --- VOZO configuration versions (texts stored byte-exact; password and PIN encrypted) ---
    // Installs the version in one transaction: the one found by the envelope
    // name keeps its id and gets all child rows replaced (and the body's name),
    // else a new one is made. At most 20 keys per list and 20 buttons are
    // stored. 0, or -2 with nothing changed.
    int SetVOZOConfigVersion(WEXLOmcVozoConfVersionMsgVer2sub0* msg);
    // Records the version the card (host order) acknowledged; a failure is logged.
    void insertVOZOConfVersions(unsigned short cardId, int vozoConfId);
    // The id of the version named by the (at most 20-byte) name; 0 for none or on a failure.
    int getVOZOConfIDFromVersionName(const char* versionName);
    // Appends one entry per version, by id; a failure is logged, entries so far kept.
    void GetVOZOConfVersionsList(std::vector<VOZOConfVersionInfo>& out);
    // Removes the version from its fifteen tables in one transaction: 0 (also
    // for an unknown name), or -2 with nothing removed.
    int RemoveVOZOConfigVersion(const char* versionName);
    // Reads the version named at cfg.versionName into both bodies, at most the
    // bodies' slots. 0; -87 unknown name (nothing filled); -2 on a failure.
    int GetVOZOConfVersion(sVOZOConfigFromCT& cfg, sTETRA_RTYPEConfiguration& tetra);
    // Replaces the version's additional-language soft keys (at most 20 VOZO and
    // 67 radio); an unknown name first gets a version row of its own (name and
    // description only). 0 (also with no key to store, then nothing is
    // touched), or -2 with nothing changed.
    int setVOZOSoftKeyInAdditionalLang(WEXLOmcVozo_UNICODE_ConfVersionMsg& msg);
    // Replaces the version's additional-language TETRA aliases and buttons (at
    // most 20); an unknown name first gets a version row of its own (name and
    // description only). 0, or -2 with nothing changed.
    int setTetraSoftKeyInAdditionalLang(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg& msg);
    // Fills the additional-language soft keys of the version named in `msg`:
    // 0; -1 a list has no rows; -87 unknown name; -2 on a failure.
    int fillVOZOSoftKeyUnicodeData(WEXLOmcVozo_UNICODE_ConfVersionMsg& msg);
    // The console soft-key message of the version named in `cfg`: 0; -2 a list
    // has no rows or a failure; -87 unknown name.
    int fillVOZOTetraUnicodeLanguageParams(const sVOZOConfigFromCT& cfg, sVOZOConfigFromCT_UnicodeMsg& out);
    // The console TETRA message of the version named in `cfg`: 0 (empty lists
    // too); -87 unknown name; -2 on a failure.
    int fillVOZOTetraUnicodeParams(const sVOZOConfigFromCT& cfg, sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0& out);
    // The additional-language TETRA aliases and buttons of the version named
    // in `msg` (zeroed by the caller): 0; -87 unknown name; -2 on a failure.
    int fillTetraSoftKeyUnicodeData(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg& msg);
    // --- gateway report by territory filter ---
    // Turns the filter's four ids from network to host order, in place.
    void ChangeTerrToHost(TerritorialResData& filter);
    // Clears the two error bytes of the release part (SwErr, SysParamsErr).
    void InitializeReleaseVersAndAudioEncKeyInfo(ReleaseVersAndAudioEncKeyInfo& info);
    // 0 when every non-zero id of the (host-order) filter exists, -47 at the
    // first that does not (a failed count counts as missing).
    int CheckTerrExistence(TerritorialResData& filter);
    // Appends the report statement for the (host-order) filter to `query`.
    void MakeWexlCardQueryByTerrFilter(mysqlpp::Query& query, TerritorialResData& filter);
    // The report of the cards the filter (big-endian, turned to host order in
    // place) selects: appends complete messages of at most 40/40/27/16 records
    // (sentNum set, result and actualNum 0), adds each record to `total`.
    // 0, or -47 with one empty message carrying it. Throws Cerror.
    int FillGUShortReportMsgVector(std::vector<GUShortReportMsg>& messages, TerritorialResData& filter,
                                   unsigned short& total);
    int FillGUReportMsgVector(std::vector<GUReportMsg>& messages, TerritorialResData& filter,
                              unsigned short& total);
    int FillGUReportVer4Sub0MsgVector(std::vector<GUReportMsg_Ver4Sub0>& messages, TerritorialResData& filter,
                                      unsigned short& total);
    int FillGUReportVer4Sub2MsgVector(std::vector<GUReportMsg_Ver4Sub2>& messages, TerritorialResData& filter,
                                      unsigned short& total);

    // --- a card's language-pack file for the gateway report ---
    // Fills `info` (big-endian) from the card's (host order) language-pack row,
    // the later of two; unchanged without one. 0; throws Cerror.
    int fillGuLanguagePackFileInfo(sShortOneConfigFileInfo& info, int cardId);

    // --- BSI and phone-to-radio lists, the creator of a connection ---
    // Live BSI connections a client kind sees: kind 6 every one, any other
    // kind those of res_type 1. The count, or -2 on a failure (logged).
    int GetBSIActiveConnectionsNum(unsigned char appType);
    // Writes at most `capacity` records of those connections into `out`; the
    // number written. A failure is logged; records written stay.
    int GetBSIActiveConnections(sBSIConData* out, size_t capacity, unsigned char appType);
    // The creator of the live connection (resource ids big-endian): 0 when it
    // is `userId` or no user any more, -6 with its name copied into `creatorName`
    // (`nameSize` bytes) for another user, -7 without such a connection, -2 on
    // a failure (logged).
    int isUserCreatedConnection(unsigned short srcResId, unsigned short srcIndex, unsigned short destResId,
                                unsigned short destIndex, unsigned short userId, char* creatorName, size_t nameSize);
    // Rows of pstn_to_radio_connection. Throws Cerror.
    int getPstnToRadioConnectionsNum();
    // Writes at most `capacity` records into `out`; the number written. A
    // failure is logged; records written stay.
    int getPstnToRadioConnections(sPhToRadioConData* out, size_t capacity);

    // --- performance rows ---
    // Total milliseconds over passes of a {failed, passed, total ms} counter; 0 without a pass.
    static double getAverageTime(const unsigned long* counter);
    // One counted row of performance_monitor from seven counters and four
    // figures (a figure that is not finite is stored as 0). A failure is logged.
    void insertPerformanceMonitorIntoDB(const unsigned long* connect, const unsigned long* disconnect,
                                        const unsigned long* login, const unsigned long* logout,
                                        const unsigned long* createConference,
                                        const unsigned long* destroyConference,
                                        const unsigned long* addToConference, float totalCpu, float processCpu,
                                        float totalMemory, float processMemory);
    // One row of daily_performance_monitor for today. A failure is logged.
    void insertDailyPerformanceMonitorIntoDB(int connectPass, int connectFail, int disconPass, int disconFail,
                                             int loginPass, int loginFail, int logoutPass, int createConference,
                                             int destroyConference);

    // --- drawer plans: storing a whole plan (codes 0, -2, -84, -106, -107) ---
    // One transaction. `planId` holds the message's plan id in network order
    // (0: a new plan); after a store it holds the stored plan's id, network
    // order, and after a refusal the value received. An existing plan is
    // replaced only for a user who may change it (else -84). Throws Cerror
    // after rolling back.
    int SetDrawerPlanListMsg(unsigned int userId, uint32_t& planId, DrawerPlanPropExt& plan);
    int SetDrawerPlanListMsgVer2Sub0(unsigned int userId, uint32_t& planId, DrawerPlanPropExtVer2Sub0& plan);
    // Steps of a store, on the caller's transaction. The first turns `planId`
    // into host order, drops the plan's rows and inserts or updates its
    // properties row.
    int SetDrawerPlanGeneralProp(unsigned int userId, uint32_t& planId, const DrawerPlanGeneralPropExt& general);
    int InsertIntoDrawerPlanProperties(unsigned int userId, const DrawerPlanGeneralPropExt& general,
                                       uint32_t& planId);
    int UpdateDrawerPlanProperties(unsigned int userId, const DrawerPlanGeneralPropExt& general, uint32_t planId);
    void DeleteOldDrawerPlanConnections(unsigned long planId);
    // A repeated source and destination updates the row's type: 0, or -2.
    int InsertIntoDrawerPlan(const DrawerPlanConnectionProp& entry, unsigned long planId);
    // 0; any failure, a repeated entry included, is thrown.
    int InsertIntoDrawerPlanVer2Sub0(const DrawerPlanConnectionPropVer2Sub0& entry, unsigned long planId);
    // The plan's single PSAP, county and region (0 where there is none) from its rows.
    void UpdateDrawerPlanResArea(unsigned long planId);

    // --- drawer plans: adding to a named plan, activation record, deletion ---
    // Entries go into the plan named in `plan` (`planId` is not used), all
    // or none, for `userId`, who becomes the plan's last modifier. 0; -106
    // no such plan (no transaction opened); -84 the user may not change the
    // plan; -20 (logical indexes) the plan changed since the time the client
    // read; -2 the plan would hold more connections than one reply of its
    // read carries (750, or 200 with logical indexes); or the failing entry's
    // code. Nothing of a refused request stays.
    int SetDrawerPlanExtListMsg(unsigned int userId, unsigned long planId, DrawerPlanPropExt& plan);
    int SetDrawerPlanExtListMsgVer2Sub0(unsigned int userId, unsigned long planId, DrawerPlanPropExtVer2Sub0& plan);
    // On the caller's transaction: locks the plan's properties row, gives its
    // modify time, and says whether the user may change the plan (the rule of
    // checkUserDrawerPlanPrivilege; an unknown user may not): 0, -84, or
    // -106 (no such plan).
    int lockDrawerPlanForChange(unsigned long planId, unsigned int userId, uint32_t& modifyTime);
    // On the caller's transaction, after rows were added: -2 when the plan
    // now holds more than `limit` rows; else records the user as the plan's
    // last modifier, now, and gives 0.
    int finishDrawerPlanChange(unsigned long planId, unsigned int userId, uint32_t limit);
    // Records who activated the plan and when (Unix seconds, host order). 0.
    int SetLastActivateUser(uint16_t userId, unsigned long planId, const unsigned long& time);
    // Removes the plan from the three tables in one transaction.
    void DeleteDrawerPlan(unsigned long planId);

    // --- drawer plans: reading (ids host order unless said; throw Cerror) ---
    // Appends list records of 25 plans (later records message id 6): 0, or
    // -106 when no plan qualifies.
    int FillWEXLGetDrawerPlanListVector(ClientData& client, std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0>& records,
                                        WEXLGetDrawerPlanListExtMsgVer2Sub0& work, AlarmTerritoryFilter& filter,
                                        uint16_t userId);
    // The plan of the template's id (network order) in records of 750, or
    // 200, connections (later records message id 7): 0, -106 or -107.
    int FillWEXLDrawerPlanPropVector(std::vector<WEXLDrawerPlanPropExtMsg>& records, WEXLDrawerPlanPropExtMsg& work);
    int FillWEXLDrawerPlanPropVectorVer2Sub0(std::vector<WEXLDrawerPlanPropExtMsgVer2Sub0>& records,
                                             WEXLDrawerPlanPropExtMsgVer2Sub0& work);
    int FillDrawerPlanGeneralProp(unsigned long planId, DrawerPlanGeneralPropExt& general);
    int FillDrawerPlanConnectionProp(unsigned long planId, WEXLDrawerPlanPropExtMsg& work,
                                     std::vector<WEXLDrawerPlanPropExtMsg>& records);
    int FillDrawerPlanConnectionPropVer2Sub0(unsigned long planId, WEXLDrawerPlanPropExtMsgVer2Sub0& work,
                                             std::vector<WEXLDrawerPlanPropExtMsgVer2Sub0>& records);
    // Loads the plan's disconnections and connections into the activation
    // tracker: 0, or -106 when it has neither.
    int GetDrawerConnections(unsigned long planId);
    int getAndFillDrawerDisconnections(unsigned long planId);
    // Id and modify time in network order: 0 unchanged, -20 changed, -106 no
    // such plan, -2 the database failed. Never throws.
    int isDrawerPlanChanged(uint32_t planId, uint32_t modifyTime);

    // --- drawer plans: lookups and the privilege check ---
    // 0 when the plan exists (also on a failure, logged), -106 when not.
    int checkIsDrawerPlanExists(unsigned long planId);
    // 0 with `planId` set, -106 when no plan has the name (at most 19 characters read).
    int getDrawerPlanIDByName(const char* name, unsigned long& planId);
    // 0 allowed, -84 not allowed, -106 unknown user or a failure (logged).
    int checkUserDrawerPlanPrivilege(unsigned long planId, unsigned short userId);
    // Loads the plan's connections into the tracker: 0, or -106 when it has none.
    int getAndFillDrawerConnectionsVer2Sub0(unsigned long planId);

    // Shared state and per-object counters.
    CCommonData* commonData() const { return m_commonData; }
    // The trim lock of a history table, one per table for every database object.
    static CTimedLock& historyLock(int index);
    int talkPathCount(int index) const { return talkPathCounts[index]; }
    int getStatisticsSince() const { return statisticsSince; }

    mysqlpp::Connection& connection() { return m_connection; }
    // Statements this object ran to their end on its sessions (runStored and
    // runStoredSecret), since it was made: a caller that sees the figure
    // unchanged across a failed piece of work knows no statement of it took
    // effect.
    uint64_t statementsRun() const { return m_statementsRun; }
    // How long since a statement last ran to its end on the session (since
    // it was made, when none has).
    std::chrono::steady_clock::duration quietFor() const { return std::chrono::steady_clock::now() - m_lastAnswer; }
    // Whether the transaction open on the session has written (and so may
    // hold row locks another session would wait for).
    bool writesPending() const { return m_workWrites.any(); }
    // The tables the open transaction has written.
    TableWrites::Mask workWrites() const { return m_workWrites; }
    // ... of those, the ones counted in tableWrites (not the marks written
    // uncounted).
    TableWrites::Mask countedWrites() const { return m_workCounted; }
    // The longest a read made with the live model held waits for a commit in
    // flight (a commit needs nothing such a reader holds, so only a stalled
    // database makes it wait that long).
    static constexpr std::chrono::milliseconds kCommitsLanding{2000};
    // While it lives, the tables the session writes are added to `inFlight`
    // before their statements run: the unit's commit made with the model let
    // go (with what it writes just before).
    class CommitInFlight {
    public:
        CommitInFlight(SqlFunctiond& database, TableWrites::InFlight& inFlight) : m_database(database)
        {
            m_database.m_inFlight = &inFlight;
        }
        ~CommitInFlight() { m_database.m_inFlight = nullptr; }
        CommitInFlight(const CommitInFlight&) = delete;
        CommitInFlight& operator=(const CommitInFlight&) = delete;

    private:
        SqlFunctiond& m_database;
    };
    // While it lives, the session's reads with the model held do not wait for
    // commits in flight: they read only rows of the unit's own user, whose
    // logins and logouts take turns (a commit of such rows in flight is
    // always this unit's own).
    class OwnRowsRead {
    public:
        explicit OwnRowsRead(SqlFunctiond& database) : m_database(database), m_was(database.m_ownRowsRead)
        {
            m_database.m_ownRowsRead = true;
        }
        ~OwnRowsRead() { m_database.m_ownRowsRead = m_was; }
        OwnRowsRead(const OwnRowsRead&) = delete;
        OwnRowsRead& operator=(const OwnRowsRead&) = delete;

    private:
        SqlFunctiond& m_database;
        const bool m_was;
    };
    // From `on`, collects the tables the session's reads name (tablesRead),
    // starting empty; the writes of every session are counted in the shared
    // state's tableWrites whether or not.
    void watchReads(bool on)
    {
        m_watchingReads = on;
        m_tablesRead.reset();
    }
    TableWrites::Mask tablesRead() const { return m_tablesRead; }

    // Waits of a session of this object: a connect that gets no answer, and a
    // statement's read or write that stalls (a hung or unreachable database),
    // end with an error after these many seconds instead of holding the
    // caller. A statement that waits on a lock or on a full disk inside the
    // database is not a stalled read until this bound.
    static constexpr unsigned int kConnectTimeoutSeconds = 3;
    static constexpr unsigned int kReadWriteTimeoutSeconds = 30;

protected:
    // Sets the login mark of the user that `where` selects; 0, also on a
    // read-only database.
    int markLoggedIn(const std::function<void(mysqlpp::Query&)>& where);
    // Throws Cerror 2006 when the object has no open session: the client
    // library must not be handed a closed handle.
    void requireSession();
    // A query object on this object's own session, after requireSession():
    // escaping on a closed handle would crash inside the client library.
    mysqlpp::Query newQuery()
    {
        requireSession();
        return m_connection.query();
    }
    // Runs one statement with store() after tracing it under switch 29.
    mysqlpp::StoreQueryResult runStored(mysqlpp::Query& query);
    // Before a statement runs: counts the tables it writes (and those of its
    // transaction when it commits), and collects those it reads while watched.
    void noteStatement(mysqlpp::Query& query);
    void noteStatement(const std::string& text);
    // Traces a statement that carries a secret with its quoted values masked.
    mysqlpp::StoreQueryResult runStoredSecret(mysqlpp::Query& query);
    // Runs the statements (texts of the code, numbers only) in order on the
    // caller's open transaction. Throws at the first failure.
    void runStatements(std::initializer_list<std::string> statements);

    // Called from a catch(...) clause: rethrows the current exception as a
    // Cerror in the translating style, with `line` as the throwing site. The
    // error number is taken from `source` (by default the object's own session).
    [[noreturn]] void translateException(int line);
    [[noreturn]] void translateException(int line, mysqlpp::Connection& source);
    // The same for a catch(...) in a transaction's statements (the method's
    // own SqlTransaction or its caller's), with the traces and the text for an
    // unknown failure of that style. The transaction rolls back when the error
    // thrown here leaves its scope: the number is read before that roll-back,
    // and a roll-back that fails as well (closed or lost session) does not
    // replace the error.
    [[noreturn]] void translateTransactionException(int line);
    // Inside a catch(...) clause, for a failure that is neither a query nor a
    // conversion error: a Cerror with the error's own number and text (a
    // failed connect's, else the session's), `unknownText` only when neither
    // exists.
    [[noreturn]] void throwWithNumber(int line, mysqlpp::Connection& source, const char* unknownText);
    // Called from a catch(...) clause: writes the critical line of the logging
    // style for the current exception. The caller returns its neutral value.
    void logException(const char* file, int line);
    // The same, except that a lost session is thrown on as in the translating
    // style: for a method whose neutral result would tell its caller
    // something untrue (none found, nothing stored) when the database is away.
    void logExceptionUnlessSessionLost(const char* file, int line);

    // --- shared by the system-parameter areas ---
    // Copies a column's text into a fixed field: at most size - 1 characters, always terminated.
    static void copyColumnText(char* to, size_t size, const mysqlpp::String& from);
    // The text of a fixed-size field from the wire: up to its first NUL, never past `size` bytes,
    // with control and stray bytes written as \xNN (storedText): what a peer sends is stored clean.
    static std::string fieldText(const char* field, size_t size);
    // The same field's bytes as sent: passwords and texts stored as binary.
    static std::string rawFieldText(const char* field, size_t size);

    // --- shared by the territory adds ---
    // One transaction: takes an id from `poolTable`, runs the insert that
    // `prepare` streams for that id (0: the database assigns one) and writes
    // id, database clock and result into the message. `idFirst` writes the
    // pool's id into the message before the insert.
    using TerritoryInsert = void (*)(mysqlpp::Query& query, const AddModifyTerrConfigMsg& msg,
                                     unsigned short id, unsigned short userId);
    int insertTerritoryEntry(AddModifyTerrConfigMsg& msg, unsigned short userId, const char* poolTable,
                             bool idFirst, TerritoryInsert prepare);

    // --- shared by the removed-id pools ---
    // Takes the lowest id out of `table` (checked to be a plain table name)
    // with a locking read held until the caller's transaction ends; 0 when the
    // pool is empty. Throws what the statements throw.
    unsigned long takeLowestFreedId(const char* table);

    // --- shared by the territory deletes ---
    // One transaction: deletes the row (`statement` is followed by the id),
    // records its id in `poolTable` and, for a region, drops its site rows.
    int deleteTerritoryEntry(AddModifyTerrConfigMsg& msg, const char* method, const char* statement,
                             const char* poolTable, bool regionSites);

    // --- shared by the version store and the activation ---
    // Takes the row lock that serialises stores of system-parameters versions
    // until the open transaction ends.
    void lockSystemParamsStore();

    // --- shared by the password change and the user modification ---
    // Steps of a password change on the caller's open transaction: 0, or a
    // refusal code (also in the result byte). Throws on a database failure.
    int changePasswordInTransaction(AddModifyUserConfigMsg& msg, int clientKind);
    // The count of state administrators, holding their rows until the
    // transaction ends, so that two removals cannot both see two of them.
    long lockedStateAdministratorCount();

    // --- shared by the history writers ---
    // The history trimming: once `counter` is past the history limit by more
    // than 2000, deletes the 2000 oldest rows of `table` by `orderColumn` under
    // the table's timed lock `lockIndex` (historyLock) and lowers the counter. A lock not
    // taken in time skips the trim; a failed delete is thrown, the lock released.
    // Table and column names are constants of the caller.
    void trimHistory(const char* table, const char* orderColumn, uint32_t& counter, int lockIndex);
    // The same rule for a described table (its own limit and batch).
    void trimHistory(const HistoryTable& table);
    // The rule itself: past limit + batch, the batch oldest rows go under the
    // lock, and the counter drops by the batch once the delete succeeded.
    void trimPastLimit(const char* table, const char* orderColumn, uint32_t& counter, uint32_t limit, uint32_t batch,
                       int lockIndex);
    // The counted history insert: trims the table first (a trim skipped or
    // refused never stops the insert), runs `insert` and adds the rows it
    // wrote to the table's counter. Never throws: a failure is logged and
    // gives 0. Returns the rows written.
    unsigned long insertHistoryRow(const HistoryTable& table, mysqlpp::Query& insert);
    // A history time from Unix seconds (host order) as SQL: the zero date
    // ("unknown") for 0 or a time FROM_UNIXTIME cannot give, never NULL.
    static std::string historyTime(uint32_t seconds);
    // Called from a catch(...) clause: logs the current exception as a
    // critical line, a MySQL++ failure with its MySQL error number.
    void logDatabaseFailure(const char* file, int line);

    // --- shared by the soft-phone moves ---
    // Ends the source's SIP calls (id big-endian), those to one number when
    // `destSipPhone` is not null: the number moved, or -2.
    int moveSoftPhoneConnections(unsigned short srcResId, unsigned short destroyUserId, const char* destSipPhone);

    // --- shared by the registration moves ---
    // Removes the oldest 1000 history rows once the count is past its limit.
    void trimRegistrationHistory();

    // --- shared by the speed-dial writers (throw what the statements throw) ---
    uint16_t advanceSpeedDialVersion(uint32_t versionDate);
    void insertSpeedDialRows(uint16_t count, const sSpeedDialingRecord* records);

    // --- shared by the VOZO configuration areas ---
    // The id of the version of that name (compared byte for byte); 0 for none. Throws.
    unsigned long vozoConfIdByName(const std::string& name);
    // The id of the version of that name, made with only its name, description,
    // time and user when there is none, on the caller's transaction. Throws.
    unsigned long vozoConfIdOrNew(const std::string& name, const std::string& description,
                                   const std::string& userName, bool& created);
    // The plaintext of a value stored with storedPasswordForm, up to its NUL;
    // empty when it does not decrypt. `oldForm` as for storedPasswordMatches.
    std::string storedSecretText(const mysqlpp::String& cipher, bool* oldForm = nullptr);

private:
    // Moves the rows on `socket` to the history; false when they stay.
    bool moveRegistrationRows(int socket, std::optional<unsigned long> knownRows);
    // Before `writer` writes a row on its number: true when the rows there
    // are its own or the others were moved; false when they stay.
    bool clearRegistrationLeftovers(int socket, ConnectionRef writer);
    friend class SqlTransaction;
    mysqlpp::Connection m_connection;
    uint64_t m_statementsRun = 0;
    std::chrono::steady_clock::time_point m_lastAnswer = std::chrono::steady_clock::now();
    TableWrites::Mask m_workWrites;   // written by the open transaction
    TableWrites::Mask m_workCounted;  // ... of those, counted again at its commit
    // Set around a write of columns no other session's reads of a
    // download depend on (a user's login and logout marks): it is not
    // counted in tableWrites, though it still holds its row's lock.
    bool m_uncountedWrite = false;
    mysqlpp::StoreQueryResult runUncounted(mysqlpp::Query& query);
    bool m_watchingReads = false;
    TableWrites::Mask m_tablesRead;
    TableWrites::InFlight* m_inFlight = nullptr;
    bool m_ownRowsRead = false;
    int talkPathCounts[kTalkPathCountCount];
    int statisticsSince;
    CCommonData* m_commonData;
};

// Masks every quoted literal of a statement ('...' and "...") for the trace.
std::string redactStatementLiterals(const std::string& statement);

// beginWork() for the life of a scope, endWork() at its end.
class SqlWork {
public:
    explicit SqlWork(SqlFunctiond& database) : m_database(database) { m_database.beginWork(); }
    ~SqlWork()
    {
        if (m_open) m_database.endWork();
    }
    SqlWork(const SqlWork&) = delete;
    SqlWork& operator=(const SqlWork&) = delete;
    // Commits now, and throws what the commit throws: a unit whose replies
    // and live model say it is done is never taken for done after a commit
    // that did not happen.
    void commit()
    {
        m_open = false;
        m_database.commitWork();
    }

private:
    SqlFunctiond& m_database;
    bool m_open = true;
};

// One transaction on a SqlFunctiond's session: "begin;" when constructed,
// "commit;" by commit(), "rollback" by rollback() or, when neither ended it,
// by the destructor (also after a commit or roll-back that failed). The statements go through runStored (traced under switch
// 29). Inside an open SqlWork the begin commits the work's statements so far,
// as any begin does, and the work goes on in autocommit once this one ends.
// The destructor's roll-back never throws: a failure is traced, and the
// error being handled stays the one reported. A roll-back resets the session's error number, so
// when a catch clause reads that number the transaction must outlive the
// clause: hold it in a std::optional declared before the try and emplace it
// where the begin goes.
class SqlTransaction {
public:
    explicit SqlTransaction(SqlFunctiond& database);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    // Each throws what its statement throws; the transaction stays open then.
    void commit();
    void rollback();
    bool open() const { return m_open; }

private:
    SqlFunctiond& m_database;
    bool m_open = false;
};
