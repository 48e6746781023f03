#pragma once
// The fuzz target's table of message checks: the checks the message table
// names, under the names the fuzz target and the tests use.
#include "messageChecks.h"

using ValidateCheckEntry = MessageCheck;
inline const MessageCheck (&kValidateChecks)[kMessageCheckCount] = kMessageChecks;
constexpr size_t kValidateCheckCount = kMessageCheckCount;
