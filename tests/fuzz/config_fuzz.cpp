// The settings decoder on any text: a Config or an Error that says what is
// wrong, never an escaping exception or a fault inside yaml-cpp.
#include "core/config.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tolvar::Result<tolvar::Config> config = tolvar::DecodeConfig(tolvar::fuzz::Text(data, size));
  if (!config) FUZZ_CHECK(!config.error().Text().empty());
  return 0;
}
