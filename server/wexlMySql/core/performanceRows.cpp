// The performance monitor's rows: operation counters with their average
// times and the host figures, and the daily counter row.
#include <cmath>

#include "SqlFunctiond.h"
#include "log.h"

namespace {

// A figure the insert can store: a non-finite one would stream as "nan" or
// "inf" and refuse the whole row.
float storable(float figure) { return std::isfinite(figure) ? figure : 0.0f; }

}  // namespace

// Average milliseconds per passed operation; failed ones have no part in it. For {2, 4, 1000} it
// gives 1000 / 4 = 250. With nothing passed the answer is 0, which avoids a division by zero whose
// result could not be stored.
double SqlFunctiond::getAverageTime(const unsigned long* counter)
{
    // {failed, passed, total milliseconds of the passed}
    if (counter[1] == 0) return 0.0;
    // Both sides are converted before dividing to keep the fraction: 1001 over 4 gives 250.25, not
    // 250.
    return static_cast<double>(counter[2]) / static_cast<double>(counter[1]);
}

// Each counter array must hold the three figures that getAverageTime describes: index 1 feeds the
// pass columns and index 0 the fail columns. Logout and destroyConference store no failures, and
// addToConference stores no average. Errors are logged and not reported to the caller.
void SqlFunctiond::insertPerformanceMonitorIntoDB(const unsigned long* connect, const unsigned long* disconnect,
                                                  const unsigned long* login, const unsigned long* logout,
                                                  const unsigned long* createConference,
                                                  const unsigned long* destroyConference,
                                                  const unsigned long* addToConference, float totalCpu,
                                                  float processCpu, float totalMemory, float processMemory)
{
    // These averages are finite by construction, so they go into the statement directly, while the
    // four host figures come from outside and pass through storable first.
    const float connectAvg = static_cast<float>(getAverageTime(connect));
    const float disconnectAvg = static_cast<float>(getAverageTime(disconnect));
    const float loginAvg = static_cast<float>(getAverageTime(login));
    const float logoutAvg = static_cast<float>(getAverageTime(logout));
    const float createAvg = static_cast<float>(getAverageTime(createConference));
    const float destroyAvg = static_cast<float>(getAverageTime(destroyConference));
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into performance_monitor set connect_pass = " << connect[1]
              << ", connect_fail = " << connect[0] << ", connect_avg_processing = " << connectAvg
              << ", discon_pass = " << disconnect[1] << ", discon_fail = " << disconnect[0]
              << ", discon_avg_processing = " << disconnectAvg << ", login_pass = " << login[1]
              << ", login_fail = " << login[0] << ", login_avg_processing = " << loginAvg
              << ", logout_pass = " << logout[1] << ", logout_avg_processing = " << logoutAvg
              << ", create_conference_pass = " << createConference[1]
              << ", create_conference_fail = " << createConference[0]
              << ", create_conf_avg_processing = " << createAvg << ", destroy_conference = " << destroyConference[1]
              << ", destroy_conf_avg_processing = " << destroyAvg << ", add_res_2_conf = " << addToConference[1]
              << ", add_res_2_conf_fail = " << addToConference[0] << ", total_cpu = " << storable(totalCpu)
              << ", omc_cpu = " << storable(processCpu) << ", total_mem = " << storable(totalMemory)
              << ", omc_mem = " << storable(processMemory) << ", time = NOW();";
        // The counted insert trims first; a trim skipped or refused never stops the row.
        if (insertHistoryRow(historytables::performanceMonitor, query) == 0)
            TRACE_LOG(20, "SqlFunctiond::insertPerformanceMonitorIntoDB catch2");
    } catch (...) {
        // Catches a failure while the statement is being built; insertHistoryRow logs a failed
        // trim or insert itself and answers 0.
        logException(__FILE__, __LINE__);
        TRACE_LOG(20, "SqlFunctiond::insertPerformanceMonitorIntoDB catch2");
    }
}

// Stores the day's totals as given, under the date of the database server's clock rather than this
// host's. The table has no entry among the history tables, so the row is neither counted nor
// trimmed.
void SqlFunctiond::insertDailyPerformanceMonitorIntoDB(int connectPass, int connectFail, int disconPass,
                                                       int disconFail, int loginPass, int loginFail, int logoutPass,
                                                       int createConference, int destroyConference)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into daily_performance_monitor set connect_pass = " << connectPass
              << ", connect_fail =" << connectFail << ", discon_pass = " << disconPass
              << ", discon_fail = " << disconFail << ", login_pass =" << loginPass << ", login_fail = " << loginFail
              << ", logout_pass = " << logoutPass << ", create_conference = " << createConference
              << ", destroty_conference = " << destroyConference << ", day = CURDATE();";
        // Run directly instead of through insertHistoryRow, as there is no row counter to keep in
        // step.
        runStored(query);
    } catch (...) {
        // The error ends here: the caller is not told that the day's row is absent.
        logException(__FILE__, __LINE__);
    }
}
