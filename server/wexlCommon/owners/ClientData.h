#pragma once
// One accepted connection in the client map: who is logged in on it, where it
// comes from and which message layouts the peer speaks. Created empty at accept,
// copied out and stored back under the client-map lock.
#include <cstdint>
#include <string>

#include "WEXLUser.h"
#include "loginRef.h"

// A message layout version pair; 1/0 until the peer reports its own.
struct sMsgsVer {
    uint16_t version = 1;
    uint16_t subVersion = 0;
};

class ClientData {
public:
    ClientData() = default;
    ClientData(int sock, uint32_t peerIp) : socket(sock), clientIp(peerIp) {}

    // True when no user is logged in: name "", id 0, type -1.
    bool isEmpty() const;
    // The record holds no login any more: no user, login kind, remote DA
    // session or software-only position. What the login put elsewhere (the
    // senders' sets, its rows, the position's card) is the caller's to end;
    // what waits for the login (a gateway's answer to its order, the
    // progress it follows) is forgotten here, for every way a login ends.
    void endLogin();
    // A login is being recorded on this connection: a login of its own.
    void beginLogin() { loginGeneration = newLoginGeneration(); }
    // The login the record holds now (a connection without one has a
    // generation of its own too, so nothing made for it passes to a login).
    LoginRef login() const { return LoginRef{ConnectionRef{socket, connectionId}, loginGeneration}; }
    // A number never taken before in this process (never 0).
    static uint64_t newLoginGeneration();
    // True when the logged-in user's name equals `name`.
    bool isEqual(const std::string& name) const { return connectedUser.getUserName() == name; }
    const std::string& getUserName() const { return connectedUser.getUserName(); }
    // The user whose session this connection's login opened: its user, or the
    // remote DA it logged in as.
    const std::string& sessionUserName() const
    {
        return connectedUser.getUserName().empty() ? remoteDaUser : connectedUser.getUserName();
    }

    // The user who logged in with a password: the session's rights.
    WEXLUser connectedUser;
    // The dispatcher a workstation card names in its registration: no password
    // was given, so it only attributes rows and alarm texts, never rights.
    WEXLUser reportedUser;
    // The user rows and alarm texts are attributed to: the session's user,
    // else the user a workstation card reported.
    uint32_t attributedUserId() const
    {
        return connectedUser.getUserID() != 0 ? connectedUser.getUserID() : reportedUser.getUserID();
    }
    int socket = -1;
    sMsgsVer ReportMsgVer;
    sMsgsVer DAMsgVer;
    sMsgsVer ACPMsgVer;
    // The source byte of the login this connection made (0 DA, 3 configuration
    // tool, 6 ACP, 7 CSC, 9 software-only position); written only when the
    // server accepts a login, never from a later header. kNoLogin until then.
    static constexpr uint8_t kNoLogin = 0xFF;
    uint8_t loginKind = kNoLogin;
    // The user a remote DA logged in as here: its session's row carries the
    // name, the record no user (empty for every other login).
    std::string remoteDaUser;
    // A dispatcher's login: the PC address it gave, and whether its arrival
    // was an instant-recall recorder's (told to no card). Its end says what
    // its start said.
    uint32_t daPcAddress = 0;
    bool daRecorder = false;
    float clientVersion = 0;    // the version text of the client's login
    uint32_t swOnlyGuMark = 0;  // 1 once a software-only GU has logged in here
    uint16_t swOnlyPositionId = 0;  // the software-only resource id it holds (0: none)
    uint32_t clientIp = 0;      // peer IPv4 address, network byte order
    // Set once the handlers found the connection to come from the peer
    // server's site address: such a connection neither logs in nor registers.
    bool fromPeerServer = false;
    // Set once the other end proved on this connection that it holds the
    // pair's link key (a fresh challenge answered): only then is it the peer.
    bool peerProven = false;
    // The proof this server awaits after answering the connection's
    // challenge, valid for one try (peerChallenged), and the challenge's form
    // (peerproof::Form: 2 seals the link's frames once proven).
    uint8_t peerAwaitedProof[32] = {};
    bool peerChallenged = false;
    uint8_t peerChallengeForm = 0;
    // Set at accept when the connection comes from this host and the kernel
    // names root as the owner of its other end.
    bool localRoot = false;
    // Which accepted connection this is: a descriptor number is reused by
    // later connections, this number never (0: none).
    uint64_t connectionId = 0;
    // Which login of the connection this is: taken anew when the record is
    // made, at every login and at every end of one (logout, a second login,
    // the user's deletion, the connection's loss).
    uint64_t loginGeneration = newLoginGeneration();
    // What is kept for this connection's logins beyond one message (the
    // server's awaited answers), told at each login's end; set at accept.
    LoginEnds* loginEnds = nullptr;
};
