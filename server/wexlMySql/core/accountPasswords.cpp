/*
 * Hands out copies of the database passwords the server holds in memory and replaces one after the
 * database has refused it. Account passwords sit in fixed arrays of the shared data and are
 * renewed from a vault row over a session; the application password is a string in the settings,
 * renewed from the vault file, which needs no session. Both renewals report true only when the
 * store gave a password other than the refused one, so a retry has something new to try. One lock
 * covers the reads and writes of held passwords here.
 */
#include "accountPasswords.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "dbSession.h"
#include "log.h"
#include "vaultFile.h"

namespace accountpw {

namespace {

// One lock for the held passwords of every shared-data object of the
// process (the server has one; tests make several).
std::mutex& passwordLock()
{
    static std::mutex lock;
    return lock;
}

constexpr int kAccountRow = 1;  // the vault rows of database accounts

char* slotOf(CCommonData& common, Account account)
{
    return account == Account::Administration ? common.adminPassword : common.replicationPassword;
}
const char* slotOf(const CCommonData& common, Account account)
{
    return account == Account::Administration ? common.adminPassword : common.replicationPassword;
}
constexpr size_t kSlotSize = sizeof(CCommonData::adminPassword);
// Reads and writes use kSlotSize for either array, so a shorter one would be overrun.
static_assert(sizeof(CCommonData::replicationPassword) == kSlotSize, "one slot size");

void wipe(std::string& text)
{
    // clear() alone would leave the old characters in the buffer, and a plain memset may be
    // optimised away.
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

void sayTaken(const char* user, const char* store)
{
    _log_deb("the database refused the password the server held for %s: the new one in the %s (set by feldrundadm "
             "db_pass_update) is taken from now on",
             user, store);
}

}  // namespace

const char* userOf(Account account)
{
    return account == Account::Administration ? wexldb::kAdministrationUser : wexldb::kReplicationUser;
}

std::string held(const CCommonData& common, Account account)
{
    std::lock_guard<std::mutex> guard(passwordLock());
    const char* slot = slotOf(common, account);
    // The bounded length keeps the read inside the array even if no terminator is found.
    return std::string(slot, strnlen(slot, kSlotSize));
}

std::string heldApplication(const CconfServerData& settings)
{
    std::lock_guard<std::mutex> guard(passwordLock());
    return settings.databasePassword;
}

void hold(CCommonData& common, Account account, const std::string& password)
{
    std::lock_guard<std::mutex> guard(passwordLock());
    char* slot = slotOf(common, account);
    // Zeroing the whole slot also supplies the terminator, as at most kSlotSize - 1 bytes are
    // copied and a longer password is cut. With 8 characters replacing 12, bytes 8 to 11 stay
    // zero.
    OPENSSL_cleanse(slot, kSlotSize);
    std::memcpy(slot, password.data(), std::min(password.size(), kSlotSize - 1));
}

bool takeVaultRow(CCommonData& common, SqlFunctiond& session, Account account, const std::string& refused)
{
    char stored[kSlotSize] = {};
    const bool read = session.GetVaultPassword(userOf(account), kAccountRow, stored) == 0;
    std::string value(stored, strnlen(stored, sizeof(stored)));
    OPENSSL_cleanse(stored, sizeof(stored));
    const bool changed = read && !value.empty() && value != refused;
    // hold() takes the lock itself, and the mutex is not recursive, so it must not be held here.
    if (changed) hold(common, account, value);
    wipe(value);
    if (changed) sayTaken(userOf(account), "vault");
    return changed;
}

bool takeVaultFile(const SecretKeys& keys, CconfServerData& settings, const std::string& refused)
{
    std::string value;
    const bool read = keys.ready() && readVaultFile(keys, value) == VaultFileRead::Read;
    const bool changed = read && !value.empty() && value != refused;
    if (changed) {
        std::lock_guard<std::mutex> guard(passwordLock());
        // Wiped before assigning, since the assignment may move to a new buffer and free the old
        // one uncleared.
        wipe(settings.databasePassword);
        settings.databasePassword = value;
    }
    wipe(value);
    if (changed) sayTaken(settings.databaseUser.c_str(), "vault file");
    return changed;
}

void openApplicationSession(SqlFunctiond& database, CconfServerData& settings)
{
    std::string password = heldApplication(settings);
    try {
        database.OpenDBConnection(settings.databaseName.c_str(), settings.databaseAddress.c_str(),
                                  settings.databaseUser.c_str(), password.c_str());
        wipe(password);
        return;
    } catch (const Cerror& e) {
        const CCommonData* common = database.commonData();
        // The password just tried must stay intact until takeVaultFile has compared it.
        const bool retry = refusedAccess(e) && common != nullptr && takeVaultFile(common->secrets, settings, password);
        wipe(password);
        if (!retry) throw;
    }
    // Fetches the value takeVaultFile stored; a second refusal goes to the caller.
    password = heldApplication(settings);
    try {
        database.OpenDBConnection(settings.databaseName.c_str(), settings.databaseAddress.c_str(),
                                  settings.databaseUser.c_str(), password.c_str());
    } catch (...) {
        wipe(password);
        throw;
    }
    wipe(password);
}

}  // namespace accountpw
