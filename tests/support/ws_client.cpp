/*
 * Puts a blocking interface over an asynchronous Beast WebSocket. The constructor connects and
 * upgrades synchronously, then gives the io_context to a single thread; from then on sending,
 * closing and starting to read are posted to that thread, so the stream needs no lock. Incoming
 * text and the end of the connection travel back under a mutex, with a condition variable waking
 * the waiting caller. Handlers share ownership of Impl, which keeps the stream and its buffers
 * alive until the last one has run.
 */
#include "support/ws_client.h"

#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace tovrel::http {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;
}  // namespace

struct WsClient::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context ioc;
  // Keeps ioc.run() from returning while nothing is pending, as with a deaf client that has sent
  // nothing.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  bws::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buf;
  Options options;
  std::thread thread;

  // On the client's thread.
  std::deque<std::string> outgoing;
  bool writing = false;
  // Set once and never cleared: the read loop rearms itself, and Beast allows only one read at a
  // time.
  bool reading = false;
  bool closing = false;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> received;
  bool ended = false;
  int closeCode = 0;

  // Each completed read starts the next, until an error ends the chain. The handler keeps a plain
  // reference to owner, which holds because the destructor joins the thread.
  void readNext(WsClient& owner) {
    reading = true;
    ws.async_read(buf, [self = shared_from_this(), &owner](beast::error_code ec, size_t) {
      if (ec) {
        std::lock_guard lk(self->mu);
        self->ended = true;
        // Only a completed close handshake carries a code; after any other error closeCode stays
        // 0.
        if (ec == bws::error::closed) self->closeCode = self->ws.reason().code;
        self->cv.notify_all();
        return;
      }
      const auto at = std::chrono::steady_clock::now();
      std::string text = beast::buffers_to_string(self->buf.data());
      // Without this the next message would be appended to the old bytes.
      self->buf.consume(self->buf.size());
      if (self->options.onMessage) {
        // Called without mu held, so the callback may call send() on owner. No further message is
        // read until it returns.
        self->options.onMessage(owner, std::move(text), at);
      } else {
        std::lock_guard lk(self->mu);
        self->received.push_back(std::move(text));
        self->cv.notify_all();
      }
      self->readNext(owner);
    });
  }

  // Beast allows one write at a time. With A and B queued, A is written while B waits; A's handler
  // pops it and starts B. The front string must stay in place until then, and push_back on a deque
  // does not move existing elements.
  void writeNext() {
    if (writing || outgoing.empty()) return;
    writing = true;
    ws.async_write(asio::buffer(outgoing.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->outgoing.pop_front();
      self->writing = false;
      if (ec) {
        self->outgoing.clear();
        return;
      }
      self->writeNext();
    });
  }
};

WsClient::WsClient(const std::string& host, uint16_t port, const std::string& target, const Headers& headers,
                   Options options)
    : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  beast::error_code ec;
  impl_->ws.next_layer().connect({asio::ip::make_address(host), port}, ec);
  if (ec) throw Error("dial tcp " + host + ": " + ec.message());
  // Must be set before the handshake, whose request it fills in. set() replaces, so a repeated
  // name keeps its last value.
  impl_->ws.set_option(bws::stream_base::decorator([headers](bws::request_type& req) {
    for (const auto& [k, v] : headers.all()) req.set(beast::string_view(k), v);
  }));
  bws::response_type res;
  impl_->ws.handshake(res, host + ":" + std::to_string(port), target, ec);
  if (ec) throw Error("websocket upgrade refused: status " + std::to_string(res.result_int()));
  impl_->ws.text(true);
  // Comes before the thread starts, or run() could find no work and return at once.
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
  if (!impl_->options.deaf) startReading();
}

WsClient::~WsClient() {
  // A peer that goes away says so (1000); one that does not answer the close
  // within half a second is cut off.
  asio::post(impl_->ioc, [impl = impl_] {
    // The timer and the close share drop: whichever finishes first closes the socket, which also
    // fails a pending read and lets run() finish. If the connection had already ended or close()
    // was called earlier, only the timer is left to do it, so destruction can take the full 500
    // ms.
    auto cut = std::make_shared<asio::steady_timer>(impl->ioc, std::chrono::milliseconds(500));
    auto drop = [impl, cut](beast::error_code) {
      cut->cancel();
      beast::error_code ec;
      impl->ws.next_layer().close(ec);
    };
    cut->async_wait(drop);
    bool ended;
    {
      std::lock_guard lk(impl->mu);
      ended = impl->ended;
    }
    if (!impl->closing && !ended) {
      impl->closing = true;
      impl->ws.async_close(bws::close_code::normal, drop);
    }
  });
  // run() returns once the guard is gone and the last handlers are done. A thread cannot join
  // itself, so the client must not be destroyed from onMessage.
  impl_->work.reset();
  impl_->thread.join();
}

void WsClient::send(std::string text) {
  asio::post(impl_->ioc, [impl = impl_, text = std::move(text)]() mutable {
    impl->outgoing.push_back(std::move(text));
    impl->writeNext();
  });
}

std::optional<std::string> WsClient::next(std::chrono::milliseconds timeout) {
  std::unique_lock lk(impl_->mu);
  // Messages that arrived before the end are still handed out after it; nullopt comes only when
  // the queue is empty.
  impl_->cv.wait_for(lk, timeout, [&] { return !impl_->received.empty() || impl_->ended; });
  if (impl_->received.empty()) return std::nullopt;
  std::string text = std::move(impl_->received.front());
  impl_->received.pop_front();
  return text;
}

// The end is noticed only by a read, so a client that is still deaf waits out the timeout and gets
// false.
bool WsClient::ended(std::chrono::milliseconds timeout) {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->ended; });
}

int WsClient::closeCode() const {
  std::lock_guard lk(impl_->mu);
  return impl_->closeCode;
}

void WsClient::startReading() {
  // Tested on the client's thread, so repeated calls start just one read loop.
  asio::post(impl_->ioc, [impl = impl_, this] {
    if (!impl->reading) impl->readNext(*this);
  });
}

void WsClient::close() {
  asio::post(impl_->ioc, [impl = impl_] {
    // A second close is ignored, and the destructor sees the flag too. The result is dropped here
    // because the read handler is what records the end.
    if (impl->closing) return;
    impl->closing = true;
    impl->ws.async_close(bws::close_code::normal, [impl](beast::error_code) {});
  });
}

}  // namespace tovrel::http
