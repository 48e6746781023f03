/*
 * Splits the text of an SMS command in place with strtok_r and copies the pieces into an
 * SMSmsgData. SMSMsgParser checks the text, takes the "mb" and command tokens, then hands its
 * strtok_r position to an argument parser, so those parsers depend on the calls made before them.
 * Error texts go into the same buffer as the tokens, and only on paths that parse no arguments.
 */
#include "smsParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "log.h"

namespace {

constexpr const char* kSeparator = "#";
constexpr size_t kMaxResourceToken = 60;

// Copies at most `limit` characters of `from` (length `length`) into `field`
// and clears the rest of it.
template <size_t N>
void setField(char (&field)[N], const char* from, size_t length, size_t limit = N - 1)
{
    // The N - 1 bound holds even if a larger limit is passed, so the cleared last byte remains as
    // the NUL: 25 characters for a 20-byte field are stored as 19.
    const size_t n = std::min({length, limit, N - 1});
    std::memset(field, 0, N);
    std::memcpy(field, from, n);
}

void writeError(char* text, size_t bufferSize, const char* message)
{
    if (bufferSize > 0) std::snprintf(text, bufferSize, "%s", message);
}

// Splits the next token at its first two dots and refuses empty parts. "P1.R2.x.y" gives "P1",
// "R2" and the alias "x.y", because later dots stay in the alias.
int parseResource(char** position, SMSResourcePart& part)
{
    const char* token = strtok_r(nullptr, kSeparator, position);
    if (token == nullptr) return kSmsInvalidText;
    const size_t length = std::strlen(token);
    // The limit is the size of part.token less its NUL, so an accepted token is kept whole. It is
    // copied before the dot checks and is therefore available even when they fail.
    if (length > kMaxResourceToken) return kSmsInvalidText;
    setField(part.token, token, length);
    const char* dot = std::strchr(token, '.');
    if (dot == nullptr || dot == token) return kSmsInvalidText;
    setField(part.psapName, token, static_cast<size_t>(dot - token), 19);
    const char* name = dot + 1;
    const char* second = std::strchr(name, '.');
    if (second == nullptr) {
        if (*name == '\0') return kSmsInvalidText;
        setField(part.resourceName, name, std::strlen(name), 19);
        // Clears an alias left by an earlier use of the record.
        setField(part.logicalAlias, "", 0);
        return 0;
    }
    if (second == name) return kSmsInvalidText;
    setField(part.resourceName, name, static_cast<size_t>(second - name), 19);
    const char* alias = second + 1;
    if (*alias == '\0') return kSmsInvalidText;
    setField(part.logicalAlias, alias, std::strlen(alias), 15);
    return 0;
}

}  // namespace

int ParseSMSLoginMsg(char** position, SMSmsgData* data)
{
    TRACE_LOG(50, "ParseSMSLoginMsg start");
    int status = kSmsInvalidText;
    if (const char* user = strtok_r(nullptr, kSeparator, position)) {
        setField(data->userName, user, std::strlen(user), 15);
        if (const char* password = strtok_r(nullptr, kSeparator, position)) {
            setField(data->password, password, std::strlen(password), 15);
            status = 0;
        }
    }
    TRACE_LOG(50, "ParseSMSLoginMsg ended with status %d", status);
    return status;
}

int ParseSMSConDisconMsg(char** position, SMSmsgData* data)
{
    TRACE_LOG(50, "ParseSMSConDisconMsg start");
    // The second resource is read only if the first parsed; otherwise data->second keeps its
    // former content.
    int status = parseResource(position, data->first);
    if (status == 0) status = parseResource(position, data->second);
    TRACE_LOG(50, "ParseSMSConDisconMsg ended with status %d", status);
    return status;
}

int SMSMsgParser(char* text, size_t bufferSize, SMSmsgData* data)
{
    TRACE_LOG(50, "SMSmsgParser start");
    int status;
    char* position = nullptr;
    // Only a text that ends inside its buffer is read.
    const bool terminated = text != nullptr && std::memchr(text, '\0', bufferSize) != nullptr;
    // strstr runs before strtok_r, so a text without "mb#" is not split. The strcmp below then
    // refuses "xmb#c", where the match is not the whole first token.
    const char* first = terminated && std::strstr(text, "mb#") != nullptr ? strtok_r(text, kSeparator, &position) : nullptr;
    if (first == nullptr || std::strcmp(first, "mb") != 0) {
        if (text != nullptr) writeError(text, bufferSize, "Invalid SMS message");
        status = kSmsInvalidText;
    } else {
        const char* command = strtok_r(nullptr, kSeparator, &position);
        // The command must be exactly one character; a longer token such as "con", or none,
        // becomes '\0' and reaches the default case.
        const char letter = command != nullptr && command[0] != '\0' && command[1] == '\0' ? command[0] : '\0';
        switch (letter) {
        case 'l':
        case 'L':
            status = ParseSMSLoginMsg(&position, data);
            // Set even when the arguments failed to parse, so the returned status decides whether
            // the record is usable.
            data->command = kSmsLogin;
            break;
        case 'd':
        case 'D':
            status = ParseSMSConDisconMsg(&position, data);
            data->command = kSmsDisconnect;
            break;
        case 'c':
        case 'C':
            status = ParseSMSConDisconMsg(&position, data);
            data->command = kSmsConnect;
            break;
        default:
            writeError(text, bufferSize, "Unknown SMS message command");
            status = kSmsUnknownCommand;
        }
    }
    TRACE_LOG(50, "SMSmsgParser ended with status %d", status);
    return status;
}
