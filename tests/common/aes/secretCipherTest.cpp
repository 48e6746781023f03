// The stored form of secrets: a fresh IV per value under the installation's
// key, values of older installations (fixed IV) still read, and the vault
// file in either form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "aesHelpers.h"
#include "legacySecret.h"
#include "secretCipher.h"
#include "vaultFile.h"

namespace {

// Two materials that play two installations: a_ is keyed with the first and b_ with the second.
constexpr const char* kMaterialA = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
constexpr const char* kMaterialB = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Uses EXPECT_TRUE because the ASSERT macros can only be used in functions returning void. After a
// failure the test goes on with whatever encryptSecret left in the string.
std::string stored(const SecretKeys& keys, const std::string& text)
{
    std::string form;
    EXPECT_TRUE(encryptSecret(keys, text.data(), text.size(), form));
    return form;
}

// What `keys` read from `form`: the text, or "<unreadable>".
std::string read(const SecretKeys& keys, const std::string& form, bool* oldForm = nullptr)
{
    std::string text;
    return decryptSecret(keys, form.data(), form.size(), text, oldForm) ? text : "<unreadable>";
}

class SecretCipher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(a_.useMaterial(kMaterialA));
        ASSERT_TRUE(b_.useMaterial(kMaterialB));
    }
    SecretKeys a_, b_;
};

// Encrypts one password twice under a_ and once under b_. The stored forms must differ, yet each
// must be readable under its own keys and not under the other's.
TEST_F(SecretCipher, EveryValueHasItsOwnIvAndOnlyItsInstallationReadsIt)
{
    const std::string first = stored(a_, "Secret1!");
    const std::string second = stored(a_, "Secret1!");
    const std::string other = stored(b_, "Secret1!");
    EXPECT_NE(first, second) << "one installation, the same password twice";
    EXPECT_NE(first, other) << "two installations, the same password";
    // Starts with the opposite of the expected value, so the check below fails if decryptSecret
    // does not write the flag.
    bool oldForm = true;
    EXPECT_EQ(read(a_, first, &oldForm), "Secret1!");
    EXPECT_FALSE(oldForm);
    EXPECT_EQ(read(a_, second), "Secret1!");
    EXPECT_EQ(read(b_, other), "Secret1!");
    EXPECT_EQ(read(b_, first), "<unreadable>");
    EXPECT_EQ(read(a_, other), "<unreadable>");
}

struct LengthCase {
    size_t textLength;
    size_t storedLength;
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.textLength << "_characters"; }
};
class SecretLength : public SecretCipher, public ::testing::WithParamInterface<LengthCase> {};

// A stored value is one format byte, a 16-byte IV and whole cipher blocks, so its length always
// leaves 1 when divided by 16. Old values consist of whole blocks only and leave 0, which keeps
// the two forms apart by length.
TEST_P(SecretLength, IsFormatByteIvAndCiphertextNeverAWholeNumberOfBlocks)
{
    const std::string text(GetParam().textLength, 'p');
    const std::string form = stored(a_, text);
    EXPECT_EQ(form.size(), GetParam().storedLength);
    EXPECT_EQ(form.size(), storedSecretLength(text.size()));
    EXPECT_EQ(form.size() % 16, 1u);
    EXPECT_EQ(static_cast<unsigned char>(form[0]), kSecretFormat);
    EXPECT_EQ(read(a_, form), text);
}

// The text is encrypted with a closing NUL and then padded. 14 characters make 15 bytes and fit
// one block: 1 + 16 + 16 = 33. 15 characters make 16 bytes, padding needs a second block, and the
// total is 49. 32 characters take three blocks, 65 in total.
INSTANTIATE_TEST_SUITE_P(Lengths, SecretLength,
                         ::testing::Values(LengthCase{0, 33}, LengthCase{14, 33}, LengthCase{15, 49},
                                           LengthCase{16, 49}, LengthCase{32, 65}));

TEST_F(SecretCipher, TheTextEndsAtItsFirstNul)
{
    // The explicit length keeps the NUL and the text after it, so 7 bytes are encrypted and the
    // cut happens on reading.
    const std::string form = stored(a_, std::string("abc\0def", 7));
    EXPECT_EQ(read(a_, form), "abc");
}

struct OldCase {
    const char* name;
    const char* writtenUnder;  // material of the older installation
    bool readable;
    friend void PrintTo(const OldCase& c, std::ostream* os) { *os << c.name; }
};
class OldForm : public SecretCipher, public ::testing::WithParamInterface<OldCase> {};

// The value is read with a_, so it must open if it was written under the built-in material or a_'s
// own, and not under b_'s. The flag may be set only when the value was actually read; an
// unreadable one leaves it false.
TEST_P(OldForm, IsReadWithTheMaterialsOldKeyOrTheBuiltInOne)
{
    const std::string form = testsecret::oldStoredPassword("Secret1!", GetParam().writtenUnder);
    // Eight characters and their NUL are padded to a single block, with no format byte or IV
    // stored in front.
    ASSERT_EQ(form.size(), 16u);
    bool oldForm = false;
    EXPECT_EQ(read(a_, form, &oldForm), GetParam().readable ? "Secret1!" : "<unreadable>");
    EXPECT_EQ(oldForm, GetParam().readable);
}

// The last argument supplies the test name suffix, so the case names may hold only characters
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Materials, OldForm,
                         ::testing::Values(OldCase{"builtIn", kBuiltInKeyMaterial, true},
                                           OldCase{"thisInstallation", kMaterialA, true},
                                           OldCase{"anotherInstallation", kMaterialB, false}),
                         [](const ::testing::TestParamInfo<OldCase>& info) { return std::string(info.param.name); });

