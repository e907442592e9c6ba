#include "backend/api.h"

#include <string>

#include "core/log.h"
#include "core/text.h"

namespace tolvar::backend {

namespace {

// The body with the value of every "password" member (any letter case)
// replaced, for the log: play replies carry the lent account's encrypted
// password. Works on bodies that are not valid JSON too, as far as a
// member's text goes.
std::string RedactPasswords(std::string_view body) {
  static constexpr std::string_view kKey = "\"password\"";
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t key = std::string_view::npos;
    for (std::size_t i = at; i + kKey.size() <= body.size(); ++i) {
      if (EqualFold(body.substr(i, kKey.size()), kKey)) {
        key = i;
        break;
      }
    }
    if (key == std::string_view::npos) break;
    std::size_t i = key + kKey.size();
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    if (i < body.size() && body[i] == ':') ++i;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    if (i >= body.size() || body[i] != '"') {
      out.append(body.substr(at, i - at));
      at = i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
    out.append(body.substr(at, i + 1 - at)).append("[redacted]");
    at = std::min(end, body.size());
  }
  out.append(body.substr(std::min(at, body.size())));
  return out;
}

Result<Response> DecodeReply(const platform::HttpReply& reply) {
  if (reply.status != 200) {
    return Response::Decode(reply.body);
  }
  // The data as the backend wrote it: keys in its order, integers exact.
  Result<nlohmann::ordered_json> data = ParseJson<nlohmann::ordered_json>(reply.body);
  if (!data) return Fail(data.error());
  Response r;
  r.data = std::move(*data);
  return r;
}

}  // namespace

Result<Response> Api::Call(std::string_view method, std::string_view path,
                           const std::optional<nlohmann::ordered_json>& body,
                           std::optional<std::string_view> token) const {
  const std::string url = config_.api.host + "/" + std::string(path);
  log::Info("API request url " + url);

  std::optional<std::string> json;
  if (body) json = EncodeJson(*body);
  std::optional<std::string> authorization;
  if (token) authorization = "Bearer " + std::string(*token);

  Result<platform::HttpReply> reply =
      client_->Send({.method = method,
                     .url = url,
                     .json = json ? std::optional<std::string_view>(*json) : std::nullopt,
                     .authorization = authorization ? std::optional<std::string_view>(*authorization) : std::nullopt});
  if (!reply) {
    log::Error("API make request error " + reply.error().Text());
    return Fail(reply.error());
  }
  Result<Response> response = DecodeReply(*reply);
  if (!response) {
    log::Error("API unmarshal response error " + response.error().Text());
    log::Error("API response body " + RedactPasswords(reply->body));
    return Fail(response.error());
  }
  return response;
}

}  // namespace tolvar::backend
