/*
 * Counts how often server operations pass or fail and how long the passed ones took, and works out
 * processor and memory use from /proc. A caller stamps the start with getTime and hands that stamp
 * to count when the operation ends. The totals and the percentages then leave by two ways, as a
 * database row or as a reply message in network byte order. Processor use is a difference against
 * the previous measurement, so the measuring functions share state under m_measureLock, while
 * m_dbLock guards the insert. Uptime and the byte counters of one network interface are read on
 * request.
 */
#include "COMCPerformanceMonitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "accountPasswords.h"
#include "CCommonData.h"
#include "Cerror.h"
#include "log.h"

namespace {

// An interface name as /proc/net/dev shows it: without an address label ("eth0:1").
std::string deviceName(const char* name)
{
    std::string device = name ? name : "";
    const size_t colon = device.find(':');
    // Cuts from the colon on, so "eth0:1" becomes "eth0" and can be compared with the names read
    // from /proc/net/dev.
    if (colon != std::string::npos) device.erase(colon);
    return device;
}

// The interfaces to report, in order of preference, and the loopback ones.
struct InterfaceChoice {
    std::string owner;           // carries the server's own address
    std::string firstWithAddress;  // first non-loopback one with an IPv4 address
    std::set<std::string> loopbacks;
};

// ownIp is compared with s_addr as it stands, so it has to be in network byte order; 0 means no
// owner is looked for. If getifaddrs fails, the choice stays empty and getBandwidthData falls back
// on the first interface that is not loopback.
InterfaceChoice chooseInterfaces(uint32_t ownIp)
{
    InterfaceChoice choice;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return choice;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        const std::string name = deviceName(i->ifa_name);
        const bool loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        // Recorded before the address check below, so that a loopback interface without an IPv4
        // address is excluded too.
        if (loopback) choice.loopbacks.insert(name);
        // getifaddrs may list an entry with no address at all, so the pointer is tested before the
        // family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if (ownIp != 0 && address == ownIp && choice.owner.empty()) choice.owner = name;
        if (!loopback && choice.firstWithAddress.empty()) choice.firstWithAddress = name;
    }
    freeifaddrs(list);
    return choice;
}

struct InterfaceTraffic {
    std::string name;
    std::string received;  // bytes, as the kernel prints them
    std::string sent;
};

// One counter line of /proc/net/dev: "name: rx-bytes 7 more fields tx-bytes ...".
bool parseTrafficLine(const char* line, InterfaceTraffic& traffic)
{
    // The two heading lines of /proc/net/dev contain no colon, which is how they are told from
    // counter lines.
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) return false;
    const char* start = line;
    while (*start == ' ') ++start;
    traffic.name.assign(start, static_cast<size_t>(colon - start));
    // The width 63 in the format below must stay under kTrafficTextSize, as sscanf adds a
    // terminating zero to each field.
    char fields[9][COMCPerformanceMonitor::kTrafficTextSize];
    const int got = std::sscanf(colon + 1, "%63s %63s %63s %63s %63s %63s %63s %63s %63s", fields[0], fields[1],
                                fields[2], fields[3], fields[4], fields[5], fields[6], fields[7], fields[8]);
    if (got != 9) return false;
    traffic.received = fields[0];
    traffic.sent = fields[8];
    return true;
}

// The destination must have room for kTrafficTextSize bytes; longer text is cut and still
// terminated.
void copyText(char* destination, const std::string& text)
{
    std::snprintf(destination, COMCPerformanceMonitor::kTrafficTextSize, "%s", text.c_str());
}

// From 10.999 s to 12.001 s this gives 2 * 1000 + (1 - 999) = 1002 ms. A start later than now
// yields 0 instead of wrapping round to a huge unsigned value.
uint32_t elapsedMilliseconds(const timespec& start, const timespec& now)
{
    const long long ms = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000 +
                         (now.tv_nsec / 1000000 - start.tv_nsec / 1000000);
    return ms > 0 ? static_cast<uint32_t>(ms) : 0;
}

// Tick counts are coarse and the figures of one calculation are not read at the same instant, so a
// ratio can fall slightly outside 0 to 100.
float clampPercent(double value)
{
    if (value < 0) return 0.0f;
    if (value > 100) return 100.0f;
    return static_cast<float>(value);
}

}  // namespace

