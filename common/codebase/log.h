#pragma once
// The logging layer: syslog lines behind a log level (17 flags), a task level
// (5 flags) and 100 per-trace-point switches loaded from the database. Debug
// lines are copied to standard output with the prefix "aaa ", critical lines to
// standard error. In foreground mode (see environment.h) every line also goes to
// standard error, so a test or a service manager can read it.

#include <array>
#include <atomic>

#define LOG_FLAG_COUNT 17
#define TASK_FLAG_COUNT 5
#define PRINTING_ARRAY_SIZE 100
#define SYSLOG_TEXT_SIZE 512

// One log setting. The database handler changes the settings (limits reload)
// while every thread reads them, so each is a relaxed atomic: a read is a plain
// load and sees either the old or the new value of that setting. Settings
// change one by one; no reader relies on seeing a whole table at once.
class LogSetting {
public:
    constexpr LogSetting(int value = 0) noexcept : value_(value) {}
    LogSetting(const LogSetting&) = delete;
    LogSetting& operator=(const LogSetting&) = delete;

    operator int() const noexcept { return value_.load(std::memory_order_relaxed); }
    LogSetting& operator=(int value) noexcept
    {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<int> value_;
};

extern LogSetting _log_level;
extern LogSetting _log_flag[LOG_FLAG_COUNT];
extern LogSetting _task_log_level;
extern LogSetting _task_flag[TASK_FLAG_COUNT];
extern LogSetting printingArray[PRINTING_ARRAY_SIZE];

// A copy of the trace switches (printingArray), e.g. to put them back later.
using TraceSwitchTable = std::array<int, PRINTING_ARRAY_SIZE>;
TraceSwitchTable traceSwitches();
// Sets every trace switch from `switches`, or every one to `on`.
void setTraceSwitches(const TraceSwitchTable& switches);
void setAllTraceSwitches(int on);

// One prepared log line: the writing thread's number and at most 511 characters.
struct SysLog {
    unsigned long threadNumber = 0;
    char text[SYSLOG_TEXT_SIZE] = {};

    void Initialize(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void open_log(const char* name);
void close_log();

void _log_deb(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _log_deb2(const char* text, unsigned long threadNumber);
void _log_critical(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void _syslog_deb(const char* format, ...) __attribute__((format(printf, 1, 2)));

// In foreground mode: writes "date time.ms [thread] text" to standard error in
// one write and returns true; false (nothing written) otherwise.
bool _log_foreground_copy(unsigned long threadNumber, const char* text);

// pthread_self() modulo 60000: the number every line shows as "[%lu]".
unsigned long __t_id();

int set_log_level(int level);
int set_task_log_level(int level);

// The trace-point pattern: when switch `index` is on, format a SysLog record and
// write it with _log_deb2.
#define TRACE_LOG(index, ...)                                 \
    do {                                                      \
        if (printingArray[(index)]) {                         \
            SysLog traceRecord_;                              \
            traceRecord_.Initialize(__VA_ARGS__);             \
            _log_deb2(traceRecord_.text, traceRecord_.threadNumber); \
        }                                                     \
    } while (0)
