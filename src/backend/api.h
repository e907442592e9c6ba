// The backend client: every call to the backend goes through Call.
//
// A reply with status 200 carries its payload as the body; any other status
// carries the error envelope. Call keeps the two apart: the payload lands in
// Data of an otherwise empty Response, the envelope is decoded member by
// member. Data is the value as the backend wrote it: its objects' keys in
// their order, integers exact, fractions as fractions.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/config.h"
#include "core/error.h"
#include "core/response.h"
#include "platform/http.h"

namespace tolvar::backend {

class Api {
 public:
  Api(const Config& config, std::unique_ptr<platform::HttpClient> client)
      : config_(config), client_(std::move(client)) {}

  // method "GET" or "POST"; path relative to the configured API host, joined
  // with one "/". A body goes out as compact JSON; a token, even an empty
  // one, as "Authorization: Bearer <token>".
  Result<Response> Call(std::string_view method, std::string_view path,
                        const std::optional<nlohmann::ordered_json>& body = std::nullopt,
                        std::optional<std::string_view> token = std::nullopt) const;

 private:
  const Config& config_;
  std::unique_ptr<platform::HttpClient> client_;
};

}  // namespace tolvar::backend
