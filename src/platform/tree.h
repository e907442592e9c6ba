// Removing a folder with everything in it, never through a link.
//
// A link met on the way (a symbolic link; on Windows a junction or any
// other reparse point) is removed as the link itself: what it points to is
// never entered, emptied or changed, at any depth. An elevated copy removes
// folders in the user's own home, where any program of the user could
// plant such a link to a folder that it must not be able to empty.
//
//              Windows                               POSIX (Linux)
// top          GetFileAttributesW of the path as     the parent folder opened (links in
//              given (\\?\ prefixed when absolute)   the parent's path followed), then
//                                                    the top looked at within it with
//                                                    fstatat(AT_SYMLINK_NOFOLLOW)
// a folder     opened with FILE_FLAG_OPEN_REPARSE_   openat(O_DIRECTORY | O_NOFOLLOW)
//              POINT and held without delete         relative to its parent's
//              sharing while its entries go (it      descriptor; its entries removed
//              can't be renamed or swapped for a     relative to its own, never by a
//              link meanwhile), listed with          path resolved again
//              FindFirstFileExW (FindExInfoBasic,
//              large fetch), then RemoveDirectoryW
// a link       FILE_ATTRIBUTE_REPARSE_POINT:         unlinkat of the link; an entry that
//              RemoveDirectoryW (a folder's) or      became a link or a file after it
//              DeleteFileW (a file's), never         was looked at is removed as it is
//              descended into
// a file       DeleteFileW                           unlinkat
// read-only    the attribute taken off the entry     nothing to do (a folder's write
//              itself (a handle opened with          permission decides)
//              FILE_FLAG_OPEN_REPARSE_POINT) first
//
// The ancestors of the path are the caller's: a link there is followed, as
// the folders the program works in (Documents, the local application data)
// may be links of the user's own making.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/error.h"

namespace tolvar::platform {

// How many levels of folders below the top a removal enters. A deeper
// folder is not entered: its entries stay and the error says so.
inline constexpr int kRemoveTreeDepth = 256;

// Removes `path` and, when it is a folder (not a link to one), everything in
// it; a file or a link at `path` goes alone. Nothing at `path`, or a parent
// folder missing, is success: nothing to do.
//
// An entry that can't be removed doesn't stop the rest: everything else
// goes, and the folders that hold such an entry stay. The error then names
// the first entry that stayed and why ("remove <path>: <reason>"), and how
// many more failed. (The callers either report it and stop, as the
// installation does, or ignore it; the Rockstar profile folders should lose
// as much as they can either way.)
Result<> RemoveTree(const std::filesystem::path& path);

// The failures of one removal, for the two editions' walks.
class RemovalFailures {
 public:
  void Add(Error error);
  // Success, or the first failure with the count of the others.
  Result<> Outcome() const;

 private:
  std::optional<Error> first_;
  std::size_t more_ = 0;
};

}  // namespace tolvar::platform
