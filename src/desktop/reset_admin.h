// "--reset-admin <email>": give a user a new password from the command line on the
// main computer, sign them out everywhere and print a new recovery key. Runs on
// the launcher's thread while the embedded database is up.
#pragma once

#include <string>

namespace tovrel::desktop {

// The new password: prompted twice without echo on a terminal, otherwise the first
// line of standard input. Throws Error "the passwords don't match" /
// "no password on standard input".
std::string readNewPassword();

// One secret line: prompted without echo on a terminal, otherwise the first line
// of standard input. Throws Error "no <what> on standard input".
std::string readSecretLine(const char* prompt, const char* what);

// Resets the password of the user with that e-mail over the database at url.
// Throws Error "no user with email \"...\"" when there is none.
void resetAdmin(const std::string& url, const std::string& email);

}  // namespace tovrel::desktop
