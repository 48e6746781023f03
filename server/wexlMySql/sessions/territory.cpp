// The territory hierarchy: the state at its top.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "stateDataRecord.h"

namespace {

// The rectangle used whenever the stored one is not usable.
constexpr double kDefaultUpperLatitude = 31.3;
constexpr double kDefaultLeftLongitude = -87.7;
constexpr double kDefaultLowerLatitude = 23.0;
constexpr double kDefaultRightLongitude = -79.5;

// The first pair is the upper left corner, the second the lower right. The strict comparisons
// reject an empty rectangle, and also one that crosses the 180th meridian, such as left 170 and
// right -170. Given the ordering, one outer bound per value is enough: a lower latitude below an
// upper one of at most 90 cannot exceed 90 itself.
bool validRectangle(double lLatitude, double lLongitude, double rLatitude, double rLongitude)
{
    return rLatitude < lLatitude && lLongitude < rLongitude && lLatitude <= 90.0 && lLongitude >= -180.0 &&
           rLatitude >= -90.0 && rLongitude <= 180.0;
}

}  // namespace

// Loads the state that wexl_config points to. Returns -1 and leaves the argument untouched when
// the join finds none; a database failure goes to translateException instead.
int SqlFunctiond::FillStateData(StateData& state)
{
    TRACE_LOG(20, "SqlFunctiond::FillStateData begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select state.state_id, state_name, l_latitude, l_longitude, r_latitude, r_longitude from state, "
                 "wexl_config where state.state_id=wexl_config.state_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::FillStateData error - there is no state for the one mentioned in wexl "
                          "config table");
            return -1;
        }
        const mysqlpp::Row& row = rows[0];
        // All four coordinates are converted before the first write to state, so a conversion that
        // throws leaves it unchanged.
        const double lLatitude = static_cast<double>(row.at(2));
        const double lLongitude = static_cast<double>(row.at(3));
        const double rLatitude = static_cast<double>(row.at(4));
        const double rLongitude = static_cast<double>(row.at(5));
        state.stateId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(0))));
        // Keeps one byte back, so that after the memset even a name cut to fit ends in a zero.
        const size_t nameRoom = sizeof(state.stateName) - 1;
        std::memset(state.stateName, 0, sizeof(state.stateName));
        std::memcpy(state.stateName, row.at(1).data(), std::min<size_t>(row.at(1).length(), nameRoom));
        if (validRectangle(lLatitude, lLongitude, rLatitude, rLongitude)) {
            state.l_latitude = lLatitude;
            state.l_longitude = lLongitude;
            state.r_latitude = rLatitude;
            state.r_longitude = rLongitude;
        } else {
            TRACE_LOG(21, "SqlFunctiond::FillStateData error - there are problems with the state cordinates "
                          "inserting default");
            // One bad coordinate replaces all four, so stored and default corners are never mixed.
            // The result is still 0, and only the log shows the substitution.
            state.l_latitude = kDefaultUpperLatitude;
            state.l_longitude = kDefaultLeftLongitude;
            state.r_latitude = kDefaultLowerLatitude;
            state.r_longitude = kDefaultRightLongitude;
        }
        TRACE_LOG(20, "SqlFunctiond::FillStateData end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
