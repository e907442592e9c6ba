#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/runfolder.h"
#include "platform/runfolder_win.h"
#include "platform/win32.h"
#include "support/files.h"

namespace tolvar::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr std::uint32_t kFullControl = FILE_ALL_ACCESS;
constexpr std::uint32_t kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
const std::wstring kSystem(kSystemSid), kAdministrators(kAdministratorsSid);
const std::wstring kUsers = L"S-1-5-32-545", kEveryone = L"S-1-1-0", kSomeone = L"S-1-5-21-1-2-3-1001";

// The rule alone: Wine makes some of these lists only with effort, and
// Windows' own folders carry others.
TEST(RunFolderRule, OnlySystemAndAdministratorsMayChangeIt) {
  using Entries = std::optional<std::vector<AccessEntry>>;
  const Entries ours = std::vector<AccessEntry>{{kSystem, false, kFullControl}, {kAdministrators, false, kFullControl}};
  struct Case {
    const char* name;
    std::wstring owner;
    Entries dacl;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"as made", kAdministrators, ours, ""},
      {"owned by SYSTEM", kSystem, ours, ""},
      {"others may read and run", kAdministrators,
       std::vector<AccessEntry>{{kAdministrators, false, kFullControl}, {kUsers, false, kReadAndRun}}, ""},
      {"a denying entry", kAdministrators,
       std::vector<AccessEntry>{{kAdministrators, false, kFullControl}, {kEveryone, true, kFullControl}}, ""},
      {"owned by a user", kSomeone, ours, "owned by S-1-5-21-1-2-3-1001, not by SYSTEM or Administrators"},
      {"no access list", kAdministrators, std::nullopt, "no access list: everyone may change it"},
      {"users may add files", kAdministrators,
       std::vector<AccessEntry>{{kAdministrators, false, kFullControl}, {kUsers, false, FILE_ADD_FILE}},
       "S-1-5-32-545 may change it (access 0x00000002)"},
      {"users may append", kAdministrators, std::vector<AccessEntry>{{kUsers, false, FILE_APPEND_DATA}},
       "S-1-5-32-545 may change it (access 0x00000004)"},
      {"a user may delete what it holds", kAdministrators,
       std::vector<AccessEntry>{{kSomeone, false, FILE_DELETE_CHILD}},
       "S-1-5-21-1-2-3-1001 may change it (access 0x00000040)"},
      {"a user may delete it", kAdministrators, std::vector<AccessEntry>{{kSomeone, false, DELETE}},
       "S-1-5-21-1-2-3-1001 may change it (access 0x00010000)"},
      {"everyone may change its permissions", kAdministrators, std::vector<AccessEntry>{{kEveryone, false, WRITE_DAC}},
       "S-1-1-0 may change it (access 0x00040000)"},
      {"a user may take it", kAdministrators, std::vector<AccessEntry>{{kSomeone, false, WRITE_OWNER}},
       "S-1-5-21-1-2-3-1001 may change it (access 0x00080000)"},
      {"generic write", kAdministrators, std::vector<AccessEntry>{{kUsers, false, GENERIC_WRITE}},
       "S-1-5-32-545 may change it (access 0x40000000)"},
      {"generic all", kAdministrators, std::vector<AccessEntry>{{kUsers, false, GENERIC_ALL}},
       "S-1-5-32-545 may change it (access 0x10000000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<> checked = CheckAdminOnly(c.owner, c.dacl);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().Text();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().Text(), c.error);
    }
  }
}

std::wstring Sddl(const fs::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  LPWSTR text = nullptr;
  std::wstring out = L"(unconvertible)";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = text;
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

TEST(RunFolder, IsMadeWithAnAccessListOfSystemAndAdministratorsOnly) {
  const test::TempDir dir;
  const fs::path run = dir / "Tolvar" / "run";
  const Result<> made = PrepareRunFolder(run);
  const std::string sddl = win32::Narrow(Sddl(run.parent_path()));
  if (!sddl.starts_with("O:BA")) {
    // Wine keeps no security descriptor of a file: it reads every folder as
    // owned by its user, with entries made from the Unix mode. Such a folder
    // is made but refused, by the rule above.
    const std::string owner = sddl.substr(2, sddl.find("D:") - 2);
    ASSERT_FALSE(made.has_value()) << sddl;
    EXPECT_EQ(made.error().Text(),
              PathText(run.parent_path()) + ": owned by " + owner + ", not by SYSTEM or Administrators");
    EXPECT_FALSE(fs::exists(run)) << "nothing is made in a parent that fails";
    GTEST_SKIP() << "Wine reads the folder back as " << sddl;
  }
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  ASSERT_TRUE(fs::is_directory(run));
  ASSERT_TRUE(PrepareRunFolder(run).has_value()) << "a folder made so passes at every use";
  // As the system keeps them: owner Administrators, protected, full control
  // for SYSTEM and Administrators, inherited by what it holds.
  for (const fs::path& folder : {run.parent_path(), run}) {
    EXPECT_EQ(win32::Narrow(Sddl(folder)), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") << folder.string();
  }
}

TEST(RunFolder, TheSystemsFolderIsUnderProgramData) {
  const Result<fs::path> system = RunFolderPath();
  ASSERT_TRUE(system.has_value()) << system.error().Text();
  EXPECT_THAT(system->string(), EndsWith("ProgramData\\Tolvar\\run"));
}

// Folders made by someone else, with what they inherit from above (the
// system's ProgramData lets every user make folders there).
TEST(RunFolder, AFolderMadeWithoutItsAccessListIsRefused) {
  const test::TempDir dir;
  const fs::path run = dir / "Tolvar" / "run";
  fs::create_directories(run);
  const Result<> made = PrepareRunFolder(run);
  ASSERT_FALSE(made.has_value()) << "inherited " << win32::Narrow(Sddl(run));
  EXPECT_THAT(made.error().Text(), HasSubstr(PathText(run.parent_path()) + ": "));
}

TEST(RunFolder, ALinkOnTheFolderOrItsParentIsRefused) {
  struct Case {
    const char* name;
    fs::path link;  // under the test's folder; the run folder is Tolvar\run
  };
  const Case cases[] = {{"the folder", fs::path("Tolvar") / "run"}, {"its parent", "Tolvar"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const fs::path target = dir / "elsewhere";
    fs::create_directories(target / "run");
    const fs::path link = dir.path() / c.link;
    // A parent as the run folder's own, for the link below it.
    if (c.link.has_parent_path()) (void)PrepareRunFolder(link.parent_path() / "other");
    const bool made = ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      // Wine 8 answers CreateSymbolicLinkW with success and makes nothing,
      // and refuses FSCTL_SET_REPARSE_POINT: it can't make either link.
      GTEST_SKIP() << "no directory link can be made here";
    }
    const Result<> prepared = PrepareRunFolder(dir / "Tolvar" / "run");
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().Text(), PathText(link) + ": a link or junction, not followed");
  }
}

}  // namespace
}  // namespace tolvar::platform
