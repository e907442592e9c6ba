#include "core/json.h"

namespace tolvar {

template <class Json>
Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at …": keep what follows the tag.
    std::string_view what = e.what();
    if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    // "; last read: '…'" quotes the text up to the fault, which may be a
    // password the reply carried: the line and column say where it is.
    what = what.substr(0, what.find("; last read: "));
    return Fail(std::string(what));
  }
}

template Result<nlohmann::json> ParseJson(std::string_view);
template Result<nlohmann::ordered_json> ParseJson(std::string_view);

std::string EncodeJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tolvar
