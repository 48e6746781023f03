// The vault table: the encrypted passwords of the system's own accounts.
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {
constexpr int ERROR_UNKNOWN_ERROR = -2;
}

// Returns 0 with the clear password and its terminator in `password`, 1 when the account has no
// row (the buffer then holds an empty text), and -2 on a failure. On -2 the buffer is left as the
// caller passed it, so the result must be checked before the buffer is read.
int SqlFunctiond::GetVaultPassword(const char* userName, int userType, char* password, size_t size)
{
    TRACE_LOG(20, "SqlFunctiond::GetVaultPassword begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select user_password from vault where user_name=" << mysqlpp::quote
              << std::string(userName ? userName : "") << " and user_type=" << userType << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            if (size > 0) password[0] = '\0';
            return 1;
        }
        // Tested only after the row lookup, so a missing account still gives 1 while no keys are
        // loaded. The throw is caught below, logged and turned into -2.
        if (m_commonData == nullptr || !m_commonData->secrets.ready())
            throw Cerror(0, "no keys for the vault", kErrorFile, __LINE__);
        const mysqlpp::String& cipher = rows[0].at(0);
        std::string text;
        if (!decryptSecret(m_commonData->secrets, cipher.data(), cipher.length(), text)) {
            TRACE_LOG(21, "SqlFunctiond::GetVaultPassword - the stored password of %s does not decrypt",
                      userName ? userName : "");
            return ERROR_UNKNOWN_ERROR;
        }
        // Strictly less, to leave a byte for the terminator: 15 characters need a size of 16, and
        // a size of 0 never fits.
        const bool fits = text.size() < size;
        if (fits) {
            std::memcpy(password, text.data(), text.size());
            password[text.size()] = '\0';
        }
        // Wiped before the result of the fit is acted on, so that both outcomes drop the clear
        // copy.
        if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
        if (!fits) {
            TRACE_LOG(21, "SqlFunctiond::GetVaultPassword - the password of %s does not fit its buffer",
                      userName ? userName : "");
            return ERROR_UNKNOWN_ERROR;
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(20, "SqlFunctiond::GetVaultPassword end");
    return 0;
}

int SqlFunctiond::SetVaultPassword(const char* userName, int userType, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::SetVaultPassword begin");
    try {
        const std::string stored = storedPasswordForm(password, password ? std::strlen(password) : 0);
        // Thrown before any statement is built, so the row already stored stays as it was.
        if (stored.empty()) throw Cerror(0, "the password cannot be encrypted", kErrorFile, __LINE__);
        mysqlpp::Query query = newQuery();
        // The _binary introducer keeps the server from reading the encrypted bytes as utf8mb4
        // text.
        query << "replace vault set user_name=" << mysqlpp::quote << std::string(userName ? userName : "")
              << ",user_type=" << userType << ",user_password=_binary" << mysqlpp::quote << stored << ";";
        runStoredSecret(query);
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// True only for a row that matches and is not in the old form. False also covers a missing row and
// a failed query, so it does not prove that the passwords differ.
bool SqlFunctiond::vaultPasswordCurrent(const char* userName, int userType, const std::string& password)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select user_password from vault where user_name=" << mysqlpp::quote
              << std::string(userName ? userName : "") << " and user_type=" << userType << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return false;
        bool oldForm = false;
        return storedPasswordMatches(rows[0].at(0), password, &oldForm) && !oldForm;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return false;
    }
}
