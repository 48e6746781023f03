// feldrund-installvault: writes the secrets the server reads at start-up, at
// installation. Reads four lines from standard input, never from the command
// line: the application database password (for the vault file), then the
// passwords of the administration account "wexladmin", of the replication
// account "replicuser" and of the system user "wexl" (for the vault table,
// written as the administration account). The vault file is the stored form of
// the password (secretCipher.h), followed by one zero byte, readable by root
// only. A vault row that already holds its password in the current form is
// left as it is.
// Exit status: 0 written, 2 failure.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "vaultFile.h"
#include "dbSession.h"
#include "environment.h"
#include "server.h"

namespace {

std::string readLine()
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Creates every missing folder of `path`'s parent.
bool makeParents(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool writeVaultFile(CCommonData& common, const std::string& password)
{
    std::string content;
    if (!vaultFileBytes(common.secrets, password, content)) return false;

    const std::string path = feldrundPath(Cserver::kVaultFile);
    if (!makeParents(path)) return false;
    const mode_t previous = umask(077);
    FILE* file = fopen(path.c_str(), "wb");
    umask(previous);
    if (file == nullptr) return false;
    const bool written = fwrite(content.data(), 1, content.size(), file) == content.size();
    return fclose(file) == 0 && written;
}

// A row is written only when it holds another password or is of the old form:
// run again with the same secrets, the installer writes nothing, and so
// nothing replicates to the peer's database. The passwords are compared in
// clear (every write of one password gives another stored form).
int storeVaultPassword(SqlFunctiond& db, const char* user, int type, const std::string& password)
{
    return db.vaultPasswordCurrent(user, type, password) ? 0 : db.SetVaultPassword(user, type, password.c_str());
}

}  // namespace

int main()
{
    std::string databasePassword = readLine();
    std::string adminPassword = readLine();
    std::string replicationPassword = readLine();
    std::string systemPassword = readLine();

    CCommonData common;
    if (!common.secrets.load()) {
        std::fprintf(stderr, "the AES key cannot be derived\n");
        return 2;
    }
    int status = 0;
    if (!writeVaultFile(common, databasePassword)) {
        std::fprintf(stderr, "the vault file cannot be written: %s\n", strerror(errno));
        status = 2;
    }
    try {
        SqlFunctiond db(&common);
        db.OpenDBConnection(wexldb::kDatabaseName, wexldb::kDatabaseHost, wexldb::kAdministrationUser,
                            adminPassword.c_str());
        if (storeVaultPassword(db, "wexladmin", 1, adminPassword) != 0 ||
            storeVaultPassword(db, "replicuser", 1, replicationPassword) != 0 ||
            storeVaultPassword(db, "wexl", 2, systemPassword) != 0) {
            std::fprintf(stderr, "the vault table cannot be written\n");
            status = 2;
        }
    } catch (const Cerror& e) {
        std::fprintf(stderr, "database failure %d: %s\n", e.getCode(), e.getText().c_str());
        status = 2;
    }
    for (std::string* secret : {&databasePassword, &adminPassword, &replicationPassword, &systemPassword})
        std::fill(secret->begin(), secret->end(), '\0');
    return status;
}