// Monotonic time is used because durations must not jump when the wall clock is set.
timespec COMCPerformanceMonitor::monotonicClock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// The processor count falls back to 1 when sysconf reports an error, since measureProcCPU divides
// by it.
COMCPerformanceMonitor::COMCPerformanceMonitor(CCommonData& common, Clock clock)
    : m_common(common),
      m_clock(clock),
      m_db(&common),
      m_pageSize(getpagesize()),
      m_pid(getpid()),
      m_cpuCount(sysconf(_SC_NPROCESSORS_ONLN) > 0 ? sysconf(_SC_NPROCESSORS_ONLN) : 1)
{
    tms process{};
    // Starting point for the first measureProcCPU call, which therefore covers the time since
    // construction.
    m_lastTicks = times(&process);
    m_lastProcessTicks = process.tms_utime + process.tms_stime;
    CconfServerData& settings = common.confServerData;
    accountpw::openApplicationSession(m_db, settings);
}

COMCPerformanceMonitor::~COMCPerformanceMonitor()
{
    // An exception leaving a destructor would normally end the process, so a failed close is only
    // logged.
    try {
        m_db.closeConnection();
    } catch (const Cerror& error) {
        LOG_CAUGHT_CERROR(error);
    } catch (...) {
        LOG_UNKNOWN_EXCEPTION();
    }
}

void COMCPerformanceMonitor::getTime(timespec& start) const
{
    start = m_clock();
}

// The start stamp must come from getTime, so that both ends use the same clock. Failures add no
// time, which makes totalMs divided by passed the mean duration of the successful operations.
void COMCPerformanceMonitor::count(Operation operation, bool ok, const timespec& start)
{
    AtomicCounts& counts = m_counts[operation];
    if (!ok) {
        ++counts.failed;
        return;
    }
    ++counts.passed;
    counts.totalMs += elapsedMilliseconds(start, m_clock());
}

// The three values are loaded one after another, not as one snapshot: an operation ending
// meanwhile may show in passed but not yet in totalMs.
COMCPerformanceMonitor::Counts COMCPerformanceMonitor::counts(Operation operation) const
{
    const AtomicCounts& counts = m_counts[operation];
    return Counts{counts.failed.load(), counts.passed.load(), counts.totalMs.load()};
}

void COMCPerformanceMonitor::insertIntoPerformenceMonitor()
{
    unsigned long triples[7][3];
    // The position in this list decides which insert argument receives the counts, so it must
    // match the parameter order of insertPerformanceMonitorIntoDB. The reply message uses a
    // different list.
    const Operation order[7] = {Connect, Disconnect, Login, Logout, ConfCreate, ConfDestroy, ConfAdd};
    for (int i = 0; i < 7; ++i) {
        const Counts c = counts(order[i]);
        triples[i][0] = c.failed;
        triples[i][1] = c.passed;
        triples[i][2] = c.totalMs;
    }
    // Measured before m_dbLock is taken, so the two locks are never nested here and a slow insert
    // does not hold up other measurements.
    const float totalCpu = getTotalCPU();
    const float processCpu = getProcCPU();
    const float totalMemory = getTotalMemory();
    const float processMemory = getProcMemory();
    CStdMutexLock hold(m_dbLock);
    m_db.insertPerformanceMonitorIntoDB(triples[0], triples[1], triples[2], triples[3], triples[4], triples[5],
                                        triples[6], totalCpu, processCpu, totalMemory, processMemory);
}

float COMCPerformanceMonitor::getTotalCPU()
{
    CStdMutexLock hold(m_measureLock);
    return measureTotalCPU();
}

float COMCPerformanceMonitor::getTotalMemory()
{
    CStdMutexLock hold(m_measureLock);
    return measureTotalMemory();
}

float COMCPerformanceMonitor::getProcCPU()
{
    CStdMutexLock hold(m_measureLock);
    return measureProcCPU();
}

float COMCPerformanceMonitor::getProcMemory()
{
    CStdMutexLock hold(m_measureLock);
    return measureProcMemory();
}

