/*
 * Runs the server side of a WebSocket connection, from the upgrade request to the final onClose.
 * startWebSocket gives the stream to a Session, whose coroutine accepts the handshake, reads
 * messages until a read fails and then calls finish. Outgoing text is posted to the event loop,
 * queued and written one message at a time, each completed write starting the next. A time-out or
 * write error just closes the socket, which fails the pending read and so leads to finish as well.
 * Open sessions sit in a registry by connection id, so that closeAll can reach them.
 */
#include "http/asio_common.h"

#include <atomic>
#include <deque>
#include <exception>
#include <optional>

#include "base/log.h"
#include "http/work_pool.h"

namespace tovrel::http::detail {

// Holds a weak pointer, so the registry never keeps a finished session alive. An id already
// present is replaced.
void WebSocketRegistry::add(uint64_t id, std::weak_ptr<WebSocket> ws) {
  std::lock_guard lk(mu_);
  open_[id] = std::move(ws);
}

void WebSocketRegistry::remove(uint64_t id) {
  std::lock_guard lk(mu_);
  open_.erase(id);
}

// Copies the map and calls close() after the lock is released, so no session code runs under mu_.
// Sessions already destroyed fail lock() and are skipped.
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

using SteadyClock = std::chrono::steady_clock;

// Everything below runs on the session's event loop (one thread), except the
// handlers of a blocking session, which run on the work pool one at a time.
class Session : public WebSocket, public std::enable_shared_from_this<Session> {
 public:
  // The timers take their executor from ws_, so ws_ must stay declared before them.
  Session(Stream stream, std::shared_ptr<ConnContext> conn, WebSocketHandlers handlers, WebSocketOptions options,
          std::shared_ptr<WebSocketRegistry> registry, std::shared_ptr<WorkPool> pool)
      : ws_(std::move(stream)),
        conn_(std::move(conn)),
        handlers_(std::move(handlers)),
        options_(options),
        registry_(std::move(registry)),
        pool_(std::move(pool)),
        firstTimer_(ws_.get_executor()),
        readTimer_(ws_.get_executor()),
        pingTimer_(ws_.get_executor()),
        pingDeadline_(ws_.get_executor()),
        writeTimer_(ws_.get_executor()) {}

