/*
 * Sets row 1 of table state and lists the table. updateGeographicArea takes one of two paths:
 * menu() copies an entry of kStateBoxes, while dialogue() loads the row, lets the user replace it
 * value by value and passes it through boxFault; both end in writeRowOne. Nothing is written
 * before the last answer is accepted, so ended input or "q" leaves the row as it was. The four
 * numbers travel in one fixed order, upper latitude, left longitude, lower latitude, right
 * longitude, which the table, Area, kFields, the SELECT and the UPDATE share.
 */
#include "geographicArea.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>

#include "comcConfig.h"
#include "consoleInput.h"

// menu() writes an entry without calling boxFault, so an edited box must itself keep the ranges
// and the order of the latitudes. The position is the menu number less one, and menu() counts to
// 50 by itself: with fewer entries the tail would hold null names.
const StateBox kStateBoxes[50] = {
    {"Alabama", 35, -88.4, 31, -84.9},
    {"Alaska", 70.5, -175, 51, -138},
    {"Arizona", 37, -115, 31.3, -109},
    {"Arkansas", 36.5, -94.63, 33, -89.6},
    {"California", 42, -124.65, 32.5, -114.3},
    {"Colorado", 41, -109, 37, -102.05},
    {"Connecticut", 42, -73.7, 41, -71.8},
    {"Delaware", 39.8, -75.8, 38.44, -75},
    {"Florida", 31.1, -87.7, 23, -79.5},
    {"Georgia", 35, -85.6, 30.38, -80.9},
    {"Hawaii", 21.7, -158.2, 18.8, -155},
    {"Idaho", 49, -117.2, 42, -111},
    {"Illinois", 42.5, -91.5, 37, -87.5},
    {"Indiana", 41.8, -88, 37.75, -84.3},
    {"Iowa", 43.5, -96.6, 40.3, -90.16},
    {"Kansas", 40, -102.05, 37.01, -94.65},
    {"Kentucky", 39.14, -89.6, 36.5, -82},
    {"Louisiana", 33, -94, 29.05, -89},
    {"Maine", 47.4, -71.1, 43.06, -67},
    {"Maryland", 39.7, -79.5, 37.9, -75},
    {"Massachusetts", 42.7, -73.5, 41.2, -70},
    {"Michigan", 48.3, -90.4, 41.7, -82.1},
    {"Minnesota", 49, -97.24, 43.5, -89.6},
    {"Mississippi", 35, -91.6, 30.1, -88.1},
    {"Missouri", 40.6, -95.74, 36, -89.2},
    {"Montana", 49, -116.04, 44.4, -104},
    {"Nebraska", 43, -104, 40, -95.4},
    {"Nevada", 42, -120, 35, -114.2},
    {"New Hampshire", 45.3, -72.5, 42.7, -70.6},
    {"New Jersey", 41.38, -75.5, 39, -74},
    {"New Mexico", 37, -109.07, 31.44, -103.16},
    {"New York", 45, -79.8, 40.6, -71.9},
    {"North Carolina", 36.6, -84.3, 33.8, -75.4},
    {"North Dakota", 49, -104.02, 46, -96.6},
    {"Ohio", 42.3, -84.8, 38.4, -80.6},
    {"Oklahoma", 37, -103, 33.6, -94.5},
    {"Oregon", 46.2, -124.3, 42, -116.46},
    {"Pennsylvania", 42.5, -80.5, 39.7, -74.7},
    {"Rhode Island", 42, -71.8, 41.15, -71.1},
    {"South Carolina", 35.2, -83.36, 32.03, -78.55},
    {"South Dakota", 46, -104.03, 42.5, -96.5},
    {"Tennessee", 36.7, -90.3, 35, -81.7},
    {"Texas", 36.5, -106.5, 26, -94.2},
    {"Utah", 42, -114.1, 37, -109.05},
    {"Vermont", 45, -73.4, 42.7, -71.5},
    {"Virginia", 39.5, -83.7, 36.5, -75.36},
    {"Washington", 48.9, -124.9, 45.6, -117},
    {"West Virginia", 40.6, -82.6, 37.2, -77.7},
    {"Wisconsin", 47.3, -93, 42.5, -86.3},
    {"Wyoming", 45, -111, 41, -104},
};

