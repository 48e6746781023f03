#pragma once
// A network namespace of a test's own, holding nothing but a loopback
// interface that is up. A program that binds fixed ports (the daemon's 5062)
// runs there beside a running installation without touching it. The object
// keeps a descriptor of the namespace, which lives as long as that descriptor
// or a process inside it. Making one needs CAP_SYS_ADMIN (root).
#include <functional>
#include <string>

class NetNamespace {
public:
    NetNamespace() = default;
    ~NetNamespace();
    NetNamespace(NetNamespace&& other) noexcept;
    NetNamespace& operator=(NetNamespace&& other) noexcept;
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // A new namespace with `lo` up; not valid() on failure, with the reason in `why`.
    static NetNamespace create(std::string& why);

    bool valid() const { return m_fd >= 0; }
    // The namespace descriptor (close-on-exec), for setns(fd, CLONE_NEWNET),
    // e.g. in a forked child before exec.
    int fd() const { return m_fd; }

    // Runs `work` on a thread of its own that has entered the namespace, and
    // waits for it. Sockets made there belong to the namespace and stay usable
    // from any thread afterwards. False when the namespace could not be entered.
    bool run(const std::function<void()>& work) const;

private:
    explicit NetNamespace(int fd) : m_fd(fd) {}

    int m_fd = -1;
};
