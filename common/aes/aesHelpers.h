#pragma once
// AES-256-CBC helpers over OpenSSL's EVP interface and the derivation of the
// one key that the server and the configuration tool share. Both programs link
// this library, so both derive the same key from the same key material.
// Stored secrets go through secretCipher.h (a fresh IV per value); the
// fixed-IV contexts below are the scheme older installations stored with.
//
// The key material is a setting: the first line of the file kKeyMaterialFile
// (under the FELDRUND_ROOT prefix), or the built-in text when that file does
// not exist. The contexts belong to the caller; the helpers restart them on
// every call, so calls on one context must not overlap.
#include <openssl/evp.h>

#include <cstddef>
#include <string>

constexpr const char* kBuiltInKeyMaterial = "3b9f07c2d4e81a6650f2b7c9e03d5a18c4f6e290";
constexpr const char* kKeyMaterialFile = "/opt/Calvorin/tpw2600/feldrund/bin/keymaterial";
// The key text: 32 lower-case hexadecimal digits and a NUL.
constexpr size_t kEncKeyTextSize = 33;
// Longest key material the setting file may hold.
constexpr size_t kMaxKeyMaterialLength = 256;

// The key material in effect. False when the setting file exists but cannot be
// used (unreadable, empty first line, longer than kMaxKeyMaterialLength or with
// control characters); `material` is then empty.
bool loadKeyMaterial(std::string& material);

// Writes the key text of `material` (MD2 digest in hexadecimal) into `key`,
// which holds at least kEncKeyTextSize bytes. Returns 32.
int GenerateEncKey(char* key, const char* material);
// The same from the key material setting. Returns 32, or -1 with an empty key
// text and a critical log line when the setting cannot be used.
int GenerateEncKey(char* key);

// Derives key and IV from the key text (EVP_BytesToKey, SHA-1, fixed salt,
// 5 rounds) and initialises both contexts for AES-256-CBC. Returns 0, or -1
// (contexts untouched) when the derivation does not give a 32-byte key or a
// context cannot be initialised.
int aes_init(const unsigned char* keyData, int keyDataLength, EVP_CIPHER_CTX* encryptContext,
             EVP_CIPHER_CTX* decryptContext);

// Key and IV of the derivation above, straight from `material` (its key text
// in between). False when the derivation fails.
bool deriveAesKey(const char* material, unsigned char (&key)[32], unsigned char (&iv)[16]);


// Encrypts *length bytes of `input` into `output`, which holds *length + 16
// bytes, from the stored IV (equal inputs give equal outputs). Sets *length to
// the ciphertext length and returns `output`; returns nullptr with *length 0
// when the cipher fails.
unsigned char* aes_encrypt(EVP_CIPHER_CTX* context, const unsigned char* input, unsigned char* output, int* length);

// Decrypts *length bytes of `input` into `output`, which holds *length + 16
// bytes. Sets *length to the plaintext length and returns `output`; returns
// nullptr with *length 0 when the ciphertext does not decrypt (wrong key,
// damaged text, bad padding).
unsigned char* aes_decrypt(EVP_CIPHER_CTX* context, const unsigned char* input, unsigned char* output, int* length);
