// The local HTTP service's server: the project's one Beast translation unit
// on the serving side.
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared (C++20)

#include "http/server.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/response.h"
#include "http/beast.h"
#include "http/throttle.h"
#include "platform/net.h"

namespace tolvar::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
// A connection's socket. Each I/O thread runs an io_context of its own, so
// that a connection's handlers run one after the other without a strand;
// the socket names its context's executor type, not a type-erased one.
using Socket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;

// Bytes a refused request may still send after its answer before the
// connection is closed on it.
constexpr std::size_t kDrainLimit = 16 << 20;

// How a connection reads a request, the same on sockets and in memory
// (ReadRequest): the parser and its limits, the step after the head, the
// refusals and the conversion to a Request.

using Parser = bhttp::request_parser<bhttp::string_body>;

void NewParser(std::optional<Parser>& parser) {
  parser.emplace();
  parser->header_limit(kHeadLimit);
  parser->body_limit(kBodyLimit);
}

enum class AfterHead { kFailed, kContinue, kBody, kWhole };

// What follows a read of the head that took `n` bytes; sets `ec` when the
// head is too large.
AfterHead HeadRead(error_code& ec, std::size_t n, const Parser& parser) {
  // The parser's own limit is approximate; the head's size is exact.
  if (!ec && n > kHeadLimit) ec = bhttp::error::header_limit;
  if (ec) return AfterHead::kFailed;
  // The client waits for a go-ahead before it sends the body.
  if (EqualFold(View(parser.get()[bhttp::field::expect]), "100-continue") && !parser.is_done()) {
    return AfterHead::kContinue;
  }
  // Without a body (or with all of it read along) the request is whole.
  return parser.is_done() ? AfterHead::kWhole : AfterHead::kBody;
}

// The framework's answer to a failed read; none when the connection just
// ends (the peer closed, mid-request or not, or the socket failed).
std::optional<bhttp::status> Refusal(const error_code& ec) {
  if (ec.category() != bhttp::make_error_code(bhttp::error::header_limit).category() ||
      ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) {
    return std::nullopt;
  }
  if (ec == bhttp::error::header_limit) return bhttp::status::request_header_fields_too_large;
  if (ec == bhttp::error::body_limit) return bhttp::status::payload_too_large;
  return bhttp::status::bad_request;
}

// The parsed message as the router takes it; the body is moved.
void Fill(Request& request, bhttp::request<bhttp::string_body>& message, std::uint16_t localPort) {
  request.method = View(message.method_string());
  request.target = View(message.target());
  request.version = message.version();
  request.headers.reserve(8);
  for (const auto& field : message) request.headers.emplace_back(View(field.name_string()), View(field.value()));
  request.body = std::move(message.body());
  request.localPort = localPort;
}

// A connection's bytes held in memory, read as a socket would give them:
// as much as is asked for, then the end of the stream.
class MemoryStream {
 public:
  explicit MemoryStream(std::string_view bytes) : rest_(bytes) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    const std::size_t n = asio::buffer_copy(buffers, asio::buffer(rest_.data(), rest_.size()));
    rest_.remove_prefix(n);
    ec = n == 0 ? error_code(asio::error::eof) : error_code();
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

class SocketSession;

// A request that no worker takes: {"error":1,"message":"busy"}, 503.
Result<> Busy(Request&, Reply& reply, const Next&) {
  Response busy = ResponseError(ErrUnknown);
  busy.message = "busy";
  reply.Json(busy.Encode(), 503);
  return {};
}

// What every connection of one server uses; outlives them all.
struct Shared {
  Shared(Router r, const ServerLimits& limits)
      : router(std::move(r)),
        socketMessage(limits.socketMessage),
        blocking("workers", limits.blocking, limits.threads),
        brief("brief workers", limits.brief, limits.threads) {}
  const Router router;
  const std::size_t socketMessage;
  WorkerPool blocking, brief;

