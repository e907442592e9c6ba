#include "platform/aes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"

namespace tolvar::platform {
namespace {

std::string Hex(std::string_view digits) { return DecodeHexPrefix(digits); }

// NIST SP 800-38A, F.3.13 to F.3.18: CFB128 with AES-128, -192 and -256.
const std::string kIV = Hex("000102030405060708090a0b0c0d0e0f");
const std::string kPlaintext =
    Hex("6bc1bee22e409f96e93d7e117393172a"
        "ae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52ef"
        "f69f2445df4f9b17ad2b417be66c3710");

struct Vector {
  const char* name;
  std::string key;
  std::string ciphertext;
};

const Vector kVectors[] = {
    {"CFB128-AES128", Hex("2b7e151628aed2a6abf7158809cf4f3c"),
     Hex("3b3fd92eb72dad20333449f8e83cfb4a"
         "c8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4df"
         "c04b05357c5d1c0eeac4c66f9ff7f2e6")},
    {"CFB128-AES192", Hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
     Hex("cdc80d6fddf18cab34c25909c99a4174"
         "67ce7f7f81173621961a2b70171d3d7a"
         "2e1e8a1dd59b88b1c8e60fed1efac4c9"
         "c05f9f9ca9834fa042ae8fba584b09ff")},
    {"CFB128-AES256", Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
     Hex("dc7e84bfda79164b7ecd8486985d3860"
         "39ffed143b28b1c832113c6331e5407b"
         "df10132415e54b92a13ed0a8267ae2f9"
         "75a385741ab9cef82031623d55b1e471")},
};

TEST(Aes, CFB128MatchesTheNistVectors) {
  for (const Vector& v : kVectors) {
    const Result<Aes> aes = Aes::New(v.key);
    ASSERT_TRUE(aes.has_value()) << v.name << ": " << aes.error().Text();
    const Result<std::string> encrypted = aes->EncryptCFB(kIV, kPlaintext);
    ASSERT_TRUE(encrypted.has_value()) << v.name << ": " << encrypted.error().Text();
    EXPECT_EQ(EncodeHex(*encrypted), EncodeHex(v.ciphertext)) << v.name;
    const Result<std::string> decrypted = aes->DecryptCFB(kIV, v.ciphertext);
    ASSERT_TRUE(decrypted.has_value()) << v.name << ": " << decrypted.error().Text();
    EXPECT_EQ(EncodeHex(*decrypted), EncodeHex(kPlaintext)) << v.name;
  }
}

// CFB is a stream: a message cut anywhere, also inside a block, encrypts to
// the same cut of the ciphertext and decrypts back.
TEST(Aes, CFB128OfAnyLengthIsThePrefixOfTheWholeStream) {
  const Vector& v = kVectors[0];
  const Aes aes = *Aes::New(v.key);
  for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 63u}) {
    EXPECT_EQ(EncodeHex(*aes.EncryptCFB(kIV, kPlaintext.substr(0, n))), EncodeHex(v.ciphertext.substr(0, n))) << n;
    EXPECT_EQ(EncodeHex(*aes.DecryptCFB(kIV, v.ciphertext.substr(0, n))), EncodeHex(kPlaintext.substr(0, n))) << n;
  }
}

TEST(Aes, RefusesOtherKeyAndIVSizes) {
  for (const std::size_t n : {0u, 1u, 15u, 17u, 23u, 31u, 33u, 64u}) {
    const Result<Aes> aes = Aes::New(std::string(n, 'k'));
    ASSERT_FALSE(aes.has_value()) << n;
    EXPECT_EQ(aes.error().Text(), "crypto/aes: invalid key size " + std::to_string(n));
  }
  const Aes aes = *Aes::New(kVectors[0].key);
  for (const std::size_t n : {0u, 15u, 17u}) {
    const Result<std::string> out = aes.DecryptCFB(std::string(n, '\0'), "text");
    ASSERT_FALSE(out.has_value()) << n;
    EXPECT_THAT(out.error().Text(), ::testing::HasSubstr("IV must be 16 bytes"));
  }
}

TEST(Aes, MessagesDoNotShareState) {
  // Wine's BCrypt keeps chaining state in a key handle: the same message
  // twice must give the same ciphertext.
  const Aes aes = *Aes::New(kVectors[1].key);
  EXPECT_EQ(*aes.EncryptCFB(kIV, kPlaintext), *aes.EncryptCFB(kIV, kPlaintext));
}

}  // namespace
}  // namespace tolvar::platform
