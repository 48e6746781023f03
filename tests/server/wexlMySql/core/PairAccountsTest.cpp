// Runs inside the first of two network namespaces (scripts/lib/pair.sh): the
// peer's database lets the administration and replication accounts in from
// this server's site address only and only by TLS, and the application
// account from no address of the network at all.
#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdlib>
#include <string>

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// 0 when `user` logs in to the peer's database from the local address
// `source` (by TLS with the pair's certificate authority, or in plain text),
// else the client's error number.
unsigned int loginError(const std::string& source, const char* user, const std::string& password, bool tls)
{
    MYSQL* handle = mysql_init(nullptr);
    unsigned int timeout = 5;
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(handle, MYSQL_OPT_BIND, source.c_str());
    const std::string ca = env("FELDRUND_PAIR_TLS_CA");
    const my_bool on = 1;
    if (tls) {
        mysql_options(handle, MYSQL_OPT_SSL_CA, ca.c_str());
        mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        mysql_options(handle, MYSQL_OPT_SSL_ENFORCE, &on);
    }
    unsigned int error = 0;
    if (mysql_real_connect(handle, env("FELDRUND_PAIR_PEER").c_str(), user, password.c_str(), nullptr, 3306,
                           nullptr, 0) == nullptr)
        error = mysql_errno(handle);
    mysql_close(handle);
    return error;
}

struct LoginCase {
    const char* user;
    const char* passwordVariable;
    bool fromPeer;  // from this server's site address, else from the stranger's
    bool tls;
    bool admitted;
    friend void PrintTo(const LoginCase& c, std::ostream* os)
    {
        *os << c.user << (c.fromPeer ? " from the peer" : " from another address")
            << (c.tls ? " by TLS" : " in plain text");
    }
};
class PairAccounts : public ::testing::TestWithParam<LoginCase> {};

TEST_P(PairAccounts, OnlyThePeersAddressGetsIn)
{
    const LoginCase c = GetParam();
    ASSERT_FALSE(env("FELDRUND_PAIR_STRANGER").empty()) << "run through scripts/lib/pair.sh";
    const std::string source = env(c.fromPeer ? "FELDRUND_PAIR_SELF" : "FELDRUND_PAIR_STRANGER");
    const unsigned int error = loginError(source, c.user, env(c.passwordVariable), c.tls);
    if (c.admitted) {
        EXPECT_EQ(error, 0u);
    } else {
        // 1130: no account for that host; 1045: access denied.
        EXPECT_TRUE(error == 1130 || error == 1045) << "error " << error;
    }
}
INSTANTIATE_TEST_SUITE_P(
    Addresses, PairAccounts,
    ::testing::Values(LoginCase{"wexladmin", "FELDRUND_TEST_ADMIN_PASSWORD", true, true, true},
                      LoginCase{"replicuser", "FELDRUND_TEST_REPLIC_PASSWORD", true, true, true},
                      LoginCase{"wexladmin", "FELDRUND_TEST_ADMIN_PASSWORD", true, false, false},
                      LoginCase{"replicuser", "FELDRUND_TEST_REPLIC_PASSWORD", true, false, false},
                      LoginCase{"wexl", "FELDRUND_TEST_WEXL_PASSWORD", true, true, false},
                      LoginCase{"wexladmin", "FELDRUND_TEST_ADMIN_PASSWORD", false, false, false},
                      LoginCase{"replicuser", "FELDRUND_TEST_REPLIC_PASSWORD", false, false, false},
                      LoginCase{"wexl", "FELDRUND_TEST_WEXL_PASSWORD", false, false, false}));

}  // namespace
