#pragma once
// The server's operation statistics and host figures for the performance
// queries. One monitor is made by the server object and shared by all threads:
// message handlers count operations, the receive and transmit threads add
// bytes, and the performance handlers read figures into their replies. The
// counters are atomic; the measurements share one lock, as several database
// handlers may answer queries at once. The monitor owns its own database
// session; it reads, but does not own, the shared state.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "CStdMutex.h"
#include "SqlFunctiond.h"
#include "msgPerformance.h"

class CCommonData;

class COMCPerformanceMonitor {
public:
    // The clock that times operations; tests pass a clock of their own.
    using Clock = timespec (*)();
    static timespec monotonicClock();

    // Room of each traffic text, its NUL included.
    static constexpr size_t kTrafficTextSize = 64;

    enum Operation {
        Connect, Disconnect, Login, Logout, UpdateData, ConfCreate, ConfDestroy, ConfAdd, ConfRemove,
        OperationCount
    };
    struct Counts {
        uint32_t failed;
        uint32_t passed;
        uint32_t totalMs;  // of the passed operations
    };

    // Opens the monitor's database session with the server settings of
    // `common`; throws Cerror when it cannot.
    explicit COMCPerformanceMonitor(CCommonData& common, Clock clock = monotonicClock);
    ~COMCPerformanceMonitor();
    COMCPerformanceMonitor(const COMCPerformanceMonitor&) = delete;
    COMCPerformanceMonitor& operator=(const COMCPerformanceMonitor&) = delete;

    // Stamps the start of an operation, to be handed back to an incrementer.
    void getTime(timespec& start) const;

    // Each counts one failed or passed operation; a passed one also adds the
    // milliseconds since `start`.
    void incConnect(bool ok, const timespec& start) { count(Connect, ok, start); }
    void incDisconnect(bool ok, const timespec& start) { count(Disconnect, ok, start); }
    void incLogin(bool ok, const timespec& start) { count(Login, ok, start); }
    void incLogout(bool ok, const timespec& start) { count(Logout, ok, start); }
    void incUpdateData(bool ok, const timespec& start) { count(UpdateData, ok, start); }
    void incConfCreate(bool ok, const timespec& start) { count(ConfCreate, ok, start); }
    void incConfDestroy(bool ok, const timespec& start) { count(ConfDestroy, ok, start); }
    void incConfAdd(bool ok, const timespec& start) { count(ConfAdd, ok, start); }
    void incConfRemove(bool ok, const timespec& start) { count(ConfRemove, ok, start); }

    Counts counts(Operation operation) const;

    // Percentages, 0 to 100. CPU figures cover the time since the previous call
    // of the same measurement (the first: since boot, resp. since construction);
    // process CPU is the process's share of all the machine's CPUs.
    float getTotalCPU();
    float getTotalMemory();   // used memory: MemTotal - MemAvailable over MemTotal
    float getProcCPU();
    float getProcMemory();    // process size (statm's first number) over MemTotal

    // Seconds since the server started, in network byte order.
    uint32_t getTimeSinceLastOMCReboot() const;

    // Received and transmitted byte counts, as texts, of the interface that
    // carries the server's own address, else of the first non-loopback one.
    // Each buffer holds kTrafficTextSize bytes; both are left as they were
    // when no counts can be read.
    void getBandwidthData(char* received, char* sent);

    // Fills the reply body except the two counts the caller writes. The four
    // figures are measured on the first call and sent unchanged afterwards.
    void fillOMCPerfomanceMsg(FeldrundPerfomance* reply);

    // Writes one performance_monitor row on the monitor's own session: the
    // counters of connect, disconnect, login, logout, conference create,
    // destroy and add, then the machine and process figures measured now.
    void insertIntoPerformenceMonitor();

    // Frame bytes counted by the transmit thread and the receive thread.
    std::atomic<uint32_t> bytesSent{0};
    std::atomic<uint32_t> bytesReceived{0};

private:
    struct AtomicCounts {
        std::atomic<uint32_t> failed{0};
        std::atomic<uint32_t> passed{0};
        std::atomic<uint32_t> totalMs{0};
    };

    void count(Operation operation, bool ok, const timespec& start);
    // The measurements proper.
    float measureTotalCPU() REQUIRES(m_measureLock);
    float measureTotalMemory() REQUIRES(m_measureLock);
    float measureProcCPU() REQUIRES(m_measureLock);
    float measureProcMemory() REQUIRES(m_measureLock);

    CCommonData& m_common;
    Clock m_clock;
    CStdMutex m_dbLock;
    SqlFunctiond m_db GUARDED_BY(m_dbLock);  // the session serves one caller at a time
    AtomicCounts m_counts[OperationCount];

    const long m_pageSize;
    const pid_t m_pid;
    const long m_cpuCount;

    CStdMutex m_measureLock;
    clock_t m_lastTicks GUARDED_BY(m_measureLock);         // times() at the previous process-CPU measurement
    clock_t m_lastProcessTicks GUARDED_BY(m_measureLock);  // the process's user + system ticks then
    uint64_t m_cpu[4] GUARDED_BY(m_measureLock) = {};      // user, nice, system, idle of the previous reading
    uint64_t m_memTotalKb GUARDED_BY(m_measureLock) = 0;   // MemTotal of the last memory reading
    bool m_figuresKept GUARDED_BY(m_measureLock) = false;
    float m_figures[4] GUARDED_BY(m_measureLock) = {};     // total CPU, total memory, process CPU, process memory
};
