/*
 * Stores texts by tag and converts them on request into numbers, strings and addresses. addValue
 * fills the store; a typed getter fetches its text through GetValue, which also marks the tag as
 * used, then converts and checks it. Failures meet in RunTagErrorEx, which logs, calls the
 * callback and counts, so one pass can gather several errors. The order matters at the end:
 * CheckForUnparsedTags relies on the marks left by the getters, and EndParse turns the counts into
 * an exception.
 */
#include "customConfParser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Cerror.h"
#include "log.h"

namespace {

// The three overloads exist because the argument type must match the conversion in `format`.
std::string number(const char* format, int value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}
std::string number(const char* format, unsigned int value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}
std::string number(const char* format, double value)
{
    // "%f" writes a large value out in full: the greatest double takes 309 digits before the
    // point, which still fits.
    char text[512];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Range test of every numeric form: `format` prints one value.
template <typename T, typename Print>
bool inRange(CcustomConfParser& parser, const std::string& tag, T value, T min, T max, const char* format, Print print)
{
    // Both limits belong to the range.
    if (value < min) {
        parser.RunTagErrorEx(tag, "Value is less than minimal value (" + number(format, print(value)) + " < " +
                                      number(format, print(min)) + ")");
        return false;
    }
    if (value > max) {
        // The smaller number is printed first here too: a port of 8000 with a maximum of 7000
        // reads "7000 < 8000".
        parser.RunTagErrorEx(tag, "Value is greater than maximal value (" + number(format, print(max)) + " < " +
                                      number(format, print(value)) + ")");
        return false;
    }
    return true;
}

// The address of a dotted quad in host order; false when it is not one.
bool hostAddress(const std::string& value, uint32_t& address)
{
    const in_addr_t network = inet_addr(value.c_str());
    address = ntohl(network);
    return network != INADDR_NONE;
}

}  // namespace

void CcustomConfParser::addValue(std::string tag, const std::string& value)
{
    // "ListeningPort" is stored as "LISTENINGPORT". The getters look a tag up as it is given to
    // them, without this conversion.
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::toupper(c); });
    // A repeated tag adds a further value instead of replacing the first.
    m_tags[tag].values.push_back(value);
}

void CcustomConfParser::clearCounts()
{
    // The stored values and their used marks stay.
    m_errorCount = 0;
    m_unknownTagCount = 0;
}

bool CcustomConfParser::GetValue(std::string& tag, std::string& value)
{
    if (_log_flag[9]) _log_deb("CcustomConfParser::GetValue(%s)", tag.c_str());
    auto found = m_tags.find(tag);
    if (found == m_tags.end()) {
        RunTagErrorEx(tag, "tag not found");
        return false;
    }
    if (found->second.values.empty()) {
        RunTagErrorEx(tag, "no value given");
        return false;
    }
    // Two lines with the same tag are refused, as there is no rule for which one wins;
    // GetValuesVector reads such lists.
    if (found->second.values.size() > 1) {
        RunTagErrorEx(tag, "duplivate value for tag");
        return false;
    }
    // Marked before the text is converted, so a tag with a bad value is reported as an error but
    // not again as unknown.
    found->second.used = 1;
    value = found->second.values.front();
    return true;
}

bool CcustomConfParser::HasValue(std::string tag)
{
    if (_log_flag[9]) _log_deb("CConfFileParser::HasValue(%s)", tag.c_str());
    auto found = m_tags.find(tag);
    if (found == m_tags.end()) {
        if (_log_flag[9]) _log_deb("not found :(");
        return false;
    }
    // False for a repeated tag too, which GetValue would refuse. Neither counts an error nor marks
    // the tag as used.
    return found->second.values.size() == 1;
}

bool CcustomConfParser::IsInRange(const std::string& tag, int value, int min, int max)
{
    return inRange(*this, tag, value, min, max, "%d", [](int v) { return v; });
}

bool CcustomConfParser::IsInRange(const std::string& tag, unsigned int value, unsigned int min, unsigned int max)
{
    return inRange(*this, tag, value, min, max, "%u", [](unsigned int v) { return v; });
}

