// Run-time settings of a radio in radio_details that the running system
// writes: here the signalling settings its gateway reports.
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
