#include "platform/download.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/folders.h"

namespace tolvar::platform::detail {
namespace {

namespace fs = std::filesystem;

// Large writes: a few per MiB. Allocated once per Get.
constexpr std::size_t kBuffer = 256 * 1024;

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

struct Receiver::File {
  std::ofstream out;
};

Receiver::Receiver(std::filesystem::path destination, DownloadProgress& progress, std::uint64_t limit)
    : destination_(std::move(destination)),
      progress_(progress),
      limit_(limit),
      buffer_(std::make_unique_for_overwrite<char[]>(kBuffer)) {}

Receiver::~Receiver() = default;

void Receiver::Begin(std::uint64_t offset) {
  offset_ = offset;
  seen_ = false;
  complete_ = false;
  base_ = 0;
  length_.reset();
  written_ = 0;
  refused_.reset();
  filled_ = 0;
  file_.reset();
}

bool Receiver::Refuse(std::string reason) {
  if (!refused_) refused_ = std::move(reason);
  return false;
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
  if (base_ > limit_ || (length_ && *length_ > limit_ - base_)) {
    return Refuse("the file would grow beyond the limit of " + std::to_string(limit_) + " bytes (" +
                  std::to_string(base_) + " held" + (length_ ? ", " + std::to_string(*length_) + " announced" : "") +
                  ")");
  }

  file_ = std::make_unique<File>();
  file_->out.rdbuf()->pubsetbuf(nullptr, 0);  // writes go out whole from our buffer
  errno = 0;
  file_->out.open(destination_, std::ios::binary | (base_ > 0 ? std::ios::app : std::ios::out | std::ios::trunc));
  if (!file_->out.is_open()) return Refuse("open " + PathText(destination_) + ": " + ErrnoText(errno));
  progress_.received = base_;
  progress_.total = length_ ? base_ + *length_ : 0;
  return true;
}

bool Receiver::Body(const char* data, std::size_t size) {
  while (size > 0) {
    const std::span<char> space = Space();
    const std::size_t n = std::min(size, space.size());
    std::memcpy(space.data(), data, n);
    if (!Commit(n)) return false;
    data += n;
    size -= n;
  }
  return !refused_;
}

std::span<char> Receiver::Space() { return {buffer_.get() + filled_, kBuffer - filled_}; }

bool Receiver::Commit(std::size_t size) {
  if (refused_) return false;
  if (complete_) return true;  // the 416 answer's own text
  if (size > limit_ - base_ - written_ - filled_) {
    return Refuse("the file grew beyond the limit of " + std::to_string(limit_) + " bytes");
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
  if (!file_->out.write(buffer_.get(), static_cast<std::streamsize>(filled_))) {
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
    file_->out.close();
    if (file_->out.fail()) Refuse("write " + PathText(destination_) + ": " + ErrnoText(errno));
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

Result<> Transfer(Transport& transport, std::string_view url, const std::filesystem::path& destination,
                  DownloadProgress& progress, std::uint64_t limit) {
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

  Receiver receiver(destination, progress, limit);
  progress.received = size;
  progress.total = 0;
  for (int resumes = 0;; ++resumes) {
    receiver.Begin(size);
    const Result<> fetched = transport.Fetch(url, size, receiver);
    const Receiver::Outcome outcome = receiver.End(fetched);
    if (!outcome.error) return {};
    if (!outcome.resumable) return Fail(*outcome.error);
    if (resumes == kDownloadResumes) {
      return Fail(outcome.error->Text() + " (resumed " + std::to_string(kDownloadResumes) + " times)");
    }
    size = receiver.base_ + receiver.written_;
  }
}

}  // namespace tolvar::platform::detail
