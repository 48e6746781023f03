#pragma once
// Keeps the failures of one kind of send from flooding the log: per receiver,
// the first failure is logged at once, later ones only counted until a
// minute has passed since the receiver's last line; the next failure after
// that is logged with the count of the failures since that line. Not shared:
// its owner locks.
#include <cstddef>
#include <string>
#include <unordered_map>

class CsendFailureLines {
public:
    static constexpr long long kIntervalMs = 60000;

    // Notes one failure of `receiver` at monotonic time `nowMs`. True when a
    // line is due: `failures` is then how many failed since the last line,
    // this one included.
    bool note(const std::string& receiver, long long nowMs, unsigned& failures);
    // Forgets every receiver (their sessions were replaced).
    void clear() { m_receivers.clear(); }

private:
    struct Receiver {
        long long lastLineMs = 0;
        unsigned failures = 0;  // since the last line
        bool logged = false;
    };
    std::unordered_map<std::string, Receiver> m_receivers;
};
