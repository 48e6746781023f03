#pragma once
// The pair's key in root's authorized_keys: the peer server's server and tool
// log in here as root with it, so its line lets in that key from the peer's
// site address only and for commands and file transfer only ("restrict":
// no forwarding, no terminal). Without a peer there is no line.
#include <string>

// The pair key's line for `peer` (a dotted IPv4 address); "" for none.
// `publicKey` is the key file's text ("ssh-ed25519 AAAA… comment").
std::string pairKeyLine(const std::string& publicKey, const std::string& peer);

// Rewrites `keysFile` so that its one line with the pair key's comment is
// pairKeyLine(…) of the installed public key (the file root's), or is gone
// for no peer; other lines stay. Written beside it and renamed over it, mode
// 0600. Where no key is installed in the file root nothing is changed. ""
// when done (or nothing changed), else why not.
std::string authorizePairKey(const std::string& peer, const std::string& keysFile);

// Root's authorized_keys (its home's .ssh folder); FELDRUND_AUTHORIZED_KEYS
// names another file (the test run's own, so that no test changes the
// machine's).
std::string rootAuthorizedKeys();
