// A loopback HTTP server that answers each connection with bytes a test
// wrote itself, head and body, and then closes it: for answers the stand-in
// backend can't give (a body ended by the close, a chunked body).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::test {

class RawServer {
 public:
  // The n-th connection gets answers[n], connections after the last answer
  // the last one again. Listens on an ephemeral port of 127.0.0.1.
  explicit RawServer(std::vector<std::string> answers);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "http://127.0.0.1:<port>" + path
  std::string Url(std::string_view path) const;
  // The heads of the requests received so far, in order.
  std::vector<std::string> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvar::test
