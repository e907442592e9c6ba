#include "support/files.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace tolvar::test {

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

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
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

// NOLINTNEXTLINE(performance-unnecessary-value-param): the Windows edition changes its copy
std::filesystem::path BuildTreeFile(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
  path = "Z:" + path;
#endif
  return std::filesystem::path(path);
}

}  // namespace tolvar::test
