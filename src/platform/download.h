// Downloads of large files: the body of a GET streamed into a file, never
// held whole in memory. POSIX: libcurl; Windows: WinHTTP.
//
// A downloader takes its proxy from the environment as the backend client
// does (platform/http.h), follows redirects, sets no overall time-out and
// sends the transport's own User-Agent.
//
// Resuming: when the destination already holds N > 0 bytes, the request asks
// for the rest ("Range: bytes=N-"). A 206 answer whose Content-Range starts at
// N is appended; any other 2xx answer rewrites the file from its start. A
// transfer that is cut after new bytes have arrived is resumed the same way,
// at most kDownloadResumes times in a row.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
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
  // outside 200 to 299, a file that can't be written, a body shorter than
  // announced, or more than `limit` bytes in the file.
  virtual Result<> Get(std::string_view url, const std::filesystem::path& destination, DownloadProgress& progress,
                       std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) = 0;
};

std::unique_ptr<Downloader> NewDownloader();

}  // namespace tolvar::platform
