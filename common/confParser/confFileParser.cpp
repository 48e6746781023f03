/*
 * Turns TAG = value text into entries of the inherited tag store; the typed getters of the base
 * class then read from that store. The path constructor and ReadConfFile both open a file, pass it
 * through readLines and close it, and differ in how they treat a file that does not open.
 * LoadConfFile opens nothing itself, so the tags must be in the store before it is called.
 * _GetDebugLevel works on a parser of its own and leaves other stores untouched.
 */
#include "confFileParser.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "Cerror.h"
#include "environment.h"
#include "log.h"

namespace {

std::string trimmed(const char* text)
{
    // A text of blanks alone gives an empty string, because the second loop stops at begin. The
    // casts are needed since isspace is undefined for negative char values.
    const char* begin = text;
    while (*begin != '\0' && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    return std::string(begin, end);
}

constexpr size_t kMaxDebugPath = 4095;

// directory + "/" + prefix + "log_deb", when it fits.
bool debugFilePath(const std::string& directory, const char* prefix, std::string& path)
{
    path = directory + "/" + prefix + "log_deb";
    // A path that is too long only drops this candidate; the search goes on with the others.
    return path.size() <= kMaxDebugPath;
}

}  // namespace

CconfFileParser::CconfFileParser()
{
    AfterConstruction();
}

CconfFileParser::CconfFileParser(const char* path)
{
    // Inside a constructor the virtual call runs this class's version, even while a derived object
    // is being built.
    AfterConstruction();
    m_file = std::fopen(path, "rt");
    if (m_file == nullptr) {
        perror("Received error when opening file.");
        return;
    }
    readLines();
    closeFile();
}

CconfFileParser::~CconfFileParser()
{
    BeforeDestruction();
}

void CconfFileParser::AfterConstruction()
{
    m_file = nullptr;
    m_lineNumber = 0;
}

void CconfFileParser::BeforeDestruction()
{
    closeFile();
}

void CconfFileParser::closeFile()
{
    // Clearing the pointer lets the destructor call this again after a read has already closed the
    // file.
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void CconfFileParser::ReadConfFile(const char* path)
{
    m_file = std::fopen(path, "rt");
    if (m_file == nullptr)
        throw Cerror(0, std::string("Couldn't open configuration file \"") + path + "\"", __FILE__, __LINE__);
    readLines();
    closeFile();
}

void CconfFileParser::readLines()
{
    while (std::fgets(m_line, sizeof(m_line), m_file) != nullptr) {
        // Counts pieces read by fgets: a line of 600 characters comes as two pieces and raises the
        // number twice.
        ++m_lineNumber;
        const std::string line = trimmed(m_line);
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        // Only the first '=' splits the line: "A = b=c" gives tag "A" and value "b=c". Without
        // one, substr takes the whole line as the tag.
        const size_t equals = line.find('=');
        const std::string tag = trimmed(line.substr(0, equals).c_str());
        const std::string value = equals == std::string::npos ? "" : trimmed(line.substr(equals + 1).c_str());
        if (tag.empty()) {
            // When the path constructor is running, a throw means this object's destructor never
            // runs, so the file has to be closed here.
            closeFile();
            throw Cerror(0, "Error in configuration file at line " + std::to_string(m_lineNumber), __FILE__, __LINE__);
        }
        std::snprintf(m_tag, sizeof(m_tag), "%s", tag.c_str());
        std::snprintf(m_value, sizeof(m_value), "%s", value.c_str());
        addValue(m_tag, m_value);
    }
}

bool CconfFileParser::GetValuesVector(std::string tag, std::vector<std::string>& values, bool optional)
{
    if (_log_flag[9]) _log_deb("CConfFileParser::GetValuesVector(%s)", tag.c_str());
    auto found = m_tags.find(tag);
    if (found == m_tags.end() || found->second.values.empty()) {
        if (!optional) RunTagErrorEx(tag, found == m_tags.end() ? "tag not found" : "no value given");
        // A missing optional tag counts as success and leaves `values` as it was; a missing
        // required one is reported and gives false.
        return optional;
    }
    found->second.used = 1;
    // Appends, so entries the caller already holds stay in front.
    values.insert(values.end(), found->second.values.begin(), found->second.values.end());
    return true;
}

bool CconfFileParser::LoadModuleConf(CModuleConf& module)
{
    // Both keys are read before the results are joined, so a bad type does not hide an error in
    // the id.
    const bool type = Get_string_Value("MODULE_TYPE", module.type);
    const bool id = Get_int_Value("MODULE_ID", module.id, INT_MIN, INT_MAX);
    return type && id;
}

bool CconfFileParser::LoadConfFile(CModuleConf& module)
{
    clearCounts();
    // With both stop flags off EndParse does not throw, and the outcome is told by the error count
    // alone.
    m_stopOnErrors = false;
    m_stopOnUnknownTags = false;
    LoadModuleConf(module);
    EndParse();
    return m_errorCount == 0;
}

void CconfFileParser::_GetDebugLevel(const char* module)
{
    // Starting from the current level means that a file without LEVEL changes nothing by itself.
    int level = _log_level;

    std::string candidates[3];
    bool formed[3] = {};
    formed[0] = debugFilePath(".", ".", candidates[0]);
    if (const passwd* user = getpwuid(geteuid()); user != nullptr && user->pw_dir != nullptr)
        formed[1] = debugFilePath(user->pw_dir, ".", candidates[1]);
    formed[2] = debugFilePath(feldrundPath("/etc/Calvorin.d"), "", candidates[2]);

    CconfFileParser parser;
    // Stops at the first file that opens; later candidates are not merged in. A candidate that
    // does not open is passed over, where ReadConfFile would throw.
    for (int i = 0; i < 3 && parser.m_file == nullptr; ++i)
        if (formed[i]) parser.m_file = std::fopen(candidates[i].c_str(), "rb");
    if (parser.m_file == nullptr) return;

    parser.readLines();
    parser.closeFile();
    parser.clearCounts();
    parser.m_stopOnErrors = false;
    parser.m_stopOnUnknownTags = false;

    parser.Get_int_Value("LEVEL", level, INT_MIN, INT_MAX);
    if (module != nullptr) {
        std::string tag(module);
        for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (_log_flag[2]) _log_deb("Updating debug level 1 %s", tag.c_str());
        // Asking first avoids an error report for a module without its own tag. With LEVEL = 3 and
        // NET = 7, module "net" gets 7 and others get 3.
        if (parser.HasValue(tag)) {
            if (_log_flag[2]) _log_deb("Updating debug level 2");
            parser.Get_int_Value(tag, level, INT_MIN, INT_MAX);
        }
    }
    set_log_level(level);
}
