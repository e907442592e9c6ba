// The Steam driver: signs Steam in to a lent account with Steam's own
// command-line switch, and closes Steam again.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "launcher/driver.h"
#include "launcher/locations.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "process/control.h"

namespace tolvar::launcher {

// How long Login gives the Steam it started before it returns.
inline constexpr std::chrono::seconds kSteamPause{5};

class Steam : public Driver {
 public:
  // `folders` give Linux the home that holds Steam's files; `publishers`
  // say whose signature Steam's executable must carry.
  Steam(const process::ProcessControl& control, const platform::UserFolders& folders, const Locations& locations,
        Publishers publishers, std::chrono::milliseconds pause = kSteamPause)
      : control_(control),
        folders_(folders),
        locations_(locations),
        publishers_(std::move(publishers)),
        pause_(pause) {}

  // Where Steam is installed (launcher/locations.h), or why that is unknown.
  Result<std::filesystem::path> ExecutablePath() const;

  // Closes any running Steam and starts Steam anew with "-login", the name
  // and the password, one argument each, then pauses. An unknown Steam, and
  // an executable that does not carry the signature of one of the publishers
  // (none, an invalid one, another signer's), are logged and returned before
  // anything is closed or started; a failed start is not reported. The
  // password goes nowhere but to Steam.
  Result<> Login(std::string_view name, std::string_view password) override;

  // Ends the Steam that the last Login started, through its handle, and
  // waits for it; then closes every process of Steam's names. Failures are
  // ignored.
  void Kill() override;

 private:
  const process::ProcessControl& control_;
  const platform::UserFolders& folders_;
  const Locations& locations_;
  const Publishers publishers_;
  const std::chrono::milliseconds pause_;

  // The Steam that the last Login started ("Process"); none before the first
  // Login and after a failed start. Shared, so that a Kill can end it
  // without holding the lock while another Login replaces it.
  mutable std::mutex mu_;
  std::shared_ptr<const platform::ChildProcess> process_;
};

}  // namespace tolvar::launcher
