#include "platform/tree_win.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/tree.h"

namespace tolvar::platform::tree {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongSharePrefix = L"\\\\?\\UNC\\";

// The path for messages, without the long-path prefix.
std::string Shown(std::wstring_view path) {
  if (path.starts_with(kLongSharePrefix)) {
    return PathText(fs::path(L"\\\\" + std::wstring(path.substr(kLongSharePrefix.size()))));
  }
  if (path.starts_with(kLongPrefix)) path.remove_prefix(kLongPrefix.size());
  return PathText(fs::path(path));
}

bool Missing(unsigned long code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

class Walk {
 public:
  Walk(const Calls& calls, RemovalFailures& failures) : calls_(calls), failures_(failures) {}

  // Removes the entry at `path` whose attributes were `attributes`; true
  // when it is gone.
  bool Remove(const std::wstring& path, unsigned long attributes, int depth) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      if (const unsigned long code = calls_.ClearReadOnly(path, attributes); code != ERROR_SUCCESS) {
        return Gone(code, "remove", path);
      }
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link goes as it is, whatever it points to.
    if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !Empty(path, depth)) return false;
    const unsigned long code = folder ? calls_.RemoveFolder(path) : calls_.RemoveFile(path);
    return code == ERROR_SUCCESS || Gone(code, "remove", path);
  }

 private:
  // For a call that failed with `code`: true when the entry is gone
  // anyway, else the failure is kept.
  bool Gone(unsigned long code, std::string_view what, const std::wstring& path) {
    if (Missing(code)) return true;
    failures_.Add(win32::LastError(std::string(what) + " " + Shown(path), code));
    return false;
  }

  // Removes the folder's entries; false when one stayed. A folder that
  // became a link since its parent was listed is left as it is, for the
  // caller to remove as a link.
  bool Empty(const std::wstring& path, int depth) {
    if (depth >= kRemoveTreeDepth) {
      failures_.Add(Error("remove " + Shown(path) + ": deeper than " + std::to_string(kRemoveTreeDepth) +
                          " levels, not entered"));
      return false;
    }
    win32::OwnedHandle held;
    unsigned long attributes = 0;
    if (const unsigned long code = calls_.Hold(path, held, attributes); code != ERROR_SUCCESS) {
      return Gone(code, "open", path);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    std::vector<FoundEntry> entries;
    if (const unsigned long code = calls_.List(path, entries); code != ERROR_SUCCESS) {
      return Gone(code, "list", path);
    }
    bool all = true;
    for (const FoundEntry& entry : entries) {
      all = Remove(path + L"\\" + entry.name, entry.attributes, depth + 1) && all;
    }
    return all;
  }

  const Calls& calls_;
  RemovalFailures& failures_;
};

}  // namespace

unsigned long Calls::Attributes(const std::wstring& path, unsigned long& attributes) const {
  attributes = ::GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
}

unsigned long Calls::Hold(const std::wstring& folder, win32::OwnedHandle& held, unsigned long& attributes) const {
  held = win32::OwnedHandle(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held.valid()) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(held.get(), &info)) return ::GetLastError();
  attributes = info.dwFileAttributes;
  return ERROR_SUCCESS;
}

unsigned long Calls::List(const std::wstring& folder, std::vector<FoundEntry>& entries) const {
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
  }
  DWORD code = ERROR_SUCCESS;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back({std::wstring(name), data.dwFileAttributes});
  } while (::FindNextFileW(find, &data));
  code = ::GetLastError();
  ::FindClose(find);
  return code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
}

unsigned long Calls::ClearReadOnly(const std::wstring& path, unsigned long attributes) const {
  const win32::OwnedHandle entry(
      ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.valid()) return ::GetLastError();
  // Only the attributes that can be set; zero times leave the times as
  // they are.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes & kSettable;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(entry.get(), FileBasicInfo, &info, sizeof info)) return ::GetLastError();
  return ERROR_SUCCESS;
}

unsigned long Calls::RemoveFolder(const std::wstring& path) const {
  return ::RemoveDirectoryW(path.c_str()) ? ERROR_SUCCESS : ::GetLastError();
}

unsigned long Calls::RemoveFile(const std::wstring& path) const {
  return ::DeleteFileW(path.c_str()) ? ERROR_SUCCESS : ::GetLastError();
}

std::wstring LongPath(const fs::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(kLongPrefix)) return given;
  // libstdc++ takes a share's \\server for no root: it is kept apart.
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const bool share = given.size() > 2 && separator(given[0]) && separator(given[1]);
  std::wstring text = (share ? fs::path(given.substr(2)) : path).lexically_normal().make_preferred().native();
  // A trailing separator names the same folder; a root's stays.
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  if (share) return std::wstring(kLongSharePrefix) + text;
  if (!path.is_absolute()) return text;
  return std::wstring(kLongPrefix) + text;
}

Result<> RemoveTreeWith(const Calls& calls, const fs::path& path) {
  const std::wstring top = LongPath(path);
  unsigned long attributes = 0;
  if (const unsigned long code = calls.Attributes(top, attributes); code != ERROR_SUCCESS) {
    if (Missing(code)) return {};
    return Fail(win32::LastError("remove " + PathText(path), code));
  }
  RemovalFailures failures;
  Walk(calls, failures).Remove(top, attributes, 0);
  return failures.Outcome();
}

}  // namespace tolvar::platform::tree

namespace tolvar::platform {

Result<> RemoveTree(const std::filesystem::path& path) {
  static const tree::Calls calls;
  return tree::RemoveTreeWith(calls, path);
}

}  // namespace tolvar::platform
