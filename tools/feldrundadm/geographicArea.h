#pragma once
// The system's geographic area, row 1 of table state: listed, or set from the
// menu of the 50 US states or from typed values.
#include <string>

#include "cmdValidator.h"

class COMCConfig;

struct StateBox {
    const char* name;
    double upperLatitude, leftLongitude, lowerLatitude, rightLongitude;
};
// The menu's 50 entries, in menu order.
extern const StateBox kStateBoxes[50];

// `name` "all": the menu; anything else: the typed dialogue. 0 written or left
// unchanged by "q"; 1 when row 1 is missing, the input ended or the database failed.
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
