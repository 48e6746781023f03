#pragma once
// The sending end of a System V message queue named by a numeric key. It
// creates the queue if needed, sends messages of up to 1024 bytes (type 1),
// re-creates the queue when it was removed under it, and can remove it when
// destroyed. It cannot be copied.
#include <vector>

constexpr unsigned int IPC_QUEUE_MAX_MSG = 1024;
// A send re-creates a vanished queue at most this often before it gives up.
constexpr int IPC_QUEUE_MAX_RECREATIONS = 3;

class CIPCQueue {
public:
    // Stores the settings and creates or opens the queue; throws Cerror (errno)
    // when msgget or msgctl fails.
    CIPCQueue(int key, bool removeOnDestruction, bool noWait);
    // Copying throws Cerror "CIPCQueue::copy() NYI"; assigning an object to
    // itself does nothing.
    CIPCQueue(const CIPCQueue& other);
    CIPCQueue& operator=(const CIPCQueue& other);
    ~CIPCQueue();

    void Copy(const CIPCQueue& other);
    int InitializeQueue();

    // Sends `length` bytes, at most 1024 (a longer message is cut). Returns 0
    // whatever happens: a send that fails is dropped.
    int Send(const void* data, unsigned int length);
    int Send(const std::vector<char>&) { return -1; }
    int Recv(std::vector<char>&) { return -1; }

    int queueId() const { return m_queueId; }

private:
    int m_key;
    bool m_removeOnDestruction;
    int m_queueId;
    bool m_noWait;
};
