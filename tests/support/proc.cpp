#include "support/proc.h"

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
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

void AppendFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text << std::flush;
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TempDir::TempDir() {
  // Identifiers are reused: never take over a folder that an earlier test
  // process could not remove.
  static std::atomic<int> count{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  do {
    path_ = base / ("tolvar-test-" + std::to_string(platform::OwnPid()) + "-" + std::to_string(count++));
  } while (!std::filesystem::create_directory(path_));
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tolvar::test
