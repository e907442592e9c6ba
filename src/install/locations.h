// Where the program lives on this machine and whether it is installed there.
//
//   install folder   LocalAppData\Tolvar                 created on first use
//   temporary folder TempBase\Tolvar                     created on first use
//   web view data    temporary folder\Webview            not created here
//   marker           install folder\tolvar.json          {"version":{"name":…,"code":…}}
//   old install      LocalAppData\Programs\Tolvar        an earlier edition's folder
//
// An installation is an install folder holding both the program's executable
// and a marker that can be read and decoded.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/config.h"
#include "core/error.h"
#include "platform/folders.h"

namespace tolvar::install {

// The install marker.
struct Service {
  tolvar::Version version;
};

struct InstallState {
  bool installed = false;
  std::optional<Service> service;  // the marker, when installed
};

class Locations {
 public:
  // `ours` is the version the marker records.
  Locations(const platform::UserFolders& folders, const tolvar::Version& ours);

  // Made with missing parents on first use and remembered for the object's
  // life; a failure is not remembered.
  Result<std::filesystem::path> InstallDir();
  Result<std::filesystem::path> TempDir();
  // Empty when the temporary folder can't be had; remembered once known.
  std::filesystem::path WebviewUserDataDir();
  Result<std::filesystem::path> DocumentFolder() const;

  // An error only when the install folder can't be had; a missing or
  // unreadable piece is "not installed" (unreadable markers are logged).
  Result<InstallState> IsInstall();
  // Writes the marker of our version, replacing any.
  Result<> WriteMarker();

  // True unless "config" is known to be missing from the working folder.
  bool IsDev() const;

  Result<std::filesystem::path> InstallDirOld() const;
  Result<bool> IsOldVersionInstall() const;

 private:
  Result<std::filesystem::path> ProductFolder(std::optional<std::filesystem::path>& known,
                                              Result<std::filesystem::path> (platform::UserFolders::*base)() const);

  const platform::UserFolders& folders_;
  const tolvar::Version& ours_;
  std::mutex mu_;  // guards the three below
  std::optional<std::filesystem::path> installDir_, tempDir_, webviewDir_;
};

// Both paths resolved on disk (links followed, letter case as stored), then
// cleaned, compared byte for byte. An error when either can't be resolved.
Result<bool> PathEqual(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolvar::install
