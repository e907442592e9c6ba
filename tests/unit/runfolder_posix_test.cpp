#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/runfolder.h"
#include "support/files.h"

namespace tolvar::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A fresh folder whose every component from / is root's and writable by
// root alone (the system's temporary folder is writable by everyone, so a
// run folder below it would always be refused): under /run.
class RootFolder {
 public:
  RootFolder() {
    std::string name = "/run/tolvar-runfolder-test.XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~RootFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  RootFolder(const RootFolder&) = delete;
  RootFolder& operator=(const RootFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void MakeFolder(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
}

TEST(RunFolder, IsMadeRootsAndPrivate) {
  if (::geteuid() != 0) GTEST_SKIP() << "the folder's check wants root's folders";
  const RootFolder root;
  ASSERT_FALSE(root.path().empty());
  const fs::path run = root.path() / "tolvar" / "run";
  for (int use = 0; use < 2; ++use) {
    const Result<> made = PrepareRunFolder(run);
    ASSERT_TRUE(made.has_value()) << made.error().Text();
  }
  for (const fs::path& folder : {run.parent_path(), run}) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  EXPECT_EQ(RunFolderPath().value(), "/var/lib/tolvar/run");
}

TEST(RunFolder, AFolderTheUserCouldChangeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting other owners needs root";
  struct Case {
    const char* name;
    // Plants what is wrong under the test's folder `t`; the run folder is t/a/run.
    std::function<void(const fs::path& t)> plant;
    const char* error;
    const char* at;  // the folder the error names, under t
  };
  const Case cases[] = {
      {"the folder is a link",
       [](const fs::path& t) {
         MakeFolder(t / "a", 0700);
         MakeFolder(t / "elsewhere", 0700);
         fs::create_directory_symlink(t / "elsewhere", t / "a" / "run");
       },
       "a link, not followed", "a/run"},
      {"a link to nowhere is not followed into",
       [](const fs::path& t) {
         MakeFolder(t / "a", 0700);
         fs::create_directory_symlink(t / "nowhere", t / "a" / "run");
       },
       "a link, not followed", "a/run"},
      {"a folder above is a link",
       [](const fs::path& t) {
         MakeFolder(t / "elsewhere" / "run", 0700);
         fs::create_directory_symlink(t / "elsewhere", t / "a");
       },
       "a link, not followed", "a"},
      {"owned by another user",
       [](const fs::path& t) {
         MakeFolder(t / "a" / "run", 0700);
         (void)::chown((t / "a" / "run").c_str(), 65534, 65534);
       },
       "owned by uid 65534, not root", "a/run"},
      {"a folder above owned by another user",
       [](const fs::path& t) {
         MakeFolder(t / "a" / "run", 0700);
         (void)::chown((t / "a").c_str(), 65534, 65534);
       },
       "owned by uid 65534, not root", "a"},
      {"writable by its group", [](const fs::path& t) { MakeFolder(t / "a" / "run", 0770); },
       "writable by group or others", "a/run"},
      {"writable by others", [](const fs::path& t) { MakeFolder(t / "a" / "run", 0703); },
       "writable by group or others", "a/run"},
      {"a folder above writable by others",
       [](const fs::path& t) {
         MakeFolder(t / "a" / "run", 0700);
         ::chmod((t / "a").c_str(), 0777);
       },
       "writable by group or others", "a"},
      {"a file in its place",
       [](const fs::path& t) {
         MakeFolder(t / "a", 0700);
         test::WriteFile(t / "a" / "run", "");
       },
       "not a folder", "a/run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RootFolder root;
    ASSERT_FALSE(root.path().empty());
    const fs::path& t = root.path();
    c.plant(t);
    const Result<> made = PrepareRunFolder(t / "a" / "run");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().Text(), (t / c.at).string() + ": " + c.error);
    EXPECT_FALSE(fs::exists(t / "nowhere")) << "nothing is made through a link";
    EXPECT_FALSE(fs::exists(t / "elsewhere" / "run" / "run"));
  }
}

TEST(RunFolder, ARelativePathOrAStepUpIsRefused) {
  for (const char* path : {"var/lib/tolvar/run", "/var/lib/../lib/tolvar/run"}) {
    EXPECT_FALSE(PrepareRunFolder(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace tolvar::platform
