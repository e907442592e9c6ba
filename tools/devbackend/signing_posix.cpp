#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <mutex>
#include <optional>

#include "devbackend/signing.h"

namespace devbackend {
namespace {

tolvar::Error OpenSSLError(std::string_view what) {
  char text[256] = "unknown error";
  if (const unsigned long code = ::ERR_get_error(); code != 0) ::ERR_error_string_n(code, text, sizeof text);
  ::ERR_clear_error();
  return tolvar::Error("devbackend: " + std::string(what) + ": " + text);
}

// The development key, read once; keys may be shared by threads for signing.
tolvar::Result<EVP_PKEY*> Key() {
  static EVP_PKEY* key = nullptr;
  static std::optional<tolvar::Error> failure;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string_view pem = UpdateKeyPem();
    BIO* bio = ::BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio != nullptr) key = ::PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    if (key == nullptr) failure = OpenSSLError("reading the update key");
    ::BIO_free(bio);
  });
  if (failure) return tolvar::Fail(*failure);
  return key;
}

}  // namespace

tolvar::Result<std::string> Sign(const Digest& digest) {
  const tolvar::Result<EVP_PKEY*> key = Key();
  if (!key) return tolvar::Fail(key.error());
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&::EVP_PKEY_CTX_free)> ctx(::EVP_PKEY_CTX_new(*key, nullptr),
                                                                          &::EVP_PKEY_CTX_free);
  std::string signature(static_cast<std::size_t>(::EVP_PKEY_get_size(*key)), '\0');
  std::size_t size = signature.size();
  // For an EC key the signature comes out DER-encoded.
  if (!ctx || ::EVP_PKEY_sign_init(ctx.get()) != 1 || ::EVP_PKEY_CTX_set_signature_md(ctx.get(), ::EVP_sha256()) != 1 ||
      ::EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, digest.data(),
                      digest.size()) != 1) {
    return tolvar::Fail(OpenSSLError("signing"));
  }
  signature.resize(size);
  return signature;
}

}  // namespace devbackend
