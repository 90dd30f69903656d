/*
 * Delivers a document's bytes to a network printer over TCP, or to a spooler queue through lp. For
 * a network printer the address is completed with a port, a connection is dialled, and the bytes
 * are written and their acknowledgement awaited. The socket is non-blocking, so connecting and
 * writing wait in poll, which is given the time left. The inner steps throw a bare reason, and
 * SendNetwork puts the failed step and the address in front of it.
 */
#include "printing/escpos/delivery.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "base/process.h"
#include "base/strings.h"
#include "printing/escpos/escpos.h"

namespace tovrel::printing {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor and closes it once; a copy would close the same number a second time.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Error texts read like the rest of the program's: lower-case first letter.
std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Time left as a poll timeout. It is never negative, because poll takes a negative timeout as
// "wait forever", and the cap of 1 << 30 keeps the value within an int.
int remainingMs(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Splits "host:port" or "[host]:port"; false when no port is given.
bool splitHostPort(std::string_view a, std::string& host, std::string& port) {
  if (!a.empty() && a.front() == '[') {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(a.substr(1, close - 1));
    if (close + 1 < a.size() && a[close + 1] == ':' && close + 2 < a.size()) {
      port = std::string(a.substr(close + 2));
      return true;
    }
    return false;
  }
  const size_t first = a.find(':');
  // One colon separates a port, as in "printer.local:9101"; a second one, as in "fe80::1", means
  // the whole text is the host.
  if (first == std::string_view::npos || a.find(':', first + 1) != std::string_view::npos) {
    host = std::string(a);  // no port, or a bare IPv6 address
    return false;
  }
  host = std::string(a.substr(0, first));
  if (first + 1 == a.size()) return false;  // "host:" names no port
  port = std::string(a.substr(first + 1));
  return true;
}

// A connected socket to host:port, trying each resolved address until the deadline.
int dial(const std::string& host, const std::string& port, Clock::time_point until) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw Error("lookup " + host + ": " + (rc == EAI_SYSTEM ? reason(errno) : ::gai_strerror(rc)));
  int lastErr = ECONNREFUSED;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect usually reports EINPROGRESS. The socket turns writable when the
    // attempt ends, whether it worked or not, so SO_ERROR has to be read to learn which.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do n = ::poll(&p, 1, remainingMs(until));
      while (n < 0 && errno == EINTR);
      if (n == 0) {
        ::close(fd);
        lastErr = ETIMEDOUT;
        break;  // the connect time is used up
      }
      socklen_t len = sizeof rc;
      int soErr = 0;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      rc = soErr == 0 ? 0 : -1;
      // Lets the shared failure path below read the reason from errno, as after an immediate
      // failure.
      errno = soErr;
    }
    if (rc == 0) {
      ::freeaddrinfo(found);
      return fd;
    }
    // Saved before close, which may change errno.
    lastErr = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  throw Error(reason(lastErr));
}

// Waits until fd can take more bytes (or has news); false at the deadline.
bool waitWritable(int fd, Clock::time_point until) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int n = ::poll(&p, 1, remainingMs(until));
    if (n < 0 && errno == EINTR) continue;
    // An error or hang-up also counts as ready; the caller's next send then reports it.
    return n > 0;
  }
}

// Reads and drops whatever the printer sent (status bytes), so closing never resets
// the connection over unread input.
void drainInput(int fd) {
  char buf[512];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

void writeAll(int fd, std::string_view bytes, Clock::time_point until) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that would end the
    // process. A send may take only part of the bytes, so off keeps the place.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      drainInput(fd);
      if (!waitWritable(fd, until)) throw Error("i/o timeout");
      continue;
    }
    throw Error(reason(n < 0 ? errno : EPIPE));
  }
  // Written only means queued in our kernel; wait for the printer to acknowledge it all.
  for (;;) {
    // SIOCOUTQ counts the bytes the other side has not acknowledged yet, including those not sent.
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) break;
    drainInput(fd);
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // No send follows that could report a broken connection, so the socket is asked for its
    // pending error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0 && soErr != 0) throw Error(reason(soErr));
    if (remainingMs(until) == 0) throw Error("i/o timeout");
    // An acknowledgement does not wake poll, so the count is read again after 5 ms at most, or
    // sooner when the printer sends something.
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, std::min(5, remainingMs(until)));
  }
  drainInput(fd);
}

}  // namespace

std::string printerAddress(std::string_view address) {
  std::string host, port;
  if (splitHostPort(address, host, port)) return std::string(address);
  // An IPv6 host needs brackets to keep its own colons apart from the port's: "fe80::1" becomes
  // "[fe80::1]:9100".
  if (host.find(':') != std::string::npos) return "[" + host + "]:9100";
  return host + ":9100";
}

void SendNetwork(Clock::time_point deadline, std::string_view address, std::string_view bytes,
                 const SendTimeouts& timeouts) {
  const std::string addr = printerAddress(address);
  std::string host, port;
  // The result needs no check, since printerAddress has made sure that a port is there.
  splitHostPort(addr, host, port);

  int fd;
  try {
    // The earlier limit wins: with 5 s to connect and a deadline 2 s away, dialling gets 2 s. The
    // write limit below starts afresh once connected.
    fd = dial(host, port, std::min(deadline, Clock::now() + timeouts.connect));
  } catch (const Error& e) {
    throw Error("connect to printer " + addr + ": " + e.what());
  }
  // Takes over the descriptor before anything is written, so it is closed when writeAll throws
  // too.
  Socket sock(fd);
  try {
    writeAll(sock.fd(), bytes, std::min(deadline, Clock::now() + timeouts.write));
  } catch (const Error& e) {
    throw Error("send to printer " + addr + ": " + e.what());
  }
}

std::string lastErrorText(std::string_view text, size_t maxBytes) {
  // Repair comes before the cut because it can lengthen the text: a single bad byte becomes the
  // three bytes of U+FFFD.
  std::string clean = validUtf8(text) ? std::string(text) : escpos::encodeUtf8(escpos::decodeUtf8(text));
  return cutUtf8(clean, maxBytes);
}

namespace spool {

void Print(std::string_view queue, std::string_view contentType, std::string_view bytes) {
  std::string option;
  // The type is settled before lp is started, so an unsupported one runs no process.
  if (contentType == "escpos") option = "raw";
  else if (contentType == "pdf") option = "fit-to-page";
  else throw Error(std::string(kUnsupportedContentType.text) + ": " + std::string(contentType), ErrorKind::Internal,
                   &kUnsupportedContentType);

  // The queue name is staff input: it travels as one argument, never through a shell.
  std::vector<std::string> argv = {"lp", "-d", std::string(queue), "-t", "Tovrel Hotel", "-o", option};
  RunResult r;
  try {
    r = runCapture(std::move(argv), toolEnvironment(), bytes);
  } catch (const Error& e) {
    throw Error(std::string("lp: ") + e.what() + ": ");
  }
  if (!r.ok()) throw Error("lp: " + r.describe() + ": " + lastErrorText(trim(r.output), 400));
}

}  // namespace spool
}  // namespace tovrel::printing
