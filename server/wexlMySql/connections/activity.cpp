// Active connections, conferences, phone calls and soft-phone calls: moving
// what is still open to history.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

// Closes whatever the live tables still list by copying it to history with the present time as its
// end and then emptying the live table. Each of the four methods handles one kind and needs no
// other to run first. Inside a method the order is fixed: the copy reads the live rows, so the
// delete has to come last, and an exception from the copy skips it. A method returns 0 when it is
// done and -2 after logging a failure.
int SqlFunctiond::moveAllConnectiontoHist()
{
    TRACE_LOG(20, "SqlFunctiond::moveAllConnectiontoHist begin");
    try {
        mysqlpp::Query query = newQuery();
        // This insert names no history columns, so the selected values must stand in the order of
        // the table. The 0 and now() fill its last two columns.
        query << "insert into wexl_connection_history select src_res_id,src_res_logical_index, "
                 "dest_res_id,dest_res_logical_index, connection_type, user_id,start_time, "
              << 0 << ", now() from wexl_active_connections;";
        runStored(query);
        query.reset();
        query << "delete from wexl_active_connections;";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::moveAllConnectiontoHist end");
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return -2;
    }
}

// Closes the conferences as ended by user 0. The history columns are named here, so their order in
// the table does not matter, but the two lists in the statement must stay in step.
int SqlFunctiond::moveAllConferenceToHist()
{
    TRACE_LOG(20, "SqlFunctiond::moveAllConferenceToHist begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into wexl_conference_history (bridge_id, conf_name ,create_user_id, start_time, "
                 "destroy_user_id, end_time) select bridge_id, conf_name, user_id,start_time,"
              << 0 << ", now() from wexl_conference;";
        runStored(query);
        query.reset();
        query << "delete from wexl_conference;";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::moveAllConferenceToHist end");
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return -2;
    }
}

// Writes one or two history rows per call before the live table is emptied. Three active calls,
// one of them patched, give four rows: three of type 1 and one of type 2.
int SqlFunctiond::moveAllPstntoHist()
{
    TRACE_LOG(20, "SqlFunctiond::moveAllPstntoHist begin");
    try {
        mysqlpp::Query query = newQuery();
        // Every call ends as a type-1 row that keeps its patch id, as a resource's
        // move writes it; a patched call also ends its patch as a type-2 row.
        query << "insert into pstn_connection_hist (con_res_id, connection_type, line_id, sip_phone_num, call_id, "
                 "radio_patch_id, radio_Logical_index, start_time, create_user_id, end_time, destroy_user_id) "
                 "select con_res_id, 1, line_id, sip_phone_num, call_id, radio_patch_id, radio_logical_index, "
                 "call_start_time, call_create_user_id, now(), 0 from active_pstn_connection;";
        runStored(query);
        query.reset();
        // The patch row takes its own start time and creator from the patch columns, while the row
        // above took those of the call. Calls with patch id 0 are skipped, and so are those with a
        // NULL id, since that comparison is not true in SQL.
        query << "insert into pstn_connection_hist (con_res_id, connection_type, line_id, sip_phone_num, call_id, "
                 "radio_patch_id, radio_Logical_index, start_time, create_user_id, end_time, destroy_user_id) "
                 "select con_res_id, 2, line_id, sip_phone_num, call_id, radio_patch_id, radio_logical_index, "
                 "patch_start_time, patch_create_user_id, now(), 0 from active_pstn_connection "
                 "where radio_patch_id != 0;";
        runStored(query);
        query.reset();
        // Comes after both inserts, because each of them reads the live calls.
        query << "delete from active_pstn_connection;";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::moveAllPstntoHist end");
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return -2;
    }
}

// Copies the rows inside the database without reading them into the program, so line and
// connection type keep their stored values, and user 0 is entered as the one who ended them.
int SqlFunctiond::moveAllSoftPhonesConnectiontoHist()
{
    TRACE_LOG(20, "SqlFunctiond::moveAllSoftPhonesConnectiontoHist begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into soft_phone_connection_hist (src_res_id, dest_sip_phone,call_id,line_id,"
                 "connection_type,create_user_id,start_time,destroy_user_id,end_time) select src_res_id, "
                 "dest_sip_phone, call_id, line_id, connection_type, user_id,start_time,"
              << 0 << ", now() from soft_phone_connections;";
        runStored(query);
        query.reset();
        query << "delete from soft_phone_connections;";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::moveAllSoftPhonesConnectiontoHist end");
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return -2;
    }
}
