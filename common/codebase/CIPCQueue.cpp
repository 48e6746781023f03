/*
 * Opens a System V message queue by key and puts messages on it for another process to read.
 * Construction runs InitializeQueue, and Send runs it again when the queue has gone, so the queue
 * id can change during an object's life while the key stays the same. Send counts interruptions
 * and re-creations separately, so neither can loop forever.
 */
#include "CIPCQueue.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstring>

#include "Cerror.h"
#include "log.h"

namespace {

// The layout msgsnd expects: a long type first, then the bytes. The length given to msgsnd covers
// text only, not type.
struct QueueMessage {
    long type;
    char text[IPC_QUEUE_MAX_MSG];
};

constexpr int kMaxInterruptedTries = 8;

}  // namespace

CIPCQueue::CIPCQueue(int key, bool removeOnDestruction, bool noWait)
    : m_key(key), m_removeOnDestruction(removeOnDestruction), m_queueId(-1), m_noWait(noWait)
{
    InitializeQueue();
}

CIPCQueue::CIPCQueue(const CIPCQueue& other)
    : m_key(0), m_removeOnDestruction(false), m_queueId(-1), m_noWait(false)
{
    // Copy throws, so construction never completes and the destructor does not run on the
    // half-built object.
    Copy(other);
}

CIPCQueue& CIPCQueue::operator=(const CIPCQueue& other)
{
    if (this != &other) Copy(other);
    return *this;
}

void CIPCQueue::Copy(const CIPCQueue&)
{
    throw Cerror(0, "CIPCQueue::copy() NYI", __FILE__, __LINE__);
}

CIPCQueue::~CIPCQueue()
{
    // IPC_RMID removes the queue for every process using it, along with any messages still unread.
    if (m_removeOnDestruction && msgctl(m_queueId, IPC_RMID, nullptr) != 0 && _log_flag[5])
        _log_deb("%s : %d Error in system call, %s %d", __FILE__, __LINE__, strerror(errno), errno);
}

int CIPCQueue::InitializeQueue()
{
    m_queueId = msgget(m_key, IPC_CREAT | 0666);
    if (m_queueId == -1) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
    msqid_ds state{};
    if (msgctl(m_queueId, IPC_STAT, &state) == -1) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
    return 0;
}

int CIPCQueue::Send(const void* data, unsigned int length)
{
    if (length >= IPC_QUEUE_MAX_MSG) {
        if (_log_flag[8]) _log_deb("IPC Message's too long (%d)", length);
        length = IPC_QUEUE_MAX_MSG;
    }
    QueueMessage message{};
    // msgsnd refuses a type below 1 with EINVAL, which the loop below would take for a vanished
    // queue.
    message.type = 1;
    std::memcpy(message.text, data, length);

    int interrupted = 0;
    int recreated = 0;
    while (msgsnd(m_queueId, &message, length, m_noWait ? IPC_NOWAIT : 0) != 0) {
        const int error = errno;
        // Seven interrupted sends are retried; the eighth falls through to the break. The count
        // covers the whole call and is not reset by a re-creation.
        if (error == EINTR && ++interrupted < kMaxInterruptedTries) continue;
        if ((error == EINVAL || error == EBADF || error == EIDRM) && recreated < IPC_QUEUE_MAX_RECREATIONS) {
            ++recreated;
            if (_log_flag[1])
                _log_critical(__FILE__, __LINE__, "Message queue with key %d has disappeared. Recreating it...", m_key);
            // Stores the new id that the next msgsnd uses. If the queue cannot be created, its
            // Cerror leaves Send.
            InitializeQueue();
            continue;
        }
        // Full queue with no-wait, repeated interruptions, a queue that keeps
        // refusing after re-creation, or any other error: the message is dropped.
        break;
    }
    return 0;
}
