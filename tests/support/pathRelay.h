#pragma once
// A relay on the path between the two hosts of a pair, for tests of the
// servers' link: it runs in the network namespace of the router between them
// (a process living there names it) and takes every TCP connection to port
// 5062 of either host transparently: policy routing delivers those packets to
// it, it accepts them as addressed to the real host (IP_TRANSPARENT) and
// connects onward from the real client's address, so that each server sees
// the other's address as before. Frame by frame (two-byte length, then the
// message) it passes what it reads, or, as told, writes in a frame of its
// own, flips bits of the mode answers, drops or holds back a frame, and
// keeps what the opening end of each link sent, to send it again on a
// connection of its own. The first two frames each way of a connection are
// its opening (the link's proof) and always pass unchanged.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pathrelay {

using Bytes = std::vector<uint8_t>;

class Relay {
public:
    // `middle`: a process in the router's network namespace; `devices`: the
    // router's interfaces towards the two hosts.
    Relay(pid_t middle, std::vector<std::string> devices);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Takes port 5062 of both hosts from now on (connections open before
    // break: their packets reach no socket here). False with `why` on failure.
    bool start(std::string* why);
    // Gives the port back (the rules go) and closes every connection.
    void stop();

    // Every frame passes as it came (the state after start).
    void forward();
    // `message` (a whole message, without length) written once into every
    // link past its opening, from the opening end towards the other.
    void inject(const Bytes& message);
    // While on, every answer to the mode query past a link's opening (a frame
    // of `answerLength` bytes from the accepting end) gets its mode byte
    // flipped on the way.
    void rewriteModeAnswers(bool on, size_t answerLength);
    // The next frame past the opening of the link from `from` to `to`
    // (network order), from its opening end, is dropped.
    void dropNext(uint32_t from, uint32_t to);
    // The next such frame is held back and sent after the one that follows
    // it on its link.
    void holdNext(uint32_t from, uint32_t to);
    // True while a frame is held back.
    bool holding() const { return m_holding.load(); }

    // What the opening end of the newest link from `from` to `to` (network
    // order) sent, from its first byte; empty when there was none.
    Bytes recorded(uint32_t from, uint32_t to) const;
    // Connects from `from` to port 5062 of `to` (through the router, as that
    // host), writes `bytes`, and returns the frames read back within `ms`.
    std::vector<Bytes> replay(uint32_t from, uint32_t to, const Bytes& bytes, int ms) const;

    // Connections taken since start.
    unsigned links() const { return m_links.load(); }
    // Frames changed so far: written in, flipped, dropped, moved.
    unsigned tampered() const { return m_tampered.load(); }

private:
    struct Stream {
        int from = -1, to = -1;
        Bytes pending;         // bytes read but not yet a whole frame
        unsigned frames = 0;   // whole frames passed so far
        bool opener = false;   // from the link's opening end
        Bytes held;            // a frame held back (with its length)
    };
    struct Link {
        uint32_t client = 0, server = 0;
        Stream up, down;  // opener -> acceptor, acceptor -> opener
        size_t record = 0;  // its entry of m_records: what `up` carried
        bool closed = false;
    };

    bool rules(bool add, std::string* why);
    void loop();
    void takeConnection();
    // Reads what is there on `s`; false when the link is to end.
    bool pump(Link& link, Stream& s);
    bool writeFrame(int fd, const Bytes& frame);
    void closeLink(Link& link);
    void wake();

    pid_t m_middle;
    std::vector<std::string> m_devices;
    int m_netns = -1;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_running{false};

    mutable std::mutex m_lock;  // the orders below and the links' records
    std::vector<Link*> m_linksOpen;
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, Bytes>> m_records;
    std::vector<Bytes> m_toInject;
    bool m_rewrite = false;
    size_t m_answerLength = 0;
    bool m_dropNext = false;
    bool m_holdNext = false;
    std::pair<uint32_t, uint32_t> m_target{0, 0};  // the link of dropNext and holdNext
    std::atomic<bool> m_holding{false};
    std::atomic<unsigned> m_links{0};
    std::atomic<unsigned> m_tampered{0};
};

}  // namespace pathrelay
