#include "support/proc.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"

namespace tolvar::test {

std::filesystem::path HelperPath() {
  const std::filesystem::path& own = platform::OwnPath().value();
  return own.parent_path() / ("proc_helper" + own.extension().string());
}

void WriteArgs(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::filesystem::path part = file;
  part += ".part";
  std::ofstream(part, std::ios::binary) << nlohmann::json(args).dump();
  std::filesystem::rename(part, file);
}

std::optional<std::vector<std::string>> WaitForArgs(const std::filesystem::path& file) {
  const nlohmann::json list = WaitForJson(file);
  if (!list.is_array()) return std::nullopt;
  return list.get<std::vector<std::string>>();
}

std::optional<std::string> WaitForText(const std::filesystem::path& file,
                                       const std::function<bool(const std::string&)>& whole,
                                       std::chrono::milliseconds limit) {
  std::string text;
  if (!WaitUntil([&] { return whole(text = ReadFile(file)); }, limit)) return std::nullopt;
  return text;
}

nlohmann::json WaitForJson(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto parses = [](const std::string& text) { return nlohmann::json::accept(text); };
  const std::optional<std::string> text = WaitForText(file, parses, limit);
  return nlohmann::json::parse(text.value_or(""), nullptr, false);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Result<std::vector<platform::RunningProcess>> OwnProcesses::List() const {
  Result<std::vector<platform::RunningProcess>> all = platform::ListProcesses();
  std::lock_guard lock(mu_);
  ++listings_;
  if (!all) return all;
  std::erase_if(*all, [&](const platform::RunningProcess& p) { return !pids_.contains(p.pid); });
  return all;
}

Result<platform::ProcessEntry> OwnProcesses::Start(const std::filesystem::path& exe,
                                                   std::span<const std::string> args) const {
  Result<platform::ProcessEntry> started = Processes::Start(exe, args);
  Note(exe, started ? started->pid : 0);
  return started;
}

Result<platform::ProcessEntry> OwnProcesses::StartHidden(const std::filesystem::path& exe,
                                                         std::span<const std::string> args) const {
  Result<platform::ProcessEntry> started = Processes::StartHidden(exe, args);
  Note(exe, started ? started->pid : 0);
  return started;
}

Result<platform::ChildProcess> OwnProcesses::StartChild(const std::filesystem::path& exe,
                                                        std::span<const std::string> args) const {
  Result<platform::ChildProcess> started = Processes::StartChild(exe, args);
  Note(exe, started ? started->pid() : 0);
  return started;
}

Result<platform::ChildProcess> OwnProcesses::StartHiddenChild(const std::filesystem::path& exe,
                                                              std::span<const std::string> args) const {
  Result<platform::ChildProcess> started = Processes::StartHiddenChild(exe, args);
  Note(exe, started ? started->pid() : 0);
  return started;
}

Result<platform::ChildProcess> OwnProcesses::StartVerifiedHiddenChild(const std::filesystem::path& exe,
                                                                      std::string_view content,
                                                                      std::span<const std::string> args,
                                                                      std::span<const std::string> environment) const {
  Result<platform::ChildProcess> started = Processes::StartVerifiedHiddenChild(exe, content, args, environment);
  Note(exe, started ? started->pid() : 0);
  return started;
}

void OwnProcesses::Note(const std::filesystem::path& exe, platform::Pid pid) const {
  std::lock_guard lock(mu_);
  started_.push_back(platform::PathText(exe.filename()));
  if (pid != 0) pids_.insert(pid);
}

std::vector<std::string> OwnProcesses::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

int OwnProcesses::listings() const {
  std::lock_guard lock(mu_);
  return listings_;
}

}  // namespace tolvar::test
