/*
 * Picks the language name and version out of a language pack's description by matching line
 * beginnings, not by parsing XML. Both readers load the text under one size limit and pass it to
 * parseLanguagePackXml; a failed read gives two empty strings.
 */
#include "languagePackXml.h"

#include <sstream>

#include "safeFile.h"

namespace {

constexpr const char* kLanguageKey = "<LanguageName value=";
constexpr const char* kVersionKey = "<Version value=";
// The quote, "/>" and the carriage return that close a value line.
constexpr size_t kValueTail = 4;

// For a line ending in a carriage return, the rest `"German"/>` plus that return is 11 characters.
// The loop looks at the first 7, `"German`, and drops the quote, leaving German.
std::string valueAfter(const std::string& line, size_t keyLength)
{
    const std::string rest = line.substr(keyLength);
    if (rest.size() < kValueTail) return std::string();
    std::string value;
    for (size_t i = 0; i < rest.size() - kValueTail && value.size() < kLanguagePackTextMax; ++i)
        if (rest[i] != '"') value.push_back(rest[i]);
    return value;
}

bool startsWith(const std::string& line, const char* key) { return line.compare(0, std::string(key).size(), key) == 0; }

}  // namespace

LanguagePackText parseLanguagePackXml(const std::string& content)
{
    LanguagePackText text;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find_first_not_of(' ');
        // A line of spaces only has no first character to keep, so it is erased whole and matches
        // neither key.
        line.erase(0, first == std::string::npos ? line.size() : first);
        if (startsWith(line, kLanguageKey))
            text.language = valueAfter(line, std::string(kLanguageKey).size());
        else if (startsWith(line, kVersionKey))
            text.version = valueAfter(line, std::string(kVersionKey).size());
    }
    return text;
}

LanguagePackText readLanguagePackXml(const std::string& path)
{
    std::string content;
    if (!readRegularFile(path, kMaxLanguagePackXmlBytes, content)) return LanguagePackText();
    return parseLanguagePackXml(content);
}

LanguagePackText readLanguagePackXml(int fd)
{
    std::string content;
    if (fd < 0 || !readBounded(fd, kMaxLanguagePackXmlBytes, content)) return LanguagePackText();
    return parseLanguagePackXml(content);
}
