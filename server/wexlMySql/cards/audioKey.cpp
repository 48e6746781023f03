// The audio encryption key: the active key, stored encrypted under the
// server's own key and decrypted with the shared decryption context, and the
// active key's id and install date.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "aesHelpers.h"
#include "log.h"
#include "msgKeys.h"

namespace {

constexpr int ERROR_NO_AUDIO_KEY = -98;
constexpr int kActiveKey = 1;
// The padding of the last block may need room beyond the ciphertext length.

}  // namespace

int SqlFunctiond::getAudioKey(CurrentRpdflKey& key, char& useEncryption)
{
    TRACE_LOG(20, "SqlFunctiond::getAudioKey begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select audio_enc_key_id, audio_enc_key, audio_key_type+0 , unix_timestamp(expiration_date)  "
                 "from audio_encryption_key where audio_key_type="
              << kActiveKey << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getAudioKey ERROR_NO_AUDIO_KEY");
            TRACE_LOG(20, "SqlFunctiond::getAudioKey end");
            return ERROR_NO_AUDIO_KEY;
        }
        const mysqlpp::Row& row = rows[0];
        const unsigned short keyId = static_cast<unsigned short>(static_cast<unsigned long>(row.at(0)));
        // An expiry that has no date (NULL) reads as 0.
        const uint32_t expiry = row.at(3).is_null() ? 0 : static_cast<uint32_t>(static_cast<unsigned long>(row.at(3)));
        if (m_commonData == nullptr || !m_commonData->secrets.ready())
            throw Cerror(0, "no keys for the audio key", kErrorFile, __LINE__);

        const mysqlpp::String& cipher = row.at(1);
        std::string text;
        if (cipher.length() > 0 && !decryptSecret(m_commonData->secrets, cipher.data(), cipher.length(), text))
            TRACE_LOG(21, "SqlFunctiond::getAudioKey - the stored key does not decrypt");
        // The key is the text before the first NUL of what was decrypted, at
        // most the record's 32 bytes.
        const size_t keyLength = std::min(text.size(), sizeof(key.key));

        std::memset(key.key, 0, sizeof(key.key));
        std::memcpy(key.key, text.data(), keyLength);
        if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
        key.keyId = htons(keyId);
        key.keyLength = htons(static_cast<uint16_t>(keyLength));
        key.expiry = htonl(expiry);
        useEncryption = keyLength != 0 ? 1 : 0;
        TRACE_LOG(20, "SqlFunctiond::getAudioKey end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::GetAudioEncKeyInfo(AudioKeyInfo& info)
{
    TRACE_LOG(20, "SqlFunctiond::GetAudioEncKeyInfo begin");
    try {
        mysqlpp::Query query = newQuery();
        // The key column is not read: the information carries id and date only.
        // A zero install date has no Unix time (NULL): it reads as 0.
        query << "select audio_enc_key_id, ifnull(unix_timestamp(install_date),0)  from audio_encryption_key "
                 "where audio_key_type="
              << kActiveKey << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::GetAudioEncKeyInfo error - ERROR_NO_AUDIO_KEY");
            info.status = ERROR_NO_AUDIO_KEY;
            TRACE_LOG(20, "SqlFunctiond::GetAudioEncKeyInfo end");
            return ERROR_NO_AUDIO_KEY;
        }
        const mysqlpp::Row& row = rows[0];
        const unsigned short keyId = static_cast<unsigned short>(static_cast<unsigned long>(row.at(0)));
        const uint32_t installed = static_cast<uint32_t>(static_cast<unsigned long>(row.at(1)));
        info.keyId = htons(keyId);
        info.useEncryption = keyId != 0 ? 1 : 0;
        info.installDate = htonl(installed);
        info.status = 0;
        if (printingArray[25]) {
            const time_t seconds = static_cast<time_t>(installed);
            char when[32] = {};
            ctime_r(&seconds, when);
            TRACE_LOG(25, "SqlFunctiond:: audioKeyID{%d}, audioKeyInstallDate{%s}, useEncryptionFlag{%d}",
                      static_cast<int>(keyId), when, static_cast<int>(info.useEncryption));
        }
        TRACE_LOG(20, "SqlFunctiond::GetAudioEncKeyInfo end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
