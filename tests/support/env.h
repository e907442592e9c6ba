// Changes to this process's environment that last as long as an object:
// a variable, the working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvar::test {

// Sets or removes an environment variable, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes `folder` the working folder, then goes back to the one before.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& folder);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace tolvar::test
