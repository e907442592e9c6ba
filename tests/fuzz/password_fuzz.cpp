// The password decryption on any key and text. The input is the key text,
// a line end, then the encrypted text. What it decrypts is as long as the
// text's bytes after the initialisation vector; every failure is one of the
// two it names.
#include "core/encoding.h"
#include "fuzz.h"
#include "game/password.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolvar::fuzz::Text(data, size);
  const std::size_t end = input.find('\n');
  const std::string_view key = input.substr(0, end);
  const std::string_view encrypted = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

  const tolvar::Result<std::string> plain = tolvar::game::Decrypt(key, encrypted);
  const std::size_t bytes = tolvar::DecodeBase64URLPrefix(encrypted).size();
  if (plain) {
    FUZZ_CHECK(bytes >= 16 && plain->size() == bytes - 16);
  } else {
    const std::string& error = plain.error().Text();
    FUZZ_CHECK(error == "ciphertext too short" || error.starts_with("crypto/aes: invalid key size"));
  }
  return 0;
}
