// Logging. The structured log goes to standard error, one logfmt line per
// message at level info and above:
//   time="2026-12-15T01:46:42Z" level=info msg="API request url https://…"
// and, once AddFile has named one, to a log file too, line for line.
// Fatal logs at level "fatal" and ends the process with exit status 1.
// The console logger writes one JSON object per line on standard output,
// with the keys "time", "level", "prefix", "file", "line", "message".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::log {

void Info(std::string_view msg);
void Error(std::string_view msg);
[[noreturn]] void Fatal(std::string_view msg);
// Flushes the log and standard streams and ends the process with `status`,
// running no static destructors (other threads may still be running).
[[noreturn]] void Exit(int status);

// A log file rotates when a line would take it past kFileBytes: "x.log"
// becomes "x.1.log", the older ones move up to "x.<kOldFiles>.log", and the
// oldest goes.
inline constexpr std::size_t kFileBytes = 1024 * 1024;
inline constexpr std::size_t kOldFiles = 3;

// How the log reaches its file; each may be empty.
struct FileAccess {
  // Takes the file for this process: true when taken (for good), false while
  // another process writes it, an error when it never can be. While false
  // the log asks again, at most once a second, as lines come.
  std::function<Result<bool>()> take;
  // Before and after each open of the file: the first, and one after each
  // rotation. An error refuses the file.
  std::function<Result<>(const std::filesystem::path&)> opening;
  std::function<Result<>(const std::filesystem::path&, std::FILE*)> opened;
};

// Writes every line from now on to `path` as well (made when missing and
// appended to), rotating at `maxBytes`. A file that can't be taken or opened
// leaves the log on standard error, and the log says why once: at info level
// while another process writes the file, else at error level, also when the
// file fails later (a rotation that can't rename, a full disk), after which
// it is not written again. Call while no other thread logs.
void AddFile(const std::filesystem::path& path, FileAccess access, std::size_t maxBytes = kFileBytes);

// The console logger's error line.
void ConsoleError(std::string_view msg, std::source_location where = std::source_location::current());

// For tests: while a Capture lives, the structured log's lines are kept in
// it instead of going to standard error. (gtest's CaptureStderr does not
// reach the log on Windows, where the sink holds the stream's OS handle.)
// Make and end one only while no other thread logs.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::string Text() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The line formats, exposed for tests. Times are written in UTC to the second
// (structured log) or to the nanosecond (console).
std::string FormatLine(std::string_view level, std::chrono::system_clock::time_point time, std::string_view msg);
std::string FormatConsoleLine(std::string_view level, std::chrono::system_clock::time_point time, std::string_view file,
                              unsigned line, std::string_view msg);

}  // namespace tolvar::log
