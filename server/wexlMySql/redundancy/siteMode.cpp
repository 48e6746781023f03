// Which server site is active: the status and switch time of the server-site
// rows. Addresses travel in network byte order and reach SQL as
// INET_NTOA(<host-order number>).
#include <arpa/inet.h>

#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "sharedHelpers.h"

namespace {

// INET_NTOA in MySQL expects the first octet in the most significant byte, hence the conversion.
// The cast comes first because unsigned long may be 64 bits wide while ntohl works on 32.
unsigned long hostOrder(unsigned long networkAddress)
{
    return ntohl(static_cast<uint32_t>(networkAddress));
}


}  // namespace

// Returns 0 when the row was changed or needed no change, and -24 when no site has this address.
// The address is in network byte order.
int SqlFunctiond::setFeldrundSiteMode(unsigned long address, int mode)
{
    TRACE_LOG(20, "SqlFunctiond::setFeldrundSiteMode begin");
    try {
        const unsigned long n = hostOrder(address);
        mysqlpp::Query update = newQuery();
        // Mode 1 makes the site active: status 2, with the switch time taken from the database
        // clock.
        if (mode == 1) {
            update << "update omc_server_sites, system_parameters_versions  set omc_server_sites.omc_server_status = "
                   << 2 << ", omc_server_sites.last_switch_time = NOW()  where omc_server_sites.omc_server_ip = INET_NTOA("
                   << n;
        } else {
            // Other modes store mode + 1, so mode 0 becomes status 1, and they clear the switch
            // time.
            update << "update omc_server_sites, system_parameters_versions  set omc_server_sites.omc_server_status = "
                   << (mode + 1) << ",omc_server_sites.last_switch_time=0  where omc_server_sites.omc_server_ip = INET_NTOA("
                   << n;
        }
        // The join limits the change to the site row whose parameter version has version_type 1.
        // The same address under another version type is left alone.
        update << ") AND omc_server_sites.sys_params_version = system_parameters_versions.sys_params_version AND "
                  "system_parameters_versions.version_type = "
               << 1 << ";";
        // This statement goes through execute() because the number of affected rows is needed
        // below.
        requireSession();
        TRACE_LOG(29, "%s\n", update.str().c_str());
        noteStatement(update);
        const mysqlpp::SimpleResult changed = update.execute();
        ++m_statementsRun;
        // MySQL by default counts rows whose values really changed, not rows that matched. Setting
        // mode 0 on a site that already has status 1 and a zero time therefore gives 0 here.
        if (changed.rows() > 0) {
            TRACE_LOG(20, "SqlFunctiond::setFeldrundSiteMode end");
            return 0;
        }
        // Tells the two meanings of zero changed rows apart: a site that already has the values,
        // or an address that is unknown. It looks for the address alone, without the version type.
        mysqlpp::Query exists = newQuery();
        exists << "SELECT site_id FROM `omc_server_sites` where omc_server_ip = INET_NTOA(" << n << ");";
        if (!runStored(exists).empty()) {
            TRACE_LOG(25, "SqlFunctiond:: no changes needed for ip{%s}",
                      dottedAddress(static_cast<uint32_t>(address)).c_str());
            TRACE_LOG(20, "SqlFunctiond::setFeldrundSiteMode end");
            return 0;
        }
        TRACE_LOG(21, "SqlFunctiond::setFeldrundSiteMode ERROR_RESOURCE_OMC_IP_ILLEGAL - IP{%s}",
                  dottedAddress(static_cast<uint32_t>(address)).c_str());
        return -24;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Marks the given address active with the given switch time and the other addresses inactive.
// switchTime is in network byte order, the form in which getSwitchTime returns it.
int SqlFunctiond::checkServerIPAndkeepActiveState(unsigned long address, unsigned long switchTime,
                                                  unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::checkServerIPAndkeepActiveState begin");
    const unsigned long n = hostOrder(address);
    try {
        mysqlpp::Query check = newQuery();
        check << "select site_id from omc_server_sites where omc_server_ip = INET_NTOA(" << n
              << ") AND sys_params_version = " << version << ";";
        // Address and version must belong to the same row. This is settled before the transaction,
        // so a refusal changes nothing.
        if (runStored(check).empty()) return -24;
    } catch (...) {
        translateException(__LINE__);
    }
    // Both updates in one transaction: a failure between them must never
    // leave two servers marked active.
    std::optional<SqlTransaction> transaction;
    try {
        // The transaction is created inside the try but declared outside it, so it still exists
        // when the handler runs. A local in the try block would be destroyed before that.
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        query << "update omc_server_sites set omc_server_status = " << 2 << ",last_switch_time=FROM_UNIXTIME("
              << static_cast<unsigned long>(ntohl(static_cast<uint32_t>(switchTime)))
              << ") where omc_server_ip = INET_NTOA(" << n << ");";
        runStored(query);
        query.reset();
        // Applies to the rows of other addresses whatever their version: status 1 and no switch
        // time.
        query << "update omc_server_sites set omc_server_status = " << 1
              << ",last_switch_time=0 where omc_server_ip != INET_NTOA(" << n << ");";
        runStored(query);
        // Neither update takes effect for good until this point, so both must come before it.
        transaction->commit();
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::checkServerIPAndkeepActiveState end");
    return 0;
}

// Gives the switch time as Unix seconds in network byte order. The result is 0 both for an unknown
// address and for a site without a switch time, so callers cannot tell these apart.
unsigned long SqlFunctiond::getSwitchTime(unsigned long address)
{
    TRACE_LOG(20, "SqlFunctiond::getSwitchTime begin");
    try {
        mysqlpp::Query query = newQuery();
        // ifnull turns a null time into 0, so the conversion of the column below gets a number.
        query << "select ifnull(unix_timestamp(omc_server_sites.last_switch_time),0) from omc_server_sites, "
                 "system_parameters_versions where omc_server_sites.sys_params_version = "
                 "system_parameters_versions.sys_params_version AND system_parameters_versions.version_type = "
              << 1 << " AND omc_server_sites.omc_server_ip = INET_NTOA(" << hostOrder(address) << ");";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: didnt found matching omc");
            return 0;
        }
        const unsigned long seconds = static_cast<unsigned long>(rows[0].at(0));
        TRACE_LOG(20, "SqlFunctiond::getSwitchTime end");
        return htonl(static_cast<uint32_t>(seconds));
    } catch (...) {
        translateException(__LINE__);
    }
}
