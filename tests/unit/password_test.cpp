#include "game/password.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/encoding.h"
#include "platform/aes.h"

namespace tolvar::game {
namespace {

// NIST SP 800-38A, F.3.13: CFB128-AES128, the first one and a half blocks.
constexpr std::string_view kNistKey = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kNistIV = DecodeHexPrefix("000102030405060708090a0b0c0d0e0f");
const std::string kNistCipher = DecodeHexPrefix("3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93f");
const std::string kNistPlain = DecodeHexPrefix("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c");

std::string Encrypted(std::string_view cipher) { return EncodeBase64URL(kNistIV + std::string(cipher)); }

TEST(Decrypt, GivesTheBytesOrTheFirstFault) {
  const std::string whole = Encrypted(kNistCipher);
  const std::string twenty = EncodeBase64URL(kNistIV + kNistCipher.substr(0, 4));  // six groups and "xxx="
  const std::string unpadded = twenty.substr(0, twenty.find('='));

  struct Case {
    const char* name;
    std::string key;
    std::string encrypted;
    std::optional<std::string> plain;  // none: the error below
    std::string error;
  } cases[] = {
      {"whole blocks and a part", std::string(kNistKey), whole, kNistPlain, ""},
      {"key in capitals", "2B7E151628AED2A6ABF7158809CF4F3C", whole, kNistPlain, ""},
      {"exactly the IV: empty password", std::string(kNistKey), EncodeBase64URL(kNistIV), "", ""},
      {"17 bytes: one byte of password", std::string(kNistKey), Encrypted(kNistCipher.substr(0, 1)),
       kNistPlain.substr(0, 1), ""},
      {"15 bytes", std::string(kNistKey), EncodeBase64URL(kNistIV.substr(0, 15)), std::nullopt, "ciphertext too short"},
      {"empty", std::string(kNistKey), "", std::nullopt, "ciphertext too short"},
      {"a fault inside the IV", std::string(kNistKey), "AAAA+" + whole, std::nullopt, "ciphertext too short"},
      {"padding left off loses the last group", std::string(kNistKey), unpadded, kNistPlain.substr(0, 2), ""},
      {"a fault after the IV keeps the groups before it", std::string(kNistKey),
       whole.substr(0, 24) + "/" + whole.substr(24), kNistPlain.substr(0, 2), ""},
      {"31 digits", std::string(kNistKey.substr(0, 31)), whole, std::nullopt, "crypto/aes: invalid key size 15"},
      {"a bad digit", "2b7e151628aed2a6abf7158809cf4fXX", whole, std::nullopt, "crypto/aes: invalid key size 15"},
      {"the key is checked before the length", "00", "", std::nullopt, "crypto/aes: invalid key size 1"},
  };
  for (const Case& c : cases) {
    const Result<std::string> plain = Decrypt(c.key, c.encrypted);
    if (c.plain) {
      ASSERT_TRUE(plain.has_value()) << c.name << ": " << plain.error().Text();
      EXPECT_EQ(EncodeHex(*plain), EncodeHex(*c.plain)) << c.name;
    } else {
      ASSERT_FALSE(plain.has_value()) << c.name;
      EXPECT_EQ(plain.error().Text(), c.error) << c.name;
    }
  }
}

// The password is the decrypted bytes as they are: blanks, line ends, zero
// bytes and invalid UTF-8 survive, and AES-256 keys work too.
TEST(Decrypt, KeepsEveryByte) {
  const std::string key(32, '\x42');
  const std::string iv(16, '\x07');
  const std::string plain = std::string(" pass\r\n\0\xff word \t", 16);
  const std::string cipher = platform::Aes::New(key)->EncryptCFB(iv, plain).value();
  const Result<std::string> decrypted = Decrypt(EncodeHex(key), EncodeBase64URL(iv + cipher));
  ASSERT_TRUE(decrypted.has_value()) << decrypted.error().Text();
  EXPECT_EQ(*decrypted, plain);
}

}  // namespace
}  // namespace tolvar::game
