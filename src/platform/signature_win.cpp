#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "platform/signature.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

// ntstatus.h can't join windows.h without redefinitions.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000);

// The named curve of an EC key's algorithm parameters: the DER of the
// object identifier 1.2.840.10045.3.1.7 (P-256).
constexpr unsigned char kP256Curve[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// A provider of BCrypt, opened once; providers may be shared by threads.
class Provider {
 public:
  explicit Provider(const wchar_t* algorithm) : algorithm_(algorithm) {}
  Result<BCRYPT_ALG_HANDLE> Get(std::string_view what) {
    std::call_once(once_, [this] { status_ = ::BCryptOpenAlgorithmProvider(&handle_, algorithm_, nullptr, 0); });
    if (!BCRYPT_SUCCESS(status_))
      return Fail(win32::StatusError(std::string(what) + ": opening the provider", status_));
    return handle_;
  }

 private:
  const wchar_t* algorithm_;
  std::once_flag once_;
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_ = 0;
};

Provider sha256Provider(BCRYPT_SHA256_ALGORITHM);
Provider p256Provider(BCRYPT_ECDSA_P256_ALGORITHM);

struct KeyDestroyer {
  void operator()(BCRYPT_KEY_HANDLE key) const { ::BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyDestroyer>;

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The SubjectPublicKeyInfo of a "-----BEGIN PUBLIC KEY-----" block.
Result<std::vector<BYTE>> PemBytes(std::string_view pem) {
  DWORD size = 0;
  const auto decode = [&](BYTE* out) {
    return ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, out, &size,
                                  nullptr, nullptr);
  };
  if (pem.empty() || !decode(nullptr) || size == 0) return Fail("signature: the key is not a PEM public key");
  std::vector<BYTE> der(size);
  if (!decode(der.data())) return Fail("signature: the key is not a PEM public key");
  der.resize(size);
  return der;
}

// The P-256 key of a PEM block, as BCrypt imports it: the blob header, then
// the point's X and Y.
Result<Key> P256Key(std::string_view pem) {
  const Result<std::vector<BYTE>> der = PemBytes(pem);
  if (!der) return Fail(der.error());
  CERT_PUBLIC_KEY_INFO* decoded = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der->data(), static_cast<DWORD>(der->size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
    return Fail("signature: the key is not a PEM public key");
  }
  const std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFreer> info(decoded);

  const std::string_view algorithm = info->Algorithm.pszObjId != nullptr ? info->Algorithm.pszObjId : "";
  if (algorithm != szOID_ECC_PUBLIC_KEY) {
    return Fail("signature: the key is not a P-256 key but " +
                (algorithm == szOID_RSA_RSA ? std::string("RSA") : "one of algorithm " + std::string(algorithm)));
  }
  const CRYPT_OBJID_BLOB& curve = info->Algorithm.Parameters;
  if (curve.cbData != sizeof kP256Curve || std::memcmp(curve.pbData, kP256Curve, sizeof kP256Curve) != 0) {
    return Fail("signature: the key is not a P-256 key but one on another curve");
  }
  const CRYPT_BIT_BLOB& point = info->PublicKey;
  if (point.cbData != 65 || point.cUnusedBits != 0 || point.pbData[0] != 0x04) {
    return Fail("signature: the key's point is not an uncompressed P-256 point");
  }

  std::array<BYTE, sizeof(BCRYPT_ECCKEY_BLOB) + 64> blob{};
  const BCRYPT_ECCKEY_BLOB head{.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC, .cbKey = 32};
  std::memcpy(blob.data(), &head, sizeof head);
  std::copy_n(point.pbData + 1, 64, blob.data() + sizeof head);

  const Result<BCRYPT_ALG_HANDLE> provider = p256Provider.Get("signature");
  if (!provider) return Fail(provider.error());
  BCRYPT_KEY_HANDLE key = nullptr;
  const NTSTATUS status = ::BCryptImportKeyPair(*provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                                static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(win32::StatusError("signature: importing the P-256 key", status));
  return Key(key);
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const Result<BCRYPT_ALG_HANDLE> provider = sha256Provider.Get("sha-256");
  if (!provider) log::Fatal(provider.error().Text());
  const NTSTATUS status = ::BCryptCreateHash(*provider, &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) log::Fatal(win32::StatusError("sha-256: creating a hash", status).Text());
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // BCryptHashData takes at most a ULONG's worth at a time.
  while (!bytes.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 0x40000000));
    const NTSTATUS status =
        ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    if (!BCRYPT_SUCCESS(status)) log::Fatal(win32::StatusError("sha-256: hashing", status).Text());
    bytes.remove_prefix(n);
  }
}

Digest Sha256::Finish() {
  Digest digest{};
  const NTSTATUS status = ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!BCRYPT_SUCCESS(status)) log::Fatal(win32::StatusError("sha-256: finishing the hash", status).Text());
  return digest;
}

Result<> VerifyP256(std::string_view publicKeyPem, const Digest& digest, std::string_view signature) {
  const Result<Key> key = P256Key(publicKeyPem);
  if (!key) return Fail(key.error());
  std::optional<std::array<std::uint8_t, 64>> raw = RawP256Signature(signature);
  if (!raw) return Fail("signature: malformed (not a DER ECDSA P-256 signature)");
  const NTSTATUS status =
      ::BCryptVerifySignature(key->get(), nullptr, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                              raw->data(), static_cast<ULONG>(raw->size()), 0);
  if (BCRYPT_SUCCESS(status)) return {};
  if (status == kInvalidSignature) return Fail("signature: does not match");
  return Fail(win32::StatusError("signature: verifying", status));
}

}  // namespace tolvar::platform
