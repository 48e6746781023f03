#include "dbSession.h"

#include <arpa/inet.h>
#include <dbdriver.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "environment.h"

namespace wexldb {

namespace {

// MySQL++ keeps the client library's handle private and frees it only for a
// connected session, but a failed connect leaves it initialised with memory of
// its own. An explicit instantiation may name a private member, so this is the
// one well-formed way to reach the handle and close it.
template <typename Tag, typename Tag::type Member>
struct ExposeMember {
    friend typename Tag::type memberOf(Tag) { return Member; }
};
struct DriverHandle {
    using type = MYSQL mysqlpp::DBDriver::*;
    friend type memberOf(DriverHandle);
};
template struct ExposeMember<DriverHandle, &mysqlpp::DBDriver::mysql_>;

void releaseFailedConnect(mysqlpp::Connection& connection)
{
    mysqlpp::DBDriver* driver = connection.driver();
    if (driver == nullptr || connection.connected()) return;
    mysql_close(&(driver->*memberOf(DriverHandle())));
}

// TLS required, the server's certificate checked against `ca` and against
// the host connected to (libmariadb fails the connect otherwise: it never
// falls back to plain text).
class PeerTlsOption : public mysqlpp::Option {
public:
    explicit PeerTlsOption(std::string ca) : m_ca(std::move(ca)) {}
    Error set(mysqlpp::DBDriver* driver) override
    {
        const my_bool on = 1;
        if (!driver->set_option(MYSQL_OPT_SSL_CA, m_ca.c_str()) ||
            !driver->set_option(MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) ||
            !driver->set_option(MYSQL_OPT_SSL_ENFORCE, &on))
            return err_api_reject;
        return err_NONE;
    }

private:
    std::string m_ca;
};

bool regularFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

}  // namespace

bool isLocalHost(const std::string& host)
{
    // A path is a unix socket (MySQL++ takes one in place of the host).
    if (host.empty() || host.front() == '/' || host == "localhost" || host == "::1") return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

void prepareConnection(mysqlpp::Connection& connection, const std::string& host)
{
    connection.set_option(new mysqlpp::SetCharsetNameOption(kCharacterSet));
    if (isLocalHost(host)) return;
    const std::string ca = feldrundPath(kPairCaFile);
    if (!regularFile(ca)) {
        const std::string why = "the pair's certificate authority " + ca +
                                " is missing (scripts/run makes it): no connection to " + host + " without TLS";
        throw mysqlpp::ConnectionFailed(why.c_str());
    }
    connection.set_option(new PeerTlsOption(ca));
}

void pinSession(mysqlpp::Connection& connection)
{
    mysqlpp::Query query = connection.query();
    query.exec(kSessionSqlMode);
    query.exec(kSessionTimeZone);
}

void connectPinned(mysqlpp::Connection& connection, const std::string& database, const std::string& host,
                   const std::string& user, const std::string& password, unsigned int port)
{
    prepareConnection(connection, host);
    // Without the release every failed attempt (each retry during an outage)
    // would keep the handle's memory for good.
    bool connected = false;
    try {
        connected = connection.connect(database.empty() ? nullptr : database.c_str(), host.c_str(), user.c_str(),
                                       password.c_str(), port);
    } catch (...) {
        releaseFailedConnect(connection);
        throw;
    }
    if (!connected) {
        releaseFailedConnect(connection);
        return;
    }
    pinSession(connection);
}

std::string replicaCaFile(mysqlpp::Connection& connection)
{
    mysqlpp::Query query = connection.query("select @@global.ssl_ca");
    const mysqlpp::StoreQueryResult rows = query.store();
    if (rows.empty() || rows[0][0].is_null()) return std::string();
    return std::string(rows[0][0].data(), rows[0][0].length());
}

void appendReplicaTls(mysqlpp::Query& change, const std::string& ca)
{
    change << ", master_ssl=1, master_ssl_ca=" << mysqlpp::quote << ca << ", master_ssl_verify_server_cert=1";
}

namespace {
constexpr const char* kOwnSessionTables[] = {"omc_registration",        "sms_credits",
                                             "wexl_active_connections", "wexl_conference",
                                             "active_pstn_connection",  "soft_phone_connections"};
}  // namespace

std::string ownSessionFilter()
{
    std::string list;
    for (const char* table : kOwnSessionTables) list += std::string(list.empty() ? "" : ",") + "wexl." + table;
    return list;
}

std::vector<std::string> sortedList(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::sort(items.begin(), items.end());
    return items;
}

bool filtersOwnSessions(const std::string& shown)
{
    return sortedList(shown) == sortedList(ownSessionFilter());
}

}  // namespace wexldb
