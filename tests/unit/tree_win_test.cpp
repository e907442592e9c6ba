// The Windows removal's rules for reparse points, through calls that a fake
// answers: Wine can make neither junctions nor symbolic links.
#include "platform/tree_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/tree.h"
#include "platform/win32.h"
#include "support/files.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using platform::tree::FoundEntry;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr unsigned long kFolder = FILE_ATTRIBUTE_DIRECTORY;
constexpr unsigned long kFile = FILE_ATTRIBUTE_ARCHIVE;
constexpr unsigned long kLink = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr unsigned long kReadOnly = FILE_ATTRIBUTE_READONLY;
constexpr std::wstring_view kRoot = L"\\\\?\\C:\\";

// Entries by their paths below C:\ ("t\\a"). What a link points to is
// shown below it, as listing it would find it.
class FakeCalls : public platform::tree::Calls {
 public:
  mutable std::map<std::string, unsigned long> entries;
  std::map<std::string, unsigned long> failing;  // the removal's error code
  std::set<std::string> becameLinks;             // a link once held
  mutable std::vector<std::string> calls;

  unsigned long Attributes(const std::wstring& path, unsigned long& attributes) const override {
    const auto it = entries.find(Name(path));
    if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
    attributes = it->second;
    return ERROR_SUCCESS;
  }
  unsigned long Hold(const std::wstring& folder, platform::win32::OwnedHandle&,
                     unsigned long& attributes) const override {
    Log("hold", folder);
    if (becameLinks.contains(Name(folder))) {
      attributes = kFolder | kLink;
      return ERROR_SUCCESS;
    }
    return Attributes(folder, attributes);
  }
  unsigned long List(const std::wstring& folder, std::vector<FoundEntry>& found) const override {
    Log("list", folder);
    const std::string prefix = Name(folder) + "\\";
    for (const auto& [name, attributes] : entries) {
      if (name.starts_with(prefix) && name.find('\\', prefix.size()) == std::string::npos) {
        found.push_back({platform::win32::Widen(name.substr(prefix.size())), attributes});
      }
    }
    return ERROR_SUCCESS;
  }
  unsigned long ClearReadOnly(const std::wstring& path, unsigned long) const override {
    Log("clear", path);
    entries[Name(path)] &= ~kReadOnly;
    return ERROR_SUCCESS;
  }
  unsigned long RemoveFolder(const std::wstring& path) const override { return Remove("rmdir", path); }
  unsigned long RemoveFile(const std::wstring& path) const override { return Remove("del", path); }

 private:
  static std::string Name(const std::wstring& path) {
    EXPECT_TRUE(path.starts_with(kRoot)) << platform::win32::Narrow(path);
    return platform::win32::Narrow(path.substr(kRoot.size()));
  }
  void Log(const char* call, const std::wstring& path) const { calls.push_back(std::string(call) + " " + Name(path)); }
  unsigned long Remove(const char* call, const std::wstring& path) const {
    Log(call, path);
    const std::string name = Name(path);
    if (const auto it = failing.find(name); it != failing.end()) return it->second;
    if ((entries.at(name) & kReadOnly) != 0) return ERROR_ACCESS_DENIED;
    entries.erase(name);
    return ERROR_SUCCESS;
  }
};

struct WalkCase {
  const char* name;
  std::map<std::string, unsigned long> entries;
  std::map<std::string, unsigned long> failing;
  std::set<std::string> becameLinks;
  std::vector<std::string> calls;
  const char* error;  // part of the error text; none for success
};

const WalkCase kWalkCases[] = {
    {"a junction at the top goes alone", {{"t", kFolder | kLink}, {"t\\secret", kFile}}, {}, {}, {"rmdir t"}, nullptr},
    {"a file link at the top goes alone", {{"t", kFile | kLink}}, {}, {}, {"del t"}, nullptr},
    {"links at levels 1 and 2 go as links",
     {{"t", kFolder},
      {"t\\j", kFolder | kLink},
      {"t\\j\\secret", kFile},
      {"t\\s", kFolder},
      {"t\\s\\d", kFolder | kLink},
      {"t\\s\\d\\secret", kFile},
      {"t\\s\\f", kFile | kLink}},
     {},
     {},
     {"hold t", "list t", "rmdir t\\j", "hold t\\s", "list t\\s", "rmdir t\\s\\d", "del t\\s\\f", "rmdir t\\s",
      "rmdir t"},
     nullptr},
    {"read-only entries are cleared first",
     {{"t", kFolder | kReadOnly}, {"t\\l", kFile | kLink | kReadOnly}, {"t\\r", kFile | kReadOnly}},
     {},
     {},
     {"clear t", "hold t", "list t", "clear t\\l", "del t\\l", "clear t\\r", "del t\\r", "rmdir t"},
     nullptr},
    {"a folder that became a link after the listing goes as a link",
     {{"t", kFolder}, {"t\\x", kFolder}, {"t\\x\\secret", kFile}},
     {},
     {"t\\x"},
     {"hold t", "list t", "hold t\\x", "rmdir t\\x", "rmdir t"},
     nullptr},
    {"a failure keeps going, and the folders above it stay",
     {{"t", kFolder}, {"t\\a", kFile}, {"t\\b", kFolder}, {"t\\b\\c", kFile}, {"t\\d", kFile}},
     {{"t\\a", ERROR_ACCESS_DENIED}, {"t\\b\\c", ERROR_SHARING_VIOLATION}},
     {},
     {"hold t", "list t", "del t\\a", "hold t\\b", "list t\\b", "del t\\b\\c", "del t\\d"},
     "remove C:\\t\\a: "},
    {"nothing there", {}, {}, {}, {}, nullptr},
};

