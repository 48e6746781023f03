#pragma once
// The server's settings inside the shared state: built-in values at build, then
// set by start-up, the limits load and each data load. Written before the threads
// start or by the loading thread, read by all.
#include <atomic>
#include <cstdint>
#include <string>

class CconfServerData {
public:
    uint32_t numberOfDatabaseHandlers = 1;
    uint32_t numberOfReceiveHandlers = 1;
    uint32_t logLevelVal = 16;           // debug log level given to set_log_level
    uint16_t listeningPort = 5062;
    std::string databaseName = "wexl";
    std::string databaseAddress = "127.0.0.1";
    // Network byte order; written by each data load while the receive thread
    // reads it at every accept.
    std::atomic<uint32_t> ownIp{0};
    uint16_t databasePort = 5063;        // not used to connect
    // The port the client library connects to (MYSQL_TCP_PORT, else 3306), for the start line.
    std::string databasePortText = "3306";
    std::string databaseUser = "wexl";
    std::string databasePassword;
    uint32_t dbLogLevelVal = 11;         // task log level given to set_task_log_level
    std::string serverVersion = "4.8";
    std::string activeSwVersion;
    std::string activeDaSwVersion;
    // 1 active, 0 standby, 2 no server site with this address; written by the
    // supervisor (load and redundancy link) while the handler threads read it.
    std::atomic<uint8_t> siteMode{0};
    uint32_t switchTime = 0;             // Unix seconds, network byte order
    uint8_t previousSiteMode = 0;
    uint16_t audioKeyId = 0;             // network byte order
    // The 32-bit value messages carry beside the server's own fields (the
    // site-mode message at 20, chat and software-only replies at 8); nothing
    // sets it yet, so it stays all ones. Written to the wire as it stands.
    uint32_t serverValue = 0xFFFFFFFFu;
    std::string DBVersion;
    // Keep-alive of the link to the peer server (wexl_config): a partition
    // closes the link after idle + interval * count seconds, so that the
    // supervisor reconnects and the pair settles again.
    int linkKeepAliveIdle = 5;
    int linkKeepAliveInterval = 2;
    int linkKeepAliveCount = 3;
    // Unwritten output one connection may have before it is closed as a
    // peer that does not read, in kB.
    std::atomic<uint32_t> maxQueuedOutputKb{4096};
    // Connections the receive thread holds (set at start from the descriptor
    // limit and the environment; 0: derived from the limit when the thread
    // starts): in all, from one peer address, and the last slots of the total
    // that only an address holding almost none may take. A connection that
    // has neither logged in nor registered after loginTimeoutSeconds is closed.
    std::atomic<uint32_t> maxConnections{0};
    std::atomic<uint32_t> maxConnectionsPerAddress{0};
    std::atomic<uint32_t> connectionReserve{0};
    std::atomic<int> loginTimeoutSeconds{60};
};
