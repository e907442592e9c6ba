#include "support/proc.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"

namespace tolvar::test {

std::filesystem::path HelperPath() {
  const std::filesystem::path& own = platform::OwnPath().value();
  return own.parent_path() / ("proc_helper" + own.extension().string());
}

void WriteArgs(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::filesystem::path part = file;
  part += ".part";
  std::ofstream(part, std::ios::binary) << nlohmann::json(args).dump();
  std::filesystem::rename(part, file);
}

std::optional<std::vector<std::string>> WaitForArgs(const std::filesystem::path& file) {
  if (!WaitUntil([&] { return std::filesystem::exists(file); })) return std::nullopt;
  return nlohmann::json::parse(ReadFile(file)).get<std::vector<std::string>>();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tolvar::test
