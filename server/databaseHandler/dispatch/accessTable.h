#pragma once
// The kinds of connection a message may come from, and what a connection is.
// A sender's kind is what the server recorded about its connection (the
// accepted login, the registered card, the peer server's configured address,
// root on this host), never a byte of the message. Who may send each message
// is a column of the message table (messageTable.h).
#include <cstdint>
#include <string>

class CCommonData;
class ClientData;

namespace accesstable {

enum Sender : uint16_t {
    Anyone = 1,
    LoggedInAcp = 2,
    LoggedInConfigTool = 4,
    LoggedInDispatcher = 8,
    LoggedInCsc = 16,
    SwOnlyPosition = 32,  // a software-only gateway position, logged in
    Card = 64,            // a registered gateway card
    PeerServer = 128,     // the other server of the pair: its site address, proven by the link key
    // Loopback or this server's own address, with root (uid 0) owning the
    // other end (ClientData::localRoot); another local account is Anyone.
    ThisHost = 256,
};

constexpr uint16_t Administrators = LoggedInAcp | LoggedInConfigTool;
constexpr uint16_t LoggedInClient = LoggedInAcp | LoggedInConfigTool | LoggedInDispatcher | LoggedInCsc | SwOnlyPosition;
constexpr uint16_t Gateway = Card | SwOnlyPosition;
// An order an administrator gives and a gateway answers.
constexpr uint16_t OrderOrAnswer = Administrators | Card;
// What a message without a row of its own needs.
constexpr uint16_t Default = LoggedInClient | Card;

// The kind a login of this source byte records (ClientData::loginKind).
uint16_t kindOfLogin(uint8_t loginSource);

// Whether a user of (0-based) type `userType` may hold a login of source
// `loginSource`: the dispatch kinds (DA, workstation GU, software-only
// position) only a dispatcher, the administration kinds (ACP, configuration
// tool) only the others, a CSC any user; a kind the server does not know,
// nobody. Asked at the login, and again of every open login when the user's
// type changes.
bool kindFitsUserType(uint8_t loginSource, int userType);

// Every kind the connection holds: Anyone and what it identified itself as;
// for a link that proved the pair's key, PeerServer alone (0 once the peer
// moved to another address). Reads the card table by socket: call on the
// database-handler thread.
uint16_t senderKinds(const ClientData& client, const CCommonData& common);

// The kinds that may send group/message (the message table's column).
uint16_t allowedSenders(uint8_t group, uint8_t message);

inline bool mayAccept(uint8_t group, uint8_t message, uint16_t kinds)
{
    return (allowedSenders(group, message) & kinds) != 0;
}

// "ACP+card" and the like, for log lines.
std::string describe(uint16_t kinds);

}  // namespace accesstable
