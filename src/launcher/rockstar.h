// The Rockstar Games Launcher driver: signs the launcher in to a lent
// account through the login helper that the program carries, and closes the
// launcher again.
//
// A login: the launcher closed and its profiles removed → the helper written
// to the driver's program folder (app/ gives an elevated copy one that only
// administrators can write, platform/runfolder.h) → the launcher started → the helper run to its end
// with the account as its one argument → the helper file deleted → a pause
// → the profiles removed again, on a task of the driver's own.
//
// The helper types only into a window whose program carries the signature of
// one of the accepted publishers, which it receives in its environment
// (kHelperSigners); it ends with kHelperRefused when the window's program
// does not, and the login fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "launcher/driver.h"
#include "launcher/locations.h"
#include "process/control.h"

namespace tolvar::launcher {

// The login helper in the file set LauncherRS.
inline constexpr std::string_view kHelperFile = "build/embed/launcher/rs.exe";
// How long after the helper's end the profiles are removed again.
inline constexpr std::chrono::seconds kProfilePause{20};
// The variable that gives the helper the accepted publishers' names, one a
// line, and the helper's exit status when the launcher's window belongs to a
// program that does not carry such a signature (src/rshelper/rs.cpp).
inline constexpr std::string_view kHelperSigners = "TOLVAR_RS_SIGNERS";
inline constexpr std::uint32_t kHelperRefused = 6;

// A folder the driver asks for when it needs it (the folder the helper is
// written to, the documents folder), or why it can't be had.
using FolderFunction = std::function<Result<std::filesystem::path>()>;

// The helper's one argument: lower-case hexadecimal digits of the bytes of
// the name, "|" and the password.
std::string HelperArgument(std::string_view name, std::string_view password);

class Rockstar : public Driver {
 public:
  // `signers`: the publishers whose signature the program of the launcher's
  // window must carry.
  Rockstar(const process::Embed& embed, const process::ProcessControl& control, FolderFunction programFolder,
           FolderFunction documents, const Locations& locations, std::vector<std::string> signers,
           std::chrono::milliseconds pause = kProfilePause);
  // Interrupts the pauses of the clean-up tasks and waits for them; a task
  // interrupted so leaves the profiles as they are.
  ~Rockstar() override;
  Rockstar(const Rockstar&) = delete;
  Rockstar& operator=(const Rockstar&) = delete;

  // Where the launcher is installed (launcher/locations.h), or why that is
  // unknown.
  Result<std::filesystem::path> ExecutablePath() const;

  // Returns once the helper has ended, and its file is deleted. An unknown
  // launcher is returned before anything is closed or started. A failed
  // start of the launcher or the helper is not returned; the helper's is
  // logged, as that is also how a helper file changed by someone else
  // shows. A helper that refused the launcher's window (kHelperRefused) is
  // returned. Neither the helper's argument nor the password is ever logged.
  Result<> Login(std::string_view name, std::string_view password) override;

  // Closes the launcher's processes by name, then removes the profiles.
  // Failures are ignored.
  void Kill() override;

  // Removes the profile folders of the launcher and of Social Club under
  // the documents folder. A missing folder and any failure are ignored;
  // nothing is removed when the documents folder is unknown.
  void DeleteProfiles() const;

  // Closes a helper still running from an earlier login and writes the
  // embedded helper to `folder`; returns the file's path. Failures are
  // logged and returned.
  Result<std::filesystem::path> writeRSPath(const std::filesystem::path& folder) const;

 private:
  // The embedded helper.
  Result<std::string_view> HelperBytes() const;
  // Starts the task that removes the profiles again after the pause.
  void StartCleanup();

  const process::Embed& embed_;
  const process::ProcessControl& control_;
  const FolderFunction programFolder_;
  const FolderFunction documents_;
  const Locations& locations_;
  const std::vector<std::string> signers_;
  const std::chrono::milliseconds pause_;

  // The clean-up tasks; each marks itself done as it ends, and the next
  // login joins those.
  struct Task {
    std::thread thread;
    bool done = false;
  };
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::list<Task> tasks_;
};

}  // namespace tolvar::launcher
