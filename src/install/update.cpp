#include "install/update.h"

#include <future>
#include <thread>

#include "core/log.h"
#include "core/response.h"
#include "install/files.h"
#include "platform/signature.h"

namespace tolvar::install {
namespace fs = std::filesystem;

namespace {

// A DER P-256 signature takes at most 72 bytes.
constexpr std::uint64_t kSignatureLimit = 1024;

std::unexpected<Error> UpdateFailed() { return Fail(ErrUpdateFailed.err); }

}  // namespace

void ProgressReport::Send(long value) {
  if (value <= highest_) return;
  highest_ = value;
  if (sink_ != nullptr) sink_->Write(WSResponse(value));
}

Result<> UpdateDownload(Downloader& client, ProgressReport& progress, const fs::path& destination, std::string_view url,
                        SizeLimit limit, double start, double span) {
  DownloadProgress state;
  std::promise<Result<>> ended;
  std::future<Result<>> transfer = ended.get_future();
  std::thread downloader([&] { ended.set_value(client.Get(url, destination, state, limit)); });

  auto tick = std::chrono::steady_clock::now() + kProgressTick;
  while (transfer.wait_until(tick) == std::future_status::timeout) {
    tick += kProgressTick;
    const auto total = state.total.load(), received = state.received.load();
    const double fraction =
        total == 0 ? 0.0 : std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
    progress.Send(static_cast<long>(fraction * span + start));
  }
  downloader.join();
  const Result<> result = transfer.get();
  progress.Send(static_cast<long>(start + span));
  if (!result) {
    log::Error("download " + std::string(url) + ": " + result.error().Text());
    return UpdateFailed();
  }
  return {};
}

Result<std::string> Updater::CheckSignature(Downloader& client, const fs::path& file, std::string_view url) {
  fs::path path = file;
  path += ".sig";
  const std::string sigUrl = std::string(url) + ".sig";
  // Nothing of an earlier attempt may be taken for a part of this one.
  if (Result<> removed = RemoveFile(path); !removed) return Fail(removed.error());
  DownloadProgress ignored;
  const Result<> got = client.Get(sigUrl, path, ignored, SizeLimit::Both(kSignatureLimit));
  Result<std::string> signature = got ? ReadFile(path) : Fail(got.error());
  (void)RemoveFile(path);
  if (!signature) return Fail("download " + sigUrl + ": " + signature.error().Text());
  const Result<platform::Digest> digest = platform::Sha256File(file);
  if (!digest) return Fail(digest.error());
  if (Result<> valid = platform::VerifyP256(inputs_.settings.publicKey, *digest, *signature); !valid) {
    return Fail("the signature of " + std::string(url) + ": " + valid.error().Text());
  }
  return signature;
}

Updater::Updater(UpdaterInputs inputs) : inputs_(std::move(inputs)) {}

Updater::~Updater() {
  if (handOver_.joinable()) handOver_.join();
}

Result<> Updater::Update(const AppDesktop& latest, ProgressSink* progress, UpdateOrigin origin) {
  std::unique_lock running(updateMu_, std::try_to_lock);
  if (!running.owns_lock()) return Fail("an update runs already");

  const Result<fs::path> folder = inputs_.folder();
  if (!folder) return Fail(folder.error());
  const std::string name = platform::ExecutableName("tolvar_update");
  const fs::path executor = *folder / name;
  const fs::path resource = *folder / "update.zip";

  if (Result<> closed = inputs_.control.CloseByName(name); !closed) return closed;
  // CloseByName gives up on a process it can't end; such an executor still
  // holds its file, or would run beside the new one.
  const Result<std::vector<platform::RunningProcess>> left = inputs_.processes.List();
  if (!left) return Fail(left.error());
  for (const platform::RunningProcess& process : *left) {
    if (process.name == name) return Fail("the update executor " + std::to_string(process.pid) + " still runs");
  }
  for (const fs::path& file : {executor, resource}) {
    if (Result<> removed = RemoveFile(file); !removed) return removed;
  }

  Result<std::string> signature = Fetch(latest, progress, executor, resource);
  if (!signature) {
    // A failed download has logged its reason already.
    if (signature.error() != ErrUpdateFailed.err) log::Error(signature.error().Text());
    for (const fs::path& file : {executor, resource}) {
      if (Result<> removed = RemoveFile(file); !removed) log::Error(removed.error().Text());
    }
    return UpdateFailed();
  }

  std::this_thread::sleep_for(inputs_.handOverPause);
  if (handOver_.joinable()) handOver_.join();
  handOver_ = std::thread([this, executor, signature = std::move(*signature), origin] {
    if (Result<> started = HandOver(executor, signature, origin); !started) {
      log::Error("hand-over to the update executor: " + started.error().Text());
      return;
    }
    inputs_.exit();
  });
  return {};
}

Result<std::string> Updater::Fetch(const AppDesktop& latest, ProgressSink* progress, const fs::path& executor,
                                   const fs::path& resource) {
  const std::unique_ptr<Downloader> client = NewDownloader(inputs_.transport(), inputs_.disk);
  ProgressReport report(progress);
  if (Result<> got =
          UpdateDownload(*client, report, executor, inputs_.settings.executor, SizeLimit::Both(kExecutorLimit), 0, 20);
      !got) {
    return Fail(got.error());
  }
  Result<std::string> signature = CheckSignature(*client, executor, inputs_.settings.executor);
  if (!signature) return signature;
  const std::string url = inputs_.settings.resource + "/" + std::to_string(latest.code);
  if (Result<> got = UpdateDownload(*client, report, resource, url, {.unannounced = kResourceLimit}, 20, 80); !got) {
    return Fail(got.error());
  }
  if (Result<std::string> checked = CheckSignature(*client, resource, url); !checked) return Fail(checked.error());
  // A download is no program until it may run (POSIX; Windows ignores it).
  std::error_code ec;
  fs::permissions(executor, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return Fail("make " + platform::PathText(executor) + " executable: " + ec.message());
  return signature;
}

Result<> Updater::HandOver(const fs::path& executor, std::string_view signature, UpdateOrigin origin) const {
  // What starts is what was checked: the bytes are checked again and the
  // start holds the file to exactly them.
  Result<std::string> bytes = ReadFile(executor);
  if (!bytes) return Fail(bytes.error());
  if (Result<> valid = platform::VerifyP256(inputs_.settings.publicKey, platform::Sha256Of(*bytes), signature);
      !valid) {
    return Fail(platform::PathText(executor) + " changed after its check: " + valid.error().Text());
  }
  const std::string argument = origin == UpdateOrigin::kService ? "--open-service=true" : "";
  Result<platform::ChildProcess> child = inputs_.control.StartVerifiedHiddenChild(executor, *bytes, {&argument, 1});
  if (!child) return Fail(child.error());
  return {};
}

}  // namespace tolvar::install
