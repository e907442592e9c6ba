// The system's free-space figure, against the standard library's reading of
// the same volume (both editions).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/disk.h"
#include "support/files.h"

namespace tolvar::platform {
namespace {

namespace fs = std::filesystem;

TEST(DiskSpace, TellsTheFreeBytesOfAFoldersVolume) {
  const test::TempDir dir;
  const Result<std::uint64_t> free = SystemDiskSpace().Free(dir.path());
  ASSERT_TRUE(free.has_value()) << free.error().Text();
  const std::uint64_t expected = fs::space(dir.path()).available;
  // Other programs write meanwhile: the same figure within 1/16 of it, not
  // blocks for bytes nor the whole volume's size.
  EXPECT_GT(*free, 0u);
  EXPECT_LE(*free > expected ? *free - expected : expected - *free, expected / 16) << *free << " vs " << expected;

  const Result<std::uint64_t> missing = SystemDiskSpace().Free(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Text(), ::testing::HasSubstr("missing"));
}

}  // namespace
}  // namespace tolvar::platform
