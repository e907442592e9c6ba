// The Windows walk of RemoveTree (platform/tree.h) over the calls it makes,
// so that tests can feed it reparse points that Wine can't make.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/win32.h"

namespace tolvar::platform::tree {

struct FoundEntry {
  std::wstring name;
  unsigned long attributes = 0;  // FILE_ATTRIBUTE_*
};

// Each call returns ERROR_SUCCESS or the system's error code.
class Calls {
 public:
  virtual ~Calls() = default;
  // The entry's own attributes, a link's and never its target's
  // (GetFileAttributesW).
  virtual unsigned long Attributes(const std::wstring& path, unsigned long& attributes) const;
  // Opens the folder itself, never a link's target, without delete sharing:
  // while `held` lives it can't be renamed, removed or replaced. Its
  // attributes as the handle sees them.
  virtual unsigned long Hold(const std::wstring& folder, win32::OwnedHandle& held, unsigned long& attributes) const;
  // The folder's entries but "." and ".." (FindFirstFileExW).
  virtual unsigned long List(const std::wstring& folder, std::vector<FoundEntry>& entries) const;
  // Takes FILE_ATTRIBUTE_READONLY off the entry itself, a link's own
  // attributes and never its target's.
  virtual unsigned long ClearReadOnly(const std::wstring& path, unsigned long attributes) const;
  virtual unsigned long RemoveFolder(const std::wstring& path) const;  // RemoveDirectoryW
  virtual unsigned long RemoveFile(const std::wstring& path) const;    // DeleteFileW
};

// The path the walk uses: backslashes, "." and ".." resolved, and the
// \\?\ prefix (\\?\UNC\ for a share) when it is absolute, so that no
// length limit applies.
std::wstring LongPath(const std::filesystem::path& path);

// RemoveTree through `calls`.
Result<> RemoveTreeWith(const Calls& calls, const std::filesystem::path& path);

}  // namespace tolvar::platform::tree
