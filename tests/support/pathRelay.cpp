/*
 * Relays TCP connections between two hosts from inside the router's namespace, and alters chosen
 * frames on the way. start() opens the listening socket, installs the routing rules and starts a
 * thread running loop(), which alone accepts connections, moves frames and deletes links. Test
 * threads leave orders under m_lock (inject, dropNext, holdNext, rewriteModeAnswers), and pump()
 * or loop() picks them up. Each connection becomes a Link of two Streams, one for each direction,
 * cut into frames so that an order hits a whole message. stop() ends the thread before it removes
 * the rules and closes the descriptors they depended on.
 */
#include "pathRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "childProcess.h"

namespace pathrelay {
namespace {

constexpr uint16_t kPort = 5062;
constexpr unsigned kOpeningFrames = 2;
// The limit is tested before a read is appended, so a record can pass it by up to one read: at
// most 262143 + 16384 bytes.
constexpr size_t kRecordLimit = 256 * 1024;
constexpr int kModeAt = 13;  // the mode byte of an 18/1 answer

// Runs `work` on a thread of its own inside the network namespace `ns`.
bool inNamespace(int ns, const std::function<void()>& work)
{
    bool entered = false;
    std::thread inside([&] {
        if (setns(ns, CLONE_NEWNET) != 0) return;
        entered = true;
        work();
    });
    inside.join();
    return entered;
}

int transparentSocket()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // Lets the socket bind to an address that is not the router's own, which both the listener and
    // the onward connection of connectAs() need.
    setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    return fd;
}

// A connection from `from` (any port) to `to`:5062, made in the namespace of
// the calling thread; -1 when it did not connect within three seconds.
int connectAs(uint32_t from, uint32_t to)
{
    const int fd = transparentSocket();
    if (fd < 0) return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = from;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kPort);
    target.sin_addr.s_addr = to;
    const timeval limit{3, 0};
    // On Linux the send timeout bounds connect() too. It stays on the socket, so a later send that
    // blocks for three seconds makes writeAll() give up.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

Bytes framed(const Bytes& message)
{
    // The length is two bytes, high byte first, and does not count itself: a message of 300 bytes
    // begins 0x01 0x2c. The message must be no longer than 65535 bytes.
    Bytes out{static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size() & 0xff)};
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

}  // namespace

Relay::Relay(pid_t middle, std::vector<std::string> devices) : m_middle(middle), m_devices(std::move(devices)) {}

Relay::~Relay()
{
    stop();
}

bool Relay::rules(bool add, std::string* why)
{
    std::vector<std::vector<std::string>> commands;
    const std::string verb = add ? "add" : "del";
    // Both directions have to be caught: "dport" takes what a client sends to port 5062, "sport"
    // takes the server's replies, which are addressed to the real client and would otherwise be
    // routed past the relay. Two devices give four rules.
    for (const std::string& device : m_devices)
        for (const char* which : {"dport", "sport"})
            commands.push_back({"ip", "rule", verb, "iif", device, "ipproto", "tcp", which, std::to_string(kPort),
                                "lookup", "100"});
    // Table 100 declares every address local, so the packets the rules select are delivered to a
    // socket here instead of being forwarded.
    commands.push_back({"ip", "route", verb, "local", "0.0.0.0/0", "dev", "lo", "table", "100"});
    bool all = true;
    std::string failed;
    const bool entered = inNamespace(m_netns, [&] {
        // A failure does not end the loop, so a removal still tries the remaining commands; the
        // last failure is the one reported.
        for (const auto& command : commands)
            if (testproc::runToEnd(command, "/dev/null") != 0) {
                all = false;
                failed = command[1] + " " + command[2] + " " + command[4];
            }
    });
    if (why != nullptr && (!entered || !all))
        *why = entered ? "the router refused: " + failed : "the router's namespace could not be entered";
    return entered && all;
}

bool Relay::start(std::string* why)
{
    const std::string path = "/proc/" + std::to_string(m_middle) + "/ns/net";
    m_netns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_netns < 0) {
        *why = "no router namespace at " + path;
        return false;
    }
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = "no pipe";
        return false;
    }
    // A socket belongs to the namespace it was made in, whichever thread uses it later, so the
    // short-lived thread can make the listener for the relay's thread.
    inNamespace(m_netns, [&] {
        m_listener = transparentSocket();
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(kPort);
        if (m_listener >= 0 && (bind(m_listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
                                listen(m_listener, 64) != 0)) {
            close(m_listener);
            m_listener = -1;
        }
    });
    if (m_listener < 0) {
        *why = "the relay cannot listen on port 5062 of the router";
        return false;
    }
    if (!rules(true, why)) return false;
    // Set before the thread starts, because loop() ends as soon as it reads false.
    m_running = true;
    // The thread stays in the router's namespace for its whole life, since connectAs() makes its
    // sockets in the namespace of the calling thread.
    m_thread = std::thread([this] {
        if (setns(m_netns, CLONE_NEWNET) == 0) loop();
    });
    return true;
}

