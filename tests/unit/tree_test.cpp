#include "platform/tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/folders.h"
#include "support/files.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#endif

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

enum class Link { kFolder, kFile };

#ifdef _WIN32
// A junction: a folder whose reparse point names `target`.
bool MakeJunction(const fs::path& target, const fs::path& at) {
  if (!::CreateDirectoryW(at.c_str(), nullptr)) return false;
  const HANDLE h = ::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // REPARSE_DATA_BUFFER's mount point form: the tag, the lengths, then the
  // substitute name (\??\<target>) and the print name, each ended by a null.
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).make_preferred().native();
  const std::wstring print = fs::absolute(target).make_preferred().native();
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  constexpr std::size_t kHead = 8;     // tag, data length, reserved
  constexpr std::size_t kOffsets = 8;  // the names' offsets and lengths
  std::string buffer(kHead + kOffsets + names, '\0');
  auto put16 = [&](std::size_t at16, std::size_t value) {
    const auto v = static_cast<unsigned short>(value);
    std::memcpy(buffer.data() + at16, &v, sizeof v);
  };
  const unsigned long tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, kOffsets + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              print.size() * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL made = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
  ::CloseHandle(h);
  if (!made) ::RemoveDirectoryW(at.c_str());
  return made != 0;
}
#endif

// A link at `at` to `target`; false when this system can't make one.
// Windows: a junction for a folder, a symbolic link for a file. Wine 8
// makes neither: setting a junction's reparse point fails with
// ERROR_NOT_SUPPORTED, and CreateSymbolicLinkW answers TRUE but makes
// nothing.
bool MakeLink(const fs::path& target, const fs::path& at, Link kind) {
#ifdef _WIN32
  if (kind == Link::kFolder) return MakeJunction(target, at);
  ::CreateSymbolicLinkW(at.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = ::GetFileAttributesW(at.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  if (kind == Link::kFolder) {
    fs::create_directory_symlink(target, at);
  } else {
    fs::create_symlink(target, at);
  }
  return true;
#endif
}

// Under one folder: "tree", the folder to remove, and "outside", whose
// files must all survive.
struct Fixture {
  fs::path tree;
  fs::path outside;
};

struct TreeCase {
  const char* name;
  // Makes the tree; false when a link it needs can't be made here.
  bool (*make)(const Fixture&);
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

void Files(const Fixture& f) {
  test::WriteFile(f.tree / "a.txt", "a");
  test::WriteFile(f.tree / "b" / "c" / "d.txt", "d");
  fs::create_directories(f.tree / "b" / "empty");
}

const TreeCase kTreeCases[] = {
    {"FoldersAndFiles",
     [](const Fixture& f) {
       Files(f);
       return true;
     }},
    {"ReadOnlyFiles",
     [](const Fixture& f) {
       Files(f);
       for (const fs::path& file : {f.tree / "a.txt", f.tree / "b" / "c" / "d.txt"}) {
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }
       return true;
     }},
    {"NothingThere", [](const Fixture&) { return true; }},
    {"TopIsALinkToAFolder", [](const Fixture& f) { return MakeLink(f.outside, f.tree, Link::kFolder); }},
    {"LinkToAFolderAtLevel1",
     [](const Fixture& f) {
       Files(f);
       return MakeLink(f.outside, f.tree / "outside", Link::kFolder);
     }},
    {"LinkToAFolderAtLevel2",
     [](const Fixture& f) {
       Files(f);
       return MakeLink(f.outside, f.tree / "b" / "outside", Link::kFolder);
     }},
    {"TopIsALinkToAFile", [](const Fixture& f) { return MakeLink(f.outside / "keep.txt", f.tree, Link::kFile); }},
    {"LinkToAFileAtLevel1",
     [](const Fixture& f) {
       Files(f);
       return MakeLink(f.outside / "keep.txt", f.tree / "keep.txt", Link::kFile);
     }},
    {"LinkToAFileAtLevel2",
     [](const Fixture& f) {
       Files(f);
       return MakeLink(f.outside / "keep.txt", f.tree / "b" / "c" / "keep.txt", Link::kFile);
     }},
    {"DanglingLink",
     [](const Fixture& f) {
       Files(f);
       return MakeLink(f.outside / "missing", f.tree / "b" / "gone", Link::kFolder);
     }},
};

class RemoveTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(RemoveTree, RemovesTheTreeAndNothingALinkPointsTo) {
  const test::TempDir dir;
  const Fixture f{dir / "tree", dir / "outside"};
  test::WriteFile(f.outside / "keep.txt", "keep");
  test::WriteFile(f.outside / "sub" / "deep.txt", "deep");
  if (!GetParam().make(f)) GTEST_SKIP() << "this system can't make the link";

  const Result<> removed = platform::RemoveTree(f.tree);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(fs::symlink_status(f.tree).type(), fs::file_type::not_found);
  EXPECT_EQ(test::ReadFile(f.outside / "keep.txt"), "keep");
  EXPECT_EQ(test::ReadFile(f.outside / "sub" / "deep.txt"), "deep");
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveTree, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& row) { return std::string(row.param.name); });

TEST(RemoveTreeDepth, AFolderPastTheBoundStaysAndIsNamed) {
  const test::TempDir dir;
  fs::path deepest = dir / "tree";
  for (int level = 0; level < platform::kRemoveTreeDepth; ++level) deepest /= "d";
  test::WriteFile(deepest / "bottom.txt", "");
  test::WriteFile(dir / "tree" / "top.txt", "");

  const Result<> removed = platform::RemoveTree(dir / "tree");
  ASSERT_FALSE(removed);
  EXPECT_THAT(removed.error().Text(), HasSubstr("levels, not entered"));
  EXPECT_THAT(removed.error().Text(), HasSubstr(platform::PathText(deepest.lexically_normal())));
  EXPECT_TRUE(fs::exists(deepest / "bottom.txt"));
  EXPECT_FALSE(fs::exists(dir / "tree" / "top.txt")) << "what can go goes";
}

}  // namespace
}  // namespace tolvar
