// A stand-in for the programs that the launcher drivers start: a launcher,
// the login helper. It writes {"pid": its identifier, "args": its arguments,
// itself first} to "<its own path>.json" and ends; when a file
// "<its own path>.linger" exists, it then waits a minute, the way a launcher
// keeps running.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/args.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace tolvar;
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  const Result<fs::path>& own = platform::OwnPath();
  if (!own) return 3;

  // Written whole or not at all.
  fs::path record = *own, part = *own, linger = *own;
  record += ".json";
  part += ".json.part";
  linger += ".linger";
  std::ofstream(part, std::ios::binary) << nlohmann::json{{"pid", platform::OwnPid()}, {"args", args}}.dump();
  std::error_code ec;
  fs::rename(part, record, ec);
  if (ec) return 4;

  if (fs::exists(linger, ec)) std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
