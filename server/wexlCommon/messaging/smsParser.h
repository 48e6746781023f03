#pragma once
// The text of an SMS command that a gateway forwards: "mb#<command>#<args>",
// tokens separated by "#" (empty tokens skipped). Commands: l/L login with user
// name and password, c/C connect and d/D disconnect of two resources, each
// written "PSAP.resource" or "PSAP.resource.alias".
#include <cstddef>
#include <cstdint>

constexpr uint8_t kSmsLogin = 1;
constexpr uint8_t kSmsDisconnect = 2;
constexpr uint8_t kSmsConnect = 3;

constexpr int kSmsUnknownCommand = -1;
constexpr int kSmsInvalidText = -2;

#pragma pack(push, 1)
// One resource of a connect or disconnect command; texts NUL-terminated.
struct SMSResourcePart {
    char psapName[20];
    char resourceName[20];
    char token[61];  // the whole token as sent, quoted in error replies
    char logicalAlias[16];
};

// The parsed command.
struct SMSmsgData {
    uint8_t command;  // kSmsLogin, kSmsDisconnect, kSmsConnect
    char userName[16];
    char password[16];
    SMSResourcePart first;
    SMSResourcePart second;
};
#pragma pack(pop)
static_assert(sizeof(SMSResourcePart) == 117, "record layout");
static_assert(sizeof(SMSmsgData) == 267, "record layout");
static_assert(offsetof(SMSmsgData, password) == 17, "record layout");
static_assert(offsetof(SMSmsgData, first) == 33, "record layout");
static_assert(offsetof(SMSmsgData, second) == 150, "record layout");
static_assert(offsetof(SMSResourcePart, token) == 40, "record layout");
static_assert(offsetof(SMSResourcePart, logicalAlias) == 101, "record layout");

// Parses `text` (a NUL-terminated text in a buffer of `bufferSize` bytes,
// split in place) into `data`. 0 parsed; -1 unknown or missing command, the
// buffer then holds "Unknown SMS message command"; -2 invalid text (a
// malformed argument gives -2 with no text written, a text without "mb" first
// or without a NUL in the buffer gives "Invalid SMS message"). Error texts
// are cut to the buffer. Safe on several threads at once; logs no text.
int SMSMsgParser(char* text, size_t bufferSize, SMSmsgData* data);

// The login arguments, read from the tokenising position `position` that
// SMSMsgParser reached: user name and password, each cut to 15 characters.
// 0, or -2 when one is missing.
int ParseSMSLoginMsg(char** position, SMSmsgData* data);

// The two resource arguments of a connect or disconnect, from `position`.
// 0, or -2 for a missing, over-long (more than 60 characters) or malformed token.
int ParseSMSConDisconMsg(char** position, SMSmsgData* data);