  // A task that no worker took; logged once a minute while it goes on.
  void Refused(const Error& why) {
    std::lock_guard lock(refusedMu);
    if (const std::optional<std::size_t> held = refusals.Pass()) {
      log::Error(why.Text() + (*held > 0 ? " (" + std::to_string(*held) + " more refused since)" : ""));
    }
  }
  std::mutex refusedMu;
  Throttle refusals{std::chrono::minutes(1), Throttle::Clock::now};

  // Open WebSocket connections, so that Stop can free those whose handlers
  // hold on to them.
  std::mutex mu;
  std::vector<std::weak_ptr<SocketSession>> sockets;
  void Keep(const std::shared_ptr<SocketSession>& socket) {
    std::lock_guard lock(mu);
    if (sockets.size() == sockets.capacity()) std::erase_if(sockets, [](const auto& s) { return s.expired(); });
    sockets.push_back(socket);
  }
};

// Once the handshake is accepted: reads until the connection ends, handing
// messages to the route's events; sends what is queued, in order. The
// route's work, if any, goes to the workers.
class SocketSession : public WebSocket, public std::enable_shared_from_this<SocketSession> {
 public:
  SocketSession(Socket&& socket, Shared& shared) : ws_(std::move(socket)), shared_(shared) {
    // Refused by the frame's header, before the payload is read.
    ws_.read_message_max(shared.socketMessage);
  }

  void Accept(bhttp::request<bhttp::string_body> request, Fields headers,
              std::function<SocketEvents(const std::shared_ptr<WebSocket>&)> handler) {
    ws_.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& res) {
      for (const auto& [name, value] : headers) res.insert(name, value);
    }));
    request_ = std::move(request);
    ws_.async_accept(request_, [self = shared_from_this(), handler = std::move(handler)](error_code ec) {
      self->request_ = {};
      if (ec) return;
      self->events_ = handler(self);
      if (std::function<void()> work = std::exchange(self->events_.work, nullptr)) {
        if (Result<> posted = self->shared_.blocking.Post(std::move(work)); !posted) {
          // The route's work won't run: the peer may try again later.
          self->shared_.Refused(posted.error());
          self->closing_ = true;
          self->CloseNow(websocket::close_code::try_again_later);
        }
      }
      self->Read();
    });
  }

  // Drops the route's events, and with them any reference they hold to
  // this connection. Only while no I/O thread runs.
  void Forget() { events_ = {}; }

  void Send(std::string text) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->ended_ || self->closing_) return;
      self->out_.push_back(std::move(text));
      if (self->out_.size() == 1) self->WriteNext();
    });
  }

  void Close() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->ended_ || self->closing_) return;
      self->closing_ = true;
      if (self->out_.empty()) self->CloseNow();
    });
  }

  void Drop() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->ended_ || self->closing_) return;
      self->closing_ = self->dropping_ = true;
      if (self->out_.empty()) self->CloseNow();
    });
  }

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->ended_ = true;
        self->out_.clear();
        if (self->events_.end) self->events_.end(ec.message());
        self->events_ = {};
        return;
      }
      if (self->events_.message) self->events_.message(beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }

  void WriteNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec || self->ended_) return;
      self->out_.pop_front();
      if (!self->out_.empty()) {
        self->WriteNext();
      } else if (self->closing_) {
        self->CloseNow();
      }
    });
  }

  void CloseNow(websocket::close_code code = websocket::close_code::normal) {
    if (dropping_) {
      // The pending read ends with an error, which ends the connection.
      error_code ignored;
      beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws_).close(ignored);
      return;
    }
    ws_.async_close(code, [self = shared_from_this()](error_code) {});
  }

  websocket::stream<Socket> ws_;
  Shared& shared_;
  bhttp::request<bhttp::string_body> request_;
  beast::flat_buffer buffer_;
  SocketEvents events_;
  std::deque<std::string> out_;
  bool closing_ = false, dropping_ = false, ended_ = false;
};

