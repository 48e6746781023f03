#include "snmpTrapCommands.h"

#include <iostream>

#include "comcConfig.h"
#include "consoleInput.h"
#include "serverReload.h"
#include "serverSites.h"

namespace {

// Every answer of the update dialogue, in characters.
constexpr size_t kAnswerLength = 15;
// The community string's one limit, for add_snmp and update_snmp alike: the
// longest answer the dialogue takes (the column would hold more).
constexpr size_t kCommunityCharacters = kAnswerLength;
constexpr long kLargestId = 999999999;

// A decimal number of at most 9 digits within [low, high], else -1.
long boundedNumber(const std::string& text, long low, long high)
{
    if (!COMCConfig::is_numeric(text) || text.size() > 9) return -1;
    const long value = std::stol(text);
    return value >= low && value <= high ? value : -1;
}

// `id` as a number; refused, naming `switchName`, unless it is a positive one.
long checkedId(const std::string& id, const char* switchName = "-manager_id")
{
    const long value = boundedNumber(id, 1, kLargestId);
    if (value < 0)
        throw CmdValidatorException(std::string(switchName) + " must be a number from 1 to " +
                                    std::to_string(kLargestId) + ": " + shownText(id));
    return value;
}

// Why `community` cannot be stored; "" when it can.
std::string communityFault(const std::string& community)
{
    size_t characters = 0;
    if (!utf8Length(community, characters)) return "must be UTF-8 text";
    if (characters > kCommunityCharacters)
        return "holds at most " + std::to_string(kCommunityCharacters) + " characters, not " +
               std::to_string(characters);
    return std::string();
}

void checkTrapValues(const std::string& id, const std::string& ip, const std::string& community,
                     const std::string& port, const std::string& enable)
{
    checkedId(id);
    if (!COMCConfig::isIp_v4(ip))
        throw CmdValidatorException(std::string("-manager_ip must be ") + kIpv4Rule + ": " + shownText(ip));
    const std::string fault = communityFault(community);
    if (!fault.empty()) throw CmdValidatorException("-community_string " + fault);
    if (boundedNumber(port, 1, 65535) < 0)
        throw CmdValidatorException("-manager_port must be 1 to 65535: " + shownText(port));
    if (!COMCConfig::is_binary(enable))
        throw CmdValidatorException("-manager_enable must be 0 or 1: " + shownText(enable));
}

// The maintenance message that makes the server read snmp_trap_manager again.
constexpr uint8_t kReloadTrapReceivers = 3;
// How soon a server that was not asked (the standby of a pair, or one that
// turned the reload away) reads a changed table of its own: its trap
// receivers' watch looks at the table every 10 s.
constexpr const char* kWatchDelay = "within 10 s";

// "10.0.0.5:162, enabled": what the operator needs to know of a receiver;
// never its community string, the receivers' shared secret.
std::string receiverText(const std::string& ip, const std::string& port, const std::string& enable)
{
    return shownText(ip) + ":" + shownText(port) + ", " + (enable == "1" ? "enabled" : "disabled");
}

// Has the running server read the changed table, and says what came of it:
// one line, and one more on a pair.
void reloadReceivers(COMCConfig& config)
{
    const ServerReload reload = reloadOnThisHost(kReloadTrapReceivers);
    switch (reload.outcome) {
    case ServerReload::Reloaded:
        std::cout << "The running server reloaded the trap receivers: it uses the change now.\n";
        break;
    case ServerReload::NotActive:
        std::cout << "The server on this host is not the active one and turned the reload away; it reads the trap "
                     "receivers again "
                  << kWatchDelay << ".\n";
        break;
    case ServerReload::NotRunning:
        std::cout << "The server is not running on this host; it reads the trap receivers when it starts.\n";
        break;
    case ServerReload::Failed:
        std::cout << "IMPORTANT: the running server could not be asked to reload the trap receivers (" << reload.why
                  << "); it reads them again " << kWatchDelay << " by itself, or restart it: " << kServerRestartCommand
                  << "\n";
        break;
    }
    // The table replicates to the other server of a pair, whose server takes
    // it from its own database.
    try {
        int sites = 0;
        for (const ServerSite& site : readServerSites(config.primary()))
            if (site.address != 0) ++sites;
        if (sites >= 2)
            std::cout << "The other server of the pair reads them " << kWatchDelay
                      << " of the change reaching its database by replication.\n";
    } catch (const mysqlpp::Exception&) {
        // The sites only add the pair's line.
    }
    std::cout << std::flush;
}

int databaseFailure(const mysqlpp::Exception& e)
{
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
}

// Asks until `accept` takes an answer; an empty answer keeps `value` when
// `accept` takes that (a row written before these checks may hold a value it
// does not). An answer it refuses prints `again`, one too long or not text
// says so. False at the end of the input.
template <class Accept>
bool ask(const std::string& prompt, std::string& value, const char* again, Accept accept)
{
    std::cout << prompt << shownText(value) << "):" << std::flush;
    for (;;) {
        std::string answer;
        const LineRead read = readTextLine(std::cin, answer, kAnswerLength);
        if (read == LineRead::End) return false;
        if (read == LineRead::Line && answer.empty()) {
            if (accept(value)) return true;
            std::cout << "The current value " << shownText(value) << " cannot be kept; " << again << "\n" << std::flush;
            continue;
        }
        if (read == LineRead::Line && accept(answer)) {
            value = answer;
            return true;
        }
        if (read == LineRead::TooLong)
            std::cout << "An answer holds at most " << kAnswerLength << " characters; ";
        else if (read == LineRead::NotText)
            std::cout << "An answer must be UTF-8 text; ";
        std::cout << again << "\n" << std::flush;
    }
}

}  // namespace

