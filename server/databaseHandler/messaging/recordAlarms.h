#pragma once
// The alarms one message raises for its records, at most one per kind: a
// report of 80 unknown files stores one alarm, the first record's, with the
// count of its kind at the end of the text, instead of 80 rows that push
// every other card's history out of the trimmed alarm table. A kind is an
// alarm code with its text's format. Kept by the handler for the length of
// one message; raised through the handler thread's alarm builder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CTargetConfigDetector;

class RecordAlarms {
public:
    // Notes the alarm of one record, as fillWEXLAlarm takes it. Only the
    // first record of its kind is formatted; the others are counted.
    void note(int alarmCode, int cardId, uint16_t resId, uint8_t level, uint8_t failureSource, const char* format,
              ...) __attribute__((format(printf, 7, 8)));

    // Raises one alarm per kind through `builder`, in the order each kind
    // came first; a kind of more than one record ends its text with the
    // count (" (80 such records in this message)"), cut from the record's
    // own text so that the count always fits. Empties the list; returns how
    // many alarms were raised (the caller sends them on).
    size_t raise(CTargetConfigDetector& builder);

    bool empty() const { return m_kinds.empty(); }

    // The text of a kind of `count` records whose first record's text is
    // `text`, within an alarm's room of `room` bytes.
    static std::string countedText(const std::string& text, unsigned count, size_t room);

private:
    struct Kind {
        int alarmCode;
        std::string format;
        int cardId;
        uint16_t resId;
        uint8_t level;
        uint8_t failureSource;
        std::string text;  // the first record's
        unsigned count;
    };
    std::vector<Kind> m_kinds;
};
