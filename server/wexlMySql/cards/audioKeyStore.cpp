// Storing a new audio encryption key (encrypted under the server's own key,
// in the rotation of 100 ids) and the key id recorded for a card.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgKeys.h"

namespace {

constexpr int ERROR_NO_AUDIO_KEY = -98;
constexpr int kKeyRotation = 100;

}  // namespace

int SqlFunctiond::setAudioKey(CurrentRpdflKey& key, unsigned short userId, char useEncryption)
{
    TRACE_LOG(20, "SqlFunctiond::setAudioKey begin");
    // The length comes from a message: never past the record's 32 key bytes.
    const size_t length = std::min<size_t>(ntohs(key.keyLength), sizeof(key.key));
    std::string text;
    if (useEncryption == 1) {
        text.assign(key.key, strnlen(key.key, length));
        CurrentRpdflKey active{};
        char activeFlag = 0;
        if (getAudioKey(active, activeFlag) == 0) {
            const size_t activeLength = ntohs(active.keyLength);
            // The same whole text (not only a common prefix) is the same key.
            const bool same = activeLength == text.size() && std::memcmp(active.key, text.data(), text.size()) == 0;
            OPENSSL_cleanse(active.key, sizeof(active.key));
            if (same) {
                key.keyId = active.keyId;
                OPENSSL_cleanse(&text[0], text.size());
                TRACE_LOG(20, "SqlFunctiond::setAudioKey end");
                return 0;
            }
        }
    }
    int id = 0;
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        // Inside the transaction: the rotation's locking read holds the id
        // until the new row is stored.
        if (useEncryption == 1)
            id = getNextRotateId("audio_encryption_key", "audio_enc_key_id", "audio_key_type", "install_date",
                                 kKeyRotation);
        key.keyId = htons(static_cast<uint16_t>(id));
        query.reset();
        query << "delete from audio_encryption_key where audio_enc_key_id=" << id << ";";
        runStored(query);

        const std::string cipher = storedPasswordForm(text.c_str(), text.size());
        if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
        if (cipher.empty()) throw Cerror(0, "the audio key cannot be encrypted", kErrorFile, __LINE__);
        // The ciphertext may hold zero bytes: a length-carrying binary string.
        query.reset();
        query << "insert into audio_encryption_key set audio_enc_key_id = " << id
              << ", audio_enc_key = _binary" << mysqlpp::quote << cipher << ", user_id = " << userId
              << ", install_date = NOW(), expiration_date = FROM_UNIXTIME(" << ntohl(key.expiry) << ");";
        runStoredSecret(query);
        transaction->commit();
    } catch (...) {
        if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
        translateTransactionException(__LINE__);
    }
    setActiveVersion("audio_encryption_key", "audio_enc_key_id", "audio_key_type", static_cast<unsigned short>(id));
    TRACE_LOG(20, "SqlFunctiond::setAudioKey end");
    return 0;
}

int SqlFunctiond::GetCardAudioKey(unsigned short cardId, int& keyId)
{
    TRACE_LOG(20, "SqlFunctiond::GetCardAudioKey begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select audio_enc_key_id from wexl_card_versions where card_id=" << cardId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::GetCardAudioKey ERROR_NO_AUDIO_KEY");
            TRACE_LOG(20, "SqlFunctiond::GetCardAudioKey end");
            return ERROR_NO_AUDIO_KEY;
        }
        // No recorded id reads as -1, the value for "unknown".
        keyId = rows[0].at(0).is_null() ? -1 : static_cast<int>(static_cast<long>(rows[0].at(0)));
        TRACE_LOG(20, "SqlFunctiond::GetCardAudioKey end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
