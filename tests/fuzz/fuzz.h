// What the fuzz targets share: libFuzzer's entry point, which each
// <name>_fuzz.cpp defines, and a check for the properties they assert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tolvar::fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken property ends the run as a crash would, so that libFuzzer keeps
// the input.
inline void Check(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed at line %d: %s\n", line, what);
  std::abort();
}

}  // namespace tolvar::fuzz

#define FUZZ_CHECK(condition) ::tolvar::fuzz::Check(static_cast<bool>(condition), #condition, __LINE__)
