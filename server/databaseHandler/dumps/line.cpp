/*
 * Turns values into log text for the dumps: traceLine formats and writes one line if its switch is
 * on and tells the caller whether it did, while ipText and timeText prepare printable arguments
 * for it.
 */
#include "omcMsgDumpLine.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "log.h"

namespace dumpline {

bool traceLine(int index, const char* format, ...)
{
    if (!printingArray[index]) return false;
    SysLog record;
    record.threadNumber = __t_id();
    va_list args;
    va_start(args, format);
    // A line longer than record.text is cut to fit, with the terminator included.
    vsnprintf(record.text, sizeof(record.text), format, args);
    va_end(args);
    _log_deb2(record.text, record.threadNumber);
    return true;
}

std::string ipText(uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char buffer[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, buffer, sizeof(buffer)) == nullptr) return std::string();
    return buffer;
}

std::string timeText(uint32_t wireSeconds)
{
    // The conversion from wire order happens here, so a caller that holds host-order seconds must
    // apply htonl first.
    const time_t seconds = static_cast<time_t>(ntohl(wireSeconds));
    char buffer[64] = {};
    if (ctime_r(&seconds, buffer) == nullptr) return std::string();
    return buffer;
}

}  // namespace dumpline
