/*
 * Looks up header fields, route and query parameters and attached values by linear search, and
 * writes response bodies. The body writers of Response drop the old shape note first; json(),
 * jsonData() and error() then note a new one once the body is final, and jsonShape() hands it out
 * only while the body still matches. ConnContext guards its values and callbacks with one mutex,
 * but runs the callbacks outside it.
 */
#include "http/message.h"

#include <strings.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/strings.h"
#include "http/websocket.h"

namespace tovrel::http {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  // Comparing the lengths first keeps strncasecmp inside both views, which need not end in a zero
  // byte.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decodeQueryComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // "a%2Bb+c" gives "a+b c". In "%4" or "%zz" the percent sign is copied as it stands and the
    // characters after it are handled as ordinary ones.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (sameName(k, name)) return v;
  return {};
}

bool Headers::has(std::string_view name) const {
  for (const auto& f : fields_)
    if (sameName(f.first, name)) return true;
  return false;
}

void Headers::set(std::string_view name, std::string value) {
  // The old field goes before name is copied, so name must not view a string stored in this
  // object. The new field lands at the end, not in the old place.
  erase(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string_view name, std::string value) { fields_.emplace_back(std::string(name), std::move(value)); }

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
}

void ConnContext::setValue(const std::string& key, std::any value) {
  std::lock_guard lk(mu_);
  values_[key] = std::move(value);
}

std::any ConnContext::value(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? std::any{} : it->second;
}

void ConnContext::close() const {
  std::function<void()> c;
  {
    std::lock_guard lk(mu_);
    // Copied under the lock and called after it is released, so that the callback can use this
    // context without locking mu_ twice.
    c = closer_;
  }
  if (c) c();
}

std::function<void()> ConnContext::closer() const {
  std::lock_guard lk(mu_);
  return closer_;
}

void ConnContext::setCloser(std::function<void()> closer) {
  std::lock_guard lk(mu_);
  closer_ = std::move(closer);
}

bool ConnContext::clientGone() const {
  std::function<bool()> check;
  {
    std::lock_guard lk(mu_);
    check = goneCheck_;
  }
  // Without an installed check the answer is false.
  return check && check();
}

void ConnContext::setGoneCheck(std::function<bool()> check) {
  std::lock_guard lk(mu_);
  goneCheck_ = std::move(check);
}

const std::string& Request::clientIP() const {
  // Gives the returned reference something lasting to refer to when there is no connection.
  static const std::string none;
  return conn ? conn->remoteAddress : none;
}

std::string Request::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return {};
}

std::optional<std::string> Request::queryValue(std::string_view name) const {
  std::string_view q = rawQuery;
  while (!q.empty()) {
    size_t amp = q.find('&');
    // Pairs are split before decoding, so "%26" inside a value does not end it. For "a=1&b&a=2",
    // "a" gives "1", "b" gives "" and "c" gives nullopt.
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = decodeQueryComponent(pair.substr(0, eq));
    if (key != name) continue;
    return eq == std::string_view::npos ? std::string() : decodeQueryComponent(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string Request::query(std::string_view name) const { return queryValue(name).value_or(""); }

void Request::set(const std::string& key, std::any value) {
  for (auto& kv : values_) {
    if (kv.first == key) {
      kv.second = std::move(value);
      return;
    }
  }
  values_.emplace_back(key, std::move(value));
}

// The pointer holds until a set() with a new key, which may move the vector's elements.
const std::any* Request::get(const std::string& key) const {
  for (const auto& kv : values_)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

void Response::json(int s, const nlohmann::json& value) {
  status = s;
  shape_.reset();
  std::string text;
  bool exact = true;
  appendJson(text, value, &exact);
  body = std::move(text);
  headers.set("Content-Type", "application/json; charset=utf-8");
  if (!exact) return;
  JsonShape shape;
  if (value.is_object()) {
    // Tested before "error", so an object that has all four members and an "error" too counts as
    // an envelope.
    if (value.contains("success") && value.contains("message") && value.contains("data") && value.contains("errors")) {
      shape.kind = JsonShape::Kind::Envelope;
    } else if (auto err = value.find("error"); err != value.end()) {
      shape.kind = JsonShape::Kind::Error;
      shape.errorText = err->is_string() ? err->get<std::string>() : encodeJson(*err);
    }
  }
  noteShape(std::move(shape));
}

void Response::jsonData(int s, std::string text, bool exact) {
  status = s;
  shape_.reset();
  body = std::move(text);
  headers.set("Content-Type", "application/json; charset=utf-8");
  if (exact) noteShape(JsonShape{});
}

void Response::error(int s, std::string_view text) {
  status = s;
  shape_.reset();
  // The old body is overwritten before text is read, so text must not view it.
  body = "{\"error\":";
  appendJsonString(body, text);
  body += '}';
  headers.set("Content-Type", "application/json; charset=utf-8");
  if (validUtf8(text)) noteShape(JsonShape{JsonShape::Kind::Error, std::string(text)});
}

void Response::text(int s, std::string b, std::string_view contentType) {
  status = s;
  shape_.reset();
  body = std::move(b);
  headers.set("Content-Type", std::string(contentType));
}

void Response::noContent(int s) {
  status = s;
  shape_.reset();
  // Headers stay, including a Content-Type set earlier.
  body.clear();
}

void Response::noteShape(JsonShape shape) {
  shape_ = std::move(shape);
  // Size and hash are taken from body as it is now, so callers must have finished writing it.
  shapeSize_ = body.size();
  shapeHash_ = std::hash<std::string_view>{}(body);
}

const Response::JsonShape* Response::jsonShape() const {
  // A handler may still have rewritten the body by hand since.
  if (!shape_ || body.size() != shapeSize_ || std::hash<std::string_view>{}(body) != shapeHash_) return nullptr;
  return &*shape_;
}

void Response::upgradeWebSocket(WebSocketHandlers handlers, WebSocketOptions options) {
  // No other method clears upgrade_, so a later json() or text() changes the status but
  // upgrading() stays true.
  upgrade_ = std::make_shared<WebSocketUpgrade>(WebSocketUpgrade{std::move(handlers), options});
  status = 101;
  shape_.reset();
  body.clear();
}

}  // namespace tovrel::http
