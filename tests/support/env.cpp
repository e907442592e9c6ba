#include "support/env.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32.h"
#endif

namespace tolvar::test {
namespace {

std::optional<std::string> Get(const std::string& name) {
#ifdef _WIN32
  const std::optional<std::wstring> value = platform::win32::Environment(platform::win32::Widen(name).c_str());
  if (!value) return std::nullopt;
  return platform::win32::Narrow(*value);
#else
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

void Set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring wname = platform::win32::Widen(name);
  ::SetEnvironmentVariableW(wname.c_str(), value ? platform::win32::Widen(*value).c_str() : nullptr);
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(Get(name_)) {
  Set(name_, value);
}

ScopedEnv::~ScopedEnv() { Set(name_, old_); }

ScopedCwd::ScopedCwd(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;  // the old folder may be gone; nothing to do then
  std::filesystem::current_path(old_, ignored);
}

}  // namespace tolvar::test
