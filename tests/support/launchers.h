// Game launchers for the tests: the stand-in program support/recorder.cpp,
// copied to where a launcher driver looks for it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/locations.h"
#include "platform/process.h"
#include "support/edition.h"

namespace tolvar::test {

// The signer of the stand-in launchers of the Windows tests (tests/CMakeLists.txt
// signs them through support/sign.sh).
inline const std::string kTestSigner = "Tolvar Test Signer";

// The recorder beside the running test program.
std::filesystem::path RecorderPath();

// Copies the recorder to `path`. A lingering copy keeps running for a
// minute after it has written its record.
void InstallRecorder(const std::filesystem::path& path, bool linger);

// What a copy of the recorder at `program` wrote: its identifier and its
// arguments, itself first.
struct Record {
  platform::Pid pid = 0;
  std::vector<std::string> args;
};
std::filesystem::path RecordPath(const std::filesystem::path& program);
// Once the record is there (30 s at most: under the whole gate, which
// builds beside the tests, an update's hand-over to a sanitized recorder
// has taken more than 10 s).
std::optional<Record> WaitForRecord(const std::filesystem::path& program);

// A lingering recorder as Steam in `folder`, where the system's locator
// finds it: Windows: "SteamPath" of HKEY_CURRENT_USER\SOFTWARE\Valve\Steam;
// Linux: SteamPath in `home`/.steam/registry.vdf. Undone at the end.
class ScopedSteam {
 public:
  ScopedSteam(const std::filesystem::path& folder, const std::filesystem::path& home);
  ~ScopedSteam();
  ScopedSteam(const ScopedSteam&) = delete;
  ScopedSteam& operator=(const ScopedSteam&) = delete;

  // steam.exe or steam.sh in the folder.
  const std::filesystem::path& executable() const { return executable_; }

 private:
  struct Registration;
  std::filesystem::path executable_;
  std::unique_ptr<Registration> registration_;
};

// No Steam for the system's locator: Windows: no "SteamPath" in
// HKEY_CURRENT_USER\SOFTWARE\Valve\Steam (an existing one is put back at
// the end); Linux: nothing in `home`/.steam.
class ScopedNoSteam {
 public:
  explicit ScopedNoSteam(const std::filesystem::path& home);
  ~ScopedNoSteam();  // NOLINT(performance-trivially-destructible): Windows puts the value back
  ScopedNoSteam(const ScopedNoSteam&) = delete;
  ScopedNoSteam& operator=(const ScopedNoSteam&) = delete;

 private:
  struct Registration;
  std::unique_ptr<Registration> registration_;
};

// A lingering recorder as the Rockstar Games Launcher (Launcher.exe) in
// `folder`. Windows: "InstallFolder" of the key HKEY_LOCAL_MACHINE\SOFTWARE
// \WOW6432Node\Rockstar Games\Launcher, and the system's locator; Linux,
// whose locator knows no such launcher: a locator of the test's own.
class ScopedRockstar {
 public:
  explicit ScopedRockstar(const std::filesystem::path& folder);
  ~ScopedRockstar();
  ScopedRockstar(const ScopedRockstar&) = delete;
  ScopedRockstar& operator=(const ScopedRockstar&) = delete;

  const std::filesystem::path& executable() const { return executable_; }
  const launcher::Locations& locations() const;

 private:
  struct Registration;
  std::filesystem::path executable_;
  std::unique_ptr<Registration> registration_;
};

}  // namespace tolvar::test
