// The JSON envelope shared by the backend's error replies and the local
// service's answers and WebSocket messages, and the table of errors that the
// local service reports to the web application by number.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace tolvar {

// Encodes as {"code","error","reason","message","data"} in that order, each
// member left out when empty. Data is "empty" only when it holds nothing
// (JSON null): a Data of 0, false or "" is written. Data keeps what it was
// given: its objects' keys in their order, integers exact.
// NOLINTNEXTLINE(bugprone-exception-escape): the check follows allocations inside JSON's noexcept destructor
struct Response {
  std::int64_t code = 0;
  std::int64_t error = 0;
  std::string reason;
  std::string message;
  nlohmann::ordered_json data;

  std::string Encode() const;
  // Unknown keys are ignored, absent or null ones leave the member empty;
  // "data" may hold any JSON value. A member of the wrong type is an error.
  static Result<Response> Decode(std::string_view json);
};

struct ErrorEntry {
  ErrorEntry(int code, std::string_view message) : code(code), message(message), err(std::string(message)) {}

  int code;
  std::string_view message;
  tolvar::Error err;  // made once; identifies the entry
};

extern const ErrorEntry ErrUnknown;               // 1 "Unknown error"
extern const ErrorEntry ErrServiceConnectFailed;  // 2 "Service connect failed"
extern const ErrorEntry ErrServiceNeedUpdate;     // 3 "Service need update"
extern const ErrorEntry ErrLastVersionAlready;    // 4 "Last version already"
extern const ErrorEntry ErrUpdateFailed;          // 5 "Update failed"

// {"error":N,"message":"..."} of the entry.
Response ResponseError(const ErrorEntry& entry);
// The text of a Response holding only Data.
std::string WSResponse(const nlohmann::ordered_json& payload);
// The text of ResponseError(entry).
std::string WSResponseError(const ErrorEntry& entry);

// The first of `exposed` that `err` is or wraps; ErrUnknown when none is.
const ErrorEntry& ExposeError(const tolvar::Error& err,
                              std::initializer_list<std::reference_wrapper<const ErrorEntry>> exposed = {});

}  // namespace tolvar
