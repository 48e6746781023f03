#pragma once
// The database access object: one MySQL session per owning thread (the server
// object, each database-handler thread, the performance monitor) and the
// methods of every database area, one source file per area. No object is
// shared between threads; the shared state is reached through `commonData`,
// which the object does not own.
//
// Failures leave a method in one of three ways, chosen per method:
//   translating      a new Cerror with the MySQL error number (translateException)
//   with roll-back   the same after "rollback" on a fresh query (translateExceptionWithRollback)
//   logging          a critical line and a neutral result (logException)
#include <netinet/in.h>

#include <mysql++.h>

#include <cstdint>
#include <string>

#include "CTimedLock.h"

class CCommonData;
struct StateData;
struct LocationData;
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

class SqlFunctiond {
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
    void ResetDBConnection(const char* db, const char* host, const char* user, const char* password);

    // --- start-up reset of the live tables ---
    void initializations();

    // --- limits, trace switches, SNMP trap receivers ---
    void initializationsAndReadingFromDB();
    int LoadLimitDefinitions(CCommonData& common);
    int LoadSnmpDefinitions(CCommonData& common);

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
    int insertIdToDeletedTable(unsigned short remId, const char* table, unsigned short userId);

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

    // --- replication control: each call runs on a short-lived connection of
    // its own as the given (administration) account, closed on every path ---
    void StopStartReadOnly(const char* host, const char* user, const char* password, int flag);
    void StopSlave(const char* host, const char* user, const char* password);
    // Points replication at `peer` (network order) unless it already does,
    // sets read_only and starts the slave.
    void StartSlave(in_addr& peer, const char* host, const char* user, const char* password);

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
    // The stored form of a password: the whole AES text of its characters (at
    // most `size`, up to the first NUL) and a NUL, under the shared encryption
    // context. A zero byte inside it is part of it. Empty when it cannot be made.
    std::string storedPasswordForm(const char* password, size_t size);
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

    // --- login check and lock-out ---
    // The lock check and the password statements run on short-lived
    // connections of the administration account, so that failed logins are
    // counted on a read-only standby too. 0 (days byte and record filled),
    // -2, -17 or -32; with checkOnly the login is not marked and the result of
    // the record fill is returned.
    int verifyUserInfo(sUserLoginMsg_Ver2Sub0& msg, WexlUserDetails& details, bool checkOnly);
    // 0 not locked, -17 locked, -32 no such user, -2 failure. `attempts` and
    // `lockSeconds` hold the defaults on entry and the console's settings after.
    int checkIfUserLock(const char* userName, int& attempts, int& lockSeconds, unsigned short consoleCardId);
    // The login mark; 0, also on a read-only database (nothing written there).
    int userLogIn(unsigned short userId);
    int userLogIn(const char* userName);
    // 0 when the user reaches a WS_GU resource of the card (id big-endian), else -84.
    int checkUserGUPriv(unsigned short cardId, const char* userName);
    // The VOZO configuration the console card (host order) last acknowledged; 0 for none.
    int getVOZOConfNumberFromConsoleID(unsigned short cardId);

    // --- vault table ---
    // Decrypts the account's password into `password` (`size` bytes). An empty
    // text when there is no row; the buffer stays as it was when the row does
    // not decrypt or the password does not fit.
    void GetVaultPassword(const char* userName, int userType, char* password, size_t size);
    template <size_t N>
    void GetVaultPassword(const char* userName, int userType, char (&password)[N])
    {
        GetVaultPassword(userName, userType, password, N);
    }
    // Stores the account's password encrypted, replacing an existing row. 0;
    // -2 when it could not be stored.
    int SetVaultPassword(const char* userName, int userType, const char* password);

    // Shared state and per-object counters.
    CCommonData* commonData() const { return m_commonData; }
    CTimedLock& historyLock(int index) { return m_historyLocks[index]; }
    int talkPathCount(int index) const { return talkPathCounts[index]; }
    int getStatisticsSince() const { return statisticsSince; }

    mysqlpp::Connection& connection() { return m_connection; }

protected:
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
    // Traces a statement that carries a secret with its quoted values masked.
    mysqlpp::StoreQueryResult runStoredSecret(mysqlpp::Query& query);

    // Called from a catch(...) clause: rethrows the current exception as a
    // Cerror in the translating style, with `line` as the throwing site. The
    // error number is taken from `source` (by default the object's own session).
    [[noreturn]] void translateException(int line);
    [[noreturn]] void translateException(int line, mysqlpp::Connection& source);
    // The same after "rollback" on a fresh query object.
    [[noreturn]] void translateExceptionWithRollback(int line);
    // Called from a catch(...) clause: writes the critical line of the logging
    // style for the current exception. The caller returns its neutral value.
    void logException(const char* file, int line);

    // --- shared by the system-parameter areas ---
    // Copies a column's text into a fixed field: at most size - 1 characters, always terminated.
    static void copyColumnText(char* to, size_t size, const mysqlpp::String& from);
    // The text of a fixed-size field from the wire: up to its first NUL, never past `size` bytes.
    static std::string fieldText(const char* field, size_t size);

    // --- shared by the version store and the activation ---
    // Takes the row lock that serialises stores of system-parameters versions
    // until the open transaction ends.
    void lockSystemParamsStore();
    // Sends "rollback", swallowing a failure: for paths that report their own error.
    void rollbackQuietly();

private:
    mysqlpp::Connection m_connection;
    // One lock per history table trimmed by this object (index 8 serves none).
    CTimedLock m_historyLocks[kHistoryLockCount] = {CTimedLock(10), CTimedLock(10), CTimedLock(10), CTimedLock(10),
                                                    CTimedLock(10), CTimedLock(10), CTimedLock(10), CTimedLock(10),
                                                    CTimedLock(10), CTimedLock(10), CTimedLock(10)};
    int talkPathCounts[kTalkPathCountCount];
    int statisticsSince;
    CCommonData* m_commonData;
};

// Masks every quoted literal of a statement ('...' and "...") for the trace.
std::string redactStatementLiterals(const std::string& statement);
