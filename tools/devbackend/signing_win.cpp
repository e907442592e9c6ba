#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "devbackend/signing.h"
#include "platform/win32.h"

namespace devbackend {
namespace {

using tolvar::platform::win32::StatusError;

tolvar::Error BCryptError(std::string_view what, NTSTATUS status) {
  return StatusError("devbackend: " + std::string(what), status);
}

// A provider opened once; providers and keys may be shared by threads.
tolvar::Result<BCRYPT_ALG_HANDLE> Provider(const wchar_t* algorithm, BCRYPT_ALG_HANDLE& handle, NTSTATUS& status,
                                           std::once_flag& once) {
  std::call_once(once, [&] { status = ::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0); });
  if (!BCRYPT_SUCCESS(status)) return tolvar::Fail(BCryptError("opening a BCrypt provider", status));
  return handle;
}

tolvar::Result<BCRYPT_ALG_HANDLE> Sha256Provider() {
  static BCRYPT_ALG_HANDLE handle = nullptr;
  static NTSTATUS status = 0;
  static std::once_flag once;
  return Provider(BCRYPT_SHA256_ALGORITHM, handle, status, once);
}

// The development key as a BCRYPT_ECCPRIVATE_BLOB: the header, X, Y, d.
tolvar::Result<BCRYPT_KEY_HANDLE> Key() {
  static BCRYPT_ALG_HANDLE handle = nullptr;
  static NTSTATUS status = 0;
  static std::once_flag once;
  static BCRYPT_KEY_HANDLE key = nullptr;
  static std::optional<tolvar::Error> failure;
  static std::once_flag imported;
  std::call_once(imported, [] {
    const tolvar::Result<BCRYPT_ALG_HANDLE> provider = Provider(BCRYPT_ECDSA_P256_ALGORITHM, handle, status, once);
    if (!provider) {
      failure = provider.error();
      return;
    }
    const tolvar::Result<KeyParts> parts = ParsePrivateKey(UpdateKeyPem());
    if (!parts) {
      failure = parts.error();
      return;
    }
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32);
    const BCRYPT_ECCKEY_BLOB head{.dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC, .cbKey = 32};
    std::memcpy(blob.data(), &head, sizeof head);
    std::ranges::copy(parts->x, blob.begin() + sizeof head);
    std::ranges::copy(parts->y, blob.begin() + sizeof head + 32);
    std::ranges::copy(parts->d, blob.begin() + sizeof head + 64);
    const NTSTATUS imported_status = ::BCryptImportKeyPair(*provider, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key,
                                                           blob.data(), static_cast<ULONG>(blob.size()), 0);
    SecureZeroMemory(blob.data(), blob.size());
    if (!BCRYPT_SUCCESS(imported_status)) failure = BCryptError("importing the update key", imported_status);
  });
  if (failure) return tolvar::Fail(*failure);
  return key;
}

}  // namespace

struct Hasher::State {
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::optional<tolvar::Error> failure;  // the first one; Finish reports it
};

Hasher::Hasher() : state_(std::make_unique<State>()) {
  const tolvar::Result<BCRYPT_ALG_HANDLE> provider = Sha256Provider();
  if (!provider) {
    state_->failure = provider.error();
    return;
  }
  if (const NTSTATUS status = ::BCryptCreateHash(*provider, &state_->hash, nullptr, 0, nullptr, 0, 0);
      !BCRYPT_SUCCESS(status)) {
    state_->hash = nullptr;
    state_->failure = BCryptError("starting a SHA-256 digest", status);
  }
}

Hasher::~Hasher() = default;

void Hasher::Update(std::string_view bytes) {
  // BCryptHashData takes at most a ULONG's worth at a time.
  while (!state_->failure && !bytes.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 0x40000000));
    const NTSTATUS status =
        ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    if (!BCRYPT_SUCCESS(status)) state_->failure = BCryptError("hashing", status);
    bytes.remove_prefix(n);
  }
}

tolvar::Result<Digest> Hasher::Finish() {
  if (state_->failure) return tolvar::Fail(*state_->failure);
  Digest digest{};
  if (const NTSTATUS status = ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      !BCRYPT_SUCCESS(status)) {
    return tolvar::Fail(BCryptError("finishing a SHA-256 digest", status));
  }
  return digest;
}

tolvar::Result<std::string> Sign(const Digest& digest) {
  const tolvar::Result<BCRYPT_KEY_HANDLE> key = Key();
  if (!key) return tolvar::Fail(key.error());
  std::array<std::uint8_t, 64> raw{};
  ULONG size = 0;
  Digest hash = digest;  // BCryptSignHash takes a non-const pointer
  const NTSTATUS status = ::BCryptSignHash(*key, nullptr, hash.data(), static_cast<ULONG>(hash.size()), raw.data(),
                                           static_cast<ULONG>(raw.size()), &size, 0);
  if (!BCRYPT_SUCCESS(status)) return tolvar::Fail(BCryptError("signing", status));
  if (size != raw.size()) return tolvar::Fail("devbackend: BCrypt's signature has " + std::to_string(size) + " bytes");
  return DerSignature(raw);  // BCrypt answers r‖s
}

}  // namespace devbackend