// One HTTP connection: a request is read, answered and written before the
// next one is read.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket&& socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {
    error_code ec;
    const tcp::endpoint local = stream_.local_endpoint(ec);
    localPort_ = ec ? 0 : local.port();
    // An answer goes out whole as soon as it is ready; the client waits for
    // it before it sends anything more.
    stream_.set_option(tcp::no_delay(true), ec);
  }

  // From any thread; reading starts on the connection's own.
  void Run() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
  }

 private:
  void ReadHead() {
    NewParser(parser_);
    bhttp::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t n) {
      switch (HeadRead(ec, n, *self->parser_)) {
        case AfterHead::kFailed:
          return self->Failed(ec);
        case AfterHead::kContinue:
          return self->Continue();
        case AfterHead::kBody:
          return self->ReadBody();
        case AfterHead::kWhole:
          return self->Dispatch();
      }
    });
  }

  void Continue() {
    auto interim = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
    bhttp::async_write(stream_, *interim, [self = shared_from_this(), interim](error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->ReadBody();
    });
  }

  void ReadBody() {
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->Failed(ec);
      self->Dispatch();
    });
  }

  void Failed(const error_code& ec) {
    if (const std::optional<bhttp::status> status = Refusal(ec)) return Refuse(*status);
    Close();
  }

  void Dispatch() {
    Request inline_;
    Fill(inline_, parser_->get(), localPort_);
    const Runs lane = shared_.router.Lane(inline_);
    if (lane == Runs::kInline) {
      Reply reply;
      reply.headers.reserve(8);
      shared_.router.Serve(inline_, reply);
      return Answer(inline_, std::move(reply));
    }
    auto request = std::make_shared<Request>(std::move(inline_));
    WorkerPool& pool = lane == Runs::kBrief ? shared_.brief : shared_.blocking;
    const Result<> posted = pool.Post([self = shared_from_this(), request] {
      auto reply = std::make_shared<Reply>();
      reply->headers.reserve(8);
      self->shared_.router.Serve(*request, *reply);
      asio::post(self->stream_.get_executor(), [self, request, reply] { self->Answer(*request, std::move(*reply)); });
    });
    if (posted) return;
    shared_.Refused(posted.error());
    Reply reply;
    shared_.router.Serve(*request, reply, Runs::kInline, Busy);
    Answer(*request, std::move(reply));
  }

  void Answer(const Request& request, Reply reply) {
    bhttp::request<bhttp::string_body>& message = parser_->get();
    if (reply.upgrade) {
      auto socket = std::make_shared<SocketSession>(std::move(stream_), shared_);
      shared_.Keep(socket);
      return socket->Accept(parser_->release(), std::move(reply.headers), std::move(reply.upgrade));
    }
    written_ = std::move(reply.written);
    Respond(message.version(), reply.status, reply.headers, std::move(reply.body), message.keep_alive(),
            request.method == "HEAD");
  }

  // Writes an answer: the status line, the headers, our own framing, and
  // the body unless the status or a HEAD request has none. The next request
  // is read after it, unless the connection is to end.
  void Respond(unsigned version, int status, const Fields& headers, std::string body, bool keepAlive, bool headOnly) {
    const bool bodyless = status < 200 || status == 204 || status == 304;
    head_.clear();
    head_ += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head_ += std::to_string(status);
    head_ += ' ';
    head_ += View(bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status))));
    head_ += "\r\n";
    for (const auto& [name, value] : headers) {
      // The framing is ours, whatever a handler (or a forwarded answer) set.
      if (EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") || EqualFold(name, "Connection") ||
          EqualFold(name, "Keep-Alive")) {
        continue;
      }
      head_.append(name).append(": ").append(value).append("\r\n");
    }
    if (!bodyless) head_.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    if (!keepAlive && version != 10) head_ += "Connection: close\r\n";
    if (keepAlive && version == 10) head_ += "Connection: keep-alive\r\n";
    head_ += "\r\n";
    body_ = bodyless || headOnly ? std::string() : std::move(body);
    keepAlive_ = keepAlive;
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(stream_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
      if (std::function<void()> written = std::exchange(self->written_, nullptr)) {
        if (Result<> posted = self->shared_.blocking.Post(std::move(written)); !posted) {
          self->shared_.Refused(posted.error());
        }
      }
      if (ec) return self->Close();
      if (!self->keepAlive_) return self->Drain();
      self->ReadHead();
    });
  }

  // A framework answer that ends the connection.
  void Refuse(bhttp::status status) {
    Respond(11, static_cast<int>(status), {{"Content-Type", "text/plain; charset=utf-8"}},
            std::string(View(bhttp::obsolete_reason(status))), false, false);
  }

  // Ends our side, then reads what the client still sends until it closes,
  // so that the answer is not lost to a reset.
  void Drain() {
    error_code ec;
    stream_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    drained_ = 0;
    DrainMore();
  }

  void DrainMore() {
    auto scratch = std::make_shared<std::array<char, 8192>>();
    stream_.async_read_some(asio::buffer(*scratch), [self = shared_from_this(), scratch](error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainLimit) return self->Close();
      self->DrainMore();
    });
  }

  void Close() {
    error_code ec;
    stream_.close(ec);
  }

  Socket stream_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string head_, body_;        // of the answer being written
  std::function<void()> written_;  // of the answer being written
  bool keepAlive_ = true;
  std::uint16_t localPort_ = 0;
  std::size_t drained_ = 0;
};

