// Key derivation and the AES helpers, checked against values computed apart
// from this code (the MD2 test vectors of RFC 1319, an independent MD2 and
// EVP_BytesToKey/AES computation for the key text and ciphertext).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "aesHelpers.h"

namespace {

// Writes the high half of each byte first, so 0xc7 becomes "c7".
std::string hexOf(const unsigned char* bytes, int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

struct KeyTextCase {
    const char* material;
    const char* keyText;
    // GoogleTest finds this function by argument type and prints the material with it; without it
    // the parameter would show up as raw bytes.
    friend void PrintTo(const KeyTextCase& c, std::ostream* os) { *os << '"' << c.material << '"'; }
};

class KeyText : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(KeyText, IsTheMd2DigestInLowerCaseHex)
{
    char key[kEncKeyTextSize];
    // The filler leaves no NUL in the buffer, so the string comparison below also depends on
    // GenerateEncKey writing the terminator. The expected 32 is the 16-byte digest at two hex
    // digits per byte.
    std::memset(key, 'x', sizeof(key));
    EXPECT_EQ(GenerateEncKey(key, GetParam().material), 32);
    EXPECT_STREQ(key, GetParam().keyText);
}

// Empty material is accepted when passed directly, whereas an empty setting file is refused by the
// tests further down.
INSTANTIATE_TEST_SUITE_P(Vectors, KeyText,
                         ::testing::Values(KeyTextCase{"", "8350e5a3e24c153df2275c9f80692773"},
                                           KeyTextCase{"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
                                           KeyTextCase{kBuiltInKeyMaterial, "bc3dc1e21054ce6864ad999616df04b0"}));

// A file root of its own for the key material setting.
class KeyMaterialSetting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/feldrund-aes.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("FELDRUND_ROOT", root_.c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow. The file goes first, since rmdir removes only empty directories. The loop then
    // shortens the path one component at a time: for root /tmp/r and file /a/b it removes
    // /tmp/r/a, then /tmp/r, and stops because the path is no longer longer than the root. In
    // tests that wrote no file the inner calls fail without effect and the root is still removed.
    void TearDown() override
    {
        unsetenv("FELDRUND_ROOT");
        std::string path = root_ + kKeyMaterialFile;
        unlink(path.c_str());
        for (size_t slash = path.rfind('/'); slash != std::string::npos && path.size() > root_.size();
             slash = path.rfind('/')) {
            path.resize(slash);
            rmdir(path.c_str());
        }
    }
    // Creates each parent directory in turn, because mkdir makes only one level: for a/b/c it
    // creates a and then a/b, and c is the file.
    void writeSetting(const std::string& content)
    {
        std::string dir = root_;
        const std::string relative = std::string(kKeyMaterialFile).substr(1);
        for (size_t start = 0, slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
            dir = root_ + "/" + relative.substr(0, slash);
            mkdir(dir.c_str(), 0700);
        }
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the test reads it.
        std::ofstream(root_ + kKeyMaterialFile, std::ios::binary) << content;
    }
    std::string root_;
};

TEST_F(KeyMaterialSetting, WithoutTheFileTheBuiltInMaterialApplies)
{
    char key[kEncKeyTextSize];
    EXPECT_EQ(GenerateEncKey(key), 32);
    EXPECT_STREQ(key, "bc3dc1e21054ce6864ad999616df04b0");
}

// Expects the same key text as the "abc" vector above, which shows that the line break is not part
// of the material.
TEST_F(KeyMaterialSetting, TheFilesFirstLineIsTheMaterial)
{
    writeSetting("abc\nignored\n");
    char key[kEncKeyTextSize];
    EXPECT_EQ(GenerateEncKey(key), 32);
    EXPECT_STREQ(key, "da853b0d3f88d99b30283a69e6ded6bb");
}

struct BadSettingCase {
    const char* name;
    std::string content;
    friend void PrintTo(const BadSettingCase& c, std::ostream* os) { *os << c.name; }
};
// Takes only the parameter interface, because the fixture already derives from testing::Test and
// TestWithParam would bring in that base a second time.
class BadKeyMaterialSetting : public KeyMaterialSetting, public ::testing::WithParamInterface<BadSettingCase> {};

// A setting that exists but is unusable must not fall back to the built-in material. The buffer
// starts full of filler, so the empty string shows that GenerateEncKey cleared it.
TEST_P(BadKeyMaterialSetting, GivesNoKeyRatherThanTheBuiltInOne)
{
    writeSetting(GetParam().content);
    char key[kEncKeyTextSize];
    std::memset(key, 'x', sizeof(key));
    EXPECT_EQ(GenerateEncKey(key), -1);
    EXPECT_STREQ(key, "");
}

// The blank_line case has usable material on its second line, which must not be picked up. The
// control character literal is split because \x01c would be read as a single hex escape. The last
// case is one character over the limit.
INSTANTIATE_TEST_SUITE_P(Files, BadKeyMaterialSetting,
                         ::testing::Values(BadSettingCase{"empty", ""}, BadSettingCase{"blank_line", "\nabc\n"},
                                           BadSettingCase{"control_character", "ab\x01" "c\n"},
                                           BadSettingCase{"too_long", std::string(kMaxKeyMaterialLength + 1, 'a')}));

// Both contexts initialised from the built-in key text.
class AesHelpers : public ::testing::Test {
protected:
    // A failed assertion here skips the test body but not TearDown, which can still run because
    // EVP_CIPHER_CTX_free accepts null.
    void SetUp() override
    {
        ASSERT_NE(encrypt_, nullptr);
        ASSERT_NE(decrypt_, nullptr);
        char key[kEncKeyTextSize];
        GenerateEncKey(key, kBuiltInKeyMaterial);
        ASSERT_EQ(aes_init(reinterpret_cast<unsigned char*>(key), 32, encrypt_, decrypt_), 0);
    }
    void TearDown() override
    {
        EVP_CIPHER_CTX_free(encrypt_);
        EVP_CIPHER_CTX_free(decrypt_);
    }
    // The length is passed in as the plaintext size and comes back as the ciphertext size. Padding
    // adds between 1 and 16 bytes, hence the 16 extra bytes in the buffer.
    std::vector<unsigned char> encrypt(const std::string& plain)
    {
        std::vector<unsigned char> out(plain.size() + 16);
        int length = static_cast<int>(plain.size());
        EXPECT_NE(aes_encrypt(encrypt_, reinterpret_cast<const unsigned char*>(plain.data()), out.data(), &length),
                  nullptr);
        out.resize(length);
        return out;
    }
    EVP_CIPHER_CTX* encrypt_ = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt_ = EVP_CIPHER_CTX_new();
};

TEST_F(AesHelpers, KnownTextGivesTheKnownCiphertext)
{
    // Length 7 includes the literal's terminating NUL; padded to one block, this gives the 32 hex
    // digits expected below.
    const std::vector<unsigned char> cipher = encrypt(std::string("secret", 7));
    EXPECT_EQ(hexOf(cipher.data(), static_cast<int>(cipher.size())), "c7071c4a96dc18e31724c6e8ee25f4a0");
    // The IV is reused: the same text gives the same ciphertext again.
    EXPECT_EQ(encrypt(std::string("secret", 7)), cipher);
}

struct RoundTripCase {
    size_t plainLength;
    int cipherLength;
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.plainLength << "_bytes"; }
};
class AesRoundTrip : public AesHelpers, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(AesRoundTrip, DecryptGivesBackWhatWasEncrypted)
{
    std::string plain;
    // The bytes run 1, 38, 75 and so on, wrapping at 256. At index 83 the value is 3072, a
    // multiple of 256, so the 200-byte case contains a NUL and would expose code that stops at
    // one.
    for (size_t i = 0; i < GetParam().plainLength; ++i) plain += static_cast<char>(i * 37 + 1);
    const std::vector<unsigned char> cipher = encrypt(plain);
    ASSERT_EQ(static_cast<int>(cipher.size()), GetParam().cipherLength);
    std::vector<unsigned char> out(cipher.size() + 16);
    int length = static_cast<int>(cipher.size());
    ASSERT_NE(aes_decrypt(decrypt_, cipher.data(), out.data(), &length), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), plain);
}

// Padding is added even to whole blocks, so 16 bytes grow to 32 while 15 still fit into 16. 200
// bytes fill twelve and a half blocks and become thirteen, or 208 bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, AesRoundTrip,
                         ::testing::Values(RoundTripCase{0, 16}, RoundTripCase{7, 16}, RoundTripCase{15, 16},
                                           RoundTripCase{16, 32}, RoundTripCase{17, 32}, RoundTripCase{200, 208}));

TEST_F(AesHelpers, DamagedCiphertextIsReportedNotDecrypted)
{
    std::vector<unsigned char> cipher = encrypt("password");
    // The text fills a single block, so changing one ciphertext byte garbles the whole block and
    // with it the padding that decryption checks.
    cipher.back() ^= 0x5a;
    std::vector<unsigned char> out(cipher.size() + 16);
    int length = static_cast<int>(cipher.size());
    EXPECT_EQ(aes_decrypt(decrypt_, cipher.data(), out.data(), &length), nullptr);
    EXPECT_EQ(length, 0);
    // The context still serves the next call.
    const std::vector<unsigned char> good = encrypt("again");
    // The failed call has set the length to 0, so it must be given again. The output buffer is
    // large enough as it is, since both texts encrypt to one block.
    length = static_cast<int>(good.size());
    ASSERT_NE(aes_decrypt(decrypt_, good.data(), out.data(), &length), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), "again");
}

}  // namespace
