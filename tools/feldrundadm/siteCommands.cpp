/*
 * Shows and changes the addresses of the main and the redundant server site in the active
 * database. The interactive update asks for both addresses until they fit together, writes them
 * and then hands over to syncDB; setip takes them from the command line, writes the given ones and
 * calls followServerSites. Both check their input before the first write. The commands work on the
 * shared COMCConfig instance and its primary connection, and a database error ends them with 1
 * after a line on standard error.
 */
#include "siteCommands.h"

#include <iostream>
#include <vector>

#include "comcConfig.h"
#include "consoleInput.h"
#include "dbSync.h"

namespace {

// Reads an address: ENTER keeps `current` when it is one. False at the end
// of input.
bool askAddress(std::istream& in, const char* prompt, const std::string& current, std::string& answer)
{
    for (;;) {
        std::cout << "\n" << prompt << " [" << shownText(current) << "]:" << std::flush;
        std::string line;
        if (!std::getline(in, line)) return false;
        // Input with CRLF line ends leaves a '\r' that would make a good address invalid and keep
        // a bare ENTER from counting as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // ENTER is accepted only when the stored address is itself valid; with an empty or
        // malformed one the loop explains why and asks again, so `answer` is a valid address
        // whenever true is returned.
        if (line.empty() && COMCConfig::isIp_v4(current)) {
            answer = current;
            return true;
        }
        if (COMCConfig::isIp_v4(line)) {
            answer = line;
            return true;
        }
        if (line.empty())
            std::cout << "The current address " << shownText(current) << " cannot be kept: it is not " << kIpv4Rule
                      << std::endl;
        else
            std::cout << "Not a valid IP (" << kIpv4Rule << "), please enter new IP or ENTER to use default one"
                      << std::endl;
    }
}

// Why the two sites cannot take these addresses ("" when they can): one
// address for both sites would make neither host tell itself from its peer.
std::string samePairFault(const std::string& mainIp, const std::string& redundantIp)
{
    if (mainIp == redundantIp && mainIp != "0.0.0.0")
        return "the main and the redundant server site cannot both be " + mainIp;
    return std::string();
}

void updateSite(COMCConfig& config, int site, const std::string& ip, const char* status)
{
    mysqlpp::Query query = config.primary().query();
    // The manipulator mysqlpp::quote quotes and escapes the item that follows it, so it has to be
    // repeated before each text value.
    query << "update omc_server_sites set omc_server_ip =" << mysqlpp::quote << ip << ",omc_server_status="
          << mysqlpp::quote << std::string(status) << " where site_id = " << site << ";";
    query.exec();
}

}  // namespace