// The caller must hold m_measureLock, as for the other measure functions. The result covers the
// time since the previous call, whoever made it: differences of 30, 0, 20 busy and 150 idle ticks
// give 50 of 200, or 25 percent.
float COMCPerformanceMonitor::measureTotalCPU()
{
    FILE* file = std::fopen("/proc/stat", "r");
    if (file == nullptr) {
        _log_deb("COMCPerformanceMonitor::getTotalCPU() faild to open file!");
        return 0.0f;
    }
    unsigned long long now[4] = {};
    // The first line of /proc/stat sums all processors, so no division by the processor count is
    // needed. The skipped word is its "cpu" label, and the four numbers are user, nice, system and
    // idle time.
    const int got = std::fscanf(file, "%*s %llu %llu %llu %llu", &now[0], &now[1], &now[2], &now[3]);
    std::fclose(file);
    if (got != 4) return 0.0f;
    uint64_t difference[4];
    for (int i = 0; i < 4; ++i) {
        difference[i] = now[i] - m_cpu[i];
        m_cpu[i] = now[i];
    }
    const uint64_t busy = difference[0] + difference[1] + difference[2];
    const uint64_t total = busy + difference[3];
    // Two calls within the same tick show no difference; returning here avoids a division by zero.
    if (total == 0) return 0.0f;
    return clampPercent(static_cast<double>(busy) * 100.0 / static_cast<double>(total));
}

float COMCPerformanceMonitor::measureTotalMemory()
{
    FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr) {
        _log_deb("COMCPerformanceMonitor::getTotalMemory() faild to open file ");
        return 0.0f;
    }
    unsigned long long totalKb = 0, availableKb = 0, freeKb = 0;
    bool haveAvailable = false;
    char line[256];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemTotal: %llu", &value) == 1) totalKb = value;
        else if (std::sscanf(line, "MemFree: %llu", &value) == 1) freeKb = value;
        else if (std::sscanf(line, "MemAvailable: %llu", &value) == 1) {
            availableKb = value;
            haveAvailable = true;
        }
    }
    std::fclose(file);
    // Kept for measureProcMemory, which needs the total to express the process's size as a
    // percentage.
    m_memTotalKb = totalKb;
    if (totalKb == 0) return 0.0f;
    // Kernels before 3.14 have no MemAvailable; free memory is the nearest figure there.
    const unsigned long long unusedKb = haveAvailable ? availableKb : freeKb;
    // The comparison keeps the unsigned subtraction from wrapping. With 8000000 kB in total and
    // 6000000 kB available, 2000000 kB count as used, or 25 percent.
    const double usedKb = unusedKb < totalKb ? static_cast<double>(totalKb - unusedKb) : 0.0;
    return clampPercent(usedKb * 100.0 / static_cast<double>(totalKb));
}

// Shares the process's ticks over all processors: 400 ticks used during 200 elapsed ticks on 4
// processors is 400 * 100 / (200 * 4) = 50 percent.
float COMCPerformanceMonitor::measureProcCPU()
{
    tms process{};
    const clock_t now = times(&process);
    const clock_t processTicks = process.tms_utime + process.tms_stime;
    const clock_t elapsed = now - m_lastTicks;
    const clock_t used = processTicks - m_lastProcessTicks;
    // Both baselines move together, even when the call then returns 0, so the next call compares
    // matching intervals.
    m_lastTicks = now;
    m_lastProcessTicks = processTicks;
    if (elapsed <= 0) return 0.0f;
    return clampPercent(static_cast<double>(used) * 100.0 /
                        (static_cast<double>(elapsed) * static_cast<double>(m_cpuCount)));
}

