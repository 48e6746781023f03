#pragma once
// The alarms one message raises for its records, one per record, raised
// together once the message's records are handled (its rows are stored or
// the model changed): a report of 41 PSTN calls stores 41 alarms. What a
// sender may store in all is its alarm allowance (AlarmAllowance), counted
// by the alarm builder. Kept by the handler for the length of one message;
// raised through the handler thread's alarm builder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CTargetConfigDetector;

class RecordAlarms {
public:
    // Notes the alarm of one record, as fillWEXLAlarm takes it.
    void note(int alarmCode, int cardId, uint16_t resId, uint8_t level, uint8_t failureSource, const char* format,
              ...) __attribute__((format(printf, 7, 8)));

    // Raises every noted alarm through `builder`, in the order noted.
    // Empties the list; returns how many were noted (the caller sends them on).
    size_t raise(CTargetConfigDetector& builder);

    bool empty() const { return m_alarms.empty(); }

private:
    struct Alarm {
        int alarmCode;
        int cardId;
        uint16_t resId;
        uint8_t level;
        uint8_t failureSource;
        std::string text;
    };
    std::vector<Alarm> m_alarms;
};
