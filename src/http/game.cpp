#include "http/game.h"

#include <optional>
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "core/response.h"
#include "core/text.h"
#include "http/middleware.h"

namespace tolvar::http {
namespace {

std::string Token(const Request& request) {
  const auto it = request.locals.find(kHeaderAuthorization);
  return it == request.locals.end() ? std::string() : it->second;
}

bool IsJson(const Request& request) {
  std::string_view type = request.Header("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return EqualFold(type, "application/json");
}

// The package of a play body; none when the body is not one.
std::optional<std::string> Package(const Request& request) {
  if (!IsJson(request)) return std::nullopt;
  const Result<nlohmann::json> body = ParseJson(request.body);
  if (!body || !(body->is_object() || body->is_null())) return std::nullopt;
  if (body->is_null()) return std::string();
  const auto package = body->find("package");
  if (package == body->end()) return std::string();
  if (!package->is_string()) return std::nullopt;
  return package->get<std::string>();
}

}  // namespace

Handler Play(game::Game& game) {
  return [&game](Request& request, Reply& reply, const Next&) -> Result<> {
    const std::string& id = request.params.at("id");
    const std::string token = Token(request);
    const std::optional<std::string> package = Package(request);
    if (!package) {
      reply.Json(R"({"error":"Invalid JSON"})", 400);
      return {};
    }

    const game::PlayResult played = game.Play(id, *package, token);
    if (!played) {
      log::ConsoleError(played.error().error.Text());
      reply.Json(played.error().refusal ? played.error().refusal->Encode() : ResponseError(ErrUnknown).Encode());
      return {};
    }
    reply.Json(EncodeJson({{"launcher", played->launcher}, {"session", played->session}, {"type", played->type}}));
    return {};
  };
}

Handler Stop(game::Game& game) {
  return [&game](Request& request, Reply& reply, const Next&) -> Result<> {
    const Result<Response> stopped = game.Stop(request.params.at("id"), Token(request));
    reply.Json(stopped ? stopped->Encode() : ResponseError(ErrUnknown).Encode());
    return {};
  };
}

}  // namespace tolvar::http
