#pragma once
// A test's way to end a worker thread by an exception at a known point, as a
// fault would end it, so that what the supervisor's replacement takes over
// can be checked. Nothing happens unless a test arms a site: the server
// itself never does, and an unarmed site costs one atomic load.
#include <stdexcept>

namespace threadfault {

enum class Site : unsigned {
    // A database handler about to serve a message it took (the message is
    // the one that threw).
    HandlerMessage,
    // A database handler about to handle a lost connection it took.
    HandlerLoss,
    // The transmit thread after routing what was handed over in a turn,
    // before writing any of it.
    TransmitTurn,
    kCount
};

// What an armed site throws.
struct Injected : std::runtime_error {
    Injected() : std::runtime_error("a fault injected for a test") {}
};

// Makes the (skip + 1)th pass of `site` from now throw Injected, once.
void arm(Site site, unsigned skip = 0);
// Takes an armed site back (a test's clean-up).
void disarm(Site site);
// Called where the site is; throws when its armed pass has come.
void pass(Site site);

}  // namespace threadfault
