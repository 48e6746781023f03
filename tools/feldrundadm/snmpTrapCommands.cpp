#include "snmpTrapCommands.h"

#include <iostream>

#include "comcConfig.h"
#include "consoleInput.h"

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
    return 0;
}

int deleteSnmpTrapTable(COMCConfig& config, const std::string& id)
{
    const long idValue = checkedId(id, "-dtrap");
    try {
        mysqlpp::Query query = config.primary().query();
        query << "delete from snmp_trap_manager where snmp_trap_manager_id = " << idValue << ";";
        // A missing row is no success: the operator meant some receiver.
        if (query.execute().rows() == 0) {
            std::cout << "Entry with snmp_trap_manager_id=" << id << " doesn't exist!!\n";
            return 1;
        }
    } catch (const mysqlpp::Exception& e) {
        return databaseFailure(e);
    }
    return 0;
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
    } catch (const mysqlpp::Exception& e) {
        return databaseFailure(e);
    }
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
    int status = 0;
    for (const std::string& id : ids) status |= deleteSnmpTrapTable(COMCConfig::Instance(), id);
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
