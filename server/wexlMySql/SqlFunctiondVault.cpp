// The vault table: the encrypted passwords of the system's own accounts.
#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "aesHelpers.h"
#include "log.h"

namespace {
// Stands for every failure in this file; an account that has no row is reported as 1 instead.
constexpr int ERROR_UNKNOWN_ERROR = -2;
}

// Returns 0 with the password, 1 with an empty password when the account has no row, and -2 on
// failure, which leaves the caller's buffer untouched. Exceptions are logged here and do not reach
// the caller.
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
        const mysqlpp::String& cipher = rows[0].at(0);
        if (m_commonData == nullptr || m_commonData->decryptContext == nullptr)
            throw Cerror(0, "no decryption context for the vault", kErrorFile, __LINE__);
        // Room for the whole ciphertext and a block, whatever its length.
        std::vector<unsigned char> plain(cipher.length() + 16, 0);
        // Passed by address: the value it holds after the call bounds the search for the end of
        // the text.
        int length = static_cast<int>(cipher.length());
        if (aes_decrypt(m_commonData->decryptContext, reinterpret_cast<const unsigned char*>(cipher.data()),
                        plain.data(), &length) == nullptr) {
            TRACE_LOG(21, "SqlFunctiond::GetVaultPassword - the stored password of %s does not decrypt",
                      userName ? userName : "");
            return ERROR_UNKNOWN_ERROR;
        }
        const size_t textLength = strnlen(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(length));
        // Equality is refused too, because the terminator needs a byte: a buffer of 16 takes at
        // most 15 characters.
        if (textLength >= size) {
            TRACE_LOG(21, "SqlFunctiond::GetVaultPassword - the password of %s does not fit its buffer",
                      userName ? userName : "");
            OPENSSL_cleanse(plain.data(), plain.size());
            return ERROR_UNKNOWN_ERROR;
        }
        std::memcpy(password, plain.data(), textLength);
        password[textLength] = '\0';
        // The decrypted copy is wiped before the vector frees its memory; unlike a plain memset,
        // this call is not optimised away.
        OPENSSL_cleanse(plain.data(), plain.size());
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(20, "SqlFunctiond::GetVaultPassword end");
    return 0;
}

// Encrypts the password and stores it for the user name and type. Returns 0, or -2 after logging
// the failure.
int SqlFunctiond::SetVaultPassword(const char* userName, int userType, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::SetVaultPassword begin");
    try {
        const std::string stored = storedPasswordForm(password, password ? std::strlen(password) : 0);
        // An empty result means encryption failed. Throwing here keeps the stored row as it was.
        if (stored.empty()) throw Cerror(0, "the password cannot be encrypted", kErrorFile, __LINE__);
        mysqlpp::Query query = newQuery();
        // Replace serves both a new account and a changed one. The ciphertext can hold any byte,
        // so it is escaped by length and marked _binary to keep it out of character set
        // conversion.
        query << "replace vault set user_name=" << mysqlpp::quote << std::string(userName ? userName : "")
              << ",user_type=" << userType << ",user_password=_binary" << mysqlpp::quote << stored << ";";
        runStoredSecret(query);
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}
