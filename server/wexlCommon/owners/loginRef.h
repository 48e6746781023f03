#pragma once
// A login named by what it is: the connection it was made on and the login
// generation the connection's record held then (ClientData::loginGeneration),
// a number taken anew at every login and every end of one and never given
// again. A connection carries logins one after another (a logout and another
// user's login, a second login over a session), so whatever waits for a
// client's answer or notice beyond one message names the login it is for,
// and is delivered only while that same login holds the connection.
#include <cstdint>

#include "connectionRef.h"

struct LoginRef {
    ConnectionRef connection;
    // 0: no login; beside a connection, one of its logins that has ended.
    uint64_t generation = 0;

    bool valid() const { return connection.valid() && generation != 0; }
    // What is left of this login once it has ended: its connection alone.
    LoginRef ended() const { return LoginRef{connection, 0}; }
    friend bool operator==(const LoginRef& a, const LoginRef& b)
    {
        return a.connection == b.connection && a.generation == b.generation;
    }
    friend bool operator!=(const LoginRef& a, const LoginRef& b) { return !(a == b); }
    friend bool operator<(const LoginRef& a, const LoginRef& b)
    {
        return a.connection != b.connection ? a.connection < b.connection : a.generation < b.generation;
    }
};

// Whoever keeps something for logins beyond one message: told of every
// login's end (ClientData::endLogin), it forgets what waits for that login.
class LoginEnds {
public:
    virtual void loginEnded(const LoginRef& login) = 0;

protected:
    ~LoginEnds() = default;
};
