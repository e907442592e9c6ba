// The update's downloads: the body of a GET streamed into a file over the
// platform's transport (platform/download.h), resumed where a file or a cut
// transfer left off, and held to a size limit.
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
// Bounds: the file is held to a size limit, one for answers that announce
// their length (a larger one is refused before its body) and one for those
// that don't (chunked, or ended by the close: the transfer stops there), and
// no body may run past the length it announced. Before the body of an
// announced length is written, the free space of the destination's volume
// must hold it ("not enough disk space: N MiB free, M needed").
//
// What a failure leaves: an answer with a status outside 200 to 299, or one
// refused before its body, leaves the destination exactly as it was (not
// created when it was missing, none of the error body written); the bytes of
// a transfer that failed later stay in the file, so that the next Get
// resumes after them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "platform/disk.h"
#include "platform/download.h"

namespace tolvar::install {

inline constexpr int kDownloadResumes = 3;

// Written by the downloader while it runs, read by anyone.
struct DownloadProgress {
  std::atomic<std::uint64_t> received{0};  // bytes in the file so far, resumed ones included
  std::atomic<std::uint64_t> total{0};     // the whole file's size; 0 while not announced
};

// The most bytes a download's file may hold.
struct SizeLimit {
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t announced = kNone;    // when the answer names its length
  std::uint64_t unannounced = kNone;  // when it doesn't
  static constexpr SizeLimit Both(std::uint64_t bytes) { return {.announced = bytes, .unannounced = bytes}; }
};

class Downloader {
 public:
  virtual ~Downloader() = default;
  // GETs `url` into `destination` (created, or resumed as above) and returns
  // once the transfer has ended. An error for a transport failure, a status
  // outside 200 to 299 (but the 416 of a complete file), a file that can't be
  // written (a destination that is a folder or lies in a missing folder fails
  // before any request; a write that fails, as on a full disk, names the
  // system's reason), too little free space for the announced length, a body
  // shorter or longer than announced, or a file beyond `limit`. After success
  // `progress` holds the file's size in both members, also when the answer
  // announced none.
  virtual Result<> Get(std::string_view url, const std::filesystem::path& destination, DownloadProgress& progress,
                       SizeLimit limit = {}) = 0;
};

// The downloader over `transport`, whose requests it makes one at a time;
// `disk` tells the free space.
std::unique_ptr<Downloader> NewDownloader(std::unique_ptr<platform::DownloadTransport> transport,
                                          const platform::DiskSpace& disk);

// "bytes <first>-<last>/<complete>", or "bytes */<complete>" as a 416 answer
// writes it; <complete> may be "*" (unknown).
struct ContentRange {
  std::optional<std::uint64_t> first;  // none in the "*/…" form
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> complete;
};
// None for any other text.
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace tolvar::install
