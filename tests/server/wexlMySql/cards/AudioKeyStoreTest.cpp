// Storing audio encryption keys on the throwaway database: the rotation of
// ids, encryption off, whole 32-byte keys and ciphertexts holding zero bytes.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aesHelpers.h"
#include "msgKeys.h"
#include "sqlTestFixture.h"
#include "testDatabase.h"

namespace {

// Each test starts with an empty key table, which is why the first stored key is expected under id
// 1.
class AudioKeyStore : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The table holds encrypted keys, so the shared secrets need their material before the
        // first store. A failed assertion here ends the set-up and the test body does not run.
        ASSERT_TRUE(common_.secrets.useMaterial(testdb::kKeyMaterial));
        clear({"audio_encryption_key"});
    }
    // Builds the record in network byte order. The length is a separate argument so that a test
    // can claim a length that does not match the text.
    static CurrentRpdflKey record(const std::string& text, uint16_t length, uint32_t expiry = 2000000000)
    {
        CurrentRpdflKey key{};
        // The copy stops at the size of the field and adds no terminator, so a key that fills the
        // field has no zero after it. Shorter keys are followed by the zeros of the
        // initialisation.
        std::memcpy(key.key, text.data(), std::min(text.size(), sizeof(key.key)));
        key.keyLength = htons(length);
        key.expiry = htonl(expiry);
        return key;
    }
    // Returns the id that setAudioKey writes back into the record, in host order.
    int store(const std::string& text, char flag = 1)
    {
        CurrentRpdflKey key = record(text, static_cast<uint16_t>(text.size()));
        EXPECT_EQ(db_.setAudioKey(key, 3, flag), 0);
        return ntohs(fieldValue(key.keyId));
    }
    std::string readBack(int* id = nullptr, char* flag = nullptr)
    {
        CurrentRpdflKey key{};
        // The 9 is neither of the flag values used here, so a flag that was never written cannot
        // pass for 0 or 1.
        char useEncryption = 9;
        EXPECT_EQ(db_.getAudioKey(key, useEncryption), 0);
        if (id) *id = ntohs(fieldValue(key.keyId));
        if (flag) *flag = useEncryption;
        // The text is cut by the stored length, not at a terminator, which a full key lacks.
        return std::string(key.key, ntohs(fieldValue(key.keyLength)));
    }
    // Adding 0 turns the type column into its number. "1:2,2:1" reads: id 1 has type 2 (previous),
    // id 2 has type 1 (active); type 3 marks older keys.
    std::string types() { return scalar("select group_concat(concat(audio_enc_key_id, ':', audio_key_type+0) order "
                                        "by audio_enc_key_id) from audio_encryption_key"); }
};

TEST_F(AudioKeyStore, KeysRotateAndTheSameTextKeepsItsId)
{
    EXPECT_EQ(store("first"), 1);
    EXPECT_EQ(store("second"), 2);
    EXPECT_EQ(types(), "1:2,2:1");
    // Storing the active text again must not rotate: id 2 stays active and id 1 stays previous.
    EXPECT_EQ(store("second"), 2);
    EXPECT_EQ(types(), "1:2,2:1");
    // A prefix of the active key is another key.
    EXPECT_EQ(store("sec"), 3);
    // Each new key pushes the others down one step: 3 is active, 2 goes from active to previous, 1
    // from previous to older.
    EXPECT_EQ(types(), "1:3,2:2,3:1");
    EXPECT_EQ(readBack(), "sec");
    EXPECT_EQ(number("select unix_timestamp(expiration_date) from audio_encryption_key where audio_enc_key_id=3"),
              2000000000);
}

TEST_F(AudioKeyStore, EncryptionOffStoresIdZeroWithAnEmptyKey)
{
    store("k1");
    EXPECT_EQ(store("ignored", 0), 0);
    int id = -1;
    char flag = 9;
    EXPECT_EQ(readBack(&id, &flag), "");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(flag, 0);
    // Switching encryption off is itself a rotation: row 0 becomes active and k1 drops to
    // previous. The text passed with flag 0 is not kept.
    EXPECT_EQ(types(), "0:1,1:2");
}

TEST_F(AudioKeyStore, AWholeKeyIsKeptAndTheLengthIsBounded)
{
    const std::string full = "0123456789abcdefghijklmnopqrstuv";  // 32 characters
    // The claimed length is 65,535, but reading back must give exactly the 32 bytes that the field
    // holds.
    CurrentRpdflKey key = record(full, 0xFFFF);
    ASSERT_EQ(db_.setAudioKey(key, 3, 1), 0);
    char flag = 0;
    EXPECT_EQ(readBack(nullptr, &flag), full);
    EXPECT_EQ(flag, 1);
}

TEST_F(AudioKeyStore, TheHundredAndFirstKeyReusesTheOldestNeitherActiveNorPrevious)
{
    // Ids 1..100 in use; 1 is the oldest but active, 2 previous, 3 the oldest older one.
    for (int id = 1; id <= 100; ++id)
        exec("insert into audio_encryption_key (audio_enc_key_id, audio_key_type, install_date) values (" +
             std::to_string(id) + ", " + (id == 1 ? "1" : id == 2 ? "2" : "3") + ", from_unixtime(" +
             std::to_string(1000 + id) + "))");
    // The new key takes over row 3 instead of opening row 101. The usual shift follows: 1 goes
    // from active to previous, and 2 from previous to older.
    EXPECT_EQ(store("new key"), 3);
    EXPECT_EQ(number("select count(*) from audio_encryption_key"), 100);
    EXPECT_EQ(scalar("select group_concat(concat(audio_enc_key_id, ':', audio_key_type+0) order by audio_enc_key_id) "
                     "from audio_encryption_key where audio_enc_key_id <= 3"),
              "1:2,2:3,3:1");
    EXPECT_EQ(readBack(), "new key");
}

TEST_F(AudioKeyStore, CiphertextsHoldingZeroBytesRoundTrip)
{
    // Stored forms differ at every write: store until one holds a zero byte.
    bool zeroByte = false;
    // A single write seldom holds a zero byte, so up to 200 are tried. Past 100 keys the loop also
    // runs through reused ids.
    for (int i = 0; i < 200 && !zeroByte; ++i) {
        store("key" + std::to_string(i));
        mysqlpp::Query q = raw_.query("select audio_enc_key from audio_encryption_key where audio_key_type=1");
        const mysqlpp::StoreQueryResult rows = q.store();
        ASSERT_EQ(rows.size(), 1u);
        zeroByte = std::memchr(rows[0][0].data(), 0, rows[0][0].length()) != nullptr;
        // The stored length depends on the length of the plain text alone, and a value cut at a
        // zero byte would come out shorter.
        EXPECT_EQ(rows[0][0].length(), storedSecretLength(std::strlen("key") + std::to_string(i).size()));
        EXPECT_EQ(readBack(), "key" + std::to_string(i));
    }
    EXPECT_TRUE(zeroByte);
}

}  // namespace
