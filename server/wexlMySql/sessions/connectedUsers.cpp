// Reports over the client registrations: the logged-in ACP and CSC clients as
// text, the connected-users records, and the chat dispatchers (remote and
// software-only dispatchers) present or gone with a lost socket.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgLogin.h"

namespace {

// The result of FillConnectedUsersVector when no held registration was found.
constexpr int ERROR_UNKNOWN_ERROR = -2;
// getUsersStatus is given no buffer size, so its caller must provide at least this many bytes.
constexpr size_t kStatusTextSize = 4000;
// The status query admits app types 6 and 7, so anything other than 6 can be printed as CSC.
constexpr int kAppTypeAcp = 6;

// Goes through unsigned long and then narrows to 32 bits, which is enough for INET_ATON results.
uint32_t toU32(const mysqlpp::String& value) { return static_cast<uint32_t>(static_cast<unsigned long>(value)); }

}  // namespace

// A report lists a registration only while the connection that wrote it
// holds its number (CCommonData::registrationRowsHeld), as every other
// reader of the rows does: rows a failed move left behind are no one's.
void SqlFunctiond::getUsersStatus(char* text, float version)
{
    TRACE_LOG(20, "SqlFunctiond::getUsersStatus begin");
    // The registration's id column is the number of the connection that wrote it, which is what
    // registrationRowsHeld checks.
    auto heldRow = [this](const mysqlpp::String& id) {
        return commonData()->registrationRowsHeld(static_cast<int>(id));
    };
    try {
        mysqlpp::Query query = newQuery();
        // The join on user_id leaves out registrations whose user no longer exists. The id comes
        // last and is used for the held check, not printed.
        query << "SELECT t1.host ,app_type, user_name,user_type+0,ifnull(unix_timestamp(start_time),0), t1.id "
                 "\t\t\tFROM omc_registration as t1,user as t2 WHERE t1.user_id=t2.user_id \t\t\tand (app_type = "
                 "7 or app_type = 6) ;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // Having no clients is not an error: the caller still gets the header and a total of 0.
        if (rows.empty()) TRACE_LOG(21, "SqlFunctiond::getUsersStatus no ACP or CSC client");

        std::string report;
        getVersionTimeHeader(report, version);
        size_t listed = 0;
        for (const mysqlpp::Row& row : rows) {
            // Skipped before counting, so the total agrees with the lines in the report.
            if (!heldRow(row.at(5))) continue;
            ++listed;
            report += std::string(row.at(0).data(), row.at(0).length()) + "\t";
            report += static_cast<int>(row.at(1)) == kAppTypeAcp ? "ACP\t" : "CSC\t";
            report += std::string(row.at(2).data(), row.at(2).length()) + "\t";
            report += std::to_string(static_cast<int>(row.at(3))) + "\t";
            report += std::to_string(toU32(row.at(4))) + "\t";
            report += "\r\n";
        }
        report += "Total " + std::to_string(listed) + "\r\n";

        // One byte is kept for the terminator, so at most 3999 characters are copied. A longer
        // report is cut at its end, which takes the total line with it.
        const size_t length = std::min(report.size(), kStatusTextSize - 1);
        std::memcpy(text, report.data(), length);
        text[length] = '\0';
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::getUsersStatus end");
}

// Packs the held registrations into messages of CONNECTED_USERS_PER_MSG entries and appends them
// to records, which is not cleared first. Returns 0, or ERROR_UNKNOWN_ERROR when nothing was
// listed.
int SqlFunctiond::FillConnectedUsersVector(std::vector<ConnectedUsersMsg>& records)
{
    TRACE_LOG(20, "SqlFunctiond::FillConnectedUsersVector begin");
    auto heldRow = [this](const mysqlpp::String& id) {
        return commonData()->registrationRowsHeld(static_cast<int>(id));
    };
    try {
        mysqlpp::Query query = newQuery();
        // A registration whose user is gone is no one's: not listed.
        query << "SELECT ifnull(INET_ATON(omcr.host),0),omcr.app_type,user.user_name,"
                 "ifnull(unix_timestamp(omcr.start_time),0),ifnull(re.res_id,0),omcr.id FROM omc_registration omcr "
                 "join user on user.user_id=omcr.user_id left join wexl_card sc on omcr.host= sc.card_ip left join "
                 "res_element  re on re.card_id=sc.card_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        ConnectedUsersMsg record;
        // Zeroing sets count to 0 and leaves the unused entries of a partly filled message blank.
        std::memset(&record, 0, sizeof(record));
        size_t listed = 0;
        for (const mysqlpp::Row& row : rows) {
            if (!heldRow(row.at(5))) continue;
            ++listed;
            // count is always a free position here, because a full record is pushed and reset as
            // soon as its last entry is written.
            ConnectedUserEntry& entry = record.entries[record.count];
            // INET_ATON puts the first octet in the highest byte, so for a host a.b.c.d the loop
            // below stores d in address[0] and a in address[3].
            const uint32_t address = toU32(row.at(0));
            // Least significant byte first, whatever the host's byte order.
            for (int i = 0; i < 4; ++i) entry.address[i] = static_cast<uint8_t>(address >> (8 * i));
            entry.appType = static_cast<uint8_t>(static_cast<long>(row.at(1)));
            copyColumnText(entry.userName, sizeof(entry.userName), row.at(2));
            entry.startTime = htonl(toU32(row.at(3)));
            // The resource is found through the card whose address equals the client's host.
            // Without such a card the id is 0; a card with several resources gives one entry per
            // resource.
            entry.resourceId = htons(static_cast<uint16_t>(toU32(row.at(4))));
            if (++record.count == CONNECTED_USERS_PER_MSG) {
                // push_back stores a copy, so the same record can be cleared and filled again.
                records.push_back(record);
                std::memset(&record, 0, sizeof(record));
            }
        }
        // Sends the remainder. When the entries fill the last message exactly, count is 0 and no
        // empty message is added.
        if (record.count != 0) records.push_back(record);
        if (listed == 0) {
            TRACE_LOG(21, "SqlFunctiond::FillConnectedUsersVector no client registered");
            return ERROR_UNKNOWN_ERROR;
        }
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillConnectedUsersVector end");
    return 0;
}

namespace {

// Turns rows of address, user name and registration id into records for both dispatcher lists.
// present is written as given, 1 for those connected and 0 for those leaving, and held decides per
// id whether a row is used.
void appendChatDispatchers(const mysqlpp::StoreQueryResult& rows, uint8_t present,
                           std::vector<CHAT_DISPATCHER_DETAILS>& dispatchers, const std::function<bool(int)>& held)
{
    for (const mysqlpp::Row& row : rows) {
        if (!held(static_cast<int>(row.at(2)))) continue;
        CHAT_DISPATCHER_DETAILS details;
        std::memset(&details, 0, sizeof(details));
        // INET_ATON results are in host order, while the record carries the address in network
        // order. An address that could not be read arrives as 0.
        details.address = htonl(toU32(row.at(0)));
        details.present = present;
        // One byte less than the field is copied at most. The memset above has already put a zero
        // after the name.
        const size_t length = std::min<size_t>(row.at(1).length(), sizeof(details.userName) - 1);
        std::memcpy(details.userName, row.at(1).data(), length);
        dispatchers.push_back(details);
    }
}

}  // namespace

// Appends the dispatchers with app type 8 or 9 whose connection still holds its number. A failure
// is logged and not passed on, so the caller may get an unchanged list.
void SqlFunctiond::GetChatDispatchersList(std::vector<CHAT_DISPATCHER_DETAILS>& dispatchers)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select ifnull(INET_ATON(t1.remote_da_ip),0), user_name, t1.id from omc_registration as t1,user as "
                 "t2 where t1.user_id=t2.user_id and (t1.app_type=9 or t1.app_type=8);";
        // The stored result is a temporary that lives until this call returns, long enough because
        // the details are copied out of the rows.
        appendChatDispatchers(runStored(query), 1, dispatchers,
                              [this](int socket) { return commonData()->registrationRowsHeld(socket); });
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Must be called while the ending connection still holds its number; once that is given up, the
// check below returns at once and no departure is listed.
void SqlFunctiond::GetDisconnectedChatDispatchers(int socket, std::vector<CHAT_DISPATCHER_DETAILS>& dispatchers)
{
    // Only the dispatchers the ending connection itself recorded leave.
    if (!commonData()->registrationRowsHeld(socket)) return;
    try {
        mysqlpp::Query query = newQuery();
        query << "select ifnull(INET_ATON(t1.remote_da_ip),0), user_name, t1.id from omc_registration as t1,user as "
                 "t2 where t1.user_id=t2.user_id and (t1.app_type=9 or t1.app_type=8) and t1.id="
              << socket << ";";
        // The statement selects this socket's id alone and its hold was checked above, so the
        // filter can accept the rows as they come.
        appendChatDispatchers(runStored(query), 0, dispatchers, [](int) { return true; });
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
