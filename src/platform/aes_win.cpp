#include <windows.h>
#include <bcrypt.h>

#include <mutex>

#include "platform/aes.h"
#include "platform/win32.h"

namespace tolvar::platform::detail {
namespace {

Error AesError(std::string_view what, NTSTATUS status) {
  return win32::StatusError("aes: " + std::string(what), status);
}

// The AES provider in ECB mode, opened once; providers may be shared by
// threads.
Result<BCRYPT_ALG_HANDLE> AesProvider() {
  static BCRYPT_ALG_HANDLE provider = nullptr;
  static NTSTATUS status = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    status = ::BCryptOpenAlgorithmProvider(&provider, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (BCRYPT_SUCCESS(status)) {
      status = ::BCryptSetProperty(provider, BCRYPT_CHAINING_MODE,
                                   reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                   sizeof BCRYPT_CHAIN_MODE_ECB, 0);
    }
  });
  if (!BCRYPT_SUCCESS(status)) return Fail(AesError("opening the AES-ECB provider", status));
  return provider;
}

}  // namespace

struct AesBlocks::State {
  BCRYPT_KEY_HANDLE key = nullptr;
  ~State() {
    if (key != nullptr) ::BCryptDestroyKey(key);
  }
};

AesBlocks::AesBlocks(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesBlocks::AesBlocks(AesBlocks&&) noexcept = default;
AesBlocks& AesBlocks::operator=(AesBlocks&&) noexcept = default;
AesBlocks::~AesBlocks() = default;

Result<AesBlocks> AesBlocks::Open(std::string_view key) {
  Result<BCRYPT_ALG_HANDLE> provider = AesProvider();
  if (!provider) return Fail(provider.error());
  auto state = std::make_unique<State>();
  const NTSTATUS status = ::BCryptGenerateSymmetricKey(*provider, &state->key, nullptr, 0,
                                                       reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                                       static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(AesError("key set-up", status));
  return AesBlocks(std::move(state));
}

Result<void> AesBlocks::Encrypt(const unsigned char* in, unsigned char* out) const {
  ULONG n = 0;
  const NTSTATUS status = ::BCryptEncrypt(state_->key, const_cast<PUCHAR>(in), static_cast<ULONG>(Aes::kBlockSize),
                                          nullptr, nullptr, 0, out, static_cast<ULONG>(Aes::kBlockSize), &n, 0);
  if (!BCRYPT_SUCCESS(status) || n != Aes::kBlockSize) return Fail(AesError("block encryption", status));
  return {};
}

}  // namespace tolvar::platform::detail
