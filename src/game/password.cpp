#include "game/password.h"

#include "core/encoding.h"
#include "platform/aes.h"

namespace tolvar::game {

Result<std::string> Decrypt(std::string_view key, std::string_view encrypted) {
  const Result<platform::Aes> aes = platform::Aes::New(DecodeHexPrefix(key));
  if (!aes) return Fail(aes.error());
  const std::string bytes = DecodeBase64URLPrefix(encrypted);
  if (bytes.size() < platform::Aes::kBlockSize) return Fail("ciphertext too short");
  const std::string_view all(bytes);
  return aes->DecryptCFB(all.substr(0, platform::Aes::kBlockSize), all.substr(platform::Aes::kBlockSize));
}

}  // namespace tolvar::game
