#include "platform/shell.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace fs = std::filesystem;

namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"Tolvar";

std::unexpected<ShortcutFailure> Failed(ShortcutStep step, Error error) {
  return std::unexpected(ShortcutFailure{step, std::move(error)});
}

}  // namespace

Result<> Shell::SetAutostart(const UserFolders&, const fs::path& exe, std::string_view arguments) const {
  // A key that can't be opened fails the write, with the open's error.
  Result<win32::RegistryKey> key = win32::RegistryKey::Open(HKEY_CURRENT_USER, kRunKey, KEY_ALL_ACCESS);
  if (!key) return Fail(key.error());
  return key->SetString(kValue, L"\"" + exe.native() + L"\" " + win32::Widen(arguments));
}

void Shell::RemoveAutostart(const UserFolders&) const {
  if (Result<win32::RegistryKey> key = win32::RegistryKey::Open(HKEY_CURRENT_USER, kRunKey, KEY_ALL_ACCESS)) {
    (void)key->Delete(kValue);
  }
}

std::expected<void, ShortcutFailure> Shell::CreateShortcut(const UserFolders& folders, const fs::path& target) const {
  // Declared in the order obtained, released in the reverse one: the
  // shortcut, the shell's IDispatch, the shell object, then COM.
  const win32::ComScope com(COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY);
  win32::ComPtr<IUnknown> shell;
  win32::ComPtr<IDispatch> dispatch;
  win32::Variant shortcut;

  CLSID clsid{};
  HRESULT hr = ::CLSIDFromProgID(L"WScript.Shell", &clsid);
  if (SUCCEEDED(hr)) hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, shell.put_void());
  if (FAILED(hr)) return Failed(ShortcutStep::kShellObject, win32::ComError("WScript.Shell", hr));
  hr = shell->QueryInterface(IID_IDispatch, dispatch.put_void());
  if (FAILED(hr)) return Failed(ShortcutStep::kShellInterface, win32::ComError("IDispatch of WScript.Shell", hr));

  Result<fs::path> profile = folders.Profile();
  if (!profile) return Failed(ShortcutStep::kProfile, profile.error());

  win32::Variant path = win32::BstrVariant((*profile / L"Desktop" / L"Tolvar.lnk").native());
  Result<> created = win32::Invoke(dispatch.get(), L"CreateShortcut", DISPATCH_METHOD, {path.get(), 1}, shortcut.put());
  if (created && (V_VT(shortcut.get()) != VT_DISPATCH || V_DISPATCH(shortcut.get()) == nullptr)) {
    created = Fail("CreateShortcut returned no object");
  }
  if (!created) return Failed(ShortcutStep::kCreate, created.error());
  IDispatch* link = V_DISPATCH(shortcut.get());

  win32::Variant targetPath = win32::BstrVariant(target.native());
  (void)win32::Invoke(link, L"TargetPath", DISPATCH_PROPERTYPUT, {targetPath.get(), 1});
  if (Result<> saved = win32::Invoke(link, L"Save", DISPATCH_METHOD); !saved) {
    return Failed(ShortcutStep::kSave, saved.error());
  }
  return {};
}

void Shell::RemoveShortcut(const UserFolders& folders) const {
  if (Result<fs::path> profile = folders.Profile()) {
    std::error_code ignored;
    fs::remove(*profile / L"Desktop" / L"Tolvar.lnk", ignored);
  }
}

const Shell& SystemShell() {
  static const Shell shell;
  return shell;
}

}  // namespace tolvar::platform
