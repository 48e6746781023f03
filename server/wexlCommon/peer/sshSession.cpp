/*
 * Opens an SSH session to the peer, runs commands on it and sends files through SCPSend. open goes
 * through connect, handshake, host key check and login in that order, and a failure at any of them
 * closes what was opened and throws a Cerror. The session is non-blocking, so the libssh2 calls
 * that talk to the peer are repeated by untilDone, with a bounded wait between tries. run and
 * sendFile need a session that open has set up: without one, run throws and sendFile returns
 * false.
 */
#include "sshSession.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Cerror.h"
#include "environment.h"

namespace {

constexpr size_t kReadChunk = 16384;

// Repeats a libssh2 call while it would block, waiting on the socket in
// between. Its last result, or LIBSSH2_ERROR_TIMEOUT when a wait ran out.
template <typename Step>
long untilDone(int sock, LIBSSH2_SESSION* session, Step step)
{
    // After a would-block answer libssh2 expects the same call with the same arguments, so a step
    // must be repeatable as it stands. Each would-block starts a fresh wait of kScpWaitMs: the
    // limit is on silence, not on the whole call, and a slow peer that keeps answering is not cut
    // off.
    for (;;) {
        const long rc = step();
        if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
        int ready;
        do {
            ready = Waitsocket(sock, session);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return LIBSSH2_ERROR_TIMEOUT;
    }
}

// The text belongs to the session, hence the copy. Callers fetch it before close(), which frees
// the session.
std::string lastError(LIBSSH2_SESSION* session)
{
    char* text = nullptr;
    libssh2_session_last_error(session, &text, nullptr, 0);
    return text == nullptr ? std::string() : std::string(text);
}

[[noreturn]] void fail(const std::string& text, int code = 0)
{
    throw Cerror(code, text, __FILE__, __LINE__);
}

std::string base64(const unsigned char* data, size_t length)
{
    // Three bytes give 24 bits, written as four digits of 6 bits. A last group that is short gives
    // one digit more than it has bytes: the single byte 77 ("M") splits into 19 and 16, "TQ", and
    // paddedBase64 makes that "TQ==". A 32-byte hash gives 43 digits.
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        unsigned value = data[i] << 16;
        if (i + 1 < length) value |= data[i + 1] << 8;
        if (i + 2 < length) value |= data[i + 2];
        out += kDigits[(value >> 18) & 63];
        out += kDigits[(value >> 12) & 63];
        if (i + 1 < length) out += kDigits[(value >> 6) & 63];
        if (i + 2 < length) out += kDigits[value & 63];
    }
    return out;  // unpadded, as OpenSSH prints fingerprints
}

// The key type as a known-hosts line names it.
const char* keyTypeName(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
    default: return "unknown";
    }
}

// Standard base64 with padding, as a known-hosts line holds a key.
std::string paddedBase64(const unsigned char* data, size_t length)
{
    std::string out = base64(data, length);
    while (out.size() % 4 != 0) out += '=';
    return out;
}

