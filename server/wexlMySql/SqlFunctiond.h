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