bool CcustomConfParser::IsInRange(const std::string& tag, unsigned short value, unsigned short min, unsigned short max)
{
    // Widening to unsigned int selects the unsigned overload of number(); an unsigned short would
    // otherwise be promoted to int.
    return inRange(*this, tag, value, min, max, "%hu", [](unsigned short v) { return static_cast<unsigned int>(v); });
}

bool CcustomConfParser::IsInRange(const std::string& tag, float value, float min, float max)
{
    return inRange(*this, tag, value, min, max, "%f", [](float v) { return static_cast<double>(v); });
}

bool CcustomConfParser::Get_int_Value(std::string tag, int& out, int min, int max)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    // The numeric getters share these rules. A missing tag leaves `out` alone, text that is no
    // number sets it to 0, and a number outside the limits stays in `out` while the result is
    // false. With limits 1 to 10, "20" leaves 20 behind, so callers that need a valid value must
    // test the result.
    if (std::sscanf(value.c_str(), "%d", &out) != 1) {
        out = 0;
        RunTagErrorEx(tag, "Not an integer value (" + value + ")");
        return false;
    }
    return IsInRange(tag, out, min, max);
}

bool CcustomConfParser::Get_uint_Value(std::string tag, unsigned int& out, unsigned int min, unsigned int max)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    // "%u" also takes a minus sign: "-1" reads as 4294967295, which any lower maximum then
    // refuses.
    if (std::sscanf(value.c_str(), "%u", &out) != 1) {
        out = 0;
        RunTagErrorEx(tag, "Not an integer value (" + value + ")");
        return false;
    }
    return IsInRange(tag, out, min, max);
}

bool CcustomConfParser::Get_size_t_Value(std::string tag, unsigned int& out, unsigned int min, unsigned int max)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    if (std::sscanf(value.c_str(), "%u", &out) != 1) {
        out = 0;
        RunTagErrorEx(tag, "Not an unsigned int value (" + value + ")");
        return false;
    }
    return IsInRange(tag, out, min, max);
}

bool CcustomConfParser::Get_hexuint_Value(std::string tag, unsigned int& out, unsigned int min, unsigned int max)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    // The prefix is optional: "1f" and "0x1F" both give 31. The limits are plain numbers, and a
    // range error prints them in decimal.
    if (std::sscanf(value.c_str(), "%x", &out) != 1) {
        out = 0;
        RunTagErrorEx(tag, "Not an integer value (" + value + ")");
        return false;
    }
    return IsInRange(tag, out, min, max);
}

bool CcustomConfParser::Get_hexint_Value(std::string tag, int& out, int min, int max)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    // Reading the bits as unsigned lets "ffffffff" stand for -1; the range test then works on the
    // signed value.
    unsigned int bits = 0;
    if (std::sscanf(value.c_str(), "%x", &bits) != 1) {
        out = 0;
        RunTagErrorEx(tag, "Not an integer value (" + value + ")");
        return false;
    }
    out = static_cast<int>(bits);
    return IsInRange(tag, out, min, max);
}

bool CcustomConfParser::Get_float_Value(std::string tag, float& out, float min, float max)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    if (std::sscanf(value.c_str(), "%f", &out) != 1) {
        out = 0;
        RunTagErrorEx(tag, "Not a float value (" + value + ")");
        return false;
    }
    return IsInRange(tag, out, min, max);
}

bool CcustomConfParser::Get_port_t_Value(std::string tag, unsigned short& out, unsigned short min, unsigned short max)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    // "%hu" stores exactly an unsigned short; "%u" would write past the end of `out`.
    if (std::sscanf(value.c_str(), "%hu", &out) != 1) {
        out = 0;
        RunTagErrorEx(tag, "Not a port value (" + value + ")");
        return false;
    }
    return IsInRange(tag, out, min, max);
}

bool CcustomConfParser::Get_string_Value(std::string tag, std::string& out, bool)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    // GetValue accepts an empty text, such as that of a line without '=', so it is refused here
    // and `out` keeps its earlier content. The unnamed bool has no effect.
    if (value.empty()) {
        RunTagErrorEx(tag, "Empty values not allowed");
        return false;
    }
    out = value;
    return true;
}

bool CcustomConfParser::IsIP(const std::string& tag, const std::string& value)
{
    uint32_t address = 0;
    if (hostAddress(value, address)) return true;
    RunTagErrorEx(tag, "Not an IP (" + value + ")");
    return false;
}

