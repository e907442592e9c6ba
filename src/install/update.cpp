// The self-update: the update executor and the update resource downloaded
// into the temporary folder, each checked against its signature, then the
// hand-over to the executor.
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

std::unexpected<Error> UpdateFailed() { return Fail(ErrUpdateFailed.Err); }

}  // namespace

Result<> UpdateDownload(platform::Downloader& client, ProgressSink* progress, const fs::path& destination,
                        std::string_view url, double start, double span) {
  platform::DownloadProgress state;
  std::promise<Result<>> ended;
  std::future<Result<>> transfer = ended.get_future();
  std::thread downloader([&] { ended.set_value(client.Get(url, destination, state)); });

  long previous = 0;
  auto tick = std::chrono::steady_clock::now() + kProgressTick;
  while (transfer.wait_until(tick) == std::future_status::timeout) {
    tick += kProgressTick;
    const auto total = state.total.load(), received = state.received.load();
    const double fraction =
        total == 0 ? 0.0 : std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
    const auto value = static_cast<long>(fraction * span + start);
    if (value != previous && progress != nullptr) progress->Write(WSResponse(value));
    previous = value;
  }
  downloader.join();
  const Result<> result = transfer.get();
  if (progress != nullptr) progress->Write(WSResponse(static_cast<long>(start + span)));
  if (!result) {
    log::Error("download " + std::string(url) + ": " + result.error().Text());
    return UpdateFailed();
  }
  return {};
}

Result<std::string> ServiceObject::CheckSignature(platform::Downloader& client, const fs::path& file,
                                                  std::string_view url) {
  fs::path path = file;
  path += ".sig";
  const std::string sigUrl = std::string(url) + ".sig";
  // Nothing of an earlier attempt may be taken for a part of this one.
  if (Result<> removed = RemoveFile(path); !removed) return Fail(removed.error());
  platform::DownloadProgress ignored;
  const Result<> got = client.Get(sigUrl, path, ignored, kSignatureLimit);
  Result<std::string> signature = got ? ReadFile(path) : Fail(got.error());
  (void)RemoveFile(path);
  if (!signature) return Fail("download " + sigUrl + ": " + signature.error().Text());
  const Result<platform::Digest> digest = platform::Sha256File(file);
  if (!digest) return Fail(digest.error());
  if (Result<> valid = platform::VerifyP256(config_.Update.PublicKey, *digest, *signature); !valid) {
    return Fail("the signature of " + std::string(url) + ": " + valid.error().Text());
  }
  return signature;
}

Result<> ServiceObject::Update(const AppDesktop& latest, ProgressSink* progress, int from) {
  std::unique_lock running(updateMu_, std::try_to_lock);
  if (!running.owns_lock()) return Fail("an update runs already");
  if (tools_.ps == nullptr) return Fail("the update has no process control");

  Result<fs::path> temp = TempDir();
  if (!temp) return Fail(temp.error());
  const std::string name = platform::ExecutableName("tolvar_update");
  const fs::path executor = *temp / name;
  const fs::path resource = *temp / "update.zip";

  if (Result<> closed = tools_.ps->CloseByName(name); !closed) return closed;
  // CloseByName gives up on a process it can't end; such an executor still
  // holds its file, or would run beside the new one.
  const Result<std::vector<platform::RunningProcess>> left = tools_.processes->List();
  if (!left) return Fail(left.error());
  for (const platform::RunningProcess& process : *left) {
    if (process.name == name) return Fail("the update executor " + std::to_string(process.pid) + " still runs");
  }
  for (const fs::path& file : {executor, resource}) {
    if (Result<> removed = RemoveFile(file); !removed) return removed;
  }

  const std::unique_ptr<platform::Downloader> client = tools_.downloader();
  if (Result<> got = UpdateDownload(*client, progress, executor, config_.Update.Executor, 0, 20); !got) return got;
  Result<std::string> signature = CheckSignature(*client, executor, config_.Update.Executor);
  if (signature) {
    const std::string url = config_.Update.Resource + "/" + std::to_string(latest.Code);
    if (Result<> got = UpdateDownload(*client, progress, resource, url, 20, 80); !got) return got;
    if (Result<std::string> checked = CheckSignature(*client, resource, url); !checked)
      signature = Fail(checked.error());
  }
  if (signature) {
    // A download is no program until it may run (POSIX; Windows ignores it).
    std::error_code ec;
    fs::permissions(executor, fs::perms::owner_exec, fs::perm_options::add, ec);
    if (ec) signature = Fail("make " + platform::PathText(executor) + " executable: " + ec.message());
  }
  if (!signature) {
    log::Error(signature.error().Text());
    (void)RemoveFile(executor);
    (void)RemoveFile(resource);
    return UpdateFailed();
  }

  std::this_thread::sleep_for(tools_.handOverPause);
  if (handOver_.joinable()) handOver_.join();
  handOver_ = std::thread([this, executor, signature = std::move(*signature), from] {
    if (Result<> started = HandOver(executor, signature, from); !started) {
      log::Error("hand-over to the update executor: " + started.error().Text());
      return;
    }
    tools_.exit();
  });
  return {};
}

Result<> ServiceObject::HandOver(const fs::path& executor, std::string_view signature, int from) const {
  // What starts is what was checked: the bytes are checked again and the
  // start holds the file to exactly them.
  Result<std::string> bytes = ReadFile(executor);
  if (!bytes) return Fail(bytes.error());
  if (Result<> valid = platform::VerifyP256(config_.Update.PublicKey, platform::Sha256Of(*bytes), signature); !valid) {
    return Fail(platform::PathText(executor) + " changed after its check: " + valid.error().Text());
  }
  const std::string argument = from == kUpdateFromService ? "--open-service=true" : "";
  Result<platform::ChildProcess> child = tools_.ps->StartVerifiedHiddenChild(executor, *bytes, {&argument, 1});
  if (!child) return Fail(child.error());
  return {};
}

}  // namespace tolvar::install
