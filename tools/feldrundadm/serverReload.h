#pragma once
// Asks the server running on this host its role, or to read a table again
// after the tool changed it: the reload message over TCP from this host (the server takes
// reloads from this host only, without a login), followed on the same
// connection by the server-mode query. The server handles one connection's
// messages in order and the reload has no answer, so the mode answer tells
// that the reload was handled, and in which role.
#include <cstdint>
#include <string>

// The port the server listens on (it has no setting for another).
constexpr uint16_t kServerPort = 5062;

struct ServerReload {
    enum Outcome {
        Reloaded,    // an active server handled the reload
        NotActive,   // the server runs as standby (or has no site): it turned the reload away
        NotRunning,  // nothing listens on the port of this host
        Failed,      // reached, but no mode answer: `why` says what happened
    };
    Outcome outcome = Failed;
    uint32_t serverAddress = 0;  // the server's own address (network order) from its answer
    std::string why;
};

// Sends reload message `id` of the maintenance group to 127.0.0.1:`port` and
// waits up to `timeoutMs` for the mode answer.
ServerReload reloadOnThisHost(uint8_t id, uint16_t port = kServerPort, int timeoutMs = 10000);

// The role the server running on this host answers to the mode query (18/1)
// now, asked over TCP from this host as the reload is.
struct RunningRole {
    enum State {
        Answered,    // `siteMode` holds its answer: 1 active, 0 standby
        NotRunning,  // nothing listens on the port of this host
        NoAnswer,    // reached, but no mode answer: `why` says what happened
    };
    State state = NoAnswer;
    int siteMode = -1;
    uint32_t serverAddress = 0;  // network order
    std::string why;
};
RunningRole runningRoleOnThisHost(uint16_t port = kServerPort, int timeoutMs = 5000);