// As initsocket, but the connect gives up after `timeoutMs` (errno ETIMEDOUT).
int connectWithin(int& sock, int port, uint32_t address, int timeoutMs)
{
    // Non-blocking from the start, so that connect returns at once with EINPROGRESS and the poll
    // below sets the time limit.
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = address;
    int rc = connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
    int error = rc == 0 ? 0 : errno;
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd entry{sock, POLLOUT, 0};
        do {
            rc = poll(&entry, 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        // A writable socket tells just that the connect has ended, well or badly; SO_ERROR holds
        // the outcome, 0 when it is connected.
        socklen_t size = sizeof(error);
        if (rc == 0)
            error = ETIMEDOUT;
        else if (rc < 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
    }
    if (error != 0) {
        ::close(sock);
        sock = -1;
        // Closing the socket may change errno, so the saved reason is put back for the caller's
        // message.
        errno = error;
        return -1;
    }
    // The session waits on the socket itself, as with initsocket's.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

}  // namespace

// Inside single quotes the shell expands nothing, so just the quote itself needs care: it ends the
// quoted part, adds an escaped quote and starts a new part. The text it's becomes 'it'\''s', and
// an empty text becomes '', still one argument.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

SshSession::~SshSession()
{
    close();
}

// May be called at any stage and more than once, since each part is tested and then reset. The
// session goes before the descriptor because freeing it may still use the socket.
void SshSession::close()
{
    if (session_ != nullptr) {
        // A peer that stopped answering must not hold the free.
        if (sock_ >= 0) shutdown(sock_, SHUT_RDWR);
        libssh2_session_free(session_);
        session_ = nullptr;
    }
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
}

void SshSession::open(const std::string& address, int port)
{
    // Opening again drops an earlier session first, so neither it nor its socket leaks.
    close();
    static std::once_flag initialised;
    static int initResult = 0;
    // Runs once per process, even when several threads open sessions together. The result is kept,
    // so after a failed start each later open fails with the same code.
    std::call_once(initialised, [] { initResult = libssh2_init(0); });
    if (initResult != 0) fail("libssh2 initialization failed ", initResult);

    in_addr peer{};
    // Takes a numeric IPv4 address; no host name is looked up.
    if (inet_pton(AF_INET, address.c_str(), &peer) != 1) fail("failed to connect! (not an IPv4 address: " + address + ")");
    const int connected = connectTimeoutMs_ > 0 ? connectWithin(sock_, port, peer.s_addr, connectTimeoutMs_)
                                                : initsocket(sock_, port, peer.s_addr);
    if (connected != 0) fail("failed to connect! (" + address + ")", errno);

    session_ = libssh2_session_init();
    if (session_ == nullptr) {
        close();
        fail("failed to create an SSH session");
    }
    // The known-hosts file holds the peer's ed25519 key: ask for that kind
    // (libssh2 would otherwise take the peer's ECDSA key and find it unknown).
    if (libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, "ssh-ed25519") != 0) {
        // Composed before close(), because lastError reads from the session that close() frees.
        const std::string text = "failed to ask for the peer's ed25519 host key: " + lastError(session_);
        close();
        fail(text);
    }
    // From here on calls answer LIBSSH2_ERROR_EAGAIN instead of waiting inside libssh2, which is
    // what lets untilDone limit the wait.
    libssh2_session_set_blocking(session_, 0);
    long rc = untilDone(sock_, session_, [&] { return libssh2_session_handshake(session_, sock_); });
    if (rc != 0) {
        const std::string text = "Failure establishing SSH session: " + lastError(session_);
        close();
        fail(text, static_cast<int>(rc));
    }
    // The host key is checked before the login below, so the key pair is not used towards a host
    // that is not recorded. checkHostKey throws with the session still open, so it is closed here
    // and the error passed on.
    try {
        checkHostKey(address, port);
    } catch (...) {
        close();
        throw;
    }

    // The key pair only: no other method is ever offered to the peer.
    const std::string publicKey = feldrundPath(kSshPublicKeyFile);
    const std::string privateKey = feldrundPath(kSshPrivateKeyFile);
    const std::string user = kSshUser;
    rc = untilDone(sock_, session_, [&] {
        return libssh2_userauth_publickey_fromfile_ex(session_, user.c_str(), static_cast<unsigned>(user.size()),
                                                      publicKey.c_str(), privateKey.c_str(), "");
    });
    if (rc != 0) {
        close();
        fail("\tAuthentication by public key failed (" + user + " with " + privateKey + ")", static_cast<int>(rc));
    }
}

// Returns normally for one result, a recorded key that matches; each other outcome throws. It
// leaves the session open, and open does the closing.
void SshSession::checkHostKey(const std::string& address, int port)
{
    size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session_, &keyLength, &keyType);
    if (key == nullptr) fail("the peer showed no host key");
    const unsigned char* hash =
        reinterpret_cast<const unsigned char*>(libssh2_hostkey_hash(session_, LIBSSH2_HOSTKEY_HASH_SHA256));
    // The fingerprint serves the messages alone. The decision below compares the whole key, so a
    // missing hash does not change it.
    const std::string fingerprint = hash == nullptr ? std::string("unknown") : "SHA256:" + base64(hash, 32);

    LIBSSH2_KNOWNHOSTS* known = libssh2_knownhost_init(session_);
    if (known == nullptr) fail("the known hosts cannot be read");
    const std::string path = feldrundPath(kSshKnownHostsFile);
    // A missing file holds no host; one that exists must read.
    struct stat st;
    // The call returns the number of hosts read, so an empty file gives 0 and passes; a negative
    // value is an error. With no host read, the check below ends in NOTFOUND and the peer is
    // refused.
    if (stat(path.c_str(), &st) == 0 && libssh2_knownhost_readfile(known, path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
        libssh2_knownhost_free(known);
        fail("the known hosts file " + path + " cannot be read");
    }
    // Describes the arguments of the check: the address is plain text, not hashed, and the key is
    // in binary form, not base64.
    const int typeMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
    const int check = libssh2_knownhost_checkp(known, address.c_str(), port, key, keyLength, typeMask, nullptr);
    libssh2_knownhost_free(known);
    if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) return;
    // Nothing is trusted on first use: the operator compares the fingerprint
    // with the host's own key and adds the line.
    const std::string host = port == kSshPort ? address : "[" + address + "]:" + std::to_string(port);
    // Built in the form of a known-hosts line (host, key type, padded base64 key), so that the
    // operator can paste it unchanged.
    const std::string line = host + " " + keyTypeName(keyType) + " " +
                             paddedBase64(reinterpret_cast<const unsigned char*>(key), keyLength);
    const std::string howToAdd = "; when " + fingerprint +
                                 " is the fingerprint of that host's own key (ssh-keygen -lf "
                                 "/etc/ssh/ssh_host_ed25519_key.pub there), add this line to " +
                                 path + ": " + line;
    // A changed key gets its own message, because the old line has to be removed before the new
    // one is added.
    if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
        fail("the host key of " + address + " (" + fingerprint + ") differs from the one recorded in " + path +
             ": refused. If that host's key was replaced, remove its old line (ssh-keygen -R " + host + " -f " +
             path + ")" + howToAdd);
    if (check != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) fail("the host key of " + address + " cannot be checked: refused");
    fail("the host key of " + address + " (" + fingerprint + ") is not in " + path + ": refused" + howToAdd);
}

