#include "http/router.h"

#include <algorithm>
#include <cstddef>
#include <exception>

namespace tolvar::http {
namespace {

// The value of one hexadecimal digit (either case); -1 for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualFold(text.substr(0, prefix.size()), prefix);
}

// The segments after the leading "/", one trailing "/" ignored: "/" → {},
// "/game/1/play/" → {game, 1, play}.
std::vector<std::string_view> Segments(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> out;
  if (path.empty()) return out;
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

bool PatternMatches(const std::vector<std::string>& pattern, const std::vector<std::string_view>& path,
                    std::map<std::string, std::string, std::less<>>* params) {
  if (pattern.size() != path.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].starts_with(':') ? path[i].empty() : !EqualFold(pattern[i], path[i])) return false;
  }
  if (params) {
    params->clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i].starts_with(':')) params->insert_or_assign(pattern[i].substr(1), std::string(path[i]));
    }
  }
  return true;
}

bool MethodMatches(std::string_view route, std::string_view method) {
  return route == method || (route == "GET" && method == "HEAD");
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A comma-separated list holds `token` (any letter case).
bool ListHas(std::string_view list, std::string_view token) {
  for (;;) {
    const std::size_t comma = list.find(',');
    if (EqualFold(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// Some value of the header is a list that holds `token`.
bool HasToken(const Fields& headers, std::string_view name, std::string_view token) {
  return std::ranges::any_of(headers,
                             [&](const auto& f) { return EqualFold(f.first, name) && ListHas(f.second, token); });
}

// 16 bytes in base64: 22 characters of the alphabet and "==".
bool IsHandshakeKey(std::string_view key) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return key.size() == 24 && key.ends_with("==") &&
         std::ranges::all_of(key.substr(0, 22), [](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

std::optional<std::string_view> Find(const Fields& fields, std::string_view name, bool last) {
  std::optional<std::string_view> found;
  for (const auto& [n, v] : fields) {
    if (!EqualFold(n, name)) continue;
    found = v;
    if (!last) break;
  }
  return found;
}

}  // namespace

std::string_view Request::Path() const { return std::string_view(target).substr(0, target.find('?')); }

std::optional<std::string> Request::Query(std::string_view name) const {
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int high = i + 2 < text.size() && text[i] == '%' ? HexDigit(text[i + 1]) : -1;
      const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
      if (low < 0) {
        out += text[i];
        continue;
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
    return out;
  };
  std::string_view query = std::string_view(target).substr(mark + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (decode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string_view> Request::Header(std::string_view name) const { return Find(headers, name, false); }

std::optional<std::string_view> Request::LastHeader(std::string_view name) const { return Find(headers, name, true); }

std::optional<std::string_view> Reply::Header(std::string_view name) const { return Find(headers, name, false); }

void Reply::Set(std::string_view name, std::string value) {
  Remove(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Reply::Add(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

void Reply::Remove(std::string_view name) {
  std::erase_if(headers, [&](const auto& field) { return EqualFold(field.first, name); });
}

void Reply::Vary(std::string_view value) {
  for (auto& [name, current] : headers) {
    if (!EqualFold(name, "Vary")) continue;
    if (!ListHas(current, value)) current.append(", ").append(value);
    return;
  }
  headers.emplace_back("Vary", std::string(value));
}

void Reply::Json(std::string encoded, int code) {
  status = code;
  Set("Content-Type", "application/json");
  body = std::move(encoded);
}

void Reply::Text(std::string text, int code) {
  status = code;
  Set("Content-Type", "text/plain; charset=utf-8");
  body = std::move(text);
}

struct Next::State {
  const std::vector<Router::Layer>& layers;
  Request& request;
  Reply& reply;
  std::vector<std::string_view> segments;
  std::size_t layer = kNone;
  std::size_t step = 0;
  bool otherMethod = false;          // a route has the path under another method
  Runs lane = Runs::kBlocking;       // the heaviest layer that may run
  const Handler* instead = nullptr;  // answers in place of a heavier one
};

Result<> Next::operator()() const {
  State& s = *state_;
  if (s.layer != kNone && s.step + 1 < s.layers[s.layer].chain.size()) {
    return s.layers[s.layer].chain[++s.step](s.request, s.reply, *this);
  }
  for (s.layer = s.layer == kNone ? 0 : s.layer + 1; s.layer < s.layers.size(); ++s.layer) {
    const Router::Layer& layer = s.layers[s.layer];
    if (layer.chain.empty()) continue;
    if (layer.route) {
      const bool method = MethodMatches(layer.method, s.request.method);
      if (!PatternMatches(layer.segments, s.segments, method ? &s.request.params : nullptr)) continue;
      if (!method) {
        s.otherMethod = true;
        continue;
      }
    } else if (!StartsWithFold(s.request.Path(), layer.segments.front())) {
      continue;
    }
    s.step = 0;
    if (layer.runs > s.lane) return (*s.instead)(s.request, s.reply, *this);
    return layer.chain.front()(s.request, s.reply, *this);
  }
  if (s.otherMethod) {
    s.reply.Text("Method Not Allowed", 405);
  } else {
    s.reply.Text("Cannot " + s.request.method + " " + std::string(s.request.Path()), 404);
  }
  return {};
}

void Router::Use(std::string prefix, Handler handler, Runs runs) {
  layers_.push_back({false, {}, {std::move(prefix)}, {std::move(handler)}, runs});
}

void Router::Add(std::string method, std::string_view pattern, std::vector<Handler> chain, Runs runs) {
  std::vector<std::string> segments;
  for (std::string_view s : Segments(pattern)) segments.emplace_back(s);
  layers_.push_back({true, std::move(method), std::move(segments), std::move(chain), runs});
}

void Router::Socket(std::string_view pattern, std::vector<Handler> chain, SocketHandler handler, Runs runs) {
  chain.emplace_back([handler = std::move(handler)](Request& request, Reply& reply, const Next&) -> Result<> {
    if (!IsWebSocketHandshake(request)) {
      reply.Text("Upgrade Required", 426);
    } else {
      reply.upgrade = [handler, opening = request](const std::shared_ptr<WebSocket>& socket) {
        return handler(opening, socket);
      };
    }
    return {};
  });
  Add("GET", pattern, std::move(chain), runs);
}

Runs Router::Lane(const Request& request) const {
  const std::vector<std::string_view> segments = Segments(request.Path());
  Runs lane = Runs::kInline;
  for (const Layer& layer : layers_) {
    if (layer.runs <= lane) continue;
    const bool reached =
        layer.route ? MethodMatches(layer.method, request.method) && PatternMatches(layer.segments, segments, nullptr)
                    : StartsWithFold(request.Path(), layer.segments.front());
    if (reached) lane = layer.runs;
  }
  return lane;
}

void Router::Serve(Request& request, Reply& reply) const { Serve(request, reply, Runs::kBlocking, nullptr); }

void Router::Serve(Request& request, Reply& reply, Runs lane, const Handler& instead) const {
  Next::State state{layers_, request, reply, Segments(request.Path())};
  state.lane = lane;
  state.instead = &instead;
  Result<> served;
  try {
    served = Next(state)();
  } catch (const std::exception& e) {
    // A fault in one handler is that request's failure, not the service's.
    served = Fail(e.what());
  }
  if (!served) {
    reply.upgrade = nullptr;
    reply.Text(served.error().Text(), 500);
  }
}

bool IsWebSocketHandshake(const Request& request) {
  const auto version = request.Header("Sec-WebSocket-Version");
  const auto key = request.Header("Sec-WebSocket-Key");
  return request.method == "GET" && request.version >= 11 && HasToken(request.headers, "Connection", "upgrade") &&
         HasToken(request.headers, "Upgrade", "websocket") && version && Trim(*version) == "13" && key &&
         IsHandshakeKey(Trim(*key));
}

}  // namespace tolvar::http
