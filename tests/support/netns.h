// A private network namespace for tests of LAN behaviour: entered once before
// main (a namespace can only be entered while the process has one thread), so
// nothing a test sends ever reaches a real network. As root it is a new network
// namespace; otherwise a user namespace with one as well. Tests call
// requireNetns() first: it skips them, saying why, where namespaces are not
// permitted. Header-only; used by one test program at a time.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include <gtest/gtest.h>

namespace tovrel::testing {

inline std::string& netnsProblem() {
  static std::string problem = "not entered";
  return problem;
}

// True when the namespace is a user namespace as well (the tests run unprivileged):
// this process is root only inside it.
inline bool& netnsIsUserNamespace() {
  static bool user = false;
  return user;
}

inline bool writeProcFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Enters the namespace and brings loopback up; an empty problem means success.
inline bool enterTestNetns() {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  // An ordinary account with sudo runs the whole test program as root, so that it
  // gets a plain network namespace and the program under test can switch to its
  // own account, as on a real computer. Without sudo: a user namespace below.
  if (uid != 0 && !std::getenv("TOVREL_NETNS_NO_SUDO") && std::system("sudo -n true >/dev/null 2>&1") == 0) {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\0', at);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0 && !args.empty()) {
      exe[n] = '\0';
      ::setenv("TOVREL_NETNS_NO_SUDO", "1", 1);
      std::vector<std::string> full = {"sudo", "-n", "-E", "--", exe};
      full.insert(full.end(), args.begin() + 1, args.end());
      std::vector<char*> argv;
      for (auto& a : full) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("sudo", argv.data());
    }
  }
  if (uid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) {
      netnsProblem() = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return false;
    }
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      netnsProblem() = std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET): ") + std::strerror(errno);
      return false;
    }
    writeProcFile("/proc/self/setgroups", "deny");
    if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      netnsProblem() = "cannot map the user into the new namespace";
      return false;
    }
    netnsIsUserNamespace() = true;
  }
  if (std::system("ip link set lo up") != 0) {
    netnsProblem() = "\"ip link set lo up\" failed (is iproute2 installed?)";
    return false;
  }
  netnsProblem().clear();
  return true;
}

// Runs an "ip" command in the namespace; fails the test when it fails.
inline void ip(const std::string& args) {
  std::string cmd = "ip " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// An interface that is up and can multicast, holding the given addresses
// ("10.77.0.1/24"): one end of a veth pair (the kernel's dummy driver is not
// always there); its peer, name + "p", is up too and holds nothing.
inline void addDummy(const std::string& name, const std::vector<std::string>& addrs) {
  ip("link add " + name + " type veth peer name " + name + "p");
  for (const auto& a : addrs) ip("addr add " + a + " dev " + name);
  ip("link set " + name + "p up");
  ip("link set " + name + " up");
}

}  // namespace tovrel::testing

// In a test: skip (saying why) where no namespace could be entered.
#define REQUIRE_TEST_NETNS()                                                                       \
  do {                                                                                              \
    if (!::tovrel::testing::netnsProblem().empty())                                                \
      GTEST_SKIP() << "network namespaces are not permitted here: " << ::tovrel::testing::netnsProblem(); \
  } while (0)

// Once per test program, before main.
#define TOVREL_ENTER_TEST_NETNS() \
  static const bool tovrelInTestNetns = ::tovrel::testing::enterTestNetns()
