// The backend client's handling of a reply: the first two bytes are the
// status (big-endian; 0 stands for a transport error), the rest the body.
// Whatever comes back, Call returns a Response or an Error; a 200 reply
// fills nothing but Data, which is the body's value as it was written.
#include <memory>

#include "backend/api.h"
#include "core/log.h"
#include "fuzz.h"

namespace tolvar::backend {
namespace {

class Replay : public platform::HttpClient {
 public:
  Replay(int status, std::string_view body) : status_(status), body_(body) {}
  Result<platform::HttpReply> Send(const platform::HttpRequest& request) override {
    FUZZ_CHECK(request.url == "https://backend.invalid/game/7/play");
    FUZZ_CHECK(request.json == R"({"id":7})" && request.authorization == "Bearer token");
    if (status_ == 0) return Fail("Post \"https://backend.invalid/game/7/play\": connection refused");
    return platform::HttpReply{.status = status_, .body = std::string(body_)};
  }

 private:
  int status_;
  std::string_view body_;
};

}  // namespace
}  // namespace tolvar::backend

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvar;
  static const Config config{.api = {.host = "https://backend.invalid"}};
  if (size < 2) return 0;
  const int status = data[0] << 8 | data[1];
  const log::Capture quiet;  // the request and error lines
  const backend::Api api(config, std::make_unique<backend::Replay>(status, fuzz::Text(data + 2, size - 2)));
  const Result<Response> response = api.Call("POST", "game/7/play", nlohmann::ordered_json{{"id", 7}}, "token");
  if (!response) {
    FUZZ_CHECK(!response.error().Text().empty());
    return 0;
  }
  FUZZ_CHECK(status != 0);
  if (status == 200) {
    FUZZ_CHECK(response->code == 0 && response->error == 0 && response->reason.empty() && response->message.empty());
    FUZZ_CHECK(response->data == nlohmann::ordered_json::parse(fuzz::Text(data + 2, size - 2)));
  }
  return 0;
}
