// The Linux window's loader: its shared object, loaded from the bytes the
// program carries.
#include "desktop/window_posix.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/built.h"

namespace tolvar::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string ReadBuilt(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WindowLibrary, LoadsFromTheCarriedBytesAlone) {
  const std::string bytes = ReadBuilt(test::built::CarriedLibrary());
  ASSERT_FALSE(bytes.empty());
  const Result<void*> library = LoadCarried(FileSet{{"carried.so", bytes}}, "carried.so");
  ASSERT_TRUE(library) << library.error().Text();
  const auto answer = reinterpret_cast<int (*)()>(::dlsym(*library, "tolvar_carried_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // Loaded from a sealed memory file: no file of the disk is mapped.
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(answer), &info), 0);
  EXPECT_THAT(info.dli_fname, StartsWith("/proc/self/fd/"));
  std::ifstream maps("/proc/self/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
  EXPECT_THAT(mapped, HasSubstr("/memfd:carried.so"));
  EXPECT_THAT(mapped, ::testing::Not(HasSubstr(test::built::CarriedLibrary())));
}

TEST(WindowLibrary, WhatCanNotLoadSaysWhy) {
  const struct {
    FileSet set;
    std::string error;
  } cases[] = {
      {FileSet{}, "the window's library carried.so is not in this build"},
      {FileSet{{"carried.so", ""}}, "load the window's library carried.so: "},
      {FileSet{{"carried.so",
                "\x7f"
                "ELF but no library"}},
       "load the window's library carried.so: "},
  };
  for (const auto& c : cases) {
    const Result<void*> library = LoadCarried(c.set, "carried.so");
    ASSERT_FALSE(library) << c.error;
    EXPECT_THAT(library.error().Text(), StartsWith(c.error));
  }
}

}  // namespace
}  // namespace tolvar::desktop
