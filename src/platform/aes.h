// AES (FIPS 197) and its CFB mode with 128-bit feedback (NIST SP 800-38A).
//
// The block function is the platform's: OpenSSL libcrypto on POSIX, BCrypt
// (CNG) on Windows. CFB is built here on that block function, the same for
// both, because BCrypt's CFB has 8-bit feedback only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform {

class Aes {
 public:
  static constexpr std::size_t kBlockSize = 16;

  // A key of 16, 24 or 32 bytes selects AES-128, -192 or -256; any other
  // length is the error "crypto/aes: invalid key size <length>".
  static Result<Aes> New(std::string_view key);

  // CFB128 with a 16-byte IV: each keystream block is the encryption of the
  // previous ciphertext block (the IV first); a short last block uses the
  // first bytes of its keystream. The output is as long as the input.
  Result<std::string> EncryptCFB(std::string_view iv, std::string_view plaintext) const;
  Result<std::string> DecryptCFB(std::string_view iv, std::string_view ciphertext) const;

 private:
  explicit Aes(std::string key) : key_(std::move(key)) {}
  Result<std::string> CFB(std::string_view iv, std::string_view in, bool decrypt) const;

  std::string key_;
};

namespace detail {

// The platform's part: AES encryption of single blocks under one key, for
// one message. A fresh one per message, since Wine's BCrypt keeps chaining
// state in a key handle.
class AesBlocks {
 public:
  static Result<AesBlocks> Open(std::string_view key);
  AesBlocks(AesBlocks&&) noexcept;
  AesBlocks& operator=(AesBlocks&&) noexcept;
  ~AesBlocks();

  // Encrypts Aes::kBlockSize bytes from `in` into `out`.
  Result<void> Encrypt(const unsigned char* in, unsigned char* out) const;

 private:
  struct State;
  explicit AesBlocks(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace detail
}  // namespace tolvar::platform