void Relay::stop()
{
    // The exchange lets one call alone do the shutdown, so the destructor may follow an explicit
    // stop(). The order matters: the thread is joined before its descriptors close, and the rules
    // go while m_netns is still open, because rules() enters the namespace through it.
    if (m_running.exchange(false)) {
        wake();
        if (m_thread.joinable()) m_thread.join();
        rules(false, nullptr);
    }
    if (m_listener >= 0) close(m_listener);
    m_listener = -1;
    for (int& fd : m_wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (m_netns >= 0) close(m_netns);
    m_netns = -1;
}

void Relay::wake()
{
    if (m_wake[1] >= 0) {
        const char x = 'x';
        (void)!write(m_wake[1], &x, 1);
    }
}

void Relay::forward()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Orders not yet carried out are cancelled. A frame already held back is not released here; it
    // still waits for the next frame on its link.
    m_toInject.clear();
    m_rewrite = false;
    m_dropNext = false;
    m_holdNext = false;
}

void Relay::inject(const Bytes& message)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_toInject.push_back(framed(message));
    }
    // Without this the relay's thread could sit in poll() for up to 200 ms before it saw the
    // message.
    wake();
}

void Relay::rewriteModeAnswers(bool on, size_t answerLength)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_rewrite = on;
    m_answerLength = answerLength;
}

void Relay::dropNext(uint32_t from, uint32_t to)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_dropNext = true;
    // One target serves both dropNext and holdNext: a later call of either also moves an order of
    // the other that is still waiting.
    m_target = {from, to};
}

void Relay::holdNext(uint32_t from, uint32_t to)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_holdNext = true;
    m_target = {from, to};
}

Bytes Relay::recorded(uint32_t from, uint32_t to) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Records are appended in the order of connection, so the search from the end finds the newest
    // link.
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it)
        if (it->first.first == from && it->first.second == to) return it->second;
    return {};
}

std::vector<Bytes> Relay::replay(uint32_t from, uint32_t to, const Bytes& bytes, int ms) const
{
    std::vector<Bytes> got;
    inNamespace(m_netns, [&] {
        const int fd = connectAs(from, to);
        if (fd < 0) return;
        writeAll(fd, bytes.data(), bytes.size());
        Bytes pending;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check, which ends the
            // loop.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buffer[8192];
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            pending.insert(pending.end(), buffer, buffer + n);
            // One read may bring several frames or part of one. The frames handed back are without
            // their length bytes; an incomplete one at the end is left out.
            while (pending.size() >= 2) {
                const size_t length = static_cast<size_t>(pending[0]) << 8 | pending[1];
                if (pending.size() < 2 + length) break;
                got.emplace_back(pending.begin() + 2, pending.begin() + 2 + static_cast<std::ptrdiff_t>(length));
                pending.erase(pending.begin(), pending.begin() + 2 + static_cast<std::ptrdiff_t>(length));
            }
        }
        close(fd);
    });
    return got;
}

void Relay::takeConnection()
{
    sockaddr_in client{}, target{};
    socklen_t size = sizeof(client);
    const int in = accept4(m_listener, reinterpret_cast<sockaddr*>(&client), &size, SOCK_CLOEXEC);
    if (in < 0) return;
    size = sizeof(target);
    // On a transparently accepted connection the local address is the one the client dialled,
    // which tells the relay which host to connect to.
    getsockname(in, reinterpret_cast<sockaddr*>(&target), &size);
    const int out = connectAs(client.sin_addr.s_addr, target.sin_addr.s_addr);
    if (out < 0) {
        close(in);
        return;
    }
    for (int fd : {in, out}) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, sizeof(on));
    }
    auto* link = new Link;
    link->client = client.sin_addr.s_addr;
    link->server = target.sin_addr.s_addr;
    link->up.from = in;
    link->up.to = out;
    link->up.opener = true;
    link->down.from = out;
    link->down.to = in;
    std::lock_guard<std::mutex> hold(m_lock);
    m_linksOpen.push_back(link);
    // An index rather than a pointer, because m_records may move its entries as it grows; entries
    // are never removed, so the index stays right.
    link->record = m_records.size();
    m_records.push_back({{link->client, link->server}, {}});
    ++m_links;
}

bool Relay::writeFrame(int fd, const Bytes& frame)
{
    return writeAll(fd, frame.data(), frame.size());
}

