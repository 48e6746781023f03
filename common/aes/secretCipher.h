#pragma once
// The one cipher of stored secrets (vault file and rows, user passwords and
// their history, VOZO default passwords and PINs, audio keys), shared by the
// server and the tools: AES-256-CBC under the installation's key, a fresh
// random IV for every value.
//
// Stored form: kSecretFormat, the 16-byte IV, then the ciphertext of the text
// and its NUL: 17 + 16n bytes, never a multiple of 16. Older installations
// stored bare ciphertext (a multiple of 16) under the IV derived from the key;
// such values are read (with the key of the configured material, then with the
// built-in one) and never written again.
#include <cstddef>
#include <string>

constexpr unsigned char kSecretFormat = 0x01;
constexpr size_t kSecretIvBytes = 16;

// Length of the stored form of a text of `length` characters (with its NUL).
constexpr size_t storedSecretLength(size_t length) { return 1 + kSecretIvBytes + ((length + 1) / 16 + 1) * 16; }

// The keys derived from the key material. Immutable once loaded, so threads
// may share one; every call uses its own cipher context.
class SecretKeys {
public:
    SecretKeys() = default;
    SecretKeys(const SecretKeys&) = delete;
    SecretKeys& operator=(const SecretKeys&) = delete;
    ~SecretKeys();

    // From the key material setting (kKeyMaterialFile under FELDRUND_ROOT, or
    // the built-in default when the file does not exist). False, with no key
    // and a critical log line, when the file exists but cannot be used.
    bool load();
    // From `material` itself.
    bool useMaterial(const std::string& material);
    bool ready() const { return m_ready; }

private:
    friend bool encryptSecret(const SecretKeys&, const char*, size_t, std::string&);
    friend bool decryptSecret(const SecretKeys&, const void*, size_t, std::string&, bool*);
    struct Scheme {
        unsigned char key[32];
        unsigned char iv[16];  // the derived IV, only for values of the old form
    };
    void clear();

    bool m_ready = false;
    Scheme m_current{};          // the configured material's key (and its old-form IV)
    Scheme m_builtIn{};          // only to read old values written under the built-in material
    bool m_readBuiltIn = false;  // false when the configured material is the built-in one
};

// The stored form of the first `length` characters of `text` (up to a NUL)
// and a NUL. False (`stored` empty) without keys or when the cipher fails.
bool encryptSecret(const SecretKeys& keys, const char* text, size_t length, std::string& stored);

// The text of a stored value, up to its NUL. False (`text` empty) when it does
// not decrypt to a text ending in its NUL under any key. `oldForm`, when
// given, tells whether the value is of the old form and so due for rewriting.
bool decryptSecret(const SecretKeys& keys, const void* stored, size_t length, std::string& text,
                   bool* oldForm = nullptr);
