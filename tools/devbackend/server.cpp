// The project's one Beast translation unit of the stand-in backend.
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include "devbackend/server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core/encoding.h"
#include "core/text.h"
#include "platform/aes.h"
#include "platform/net.h"

namespace devbackend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

constexpr std::string_view kControl = "_dev/";
// Release dates of the listed versions, seconds since 1970.
constexpr std::int64_t kNewestDate = 1765763202;
constexpr std::int64_t kReleaseInterval = 30 * 24 * 3600;

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

bool PathMatches(std::string_view pattern, std::string_view path) {
  const auto p = Segments(pattern);
  const auto s = Segments(path);
  if (p.size() != s.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != "*" && p[i] != s[i]) return false;
  }
  return true;
}

// "/v1/x?y" and, through a proxy, "http://host/v1/x?y" → "v1/x".
std::string_view RoutePath(std::string_view target) {
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find('?'));
  if (target.starts_with('/')) target.remove_prefix(1);
  return target;
}

Answer JsonAnswer(int status, const json& body) { return Answer{.status = status, .body = body.dump()}; }

// The backend's error envelope.
Answer Refusal(int status, std::string_view reason, std::string_view message) {
  return JsonAnswer(status, {{"code", status}, {"reason", reason}, {"message", message}});
}

std::string RandomBytes(std::size_t n) {
  static std::mutex mutex;
  static std::random_device device;
  const std::lock_guard lock(mutex);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(device() & 0xff);
  return out;
}

struct ScriptEntry {
  std::string method;
  std::string path;
  int remaining;  // -1: every request
  Answer answer;
};

struct Session {
  std::string game;
  std::string token;
  bool expire = false;
  bool stop = false;
  bool disable = false;
};

Answer ScriptFromJson(const json& j, ScriptEntry& script) {
  if (!j.is_object() || !j.contains("path")) return Refusal(400, "bad script", "a script is an object with a \"path\"");
  script.method = j.value("method", "*");
  script.path = j.at("path").get<std::string>();
  const int times = j.value("times", 0);
  script.remaining = times > 0 ? times : -1;
  Answer& a = script.answer;
  a.status = j.value("status", 200);
  if (j.contains("json")) a.body = j.at("json").dump();
  a.body = j.value("body", a.body);
  a.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
  const std::string drop = j.value("drop", "");
  a.drop = drop == "before" ? Drop::kBefore : drop == "midway" ? Drop::kMidway : Drop::kNone;
  const json headers = j.value("headers", json::object());
  for (const auto& [name, value] : headers.items()) {
    if (value.is_array()) {
      for (const auto& v : value) a.headers.emplace_back(name, v.get<std::string>());
    } else {
      a.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return JsonAnswer(200, json::object());
}

json RequestsToJson(const std::vector<Request>& requests) {
  json out = json::array();
  for (const Request& r : requests) {
    json headers = json::array();
    for (const auto& [name, value] : r.headers) headers.push_back({name, value});
    out.push_back({{"connection", r.connection},
                   {"method", r.method},
                   {"target", r.target},
                   {"headers", std::move(headers)},
                   {"body", r.body}});
  }
  return out;
}

}  // namespace

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (tolvar::EqualFold(n, name)) return v;
  }
  return std::nullopt;
}

const std::vector<Account>& Server::Accounts() {
  static const std::vector<Account> accounts{
      {"101", "lender_anna", "correct horse battery staple"},
      {"102", "lender_ben", "Tr0ub4dor&3"},
      {"103", "lender_chen", "p\xC3\xA4sswort mit Leerzeichen "},
  };
  return accounts;
}

struct Server::Impl {
  explicit Impl(const tolvar::Config& config)
      : version(config.Service.Version), secret(config.Game.Account.Password.Secret) {}

  // What the server answers to one request; records it unless it is a
  // control request.
  Answer Handle(Request request);
  Answer Builtin(const Request& request, std::string_view path);
  Answer Control(const Request& request, std::string_view path);
  Answer Play(const std::string& game, const std::string& token);
  void Clear();  // the caller holds the lock
  void Accept();

  class Connection;

  const tolvar::Version version;
  const std::string secret;
  std::optional<tolvar::platform::Aes> aes;

  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;  // guards everything below
  int connections = 0;
  std::size_t plays = 0;
  std::vector<ScriptEntry> scripts;
  std::vector<Request> requests;
  std::map<std::string, Session> sessions;
  std::vector<std::string> session_order;  // oldest first
};

