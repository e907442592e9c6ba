#include "http/service.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/response.h"
#include "platform/folders.h"

namespace tolvar::http {
namespace {

struct Handlers {
  ServiceInputs inputs;
  std::int64_t openTime = 0;
};

Result<> Unknown(Reply& reply, const Error& error) {
  log::Error(error.Text());
  reply.Json(ResponseError(ErrUnknown).Encode());
  return {};
}

// Writes the update's progress to the socket.
class SocketProgress : public install::ProgressSink {
 public:
  explicit SocketProgress(std::shared_ptr<WebSocket> socket) : socket_(std::move(socket)) {}
  void Write(std::string_view message) override { socket_->Send(std::string(message)); }

 private:
  std::shared_ptr<WebSocket> socket_;
};

// An update that is not needed is refused: the same version would be
// downloaded and installed again.
Result<> RunUpdate(const ServiceInputs& inputs, const std::shared_ptr<WebSocket>& socket,
                   install::UpdateOrigin origin) {
  const Result<install::VersionStatus> latest = inputs.versions.LatestVersion();
  if (!latest) {
    log::Error(latest.error().Text());
    return Fail(ErrUpdateFailed.err);
  }
  if (!latest->needUpdate) return Fail(ErrLastVersionAlready.err);
  SocketProgress progress(socket);
  if (Result<> updated = inputs.updater.Update(latest->app, &progress, origin); !updated) {
    if (&ExposeError(updated.error(), {ErrUpdateFailed}) != &ErrUpdateFailed) log::Error(updated.error().Text());
    return Fail(ErrUpdateFailed.err);
  }
  return {};
}

}  // namespace

std::optional<int> ParseFrom(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

install::UpdateOrigin UpdateOriginOf(int from) {
  return from == 1 ? install::UpdateOrigin::kService : install::UpdateOrigin::kStartup;
}

ServiceEndpoints Service(ServiceInputs inputs) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  auto handlers = std::make_shared<const Handlers>(
      Handlers{std::move(inputs), std::chrono::duration_cast<std::chrono::seconds>(now).count()});

  Handler service = [handlers](Request&, Reply& reply, const Next&) -> Result<> {
    const Result<install::InstallState> state = handlers->inputs.locations.IsInstall();
    if (!state) return Unknown(reply, state.error());
    const Result<install::VersionStatus> latest = handlers->inputs.versions.LatestVersion();
    if (!latest) return Unknown(reply, latest.error());
    const Version& version = handlers->inputs.config.service.version;
    nlohmann::ordered_json body;
    body["version"]["name"] = version.name;
    body["version"]["code"] = version.code;
    body["install"] = state->installed;
    body["open_time"] = handlers->openTime;
    body["need_update"] = latest->needUpdate;
    reply.Json(EncodeJson(body));
    return {};
  };

  Handler install = [handlers](Request&, Reply& reply, const Next&) -> Result<> {
    if (Result<> installed = handlers->inputs.installer.Install(); !installed) return Unknown(reply, installed.error());
    Response answer;
    answer.data = handlers->openTime;
    reply.Json(answer.Encode());
    // The installed copy takes over once the answer is out.
    reply.written = [handlers] {
      const Result<std::filesystem::path> dir = handlers->inputs.locations.InstallDir();
      if (!dir) return;
      handlers->inputs.stopListening();
      const std::vector<std::string> argv{platform::PathText(*dir / platform::ExecutableName("tolvar")),
                                          "--name=service"};
      (void)handlers->inputs.control.OpenProcess(argv);
      handlers->inputs.exit();
    };
    return {};
  };

  SocketHandler update = [handlers](const Request& opening, const std::shared_ptr<WebSocket>& socket) -> SocketEvents {
    const std::optional<int> from = ParseFrom(opening.Query("from").value_or("2"));
    if (!from) {
      socket->Drop();
      return {};
    }
    return {.message = nullptr, .end = nullptr, .work = [handlers, socket, from = *from] {
              if (Result<> updated = RunUpdate(handlers->inputs, socket, UpdateOriginOf(from)); !updated) {
                const ErrorEntry& entry = ExposeError(updated.error(), {ErrUpdateFailed, ErrLastVersionAlready});
                log::Error(std::string(entry.message));
                socket->Send(WSResponseError(entry));
              }
              socket->Drop();
            }};
  };

  return {std::move(service), std::move(install), std::move(update)};
}

}  // namespace tolvar::http
