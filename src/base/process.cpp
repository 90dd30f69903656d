/*
 * Starts programs with fork and execve and keeps their pid and pipe ends in a Child. spawn
 * prepares everything in the parent, rewires descriptors 0-2 in the child and learns through an
 * extra pipe whether execve worked. The Child is then read, signalled and waited for; reaped_
 * records that the exit status was collected and the pid must not be used again. runCapture joins
 * these steps: feed input, drain output, then wait.
 */
#include "base/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "base/error.h"

namespace tovrel {

void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

// Leaves o without a pid or descriptors and marked reaped, so its destructor has nothing to close
// or collect.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    reaped_ = std::exchange(o.reaped_, true);
    status_ = o.status_;
  }
  return *this;
}

Child::~Child() {
  closeStdin();
  if (out_ >= 0) ::close(out_);
  // A child that is still running is left alone; zombies are reaped if it already ended.
  if (pid_ > 0 && !reaped_) ::waitpid(pid_, &status_, WNOHANG);
}

// in_ becomes -1, so the destructor will not close the descriptor; the caller must, or the child
// never sees the end of its input.
int Child::releaseStdin() { return std::exchange(in_, -1); }

void Child::closeStdin() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
}

// End of file comes only when all holders of the write end have closed it, including any processes
// the child started that inherited it. A read error also ends the loop and keeps what was read so
// far.
std::string Child::readAllOutput() {
  std::string out;
  if (out_ < 0) return out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int Child::wait() {
  if (reaped_ || pid_ <= 0) return status_;
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status_;
}

// Polls every 20 ms, so the return may come slightly after the deadline. The child is checked
// before the clock, so even a zero timeout reports one that has already ended.
std::optional<int> Child::waitFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!running()) return status_;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Child::running() {
  if (reaped_ || pid_ <= 0) return false;
  pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return false;
  }
  // With WNOHANG, 0 means the child has not ended yet.
  return r == 0;
}

void Child::signal(int sig) {
  // After reaping, the system may give the pid to another process, which must not get the signal.
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

// Searches the PATH in the child's environment, not the parent's; the last PATH entry wins. An
// empty element means the current folder, and the <= in the loop lets a trailing colon count as
// one: "/bin:" tries /bin, then ".".
static std::string findOnPath(const std::string& prog, const std::vector<std::string>& env) {
  if (prog.find('/') != std::string::npos) return prog;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (auto& e : env)
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + prog;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return prog;
}

Child spawn(const SpawnOptions& o) {
  if (o.argv.empty()) throw Error("start: empty command");
  ignoreSigpipe();
  std::string prog = findOnPath(o.argv[0], o.env);
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv, envp;
  // The pointers refer to the strings inside o, which stay alive through the fork. execve does not
  // write to them, hence the const_cast.
  for (auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string cwd = o.cwd.string();

  // -1 marks an end that was not opened, so closeAll also works when only some of the pipes were
  // made.
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if ((o.stdinPipe && ::pipe2(inPipe, O_CLOEXEC) != 0) || (o.captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    int err = errno;
    closeAll();
    throw Error("start " + o.argv[0] + ": " + std::strerror(err));
  }
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    closeAll();
    if (devnull >= 0) ::close(devnull);
    throw Error("start " + o.argv[0] + ": " + std::strerror(err));
  }
  if (pid == 0) {
    // Sends errno to the parent through errPipe. _exit skips the exit handlers and the buffered
    // output copied from the parent.
    auto die = [&](int err) {
      (void)!::write(errPipe[1], &err, sizeof err);
      ::_exit(127);
    };
    // Blocked and ignored signals survive execve, so the mask is cleared and the SIGPIPE setting
    // from ignoreSigpipe undone.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (o.newProcessGroup) ::setpgid(0, 0);
    int in = o.stdinPipe ? inPipe[0] : devnull;
    int out = o.captureOutput ? outPipe[1] : (o.stdoutFd >= 0 ? o.stdoutFd : devnull);
    int errfd = o.captureOutput ? outPipe[1] : (o.stderrFd >= 0 ? o.stderrFd : devnull);
    // Copies made by dup2 do not carry close-on-exec, so 0-2 stay open in the new program.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(errfd, 2) < 0) die(errno);
    // Nothing beyond 0-2 is inherited, whatever the parent had open without CLOEXEC.
    int keep = errPipe[1];
    // Two ranges spare the error pipe: with keep at 7, 3-6 are closed here and 8 and up below.
    if (keep > 3) ::syscall(SYS_close_range, 3, keep - 1, 0);
    ::syscall(SYS_close_range, keep + 1, ~0U, 0);
    if (o.runAs && ::geteuid() == 0) {
      // The order matters: once setuid has given up root, setgroups and setgid would be refused.
      if (::setgroups(0, nullptr) != 0 || ::setgid(o.runAs->gid) != 0 || ::setuid(o.runAs->uid) != 0) die(errno);
    }
    // Runs after the account change, so that account needs access to the folder.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) die(errno);
    ::execve(prog.c_str(), argv.data(), envp.data());
    die(errno);
  }

  if (devnull >= 0) ::close(devnull);
  ::close(errPipe[1]);
  // The parent must drop its copies of the child's ends: with outPipe[1] still open here,
  // readAllOutput would never reach end of file.
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  int childErr = 0;
  ssize_t n;
  // Blocks until the child's write end closes. A successful execve closes it with nothing written,
  // giving 0; a failure delivers a whole int.
  do n = ::read(errPipe[0], &childErr, sizeof childErr);
  while (n < 0 && errno == EINTR);
  ::close(errPipe[0]);

  Child c;
  c.pid_ = pid;
  c.in_ = inPipe[1];
  c.out_ = outPipe[0];
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    // The child is already exiting; collecting it here leaves no zombie.
    c.wait();
    throw Error("start " + o.argv[0] + ": " + std::strerror(childErr));
  }
  return c;
}

bool RunResult::ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string RunResult::describe() const {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal: ") + strsignal(WTERMSIG(status));
  return "unknown status";
}

RunResult runCapture(std::vector<std::string> argv, std::vector<std::string> env, std::string_view stdinData,
                     std::optional<RunAs> runAs) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.env = std::move(env);
  o.captureOutput = true;
  // Empty input needs no pipe: the child reads /dev/null and meets end of file at once.
  o.stdinPipe = !stdinData.empty();
  o.runAs = runAs;
  Child c = spawn(o);
  RunResult r;
  if (o.stdinPipe) {
    // Feed input on a thread so a child that writes much output before reading cannot deadlock us.
    std::thread feeder([fd = c.releaseStdin(), stdinData] {
      size_t off = 0;
      while (off < stdinData.size()) {
        ssize_t n = ::write(fd, stdinData.data() + off, stdinData.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EPIPE: the child stopped reading
        off += static_cast<size_t>(n);
      }
      ::close(fd);  // end of input, so the child can finish
    });
    // Output is drained before wait, since a child blocked on a full pipe would never exit. The
    // join keeps the feeder from outliving the data behind stdinData.
    r.output = c.readAllOutput();
    feeder.join();
  } else {
    r.output = c.readAllOutput();
  }
  r.status = c.wait();
  return r;
}

std::vector<std::string> toolEnvironment() {
  std::vector<std::string> env;
  const char* path = std::getenv("PATH");
  env.push_back(std::string("PATH=") + (path && *path ? path : "/usr/local/bin:/usr/bin:/bin"));
  env.push_back("LC_ALL=C.UTF-8");
  env.push_back("LANG=C.UTF-8");
  for (const char* name : {"HOME", "TZ", "TMPDIR"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

}  // namespace tovrel
