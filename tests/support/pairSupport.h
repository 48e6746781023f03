#pragma once
// What the tests of the redundant pair share (they run inside the first of
// the two network namespaces that scripts/lib/pair.sh makes): the settings
// it passes, the peer's namespace, the administration password the server
// reads from its vault, and the active system-parameters version that names
// both servers.
#include <mysql++/mysql++.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

class SqlFunctiond;

namespace pairsupport {

// The administration password as the vault gives it: at most 15 characters.
constexpr const char* kAdminPassword = "pair-Adm1n-pw";

// An environment variable, "" when unset.
std::string env(const char* name);

// The namespace pair.sh made beside this one ("fr-a-N" -> "fr-b-N"); "" when
// not run through it.
std::string peerNamespace();

// Runs `work` on a thread inside the peer's namespace: sockets it makes stay
// there.
void inPeerNamespace(const std::function<void()>& work);

// Copies the pair's certificate authority of pair.sh (FELDRUND_PAIR_TLS_CA)
// and the link key derived from it (FELDRUND_PAIR_LINK_KEY) under the file
// root `root`, where the server and the tool read them (as scripts/run leaves
// them); false when there is none to copy.
bool installPairCa(const std::string& root);

// A new certificate authority of no pair: `folder`/ca.pem and its key; the
// certificate's path, "" when openssl failed.
std::string makeStrangerCa(const std::string& folder);

// Sets the administration password of this side's database to kAdminPassword
// once per test program (not replicated).
class AdminPassword : public ::testing::Environment {
public:
    void SetUp() override;
};

// Stops and forgets replication and makes the database writable.
void resetReplication(mysqlpp::Connection& admin);
// The replica's source host, "" when none.
std::string masterHost(mysqlpp::Connection& admin);

// Version 1 active, with one system site, its SIP timers, five session types
// and the two server sites: `self` main and `peer` secondary.
void storeActiveVersion(SqlFunctiond& database, mysqlpp::Connection& admin, const std::string& self,
                        const std::string& peer);

}  // namespace pairsupport
