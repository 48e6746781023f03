/*
 * Keeps alarms as finished texts while a message's records are worked through, then hands them to
 * the alarm builder in one pass. The text is formatted when noted, so the arguments need not
 * outlive that call.
 */
#include "recordAlarms.h"

#include <cstdarg>
#include <cstdio>

#include "CTargetConfigDetector.h"
#include "msgAlarm.h"

void RecordAlarms::note(int alarmCode, int cardId, uint16_t resId, uint8_t level, uint8_t failureSource,
                        const char* format, ...)
{
    // Formatted as the builder would: it cuts the text to its room itself.
    char text[2 * MAX_ALARM_COMMENT_LEN] = {};
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(text, sizeof(text), format, arguments);
        va_end(arguments);
    }
    m_alarms.push_back(Alarm{alarmCode, cardId, resId, level, failureSource, text});
}

size_t RecordAlarms::raise(CTargetConfigDetector& builder)
{
    // Emptied before the builder is called, so that alarms cannot be raised twice if it throws
    // midway.
    std::vector<Alarm> alarms;
    alarms.swap(m_alarms);
    // The text passes through "%s", as a percent sign in it would otherwise be read as a format.
    for (const Alarm& alarm : alarms)
        builder.fillWEXLAlarm(alarm.alarmCode, alarm.cardId, alarm.resId, alarm.level, alarm.failureSource, "%s",
                              alarm.text.c_str());
    return alarms.size();
}
