#include "recordAlarms.h"

#include <cstdarg>
#include <cstdio>

#include "CTargetConfigDetector.h"
#include "msgAlarm.h"
#include "sharedHelpers.h"

namespace {

// What an alarm's text holds (its last byte stays 0).
constexpr size_t kAlarmRoom = MAX_ALARM_COMMENT_LEN - 1;

}  // namespace

void RecordAlarms::note(int alarmCode, int cardId, uint16_t resId, uint8_t level, uint8_t failureSource,
                        const char* format, ...)
{
    const std::string kind = format != nullptr ? format : "";
    for (Kind& seen : m_kinds) {
        if (seen.alarmCode == alarmCode && seen.format == kind) {
            ++seen.count;
            return;
        }
    }
    char text[2 * MAX_ALARM_COMMENT_LEN] = {};
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(text, sizeof(text), format, arguments);
        va_end(arguments);
    }
    m_kinds.push_back(Kind{alarmCode, kind, cardId, resId, level, failureSource, text, 1});
}

std::string RecordAlarms::countedText(const std::string& text, unsigned count, size_t room)
{
    if (count <= 1) return text;
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), " (%u such records in this message)", count);
    const std::string tail = suffix;
    if (tail.size() >= room) return tail.substr(0, room);
    // In the form the builder stores it, so that its own cut leaves the count.
    return storedText(text.c_str(), text.size() + 1, room - tail.size()) + tail;
}

size_t RecordAlarms::raise(CTargetConfigDetector& builder)
{
    std::vector<Kind> kinds;
    kinds.swap(m_kinds);
    for (const Kind& kind : kinds) {
        const std::string text = countedText(kind.text, kind.count, kAlarmRoom);
        builder.fillWEXLAlarm(kind.alarmCode, kind.cardId, kind.resId, kind.level, kind.failureSource, "%s",
                              text.c_str());
    }
    return kinds.size();
}
