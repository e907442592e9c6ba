#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/folders.h"
#include "support/env.h"

namespace tolvar::platform {
namespace {

using test::ScopedEnv;

TEST(Folders, ProfileIsHome) {
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(ProfileFolder().value(), "/home/someone");
}

TEST(Folders, ProfileFallsBackToThePasswordDatabase) {
  ScopedEnv home("HOME", std::nullopt);
  const Result<std::filesystem::path> profile = ProfileFolder();
  ASSERT_TRUE(profile.has_value()) << profile.error().Text();
  EXPECT_TRUE(profile->is_absolute());
}

// pkexec gives the elevated copy root's environment; its folders stay those
// of the user who ran it, but what it writes for itself (its log, downloads)
// stays in root's own: nothing root-owned in the user's home.
TEST(Folders, AnElevatedCopyKeepsTheUsersFolders) {
  if (::geteuid() != 0 || ::getpwuid(65534) == nullptr) GTEST_SKIP() << "needs root and a user 65534";
  ScopedEnv home("HOME", "/root");
  ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
  {
    ScopedEnv user("PKEXEC_UID", "65534");
    EXPECT_EQ(ProfileFolder().value(), ::getpwuid(65534)->pw_dir);
    EXPECT_EQ(TempBase().value(), "/root/.cache");
  }
  for (const char* bad : {"", "x", "12x"}) {
    ScopedEnv user("PKEXEC_UID", bad);
    EXPECT_EQ(ProfileFolder().value(), "/root") << bad;
  }
}

TEST(Folders, LocalAppDataPrecedence) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv local("LocalAppData", "/data/local");
    ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(LocalAppData().value(), "/data/local");
  }
  {
    ScopedEnv local("LocalAppData", "");
    ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(LocalAppData().value(), "/data/xdg");
  }
  ScopedEnv local("LocalAppData", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(LocalAppData().value(), "/home/someone/.local/share");
}

}  // namespace
}  // namespace tolvar::platform
