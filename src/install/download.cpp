#include "install/download.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "platform/folders.h"

namespace tolvar::install {
namespace {

namespace fs = std::filesystem;
using platform::AnswerHead;
using platform::PathText;

// Large writes: a few per MiB. Allocated once per Get.
constexpr std::size_t kBuffer = 256 * 1024;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::optional<std::uint64_t> Number(std::string_view digits) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !std::equal(kUnit.begin(), kUnit.end(), value.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = value.substr(0, slash), complete = value.substr(slash + 1);

  ContentRange out;
  if (complete != "*") {
    out.complete = Number(complete);
    if (!out.complete) return std::nullopt;
  }
  if (range == "*") return out.complete ? std::optional(out) : std::nullopt;
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  out.first = Number(range.substr(0, dash));
  out.last = Number(range.substr(dash + 1));
  if (!out.first || !out.last || *out.last < *out.first) return std::nullopt;
  if (out.complete && *out.last >= *out.complete) return std::nullopt;
  return out;
}

namespace {

// Takes one answer's head and body for the file: decides what the answer
// means, streams the body into the file through one fixed buffer and keeps
// the progress. Once it refuses, the transport stops and its reason is kept
// here.
class Receiver final : public platform::BodySink {
 public:
  Receiver(std::filesystem::path destination, std::filesystem::path folder, const platform::DiskSpace& disk,
           DownloadProgress& progress, SizeLimit limit);

  // Before each request, which asks to skip `offset` bytes.
  void Begin(std::uint64_t offset);
  bool Head(const AnswerHead& head) override;
  std::span<char> Space() override;
  bool Commit(std::size_t size) override;
  // Flushes and closes the file. Success, or the error and whether the
  // transfer may be resumed.
  struct Outcome {
    std::optional<Error> error;
    bool resumable = false;
  };
  Outcome End(const Result<>& fetched);
  // How many bytes the file holds after End.
  std::uint64_t Held() const { return base_ + written_; }

 private:
  bool Refuse(std::string reason);
  // Whether the destination's volume can take `needed` more bytes.
  bool Room(std::uint64_t needed);
  bool Flush();

  const std::filesystem::path destination_;
  const std::filesystem::path folder_;
  const platform::DiskSpace& disk_;
  DownloadProgress& progress_;
  const SizeLimit limit_;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::unique_ptr<std::ofstream> file_;

