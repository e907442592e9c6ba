#include <openssl/err.h>
#include <openssl/evp.h>

#include "platform/aes.h"

namespace tolvar::platform::detail {
namespace {

Error OpenSSLError(std::string_view what) {
  char text[256] = "unknown error";
  if (const unsigned long code = ::ERR_get_error(); code != 0) ::ERR_error_string_n(code, text, sizeof text);
  ::ERR_clear_error();
  return Error("aes: " + std::string(what) + ": " + text);
}

const EVP_CIPHER* EcbCipher(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return ::EVP_aes_128_ecb();
    case 24:
      return ::EVP_aes_192_ecb();
    default:
      return ::EVP_aes_256_ecb();
  }
}

}  // namespace

struct AesBlocks::State {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&::EVP_CIPHER_CTX_free)> ctx{::EVP_CIPHER_CTX_new(), &::EVP_CIPHER_CTX_free};
};

AesBlocks::AesBlocks(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesBlocks::AesBlocks(AesBlocks&&) noexcept = default;
AesBlocks& AesBlocks::operator=(AesBlocks&&) noexcept = default;
AesBlocks::~AesBlocks() = default;

Result<AesBlocks> AesBlocks::Open(std::string_view key) {
  auto state = std::make_unique<State>();
  if (!state->ctx ||
      ::EVP_EncryptInit_ex(state->ctx.get(), EcbCipher(key.size()), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
      ::EVP_CIPHER_CTX_set_padding(state->ctx.get(), 0) != 1) {
    return Fail(OpenSSLError("key set-up"));
  }
  return AesBlocks(std::move(state));
}

Result<void> AesBlocks::Encrypt(const unsigned char* in, unsigned char* out) const {
  int n = 0;
  if (::EVP_EncryptUpdate(state_->ctx.get(), out, &n, in, static_cast<int>(Aes::kBlockSize)) != 1 ||
      n != static_cast<int>(Aes::kBlockSize)) {
    return Fail(OpenSSLError("block encryption"));
  }
  return {};
}

}  // namespace tolvar::platform::detail
