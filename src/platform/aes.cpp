#include "platform/aes.h"

#include <algorithm>

namespace tolvar::platform {

Result<Aes> Aes::New(std::string_view key) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    return Fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  return Aes(std::string(key));
}

Result<std::string> Aes::EncryptCFB(std::string_view iv, std::string_view plaintext) const {
  return CFB(iv, plaintext, false);
}

Result<std::string> Aes::DecryptCFB(std::string_view iv, std::string_view ciphertext) const {
  return CFB(iv, ciphertext, true);
}

Result<std::string> Aes::CFB(std::string_view iv, std::string_view in, bool decrypt) const {
  if (iv.size() != kBlockSize) {
    return Fail("aes: the IV must be " + std::to_string(kBlockSize) + " bytes, not " + std::to_string(iv.size()));
  }
  Result<detail::AesBlocks> blocks = detail::AesBlocks::Open(key_);
  if (!blocks) return Fail(blocks.error());

  unsigned char feedback[kBlockSize];
  unsigned char keystream[kBlockSize];
  iv.copy(reinterpret_cast<char*>(feedback), kBlockSize);
  std::string out(in.size(), '\0');
  for (std::size_t at = 0; at < in.size(); at += kBlockSize) {
    if (Result<void> r = blocks->Encrypt(feedback, keystream); !r) return Fail(r.error());
    const std::size_t n = std::min(kBlockSize, in.size() - at);
    for (std::size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(in[at + i]);
      const auto result = static_cast<unsigned char>(byte ^ keystream[i]);
      out[at + i] = static_cast<char>(result);
      feedback[i] = decrypt ? byte : result;  // the ciphertext is fed back
    }
  }
  return out;
}

}  // namespace tolvar::platform
