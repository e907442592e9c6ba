#include "support/launchers.h"

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/proc.h"

namespace tolvar::test {

std::filesystem::path RecorderPath() {
  const std::filesystem::path& own = platform::OwnPath().value();
  return own.parent_path() / ("recorder" + own.extension().string());
}

void InstallRecorder(const std::filesystem::path& path, bool linger) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(RecorderPath(), path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::path mark = path;
  mark += ".linger";
  if (linger) WriteFile(mark, "");
}

std::filesystem::path RecordPath(const std::filesystem::path& program) {
  std::filesystem::path record = program;
  record += ".json";
  return record;
}

std::optional<Record> WaitForRecord(const std::filesystem::path& program) {
  const nlohmann::json j = WaitForJson(RecordPath(program), std::chrono::seconds(30));
  if (!j.is_object()) return std::nullopt;
  return Record{j.at("pid").get<platform::Pid>(), j.at("args").get<std::vector<std::string>>()};
}

}  // namespace tolvar::test
