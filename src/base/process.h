// Starting child programs with an argument vector (never a shell), an explicit
// environment, and no inherited descriptors beyond 0-2. Thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrel {

struct RunAs {
  uid_t uid;
  gid_t gid;
};

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program path (searched on PATH of env when no '/')
  std::vector<std::string> env;   // "NAME=value" entries; the child sees only these
  std::filesystem::path cwd;      // empty: inherit
  // stdin: /dev/null unless stdinPipe. stdout and stderr: combined into one pipe
  // when captureOutput, else /dev/null, or the given descriptors when >= 0.
  bool stdinPipe = false;
  bool captureOutput = false;
  int stdoutFd = -1;
  int stderrFd = -1;
  std::optional<RunAs> runAs;  // drop to this account in the child (only when we are root)
  bool newProcessGroup = false;
};

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdinFd() const { return in_; }    // write end, -1 when none
  int outputFd() const { return out_; }  // read end, -1 when none
  void closeStdin();
  int releaseStdin();  // caller takes ownership of the write end
  // Read all output until EOF (only with captureOutput).
  std::string readAllOutput();
  // Wait for exit; returns the wait status (as from waitpid).
  int wait();
  // Wait up to timeout; nullopt when still running.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  bool running();
  void signal(int sig);

 private:
  friend Child spawn(const SpawnOptions&);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Starts the program; throws Error("start <prog>: <reason>") when it cannot run.
Child spawn(const SpawnOptions& opts);

struct RunResult {
  int status = 0;       // raw wait status
  std::string output;   // combined stdout and stderr
  bool ok() const;      // exited with code 0
  std::string describe() const;  // "exit status 1", "signal: killed"
};

// Run to completion, feeding stdinData and capturing combined output.
RunResult runCapture(std::vector<std::string> argv, std::vector<std::string> env,
                     std::string_view stdinData = {}, std::optional<RunAs> runAs = std::nullopt);

// A small environment for tools: PATH, LANG/LC_ALL=C, HOME and TZ when set.
std::vector<std::string> toolEnvironment();

// Writes to pipes and sockets whose reader left must fail with EPIPE, never kill us.
void ignoreSigpipe();

}  // namespace tovrel