bool CcustomConfParser::IsUnicastIP(const std::string& tag, const std::string& value, bool allowZero)
{
    uint32_t address = 0;
    // A text that is no address reads as 255.255.255.255, which is refused too.
    if (!hostAddress(value, address)) address = 0xffffffffu;
    if (address >= 0xe0000000u) {
        RunTagErrorEx(tag, "Not a Unicast IP (" + value + ")");
        return false;
    }
    if (address == 0 && !allowZero) {
        RunTagErrorEx(tag, "IP 0.0.0.0 not allowed");
        return false;
    }
    return true;
}

bool CcustomConfParser::IsMulticastIP(const std::string& tag, const std::string& value)
{
    uint32_t address = 0;
    if (!hostAddress(value, address) || address < 0xe0000000u || address > 0xefffffffu) {
        RunTagErrorEx(tag, "Not a Multicast IP (" + value + ")");
        return false;
    }
    return true;
}

bool CcustomConfParser::GetIPValue(std::string tag, std::string& out)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    // Set before the check, so the caller receives the text even when the result is false.
    out = value;
    return IsIP(tag, value);
}

bool CcustomConfParser::GetUnicastIPValue(std::string tag, std::string& out, bool allowZero)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    out = value;
    return IsUnicastIP(tag, value, allowZero);
}

bool CcustomConfParser::Get_polinom_floats_Value(std::string tag, std::vector<float>& out)
{
    std::string value;
    if (!GetValue(tag, value)) return false;
    size_t position = 0;
    // "1.5 2 3" appends three numbers: after 1.5 the blank at index 3 moves the position to 4,
    // where 2 is read. Text that is no number ends the loop, so "1.5 x 3" appends only 1.5 and the
    // result is still true. Earlier entries of `out` are kept.
    while (position < value.size()) {
        if (_log_flag[15])
            _log_deb("Loop in file ../common/confParser/conf.parser at line %d: %s", 362,
                     "CCustomConfParser::Get_polinom_floats_Value");
        float item = 0;
        if (std::sscanf(value.c_str() + position, "%f", &item) != 1) break;
        out.push_back(item);
        const size_t blank = value.find(' ', position);
        if (blank == std::string::npos) break;
        position = blank + 1;
    }
    return true;
}

void CcustomConfParser::GetDefaultIP(std::string& address)
{
    if (address == "127.0.0.0") {
        address = m_defaultAddress;
        m_defaultAddressUsed = 1;
    }
}

void CcustomConfParser::RunTagErrorEx(const std::string& tag, std::string message)
{
    if (_log_flag[4]) _log_deb("Error parsing tag %s: %s", tag.c_str(), message.c_str());
    if (m_errorCallback != nullptr)
        m_errorCallback(("Error parsing tag " + tag + ": " + message + "\n").c_str(), m_callbackContext);
    // Counts with or without a callback or the log flag, because EndParse and LoadConfFile decide
    // by this number.
    ++m_errorCount;
}

void CcustomConfParser::SetfnLogConfError(ErrorCallback callback, void* context)
{
    m_errorCallback = callback;
    // Handed back unchanged with each report, so what it points to must live as long as the
    // callback may use it.
    m_callbackContext = context;
}

void CcustomConfParser::StartParse()
{
    clearCounts();
}

void CcustomConfParser::CheckForUnparsedTags()
{
    for (const auto& entry : m_tags) {
        // GetValue and GetValuesVector set this mark, HasValue does not. Run before the getters,
        // this loop would report tags that are merely still unread.
        if (entry.second.used) continue;
        if (_log_flag[4]) _log_deb("Unknown tag: %s", entry.first.c_str());
        if (m_errorCallback != nullptr) m_errorCallback(("Unknown tag: " + entry.first + "\n").c_str(), m_callbackContext);
        ++m_unknownTagCount;
    }
}

void CcustomConfParser::EndParse()
{
    // Each count matters only with its own flag: three errors with m_stopOnErrors off do not
    // throw. The unknown count stays 0 unless CheckForUnparsedTags ran first.
    if ((m_errorCount > 0 && m_stopOnErrors) || (m_unknownTagCount > 0 && m_stopOnUnknownTags))
        throw Cerror(0, "Errors occured in parsing, see log for details", __FILE__, __LINE__);
}
