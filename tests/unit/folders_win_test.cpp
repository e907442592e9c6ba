#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/env.h"

namespace tolvar::platform {
namespace {

using test::ScopedEnv;

TEST(Folders, LocalAppDataIsTheEnvironmentVariable) {
  {
    ScopedEnv local("LocalAppData", "C:\\Data\\Local");
    EXPECT_EQ(LocalAppData().value(), std::filesystem::path(L"C:\\Data\\Local"));
  }
  for (const std::optional<std::string>& unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv local("LocalAppData", unset);
    const Result<std::filesystem::path> dir = LocalAppData();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().Text(), "environment variable LocalAppData is not set");
  }
}

TEST(Folders, ProfileComesFromTheAccountNotTheEnvironment) {
  const Result<std::filesystem::path> before = ProfileFolder();
  ASSERT_TRUE(before.has_value()) << before.error().Text();
  EXPECT_TRUE(before->is_absolute());
  ScopedEnv profile("USERPROFILE", "C:\\Elsewhere");
  EXPECT_EQ(ProfileFolder().value(), *before);
}

}  // namespace
}  // namespace tolvar::platform
