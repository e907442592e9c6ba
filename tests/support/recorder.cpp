// A stand-in for the programs that the launcher drivers start: a launcher,
// the login helper. It records its run as the stand-in update executor does
// ({"pid", "args"} in "<its own path>.json", devbackend/record.h) and, on
// Linux, who it runs as in "<its own path>.session.json" (support/user.h),
// and ends; when a file "<its own path>.linger" exists, it then waits a
// minute, the way a launcher keeps running.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>
#endif

#include "devbackend/record.h"
#include "platform/process.h"

namespace {

#ifndef _WIN32
// Best effort: a session that can't be recorded leaves no file, which the
// test that reads it reports.
void RecordSession(const std::filesystem::path& own) noexcept try {
  nlohmann::json env = nlohmann::json::object();
  for (const std::string_view name : tolvar::platform::kSessionVariables) {
    if (const char* value = std::getenv(std::string(name).c_str())) env[std::string(name)] = value;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  std::error_code ec;
  const nlohmann::json session{{"uid", ::getuid()},
                               {"euid", ::geteuid()},
                               {"gid", ::getgid()},
                               {"groups", groups},
                               {"cwd", std::filesystem::current_path(ec).string()},
                               {"env", env}};
  std::filesystem::path path = own, part = own;
  path += ".session.json";
  part += ".session.json.part";
  std::ofstream(part) << session.dump();
  std::filesystem::rename(part, path, ec);
} catch (const std::exception&) {
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const tolvar::Result<std::filesystem::path>& own = tolvar::platform::OwnPath();
#ifndef _WIN32
  if (own) RecordSession(*own);
#endif
  if (const int status = devbackend::RecordRun(argc, argv); status != 0) return status;
  std::filesystem::path linger = *own;
  linger += ".linger";
  std::error_code ec;
  if (std::filesystem::exists(linger, ec)) std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
