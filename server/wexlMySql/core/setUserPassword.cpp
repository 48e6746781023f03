// feldrund-setpassword USER: gives a seeded system user (the state
// administrator of a new installation) its first password. Reads two lines
// from standard input, never from the command line: the password of the
// database administration account, then the user's new password. A user whose
// password is set already is left as it is.
// Exit status: 0 set or already set, 1 refused (unknown user, bad password),
// 2 failure (key, database).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbSession.h"

namespace {

std::string readLine()
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s USER  (standard input: administration password, new password)\n", argv[0]);
        return 1;
    }
    std::string adminPassword = readLine();
    std::string password = readLine();

    CCommonData common;
    if (!common.secrets.load()) {
        std::fprintf(stderr, "the AES key cannot be derived\n");
        return 2;
    }
    int result = 0;
    try {
        SqlFunctiond db(&common);
        db.OpenDBConnection(wexldb::kDatabaseName, wexldb::kDatabaseHost, wexldb::kAdministrationUser,
                            adminPassword.c_str());
        result = db.setInstallationPassword(argv[1], password.c_str());
    } catch (const Cerror& e) {
        std::fprintf(stderr, "database failure %d: %s\n", e.getCode(), e.getText().c_str());
        result = 2;
    }
    std::fill(adminPassword.begin(), adminPassword.end(), '\0');
    std::fill(password.begin(), password.end(), '\0');
    switch (result) {
    case 0:
        std::fprintf(stderr, "password of %s set\n", argv[1]);
        return 0;
    case 1:
        std::fprintf(stderr, "%s has a password already; left as it is\n", argv[1]);
        return 0;
    case -41:
        std::fprintf(stderr, "no user %s\n", argv[1]);
        return 1;
    case -70:
        std::fprintf(stderr, "the password must have 4 to 15 characters\n");
        return 1;
    default:
        return 2;
    }
}
