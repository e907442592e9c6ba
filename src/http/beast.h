// Beast's string view as the standard library's.
#pragma once

#include <boost/beast/core/string.hpp>
#include <string_view>

namespace tolvar::http {

inline std::string_view View(boost::beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace tolvar::http
