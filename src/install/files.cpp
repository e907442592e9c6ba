#include "install/files.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/folders.h"

namespace tolvar::install {
namespace fs = std::filesystem;

bool Missing(const fs::path& path) {
  std::error_code ec;
  return fs::status(path, ec).type() == fs::file_type::not_found;
}

Result<fs::path> MakeFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Fail("mkdir " + platform::PathText(path) + ": " + ec.message());
  return path;
}

Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + platform::PathText(path) + ": " + ErrnoText(errno));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Fail("read " + platform::PathText(path) + ": input/output error");
  return bytes;
}

Result<> RemoveFile(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return Fail("remove " + platform::PathText(path) + ": " + ec.message());
  return {};
}

}  // namespace tolvar::install
