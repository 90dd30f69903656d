// Settings of the API server, read by name. The launcher hands secrets over
// in-process (never through the environment that child programs inherit); the
// standalone server reads the environment and an optional ".env" file.
// Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrel::config {

// Set a value that the API server in this process reads in place of the environment.
void setInProcess(std::string_view name, std::string_view value);
// The in-process value when set, else the environment variable, else "".
std::string get(std::string_view name);
// Like get, but tells "unset" apart from "set to empty".
std::optional<std::string> lookup(std::string_view name);

// Reads a ".env" file into the environment without overriding variables already
// set. Throws Error when the file cannot be read or parsed.
void loadDotEnv(const std::string& path = ".env");

}  // namespace tovrel::config
