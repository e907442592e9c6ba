#include "core/embed.h"

#include <gtest/gtest.h>

namespace tolvar {
namespace embedded {
const FileSet& testfiles();
}
namespace {

TEST(Embed, FilesArriveByteForByte) {
  const Result<std::string_view> bytes = embedded::testfiles().Open("bytes.bin");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, std::string_view("a\0b\r\n\xff", 6));

  // The shipped settings keep their CR LF line ends.
  const Result<std::string_view> config = embedded::testfiles().Open("config/config.yml");
  ASSERT_TRUE(config.has_value());
  EXPECT_NE(config->find("\r\n"), std::string_view::npos);
  EXPECT_EQ(config->find_first_of('\n'), config->find("\r\n") + 1);
}

TEST(Embed, OpeningAMissingPathFails) {
  const Result<std::string_view> missing = embedded::testfiles().Open("config/other.yml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "open config/other.yml: file does not exist");
}

}  // namespace
}  // namespace tolvar
