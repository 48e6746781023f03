// Fuzz target of the message checks: the first byte picks a check, the rest is
// the received message, held in a buffer of exactly its length so that any
// read or write past the received length is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Cerror.h"
#include "validateCheckTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const ValidateCheckEntry& entry = kValidateChecks[data[0] % kValidateCheckCount];
    const size_t length = size - 1 > MAX_MSG_LEN ? MAX_MSG_LEN : size - 1;
    std::unique_ptr<char[]> message(new char[length == 0 ? 1 : length]);
    if (length > 0) std::memcpy(message.get(), data + 1, length);
    COMCMsgValidate validator;
    try {
        entry.run(validator, message.get(), static_cast<unsigned short>(length));
    } catch (const Cerror&) {
        // A refusal is a normal outcome.
    }
    return 0;
}
