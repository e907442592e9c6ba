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
