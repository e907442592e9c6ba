// The hardware upload on any reply and any text a machine may describe
// itself with: the first two bytes are the reply's status (big-endian; 0
// stands for a transport error), the rest its body, which is also the
// operating system's name. The request body is always JSON with the six
// keys; a 200 reply succeeds exactly when its body is JSON; another status
// succeeds exactly when its envelope decodes with error number 0, fails with
// "sync hardware failed" when the number is another, and with the client's
// own error when it does not decode.
#include <iterator>
#include <memory>

#include "core/json.h"
#include "core/log.h"
#include "core/response.h"
#include "fuzz.h"
#include "hardware/hardware.h"

namespace tolvar::hardware {
namespace {

class Replay : public platform::HttpClient {
 public:
  Replay(int status, std::string_view body) : status_(status), body_(body) {}
  Result<platform::HttpReply> Send(const platform::HttpRequest& request) override {
    FUZZ_CHECK(request.url == "https://backend.invalid/v3/hardware/5686455a735075574a5c7a959c25c3fd");
    FUZZ_CHECK(!request.authorization.has_value());
    FUZZ_CHECK(request.json.has_value());
    const nlohmann::ordered_json sent = nlohmann::ordered_json::parse(*request.json, nullptr, false);
    FUZZ_CHECK(sent.is_object() && sent.size() == 6 && sent.begin().key() == "system" &&
               std::prev(sent.end()).key() == "config");
    if (status_ == 0) return Fail("connection refused");
    return platform::HttpReply{.status = status_, .body = std::string(body_)};
  }

 private:
  int status_;
  std::string_view body_;
};

class Machine : public platform::MachineIdReader {
 public:
  Result<std::string> Read() const override { return "3f2504e0-4f89-11d3-9a0c-0305e82c3301"; }
};

class Described : public platform::Inventory {
 public:
  explicit Described(std::string_view name) : name_(name) {}
  std::unique_ptr<platform::InventorySession> Open() const override { return std::make_unique<Session>(name_); }

 private:
  class Session : public platform::InventorySession {
   public:
    explicit Session(std::string name) : name_(std::move(name)) {}
    Result<std::vector<platform::HardwareSystem>> System() override { return Fail("unreachable"); }
    Result<std::vector<platform::HardwareOS>> OS() override {
      return std::vector<platform::HardwareOS>{{name_, name_, "", ""}};
    }
    Result<std::vector<platform::HardwareCPU>> CPU() override {
      return std::vector<platform::HardwareCPU>{{name_, 1, 2, 3}};
    }
    Result<std::vector<platform::HardwareGPU>> GPU() override { return std::vector<platform::HardwareGPU>{}; }
    Result<std::vector<platform::HardwareMemory>> Memory() override {
      return std::vector<platform::HardwareMemory>{{~0ull}};
    }

   private:
    std::string name_;
  };
  std::string name_;
};

}  // namespace
}  // namespace tolvar::hardware

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvar;
  static const Config config{.api = {.host = "https://backend.invalid"}};
  if (size < 2) return 0;
  const int status = data[0] << 8 | data[1];
  const std::string_view body = fuzz::Text(data + 2, size - 2);
  const log::Capture quiet;  // the description's and the request's lines
  const backend::Api api(config, std::make_unique<hardware::Replay>(status, body));
  const hardware::Machine machine;
  const hardware::Described inventory(body);
  hardware::HardwareObject hardware(api, machine, inventory);
  const Result<> synced = hardware.Sync();
  if (status == 0) {
    FUZZ_CHECK(!synced.has_value());
    return 0;
  }
  if (status == 200) {
    FUZZ_CHECK(synced.has_value() == ParseJson(body).has_value());
    return 0;
  }
  const Result<Response> envelope = Response::Decode(body);
  if (!envelope) {
    FUZZ_CHECK(!synced.has_value() && synced.error().Text() != "sync hardware failed");
  } else if (envelope->error != 0) {
    FUZZ_CHECK(!synced.has_value() && synced.error().Text() == "sync hardware failed");
  } else {
    FUZZ_CHECK(synced.has_value());
  }
  return 0;
}