Answer Server::Impl::Handle(Request request) {
  const std::string path(RoutePath(request.target));
  const std::lock_guard lock(mutex);
  if (path.starts_with(kControl)) return Control(request, path.substr(kControl.size()));
  requests.push_back(request);
  for (auto it = scripts.begin(); it != scripts.end(); ++it) {
    if ((it->method != "*" && it->method != request.method) || !PathMatches(it->path, path)) continue;
    Answer answer = it->answer;
    if (it->remaining > 0 && --it->remaining == 0) scripts.erase(it);
    return answer;
  }
  return Builtin(request, path);
}

Answer Server::Impl::Control(const Request& request, std::string_view path) {
  if (request.method == "GET" && path == "requests") return JsonAnswer(200, RequestsToJson(requests));
  if (request.method == "POST" && path == "reset") {
    Clear();
    return JsonAnswer(200, json::object());
  }
  if (request.method == "POST" && path == "script") {
    try {
      ScriptEntry script;
      Answer result = ScriptFromJson(json::parse(request.body), script);
      if (result.status == 200) scripts.push_back(std::move(script));
      return result;
    } catch (const json::exception& e) {
      return Refusal(400, "bad script", e.what());
    }
  }
  return Refusal(404, "not found", "no control endpoint " + request.method + " /_dev/" + std::string(path));
}

Answer Server::Impl::Builtin(const Request& request, std::string_view path) {
  const auto segments = Segments(path);
  const bool post = request.method == "POST";
  if (post && path == "v3/app/desktop") {
    const std::int64_t older = version.Code - 1;
    return JsonAnswer(200, {{"data",
                             {{{"code", version.Code}, {"name", version.Name}, {"date", kNewestDate}},
                              {{"code", older},
                               {"name", std::to_string(older / 10) + "." + std::to_string(older % 10)},
                               {"date", kNewestDate - kReleaseInterval}}}}});
  }
  if (post && PathMatches("v3/hardware/*", path)) {
    const json description = json::parse(request.body, nullptr, false);
    if (!description.is_object())
      return JsonAnswer(400, {{"error", 1}, {"message", "the body is no hardware description"}});
    return JsonAnswer(200, {{"error", 0}, {"message", "ok"}});
  }

  const bool play = post && PathMatches("v1/game/*/play", path);
  const bool state = request.method == "GET" && PathMatches("v1/game/play/*", path);
  const bool stop = post && PathMatches("v3/game/*/stop", path);
  if (!play && !state && !stop)
    return Refusal(404, "not found", "no endpoint " + request.method + " /" + std::string(path));

  const std::string authorization = request.Header("Authorization").value_or("");
  const std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : "";
  if (token.empty()) return Refusal(401, "unauthorized", "a bearer token is required");

  if (play) return Play(std::string(segments[2]), token);
  if (state) {
    const auto it = sessions.find(std::string(segments[3]));
    if (it == sessions.end() || it->second.token != token) return Refusal(404, "session not found", "no such session");
    const Session& s = it->second;
    return JsonAnswer(200, {{"type", 1}, {"expire", s.expire}, {"stop", s.stop}, {"disable", s.disable}});
  }
  for (auto id = session_order.rbegin(); id != session_order.rend(); ++id) {
    Session& s = sessions.at(*id);
    if (s.game == segments[2] && s.token == token && !s.stop) {
      s.stop = true;
      return JsonAnswer(200, {{"session", *id}});
    }
  }
  return Refusal(404, "no session", "no session of this game to stop");
}

Answer Server::Impl::Play(const std::string& game, const std::string& token) {
  const Account& account = Accounts()[plays++ % Accounts().size()];
  const std::string iv = RandomBytes(tolvar::platform::Aes::kBlockSize);
  tolvar::Result<std::string> ciphertext = aes->EncryptCFB(iv, account.password);
  if (!ciphertext) return Refusal(500, "encryption failed", ciphertext.error().Text());

  const std::string id = "s" + std::to_string(plays) + "-" + tolvar::EncodeHex(RandomBytes(6));
  sessions[id] = Session{.game = game, .token = token};
  session_order.push_back(id);
  return JsonAnswer(
      200, {{"session", id},
            {"launcher", game.starts_with("rockstar") ? "PLAY_LAUNCHER_SOCIAL_CLUB" : "PLAY_LAUNCHER_STEAM"},
            {"type", "PLAY_TYPE_RENT"},
            {"account",
             {{"id", account.id}, {"name", account.name}, {"password", tolvar::EncodeBase64URL(iv + *ciphertext)}}},
            {"game", game}});
}

void Server::Impl::Clear() {
  scripts.clear();
  requests.clear();
  sessions.clear();
  session_order.clear();
}

