#include "backend/api.h"

#include <string>

#include "core/log.h"

namespace tolvar::backend {

namespace {

// Every number in `value` turned into a floating-point number, at any depth.
void NumbersAsFloat(nlohmann::json& value) {
  if (value.is_number_integer()) {
    value = value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                       : static_cast<double>(value.get<std::int64_t>());
  } else if (value.is_structured()) {
    for (auto& child : value) NumbersAsFloat(child);
  }
}

Result<Response> DecodeReply(const platform::HttpReply& reply) {
  if (reply.status != 200) {
    Result<Response> envelope = Response::Decode(reply.body);
    if (envelope) NumbersAsFloat(envelope->Data);
    return envelope;
  }
  Result<nlohmann::json> data = ParseJson(reply.body);
  if (!data) return Fail(data.error());
  Response r;
  r.Data = std::move(*data);
  NumbersAsFloat(r.Data);
  return r;
}

}  // namespace

Result<Response> Api::Make(std::string_view method, std::string_view path,
                           const std::optional<nlohmann::ordered_json>& body,
                           std::optional<std::string_view> token) const {
  const std::string url = config_.API.Host + "/" + std::string(path);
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
    log::Error("API response body " + reply->body);
    return Fail(response.error());
  }
  return response;
}

}  // namespace tolvar::backend
