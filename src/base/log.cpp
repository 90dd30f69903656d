/*
 * Stamps each message with the time and hands it to the current sink. One mutex covers both
 * replacing and calling the sink, so calls do not overlap, and a sink must not call line or
 * setSink itself.
 */
#include "base/log.h"

#include <time.h>
#include <unistd.h>

#include <mutex>

namespace tovrel::log {

namespace {
std::mutex mu;
void standardError(std::string_view l) { (void)!::write(2, l.data(), l.size()); }
// Built on first use; callers hold mu.
Sink& sink() {
  static Sink s = standardError;
  return s;
}
}  // namespace

void setSink(Sink s) {
  std::lock_guard lk(mu);
  sink() = s ? std::move(s) : standardError;
}

std::string timestamp() {
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  char buf[32];
  ::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

void line(std::string_view message) {
  std::string l = timestamp() + " " + std::string(message);
  if (l.empty() || l.back() != '\n') l += '\n';
  std::lock_guard lk(mu);
  sink()(l);
}

}  // namespace tovrel::log
