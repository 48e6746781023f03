// Run-time values of radios: carried across a device update (the card's radio
// rows deleted and inserted again), cell numbers of a gateway's report bounded
// by its received length, connected flag, port flags and signalling port ids.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "msgCellNumbers.h"
#include "radioResData.h"
#include "resourceLoadFixture.h"

namespace {

// One radio before and after a device update.
struct RadioRow {
    unsigned id;
    int connected;         // radio_connected_flag before the update
    bool gatewayBefore;    // cellular (or, for odd ids, SMS) gateway before
    bool gatewayAfter;     // ... after the update
    const char* number;    // cell_phone_number before
    int connectedAfter;    // expected after the write-back
    const char* numberAfter;
};

// Card 1 holds the radios of the table; the update deletes them and inserts
// fresh rows, connected and without numbers, as the device update does.
const RadioRow kRadios[] = {
    {17, 0, false, false, "5550001", 0, ""},                               // disconnected: comes back 0, no number
    {18, 1, true, true, "0123456789012345678901234", 1, "0123456789012345678"},  // gateway: number cut to 19
    {19, 0, true, true, "555'7\"\\", 0, "555'7\"\\"},                      // disconnected SMS gateway, quoted number
    {20, 1, false, false, "", 1, ""},                                      // connected, no gateway: not saved
    {21, 1, true, false, "5550002", 1, ""},                                // no gateway after the update: no number
};

class RadioSettings : public ResourceLoadTest {
protected:
    void SetUp() override
    {
        ResourceLoadTest::SetUp();
        addCard(1);
        addCard(2);
    }
    void addRadio(unsigned id, unsigned card, int connected, bool gateway, const std::string& number)
    {
        addResource(id, card);
        const std::string flag = gateway ? "1" : "0";
        exec("insert into radio_details (res_id, radio_connected_flag, cellular_gateway_flag, sms_gateway_flag, "
             "cell_phone_number) values (" +
             std::to_string(id) + ", " + std::to_string(connected) + ", " + (id % 2 == 0 ? flag : "0") + ", " +
             (id % 2 == 1 ? flag : "0") + ", " + quoted(number) + ")");
    }
    std::string quoted(const std::string& text)
    {
        mysqlpp::Query q = raw_.query();
        q << mysqlpp::quote << text;
        return q.str();
    }
    std::string column(const char* name, unsigned id)
    {
        return scalar(std::string("select ") + name + " from radio_details where res_id = " + std::to_string(id));
    }
    std::string stateOf(unsigned id)
    {
        return scalar("select concat(radio_connected_flag, '|', cell_phone_number) from radio_details where res_id = " +
                      std::to_string(id));
    }
};

TEST_F(RadioSettings, RadioValuesSurviveADeviceUpdate)
{
    for (const RadioRow& r : kRadios) addRadio(r.id, 1, r.connected, r.gatewayBefore, r.number);
    addRadio(40, 2, 0, true, "other card");

    RadioResData saved[RADIO_RES_DATA_ENTRIES] = {};
    db_.getRadioResdata(saved, htons(1));

    // The update: the card's radio rows go and come back fresh.
    exec("delete from radio_details where res_id between 17 and 21");
    for (const RadioRow& r : kRadios) {
        const std::string flag = r.gatewayAfter ? "1" : "0";
        exec("insert into radio_details (res_id, cellular_gateway_flag, sms_gateway_flag) values (" +
             std::to_string(r.id) + ", " + (r.id % 2 == 0 ? flag : "0") + ", " + (r.id % 2 == 1 ? flag : "0") + ")");
    }
    db_.setRadioResdata(saved);

    for (const RadioRow& r : kRadios)
        EXPECT_EQ(stateOf(r.id), std::to_string(r.connectedAfter) + "|" + r.numberAfter) << "radio " << r.id;
    EXPECT_EQ(stateOf(40), "0|other card") << "another card's radio is not touched";
}

TEST_F(RadioSettings, SavedEntriesHoldTheMatchingRadiosOnly)
{
    for (const RadioRow& r : kRadios) addRadio(r.id, 1, r.connected, r.gatewayBefore, r.number);
    RadioResData saved[RADIO_RES_DATA_ENTRIES] = {};
    db_.getRadioResdata(saved, htons(1));

    std::vector<unsigned> ids;
    for (const RadioResData& e : saved)
        if (e.resId != 0) ids.push_back(e.resId);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<unsigned>{17, 18, 19, 21}));
    for (const RadioResData& e : saved) {
        if (e.resId == 18) {
            EXPECT_STREQ(e.cellPhoneNumber, "0123456789012345678");
            EXPECT_EQ(e.connectedFlag, 1);
        }
        if (e.resId == 17) {
            EXPECT_EQ(e.connectedFlag, 0);
        }
    }
}

// Nine matching radios fill the 8 entries; a full array is written back
// without a terminating entry and nothing after it is read.
TEST_F(RadioSettings, NineMatchingRadiosGiveEightEntries)
{
    for (unsigned id = 17; id <= 25; ++id) addRadio(id, 1, 0, false, "");
    addRadio(26, 2, 1, false, "");

    struct {
        RadioResData entries[RADIO_RES_DATA_ENTRIES];
        RadioResData after;
    } saved = {};
    saved.after.resId = 26;  // would disconnect radio 26 if it were read
    db_.getRadioResdata(saved.entries, htons(1));
    int filled = 0;
    for (const RadioResData& e : saved.entries) filled += e.resId != 0;
    EXPECT_EQ(filled, 8);

    exec("update radio_details set radio_connected_flag = 1");
    db_.setRadioResdata(saved.entries);
    EXPECT_EQ(number("select count(*) from radio_details where radio_connected_flag = 0"), 8);
    EXPECT_EQ(column("radio_connected_flag", 26), "1");
}

