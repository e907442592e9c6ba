#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cstring>

#include "core/log.h"
#include "platform/signature.h"

namespace tolvar::platform {
namespace {

// The reason of OpenSSL's latest error; its queue is left empty.
std::string OpenSSLReason() {
  char text[256] = "unknown error";
  if (const unsigned long code = ::ERR_peek_last_error(); code != 0) ::ERR_error_string_n(code, text, sizeof text);
  ::ERR_clear_error();
  return text;
}

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, ::BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, ::EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, ::EVP_PKEY_CTX_free>>;

Result<Key> P256Key(std::string_view pem) {
  const Bio bio(::BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail("signature: " + OpenSSLReason());
  Key key(::PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    ::ERR_clear_error();
    return Fail("signature: the key is not a PEM public key");
  }
  if (::EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
    const char* type = ::EVP_PKEY_get0_type_name(key.get());
    return Fail(std::string("signature: the key is not a P-256 key but ") + (type != nullptr ? type : "another kind"));
  }
  char curve[64] = "";
  if (::EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, nullptr) != 1 ||
      std::strcmp(curve, SN_X9_62_prime256v1) != 0) {
    ::ERR_clear_error();
    return Fail(std::string("signature: the key is not a P-256 key but one on the curve ") +
                (curve[0] != '\0' ? curve : "(unnamed)"));
  }
  return key;
}

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, ::EVP_MD_CTX_free>> ctx{::EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->ctx || ::EVP_DigestInit_ex(state_->ctx.get(), ::EVP_sha256(), nullptr) != 1) {
    log::Fatal("sha-256: " + OpenSSLReason());
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  if (::EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1) log::Fatal("sha-256: " + OpenSSLReason());
}

Digest Sha256::Finish() {
  Digest digest{};
  unsigned int size = 0;
  if (::EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
    log::Fatal("sha-256: " + OpenSSLReason());
  }
  return digest;
}

Result<> VerifyP256(std::string_view publicKeyPem, const Digest& digest, std::string_view signature) {
  Result<Key> key = P256Key(publicKeyPem);
  if (!key) return Fail(key.error());
  // OpenSSL reads the DER itself; this keeps its form exactly as strict as
  // on Windows.
  if (!RawP256Signature(signature)) return Fail("signature: malformed (not a DER ECDSA P-256 signature)");

  const KeyContext ctx(::EVP_PKEY_CTX_new(key->get(), nullptr));
  if (!ctx || ::EVP_PKEY_verify_init(ctx.get()) != 1) return Fail("signature: " + OpenSSLReason());
  const int verified = ::EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                         signature.size(), digest.data(), digest.size());
  if (verified == 1) return {};
  const std::string reason = OpenSSLReason();
  if (verified == 0) return Fail("signature: does not match");
  return Fail("signature: " + reason);
}

}  // namespace tolvar::platform
