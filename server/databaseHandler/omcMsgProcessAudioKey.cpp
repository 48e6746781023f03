// The push of the active audio key to a peer that connects without it.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cstring>

#include "SqlFunctiond.h"
#include "log.h"
#include "msgKeys.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"

namespace {

// The key-load message 14/16 as a gateway receives it.
constexpr size_t kKeyLoadLen = 69;
constexpr size_t kKeyRecordAt = 8;
constexpr size_t kUseEncryptionAt = 54;
constexpr size_t kResultAt = 56;
constexpr uint8_t kKeyLoadId = 16;

}  // namespace

void COMCMsgProcess::CheckAndSendAudioKey(int peerKeyId, int socket)
{
    TRACE_LOG(55, "COMCMsgProcess::CheckAndSendAudioKey - audioKeyId=%d, socket=%d", peerKeyId, socket);
    char out[kKeyLoadLen] = {};
    CurrentRpdflKey key{};
    char useEncryption = 0;
    if (m_database.getAudioKey(key, useEncryption) != 0) {
        OPENSSL_cleanse(&key, sizeof(key));
        return;
    }
    const int activeId = ntohs(key.keyId);
    if (activeId == peerKeyId) {
        OPENSSL_cleanse(&key, sizeof(key));
        return;
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_GU_LOAD_RELEASE, kKeyLoadId, MSG_PEER_DA_OR_GU);
    std::memcpy(out + kKeyRecordAt, &key, sizeof(key));
    out[kUseEncryptionAt] = useEncryption;
    out[kResultAt] = 0;  // the socket at 61 and the count at 65 stay 0
    TRACE_LOG(55, "COMCMsgProcess::CheckAndSendAudioKey sending audioKeyId: %d to socket %d", activeId, socket);
    sendMessage(socket, out, sizeof(out), false);
    OPENSSL_cleanse(&key, sizeof(key));
    OPENSSL_cleanse(out, sizeof(out));
}
