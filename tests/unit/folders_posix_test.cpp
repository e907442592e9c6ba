#include <gtest/gtest.h>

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
