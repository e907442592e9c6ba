// The transport of large downloads: one GET whose answer is handed to a
// sink as it arrives, its head first, then its body in pieces, never held
// whole in memory. POSIX: libcurl; Windows: WinHTTP. What an answer means
// for a file (resuming, ranges, limits) is decided by its caller
// (install/download.h); the transport only carries the request and bytes.
//
// A transport takes its proxy from the environment as the backend client
// does (platform/http.h), follows redirects (at most ten, every hop with the
// same Range header) and sends its own User-Agent ("libcurl/<version>" or
// "WinHTTP"). It sets no overall time-out, but connecting and each wait for
// a byte are bounded by the connect and stall limits of TransferLimits, as
// the backend client's (the reply limit is not the transport's: the sink
// keeps the file's). Its requests run one after another: each may reuse the
// connection of the one before.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/http.h"

namespace tolvar::platform {

// The head of the answer that carries the body, after redirects.
struct AnswerHead {
  int status = 0;
  std::optional<std::uint64_t> length;  // Content-Length
  std::string contentRange;             // empty when absent
};

// Where a transport puts one answer. Any call may refuse (false); the
// transport then stops and returns an error.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Exactly once per request, before any of the body.
  virtual bool Head(const AnswerHead& head) = 0;
  // For transports that read into place: the free part of the sink's buffer
  // (never empty), then how many bytes were put there.
  virtual std::span<char> Space() = 0;
  virtual bool Commit(std::size_t size) = 0;

  // Bytes of the body, copied in through Space and Commit.
  bool Body(const char* data, std::size_t size) {
    while (size > 0) {
      const std::span<char> space = Space();
      const std::size_t n = std::min(size, space.size());
      std::memcpy(space.data(), data, n);
      if (!Commit(n)) return false;
      data += n;
      size -= n;
    }
    return true;
  }
};

class DownloadTransport {
 public:
  virtual ~DownloadTransport() = default;
  // GETs `url`, with "Range: bytes=<rangeStart>-" when rangeStart > 0, and
  // hands the final answer's head to `sink` (at the latest when the answer
  // has ended, also for an answer without body), then its body. An error
  // for a transport failure (name resolution, connection, TLS, too many
  // redirects, a failed read, a stall) or a refusal of the sink. A connection cut
  // during the body is an error with libcurl and may read as the body's end
  // with WinHTTP: the sink compares what arrived with the announced length.
  virtual Result<> Get(std::string_view url, std::uint64_t rangeStart, BodySink& sink) = 0;
};

std::unique_ptr<DownloadTransport> NewDownloadTransport(const TransferLimits& limits);

}  // namespace tolvar::platform
