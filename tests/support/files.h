// Files and folders for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvar::test {

// A fresh folder under the system's temporary folder, removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, creating missing folders.
void WriteFile(const std::filesystem::path& path, std::string_view content);
void AppendFile(const std::filesystem::path& file, const std::string& text);
std::string ReadFile(const std::filesystem::path& file);

// A file of the build tree, named by the build (a POSIX path), as this
// program sees it: under Wine through drive Z:.
std::filesystem::path BuildTreeFile(std::string path);

}  // namespace tolvar::test
