#include "support/config.h"

#include <gtest/gtest.h>

namespace tolvar {
namespace embedded {
const FileSet& devconfig();
}

namespace test {

Config DevConfig() {
  const Result<std::string_view> text = embedded::devconfig().Open("config/dev.yml");
  const Result<Config> config = text ? DecodeConfig(*text) : Result<Config>(Fail(text.error()));
  EXPECT_TRUE(config.has_value()) << config.error().Text();
  return config.value_or(Config{});
}

}  // namespace test
}  // namespace tolvar
