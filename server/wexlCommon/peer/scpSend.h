#pragma once
// The TCP connect of an SSH session to the peer server and the SCP send of one
// file over a libssh2 session that the caller opened and authenticated
// (blocking or non-blocking). The socket stays the caller's: nothing here
// closes it.
#include <libssh2.h>

#include <cstdio>

// A wait that sees no progress for this long ends the send with an error.
constexpr int kScpWaitMs = 10000;

// Creates a TCP socket into `sock` and connects it to `address` (IPv4, network
// order) on `port` (host order). 0 when connected; -1 (sock -1, errno set) when
// no socket could be made or the connect failed; the failed socket is closed.
int initsocket(int& sock, int port, unsigned long address);

// Waits up to `timeoutMs` for `sock` to become ready in the directions the
// session is blocked on. The result of poll: > 0 ready, 0 timed out, -1 error.
int Waitsocket(int sock, LIBSSH2_SESSION* session, int timeoutMs = kScpWaitMs);

// Sends the open `file` to `remotePath` with the mode bits (& 0777) and size of
// the open file. The number of bytes the last write took (0 for an empty
// file); -1 when no SCP channel opened; else, at the first failed read or
// write, a negative code (LIBSSH2_ERROR_TIMEOUT after `waitMs` without
// progress); -1 as well when the peer's scp ends with an error status (it
// could not write the file). `localPath` only names the file in log lines.
int SCPSend(int sock, LIBSSH2_SESSION* session, const char* remotePath, const char* localPath, FILE* file,
            int waitMs = kScpWaitMs);
