#include "core/log.h"

#include "core/json.h"

// The log file's name is the path's native text (wide on Windows, where the
// build sets SPDLOG_WCHAR_FILENAMES).
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace tolvar::log {
namespace {

// "2026-12-15T01:46:42Z", in UTC, with ".123456789" before the Z if nanos.
std::string Timestamp(std::chrono::system_clock::time_point time, bool nanos) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(time);
  const auto day = floor<days>(secs);
  const year_month_day date(day);
  const hh_mm_ss clock(secs - day);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                        static_cast<int>(clock.seconds().count()));
  if (nanos) {
    const auto ns = duration_cast<nanoseconds>(time - secs).count();
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%09lld", static_cast<long long>(ns));
  }
  return std::string(buf, static_cast<std::size_t>(n)) + "Z";
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string_view LevelName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "trace";
    case spdlog::level::debug:
      return "debug";
    case spdlog::level::info:
      return "info";
    case spdlog::level::warn:
      return "warning";
    case spdlog::level::err:
      return "error";
    default:
      return "fatal";
  }
}

class LogfmtFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line =
        FormatLine(LevelName(msg.level), msg.time, std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LogfmtFormatter>(); }
};

spdlog::logger& Logger() {
  static spdlog::logger* logger = [] {
    auto* l = new spdlog::logger("tolvar", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_formatter(std::make_unique<LogfmtFormatter>());
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::trace);
    return l;  // lives for the whole process, also while it exits
  }();
  return *logger;
}

class StringSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string Text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    text_.append(line.data(), line.size());
  }
  void flush_() override {}

  std::string text_;
};

// The log file: spdlog's rotating file sink, taken and opened through
// FileAccess. The rotating sink is dropped at its first failure: a rotation
// that fails may leave it with no open file, which it would then write to.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Note {
    spdlog::level::level_enum level;
    std::string text;
  };

  FileSink(std::filesystem::path path, FileAccess access, std::size_t maxBytes)
      : path_(std::move(path)), access_(std::move(access)), maxBytes_(maxBytes) {}

  // The first try, made before the sink is in the logger's list: what to
  // log about it, if anything.
  std::optional<Note> Start() {
    const std::lock_guard lock(mutex_);
    return Open();
  }

 private:
  enum class State { kWaiting, kOpen, kDropped };
  using Clock = std::chrono::steady_clock;

  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (state_ == State::kWaiting && Clock::now() >= nextTry_) {
      // Inside the logger: a note goes straight to standard error.
      if (const std::optional<Note> note = Open()) Say(*note);
    }
    if (state_ != State::kOpen) return;
    try {
      file_->log(msg);
    } catch (const std::exception& e) {
      Say(Drop(e.what()));
    }
  }

  void flush_() override {
    if (state_ != State::kOpen) return;
    try {
      file_->flush();
    } catch (const std::exception& e) {
      Say(Drop(e.what()));
    }
  }

  std::optional<Note> Open() {
    if (access_.take) {
      const Result<bool> taken = access_.take();
      if (!taken) return Drop(taken.error().Text());
      if (!*taken) {
        state_ = State::kWaiting;
        nextTry_ = Clock::now() + std::chrono::seconds(1);
        if (std::exchange(saidWaiting_, true)) return std::nullopt;
        return Note{spdlog::level::info, "Log file " + Name() +
                                             " is written by another process; this one logs to standard error until "
                                             "that one ends"};
      }
    }
    spdlog::file_event_handlers handlers;
    if (access_.opening) {
      handlers.before_open = [check = access_.opening](const spdlog::filename_t& name) {
        if (const Result<> ok = check(std::filesystem::path(name)); !ok) throw spdlog::spdlog_ex(ok.error().Text());
      };
    }
    if (access_.opened) {
      handlers.after_open = [check = access_.opened](const spdlog::filename_t& name, std::FILE* file) {
        if (const Result<> ok = check(std::filesystem::path(name), file); !ok) {
          throw spdlog::spdlog_ex(ok.error().Text());
        }
      };
    }
    try {
      file_ =
          std::make_unique<spdlog::sinks::rotating_file_sink_st>(path_.native(), maxBytes_, kOldFiles, false, handlers);
    } catch (const std::exception& e) {
      return Drop(e.what());
    }
    file_->set_formatter(std::make_unique<LogfmtFormatter>());
    state_ = State::kOpen;
    return std::nullopt;
  }

  Note Drop(std::string_view why) {
    state_ = State::kDropped;
    file_.reset();
    return {spdlog::level::err, "Log file " + Name() + " not written: " + std::string(why)};
  }

  static void Say(const Note& note) {
    const std::string line = FormatLine(LevelName(note.level), std::chrono::system_clock::now(), note.text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  std::string Name() const {
    const std::u8string text = path_.u8string();
    return {text.begin(), text.end()};
  }

  const std::filesystem::path path_;
  const FileAccess access_;
  const std::size_t maxBytes_;
  State state_ = State::kWaiting;
  Clock::time_point nextTry_;
  bool saidWaiting_ = false;
  std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file_;
};

}  // namespace

void AddFile(const std::filesystem::path& path, FileAccess access, std::size_t maxBytes) {
  auto sink = std::make_shared<FileSink>(path, std::move(access), maxBytes);
  const std::optional<FileSink::Note> note = sink->Start();
  Logger().sinks().push_back(std::move(sink));
  if (note) Logger().log(note->level, note->text);
}

struct Capture::State {
  std::shared_ptr<StringSink> sink = std::make_shared<StringSink>();
  std::vector<spdlog::sink_ptr> previous;
};

Capture::Capture() : state_(std::make_unique<State>()) {
  state_->sink->set_formatter(std::make_unique<LogfmtFormatter>());
  state_->previous = std::exchange(Logger().sinks(), {state_->sink});
}

Capture::~Capture() { Logger().sinks() = std::move(state_->previous); }

std::string Capture::Text() const { return state_->sink->Text(); }

std::string FormatLine(std::string_view level, std::chrono::system_clock::time_point time, std::string_view msg) {
  std::string out = "time=\"" + Timestamp(time, false) + "\" level=";
  out += level;
  out += " msg=";
  AppendQuoted(out, msg);
  out += '\n';
  return out;
}

std::string FormatConsoleLine(std::string_view level, std::chrono::system_clock::time_point time, std::string_view file,
                              unsigned line, std::string_view msg) {
  nlohmann::ordered_json j;
  j["time"] = Timestamp(time, true);
  j["level"] = level;
  j["prefix"] = "http";
  j["file"] = file;
  j["line"] = line;
  j["message"] = msg;
  return EncodeJson(j) + "\n";
}

void Info(std::string_view msg) { Logger().info(msg); }
void Error(std::string_view msg) { Logger().error(msg); }

void Fatal(std::string_view msg) {
  Logger().critical(msg);
  Exit(1);
}

void Exit(int status) {
  Logger().flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

void ConsoleError(std::string_view msg, std::source_location where) {
  std::string_view file = where.file_name();
  if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const std::string line = FormatConsoleLine("ERROR", std::chrono::system_clock::now(), file, where.line(), msg);
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tolvar::log
