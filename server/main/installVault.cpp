// feldrund-installvault [--keep-existing] [--socket PATH]: writes the secrets
// the server reads at start-up, at installation. Reads four or five lines from
// standard input, never from the command line: the application database
// password (for the vault file), then the passwords of the administration
// account "wexladmin", of the replication account "replicuser", of the
// system user "wexl" and, when a fifth line is given, of the system user
// "wexlupload" (for the vault table). The vault file is the stored form
// of the password (secretCipher.h), followed by one zero byte, readable by
// root only, written through a new file renamed over it. A vault row that
// already holds its password in the current form is left as it is.
//   --keep-existing  a vault file or row that exists keeps its password (one
//                    the tool changed since): only a missing one is written
//                    from standard input, and one of the old stored form is
//                    stored again in the current form with its own password
//   --socket PATH    connects as MariaDB's root through that unix socket
//                    (the run command's), not as the administration account
//                    with the password read
// Exit status: 0 written, 2 failure.
#include <openssl/crypto.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The vault file holding `password`, its folders made first.
bool writeVaultFile(CCommonData& common, const std::string& password)
{
    return makeParents(feldrundPath(Cserver::kVaultFile)) && ::writeVaultFile(common.secrets, password);
}

// With --keep-existing: the vault file as it is when it holds a password in
// the current form; one of the old form is written again with its own
// password; a missing one (or one that does not decrypt: the server could not
// start from it) gets `password`.
bool keepVaultFile(CCommonData& common, const std::string& password)
{
    std::string current;
    bool oldForm = false;
    const VaultFileRead read = readVaultFile(common.secrets, current, &oldForm);
    bool ok = true;
    if (read == VaultFileRead::Read && oldForm) {
        ok = writeVaultFile(common, current);
        if (ok) std::printf("vault file moved to the installation's key, its password kept\n");
    } else if (read == VaultFileRead::Undecryptable) {
        std::fprintf(stderr, "the vault file does not decrypt under this installation's key: written again\n");
        ok = writeVaultFile(common, password);
    } else if (read == VaultFileRead::Missing) ok = writeVaultFile(common, password);
    if (!current.empty()) OPENSSL_cleanse(&current[0], current.size());
    return ok;
}

// A row is written only when it holds another password or is of the old form:
// run again with the same secrets, the installer writes nothing, and so
// nothing replicates to the peer's database. The passwords are compared in
// clear (every write of one password gives another stored form).
int storeVaultPassword(SqlFunctiond& db, const char* user, int type, const std::string& password)
{
    return db.vaultPasswordCurrent(user, type, password) ? 0 : db.SetVaultPassword(user, type, password.c_str());
}

// With --keep-existing: a row that exists keeps its password (stored again
// in the current form when it is of the old one); a missing row, or one that
// does not decrypt, gets `password`.
int keepVaultPassword(SqlFunctiond& db, const char* user, int type, const std::string& password)
{
    char current[64] = {};
    const int read = db.GetVaultPassword(user, type, current);
    int result = 0;
    if (read == 0) {
        const bool moved = !db.vaultPasswordCurrent(user, type, current);
        result = moved ? db.SetVaultPassword(user, type, current) : 0;
        if (moved && result == 0) std::printf("vault row %s moved to the installation's key, its password kept\n", user);
    } else {
        result = db.SetVaultPassword(user, type, password.c_str());
    }
    OPENSSL_cleanse(current, sizeof(current));
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    bool keep = false;
    std::string socket;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep-existing") keep = true;
        else if (arg == "--socket" && i + 1 < argc) socket = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--keep-existing] [--socket PATH]  (standard input: four or five passwords)\n",
                         argv[0]);
            return 2;
        }
    }
    std::string databasePassword = readLine();
    std::string adminPassword = readLine();
    std::string replicationPassword = readLine();
    std::string systemPassword = readLine();
    std::string uploadPassword = readLine();

    CCommonData common;
    if (!common.secrets.load()) {
        std::fprintf(stderr, "the AES key cannot be derived\n");
        return 2;
    }
    int status = 0;
    if (!(keep ? keepVaultFile(common, databasePassword) : writeVaultFile(common, databasePassword))) {
        std::fprintf(stderr, "the vault file cannot be written: %s\n", strerror(errno));
        status = 2;
    }
    const auto store = keep ? keepVaultPassword : storeVaultPassword;
    try {
        SqlFunctiond db(&common);
        if (socket.empty())
            db.OpenDBConnection(wexldb::kDatabaseName, wexldb::kDatabaseHost, wexldb::kAdministrationUser,
                                adminPassword.c_str());
        else
            db.OpenDBConnection(wexldb::kDatabaseName, socket.c_str(), "root", "");
        if (store(db, "wexladmin", 1, adminPassword) != 0 || store(db, "replicuser", 1, replicationPassword) != 0 ||
            store(db, "wexl", 2, systemPassword) != 0 ||
            (!uploadPassword.empty() && store(db, "wexlupload", 2, uploadPassword) != 0)) {
            std::fprintf(stderr, "the vault table cannot be written\n");
            status = 2;
        }
    } catch (const Cerror& e) {
        std::fprintf(stderr, "database failure %d: %s\n", e.getCode(), e.getText().c_str());
        status = 2;
    }
    for (std::string* secret :
         {&databasePassword, &adminPassword, &replicationPassword, &systemPassword, &uploadPassword})
        std::fill(secret->begin(), secret->end(), '\0');
    return status;
}