int showServerSites(COMCConfig& config)
{
    try {
        const mysqlpp::StoreQueryResult rows =
            config.primary()
                .query("SELECT oss.site_id,oss.omc_server_ip,oss.omc_server_status FROM system_parameters_versions spv "
                       "join omc_server_sites oss on spv.sys_params_version=oss.sys_params_version and "
                       "spv.version_type='Active' order by oss.site_id asc")
                .store();
        // An empty result is reported but is no error: the loop has nothing to print and the
        // function returns 0.
        if (rows.empty()) std::cout << "\nEmpty query result\n" << std::endl;
        // The rows say what was stored; the running server decides its role at
        // start-up and logs it ("role active", "role standby").
        else
            std::cout << "Server sites of the active system-parameters version (stored status; the running "
                         "server's role is in its log)"
                      << std::endl;
        for (const mysqlpp::Row& row : rows) {
            // Rows with a site number other than these two are passed over silently.
            const int site = static_cast<int>(row[0]);
            const std::string ip =
                row[1].is_null() ? std::string() : shownText(std::string(row[1].data(), row[1].length()));
            const std::string status(row[2].data(), row[2].length());
            if (site == kMainSite)
                std::cout << "\nMain OMC server IP address [" << ip << "], Status [" << status << "]" << std::endl;
            else if (site == kRedundantSite)
                std::cout << "\nRedundant OMC server IP address [" << ip << "], Status [" << status << "]"
                          << std::endl;
        }
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

int updateServerSites(COMCConfig& config, const std::string& mainIp, std::istream& in)
{
    std::string mainCurrent, redundantCurrent;
    // Kept apart from the address texts, because a row may exist with a NULL address. Such a site
    // can still be updated, but ENTER will not be accepted for it.
    bool haveMain = false, haveRedundant = false;
    try {
        const mysqlpp::StoreQueryResult rows =
            config.primary()
                .query("SELECT omc_server_sites.site_id,omc_server_sites.omc_server_ip FROM "
                       "omc_server_sites,system_parameters_versions where "
                       "omc_server_sites.sys_params_version=system_parameters_versions.sys_params_version and "
                       "system_parameters_versions.version_type=1 order by site_id asc")
                .store();
        if (rows.empty()) {
            std::cout << "\nomc_server_sites table is empty\n" << std::endl;
            return 1;
        }
        for (const mysqlpp::Row& row : rows) {
            const int site = static_cast<int>(row[0]);
            const std::string ip = row[1].is_null() ? std::string() : std::string(row[1].data(), row[1].length());
            if (site == kMainSite) haveMain = true, mainCurrent = ip;
            if (site == kRedundantSite) haveRedundant = true, redundantCurrent = ip;
        }
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    // The writes below are updates, which would match no row for an absent site and still succeed,
    // so both rows must be there first. With both absent the message names the main site.
    if (!haveMain || !haveRedundant) {
        std::cerr << "The active version lacks server site " << (haveMain ? kRedundantSite : kMainSite)
                  << "; nothing was changed\n";
        return 1;
    }

    std::string mainAnswer, redundantAnswer;
    for (;;) {
        std::cout << "\nEnter new parameters or press ENTER to use default one" << std::endl;
        // The end of input stops the command here, before any write; without this test the loop
        // would never end on a closed input.
        if (!askAddress(in, "Main OMC server IP address", mainCurrent, mainAnswer) ||
            !askAddress(in, "Redundant OMC server IP address", redundantCurrent, redundantAnswer)) {
            std::cerr << "\nThe input ended; nothing was changed\n";
            return 1;
        }
        const std::string fault = samePairFault(mainAnswer, redundantAnswer);
        if (!fault.empty()) std::cout << "\n" << fault << "; enter them again" << std::endl;
        else if (mainAnswer == mainIp || redundantAnswer == mainIp) break;
        else std::cout << "\nAt least one of the IPs must be equal " << mainIp << " the main IP" << std::endl;
    }
    try {
        // The status follows the site and not the address: the main site is stored as Active even
        // when `mainIp` was entered for the redundant one.
        updateSite(config, kMainSite, mainAnswer, "Active");
        updateSite(config, kRedundantSite, redundantAnswer, "Idle");
        config.primary().query("update system_parameters_versions set version_creation_time=now()").exec();
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    // Reached only after all three updates went through; the result of syncDB becomes the
    // command's own.
    return syncDB(config);
}

// Changes an existing row and adds none, so a site without a row stays absent and no error is
// raised. The status is written as a number, `mode` + 1: SetIpValidator passes 1 for the main
// site, which stores 2, and 0 for the redundant one, which stores 1. Database errors are left to
// the caller to catch.
void insertServerSite(COMCConfig& config, unsigned char mode, unsigned short site, const std::string& ip)
{
    mysqlpp::Query query = config.primary().query();
    query << "update omc_server_sites set omc_server_ip =" << mysqlpp::quote << ip
          << ",omc_server_status = " << static_cast<int>(mode) + 1 << ",last_switch_time = 0 where site_id = "
          << site << ";";
    query.exec();
}

int ShowFeldrundSites::Run()
{
    return showServerSites(COMCConfig::Instance());
}

int UpdateFeldrundSites::Run()
{
    const std::string mainIp = lastValue("-pip", "--pip");
    // No answer could ever equal an address that is none: refused before
    // the context object connects, instead of asking forever.
    if (!COMCConfig::isIp_v4(mainIp))
        throw CmdValidatorException(std::string("-pip must be ") + kIpv4Rule + ": " + shownText(mainIp) +
                                    "; nothing was written");
    // The input is passed in as a stream, so updateServerSites does not depend on the terminal
    // itself.
    return updateServerSites(COMCConfig::Instance(), mainIp, std::cin);
}

int SetIpValidator::Run()
{
    // This and the two checks after it come before COMCConfig::Instance(), so a refused command
    // line has not touched the database.
    if (m_args->switches.empty())
        throw CmdValidatorException("setip has nothing to do: give -pip (the main site's address), -bip (the "
                                    "redundant site's) or both; nothing was written");
    // Each switch is tested, repeated ones too, because the loop below writes every one of them
    // and not just the last.
    for (const ArgNameValue& arg : m_args->switches)
        if (!COMCConfig::isIp_v4(arg.value))
            throw CmdValidatorException(arg.name + " must be " + kIpv4Rule + ": " + shownText(arg.value) +
                                        "; nothing was written");
    const std::string fault = samePairFault(lastValue("-pip", "--pip"), lastValue("-bip", "--bip"));
    if (!fault.empty()) throw CmdValidatorException(fault + "; nothing was written");
    COMCConfig& config = COMCConfig::Instance();
    try {
        // Written in the order given, so for a switch that is repeated the last value is the one
        // that remains. A name other than the two spellings of -pip is taken as the redundant
        // site.
        for (const ArgNameValue& arg : m_args->switches) {
            const bool main = arg.name == "-pip" || arg.name == "--pip";
            std::cout << (main ? "IP Primary: " : "IP Backup: ") << arg.value << std::endl;
            insertServerSite(config, main ? 1 : 0, main ? kMainSite : kRedundantSite, arg.value);
        }
    } catch (const mysqlpp::Exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    // This database lets in the new peer (and no longer the old) at once;
    // it listens on the site address for a peer only from its next start.
    if (!followServerSites(config)) return 1;
    // Printed only when followServerSites succeeded; its failure ends the command with 1 although
    // the addresses are already stored.
    std::cout << serverRestartNotice("on this host")
              << " (its database then listens on this host's site address only while a peer server is set)"
              << std::endl;
    return 0;
}
