#include "launcher/rockstar.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/encoding.h"
#include "core/log.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/tree.h"
#include "platform/trust.h"

namespace tolvar::launcher {
namespace {

namespace fs = std::filesystem;

// In this order; the error handler may be restarted by the launcher's end.
constexpr std::string_view kLauncherProcesses[] = {"RockstarErrorHandler.exe", "Launcher.exe", "RockstarService.exe",
                                                   "RockstarErrorHandler.exe"};

std::string JoinLines(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : "\n") + name;
  return out;
}

Result<fs::path> Ask(const FolderFunction& folder, std::string_view what) {
  if (!folder) return Fail("the " + std::string(what) + " is unknown");
  return folder();
}

}  // namespace

std::string HelperArgument(std::string_view name, std::string_view password) {
  std::string bytes;
  bytes.reserve(name.size() + 1 + password.size());
  bytes.append(name).append("|").append(password);
  return EncodeHex(bytes);
}

Rockstar::Rockstar(const process::Embed& embed, const process::ProcessControl& control, FolderFunction programFolder,
                   FolderFunction documents, const Locations& locations, std::vector<std::string> signers,
                   std::chrono::milliseconds pause)
    : embed_(embed),
      control_(control),
      programFolder_(std::move(programFolder)),
      documents_(std::move(documents)),
      locations_(locations),
      signers_(std::move(signers)),
      pause_(pause) {}

Rockstar::~Rockstar() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (Task& task : tasks_) task.thread.join();
}

Result<fs::path> Rockstar::ExecutablePath() const { return locations_.Rockstar(); }

Result<> Rockstar::Login(std::string_view name, std::string_view password) {
  const Result<fs::path> launcher = ExecutablePath();
  if (!launcher) return Fail(launcher.error());
  Kill();
  const Result<fs::path> folder = Ask(programFolder_, "login helper's folder");
  if (!folder) return Fail(folder.error());
  const Result<fs::path> helper = writeRSPath(*folder);
  if (!helper) return Fail(helper.error());

  // The launcher runs on when its handle closes here.
  (void)control_.StartUserChild(*launcher, {});
  // Only the helper as written may run, with this process's rights, also
  // where others could write to the folder. A failed start is logged, not
  // returned.
  const std::vector<std::string> args{HelperArgument(name, password)};
  const std::vector<std::string> environment{std::string(kHelperSigners) + "=" + JoinLines(signers_)};
  const Result<platform::ChildProcess> run =
      control_.StartVerifiedHiddenChild(*helper, HelperBytes().value_or(""), args, environment);
  bool refused = false;
  if (run) {
    (void)run->Wait();
    refused = run->ExitStatus() == kHelperRefused;
  } else {
    log::Error(run.error().Text());
  }
  std::error_code ec;
  fs::remove(*helper, ec);

  StartCleanup();
  if (refused) {
    return Fail(
        "the Rockstar Games Launcher gets no credentials: the login helper typed nothing, as the program of "
        "the launcher's window (a process named Launcher.exe) is not signed by " +
        platform::SignerNames(signers_) + " (the launcher's executable: " + platform::PathText(*launcher) + ")");
  }
  return {};
}

void Rockstar::Kill() {
  for (const std::string_view name : kLauncherProcesses) (void)control_.CloseByName(name);
  DeleteProfiles();
}

void Rockstar::DeleteProfiles() const {
  const Result<fs::path> documents = Ask(documents_, "documents folder");
  if (!documents) return;
  // The elevated copy removes them from the user's documents: a link there
  // goes as a link, whatever it points to.
  const fs::path games = *documents / "Rockstar Games";
  (void)platform::RemoveTree(games / "Launcher" / "Profiles");
  (void)platform::RemoveTree(games / "Social Club" / "Profiles");
}

Result<std::string_view> Rockstar::HelperBytes() const {
  if (embed_.loginHelper == nullptr) return Fail("open " + std::string(kHelperFile) + ": no file set");
  return embed_.loginHelper->Open(kHelperFile);
}

Result<fs::path> Rockstar::writeRSPath(const fs::path& folder) const {
  const std::string name = platform::ExecutableName("tolvar_rs");
  // A helper left over from an earlier login would hold the file.
  (void)control_.CloseByName(name);
  const fs::path path = folder / name;
  std::error_code ec;
  fs::remove(path, ec);

  const Result<std::string_view> bytes = HelperBytes();
  auto failed = [](Error error) {
    log::Error(error.Text());
    return Fail(std::move(error));
  };
  if (!bytes) return failed(bytes.error());

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return failed(Error("create " + platform::PathText(path) + ": " + ErrnoText(errno)));
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  out.close();
  if (!out) return failed(Error("write " + platform::PathText(path) + ": " + ErrnoText(errno)));
  // A program file: its owner may run it (Windows ignores the bit).
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return failed(Error("make " + platform::PathText(path) + " executable: " + ec.message()));
  return path;
}

void Rockstar::StartCleanup() {
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    Task& task = tasks_.emplace_back();
    try {
      // The task waits for the lock until its thread is recorded.
      task.thread = std::thread([this, &task] {
        std::unique_lock wait(mu_);
        const bool stopped = wake_.wait_for(wait, pause_, [this] { return stopping_; });
        wait.unlock();
        if (!stopped) DeleteProfiles();
        wait.lock();
        task.done = true;
      });
    } catch (const std::system_error& e) {
      tasks_.pop_back();
      log::Error(std::string("no task to remove the Rockstar Games profiles again: ") + e.what());
    }
  }
  for (Task& task : finished) task.thread.join();
}

}  // namespace tolvar::launcher
