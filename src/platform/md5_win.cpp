#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <mutex>

#include "core/encoding.h"
#include "platform/md5.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

Error Md5Error(std::string_view what, NTSTATUS status) {
  return win32::StatusError("md5: " + std::string(what), status);
}

// The MD5 provider, opened once; providers may be shared by threads.
Result<BCRYPT_ALG_HANDLE> Md5Provider() {
  static BCRYPT_ALG_HANDLE provider = nullptr;
  static NTSTATUS status = 0;
  static std::once_flag once;
  std::call_once(once, [] { status = ::BCryptOpenAlgorithmProvider(&provider, BCRYPT_MD5_ALGORITHM, nullptr, 0); });
  if (!BCRYPT_SUCCESS(status)) return Fail(Md5Error("opening the MD5 provider", status));
  return provider;
}

// A hash object, destroyed when its owner goes.
class Hash {
 public:
  ~Hash() {
    if (h_ != nullptr) ::BCryptDestroyHash(h_);
  }
  BCRYPT_HASH_HANDLE* put() { return &h_; }
  BCRYPT_HASH_HANDLE get() const { return h_; }

 private:
  BCRYPT_HASH_HANDLE h_ = nullptr;
};

}  // namespace

Result<std::string> MD5(std::string_view text) {
  const Result<BCRYPT_ALG_HANDLE> provider = Md5Provider();
  if (!provider) return Fail(provider.error());
  Hash hash;
  NTSTATUS status = ::BCryptCreateHash(*provider, hash.put(), nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(Md5Error("creating a hash", status));
  // BCryptHashData takes at most a ULONG's worth at a time.
  while (!text.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(text.size(), 0x40000000));
    status = ::BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())), n, 0);
    if (!BCRYPT_SUCCESS(status)) return Fail(Md5Error("hashing", status));
    text.remove_prefix(n);
  }
  unsigned char digest[16];
  status = ::BCryptFinishHash(hash.get(), digest, sizeof digest, 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(Md5Error("finishing the hash", status));
  return EncodeHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace tolvar::platform
