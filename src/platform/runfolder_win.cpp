#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/folders.h"
#include "platform/runfolder.h"
#include "platform/runfolder_win.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

namespace fs = std::filesystem;

// What lets a SID change the folder or what it holds.
constexpr std::uint32_t kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                        WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Owner Administrators; SYSTEM and Administrators full control, inherited
// by files and folders inside; nothing inherited from above.
constexpr const wchar_t* kRunFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

struct LocalDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalDeleter>;

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return L"(an unreadable SID)";
  const LocalPtr<wchar_t> owned(text);
  return text;
}

std::string Shown(std::wstring_view sid) { return win32::Narrow(sid); }

// Makes `path` with the run folder's security unless it exists.
Result<> MakeFolder(const fs::path& path) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kRunFolderSddl, SDDL_REVISION_1, &raw, nullptr)) {
    return Fail(win32::LastError("make the run folder's security descriptor", ::GetLastError()));
  }
  const LocalPtr<void> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{.nLength = sizeof(attributes), .lpSecurityDescriptor = raw, .bInheritHandle = FALSE};
  if (::CreateDirectoryW(path.c_str(), &attributes)) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return {};
  return Fail(win32::LastError("make " + PathText(path), code));
}

// Opens the entry itself, a reparse point as such; an error unless it is a
// folder and no reparse point.
Result<win32::OwnedHandle> OpenFolder(const fs::path& path, DWORD access) {
  win32::OwnedHandle folder(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return Fail(win32::LastError("open " + PathText(path), ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) {
    return Fail(win32::LastError("read " + PathText(path), ::GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Fail(PathText(path) + ": a link or junction, not followed");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(PathText(path) + ": not a folder");
  return folder;
}

// The entries of an access list, with their SIDs as text.
std::vector<AccessEntry> Entries(const ACL& acl) {
  std::vector<AccessEntry> entries;
  for (DWORD i = 0; i < acl.AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(const_cast<ACL*>(&acl), i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
        // These share ACCESS_ALLOWED_ACE's layout.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const bool denies =
            header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE;
        entries.push_back({.sid = SidText(&allowed->SidStart), .denies = denies, .mask = allowed->Mask});
        break;
      }
      default:
        // An entry of a kind a folder should not carry counts as one that
        // lets someone unknown change it.
        entries.push_back({.sid = L"(an entry of type " + std::to_wstring(header->AceType) + L")", .mask = ~0u});
    }
  }
  return entries;
}

// An error unless `path` is a folder, no reparse point, and only SYSTEM and
// Administrators may change it.
Result<> CheckFolder(const fs::path& path) {
  const Result<win32::OwnedHandle> opened = OpenFolder(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!opened) return Fail(opened.error());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD code =
      ::GetSecurityInfo(opened->get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &raw);
  if (code != ERROR_SUCCESS) return Fail(win32::LastError("read the access list of " + PathText(path), code));
  const LocalPtr<void> descriptor(raw);
  std::optional<std::vector<AccessEntry>> entries;
  if (dacl != nullptr) entries = Entries(*dacl);
  if (Result<> checked = CheckAdminOnly(SidText(owner), entries); !checked) {
    return Fail(PathText(path) + ": " + checked.error().Text());
  }
  return {};
}

}  // namespace

Result<> CheckAdminOnly(std::wstring_view owner, const std::optional<std::vector<AccessEntry>>& dacl) {
  if (owner != kSystemSid && owner != kAdministratorsSid) {
    return Fail("owned by " + Shown(owner) + ", not by SYSTEM or Administrators");
  }
  if (!dacl) return Fail("no access list: everyone may change it");
  for (const AccessEntry& entry : *dacl) {
    if (entry.denies || entry.sid == kSystemSid || entry.sid == kAdministratorsSid) continue;
    if ((entry.mask & kChangeRights) != 0) {
      char mask[11];
      std::snprintf(mask, sizeof(mask), "0x%08x", static_cast<unsigned>(entry.mask));
      return Fail(Shown(entry.sid) + " may change it (access " + mask + ")");
    }
  }
  return {};
}

Result<fs::path> RunFolderPath() {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &raw);
  const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
  if (FAILED(hr)) return Fail(win32::ComError("find the ProgramData folder", hr));
  return fs::path(raw) / "Tolvar" / "run";
}

Result<> PrepareRunFolder(const fs::path& folder) {
  // The parent too: whoever may change it could move the folder away and
  // put one of their own in its place.
  for (const fs::path& path : {folder.parent_path(), folder}) {
    if (Result<> made = MakeFolder(path); !made) return made;
    if (Result<> checked = CheckFolder(path); !checked) return checked;
  }
  return {};
}

}  // namespace tolvar::platform