  // Callable from any thread, since the work is posted to the event loop. Text that arrives there
  // before the handshake is done or after closing has begun is dropped without notice.
  void send(std::string text) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (!self->open_ || self->closing_) return;
      // The message being written still counts, as it leaves the queue only on completion. With a
      // limit of 3, one in flight and two waiting, the next send closes the connection instead of
      // queueing.
      if (self->queue_.size() >= self->options_.maxQueuedMessages) {
        self->startClose(bws::close_code::policy_error);
        return;
      }
      self->queue_.push_back(std::move(text));
      self->pump();
    });
  }

  // A wake during a write is not lost: pump returns at once, but the write's completion calls pump
  // again.
  void wake() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->pump(); });
  }

  void close() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->startClose(bws::close_code::normal); });
  }

  bool isOpen() const override { return open_; }
  const ConnContext& conn() const override { return *conn_; }

  // self keeps the session alive inside the coroutine frame.
  asio::awaitable<void> run(std::shared_ptr<Session> self, BeastRequest req) {
    // The websocket stream keeps its own time-outs, so a deadline left on the underlying stream
    // must not fire as well.
    beast::get_lowest_layer(ws_).expires_never();
    const bool ownPings = options_.pingInterval.count() > 0;
    bws::stream_base::timeout t{};
    t.handshake_timeout = options_.handshakeTimeout;
    // Beast's idle timer counts from the last ping it sent, not from what was
    // received; with pings of our own the read deadline is kept here instead.
    t.idle_timeout = ownPings ? bws::stream_base::none() : SteadyClock::duration(options_.idleTimeout);
    t.keep_alive_pings = !ownPings;
    ws_.set_option(t);
    ws_.read_message_max(options_.readLimit);
    ws_.text(true);
    beast::error_code ec;
    co_await ws_.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      finish(ec);
      co_return;
    }
    open_ = true;
    // Registered only once open; finish removes the entry, which is harmless if the accept failed
    // and nothing was added.
    registry_->add(conn_->id, weak_from_this());
    if (ownPings) {
      // Captures a plain this because ws_ stores the callback and is itself a member; a shared
      // pointer here would keep the session alive forever.
      ws_.control_callback([this](bws::frame_type kind, beast::string_view) {
        if (kind == bws::frame_type::pong) heard();
      });
      heard();
      watchReads();
      schedulePing();
    }
    if (options_.firstMessageTimeout.count() > 0) {
      firstTimer_.expires_after(options_.firstMessageTimeout);
      firstTimer_.async_wait([self](beast::error_code e) {
        // The timer may already have expired when the first message cancels it, so firstSeen_ is
        // checked besides the error code.
        if (e || self->firstSeen_ || !self->open_) return;
        self->silent_ = true;
        self->abort();
      });
    }
    if (handlers_.onOpen) dispatch([self] { self->handlers_.onOpen(self); });
    for (;;) {
      beast::flat_buffer buf;
      co_await ws_.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (!firstSeen_) {
        firstSeen_ = true;
        firstTimer_.cancel();
      }
      if (ownPings) heard();
      if (handlers_.onText)
        dispatch([self, text = beast::buffers_to_string(buf.data())]() mutable {
          self->handlers_.onText(self, std::move(text));
        });
    }
    finish(ec);
  }

 private:
  // Writes the next message: queued ones first, then the pull handler's.
  void pump() {
    if (!open_ || closing_ || writing_) return;
    // pull is asked only when nothing is queued or being written, so it is drawn on at the pace of
    // the peer. It runs on the event loop even for a blocking session and so must not block. An
    // empty result leaves the session idle until the next wake or send.
    if (queue_.empty() && handlers_.pull) {
      try {
        if (auto next = handlers_.pull()) queue_.push_back(std::move(*next));
      } catch (const std::exception& e) {
        endReason_ = std::string("outgoing message: ") + e.what();
        abort();
        return;
      }
    }
    if (!queue_.empty()) writeNext();
  }

  void writeNext() {
    writing_ = true;
    // Cancelling a timer cannot recall a handler that is already due. If the timer of write 5
    // expires just as that write ends and write 6 starts, its handler sees 5 against 6 and leaves
    // the new write alone.
    const uint64_t seq = ++writeSeq_;
    if (options_.writeTimeout.count() > 0) {
      writeTimer_.expires_after(options_.writeTimeout);
      writeTimer_.async_wait([self = shared_from_this(), seq](beast::error_code ec) {
        if (ec || !self->writing_ || self->writeSeq_ != seq) return;
        self->endReason_ = "write timed out";
        self->abort();
      });
    }
    // The buffer points into the front element, so that string must stay in place until
    // completion; appending to a deque does not move it.
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writeTimer_.cancel();
      self->queue_.pop_front();
      self->writing_ = false;
      if (ec) {
        self->queue_.clear();
        beast::get_lowest_layer(self->ws_).close();
        return;
      }
      if (self->pendingClose_) self->startClose(*self->pendingClose_);
      else self->pump();
    });
  }

  // Anything received moves the read deadline on.
  void heard() { readDeadline_ = SteadyClock::now() + options_.idleTimeout; }

  // heard() only moves the time point; the timer is not restarted for each message. With a
  // deadline at 60 s and a message at 40 s that moves it to 100 s, the timer fires at 60 s, finds
  // time left and waits again until 100 s.
  void watchReads() {
    readTimer_.expires_at(readDeadline_);
    readTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->open_) return;
      if (SteadyClock::now() < self->readDeadline_) {
        self->watchReads();
        return;
      }
      self->endReason_ = "no message or pong within " + std::to_string(self->options_.idleTimeout.count()) + " ms";
      self->abort();
    });
  }

  void schedulePing() {
    pingTimer_.expires_after(options_.pingInterval);
    pingTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->open_ || self->closing_) return;
      self->ping();
    });
  }

  // pingTimeout limits the sending of the ping, not the wait for its pong; a missing pong is
  // caught by the read deadline. The next ping is scheduled only after this one has completed, so
  // two never overlap.
  void ping() {
    const uint64_t seq = ++pingSeq_;
    pingDeadline_.expires_after(options_.pingTimeout);
    pingDeadline_.async_wait([self = shared_from_this(), seq](beast::error_code ec) {
      if (ec || self->pingSeq_ != seq || !self->pinging_) return;
      self->endReason_ = "ping timed out";
      self->abort();
    });
    pinging_ = true;
    ws_.async_ping({}, [self = shared_from_this()](beast::error_code ec) {
      self->pinging_ = false;
      self->pingDeadline_.cancel();
      if (ec) return;  // the read sees the broken connection
      self->schedulePing();
    });
  }

  // Runs on the session's event loop. A close frame is a write, so it waits for the
  // write in flight.
  void startClose(bws::close_code code) {
    if (closing_) return;
    // Before the handshake is done there is no one to send a close frame to, so the socket is
    // closed and the accept fails.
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

  // Drops the connection without a close handshake; the read loop ends.
  void abort() { beast::get_lowest_layer(ws_).close(); }

  // Handlers of a blocking session go to the work pool, one at a time, in order.
  void dispatch(std::function<void()> fn) {
    if (!options_.blockingHandlers || !pool_) {
      guarded(fn);
      return;
    }
    bool start = false;
    {
      std::lock_guard lk(handlerMu_);
      handlerQueue_.push_back(std::move(fn));
      start = !handlerRunning_;
      // Set under the same lock as the push, so at most one drain is posted however many handlers
      // arrive.
      handlerRunning_ = true;
    }
    if (start) pool_->post([self = shared_from_this()] { self->drainHandlers(); });
  }

  void drainHandlers() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(handlerMu_);
        if (handlerQueue_.empty()) {
          // Cleared in the same locked section that found the queue empty. Otherwise a handler
          // added in between would see a running drain and wait with nobody to run it.
          handlerRunning_ = false;
          return;
        }
        fn = std::move(handlerQueue_.front());
        handlerQueue_.pop_front();
      }
      guarded(fn);
    }
  }

  // Keeps a throwing handler from ending the read loop or the drain; the connection stays open.
  static void guarded(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      log::printf("websocket handler failed: {}", e.what());
    }
  }

  WebSocketEnd endOf(const beast::error_code& ec) const {
    WebSocketEnd end;
    // Checked first, because after abort() the read error describes only the closed socket and
    // would hide the cause. Next, a close begun here is quiet whatever the error. For a close by
    // the peer, 1000 and 1001 are quiet, while 1011 gives "closed with code 1011".
    if (!endReason_.empty()) {
      end.quiet = false;
      end.error = endReason_;
    } else if (silent_ || closing_) {
      end.quiet = true;
    } else if (ec == bws::error::closed) {
      const auto code = ws_.reason().code;
      end.quiet = code == bws::close_code::normal || code == bws::close_code::going_away;
      if (!end.quiet) end.error = "closed with code " + std::to_string(code);
    } else {
      end.quiet = false;
      end.error = ec.message();
    }
    return end;
  }

  void finish(const beast::error_code& ec) {
    for (auto* t : {&firstTimer_, &readTimer_, &pingTimer_, &pingDeadline_, &writeTimer_}) t->cancel();
    // onClose is thus paired with a completed handshake: a failed accept leaves open_ false and
    // reports nothing.
    bool wasOpen = open_.exchange(false);
    registry_->remove(conn_->id);
    if (wasOpen && handlers_.onClose)
      dispatch([self = shared_from_this(), end = endOf(ec)] { self->handlers_.onClose(self, end); });
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  bws::stream<Stream> ws_;
  std::shared_ptr<ConnContext> conn_;
  WebSocketHandlers handlers_;
  WebSocketOptions options_;
  std::shared_ptr<WebSocketRegistry> registry_;
  std::shared_ptr<WorkPool> pool_;
  // Atomic because isOpen() may be called from other threads; the plain flags below belong to the
  // event loop.
  std::atomic<bool> open_{false};
  bool closing_ = false;
  bool writing_ = false;
  // A close asked for during a write, carried out when that write completes; messages still queued
  // are then discarded.
  std::optional<bws::close_code> pendingClose_;
  std::deque<std::string> queue_;

  asio::steady_timer firstTimer_, readTimer_, pingTimer_, pingDeadline_, writeTimer_;
  bool firstSeen_ = false;
  bool silent_ = false;  // dropped on purpose without a word
  bool pinging_ = false;
  uint64_t writeSeq_ = 0, pingSeq_ = 0;
  SteadyClock::time_point readDeadline_{};
  std::string endReason_;  // set when this side cut the connection for a fault

  // Guards the two fields below, which the event loop and the work pool share.
  std::mutex handlerMu_;
  std::deque<std::function<void()>> handlerQueue_;
  bool handlerRunning_ = false;
};

}  // namespace

void startWebSocket(Stream stream, BeastRequest req, std::shared_ptr<ConnContext> conn, WebSocketHandlers handlers,
                    WebSocketOptions options, std::shared_ptr<WebSocketRegistry> registry,
                    std::shared_ptr<WorkPool> pool) {
  // Taken before the stream is moved into the session.
  auto exec = stream.get_executor();
  auto session = std::make_shared<Session>(std::move(stream), conn, std::move(handlers), options, std::move(registry),
                                           std::move(pool));
  // The session owns conn, so the closer stored in conn holds it weakly; a strong pointer would
  // form a cycle.
  conn->setCloser([weak = std::weak_ptr<Session>(session)] {
    if (auto s = weak.lock()) s->close();
  });
  asio::co_spawn(exec, session->run(session, std::move(req)), asio::detached);
}

}  // namespace tovrel::http::detail
