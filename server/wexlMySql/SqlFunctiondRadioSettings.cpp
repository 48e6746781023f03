// Run-time settings of a radio in radio_details that the running system
// writes: the signalling settings its gateway reports and whether the radio
// is connected at its gateway.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

void SqlFunctiond::UpdateRadioAdditionalSettings(uint16_t resId, uint16_t portId, uint8_t limitation, uint8_t masks)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update radio_details set tsg_port_id=" << portId
              << ", rad_to_rad_con_limitation=" << static_cast<unsigned int>(limitation)
              << ", connectivity_masks=" << static_cast<unsigned int>(masks) << " where res_id=" << resId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::updateRadioStatus(uint16_t resId, uint8_t connected)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update radio_details set radio_connected_flag=" << static_cast<unsigned int>(connected)
              << " where res_id=" << resId;
        // Not traced: this runs on every radio state report.
        query.execute();
    } catch (...) {
        translateException(__LINE__);
    }
}
