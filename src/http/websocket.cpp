#include "http/asio_common.h"

#include <atomic>
#include <deque>
#include <optional>

namespace tovrel::http::detail {

void WebSocketRegistry::add(uint64_t id, std::weak_ptr<WebSocket> ws) {
  std::lock_guard lk(mu_);
  open_[id] = std::move(ws);
}

void WebSocketRegistry::remove(uint64_t id) {
  std::lock_guard lk(mu_);
  open_.erase(id);
}

void WebSocketRegistry::closeAll() {
  std::map<uint64_t, std::weak_ptr<WebSocket>> all;
  {
    std::lock_guard lk(mu_);
    all = open_;
  }
  for (auto& [id, w] : all)
    if (auto ws = w.lock()) ws->close();
}

namespace {

class Session : public WebSocket, public std::enable_shared_from_this<Session> {
 public:
  Session(Stream stream, std::shared_ptr<ConnContext> conn, WebSocketHandlers handlers, WebSocketOptions options,
          std::shared_ptr<WebSocketRegistry> registry)
      : ws_(std::move(stream)),
        conn_(std::move(conn)),
        handlers_(std::move(handlers)),
        options_(options),
        registry_(std::move(registry)) {}

  void send(std::string text) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (!self->open_ || self->closing_) return;
      if (self->queue_.size() >= self->options_.maxQueuedMessages) {
        self->startClose(bws::close_code::policy_error);
        return;
      }
      self->queue_.push_back(std::move(text));
      if (!self->writing_) self->writeNext();
    });
  }

  void close() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->startClose(bws::close_code::normal); });
  }

  bool isOpen() const override { return open_; }
  const ConnContext& conn() const override { return *conn_; }

  // self keeps the session alive inside the coroutine frame.
  asio::awaitable<void> run(std::shared_ptr<Session> self, BeastRequest req) {
    beast::get_lowest_layer(ws_).expires_never();
    bws::stream_base::timeout t{};
    t.handshake_timeout = options_.handshakeTimeout;
    t.idle_timeout = options_.idleTimeout;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(options_.readLimit);
    ws_.text(true);
    beast::error_code ec;
    co_await ws_.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      finish();
      co_return;
    }
    open_ = true;
    registry_->add(conn_->id, weak_from_this());
    if (handlers_.onOpen) handlers_.onOpen(self);
    for (;;) {
      beast::flat_buffer buf;
      co_await ws_.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (handlers_.onText) handlers_.onText(self, beast::buffers_to_string(buf.data()));
    }
    finish();
  }

 private:
  void writeNext() {
    writing_ = true;
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->queue_.pop_front();
      self->writing_ = false;
      if (ec) {
        self->queue_.clear();
        beast::get_lowest_layer(self->ws_).close();
        return;
      }
      if (self->pendingClose_) {
        self->startClose(*self->pendingClose_);
      } else if (!self->queue_.empty()) {
        self->writeNext();
      }
    });
  }

  // Runs on the session's event loop. A close frame is a write, so it waits for the
  // write in flight.
  void startClose(bws::close_code code) {
    if (closing_) return;
    if (!open_) {
      beast::get_lowest_layer(ws_).close();
      return;
    }
    if (writing_) {
      pendingClose_ = code;
      return;
    }
    closing_ = true;
    queue_.clear();
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
  }

  void finish() {
    bool wasOpen = open_.exchange(false);
    registry_->remove(conn_->id);
    if (wasOpen && handlers_.onClose) handlers_.onClose(shared_from_this());
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  bws::stream<Stream> ws_;
  std::shared_ptr<ConnContext> conn_;
  WebSocketHandlers handlers_;
  WebSocketOptions options_;
  std::shared_ptr<WebSocketRegistry> registry_;
  std::atomic<bool> open_{false};
  bool closing_ = false;
  bool writing_ = false;
  std::optional<bws::close_code> pendingClose_;
  std::deque<std::string> queue_;
};

}  // namespace

void startWebSocket(Stream stream, BeastRequest req, std::shared_ptr<ConnContext> conn, WebSocketHandlers handlers,
                    WebSocketOptions options, std::shared_ptr<WebSocketRegistry> registry) {
  auto exec = stream.get_executor();
  auto session = std::make_shared<Session>(std::move(stream), conn, std::move(handlers), options, std::move(registry));
  conn->setCloser([weak = std::weak_ptr<Session>(session)] {
    if (auto s = weak.lock()) s->close();
  });
  asio::co_spawn(exec, session->run(session, std::move(req)), asio::detached);
}

}  // namespace tovrel::http::detail