// Returns the command's exit status, so a command that fails by itself does not throw; trouble
// with the session or channel does. Output is appended, and whatever `output` held before stays in
// front.
int SshSession::run(const std::string& command, std::string& output)
{
    if (session_ == nullptr) fail("no SSH session");
    LIBSSH2_CHANNEL* channel = nullptr;
    // Opening a channel answers with a pointer, not an error code, so untilDone does not fit and
    // the retry is written out here.
    for (;;) {
        channel = libssh2_channel_open_ex(session_, "session", sizeof("session") - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                          LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
        if (channel != nullptr) break;
        if (libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN ||
            Waitsocket(sock_, session_) <= 0)
            fail("Error: no channel for a command: " + lastError(session_));
    }
    // Only standard output is collected: a command's error text must not fill
    // the window and stall it.
    libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    // Ends a failed command: frees the channel unless the peer has gone silent, then throws. Since
    // fail does not return, the code after a call to give runs just when that step succeeded.
    auto give = [&](const std::string& text, long code) {
        // The channel goes with the session when the peer stopped answering.
        if (code != LIBSSH2_ERROR_TIMEOUT) untilDone(sock_, session_, [&] { return libssh2_channel_free(channel); });
        fail(text, static_cast<int>(code));
    };
    long rc = untilDone(sock_, session_, [&] {
        return libssh2_channel_process_startup(channel, "exec", sizeof("exec") - 1, command.c_str(),
                                               static_cast<unsigned>(command.size()));
    });
    if (rc != 0) give("Error: the command could not be started", rc);

    std::vector<char> buffer(kReadChunk);
    for (;;) {
        rc = untilDone(sock_, session_, [&] { return libssh2_channel_read_ex(channel, 0, buffer.data(), buffer.size()); });
        if (rc > 0) {
            output.append(buffer.data(), static_cast<size_t>(rc));
            continue;
        }
        // Zero means the end of the output here; "nothing yet" comes back as LIBSSH2_ERROR_EAGAIN
        // and is waited out in untilDone.
        if (rc == 0) break;
        give("Error: reading the output of a command failed", rc);
    }
    rc = untilDone(sock_, session_, [&] { return libssh2_channel_close(channel); });
    // The exit status is sent by the peer before it closes the channel, so it is read once the
    // close has been seen.
    if (rc == 0) rc = untilDone(sock_, session_, [&] { return libssh2_channel_wait_closed(channel); });
    if (rc != 0) give("Error: the end of a command was not seen", rc);
    const int status = libssh2_channel_get_exit_status(channel);
    // The result is ignored: the status is already in hand, and a failed free does not change how
    // the command ended.
    untilDone(sock_, session_, [&] { return libssh2_channel_free(channel); });
    return status;
}

bool SshSession::sendFile(const std::string& localPath, const std::string& remotePath)
{
    if (session_ == nullptr) return false;
    // Not following a link, not waiting on a FIFO: what is sent is the
    // regular file that stands at the path when it is opened.
    const int fd = ::open(localPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The overload repeats the check on the open descriptor, so a FIFO or device that could be
    // opened is still turned down there.
    const bool sent = sendFile(fd, localPath, remotePath);
    ::close(fd);
    return sent;
}

bool SshSession::sendFile(int fd, const std::string& name, const std::string& remotePath)
{
    if (session_ == nullptr || fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // fclose also closes the descriptor under the stream, so the stream gets a duplicate and `fd`
    // stays open for the caller.
    const int own = dup(fd);
    if (own < 0) return false;
    FILE* file = fdopen(own, "rb");
    if (file == nullptr) {
        ::close(own);
        return false;
    }
    // The duplicate shares its position with `fd`, so the file is rewound to be sent whole even if
    // the caller has read from it. The caller's position moves as well.
    const int rc = fseeko(file, 0, SEEK_SET) == 0
                       ? SCPSend(sock_, session_, remotePath.c_str(), name.c_str(), file)
                       : -1;
    fclose(file);
    // SCPSend gives the size of its last write, not a total: with blocks of 1024 a file of 1025
    // bytes ends with 1, and an empty file gives 0. Zero is therefore a success, and just negative
    // values are failures.
    return rc >= 0;
}
