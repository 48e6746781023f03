#pragma once
// The server's own keys on top of the tag store: they fill the server
// settings. CconfFileServerParser reads a file and then the keys.
#include "CconfServerData.h"
#include "confFileParser.h"

// Reads the server keys into `data` (the store must already be filled) and
// lists them. Used only as a base of CconfFileServerParser.
class CconfServerParser : public virtual CcustomConfParser {
public:
    explicit CconfServerParser(CconfServerData& data);

    // Writes the settings the keys fill (log flag 11).
    static void ShowConfServerData(const CconfServerData& data);
};

class CconfFileServerParser : public CconfFileParser, public CconfServerParser {
public:
    CconfFileServerParser(const char* path, CconfServerData& data);
};
