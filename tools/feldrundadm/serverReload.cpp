/*
 * Opens one TCP connection to the server on the loopback address, sends an optional reload and
 * then the mode query, and reads frames until the mode answer or the deadline. Both public
 * functions run through askOnThisHost and differ in whether a reload goes first and in how they
 * read the outcome. The query must follow the reload on the same connection, because its answer is
 * the sign that the reload was dealt with.
 */
#include "serverReload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "clientMessages.h"
#include "msgLogin.h"
#include "protoClient.h"
#include "wexlMsgHeader.h"

namespace {

constexpr uint8_t kMaintenanceGroup = 20;
constexpr uint8_t kModeAnswer = 1;  // 18/1, the answer to the mode query

}  // namespace

namespace {

// Sends `first` (when there is one) and then the mode query to
// 127.0.0.1:`port` and waits up to `timeoutMs` for the mode answer; a
// reload is reported as handled by an active server.
ServerReload askOnThisHost(const protoclient::Bytes* first, uint16_t port, int timeoutMs, int* siteMode)
{
    // The outcome starts as Failed, so the early returns below that set just `why` already report
    // a failure.
    ServerReload result;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.why = std::string("no socket: ") + std::strerror(errno);
        return result;
    }
    protoclient::Connection connection(fd);
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us. On Linux
    // the send timeout bounds connect as well as the sends.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
        // A refused connection means that nothing listens on the port, which callers treat as a
        // state of its own and not as a failure.
        if (errno == ECONNREFUSED) {
            result.outcome = ServerReload::NotRunning;
        } else {
            result.why = "127.0.0.1 port " + std::to_string(port) + ": " + std::strerror(errno);
        }
        return result;
    }
    if ((first != nullptr && !connection.sendFrame(*first)) ||
        !connection.sendFrame(protoclient::modeQuery(MSG_PEER_CONFIG_TOOL))) {
        result.why = "the server closed the connection before it took the request";
        return result;
    }
    // A standby answers the reload with its limited-operation notice first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each wait gets only what is left until the deadline, so other frames cannot prolong it:
        // with 10000 ms and a notice after 4000, the next read has 6000. Nothing left counts as a
        // timeout without reading.
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now())
                                   .count();
        protoclient::Bytes answer;
        const protoclient::ReadResult read =
            left > 0 ? connection.readFrame(answer, static_cast<int>(left)) : protoclient::ReadResult::Timeout;
        if (read == protoclient::ReadResult::Timeout) {
            result.why = "no answer within " + std::to_string(timeoutMs / 1000) + " s";
            return result;
        }
        if (read != protoclient::ReadResult::Frame) {
            result.why = "the server closed the connection without an answer";
            return result;
        }
        const WEXLCHeader header = protoclient::headerOf(answer);
        // The size is checked before the copy below, so a short frame is skipped, never read past
        // its end.
        if (header.groupID != MSG_GROUP_SWITCH || header.MsgID != kModeAnswer ||
            answer.size() < sizeof(WEXLOMCSiteModeMsg))
            continue;
        WEXLOMCSiteModeMsg mode;
        std::memcpy(&mode, answer.data(), sizeof(mode));
        result.serverAddress = mode.serverIp;
        result.outcome = mode.siteMode == 1 ? ServerReload::Reloaded : ServerReload::NotActive;
        // Written only together with an answer; on the other paths the caller's value stays.
        if (siteMode != nullptr) *siteMode = mode.siteMode;
        return result;
    }
}

}  // namespace

ServerReload reloadOnThisHost(uint8_t id, uint16_t port, int timeoutMs)
{
    const protoclient::Bytes reload = protoclient::message(kMaintenanceGroup, id, MSG_PEER_CONFIG_TOOL, MSG_PEER_SERVER);
    return askOnThisHost(&reload, port, timeoutMs, nullptr);
}

RunningRole runningRoleOnThisHost(uint16_t port, int timeoutMs)
{
    // Reloaded and NotActive both mean that an answer came, so they share the last branch; active
    // or standby is then told by `siteMode`, which stays -1 without an answer.
    RunningRole role;
    int siteMode = -1;
    const ServerReload answer = askOnThisHost(nullptr, port, timeoutMs, &siteMode);
    role.why = answer.why;
    role.serverAddress = answer.serverAddress;
    if (answer.outcome == ServerReload::NotRunning) {
        role.state = RunningRole::NotRunning;
    } else if (answer.outcome == ServerReload::Failed) {
        role.state = RunningRole::NoAnswer;
    } else {
        role.state = RunningRole::Answered;
        role.siteMode = siteMode;
    }
    return role;
}
