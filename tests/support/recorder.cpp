// A stand-in for the programs that the launcher drivers start: a launcher,
// the login helper. It records its run as the stand-in update executor does
// ({"pid", "args"} in "<its own path>.json", devbackend/record.h) and ends;
// when a file "<its own path>.linger" exists, it then waits a minute, the
// way a launcher keeps running.
#include <chrono>
#include <filesystem>
#include <thread>

#include "devbackend/record.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (const int status = devbackend::RecordRun(argc, argv); status != 0) return status;
  std::filesystem::path linger = *tolvar::platform::OwnPath();
  linger += ".linger";
  std::error_code ec;
  if (std::filesystem::exists(linger, ec)) std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
