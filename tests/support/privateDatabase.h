#pragma once
// A MariaDB of a test's own, for the tests that stop and start their database
// (the throwaway database the other tests share must never stop): made with
// the functions of scripts/lib/mariadb.sh in a fresh folder under the test
// work folder, on a free loopback port, with the schema, the seed and the
// three accounts. The system reaches it through its unix socket (a socket
// path in place of the host). The destructor stops it.
#include <string>

class CCommonData;

namespace testdb {

class PrivateDatabase {
public:
    PrivateDatabase();
    ~PrivateDatabase();
    PrivateDatabase(const PrivateDatabase&) = delete;
    PrivateDatabase& operator=(const PrivateDatabase&) = delete;

    // Made and started; false with the reason in error().
    bool start();
    // Stops the server and waits for its end (the data stay).
    bool stop();
    // Starts it again on the same folder and port.
    bool restart();

    // Runs the bash `script` with the functions of scripts/lib/mariadb.sh,
    // the project as $0, this server's folder as $1 and its port as $2;
    // false with its output in error().
    bool run(const std::string& script);

    // Points the server whose shared data is `common` at this database, as
    // it reaches its own: the socket in place of the host, the wexl account,
    // and the administration account's password.
    void pointServer(CCommonData& common) const;

    const std::string& socket() const { return m_socket; }
    const std::string& wexlPassword() const { return m_wexlPassword; }
    const std::string& adminPassword() const { return m_adminPassword; }
    const std::string& error() const { return m_error; }

private:
    std::string m_root;    // the project
    std::string m_folder;  // the server's folder (data, socket, logs)
    std::string m_socket;
    std::string m_port;
    std::string m_wexlPassword = "OutageWexl1";
    std::string m_adminPassword = "OutageAdmin1";
    std::string m_error;
    bool m_made = false;
};

// A test base whose suite shares one such database, made and started before
// its first test and stopped after its last; started_ false when it did not
// start (the reason in database_->error()).
template <class Base>
class WithPrivateDatabase : public Base {
protected:
    static void SetUpTestSuite()
    {
        database_ = new PrivateDatabase();
        started_ = database_->start();
    }
    static void TearDownTestSuite()
    {
        delete database_;
        database_ = nullptr;
    }

    static inline PrivateDatabase* database_ = nullptr;
    static inline bool started_ = false;
};

}  // namespace testdb