// One TCP connection: reads requests one after another and answers each.
class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, tcp::socket socket, int id)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), id_(id) {}

  void Read() {
    parser_.emplace();
    parser_->body_limit(64 * 1024 * 1024);
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->OnRequest(self->parser_->release());
    });
  }

 private:
  void OnRequest(http::request<http::string_body> message) {
    Request request{.connection = id_,
                    .method = std::string(message.method_string()),
                    .target = std::string(message.target()),
                    .body = std::move(message.body())};
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    keep_alive_ = message.keep_alive();
    answer_ = server_.Handle(std::move(request));
    if (answer_.delay.count() <= 0) return Send();
    timer_.expires_after(answer_.delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Send();
    });
  }

  void Send() {
    if (answer_.drop == Drop::kBefore) return Close();
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(answer_.status));
    for (const auto& [name, value] : answer_.headers) response_.insert(name, value);
    if (!answer_.body.empty() && response_.find(http::field::content_type) == response_.end()) {
      response_.set(http::field::content_type, "application/json");
    }
    response_.keep_alive(keep_alive_);
    response_.body() = answer_.body;
    response_.prepare_payload();
    if (answer_.drop == Drop::kMidway) {
      if (answer_.body.size() < 2) response_.content_length(answer_.body.size() + 2);
      response_.body().resize(answer_.body.size() / 2);  // the head still promises all of it
    }
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->keep_alive_ || self->answer_.drop == Drop::kMidway) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Server::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  const int id_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true;
  Answer answer_;
  http::response<http::string_body> response_;
};

void Server::Impl::Accept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      int id = 0;
      {
        const std::lock_guard lock(mutex);
        id = ++connections;
      }
      std::make_shared<Connection>(*this, std::move(socket), id)->Read();
    }
    Accept();
  });
}

Server::Server(const tolvar::Config& config) : impl_(std::make_unique<Impl>(config)) {}

Server::~Server() { Stop(); }

tolvar::Result<void> Server::Start(std::uint16_t port) {
  const std::string key = tolvar::DecodeHexPrefix(impl_->secret);
  if (key.size() * 2 != impl_->secret.size()) {
    return tolvar::Fail("devbackend: game.account.password.secret is not hexadecimal");
  }
  tolvar::Result<tolvar::platform::Aes> aes = tolvar::platform::Aes::New(key);
  if (!aes) return tolvar::Fail(tolvar::Wrap("devbackend: game.account.password.secret", aes.error()));
  impl_->aes = std::move(*aes);

  impl_->io = std::make_unique<asio::io_context>(1);
  impl_->acceptor = std::make_unique<tcp::acceptor>(*impl_->io);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  // Why the acceptor cannot listen; empty when it listens.
  const auto listen = [&](tcp::acceptor& acceptor) -> std::string {
    beast::error_code ec;
    if (acceptor.open(endpoint.protocol(), ec); ec) return ec.message();
    const tolvar::Result<> prepared =
        tolvar::platform::PrepareListener(static_cast<tolvar::platform::NativeSocket>(acceptor.native_handle()));
    if (!prepared) return prepared.error().Text();
    if (acceptor.bind(endpoint, ec); ec) return ec.message();
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return ec.message();
    return {};
  };
  if (const std::string failure = listen(*impl_->acceptor); !failure.empty()) {
    impl_->acceptor.reset();
    impl_->io.reset();
    return tolvar::Fail("devbackend: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure);
  }
  impl_->port = impl_->acceptor->local_endpoint().port();
  impl_->Accept();
  impl_->thread = std::thread([io = impl_->io.get()] { io->run(); });
  return {};
}

void Server::Stop() {
  if (!impl_->io) return;
  impl_->io->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Dropping the pending handlers closes every connection.
  impl_->acceptor.reset();
  impl_->io.reset();
}

std::uint16_t Server::Port() const { return impl_->port; }

std::string Server::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void Server::Script(std::string_view method, std::string_view path, Answer answer, int times) {
  const std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back({.method = std::string(method),
                            .path = std::string(path),
                            .remaining = times > 0 ? times : -1,
                            .answer = std::move(answer)});
}

std::vector<Request> Server::Requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void Server::Reset() {
  const std::lock_guard lock(impl_->mutex);
  impl_->Clear();
}

std::optional<std::uint16_t> PortOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find('/'));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) return 80;
  const std::string_view digits = authority.substr(colon + 1);
  unsigned port = 0;
  if (digits.empty() || digits.size() > 5 ||
      !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  for (const char c : digits) port = port * 10 + static_cast<unsigned>(c - '0');
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

struct Interrupts::Impl {
  asio::io_context io{1};
  asio::signal_set signals{io, SIGINT, SIGTERM};
};

Interrupts::Interrupts() : impl_(std::make_unique<Impl>()) {}
Interrupts::~Interrupts() = default;

void Interrupts::Wait() {
  impl_->signals.async_wait([](beast::error_code, int) {});
  impl_->io.run();
}

}  // namespace devbackend
