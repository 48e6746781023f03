#include "log.h"

#include <pthread.h>
#include <syslog.h>

#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "environment.h"

LogSetting _log_level{8};
LogSetting _log_flag[LOG_FLAG_COUNT];
LogSetting _task_log_level{2};
LogSetting _task_flag[TASK_FLAG_COUNT];
LogSetting printingArray[PRINTING_ARRAY_SIZE];

TraceSwitchTable traceSwitches()
{
    TraceSwitchTable copy{};
    for (int i = 0; i < PRINTING_ARRAY_SIZE; ++i) copy[i] = printingArray[i];
    return copy;
}

void setTraceSwitches(const TraceSwitchTable& switches)
{
    for (int i = 0; i < PRINTING_ARRAY_SIZE; ++i) printingArray[i] = switches[i];
}

void setAllTraceSwitches(int on)
{
    for (LogSetting& one : printingArray) one = on;
}

namespace {

// Derives the log flags from the load-time level before main runs.
struct LogFlagInitialiser {
    LogFlagInitialiser() { set_log_level(_log_level); }
} logFlagInitialiser;

bool foregroundEcho()
{
    static const bool echo = runInForeground();
    return echo;
}

int clampLevel(int level)
{
    if (level < 0) return 0;
    if (level > 16) return 16;
    return level;
}

// The foreground copy of a line: one write of "date time.ms [thread] text",
// so that lines of several threads never cut into each other and none waits
// in a stdio buffer.
void foregroundLine(unsigned long threadNumber, const char* prefix, const char* text)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &parts);
    char line[SYSLOG_TEXT_SIZE + 128];
    int length = snprintf(line, sizeof(line), "%s.%03ld [%lu] %s%s", stamp, now.tv_nsec / 1000000L, threadNumber,
                          prefix, text);
    if (length < 0) return;
    if (static_cast<size_t>(length) >= sizeof(line)) length = static_cast<int>(sizeof(line)) - 1;
    // One line each: a text that ends in its own newline gets no second one.
    if (length == 0 || line[length - 1] != '\n') {
        if (static_cast<size_t>(length) >= sizeof(line) - 1) length = static_cast<int>(sizeof(line)) - 2;
        line[length++] = '\n';
    }
    for (int written = 0; written < length;) {
        const ssize_t n = write(STDERR_FILENO, line + written, static_cast<size_t>(length - written));
        if (n <= 0) return;
        written += static_cast<int>(n);
    }
}

}  // namespace

bool _log_foreground_copy(unsigned long threadNumber, const char* text)
{
    if (!foregroundEcho()) return false;
    foregroundLine(threadNumber, "", text);
    return true;
}

unsigned long __t_id()
{
    return static_cast<unsigned long>(pthread_self()) % 60000UL;
}

void open_log(const char* name)
{
    openlog(name, LOG_PID, LOG_DAEMON);
}

void close_log()
{
    closelog();
}

void SysLog::Initialize(const char* format, ...)
{
    threadNumber = __t_id();
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
}

void _log_deb2(const char* text, unsigned long threadNumber)
{
    syslog(LOG_ERR, "[%lu] %s", threadNumber, text);
    // In the foreground standard output and error usually go to one log:
    // each line is written there once, stamped.
    if (foregroundEcho())
        foregroundLine(threadNumber, "", text);
    else
        printf("aaa [%lu] %s\n", threadNumber, text);
}

void _log_deb(const char* format, ...)
{
    char text[SYSLOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    _log_deb2(text, __t_id());
}

void _log_critical(const char* file, int line, const char* format, ...)
{
    char text[SYSLOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    const unsigned long tid = __t_id();
    if (foregroundEcho()) {
        char located[SYSLOG_TEXT_SIZE + 64];
        snprintf(located, sizeof(located), "CRITICAL_ERROR in \"%s\" at %d: %s", file, line, text);
        foregroundLine(tid, "", located);
    } else {
        fprintf(stderr, "[%lu] CRITICAL_ERROR in \"%s\" at %d: %s\n", tid, file, line, text);
    }
    syslog(LOG_ERR, "[%lu] CRITICAL_ERROR in \"%s\" at %d: %s\n", tid, file, line, text);
}

void _syslog_deb(const char* format, ...)
{
    char text[SYSLOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    syslog(LOG_ERR, "[%lu] %s", __t_id(), text);
    if (foregroundEcho()) foregroundLine(__t_id(), "", text);
}

int set_log_level(int level)
{
    level = clampLevel(level);
    for (int i = 0; i < LOG_FLAG_COUNT; ++i) _log_flag[i] = level >= i ? 1 : 0;
    _log_level = level;
    // Every start sets the levels: what they are is a line for whoever traces
    // the limits (trace switch 17), not for every start.
    if (_log_flag[10] && printingArray[17]) _log_deb("log level is %d\n", level);
    return 0;
}

int set_task_log_level(int level)
{
    level = clampLevel(level);
    _task_log_level = level;
    for (int k = 0; k < TASK_FLAG_COUNT; ++k) {
        _task_flag[k] = level & (1 << k);
        if (_task_flag[k] && _log_flag[8] && printingArray[17]) _log_deb("tasks number %i will be printed", k);
    }
    if (_log_flag[8] && printingArray[17]) _log_deb("Task log value Hex=(%x) decimal=(%d)\n", level, level);
    return 0;
}
