#pragma once
// The server's road in a benchmark process: receive, manager and database
// handler (and, for answers, the transmit thread) on a free loopback port,
// as an active server, on the throwaway MariaDB of scripts/bench.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "COMCPerformanceMonitor.h"
#include "ComcManager.h"
#include "aesHelpers.h"
#include "databaseHandler.h"
#include "protoClient.h"
#include "receiveHandler.h"
#include "testDatabase.h"
#include "transmitHandler.h"

namespace benchroad {

inline uint16_t freePort()
{
    protoclient::Listener probe = protoclient::Listener::listenOn("127.0.0.1", 0);
    return probe.port();
}

// Room for thousands of connections in one process.
inline void raiseFileLimit()
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max < 10000 ? files.rlim_max : 10000;
    setrlimit(RLIMIT_NOFILE, &files);
}

// The installation's key for the encrypted fields of logins (the bench
// daemon's key-material setting holds the same material).
inline void useBuiltInKey(CCommonData& common)
{
    common.secrets.useMaterial(testdb::kKeyMaterial);
}

// The login check runs as the administration account with the vault
// password, which holds at most 15 characters: the account's password cut to
// that, in `common` (shortAdminPassword) and then in the database.
inline std::string shortAdminPassword(CCommonData& common)
{
    const std::string shortPassword = testdb::settings().adminPassword.substr(0, 15);
    shortPassword.copy(common.adminPassword, sizeof(common.adminPassword) - 1);
    return shortPassword;
}
inline void setAdminPassword(mysqlpp::Connection&, const std::string& password)
{
    testdb::setAccountPassword(testdb::settings().socket, "wexladmin", password);
}

class ServerRoad {
public:
    explicit ServerRoad(bool answers)
    {
        m_common.confServerData.databasePassword = testdb::settings().wexlPassword;
        m_common.confServerData.listeningPort = freePort();
        // An active server: a standby would answer every frame with its mode.
        m_common.confServerData.siteMode = 1;
        m_monitor = std::make_unique<COMCPerformanceMonitor>(m_common);
        m_handler = std::make_unique<CdatabaseHandler>(nullptr, nullptr, m_common, *m_monitor);
        m_manager = std::make_unique<ComcManager>(nullptr, m_common, m_transmitSignal);
        if (answers) m_transmit = std::make_unique<CtransmitHandler>(nullptr, m_common, *m_monitor, m_transmitSignal);
        m_receive =
            std::make_unique<CreceiveHandler>(nullptr, m_common, *m_monitor, m_common.confServerData.listeningPort);
        for (int i = 0; i < 200; ++i) {
            protoclient::Connection probe =
                protoclient::Connection::connectTo("127.0.0.1", m_common.confServerData.listeningPort, 100);
            if (probe.open()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ServerRoad()
    {
        m_receive.reset();
        m_manager.reset();
        m_transmit.reset();
        m_handler.reset();
        for (auto& entry : m_common.clientMap) close(entry.first);
        m_common.clientMap.clear();
    }
    ServerRoad(const ServerRoad&) = delete;
    ServerRoad& operator=(const ServerRoad&) = delete;

    uint16_t port() const { return m_common.confServerData.listeningPort; }
    // Messages the handler has served.
    uint64_t frames() const { return m_handler->messagesServed(); }
    // The shared state, for a benchmark that must set keys before it starts.
    CCommonData& common() { return m_common; }
    // The server's descriptor of a client connection, -1 when it is not
    // accepted within five seconds.
    int serverSocketOf(const protoclient::Connection& c)
    {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &length);
        for (int attempt = 0; attempt < 500; ++attempt) {
            {
                CTimedLockGuard guard(m_common.clientMapLock);
                for (auto& entry : m_common.clientMap) {
                    sockaddr_in peer{};
                    socklen_t size = sizeof(peer);
                    if (getpeername(entry.first, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
                        peer.sin_port == local.sin_port)
                        return entry.first;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    CCommonData m_common;
    CMutexedSignal m_transmitSignal;
    std::unique_ptr<COMCPerformanceMonitor> m_monitor;
    std::unique_ptr<CdatabaseHandler> m_handler;
    std::unique_ptr<ComcManager> m_manager;
    std::unique_ptr<CtransmitHandler> m_transmit;
    std::unique_ptr<CreceiveHandler> m_receive;
};

// Runs the registered benchmarks (room for many connections first); false
// when the command line holds what the library does not know.
inline bool runBenchmarks(int argc, char** argv)
{
    raiseFileLimit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

// Runs the registered benchmarks, then prints, per shape ("senders/idle"),
// the server's rate beside the raw baseline's ("server/<shape>" and
// "raw/<shape>" in `rates`) and their ratio.
inline int runAndPrintRatios(int argc, char** argv, const std::map<std::string, double>& rates, const char* what,
                             const char* unit, const char* baseline)
{
    if (!runBenchmarks(argc, argv)) return 1;
    for (const char* shape : {"1/0", "64/0", "1/2000"}) {
        const auto raw = rates.find(std::string("raw/") + shape);
        const auto server = rates.find(std::string("server/") + shape);
        if (raw == rates.end() || server == rates.end() || raw->second <= 0) continue;
        std::printf("%s %-7s server %10.0f %s  %s %10.0f %s  ratio %.3f\n", what, shape, server->second, unit,
                    baseline, raw->second, unit, server->second / raw->second);
    }
    return 0;
}

}  // namespace benchroad
