/*
 * Turns two polled readings, the request on the database handler and the free bytes of each
 * watched file system, into log lines when they change. Each check compares a fresh reading with
 * what it last reported, so running it on every pass repeats nothing. A file system running low
 * also goes to the alarm callback, and the last function sends such a text as an SNMP
 * notification.
 */
#include "supervisorWatch.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "CCommonData.h"
#include "log.h"
#include "serverRole.h"
#include "sharedHelpers.h"

namespace {

std::string clockText(time_t when)
{
    tm parts{};
    localtime_r(&when, &parts);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

void ChandlerWatch::check(long long nowMs)
{
    const ChandlerActivity::Request now = m_activity.current();
    // A different number means the reported request ended between two checks, even if the handler
    // is busy again. Clearing the mark first lets the same call report its successor below.
    if (m_reported != 0 && (!now.busy || now.number != m_reported)) {
        // A successor's start stands in for the unseen end: held from 1000 ms, next request from
        // 9000 ms, checked at 9500 ms, gives 8.0 s.
        _log_deb("database handler: the request group %u msg %u from %s socket %d that held it since %s ended "
                 "after %.1f s",
                 m_held.group, m_held.id, dottedAddress(m_held.peerIp).c_str(), m_held.socket,
                 clockText(m_held.since).c_str(),
                 static_cast<double>((now.busy ? now.sinceMs : nowMs) - m_held.sinceMs) / 1000.0);
        m_reported = 0;
    }
    if (m_reported == 0 && now.busy && nowMs - now.sinceMs >= m_heldMs) {
        m_held = now;
        m_reported = now.number;
        _log_critical(__FILE__, __LINE__,
                      "database handler: held for %.1f s by the request group %u msg %u from %s socket %d since %s "
                      "(a lock wait, a full disk or a hung database); every other request waits",
                      static_cast<double>(nowMs - now.sinceMs) / 1000.0, now.group, now.id,
                      dottedAddress(now.peerIp).c_str(), now.socket, clockText(now.since).c_str());
    }
}

void CdiskSpaceWatch::check()
{
    for (size_t i = 0; i < m_places.size(); ++i) {
        const Place& place = m_places[i];
        struct statvfs fs {};
        const int read = place.fd >= 0 ? fstatvfs(place.fd, &fs) : statvfs(place.path.c_str(), &fs);
        // The low mark also stays as it was, so a failed read neither ends nor repeats a report.
        if (read != 0) continue;  // a folder that is not there yet has nothing to fill
        // For example, 25600 blocks of 4096 bytes are 104857600 bytes, shown as 100 MiB.
        const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
        const std::string shown = place.path.empty() ? place.what : place.what + " " + place.path;
        const double freeMb = static_cast<double>(free) / 1048576.0;
        const double minimumMb = static_cast<double>(m_minimum) / 1048576.0;
        if (!m_low[i] && free < m_minimum) {
            m_low[i] = true;
            char text[256];
            snprintf(text, sizeof(text), "the file system of %s has %.0f MiB free, below %.0f MiB", shown.c_str(),
                     freeMb, minimumMb);
            _log_critical(__FILE__, __LINE__,
                          "%s: when it is full the database stops writing and the server stops answering", text);
            // Calling an empty std::function would throw, so the alarm is optional.
            if (m_alarm) m_alarm(kAlarmCode, text);
        } else if (m_low[i] && free >= m_minimum) {
            m_low[i] = false;
            _log_deb("the file system of %s has %.0f MiB free again (at least %.0f MiB)", shown.c_str(), freeMb,
                     minimumMb);
        }
    }
}

void sendSpaceAlarm(CCommonData& common, int code, const std::string& text)
{
    if (common.snmpHandler.isTrapSinksEmpty()) return;
    // The length is bounded by the array, in case the name fills it without a terminating zero.
    const std::string area(common.stateData.stateName,
                           strnlen(common.stateData.stateName, sizeof(common.stateData.stateName)));
    common.snmpHandler.sendNotification(code, "Error", "OMC", "N/A", 0, "0", GetTheTime(), text.c_str(), area.c_str());
}
