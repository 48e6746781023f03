// The start-up reset: nothing that the live tables say is running survives a
// start or a switch of the server's mode.
#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

void SqlFunctiond::readStartupSettings()
{
    initializationsAndReadingFromDB();
    try {
        statisticsSince = static_cast<int>(getUnixTimeStampOfDB());
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::initializations()
{
    TRACE_LOG(20, "SqlFunctiond::initializations begin");
    initializationsAndReadingFromDB();
    try {
        // Without the database's clock the reset stops here, before its
        // statements: the live rows stay as they are for the next start or
        // switch to reset (nothing is lost, nothing half-done).
        statisticsSince = static_cast<int>(getUnixTimeStampOfDB());

        mysqlpp::Query query = newQuery();
        query << "insert into omc_registration_history select id, host,da_sub_type,remote_da_ip, app_type, "
                 "user_id, card_id, start_time, session_id, now() from omc_registration;";
        runStored(query);
        query.reset();
        query << "delete from omc_registration;";
        runStored(query);
        // No row is left for a connection to claim or to move again.
        commonData()->registrationWriters.forgetAll();
        query.reset();
        query << "delete from sms_credits;";
        runStored(query);
        query.reset();
        query << "update wexl_card_status set card_status = " << 2
              << ", last_disconnect_time = NOW() where card_status = " << 1 << ";";
        runStored(query);
        query.reset();
        query << "update user set status = " << 2 << ", last_logout = now() where status = " << 1 << ";";
        runStored(query);
        query.reset();
        query << "update wexl_sip_proxy_status set sip_proxy_status = " << 2 << ";";
        runStored(query);
        query.reset();
        query << "update radio_details set radio_connected_flag=" << 1 << ";";
        runStored(query);
        query.reset();

        moveAllSoftPhonesConnectiontoHist();
        moveAllConnectiontoHist();
        moveAllConferenceToHist();
        moveAllPstntoHist();
        TRACE_LOG(20, "SqlFunctiond::initializations end");
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
