#include "core/response.h"

#include <type_traits>

namespace tolvar {

const ErrorEntry ErrUnknown{1, "Unknown error"};
const ErrorEntry ErrServiceConnectFailed{2, "Service connect failed"};
const ErrorEntry ErrServiceNeedUpdate{3, "Service need update"};
const ErrorEntry ErrLastVersionAlready{4, "Last version already"};
const ErrorEntry ErrUpdateFailed{5, "Update failed"};

namespace {

// Reads j[key] into out when it is present and not null; a value of another
// type, or an integer beyond 64-bit signed, is an error.
template <class T>
Result<> ReadMember(const nlohmann::ordered_json& j, const char* key, T& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  bool fits = false;
  if constexpr (std::is_same_v<T, std::string>) {
    fits = it->is_string();
  } else {
    fits = it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX);
  }
  if (!fits) return Fail("cannot decode " + std::string(it->type_name()) + " into \"" + key + "\"");
  out = it->get<T>();
  return {};
}

}  // namespace

std::string Response::Encode() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (code != 0) j["code"] = code;
  if (error != 0) j["error"] = error;
  if (!reason.empty()) j["reason"] = reason;
  if (!message.empty()) j["message"] = message;
  if (!data.is_null()) j["data"] = data;
  return EncodeJson(j);
}

Result<Response> Response::Decode(std::string_view text) {
  Result<nlohmann::ordered_json> parsed = ParseJson<nlohmann::ordered_json>(text);
  if (!parsed) return Fail(parsed.error());
  nlohmann::ordered_json& j = *parsed;
  if (j.is_null()) return Response{};
  if (!j.is_object()) return Fail("cannot decode " + std::string(j.type_name()) + " into a response");

  Response r;
  for (const Result<>& step : {ReadMember(j, "code", r.code), ReadMember(j, "error", r.error),
                               ReadMember(j, "reason", r.reason), ReadMember(j, "message", r.message)}) {
    if (!step) return Fail(step.error());
  }
  if (const auto it = j.find("data"); it != j.end()) r.data = std::move(*it);
  return r;
}

Response ResponseError(const ErrorEntry& entry) {
  Response r;
  r.error = entry.code;
  r.message = entry.message;
  return r;
}

std::string WSResponse(const nlohmann::ordered_json& payload) {
  Response r;
  r.data = payload;
  return r.Encode();
}

std::string WSResponseError(const ErrorEntry& entry) { return ResponseError(entry).Encode(); }

const ErrorEntry& ExposeError(const tolvar::Error& err,
                              std::initializer_list<std::reference_wrapper<const ErrorEntry>> exposed) {
  for (const ErrorEntry& entry : exposed) {
    if (err.Is(entry.err)) return entry;
  }
  return ErrUnknown;
}

}  // namespace tolvar