TEST(RemoveTreeWalk, ReparsePointsGoAsThemselvesAndAreNeverEntered) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE(c.name);
    FakeCalls fake;
    fake.entries = c.entries;
    fake.failing = c.failing;
    fake.becameLinks = c.becameLinks;
    const Result<> removed = platform::tree::RemoveTreeWith(fake, "C:/t");
    EXPECT_THAT(fake.calls, ElementsAreArray(c.calls));
    if (c.error == nullptr) {
      EXPECT_TRUE(removed) << removed.error().Text();
    } else {
      ASSERT_FALSE(removed);
      EXPECT_THAT(removed.error().Text(), HasSubstr(c.error));
      EXPECT_THAT(removed.error().Text(), HasSubstr("(and 1 more entries not removed)"));
    }
    for (const auto& [name, attributes] : c.entries) {
      if (name.ends_with("secret")) {
        EXPECT_TRUE(fake.entries.contains(name)) << name;
      }
    }
  }
}

TEST(RemoveTreeWalk, LongPaths) {
  const std::pair<fs::path, std::wstring> cases[] = {
      {L"C:/a/b/", L"\\\\?\\C:\\a\\b"},
      {L"C:\\a\\..\\b", L"\\\\?\\C:\\b"},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {L"relative\\x", L"relative\\x"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(platform::tree::LongPath(path), expected) << platform::win32::Narrow(path.native());
  }
}

// Under Wine, a Unix symbolic link to a folder, made with the system's ln
// (Wine starts Unix programs too); false elsewhere. Wine shows such a link
// with FILE_ATTRIBUTE_REPARSE_POINT, the one reparse point it has.
bool MakeUnixLink(const fs::path& target, const fs::path& at) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return false;
  std::wstring command = L"Z:\\bin\\ln -s";
  for (const fs::path& path : {target, at}) {
    char* name = unixName(path.c_str());
    if (name == nullptr) return false;
    command += L' ';
    platform::win32::AppendArgument(command, platform::win32::Widen(name));
    ::HeapFree(::GetProcessHeap(), 0, name);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  // Wine doesn't wait for a Unix program: the link is looked for.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST(RemoveTreeUnderWine, AUnixLinkToAFolderIsNeverEntered) {
  const test::TempDir dir;
  test::WriteFile(dir / "outside" / "keep.txt", "keep");
  test::WriteFile(dir / "outside" / "sub" / "deep.txt", "deep");
  test::WriteFile(dir / "tree" / "a.txt", "a");
  test::WriteFile(dir / "tree" / "b" / "c.txt", "c");
  if (!MakeUnixLink(dir / "outside", dir / "tree" / "b" / "link")) GTEST_SKIP() << "not under Wine";

  // Wine's RemoveDirectoryW on such a link works on its target: it fails
  // on a folder that isn't empty, so the link stays and the removal says so.
  // (libstdc++'s remove_all emptied and removed the target.)
  const Result<> removed = platform::RemoveTree(dir / "tree");
  if (!removed) {
    EXPECT_THAT(removed.error().Text(),
                HasSubstr(platform::PathText((dir / "tree" / "b" / "link").lexically_normal())));
  }
  EXPECT_EQ(test::ReadFile(dir / "outside" / "keep.txt"), "keep");
  EXPECT_EQ(test::ReadFile(dir / "outside" / "sub" / "deep.txt"), "deep");
  EXPECT_FALSE(fs::exists(dir / "tree" / "a.txt"));
  EXPECT_FALSE(fs::exists(dir / "tree" / "b" / "c.txt"));
}

}  // namespace
}  // namespace tolvar
