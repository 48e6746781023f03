#pragma once
// Free functions for IPv4 sockets on plain descriptors: set-up (keep-alive,
// address reuse, buffer sizes, blocking mode, bound sockets) and whole-buffer
// transfers with bounded retries and time-outs. Functions that wait in select()
// accept descriptors up to 10239.
#include <netinet/in.h>
#include <sys/socket.h>

// SO_REUSEADDR and SO_KEEPALIVE; `announce` logs the call (log level 8),
// which a caller that retries every few seconds leaves off. 0, or -1.
int InitTcpKeepAliveOption(int sock, bool announce = true);
// Keep-alive timers of one connection: the first probe after `idleSeconds`
// without traffic, then one every `intervalSeconds`; `count` unanswered probes
// end the connection (ETIMEDOUT). Unacknowledged data ends it after the same
// time. 0, or -1 when a setsockopt fails.
int SetTcpKeepAliveTimers(int sock, int idleSeconds, int intervalSeconds, int count);
int SetBuffersSize(int sock, int receiveSize, int sendSize);
int GetBuffersSize(int sock, int* receiveSize, int* sendSize);
// Address in network byte order, port in host byte order.
void InitSockaddrIn(sockaddr_in* address, unsigned int ip, unsigned short port);
// Dotted address text; the port is stored as given (already in network order).
void InitSockaddrIn(sockaddr_in* address, const char* ip, unsigned short port);
int GetBindedSocket(int type, unsigned int ip, unsigned short port, bool reuse, int receiveSize, int sendSize,
                    bool keepOnBufferError);
// Dotted address text; the port is taken in network byte order.
int GetBindedSocket(int type, const char* ip, unsigned short port, bool reuse, int receiveSize, int sendSize,
                    bool keepOnBufferError);
int DisconnectUDPSocket(int& sock);
int GetPendingDataSize(int sock);
bool GetBlockingMode(int sock, bool blocking);
int SetBlockingMode(int sock, bool nonBlocking);
unsigned int NormalizeIP(unsigned int ip);

bool recv_count(int sock, void* buffer, unsigned int length, int flags);
bool send_count_new(int sock, const void* buffer, unsigned int length, int flags, int maxRetries,
                    unsigned long pauseMicroseconds);
bool send_count_old(int sock, const void* buffer, unsigned int length, int flags, unsigned long timeoutSeconds,
                    sockaddr* destination, unsigned int destinationLength);
// recv's result; 2 on time-out; 1 when select fails.
int recv_nonb(int sock, void* buffer, unsigned int length, int flags, int timeoutSeconds);
// recvfrom's result; throws Cerror on time-out and on a failed recvfrom; -1 when select fails.
int recvfrom_nonb(int sock, void* buffer, unsigned int length, int flags, sockaddr* source, int* sourceLength,
                  int timeoutSeconds);
