// The HTTP request and response as the rest of the program sees them: plain
// values with no trace of the network library. A Request and its Response belong
// to one request's task; ConnContext is shared by every request of a connection
// and is thread-safe.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tovrel::http {

// One name or value of a query string decoded: "+" is a blank, "%XX" a byte; a
// broken escape stays as written.
std::string decodeQueryComponent(std::string_view s);

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first value of name, or "".
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void erase(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// What is known about one accepted connection, shared by all its requests. The
// server fills the addresses; the ConnContext hook of the server may annotate it
// (mark a LAN connection, record the device admitted on it).
class ConnContext {
 public:
  uint64_t id = 0;              // unique per server run
  int listener = 0;             // 0: the main listener; extra listeners count from 1
  std::string remoteAddress;    // peer IP (IPv4-mapped IPv6 shown as IPv4)
  uint16_t remotePort = 0;
  std::string localAddress;     // the address the connection arrived on
  uint16_t localPort = 0;

  void setValue(const std::string& key, std::any value);
  std::any value(const std::string& key) const;  // empty when unset

  // Closes the connection from any thread (for example when its device is revoked).
  void close() const;
  // The operation close() runs, for holders that may outlive this context (it
  // does nothing once the connection is gone).
  std::function<void()> closer() const;
  // Whether the client has closed the connection (or it is closed), asked from
  // any thread while a request of it waits; false when the server cannot tell.
  bool clientGone() const;
  // Installed by the server.
  void setCloser(std::function<void()> closer);
  void setGoneCheck(std::function<bool()> check);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::any> values_;
  std::function<void()> closer_;
  std::function<bool()> goneCheck_;
};

// The largest request body a route takes, and the answer to a larger one. The
// server checks it from the header, before reading the body.
struct BodyLimit {
  size_t bytes = 1u << 20;
  int status = 413;
  std::string text = "request body too large";
};

struct Request {
  std::string method;     // "GET"
  std::string target;     // as sent: path and query
  std::string path;       // percent-decoded path
  std::string rawQuery;   // after "?", undecoded
  Headers headers;
  std::string body;
  std::shared_ptr<ConnContext> conn;
  std::vector<std::pair<std::string, std::string>> params;  // route parameters
  bool webSocketUpgrade = false;  // the client asked to switch to a WebSocket

  // The peer's IP address; never taken from forwarding headers.
  const std::string& clientIP() const;
  // A route parameter (":id"), or "".
  std::string param(std::string_view name) const;
  // The first value of a query parameter, decoded, or "".
  std::string query(std::string_view name) const;
  std::optional<std::string> queryValue(std::string_view name) const;

  // Values that steps of the pipeline attach for later steps and handlers.
  void set(const std::string& key, std::any value);
  const std::any* get(const std::string& key) const;

  // Error messages attached by handlers; the request log prints them.
  std::vector<std::string> errors;

 private:
  std::vector<std::pair<std::string, std::any>> values_;
};

class WebSocket;
struct WebSocketHandlers;
struct WebSocketOptions;
struct WebSocketUpgrade;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  void json(int status, const nlohmann::json& value);
  // The same for a value already written as JSON text (a JsonWriter's), when it is
  // data: neither an object with an "error" member nor an envelope. exact: whether
  // the text reads back to itself (JsonWriter::exact()).
  void jsonData(int status, std::string text, bool exact);
  // {"error": text}
  void error(int status, std::string_view text);
  void text(int status, std::string body, std::string_view contentType = "text/plain; charset=utf-8");
  // Status only, no body.
  void noContent(int status = 204);

  // Take the connection over as a WebSocket once the handler returns; the
  // response's status and body are then not sent.
  void upgradeWebSocket(WebSocketHandlers handlers, WebSocketOptions options);
  bool upgrading() const { return upgrade_ != nullptr; }
  std::shared_ptr<const WebSocketUpgrade> upgradeRequest() const { return upgrade_; }

  // What json() or error() knew of the body they wrote, so that the envelope
  // can wrap it without decoding it again. Only noted when decoding the body
  // and encoding it again gives the same bytes (no invalid UTF-8 replaced).
  struct JsonShape {
    enum class Kind {
      Data,      // any value but the two below
      Error,     // an object with an "error" member
      Envelope,  // an object with "success", "message", "data" and "errors"
    };
    Kind kind = Kind::Data;
    std::string errorText;  // Kind::Error: the member as text (a value that is not text, encoded)
  };
  // The note, while the body is still the one it describes; nullptr otherwise.
  const JsonShape* jsonShape() const;

 private:
  void noteShape(JsonShape shape);
  std::shared_ptr<const WebSocketUpgrade> upgrade_;
  std::optional<JsonShape> shape_;
  size_t shapeSize_ = 0;
  size_t shapeHash_ = 0;
};

}  // namespace tovrel::http