class BeastServer : public Server {
 public:
  BeastServer(Router router, const ServerLimits& limits) : shared_(std::move(router), limits) {}
  ~BeastServer() override { Stop(); }

  Result<std::uint16_t> Start(std::string_view host, std::uint16_t port) override {
    error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(std::string(host), ec);
    const std::string where = "listen tcp4 " + std::string(host) + ":" + std::to_string(port);
    if (ec) return Fail(where + ": not an IPv4 address");

    acceptor_.reset();  // of a failed earlier start
    ios_.clear();
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < count; ++i) ios_.push_back(std::make_unique<asio::io_context>(1));
    acceptor_.emplace(*ios_.front());
    const auto failed = [&](std::string_view step) {
      return Fail(where + ": " + std::string(step) + ": " + ec.message());
    };
    if (acceptor_->open(tcp::v4(), ec); ec) return failed("socket");
    // Without the option the socket still binds and serves.
    (void)platform::PrepareListener(static_cast<platform::NativeSocket>(acceptor_->native_handle()));
    if (acceptor_->bind({address, port}, ec); ec) return failed("bind");
    if (acceptor_->listen(asio::socket_base::max_listen_connections, ec); ec) return failed("listen");
    const std::uint16_t bound = acceptor_->local_endpoint().port();

    Accept();
    try {
      for (const auto& io : ios_) threads_.emplace_back([io = io.get()] { Run(*io); });
    } catch (const std::system_error& e) {
      return Fail(where + ": can't start a thread: " + e.what());  // Stop ends those that run
    }
    return bound;
  }

  void Wait() override {
    std::unique_lock lock(mu_);
    stopped_.wait(lock, [&] { return stopping_; });
  }

  void Stop() override {
    {
      std::lock_guard lock(mu_);
      if (stopping_ || ios_.empty()) return;
      stopping_ = true;
    }
    for (const auto& io : ios_) io->stop();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    shared_.blocking.Stop();
    shared_.brief.Stop();
    for (const auto& socket : shared_.sockets) {
      if (auto alive = socket.lock()) alive->Forget();
    }
    acceptor_.reset();
    // Drops every connection with its pending handlers. The first context
    // goes first: an accept still pending there holds a socket of another.
    for (auto& io : ios_) io.reset();
    ios_.clear();
    stopped_.notify_all();
  }

  void StopListening() override {
    // Set when the close has run on the acceptor's thread, or when Stop
    // drops it unrun.
    struct Closed {
      std::promise<void> done;
      ~Closed() { done.set_value(); }
    };
    auto closed = std::make_shared<Closed>();
    std::future<void> done = closed->done.get_future();
    {
      std::lock_guard lock(mu_);
      if (stopping_ || ios_.empty()) return;
      asio::post(*ios_.front(), [this, closed = std::move(closed)] {
        error_code ignored;
        acceptor_->close(ignored);
      });
    }
    done.wait();
  }

 private:
  // An I/O thread: serves until Stop. A handler's fault is logged, and
  // serving goes on.
  static void Run(asio::io_context& io) {
    const auto work = asio::make_work_guard(io);  // idle until Stop
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        log::Error(std::string("I/O thread: ") + e.what());
      } catch (...) {
        log::Error("I/O thread: a handler failed");
      }
    }
  }

  void Accept() {
    if (!acceptor_->is_open()) return;  // StopListening
    // Connections go to the I/O threads in turn.
    asio::io_context& io = *ios_[next_++ % ios_.size()];
    acceptor_->async_accept(io.get_executor(), [this](error_code ec, Socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        std::make_shared<Session>(std::move(socket), shared_)->Run();
        return Accept();
      }
      // Out of descriptors or similar: say so once a minute while it goes
      // on, retry shortly.
      if (const std::optional<std::size_t> held = acceptErrors_.Pass()) {
        log::Error("accept: " + ec.message() + (*held > 0 ? " (" + std::to_string(*held) + " more since)" : ""));
      }
      auto timer = std::make_shared<asio::steady_timer>(*ios_.front(), std::chrono::milliseconds(50));
      timer->async_wait([this, timer](error_code) { Accept(); });
    });
  }

  Shared shared_;
  std::vector<std::unique_ptr<asio::io_context>> ios_;  // one per I/O thread
  std::optional<tcp::acceptor> acceptor_;               // on the first
  std::vector<std::thread> threads_;
  // Touched by the accept handler only.
  Throttle acceptErrors_{std::chrono::minutes(1), Throttle::Clock::now};
  std::size_t next_ = 0;
  std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

}  // namespace

