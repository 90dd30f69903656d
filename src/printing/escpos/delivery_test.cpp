/*
 * Checks both delivery routes without a real printer: network sends go to a loopback listener, and
 * spooler jobs go to a shell script that takes the place of lp. In the failure tests FAIL()
 * follows the call that must throw and is reached only when it did not; the catch block then
 * compares the message.
 */
#include "printing/escpos/delivery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/random.h"
#include "printing/escpos/test_printer.h"

namespace tovrel::printing {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPrinter;
using Clock = std::chrono::steady_clock;

// Bytes start 7, 38, 69 and run through all 256 values before repeating, so zero bytes and bytes
// above 127 are covered as well.
std::string payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
  return s;
}

Clock::time_point in30s() { return Clock::now() + 30s; }

TEST(SendNetwork, AddressGetsThePrinterPortWhenItHasNone) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"192.168.1.50", "192.168.1.50:9100"}, {"fe80::1", "[fe80::1]:9100"},
      {"printer.local:9101", "printer.local:9101"}, {"[fe80::1]:9200", "[fe80::1]:9200"},
      {"[fe80::1]", "[fe80::1]:9100"}, {"printer.local:", "printer.local:9100"},
  };
  for (auto& c : cases) EXPECT_EQ(printerAddress(c.in), c.want) << c.in;
}

TEST(SendNetwork, DeliversEveryByteToTheListener) {
  // The largest size, 3 MiB, is meant to take more than one send.
  for (size_t size : {size_t{1}, size_t{5}, size_t{3} << 20}) {
    LoopbackPrinter printer;
    std::string bytes = payload(size);
    SendNetwork(in30s(), printer.address(), bytes);
    EXPECT_EQ(printer.finish(), bytes) << size;
  }
}

TEST(SendNetwork, RefusedPortIsAConnectError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so the system picks a free one and getsockname reads it back for the
  // address.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);  // nothing listens there now
  const std::string addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  try {
    SendNetwork(in30s(), addr, "x");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "connect to printer " + addr + ": connection refused");
  }
}

TEST(SendNetwork, PrinterThatHangsUpOrNeverReadsIsASendError) {
  // A printer closing early must neither kill the process (SIGPIPE) nor count as printed;
  // one that stops reading fails at the write deadline.
  for (auto b : {LoopbackPrinter::Behaviour::HangUp, LoopbackPrinter::Behaviour::NeverRead}) {
    LoopbackPrinter printer(b);
    try {
      // 32 MiB is far more than socket buffers usually hold, so the send cannot finish unread. The
      // 300 ms write limit ends the NeverRead case long before the 30 s deadline.
      SendNetwork(in30s(), printer.address(), payload(size_t{32} << 20), SendTimeouts{5000ms, 300ms});
      FAIL() << "no error";
    } catch (const Error& e) {
      // Only the start of the message is compared, because the reason after it depends on how the
      // printer failed.
      EXPECT_EQ(std::string(e.what()).rfind("send to printer " + printer.address() + ": ", 0), 0u) << e.what();
    }
  }
}

TEST(LastErrorText, CutsAtCharacterBoundaryAndCleansBadBytes) {
  std::string sinhala;
  for (int i = 0; i < 200; ++i) sinhala += "\xE0\xB7\x81";  // 600 bytes
  // The limit is 500 bytes and each character takes 3, so 166 whole characters fit, which makes
  // 498.
  EXPECT_EQ(lastErrorText(sinhala).size(), 498u);
  EXPECT_EQ(lastErrorText("ok"), "ok");
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(lastErrorText("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

// A fake "lp" first on PATH that records its arguments and standard input.
class FakeLp : public ::testing::Test {
 protected:
  // Changes PATH for the whole process, so TearDown has to restore it. The random directory name
  // keeps runs at the same time apart.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tovrel-lp-" + hexLower(randomBytes(6)));
    makeDirs(dir_);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void script(const std::string& body) {
    auto p = dir_ / "lp";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0700);
  }
  std::string file(const char* name) { return readFileIfExists(dir_ / name).value_or("<missing>"); }

  std::filesystem::path dir_;
  std::string oldPath_;
};

TEST_F(FakeLp, RunsLpWithArgumentsAndFeedsTheBytes) {
  // Writes each argument on its own line, so an argument split in two would show up as an extra
  // line.
  script("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir_.string() + "/argv'\ncat > '" +
         dir_.string() + "/stdin'\n");
  struct Case {
    const char* type;
    const char* option;
  } cases[] = {{"escpos", "raw"}, {"pdf", "fit-to-page"}};
  // A queue name with shell syntax stays one plain argument.
  const std::string queue = "Kitchen; touch pwned $(id)";
  for (auto& c : cases) {
    // Larger than a Linux pipe's usual 64 KiB buffer, so the bytes must be fed while the script is
    // reading.
    std::string bytes = payload(100000);
    spool::Print(queue, c.type, bytes);
    EXPECT_EQ(file("argv"), "-d\n" + queue + "\n-t\nTovrel Hotel\n-o\n" + c.option + "\n") << c.type;
    EXPECT_EQ(file("stdin"), bytes) << c.type;
  }
}

TEST_F(FakeLp, FailuresCarryStatusAndTrimmedOutput) {
  // The spaces around the text and the final newline must be gone from the message.
  script("echo '  lp: The printer or class does not exist.  '\nexit 1\n");
  try {
    spool::Print("nowhere", "escpos", "x");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "lp: exit status 1: lp: The printer or class does not exist.");
  }
  // lp leaving without reading a large document: an error, and we are still alive.
  script("echo busy\nexit 3\n");
  // 8 MiB does not fit in the pipe, so writing meets a closed end; the error must still carry the
  // script's own status and output.
  try {
    spool::Print("q", "escpos", payload(size_t{8} << 20));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "lp: exit status 3: busy");
  }
}

TEST(Spool, UnsupportedContentType) {
  try {
    // Needs no fake lp, since the type is refused before any process starts.
    spool::Print("q", "png", "x");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "unsupported content type: png");
    EXPECT_TRUE(e.is(spool::kUnsupportedContentType));
  }
}

}  // namespace
}  // namespace tovrel::printing
