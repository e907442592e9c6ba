// JSON text in and out, the same way everywhere.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar {

// Parses JSON text; the error names what is wrong and where, e.g. "parse
// error at line 1, column 1: syntax error while parsing value - unexpected
// end of input; expected '[', '{', or a literal". It never quotes the text.
// An ordered_json keeps the objects' keys in the text's order.
template <class Json = nlohmann::json>
Result<Json> ParseJson(std::string_view text);

extern template Result<nlohmann::json> ParseJson(std::string_view);
extern template Result<nlohmann::ordered_json> ParseJson(std::string_view);

// Compact, keys in the value's order; invalid UTF-8 in a text becomes U+FFFD,
// so encoding never fails.
std::string EncodeJson(const nlohmann::ordered_json& value);

}  // namespace tolvar
