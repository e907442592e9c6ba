#include "devbackend/record.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "platform/args.h"
#include "platform/process.h"

namespace devbackend {

int RecordRun(int argc, char** argv) {
  namespace fs = std::filesystem;
  namespace platform = tolvar::platform;
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  const tolvar::Result<fs::path>& own = platform::OwnPath();
  if (!own) return kNoOwnPath;

  // A reader that finds the record finds all of it: it appears by a rename.
  fs::path record = *own, part = *own;
  record += ".json";
  part += ".json.part";
  std::ofstream(part, std::ios::binary) << nlohmann::json{{"pid", platform::OwnPid()}, {"args", args}}.dump();
  std::error_code ec;
  fs::rename(part, record, ec);
  return ec ? kNotRecorded : 0;
}

}  // namespace devbackend
