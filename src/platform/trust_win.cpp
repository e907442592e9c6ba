#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

#include "platform/folders.h"
#include "platform/trust.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

// One WinVerifyTrust verification; the state data it keeps is closed when
// this goes, on every path.
class Verification {
 public:
  explicit Verification(const std::filesystem::path& exe) : path_(exe.native()) {
    file_.cbStruct = sizeof file_;
    file_.pcwszFilePath = path_.c_str();
    data_.cbStruct = sizeof data_;
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    data_.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    result_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~Verification() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  Verification(const Verification&) = delete;
  Verification& operator=(const Verification&) = delete;

  LONG result() const { return result_; }

  // The leaf certificate of the first signer, while this lives.
  PCCERT_CONTEXT Leaf() const {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (provider == nullptr) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return nullptr;
    return signer->pasCertChain[0].pCert;
  }

 private:
  std::wstring path_;
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_{};
  WINTRUST_DATA data_{};
  LONG result_ = 0;
};

}  // namespace

Result<std::optional<std::string>> CodeSigner(const std::filesystem::path& exe) {
  const Verification verification(exe);
  const LONG result = verification.result();
  if (result == TRUST_E_NOSIGNATURE) return Fail(PathText(exe) + ": no signature");
  if (result != ERROR_SUCCESS) {
    return Fail(win32::ComError(PathText(exe) + ": no valid signature", static_cast<HRESULT>(result)));
  }
  const PCCERT_CONTEXT leaf = verification.Leaf();
  if (leaf == nullptr) return Fail(PathText(exe) + ": a valid signature without a signer's certificate");
  wchar_t name[256];
  const DWORD n = ::CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, std::size(name));
  // n counts the closing NUL; 1 is an empty name.
  if (n <= 1) return Fail(PathText(exe) + ": a valid signature whose signer has no name");
  return std::optional<std::string>(win32::Narrow(std::wstring_view(name, n - 1)));
}

}  // namespace tolvar::platform
