#include "launcher/steam.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"

namespace tolvar::launcher {

Result<std::filesystem::path> Steam::ExecutablePath() const { return locations_.Steam(folders_); }

Result<> Steam::Login(std::string_view name, std::string_view password) {
  const Result<std::filesystem::path> exe = ExecutablePath();
  if (!exe) {
    log::Error(exe.error().Text());
    return Fail(exe.error());
  }
  // The executable is found through values that the user's own programs can
  // change: only the publisher's program receives the password.
  if (const Result<> signedBy = publishers_.Check(*exe); !signedBy) {
    const Error refused = Wrap("Steam gets no credentials", signedBy.error());
    log::Error(refused.Text());
    return Fail(refused);
  }
  Kill();

  const std::vector<std::string> args{"-login", std::string(name), std::string(password)};
  Result<platform::ChildProcess> started = control_.StartUserChild(*exe, args);
  std::shared_ptr<const platform::ChildProcess> process;
  if (started) {
    process = std::make_shared<const platform::ChildProcess>(std::move(*started));
  } else {
    // Not returned: the play goes on as it would with Steam that ended.
    log::Error(started.error().Text());
  }
  {
    std::lock_guard lock(mu_);
    process_.swap(process);
  }
  // `process` now holds the previous one, whose handle closes here, outside
  // the lock.
  process.reset();

  std::this_thread::sleep_for(pause_);
  return {};
}

void Steam::Kill() {
  std::shared_ptr<const platform::ChildProcess> process;
  {
    std::lock_guard lock(mu_);
    process = process_;
  }
  if (process) (void)process->Close();
  for (const std::string_view name : SteamProcessNames()) (void)control_.CloseByName(name);
}

}  // namespace tolvar::launcher