bool Relay::pump(Link& link, Stream& s)
{
    uint8_t buffer[16384];
    const ssize_t n = recv(s.from, buffer, sizeof(buffer), MSG_DONTWAIT);
    // Nothing to read after all is no reason to end the link; an end of stream or another error
    // is.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    s.pending.insert(s.pending.end(), buffer, buffer + n);
    // Recorded as read, before any dropping or reordering and with the opening included, so that
    // replay() can send exactly what the opener sent.
    if (s.opener) {
        std::lock_guard<std::mutex> hold(m_lock);
        Bytes& record = m_records[link.record].second;
        if (record.size() < kRecordLimit) record.insert(record.end(), buffer, buffer + n);
    }
    while (s.pending.size() >= 2) {
        const size_t length = static_cast<size_t>(s.pending[0]) << 8 | s.pending[1];
        // With 00 03 a b c 00 pending, the first five bytes leave as a frame and the last 00 waits
        // for the next read.
        if (s.pending.size() < 2 + length) break;
        Bytes frame(s.pending.begin(), s.pending.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        s.pending.erase(s.pending.begin(), s.pending.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        // Judged before the count goes up: frames 0 and 1 are the opening, and frame 2 is the
        // first that an order can touch.
        const bool opening = s.frames < kOpeningFrames;
        ++s.frames;
        bool drop = false, hold = false, flip = false;
        if (!opening) {
            std::lock_guard<std::mutex> orders(m_lock);
            const bool target = link.client == m_target.first && link.server == m_target.second;
            if (s.opener && target && m_dropNext) {
                m_dropNext = false;
                drop = true;
            } else if (s.opener && target && m_holdNext && s.held.empty()) {
                m_holdNext = false;
                hold = true;
            }
            // The answer is recognised by its length alone, so any other frame of that length from
            // the accepting end is flipped too.
            flip = !s.opener && m_rewrite && length == m_answerLength;
        }
        if (drop) {
            ++m_tampered;
            continue;
        }
        if (hold) {
            s.held = std::move(frame);
            m_holding = true;
            continue;
        }
        if (flip) {
            // The 2 skips the length bytes, so index 15 of the frame is changed; an answer length
            // below 14 would put that outside the frame.
            frame[2 + kModeAt] ^= 0x01;
            ++m_tampered;
        }
        if (!writeFrame(s.to, frame)) return false;
        // With A held and B arriving, B has just been written and A follows, which counts as one
        // change. While A is held no second frame of this stream can be.
        if (!s.held.empty()) {
            // The held frame goes after the one that followed it.
            if (!writeFrame(s.to, s.held)) return false;
            s.held.clear();
            m_holding = false;
            ++m_tampered;
        }
    }
    return true;
}

void Relay::closeLink(Link& link)
{
    if (link.closed) return;
    link.closed = true;
    // Each socket is the `from` of one stream and the `to` of the other, so closing both `from`
    // ends closes each exactly once.
    close(link.up.from);
    close(link.down.from);
}

void Relay::loop()
{
    while (m_running) {
        std::vector<Link*> links;
        std::vector<Bytes> injected;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // The swap empties the list, so a message is offered in one round only: a link still
            // in its opening then does not get it later.
            injected.swap(m_toInject);
            links = m_linksOpen;
        }
        for (Link* link : links)
            if (!link->closed && link->up.frames >= kOpeningFrames)
                for (const Bytes& frame : injected) {
                    if (!writeFrame(link->up.to, frame)) closeLink(*link);
                    ++m_tampered;
                }
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (Link* link : links) {
            if (link->closed) continue;
            fds.push_back({link->up.from, POLLIN, 0});
            fds.push_back({link->down.from, POLLIN, 0});
        }
        // The timeout bounds how long a change of m_running can go unnoticed. Links closed above
        // are then removed in a later round.
        if (poll(fds.data(), fds.size(), 200) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(m_wake[0], drain, sizeof(drain)) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) takeConnection();
        // The first two entries are the pipe and the listener; after them come two for each open
        // link, in the order of `links`. A connection taken just now is not in `links`, so the
        // positions still match.
        size_t at = 2;
        for (Link* link : links) {
            if (link->closed) continue;
            const short up = fds[at++].revents, down = fds[at++].revents;
            if ((up & (POLLIN | POLLHUP | POLLERR)) && !pump(*link, link->up)) closeLink(*link);
            if (!link->closed && (down & (POLLIN | POLLHUP | POLLERR)) && !pump(*link, link->down))
                closeLink(*link);
        }
        // Links are deleted only here and at the end of loop(), after the round's last use of its
        // copied pointers.
        std::lock_guard<std::mutex> hold(m_lock);
        m_linksOpen.erase(std::remove_if(m_linksOpen.begin(), m_linksOpen.end(),
                                         [](Link* l) {
                                             if (!l->closed) return false;
                                             delete l;
                                             return true;
                                         }),
                          m_linksOpen.end());
    }
    std::lock_guard<std::mutex> hold(m_lock);
    for (Link* link : m_linksOpen) {
        closeLink(*link);
        delete link;
    }
    m_linksOpen.clear();
}

}  // namespace pathrelay