float COMCPerformanceMonitor::measureProcMemory()
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/statm", static_cast<int>(m_pid));
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        _log_deb("COMCPerformanceMonitor::getProcMemory() faild to open file !");
        return 0.0f;
    }
    unsigned long long sizePages = 0, residentPages = 0;
    const int got = std::fscanf(file, "%llu %llu", &sizePages, &residentPages);
    std::fclose(file);
    if (got != 2) return 0.0f;
    // Calls the measuring function directly because m_measureLock is already held here. The total
    // is read only if no earlier call has stored it.
    if (m_memTotalKb == 0) measureTotalMemory();
    if (m_memTotalKb == 0) return 0.0f;
    (void)residentPages;
    // The process's size: the first number, in pages.
    const double sizeBytes = static_cast<double>(sizePages) * static_cast<double>(m_pageSize);
    // The total is in kB, hence the 1024: 50000 pages of 4096 bytes against 1000000 kB make 20
    // percent.
    return clampPercent(sizeBytes * 100.0 / (static_cast<double>(m_memTotalKb) * 1024.0));
}

uint32_t COMCPerformanceMonitor::getTimeSinceLastOMCReboot() const
{
    const uint32_t seconds = static_cast<uint32_t>(time(nullptr)) - m_common.serverStartTime;
    TRACE_LOG(56, "COMCPerformanceMonitor::getTimeSinceLastOMCReboot returning: %d", static_cast<int>(seconds));
    // Already in network byte order, so a caller puts it into a message without converting it
    // again.
    return htonl(seconds);
}

// Both buffers must hold kTrafficTextSize bytes. They are left untouched when the file cannot be
// opened or no interface qualifies, so the caller has to initialise them. The texts are the
// kernel's running byte totals, not rates.
void COMCPerformanceMonitor::getBandwidthData(char* received, char* sent)
{
    const InterfaceChoice choice = chooseInterfaces(m_common.confServerData.ownIp);
    FILE* file = std::fopen("/proc/net/dev", "r");
    if (file == nullptr) return;
    InterfaceTraffic owner, withAddress, firstOther;
    char line[512];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        InterfaceTraffic traffic;
        if (!parseTrafficLine(line, traffic)) continue;  // the two heading lines
        if (!choice.owner.empty() && traffic.name == choice.owner) owner = traffic;
        if (!choice.firstWithAddress.empty() && traffic.name == choice.firstWithAddress) withAddress = traffic;
        // The test for "lo" by name still excludes loopback when getifaddrs failed and the set is
        // empty.
        if (firstOther.name.empty() && traffic.name != "lo" && choice.loopbacks.count(traffic.name) == 0)
            firstOther = traffic;
    }
    std::fclose(file);
    // The interface with the server's own address wins, then the first non-loopback one with an
    // IPv4 address, then the first other one in the file.
    const InterfaceTraffic* chosen = !owner.name.empty()         ? &owner
                                     : !withAddress.name.empty() ? &withAddress
                                     : !firstOther.name.empty()  ? &firstOther
                                                                 : nullptr;
    if (chosen == nullptr) return;
    copyText(received, chosen->received);
    copyText(sent, chosen->sent);
}

void COMCPerformanceMonitor::fillOMCPerfomanceMsg(FeldrundPerfomance* reply)
{
    {
        CStdMutexLock hold(m_measureLock);
        if (!m_figuresKept) {
            m_figures[0] = measureTotalCPU();
            m_figures[1] = measureTotalMemory();
            m_figures[2] = measureProcCPU();
            m_figures[3] = measureProcMemory();
            m_figuresKept = true;
        }
        reply->totalCpu = m_figures[0];
        reply->totalMemory = m_figures[1];
        reply->procCpu = m_figures[2];
        reply->procMemory = m_figures[3];
    }
    const Operation order[] = {Connect, Disconnect, Login, UpdateData, ConfCreate, ConfDestroy, ConfAdd, ConfRemove};
    // Runs parallel to the operation list above: entry i of one belongs to entry i of the other,
    // so both must be changed together.
    PerformanceCounterTriple* triples[] = {&reply->connect,    &reply->disconnect,  &reply->login,
                                           &reply->updateData, &reply->confCreate,  &reply->confDestroy,
                                           &reply->confAdd,    &reply->confRemove};
    for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) {
        const Counts c = counts(order[i]);
        const uint32_t words[3] = {htonl(c.failed), htonl(c.passed), htonl(c.totalMs)};
        // Copied as raw bytes, so PerformanceCounterTriple must hold three 32-bit words in the
        // order failed, passed, total milliseconds.
        std::memcpy(triples[i], words, sizeof(words));
    }
}
