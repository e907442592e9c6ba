// Logging. The structured log goes to standard error, one logfmt line per
// message at level info and above:
//   time="2026-12-15T01:46:42Z" level=info msg="API request url https://…"
// Fatal logs at level "fatal" and ends the process with exit status 1.
// The console logger writes one JSON object per line on standard output,
// with the keys "time", "level", "prefix", "file", "line", "message".
#pragma once

#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace tolvar::log {

void Info(std::string_view msg);
void Error(std::string_view msg);
[[noreturn]] void Fatal(std::string_view msg);
// Flushes the log and standard streams and ends the process with `status`,
// running no static destructors (other threads may still be running).
[[noreturn]] void Exit(int status);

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
