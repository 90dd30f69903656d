/*
 * Resets a user's password from the command line: connects to the database, reads the new
 * password, changes it through the auth service and prints a fresh recovery key. Input and output
 * use descriptors 0 and 1 directly. On a terminal the secret is typed with echo off; piped input
 * is taken as one plain line.
 */
#include "desktop/reset_admin.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "auth/service.h"
#include "base/error.h"
#include "base/strings.h"
#include "db/db.h"

namespace tovrel::desktop {

namespace {

void say(std::string_view text) { (void)!::write(1, text.data(), text.size()); }

// One line from standard input; nullopt at end of input with nothing read.
std::optional<std::string> readLine() {
  std::string line;
  char c;
  bool any = false;
  for (;;) {
    // One byte at a time, so nothing after the newline is consumed and the next readLine() finds
    // its own line intact.
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  // A bare newline yields an empty string, not nullopt; text cut off by end of input, such as
  // "abc" with no newline, is still returned.
  if (!any) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

std::string readHidden(const char* prompt) {
  say(prompt);
  termios old{};
  ::tcgetattr(0, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(0, TCSANOW, &quiet);
  // The end-of-input check waits until the old terminal mode is back, so the throw below can't
  // leave the shell without echo.
  auto line = readLine();
  ::tcsetattr(0, TCSANOW, &old);
  say("\n");
  if (!line) throw Error("read password: end of input");
  return *line;
}

}  // namespace

std::string readNewPassword() {
  if (::isatty(0)) {
    std::string first = readHidden("New password: ");
    std::string second = readHidden("Repeat it: ");
    if (first != second) throw Error("the passwords don't match");
    return first;
  }
  auto line = readLine();
  if (!line) throw Error("no password on standard input");
  return *line;
}

std::string readSecretLine(const char* prompt, const char* what) {
  if (::isatty(0)) return readHidden(prompt);
  auto line = readLine();
  if (!line) throw Error(std::string("no ") + what + " on standard input");
  return *line;
}

void resetAdmin(const std::string& url, const std::string& email) {
  auto pool = db::Pool::connect(url, db::PoolOptions{.maxOpen = 2, .maxIdle = 2});
  std::string password = readNewPassword();
  // Only the password changes here; no access token is ever issued.
  auth::Service identity(
      pool, [](uint64_t, const std::string&, bool, const std::vector<std::string>&) -> std::string {
        // The service needs a token issuer to be constructed; this one makes an unexpected use
        // fail loudly instead of handing out a token.
        throw Error("no tokens are issued by the password reset command");
      },
      std::chrono::seconds(1));
  auth::User user;
  try {
    user = identity.ResetPasswordByEmail(email, password);
  } catch (const Error& e) {
    // Only NotFound is reworded, to name the address that was looked up; other errors keep their
    // own text and kind.
    if (e.kind() == ErrorKind::NotFound) throw Error("no user with email " + quote(trim(email)));
    throw;
  }
  // Reached only once the password change has succeeded, so a mistyped address leaves the old
  // recovery key alone.
  std::string key = identity.IssueRecoveryKey(user.id);
  say("\n✅ Password changed for " + user.email + ". They are signed out everywhere.\n");
  say("New recovery key (store it safely; the old one no longer works):\n\n    " + key + "\n\n");
  pool->close();
}

}  // namespace tovrel::desktop