namespace {

// What the tool writes of row 1: the name and the box.
struct Area {
    std::string name;
    double values[4];  // upper latitude, left longitude, lower latitude, right longitude
};

// The four values as the dialogue asks for them.
struct ValueField {
    const char* label;  // in messages
    const char* prompt;
    double limit;       // the range is [-limit, limit]
};
// Index i here describes Area::values[i], so the two orders must change together. The dialogue
// also asks in this order, and the upper latitude has to come before the lower one, whose highest
// allowed value it sets.
constexpr ValueField kFields[4] = {
    {"Upper-Latitude", "Please enter Upper-Latitude:[", 90},
    {"Left-Longitude", "Please enter Left-Longitude[", 180},
    {"Lower-Latitude", "Please enter Lower-Latitude:[", 90},
    {"Right-Longitude", "Please enter Right-Longitude:[", 180},
};
constexpr int kUpper = 0, kLower = 2;

// An answer longer than this is no number a prompt takes.
constexpr size_t kNumberAnswerLength = 19;

int databaseFailure(const std::exception& e)
{
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
}

Area areaOf(const StateBox& box)
{
    return Area{box.name, {box.upperLatitude, box.leftLongitude, box.lowerLatitude, box.rightLongitude}};
}

// Row 1, or false when there is none.
bool readRowOne(COMCConfig& config, Area& area)
{
    // The l_ columns hold the upper left corner and the r_ columns the lower right one, so this
    // column order fills values[0] to values[3] directly.
    mysqlpp::StoreQueryResult rows =
        config.primary()
            .query("select  state_name, l_latitude, l_longitude, r_latitude, r_longitude from state where state_id = 1;")
            .store();
    if (rows.empty()) return false;
    if (!rows[0][0].is_null()) area.name.assign(rows[0][0].data(), rows[0][0].length());
    for (int i = 0; i < 4; ++i) area.values[i] = rows[0][i + 1].is_null() ? 0.0 : static_cast<double>(rows[0][i + 1]);
    return true;
}

// Writes the name and the box, and user_id 1; the abbreviation is left as it
// is. The box was checked (boxFault) before.
void writeRowOne(COMCConfig& config, const Area& area)
{
    // For menu number 1 this writes state_name 'Alabama', l_latitude 35, l_longitude -88.4,
    // r_latitude 31 and r_longitude -84.9. The quote manipulator applies to the name alone, which
    // it also escapes.
    mysqlpp::Query query = config.primary().query();
    // The shortest text that reads back as the same double.
    query << "update state set state_name=" << mysqlpp::quote << area.name
          << ", l_latitude=" << shortestNumber(area.values[0]) << ", l_longitude=" << shortestNumber(area.values[1])
          << ", r_latitude=" << shortestNumber(area.values[2]) << ", r_longitude=" << shortestNumber(area.values[3])
          << ", user_id=1 where state_id = 1;";
    query.execute();
}

// True for a whole decimal number of text.
bool parseDouble(const std::string& text, double& value)
{
    // Without this test strtod would stop at the start of the empty text, which is also its end,
    // and it would pass as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be used: "12x" stops after 2 of 3 characters and is refused. "1e999"
    // fails by errno, and "inf" and "nan", which strtod accepts, fail by isfinite.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void inputEnded()
{
    std::cout << "\nInput ended; nothing changed\n";
}

int menu(COMCConfig& config)
{
    Area current;
    // The row's content is not used here, only its presence matters: writeRowOne is an UPDATE,
    // which on a missing row would change nothing and report no error.
    if (!readRowOne(config, current)) {
        std::cerr << "Table state is empty!\n";
        return 1;
    }
    std::cout << "Please select system geographical area: \n";
    for (int i = 0; i < 50; ++i) std::cout << (i + 1) << ". " << kStateBoxes[i].name << ".\n";
    for (;;) {
        std::cout << "Enter state number (1-50,q):\n" << std::flush;
        std::string answer;
        const LineRead read = readBoundedLine(std::cin, answer, kNumberAnswerLength);
        if (read == LineRead::End) {
            inputEnded();
            return 1;
        }
        answer = trimmed(answer);
        if (answer == "q") {
            std::cout << "Nothing changed\n";
            return 0;
        }
        // At most two characters reach stoi, so it cannot overflow; everything else becomes 0 and
        // falls to the range test below. "51" gives 51 and "abc" gives 0, and both are asked
        // again.
        const int number = read == LineRead::Line && COMCConfig::is_numeric(answer) && answer.size() <= 2
                               ? std::stoi(answer)
                               : 0;
        if (number < 1 || number > 50) {
            std::cout << "The state number must be 1 to 50 (or q to quit)"
                      << (read == LineRead::Line ? ", not " + shownText(answer) : std::string()) << "\n";
            continue;
        }
        // Menu numbers start at 1 and the array at 0: answer 5 writes kStateBoxes[4], California.
        writeRowOne(config, areaOf(kStateBoxes[number - 1]));
        return 0;
    }
}

// Asks for a text until one of at most `limit` characters is typed; ENTER
// keeps `value`. False at the end of the input.
bool askText(const char* prompt, const char* label, size_t limit, std::string& value)
{
    for (;;) {
        std::cout << prompt << shownText(value) << "]:\n" << std::flush;
        std::string answer;
        const LineRead read = readTextLine(std::cin, answer, limit);
        if (read == LineRead::End) return false;
        if (read == LineRead::Line) {
            if (!answer.empty()) value = answer;
            return true;
        }
        if (read == LineRead::TooLong)
            std::cout << "The " << label << " holds at most " << limit << " characters; type it again\n";
        else
            std::cout << "The " << label << " must be UTF-8 text; type it again\n";
    }
}

// Asks for value `field` until a number in [-limit, high] is typed, or ENTER
// while `value` is in it. The prompt shows the field's whole range; `high`
// is lower only for the lower latitude, which may not lie above the upper
// one. False at the end of the input.
bool askValue(const ValueField& field, double high, double& value)
{
    const double low = -field.limit;
    const std::string range = "(" + shortestNumber(low) + " - " + shortestNumber(field.limit) + ")";
    for (;;) {
        std::cout << field.prompt << shortestNumber(value) << "]" << range << ":\n" << std::flush;
        std::string answer;
        const LineRead read = readBoundedLine(std::cin, answer, kNumberAnswerLength);
        if (read == LineRead::End) return false;
        answer = trimmed(answer);
        if (read == LineRead::Line && answer.empty()) {
            // ENTER is accepted only if the proposed value itself fits. With a stored lower
            // latitude of 31 and a new upper latitude of 30, high is 30, so 31 is refused and a
            // number must be typed.
            if (value >= low && value <= high) return true;
            std::cout << field.label << " must be a number from " << shortestNumber(low) << " to "
                      << shortestNumber(high) << "; the current " << shortestNumber(value)
                      << " is not: type a value\n";
            continue;
        }
        // Parsed into a variable of its own, since parseDouble can store a result even when it
        // returns false; value stays the proposal for the next round.
        double typed = 0;
        if (read == LineRead::Line && parseDouble(answer, typed) && typed >= low && typed <= high) {
            value = typed;
            return true;
        }
        // Names high, which can be below the range shown in the prompt. The 19 in this text must
        // follow kNumberAnswerLength.
        std::cout << field.label << " must be a number from " << shortestNumber(low) << " to " << shortestNumber(high)
                  << (read == LineRead::Line ? ", not " + shownText(answer) : std::string(", in at most 19 characters"))
                  << "\n";
    }
}

// The stored name is proposed; ENTER keeps it, as it keeps each value.
int dialogue(COMCConfig& config)
{
    Area area;
    if (!readRowOne(config, area)) {
        std::cerr << "Table state is empty!\n";
        return 1;
    }
    if (!askText("Please enter state name [", "state name", kAreaNameCharacters, area.name)) {
        inputEnded();
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        // values[kUpper] already holds the accepted upper latitude when i reaches kLower. It is at
        // least -90, so at least one lower latitude fits.
        const double high = i == kLower ? area.values[kUpper] : kFields[i].limit;
        if (!askValue(kFields[i], high, area.values[i])) {
            inputEnded();
            return 1;
        }
    }
    const std::string fault = boxFault(area.values[0], area.values[1], area.values[2], area.values[3]);
    if (!fault.empty()) {
        std::cerr << fault << "; nothing changed\n";
        return 1;
    }
    writeRowOne(config, area);
    return 0;
}

}  // namespace

std::string boxFault(double upperLatitude, double leftLongitude, double lowerLatitude, double rightLongitude)
{
    const double values[4] = {upperLatitude, leftLongitude, lowerLatitude, rightLongitude};
    // Written as a negated in-range test so that NaN, for which both comparisons are false, is
    // refused too. The first fault found is the one returned.
    for (int i = 0; i < 4; ++i)
        if (!(values[i] >= -kFields[i].limit && values[i] <= kFields[i].limit))
            return std::string(kFields[i].label) + " must be a number from " + shortestNumber(-kFields[i].limit) +
                   " to " + shortestNumber(kFields[i].limit) + ", not " + shortestNumber(values[i]);
    // Equal latitudes pass. The longitudes are checked for range only, not against each other.
    if (lowerLatitude > upperLatitude)
        return "Lower-Latitude " + shortestNumber(lowerLatitude) + " lies above Upper-Latitude " +
               shortestNumber(upperLatitude) + " (the box would be upside down)";
    return std::string();
}

int updateGeographicArea(COMCConfig& config, const std::string& name)
{
    try {
        return name == "all" ? menu(config) : dialogue(config);
    } catch (const mysqlpp::Exception& e) {
        return databaseFailure(e);
    }
}

int showGeographicArea(COMCConfig& config)
{
    try {
        // The eight columns are printed by position, so their order must match the heading and
        // kWidths below. There is no WHERE: every row is listed, not just row 1.
        mysqlpp::Query query = config.primary().query(
            "select state_id, state_name, state_abbriviation, l_latitude, l_longitude, r_latitude, r_longitude, "
            "user_id from state;");
        mysqlpp::StoreQueryResult rows = query.store();
        if (rows.empty()) {
            std::cout << "\nThe state table is empty\n\n";
            return 0;
        }
        const std::string dashes(107, '-');
        std::cout << dashes << "\n| state_id |  state_name    |state_abbriviation |l_latitude |l_longitude |"
                     "r_latitude |r_longitude |user_id |\n"
                  << dashes << "\n";
        // Each pair is the width of the right-aligned value and of the bar after it; their sum is
        // the heading cell's width. For state_id 6 + 5 = 11, the length of " state_id |". Longer
        // values are not cut and push the rest of the row to the right.
        static const int kWidths[8][2] = {{6, 5}, {8, 9}, {10, 10}, {8, 4}, {6, 7}, {6, 6}, {8, 5}, {5, 4}};
        for (const mysqlpp::Row& row : rows) {
            std::cout << "|";
            for (int c = 0; c < 8; ++c)
                std::cout << std::setw(kWidths[c][0]) << shownText(std::string(row[c].data(), row[c].length()))
                          << std::setw(kWidths[c][1]) << "|";
            std::cout << "\n";
        }
        std::cout << dashes << "\n";
    } catch (const mysqlpp::Exception& e) {
        return databaseFailure(e);
    }
    return 0;
}

int ShowGeographicArea::Run()
{
    return showGeographicArea(COMCConfig::Instance());
}

int UpdateGeographicArea::Run()
{
    return updateGeographicArea(COMCConfig::Instance(), lastValue("-gname", "--gname"));
}
