#pragma once
// The description file of a language pack ("OtherLanguage.xml"): its
// language name and version text, read line by line.
#include <string>

struct LanguagePackText {
    std::string language;  // at most kLanguagePackTextMax characters
    std::string version;   // at most kLanguagePackTextMax characters
};

constexpr size_t kLanguagePackTextMax = 19;

// Lines end in "\n" and lose their leading spaces (spaces only). A line that
// starts with `<LanguageName value=` or `<Version value=` gives the text after
// the key without its last 4 characters (closing quote, "/>" and the carriage
// return of the expected form; a shorter text gives ""), without double
// quotes, cut to 19 characters. A later line replaces an earlier one.
LanguagePackText parseLanguagePackXml(const std::string& content);

// The description is read whole; a bigger one is refused.
constexpr size_t kMaxLanguagePackXmlBytes = 1024 * 1024;

// The same for the file at `path`; empty values when it cannot be read, is no
// regular file (a link, FIFO or device is neither followed nor waited on) or
// holds more than kMaxLanguagePackXmlBytes.
LanguagePackText readLanguagePackXml(const std::string& path);
// The same for the open regular file `fd`, read from its start.
LanguagePackText readLanguagePackXml(int fd);
