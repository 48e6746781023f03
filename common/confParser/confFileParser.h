#pragma once
// Fills the tag store from a TAG = value file. Lines are read 512 bytes at a
// time (a longer line reads as several); blank lines and lines starting with
// '#' or '[' are skipped; a line without '=' is a tag with an empty value.
#include <cstdio>

#include "customConfParser.h"

constexpr unsigned int CONF_LINE_LEN = 512;

class CconfFileParser : public virtual CcustomConfParser {
public:
    CconfFileParser();
    // Reads the file. One that cannot be opened is reported with perror and
    // leaves the store empty; a line with an empty tag throws Cerror.
    explicit CconfFileParser(const char* path);
    ~CconfFileParser() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    bool GetValuesVector(std::string tag, std::vector<std::string>& values, bool optional = false) override;
    // Reads MODULE_TYPE and MODULE_ID.
    bool LoadModuleConf(CModuleConf& module) override;

    // Opens the file ("rt") and adds its tags; throws Cerror when it cannot be
    // opened or a line has an empty tag.
    void ReadConfFile(const char* path);
    // Clears the counts and the stop flags, loads the module's keys; true
    // when no error was counted.
    bool LoadConfFile(CModuleConf& module);

    // Applies the debug level of the first readable file among ./.log_deb,
    // the effective user's ~/.log_deb and /etc/Calvorin.d/log_deb: LEVEL, or
    // the module's own tag (upper-cased) when it has exactly one value.
    static void _GetDebugLevel(const char* module);

    int lineNumber() const { return m_lineNumber; }

private:
    // Adds the tags of an open file.
    void readLines();
    void closeFile();

    FILE* m_file = nullptr;
    int m_lineNumber = 0;
    char m_line[CONF_LINE_LEN] = {};
    char m_tag[CONF_LINE_LEN] = {};
    char m_value[CONF_LINE_LEN] = {};
};
