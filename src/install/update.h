// The self-update: the update executor and the update resource downloaded
// into the folder the updater is given (the temporary folder; for an
// elevated copy one that only administrators / root can write), each checked
// against its signature, then the hand-over to the executor, which replaces
// the program with the resource beside it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/config.h"
#include "core/error.h"
#include "install/download.h"
#include "install/version.h"
#include "platform/download.h"
#include "platform/process.h"
#include "process/control.h"

namespace tolvar::install {

// Where update progress goes (a WebSocket connection of the local service).
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Write(std::string_view message) = 0;
};

// Who asked for the update, which decides the update executor's argument:
// the service's socket has the executor open the service again
// ("--open-service=true"); start-up gives it one empty argument.
enum class UpdateOrigin { kService, kStartup };

// The update's pause between its last download and the hand-over.
inline constexpr std::chrono::seconds kHandOverPause{2};

inline constexpr std::chrono::milliseconds kProgressTick{100};

// The most bytes of the update executor, and of the resource when its answer
// announces no length (with a length, that length is its bound).
inline constexpr std::uint64_t kExecutorLimit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kResourceLimit = std::uint64_t{4} << 30;

// The progress values of one update, written to a sink (if any) as
// {"data":N}. A value goes out only when it passes the highest one sent, so
// the bar never moves back, not even when a cut transfer starts again from
// the file's beginning, and no value is sent twice; 0 is never sent.
class ProgressReport {
 public:
  explicit ProgressReport(ProgressSink* sink) : sink_(sink) {}
  void Send(long value);

 private:
  ProgressSink* const sink_;
  long highest_ = 0;
};

// GETs `url` into `destination`, held to `limit`, on a thread of its own
// while the caller samples the progress every kProgressTick: the value is
// start + span × the fraction received (start while the size is unknown).
// Once the transfer has ended, the closing value start + span is sent
// whether it succeeded or not. Any failure of the transfer is logged and
// returned as "Update failed".
Result<> UpdateDownload(Downloader& client, ProgressReport& progress, const std::filesystem::path& destination,
                        std::string_view url, SizeLimit limit, double start, double span);

// What the updater works with.
struct UpdaterInputs {
  // Where the executor and the resource are written and the executor starts
  // from, or why there is no such folder now; asked at every update.
  std::function<Result<std::filesystem::path>()> folder;
  const ConfigUpdate& settings;            // the addresses and the signing key
  const process::ProcessControl& control;  // closes and starts the update executor
  const platform::Processes& processes;    // tells whether an executor still runs
  // The transport of the update's downloads, one for each update.
  std::function<std::unique_ptr<platform::DownloadTransport>()> transport;
  const platform::DiskSpace& disk;  // the free space the downloads need
  std::function<void()> exit;       // ends the process once the executor runs
  std::chrono::milliseconds handOverPause = kHandOverPause;
};

class Updater {
 public:
  explicit Updater(UpdaterInputs inputs);
  ~Updater();

  // Downloads the update executor and the update resource into the inputs'
  // folder with their signatures, checks both, and starts the hand-over: after
  // a pause, a thread of its own starts the executor with the argument that
  // `origin` chooses and ends the process. Progress goes to `progress`, if
  // any. One update at a time. A failure deletes both files, whatever of
  // them had arrived.
  Result<> Update(const AppDesktop& latest, ProgressSink* progress, UpdateOrigin origin);

 private:
  // Both downloads and their checks; the executor's signature.
  Result<std::string> Fetch(const AppDesktop& latest, ProgressSink* progress, const std::filesystem::path& executor,
                            const std::filesystem::path& resource);
  // Fetches the signature of the file downloaded from `url` (at url + ".sig")
  // and checks the file against it; the signature.
  Result<std::string> CheckSignature(Downloader& client, const std::filesystem::path& file, std::string_view url);
  // Starts the checked executor with the argument `origin` chooses.
  Result<> HandOver(const std::filesystem::path& executor, std::string_view signature, UpdateOrigin origin) const;

  const UpdaterInputs inputs_;
  std::mutex updateMu_;   // held by a running update
  std::thread handOver_;  // the update's, once started
};

}  // namespace tolvar::install
