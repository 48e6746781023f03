// The configured details of a radio in radio_details, written as a whole: a
// new radio's row marked connected, and the overwrite of a stored radio's
// details. The run-time columns are written elsewhere and kept here.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgDevice.h"

namespace {

// Enumerations are written by index, the message value plus one.
unsigned int enumIndex(uint8_t value) { return static_cast<unsigned int>(value) + 1; }

// The signed interface plus one, taken as a byte: -1 (none) gives index 0, 0
// to 127 give 1 to 128 as the plain sum does, and -128 to -2 give 129 to 255,
// which read back (index - 1, as a byte) as the same byte. A negative index
// would be stored as the empty value and read back as -1.
unsigned int interfaceIndex(int8_t value) { return static_cast<uint8_t>(value + 1); }

unsigned int flag(uint8_t flags, uint8_t bit) { return (flags & bit) != 0 ? 1 : 0; }

// The configured columns after radio_ptt_priority, each introduced by a comma.
void streamDetails(mysqlpp::Query& query, const ResourceRadioDetails& d, uint16_t userId)
{
    query << ", radio_type = " << enumIndex(d.radioType) << ", radio_interface = " << interfaceIndex(d.radioInterface)
          << ", radio_ptt_mode = " << enumIndex(d.pttMode)
          << ", audio_recognition_mode = " << enumIndex(d.audioRecognitionMode)
          << ", radio_encrypted = " << static_cast<unsigned int>(d.radioNetEncrypted)
          << ", radio_rf_mode = " << enumIndex(d.rfMode) << ", cellular_gateway_flag = " << flag(d.flags, 0x01)
          << ", sms_gateway_flag = " << flag(d.flags, 0x02) << ", full_duplex_flag = " << flag(d.flags, 0x04)
          << ", selected_call_flag = " << flag(d.flags, 0x10) << ", tsg1200_flag = " << flag(d.flags, 0x40)
          << ", receive_only_flag = " << flag(d.flags, 0x80)
          << ", silence_ms = " << static_cast<unsigned int>(d.silenceMs)
          << ", cross_mute_table_idx = " << static_cast<unsigned int>(d.crossMuteTableIdx) << ", user_id = " << userId;
}

}  // namespace

int SqlFunctiond::insertRadioDetailsToDB(const ResourceRadioDetails& details, uint16_t resId, uint8_t pttPriority,
                                         uint16_t userId)
{
    try {
        try {
            mysqlpp::Query insert = newQuery();
            insert << "insert into radio_details set radio_ptt_priority = " << static_cast<unsigned int>(pttPriority);
            streamDetails(insert, details, userId);
            insert << ", res_id = " << resId << ", last_modify = NULL, radio_connected_flag=1;";
            runStored(insert);
            return 0;
        } catch (const mysqlpp::BadQuery& e) {
            const unsigned int number = m_connection.errnum();
            if (!dberr::isDuplicateKey(number)) throw Cerror(static_cast<int>(number), e.what(), kErrorFile, __LINE__);
        }
        // The radio has its row: overwrite it, keeping its connected mark.
        modifyJustRadioDetails(resId, pttPriority, details, userId);
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

unsigned long SqlFunctiond::modifyJustRadioDetails(uint16_t resId, uint8_t pttPriority,
                                                   const ResourceRadioDetails& details, uint16_t userId)
{
    try {
        mysqlpp::Query update = newQuery();
        update << "update radio_details set radio_ptt_priority = " << static_cast<unsigned int>(pttPriority);
        streamDetails(update, details, userId);
        update << ", last_modify = NULL where res_id = " << resId << ";";
        runStored(update);
        if (update.affected_rows() == 0) {
            try {
                mysqlpp::Query insert = newQuery();
                insert << "insert into radio_details set res_id=" << resId
                       << ", radio_ptt_priority = " << static_cast<unsigned int>(pttPriority);
                streamDetails(insert, details, userId);
                insert << ",last_modify = NULL;";
                runStored(insert);
            } catch (const mysqlpp::BadQuery&) {
                // No affected row also means a row that already held these
                // values in this second: it exists, and holds what was asked.
                if (!dberr::isDuplicateKey(m_connection.errnum())) throw;
            }
        }
        return getUnixTimeStampOfDB();
    } catch (...) {
        translateException(__LINE__);
    }
}
