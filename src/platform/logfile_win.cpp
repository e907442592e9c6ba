#include <windows.h>

#include <io.h>

#include <utility>

#include "platform/folders.h"
#include "platform/logfile.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

const Error ErrLockHeld("held by another process");

void FileLock::reset() {
  if (handle_ != kNoHandle) ::CloseHandle(AsHandle(std::exchange(handle_, kNoHandle)));
}

Result<FileLock> LockFile(const std::filesystem::path& path) {
  // Opened with no sharing: any other open, in this process or another,
  // fails with a sharing violation while the handle lives. Not inheritable
  // (no security attributes).
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return Fail(Wrap("lock " + PathText(path), ErrLockHeld));
    return Fail(win32::LastError("open " + PathText(path), code));
  }
  FileLock lock(reinterpret_cast<std::intptr_t>(h));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info))
    return Fail(win32::LastError("open " + PathText(path), ::GetLastError()));
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return Fail(PathText(path) + ": a link, not followed");
  }
  return lock;
}

Result<> RefuseLink(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return Fail(win32::LastError("stat " + PathText(path), code));
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Fail(PathText(path) + ": a link, not followed");
  return {};
}

Result<> CheckOpenedFile(const std::filesystem::path& path, std::FILE* file) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (h == INVALID_HANDLE_VALUE || !::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0)) {
    return Fail(win32::LastError("open " + PathText(path), ::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!::GetFileInformationByHandle(h, &opened)) {
    return Fail(win32::LastError("stat " + PathText(path), ::GetLastError()));
  }
  const win32::OwnedHandle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!named.valid() || !::GetFileInformationByHandle(named.get(), &info)) {
    return Fail(win32::LastError("stat " + PathText(path), ::GetLastError()));
  }
  constexpr DWORD kNotPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if ((opened.dwFileAttributes & kNotPlain) != 0 || (info.dwFileAttributes & kNotPlain) != 0 ||
      opened.nNumberOfLinks != 1 || !SameFile(opened, info)) {
    return Fail(PathText(path) + ": not a plain file of its own");
  }
  return {};
}

}  // namespace tolvar::platform
