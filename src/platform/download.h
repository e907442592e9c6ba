// Downloads of large files: the body of a GET streamed into a file, never
// held whole in memory. POSIX: libcurl; Windows: WinHTTP. What to do with
// each answer is decided here, the same for both (detail below); the
// platforms only carry requests and bytes.
//
// A downloader takes its proxy from the environment as the backend client
// does (platform/http.h), follows redirects (at most ten), sets no overall
// time-out and sends the transport's own User-Agent.
//
// Resuming: when the destination already holds N > 0 bytes, the request asks
// for the rest ("Range: bytes=N-"). A 206 answer whose Content-Range starts at
// N (and runs to the end, where it names the end) is appended; a 206 answer
// of any other range is an error; any other 2xx answer rewrites the file from
// its start. A 416 answer whose Content-Range says the whole is N bytes means
// the file is complete already. A transfer that is cut after new bytes have
// arrived is resumed the same way, at most kDownloadResumes times in a row;
// a cut before any new byte is the error.
//
// What a failure leaves: an answer with a status outside 200 to 299 leaves
// the destination exactly as it was (not created when it was missing, none
// of the error body written); the bytes of a transfer that failed later stay
// in the file, so that the next Get resumes after them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform {

inline constexpr int kDownloadResumes = 3;

// Written by the downloader while it runs, read by anyone.
struct DownloadProgress {
  std::atomic<std::uint64_t> received{0};  // bytes in the file so far, resumed ones included
  std::atomic<std::uint64_t> total{0};     // the whole file's size; 0 while not announced
};

class Downloader {
 public:
  virtual ~Downloader() = default;
  // GETs `url` into `destination` (created, or resumed as above) and returns
  // once the transfer has ended. An error for a transport failure, a status
  // outside 200 to 299 (but the 416 of a complete file), a file that can't be
  // written (a destination that is a folder or lies in a missing folder fails
  // before any request), a body shorter than announced, or more than `limit`
  // bytes in the file. After success `progress` holds the file's size in both
  // members, also when the answer announced none.
  virtual Result<> Get(std::string_view url, const std::filesystem::path& destination, DownloadProgress& progress,
                       std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) = 0;
};

std::unique_ptr<Downloader> NewDownloader();

namespace detail {

// "bytes <first>-<last>/<complete>", or "bytes */<complete>" as a 416 answer
// writes it; <complete> may be "*" (unknown).
struct ContentRange {
  std::optional<std::uint64_t> first;  // none in the "*/…" form
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> complete;
};
// None for any other text.
std::optional<ContentRange> ParseContentRange(std::string_view value);

class Transport;
class Receiver;

// A whole Get over `transport`: the requests, resumed as above.
Result<> Transfer(Transport& transport, std::string_view url, const std::filesystem::path& destination,
                  DownloadProgress& progress, std::uint64_t limit);

// The head of the answer that carries the body, after redirects.
struct AnswerHead {
  int status = 0;
  std::optional<std::uint64_t> length;  // Content-Length
  std::string contentRange;             // empty when absent
};

// Takes one answer's head and body for the file: decides what the answer
// means, streams the body into the file through one fixed buffer and keeps
// the progress. The platform's transport feeds it; once it refuses, the
// transport stops and its reason is kept here.
class Receiver {
 public:
  Receiver(std::filesystem::path destination, DownloadProgress& progress, std::uint64_t limit);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Call before any of the body, exactly once per request; false: refused.
  bool Head(const AnswerHead& head);
  bool HeadSeen() const { return seen_; }
  // Bytes of the body, copied in; false: refused.
  bool Body(const char* data, std::size_t size);
  // For transports that read into place: the free part of the buffer (never
  // empty), then how many bytes were put there; false: refused.
  std::span<char> Space();
  bool Commit(std::size_t size);

 private:
  friend Result<> Transfer(Transport&, std::string_view, const std::filesystem::path&, DownloadProgress&,
                           std::uint64_t);
  void Begin(std::uint64_t offset);
  // Flushes and closes the file. Success, or the error and whether the
  // transfer may be resumed.
  struct Outcome {
    std::optional<Error> error;
    bool resumable = false;
  };
  Outcome End(const Result<>& fetched);
  bool Refuse(std::string reason);
  bool Flush();

  struct File;
  const std::filesystem::path destination_;
  DownloadProgress& progress_;
  const std::uint64_t limit_;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::unique_ptr<File> file_;

  // This request's:
  std::uint64_t offset_ = 0;  // bytes asked to skip
  bool seen_ = false;
  bool complete_ = false;   // a 416 saying the file is whole
  std::uint64_t base_ = 0;  // where the body starts in the file
  std::optional<std::uint64_t> length_;
  std::uint64_t written_ = 0;  // of the body, in the file
  std::optional<std::string> refused_;
};

// One request of a transfer, as the platform carries it: GETs `url` with
// "Range: bytes=<from>-" when from > 0, follows redirects, hands the final
// answer's head to `receiver` (at the latest when the answer has ended) and
// then its body. An error for a transport failure or a refusal.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<> Fetch(std::string_view url, std::uint64_t from, Receiver& receiver) = 0;
};

}  // namespace detail
}  // namespace tolvar::platform