  // This request's:
  std::uint64_t offset_ = 0;  // bytes asked to skip
  bool seen_ = false;
  bool complete_ = false;   // a 416 saying the file is whole
  std::uint64_t base_ = 0;  // where the body starts in the file
  std::optional<std::uint64_t> length_;
  std::uint64_t most_ = 0;     // of the body: its length, or what the limit leaves
  std::uint64_t written_ = 0;  // of the body, in the file
  std::optional<std::string> refused_;
};

Receiver::Receiver(std::filesystem::path destination, std::filesystem::path folder, const platform::DiskSpace& disk,
                   DownloadProgress& progress, SizeLimit limit)
    : destination_(std::move(destination)),
      folder_(std::move(folder)),
      disk_(disk),
      progress_(progress),
      limit_(limit),
      buffer_(std::make_unique_for_overwrite<char[]>(kBuffer)) {}

void Receiver::Begin(std::uint64_t offset) {
  offset_ = offset;
  seen_ = false;
  complete_ = false;
  base_ = 0;
  length_.reset();
  most_ = 0;
  written_ = 0;
  refused_.reset();
  filled_ = 0;
  file_.reset();
}

bool Receiver::Refuse(std::string reason) {
  if (!refused_) refused_ = std::move(reason);
  return false;
}

bool Receiver::Room(std::uint64_t needed) {
  const Result<std::uint64_t> free = disk_.Free(folder_);
  if (!free) return Refuse(free.error().Text());
  if (*free >= needed) return true;
  return Refuse("not enough disk space: " + std::to_string(*free / kMiB) + " MiB free, " +
                std::to_string((needed + kMiB - 1) / kMiB) + " needed");
}

bool Receiver::Head(const AnswerHead& head) {
  seen_ = true;
  const std::optional<ContentRange> range = ParseContentRange(head.contentRange);
  if (head.status == 416 && offset_ > 0 && range && !range->first && range->complete == offset_) {
    complete_ = true;
    return true;
  }
  if (head.status < 200 || head.status > 299) {
    return Refuse("the server answered with status " + std::to_string(head.status));
  }

  length_ = head.length;
  if (head.status == 206) {
    // Only the rest of what the file holds can follow it.
    if (!range || !range->first || *range->first != offset_ ||
        (range->complete && *range->last + 1 != *range->complete)) {
      return Refuse("the server sent the range \"" + head.contentRange + "\", not the bytes from " +
                    std::to_string(offset_) + " to the end");
    }
    const std::uint64_t size = *range->last - *range->first + 1;
    if (length_ && *length_ != size) {
      return Refuse("the server announced " + std::to_string(*length_) + " bytes for the range \"" + head.contentRange +
                    "\"");
    }
    base_ = offset_;
    length_ = size;
  }
  const std::uint64_t limit = length_ ? limit_.announced : limit_.unannounced;
  if (base_ > limit || (length_ && *length_ > limit - base_)) {
    return Refuse("the file would grow beyond the limit of " + std::to_string(limit) + " bytes (" +
                  std::to_string(base_) + " held" + (length_ ? ", " + std::to_string(*length_) + " announced" : "") +
                  ")");
  }
  most_ = length_ ? *length_ : limit - base_;
  // A rewrite frees what the file held.
  if (length_ && !Room(*length_ - std::min(*length_, base_ == 0 ? offset_ : 0))) return false;

  file_ = std::make_unique<std::ofstream>();
  file_->rdbuf()->pubsetbuf(nullptr, 0);  // writes go out whole from our buffer
  errno = 0;
  file_->open(destination_, std::ios::binary | (base_ > 0 ? std::ios::app : std::ios::out | std::ios::trunc));
  if (!file_->is_open()) return Refuse("open " + PathText(destination_) + ": " + ErrnoText(errno));
  progress_.received = base_;
  progress_.total = length_ ? base_ + *length_ : 0;
  return true;
}

std::span<char> Receiver::Space() { return {buffer_.get() + filled_, kBuffer - filled_}; }

bool Receiver::Commit(std::size_t size) {
  if (refused_) return false;
  if (complete_) return true;  // the 416 answer's own text
  if (size > most_ - written_ - filled_) {
    return Refuse(length_ ? "the body ran past its announced " + std::to_string(*length_) + " bytes"
                          : "the file grew beyond the limit of " + std::to_string(limit_.unannounced) + " bytes");
  }
  filled_ += size;
  // The progress counts what arrived, not what reached the disk: a file
  // smaller than the buffer would otherwise show no progress until its end.
  progress_.received = base_ + written_ + filled_;
  return filled_ < kBuffer || Flush();
}

bool Receiver::Flush() {
  if (filled_ == 0) return true;
  errno = 0;
  if (!file_->write(buffer_.get(), static_cast<std::streamsize>(filled_))) {
    return Refuse("write " + PathText(destination_) + ": " + ErrnoText(errno));
  }
  written_ += filled_;
  filled_ = 0;
  progress_.received = base_ + written_;
  return true;
}

Receiver::Outcome Receiver::End(const Result<>& fetched) {
  if (file_) {
    if (!refused_) Flush();
    errno = 0;
    file_->close();
    if (file_->fail()) Refuse("write " + PathText(destination_) + ": " + ErrnoText(errno));
    file_.reset();
  }
  if (refused_) return {.error = Error(*refused_)};
  if (!fetched) return {.error = fetched.error(), .resumable = written_ > 0};
  if (!seen_) return {.error = Error("the transfer ended without an answer")};
  if (complete_) {
    progress_.received = offset_;
    progress_.total = offset_;
    return {};
  }
  if (length_ && written_ < *length_) {
    return {.error = Error("the body ended after " + std::to_string(written_) + " of " + std::to_string(*length_) +
                           " bytes"),
            .resumable = written_ > 0};
  }
  progress_.received = base_ + written_;
  progress_.total = base_ + written_;
  return {};
}

class ResumingDownloader final : public Downloader {
 public:
  ResumingDownloader(std::unique_ptr<platform::DownloadTransport> transport, const platform::DiskSpace& disk)
      : transport_(std::move(transport)), disk_(disk) {}

  Result<> Get(std::string_view url, const std::filesystem::path& destination, DownloadProgress& progress,
               SizeLimit limit) override;

 private:
  const std::unique_ptr<platform::DownloadTransport> transport_;
  const platform::DiskSpace& disk_;
};

Result<> ResumingDownloader::Get(std::string_view url, const std::filesystem::path& destination,
                                 DownloadProgress& progress, SizeLimit limit) {
  std::error_code ec;
  const fs::file_status status = fs::status(destination, ec);
  if (fs::is_directory(status)) return Fail(PathText(destination) + " is a folder");
  if (fs::exists(status) && !fs::is_regular_file(status)) return Fail(PathText(destination) + " is not a file");
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return Fail("the folder of " + PathText(destination) + " does not exist");
  std::uint64_t size = 0;
  if (fs::exists(status)) {
    size = fs::file_size(destination, ec);
    if (ec) return Fail("examine " + PathText(destination) + ": " + ec.message());
  }

  Receiver receiver(destination, folder, disk_, progress, limit);
  progress.received = size;
  progress.total = 0;
  for (int resumes = 0;; ++resumes) {
    receiver.Begin(size);
    const Result<> fetched = transport_->Get(url, size, receiver);
    const Receiver::Outcome outcome = receiver.End(fetched);
    if (!outcome.error) return {};
    if (!outcome.resumable) return Fail(*outcome.error);
    if (resumes == kDownloadResumes) {
      return Fail(outcome.error->Text() + " (resumed " + std::to_string(kDownloadResumes) + " times)");
    }
    size = receiver.Held();
  }
}

}  // namespace

std::unique_ptr<Downloader> NewDownloader(std::unique_ptr<platform::DownloadTransport> transport,
                                          const platform::DiskSpace& disk) {
  return std::make_unique<ResumingDownloader>(std::move(transport), disk);
}

}  // namespace tolvar::install