int setSnmpTrapTable(COMCConfig& config, const std::string& id, const std::string& ip, const std::string& community,
                     const std::string& port, const std::string& enable)
{
    checkTrapValues(id, ip, community, port, enable);
    const long idValue = checkedId(id);
    const long portValue = boundedNumber(port, 1, 65535);
    try {
        mysqlpp::Query query = config.primary().query();
        query << "select snmp_trap_manager_ip from snmp_trap_manager where snmp_trap_manager_id = " << idValue << ";";
        if (!query.store().empty()) {
            std::cout << "\nEntry with snmp_trap_manager_id=" << id << " already exist!!\n";
            return 1;
        }
        query.reset();
        // The row takes the given id, which update and delete name it by.
        query << "insert into snmp_trap_manager set snmp_trap_manager_id=" << idValue
              << ",snmp_trap_manager_ip=" << mysqlpp::quote << ip << ",snmp_trap_manager_community_string ="
              << mysqlpp::quote << community << ",snmp_trap_manager_port=" << portValue
              << ",snmp_trap_manager_enable=" << enable << ";";
        query.execute();
    } catch (const mysqlpp::Exception& e) {
        return databaseFailure(e);
    }
    std::cout << "Trap receiver " << idValue << " added: " << receiverText(ip, std::to_string(portValue), enable)
              << "\n";
    reloadReceivers(config);
    return 0;
}

namespace {

// Deletes one receiver and says so; the reload is the caller's.
int deleteOneReceiver(COMCConfig& config, const std::string& id)
{
    const long idValue = checkedId(id, "-dtrap");
    std::string was;
    try {
        mysqlpp::Query query = config.primary().query();
        query << "select snmp_trap_manager_ip,snmp_trap_manager_port,snmp_trap_manager_enable from "
                 "snmp_trap_manager where snmp_trap_manager_id = "
              << idValue << ";";
        mysqlpp::StoreQueryResult rows = query.store();
        if (!rows.empty())
            was = receiverText(std::string(rows[0][0].data(), rows[0][0].length()),
                               std::string(rows[0][1].data(), rows[0][1].length()),
                               std::string(rows[0][2].data(), rows[0][2].length()));
        query.reset();
        query << "delete from snmp_trap_manager where snmp_trap_manager_id = " << idValue << ";";
        // A missing row is no success: the operator meant some receiver.
        if (query.execute().rows() == 0) {
            std::cout << "Entry with snmp_trap_manager_id=" << id << " doesn't exist!!\n";
            return 1;
        }
    } catch (const mysqlpp::Exception& e) {
        return databaseFailure(e);
    }
    std::cout << "Trap receiver " << idValue << " deleted" << (was.empty() ? "" : " (was " + was + ")") << "\n";
    return 0;
}

}  // namespace

int deleteSnmpTrapTable(COMCConfig& config, const std::string& id)
{
    const int status = deleteOneReceiver(config, id);
    if (status == 0) reloadReceivers(config);
    return status;
}

