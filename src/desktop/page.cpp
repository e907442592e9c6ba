#include "desktop/page.h"

#include <nlohmann/json.hpp>

namespace tolvar::desktop {

std::string_view MimeType(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

PageAnswer ServePage(const FileSet& page, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() == '/') {
    path.remove_prefix(1);
    if (Result<std::string_view> file = page.Open(path)) {
      return {.status = 200, .contentType = MimeType(path), .body = *file};
    }
  }
  return {.status = 404, .contentType = "text/plain; charset=utf-8", .body = "Not Found"};
}

bool OnPage(std::string_view uri) { return uri.starts_with(kPageAddress) || uri == kPageOrigin; }

std::string_view LoggedAddress(std::string_view uri) { return uri.substr(0, uri.find_first_of("?#")); }

bool SameToken(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < token.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ token[i]);
  return differ == 0;
}

Result<std::string> CheckCall(std::string_view message, std::string_view token) {
  const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return Fail("forbidden");
  const auto given = call.find("token");
  if (given == call.end() || !given->is_string()) return Fail("forbidden");
  if (!SameToken(given->get_ref<const std::string&>(), token)) return Fail("forbidden");
  const auto method = call.find("method");
  if (method == call.end() || !method->is_string()) return Fail("the call names no method");
  return method->get<std::string>();
}

}  // namespace tolvar::desktop