Result<> Server::Listen(std::string_view host, std::uint16_t port) {
  if (Result<std::uint16_t> started = Start(host, port); !started) return Fail(started.error());
  Wait();
  return {};
}

std::unique_ptr<Server> NewServer(Router router, const ServerLimits& limits) {
  return std::make_unique<BeastServer>(std::move(router), limits);
}

Received ReadRequest(std::string_view bytes, std::uint16_t localPort) {
  MemoryStream stream(bytes);
  beast::flat_buffer buffer;
  std::optional<Parser> parser;
  NewParser(parser);
  Received out;
  const auto end = [&](const error_code& ec) {
    out.used = bytes.size() - stream.left() - buffer.size();
    if (!ec) {
      out.outcome = Received::Outcome::kRequest;
      out.keepAlive = parser->get().keep_alive();
      Fill(out.request, parser->get(), localPort);
    } else if (const std::optional<bhttp::status> status = Refusal(ec)) {
      out.outcome = Received::Outcome::kRefused;
      out.status = static_cast<int>(*status);
    }
    return out;
  };

  error_code ec;
  const std::size_t n = bhttp::read_header(stream, buffer, *parser, ec);
  switch (HeadRead(ec, n, *parser)) {
    case AfterHead::kFailed:
    case AfterHead::kWhole:
      return end(ec);
    case AfterHead::kContinue:
      out.interim = true;
      break;
    case AfterHead::kBody:
      break;
  }
  bhttp::read(stream, buffer, *parser, ec);
  return end(ec);
}

}  // namespace tolvar::http
