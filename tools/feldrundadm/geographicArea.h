#pragma once
// The system's geographic area, row 1 of table state: listed, or set from the
// menu of the 50 US states or from typed values. Every value is checked
// before the row is written: latitudes -90 to 90, longitudes -180 to 180, the
// lower latitude not above the upper one.
#include <string>

#include "cmdValidator.h"

class COMCConfig;

struct StateBox {
    const char* name;
    double upperLatitude, leftLongitude, lowerLatitude, rightLongitude;
};
// The menu's 50 entries, in menu order.
extern const StateBox kStateBoxes[50];

// The longest name the dialogue takes, in characters (UTF-8).
constexpr size_t kAreaNameCharacters = 19;

// Why the box cannot be stored ("" when it can): a value out of its range,
// the lower latitude above the upper one.
std::string boxFault(double upperLatitude, double leftLongitude, double lowerLatitude, double rightLongitude);

// `name` "all": the menu, which writes a state's name and box; any other:
// the typed dialogue, which proposes the stored name and values (`name` is
// not used further). Neither writes the abbreviation. 0 written or left
// unchanged by "q"; 1 when row 1 is missing, the input ended or the database
// failed.
int updateGeographicArea(COMCConfig& config, const std::string& name);
int showGeographicArea(COMCConfig& config);

class ShowGeographicArea : public CmdValidator {
public:
    using CmdValidator::CmdValidator;
protected:
    int Run() override;
};

class UpdateGeographicArea : public CmdValidator {
public:
    using CmdValidator::CmdValidator;
protected:
    int Run() override;
};