int updateSnmpTrapTable(COMCConfig& config, const std::string& id)
{
    const long idValue = checkedId(id);
    try {
        mysqlpp::Query query = config.primary().query();
        query << "select snmp_trap_manager_ip, snmp_trap_manager_community_string,snmp_trap_manager_port,"
                 "snmp_trap_manager_enable from snmp_trap_manager where snmp_trap_manager_id = "
              << idValue << ";";
        mysqlpp::StoreQueryResult rows = query.store();
        if (rows.empty()) {
            std::cout << "Entry with snmp_trap_manager_id=" << id << " doesn't exist!!\n";
            return 1;
        }
        std::string ip(rows[0][0].data(), rows[0][0].length());
        std::string community(rows[0][1].data(), rows[0][1].length());
        std::string port(rows[0][2].data(), rows[0][2].length());
        std::string enable(rows[0][3].data(), rows[0][3].length());

        std::cout << "\nEnter new parameters or press ENTER to use default one\n";
        bool answered =
            ask("trap_manager_ip=(", ip,
                "Not a valid IP (a dotted IPv4 address without leading zeros, as 10.0.0.1), please enter a new IP "
                "Address or press ENTER to use the default one",
                [](const std::string& a) { return COMCConfig::isIp_v4(a) == 1; });
        if (answered) {
            answered = ask("snmp_trap_manager_community_string=(", community,
                           "please enter the community string again or press ENTER to use the default one",
                           [](const std::string&) { return true; });
            if (answered) std::cout << "new_community_string=" << shownText(community) << "\n";
        }
        if (answered) {
            answered = ask("snmp_trap_manager_port=(", port,
                           "The port must be 1 to 65535: enter the new manager_port or press ENTER to use default one",
                           [](const std::string& a) { return boundedNumber(a, 1, 65535) >= 0; });
            if (answered) std::cout << "new_manager_port=" << port << "\n";
        }
        if (answered)
            answered = ask("snmp_trap_manager_enable=(", enable,
                           "The enable value must be 0 or 1, please enter it again or press ENTER to use the default one",
                           [](const std::string& a) { return COMCConfig::is_binary(a) == 1; });
        if (!answered) {
            std::cout << "\nInput ended; nothing changed\n";
            return 1;
        }
        query.reset();
        query << "update snmp_trap_manager set snmp_trap_manager_ip=" << mysqlpp::quote << ip
              << ",snmp_trap_manager_community_string =" << mysqlpp::quote << community
              << ",snmp_trap_manager_port=" << std::stol(port) << ",snmp_trap_manager_enable=" << std::stol(enable)
              << " where snmp_trap_manager_id = " << idValue << ";";
        query.execute();
        std::cout << "Trap receiver " << idValue << " updated: "
                  << receiverText(ip, std::to_string(std::stol(port)), enable) << "\n";
    } catch (const mysqlpp::Exception& e) {
        return databaseFailure(e);
    }
    reloadReceivers(config);
    return 0;
}

int showSnmpTrapTable(COMCConfig& config)
{
    try {
        mysqlpp::Query query = config.primary().query(
            "select snmp_trap_manager_id, snmp_trap_manager_ip, snmp_trap_manager_community_string,"
            "snmp_trap_manager_port,snmp_trap_manager_enable from snmp_trap_manager;");
        mysqlpp::StoreQueryResult rows = query.store();
        if (rows.empty()) {
            std::cout << "\nsnmp_trap_manager table is empty\n\n";
            return 0;
        }
        const std::string dashes(96, '-');
        std::cout << dashes << "\n|trap_manager_id|trap_manager_ip|manager_community_string|trap_manager_port|"
                     "trap_manager_enable|\n"
                  << dashes << "\n";
        // Values are shown escaped: a tab or an end of line in a stored
        // value would break the columns.
        auto shown = [](const mysqlpp::String& value) { return shownText(std::string(value.data(), value.length())); };
        for (const mysqlpp::Row& row : rows)
            std::cout << "|\t" << shown(row[0]) << "\t|   " << shown(row[1]) << "     |\t\t" << shown(row[2]) << "\t |\t"
                      << shown(row[3]) << "\t   |\t     " << shown(row[4]) << "\t       |\n";
        std::cout << dashes << "\n";
    } catch (const mysqlpp::Exception& e) {
        return databaseFailure(e);
    }
    return 0;
}

int ShowSnmpTrap::Run()
{
    return showSnmpTrapTable(COMCConfig::Instance());
}

int DeleteSnmpTrap::Run()
{
    // Every id is checked before any row goes.
    std::vector<std::string> ids;
    for (const ArgNameValue& arg : m_args->switches)
        if (arg.name == "-dtrap") ids.push_back(arg.value);
    for (const std::string& id : ids) checkedId(id, "-dtrap");
    // One reload once every receiver named is gone.
    COMCConfig& config = COMCConfig::Instance();
    int status = 0;
    bool deleted = false;
    for (const std::string& id : ids) {
        const int one = deleteOneReceiver(config, id);
        deleted = deleted || one == 0;
        status |= one;
    }
    if (deleted) reloadReceivers(config);
    return status;
}

int AddSnmpTrap::Run()
{
    const std::string id = lastValue("-manager_id", "--manager_id");
    const std::string ip = lastValue("-manager_ip", "--manager_ip");
    const std::string community = lastValue("-community_string", "--community_string");
    const std::string port = lastValue("-manager_port", "--manager_port");
    const std::string enable = lastValue("-manager_enable", "--manager_enable");
    // Checked before the context object connects.
    checkTrapValues(id, ip, community, port, enable);
    return setSnmpTrapTable(COMCConfig::Instance(), id, ip, community, port, enable);
}

int UpdateSnmpTrap::Run()
{
    const std::string id = lastValue("-manager_id", "--manager_id");
    checkedId(id);
    return updateSnmpTrapTable(COMCConfig::Instance(), id);
}