TEST_F(SecretCipher, DamagedOrForeignValuesAreNotRead)
{
    const std::string good = stored(a_, "Secret1!");
    std::string flipped = good;
    flipped.back() ^= 0x5a;
    std::string otherFormat = good;
    otherFormat[0] = 0x02;
    // A plaintext that decrypts but has no NUL at its end is no stored text.
    const std::string unterminated = testsecret::oldStoredForm("Secret1!", kMaterialA);
    // Cutting the value to 17 bytes leaves the format byte and the IV with no ciphertext behind
    // them. Sixteen zero bytes have the length of an old value but must not be taken for one.
    for (const std::string& form : {flipped, otherFormat, good.substr(0, good.size() - 16), good.substr(0, 17),
                                    unterminated, std::string(), std::string(16, '\0')})
        EXPECT_EQ(read(a_, form), "<unreadable>") << form.size() << " bytes";
}

// Keys that were never loaded must leave the output empty as well as return false:
// SqlFunctiond::storedPasswordForm ignores the return value, and setInstallationPassword
// recognises the failure by the empty string.
TEST_F(SecretCipher, WithoutKeysNothingIsWrittenOrRead)
{
    SecretKeys none;
    std::string form;
    EXPECT_FALSE(encryptSecret(none, "x", 1, form));
    EXPECT_TRUE(form.empty());
    EXPECT_EQ(read(none, stored(a_, "x")), "<unreadable>");
}

// A file root of its own for the key material setting and the vault file.
class VaultFileForms : public SecretCipher {
protected:
    void SetUp() override
    {
        // Overriding SetUp hides the base version, so it is called explicitly; without it a_ and
        // b_ would have no keys.
        SecretCipher::SetUp();
        char pattern[] = "/tmp/feldrund-vault.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("FELDRUND_ROOT", root_.c_str(), 1);
        std::string folder = root_;
        // Parents come before children because mkdir creates one level at a time.
        for (const char* part : {"/opt", "/opt/Calvorin", "/opt/Calvorin/tpw2600", "/opt/Calvorin/tpw2600/feldrund",
                                 "/opt/Calvorin/tpw2600/feldrund/bin"})
            mkdir((root_ + part).c_str(), 0700);
    }
    void TearDown() override
    {
        unlink((root_ + kVaultFile).c_str());
        unlink((root_ + kKeyMaterialFile).c_str());
        unsetenv("FELDRUND_ROOT");
        // The reverse of the order in SetUp, as only empty directories can be removed; the empty
        // last entry stands for the root itself.
        for (const char* part : {"/opt/Calvorin/tpw2600/feldrund/bin", "/opt/Calvorin/tpw2600/feldrund",
                                 "/opt/Calvorin/tpw2600", "/opt/Calvorin", "/opt", ""})
            rmdir((root_ + part).c_str());
    }
    // Opening the stream truncates the file, so successive calls in one test replace the content,
    // and the temporary closes it before the next read.
    void writeVault(const std::string& bytes) { std::ofstream(root_ + kVaultFile, std::ios::binary) << bytes; }
    std::string root_;
};

// The file may end in a zero byte or not, and both forms must be read either way. Length alone
// does not settle it: an old value with its zero byte leaves 1 when divided by 16, just like a
// current value without one.
TEST_F(VaultFileForms, EachFormIsReadWithOrWithoutItsZeroByte)
{
    std::string current;
    ASSERT_TRUE(vaultFileBytes(a_, "Db-pass-15chars", current));
    // Fifteen characters and the NUL fill one block, padding adds another, so the stored form is 1
    // + 16 + 32 = 49 bytes and the file 50, which leaves 2.
    EXPECT_EQ(current.size() % 16, 2u) << "stored form and its zero byte";
    EXPECT_EQ(current.back(), '\0');
    const std::string old = testsecret::oldStoredPassword("Db-pass-15chars");
    struct { std::string bytes; bool old; } files[] = {
        {current, false}, {current.substr(0, current.size() - 1), false}, {old + '\0', true}, {old, true}};
    for (const auto& file : files) {
        writeVault(file.bytes);
        std::string password;
        // Set to the wrong answer first, so each pass proves that readVaultFile writes the flag.
        bool oldForm = !file.old;
        EXPECT_EQ(readVaultFile(a_, password, &oldForm), VaultFileRead::Read) << file.bytes.size() << " bytes";
        EXPECT_EQ(password, "Db-pass-15chars");
        EXPECT_EQ(oldForm, file.old);
    }
    writeVault(current);
    std::string password;
    EXPECT_EQ(readVaultFile(b_, password), VaultFileRead::Undecryptable);
    EXPECT_TRUE(password.empty());
}

// Keys loaded from the setting must work in both directions with a_, which was given the same
// material directly.
TEST_F(VaultFileForms, KeysComeFromTheKeyMaterialSetting)
{
    std::ofstream(root_ + kKeyMaterialFile) << kMaterialA << "\n";
    SecretKeys loaded;
    ASSERT_TRUE(loaded.load());
    EXPECT_EQ(read(loaded, stored(a_, "from-a")), "from-a");
    EXPECT_EQ(read(a_, stored(loaded, "from-setting")), "from-setting");
    // Replaces the material with a blank line. The failed load must also drop the keys loaded
    // before, so that the object does not go on working with the earlier setting.
    std::ofstream(root_ + kKeyMaterialFile) << "\n";
    EXPECT_FALSE(loaded.load());
    EXPECT_FALSE(loaded.ready());
}

}  // namespace