TEST_F(RadioSettings, ACardWithoutMatchingRadiosGivesNoEntry)
{
    addRadio(17, 1, 1, false, "");
    RadioResData saved[RADIO_RES_DATA_ENTRIES] = {};
    db_.getRadioResdata(saved, htons(1));
    for (const RadioResData& e : saved) EXPECT_EQ(e.resId, 0);
    db_.setRadioResdata(saved);
    EXPECT_EQ(stateOf(17), "1|");
}

// A cell-number report as the gateway sends it: entries for radios 17 to 24
// (even ids are cellular gateways, 23 is no gateway), `count` in the count
// byte, and `length` bytes received.
struct CellCase {
    const char* label;
    unsigned count;
    unsigned short length;
    const char* numbers;  // expected cell_phone_number of 17..24, '|' separated
    friend void PrintTo(const CellCase& c, std::ostream* os) { *os << c.label; }
};

class CellNumbers : public RadioSettings, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CellNumbers, OnlyReceivedEntriesOfGatewayRadiosAreStored)
{
    for (unsigned id = 17; id <= 24; ++id) addRadio(id, 1, 1, id != 23, "");
    ZantCellNumberReport report;
    std::memset(&report, 0, sizeof(report));
    report.entriesNum = static_cast<uint8_t>(GetParam().count);
    for (unsigned i = 0; i < MAX_NUM_RADIO_RES_ON_BOARD; ++i) {
        report.entries[i].resId = htons(static_cast<uint16_t>(17 + i));
        const std::string text = "55500" + std::to_string(i);
        std::strncpy(report.entries[i].number, text.c_str(), sizeof(report.entries[i].number));
    }
    // Unterminated, quoted: as a report may carry them before the check.
    std::memcpy(report.entries[1].number, "01234567890123456789", 20);
    std::memcpy(report.entries[2].number, "5'5\"5\\", 7);

    db_.setResCellNums(report, GetParam().length);

    EXPECT_EQ(scalar("select group_concat(cell_phone_number order by res_id separator '|') from radio_details"),
              GetParam().numbers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellNumbers,
    ::testing::Values(CellCase{"count 0 runs nothing", 0, 521, "|||||||"},
                      CellCase{"all eight", 8, 521,
                               "555000|0123456789012345678|5'5\"5\\|555003|555004|555005||555007"},
                      CellCase{"eight counted in 87 bytes: one received", 8, 87, "555000|||||||"},
                      CellCase{"second entry cut short", 2, 25 + 62 + 61, "555000|||||||"},
                      CellCase{"shorter than one entry", 3, 60, "|||||||"},
                      CellCase{"count below the received entries", 2, 521, "555000|0123456789012345678||||||"}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return "case" + std::to_string(info.index); });

// One radio's column written by each single-value method; the other radio,
// on another card, keeps its value.
struct FlagCase {
    const char* label;
    void (SqlFunctiond::*write)(uint16_t, uint8_t);
    const char* column;
    friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.label; }
};

class RadioFlags : public RadioSettings, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(RadioFlags, OneRadioOneColumn)
{
    addRadio(17, 1, 1, false, "");
    addRadio(40, 2, 1, false, "");
    exec(std::string("update radio_details set ") + GetParam().column + " = 0");
    (db_.*GetParam().write)(17, 1);
    EXPECT_EQ(column(GetParam().column, 17), "1");
    EXPECT_EQ(column(GetParam().column, 40), "0");
    (db_.*GetParam().write)(17, 0);
    EXPECT_EQ(column(GetParam().column, 17), "0");
    EXPECT_NO_THROW((db_.*GetParam().write)(999, 1)) << "a radio without a row changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, RadioFlags,
                         ::testing::Values(FlagCase{"connected", &SqlFunctiond::updateRadioStatus, "radio_connected_flag"},
                                           FlagCase{"private", &SqlFunctiond::UpdateRadioPrivateFlag, "private_flag"},
                                           FlagCase{"parallel", &SqlFunctiond::UpdateRadioParralelConFlag,
                                                    "parallel_con_flag"}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return info.param.label; });

TEST_F(RadioSettings, SignallingPortIdsOfOneCardAreCleared)
{
    addRadio(17, 1, 1, false, "");
    addRadio(18, 1, 1, false, "");
    addRadio(40, 2, 1, false, "");
    exec("update radio_details set tsg_port_id = 7");
    db_.ClearGURadiosTSGPortIds(1);
    EXPECT_EQ(scalar("select group_concat(tsg_port_id order by res_id) from radio_details"), "0,0,7");
}

TEST_F(RadioSettings, OnAClosedSessionTheThrowingMethodsThrowAndTheOthersLog)
{
    addRadio(17, 1, 0, true, "5550001");
    db_.closeConnection();
    RadioResData saved[RADIO_RES_DATA_ENTRIES] = {};
    saved[0].resId = 17;
    ZantCellNumberReport report;
    std::memset(&report, 0, sizeof(report));
    report.entriesNum = 1;
    report.entries[0].resId = htons(17);
    EXPECT_THROW(db_.getRadioResdata(saved, htons(1)), Cerror);
    EXPECT_THROW(db_.setRadioResdata(saved), Cerror);
    EXPECT_THROW(db_.setResCellNums(report, 87), Cerror);
    EXPECT_THROW(db_.updateRadioStatus(17, 1), Cerror);
    EXPECT_NO_THROW(db_.UpdateRadioPrivateFlag(17, 1));
    EXPECT_NO_THROW(db_.UpdateRadioParralelConFlag(17, 1));
    EXPECT_NO_THROW(db_.ClearGURadiosTSGPortIds(1));
    EXPECT_EQ(stateOf(17), "0|5550001");
}

}  // namespace
