#include "platform/logfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/logfile.h"
#include "core/log.h"
#include "support/files.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A stream on `path`, closed at the end.
struct Stream {
  explicit Stream(const fs::path& path) : file(std::fopen(path.string().c_str(), "ab")) {}
  ~Stream() {
    if (file != nullptr) std::fclose(file);
  }
  std::FILE* file;
};

TEST(FileLock, OneHolderAtATime) {
  const test::TempDir dir;
  const fs::path path = dir / "x.lock";
  {
    Result<platform::FileLock> first = platform::LockFile(path);
    ASSERT_TRUE(first) << first.error().Text();
    const Result<platform::FileLock> second = platform::LockFile(path);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(platform::ErrLockHeld)) << second.error().Text();
    // Moved, it is still held.
    const platform::FileLock moved = std::move(*first);
    EXPECT_FALSE(platform::LockFile(path));
  }
  EXPECT_TRUE(platform::LockFile(path)) << "free once its holder has gone";

  const Result<platform::FileLock> inMissingFolder = platform::LockFile(dir / "none" / "x.lock");
  ASSERT_FALSE(inMissingFolder);
  EXPECT_FALSE(inMissingFolder.error().Is(platform::ErrLockHeld));
}

TEST(LogFileChecks, APlainFileOfItsOwnOnly) {
  const test::TempDir dir;
  test::WriteFile(dir / "plain.log", "");
  EXPECT_TRUE(platform::RefuseLink(dir / "plain.log"));
  EXPECT_TRUE(platform::RefuseLink(dir / "missing.log"));
  {
    const Stream plain(dir / "plain.log");
    ASSERT_NE(plain.file, nullptr);
    EXPECT_TRUE(platform::CheckOpenedFile(dir / "plain.log", plain.file));
  }

  // A second name for the file.
  test::WriteFile(dir / "linked.log", "");
  fs::create_hard_link(dir / "linked.log", dir / "other");
  {
    const Stream linked(dir / "linked.log");
    ASSERT_NE(linked.file, nullptr);
    EXPECT_FALSE(platform::CheckOpenedFile(dir / "linked.log", linked.file));
  }

#ifndef _WIN32
  // A symbolic link, to a file and to a folder.
  test::WriteFile(dir / "target", "");
  fs::create_symlink(dir / "target", dir / "symlink.log");
  fs::create_directory_symlink(dir.path(), dir / "folder");
  for (const fs::path& link : {dir / "symlink.log", dir / "folder"}) {
    const Result<> refused = platform::RefuseLink(link);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().Text(), HasSubstr("a link, not followed"));
  }
  {
    const Stream through(dir / "symlink.log");
    ASSERT_NE(through.file, nullptr);
    EXPECT_FALSE(platform::CheckOpenedFile(dir / "symlink.log", through.file));
  }

  // Another file put in its place after it was opened.
  test::WriteFile(dir / "moved.log", "");
  {
    const Stream moved(dir / "moved.log");
    ASSERT_NE(moved.file, nullptr);
    test::WriteFile(dir / "new", "");
    fs::rename(dir / "new", dir / "moved.log");
    EXPECT_FALSE(platform::CheckOpenedFile(dir / "moved.log", moved.file));
  }
#endif
}

TEST(LogFileName, ByRoleAndRights) {
  EXPECT_EQ(app::LogFileName("", false), "tolvar-window.log");
  EXPECT_EQ(app::LogFileName("", true), "tolvar-window.log");
  EXPECT_EQ(app::LogFileName("service", false), "tolvar-service.log");
  EXPECT_EQ(app::LogFileName("service", true), "tolvar-service-elevated.log");
  EXPECT_EQ(app::LogFileName("../../x", false), "");
}

TEST(LogToFile, MakesItsFoldersAndHoldsTheFile) {
  const test::TempDir dir;
  const fs::path logs = dir / "temp" / "Tolvar" / "logs";
  const log::Capture capture;
  app::LogToFile(logs, "tolvar-service.log");
  log::Info("first line");
  EXPECT_THAT(test::ReadFile(logs / "tolvar-service.log"), HasSubstr("msg=\"first line\""));
  const Result<platform::FileLock> other = platform::LockFile(logs / "tolvar-service.lock");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(platform::ErrLockHeld));
}

#ifndef _WIN32
TEST(LogToFile, NeverThroughALinkedFolder) {
  const test::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "Tolvar");
  fs::create_directory_symlink(dir / "elsewhere", dir / "Tolvar" / "logs");
  const log::Capture capture;
  app::LogToFile(dir / "Tolvar" / "logs", "tolvar-service.log");
  log::Info("first line");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_THAT(capture.Text(), HasSubstr("not written: " + (dir / "Tolvar" / "logs").string() + ": a link"));
}
#endif

}  // namespace
}  // namespace tolvar
