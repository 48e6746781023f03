// Run-time settings of a radio in radio_details that the running system
// writes: the connected flag from its gateway's alarms, cell numbers, the port
// flags and signalling settings its gateway reports, and the values a device
// update carries across the re-insertion of the card's radios.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgCellNumbers.h"
#include "sharedHelpers.h"

namespace {

// A stored number keeps at most this many characters on every path here.
constexpr size_t kCellNumberChars = 19;

}  // namespace

// Takes resId in host order, as it goes into the statement unswapped. A failure is logged and ends
// here, so the caller can't tell a lost update from a stored one.
void SqlFunctiond::UpdateRadioAdditionalSettings(uint16_t resId, uint16_t portId, uint8_t limitation, uint8_t masks)
{
    try {
        mysqlpp::Query query = newQuery();
        // The casts matter: a uint8_t streams as a character, so a limitation of 5 would put the
        // control character 5 into the SQL text instead of the digit.
        query << "update radio_details set tsg_port_id=" << portId
              << ", rad_to_rad_con_limitation=" << static_cast<unsigned int>(limitation)
              << ", connectivity_masks=" << static_cast<unsigned int>(masks) << " where res_id=" << resId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Like the other single-setting updates that end in logException, this reports nothing back. A
// resId without a radio_details row matches no row and changes nothing.
void SqlFunctiond::UpdateRadioPrivateFlag(uint16_t resId, uint8_t flag)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update radio_details set private_flag=" << static_cast<unsigned int>(flag) << " where res_id="
              << resId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::UpdateRadioParralelConFlag(uint16_t resId, uint8_t flag)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update radio_details set parallel_con_flag=" << static_cast<unsigned int>(flag) << " where res_id="
              << resId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Resets the port id of the radios of one card in one statement, through the card's rows in
// res_element. The card id is used as passed, so it must be in host order, unlike in
// getRadioResdata, which swaps its argument.
void SqlFunctiond::ClearGURadiosTSGPortIds(uint16_t cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update radio_details set tsg_port_id=0 where res_id in (select res_id from res_element where card_id="
              << cardId << ");";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Unlike the setters above, a failure goes to translateException instead of only being logged.
void SqlFunctiond::updateRadioStatus(uint16_t resId, uint8_t flag)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update radio_details set radio_connected_flag=" << static_cast<unsigned int>(flag)
              << " where res_id=" << resId;
        // The statement is run by hand here rather than through runStored, so noting and counting
        // it are done beside it. It is noted before it runs and counted only once store() has
        // returned, so a failing statement is noted but not counted.
        noteStatement(query);
        query.store();  // not traced
        ++m_statementsRun;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Reads what setRadioResdata later writes back. Entries beyond the rows found are left as they
// were, and setRadioResdata stops at the first resId of 0, so the caller must pass in a zeroed
// array.
void SqlFunctiond::getRadioResdata(RadioResData (&entries)[RADIO_RES_DATA_ENTRIES], uint16_t cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        // Only radios with something to carry over are picked: those not connected, and the
        // gateways, which have a number to keep. A radio with radio_connected_flag 1 and both
        // gateway flags 0 is left out.
        query << "select rd.res_id, rd.cell_phone_number, rd.radio_connected_flag from res_element re join "
                 "radio_details rd on re.res_id=rd.res_id where re.card_id="
              << ntohs(cardId)
              << " and (rd.radio_connected_flag=0 or rd.cellular_gateway_flag=1 or rd.sms_gateway_flag=1);";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // Rows beyond the array's size are dropped. There is no order by, so which ones are
        // dropped is up to the server.
        const size_t count = std::min<size_t>(rows.num_rows(), RADIO_RES_DATA_ENTRIES);
        for (size_t i = 0; i < count; ++i) {
            RadioResData& entry = entries[i];
            // The id stays in host order here, and setRadioResdata puts it into its statements
            // unswapped.
            entry.resId = static_cast<uint16_t>(static_cast<unsigned long>(rows[i].at(0)) & 0xFFFFu);
            copyColumnText(entry.cellPhoneNumber, sizeof(entry.cellPhoneNumber), rows[i].at(1));
            entry.connectedFlag = static_cast<uint8_t>(static_cast<unsigned int>(rows[i].at(2)));
        }
    } catch (...) {
        translateException(__LINE__);
    }
}

// Writes back the entries getRadioResdata filled, with two statements for each radio. A failure
// leaves the loop, so the entries after it are not written.
void SqlFunctiond::setRadioResdata(const RadioResData (&entries)[RADIO_RES_DATA_ENTRIES])
{
    try {
        // A resId of 0 marks the end of the used entries; the bound on i covers a full array,
        // which has no such end mark.
        for (unsigned int i = 0; i < RADIO_RES_DATA_ENTRIES && entries[i].resId != 0; ++i) {
            const RadioResData& entry = entries[i];
            mysqlpp::Query flag = newQuery();
            // The flag is restored for the radio whatever its kind, and the number is emptied. The
            // second statement then fills it again for gateways, so a radio that has stopped being
            // one ends with an empty number.
            flag << "update radio_details set radio_connected_flag=" << static_cast<unsigned int>(entry.connectedFlag)
                 << ",cell_phone_number='' where res_id=" << entry.resId << ";";
            TRACE_LOG(29, "%s\n %d", flag.str().c_str(), static_cast<int>(i));
            noteStatement(flag);
            flag.store();
            ++m_statementsRun;

            // The number returns only to a radio that is still a gateway.
            mysqlpp::Query number = newQuery();
            number << "update radio_details set cell_phone_number='" << mysqlpp::escape
                   << fieldText(entry.cellPhoneNumber, kCellNumberChars) << "' where res_id=" << entry.resId
                   << " and (cellular_gateway_flag=1 or sms_gateway_flag=1);";
            TRACE_LOG(29, "%s\n %d", number.str().c_str(), static_cast<int>(i));
            noteStatement(number);
            number.store();
            ++m_statementsRun;
        }
    } catch (...) {
        translateException(__LINE__);
    }
}

// Stores the numbers a gateway reports. length is the size in bytes of what arrived, starting at
// the beginning of the report, and it limits how many entries are read, whatever the report's own
// count says.
void SqlFunctiond::setResCellNums(const ZantCellNumberReport& report, unsigned short length)
{
    try {
        // The check lets a short report through with a count of up to 8: only
        // the entries that arrived whole are read.
        const size_t head = offsetof(ZantCellNumberReport, entries);
        // The comparison comes first because the subtraction is unsigned and would wrap for a
        // length below head. The division drops a partial entry: with two and a half entries after
        // the head, received is 2.
        const size_t received = length > head ? (length - head) / sizeof(ZantCellNumberEntry) : 0;
        // The smallest of three limits wins: with a claimed count of 8 and 3 whole entries
        // received, at most 3 are read.
        const size_t count = std::min<size_t>({report.entriesNum, received, MAX_NUM_RADIO_RES_ON_BOARD});
        for (size_t i = 0; i < count; ++i) {
            const ZantCellNumberEntry& entry = report.entries[i];
            mysqlpp::Query query = newQuery();
            // The entry's resId is big-endian, unlike the one in RadioResData. The condition on
            // the gateway flags keeps a reported number from reaching a radio that is not a
            // gateway; for such a radio the update matches no row.
            query << "update radio_details set cell_phone_number=\"" << mysqlpp::escape
                  << fieldText(entry.number, kCellNumberChars) << "\" where res_id=" << ntohs(entry.resId)
                  << " and (cellular_gateway_flag=1 or sms_gateway_flag=1);";
            runStored(query);
        }
    } catch (...) {
        translateException(__LINE__);
    }
}
