// The packet codec on a table of hostile packets, and the responder and the
// browser against each other inside a private network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <net/if.h>
#include <thread>

#include "lan/mdns/browser.h"
#include "lan/mdns/packet.h"
#include "lan/mdns/responder.h"
#include "lan/mdns/socket.h"
#include "support/netns.h"

TOVREL_ENTER_TEST_NETNS();

namespace tovrel::lan::mdns {
namespace {

using namespace std::chrono_literals;

// Takes ints so that byte values above 127, such as 0xC0, can be listed without a narrowing error;
// the cast keeps the low eight bits of each.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}
// A header with the given counts.
std::string header(int qd, int an, int ns = 0, int ar = 0, int flags = 0x8400) {
  // Each count goes into the low byte of its field, so a count must stay below 256. The result is
  // exactly 12 bytes, which is why the pointers in the tests below use offset 12 for the first
  // name after the header.
  return bytes({0, 0, flags >> 8, flags & 0xFF, 0, qd, 0, an, 0, ns, 0, ar});
}

TEST(MdnsPacket, RoundTripKeepsEveryRecord) {
  // The instance holds a dot and a single backslash, the two characters that escapeLabel must
  // protect for the name to survive the trip as one label.
  ServiceInfo info{.instance = "Tovrel.Hotel \\ Main", .type = "_tovrel._tcp", .host = "frontdesk", .port = 8787,
                   .txt = {"v=1", "path=/", "id=abc"}};
  Message m = announcement(info, {1, {"10.0.0.5", "192.168.1.9"}}, 120);
  Message back = decode(encode(m));
  ASSERT_EQ(back.answers.size(), 1u);
  EXPECT_EQ(back.answers[0].type, kTypePTR);
  EXPECT_EQ(back.answers[0].target, "Tovrel\\.Hotel \\\\ Main._tovrel._tcp.local.");
  // One SRV, one TXT and one A record for each of the two addresses, in the order announcement()
  // adds them.
  ASSERT_EQ(back.additional.size(), 4u);
  EXPECT_EQ(back.additional[0].port, 8787);
  EXPECT_EQ(back.additional[0].target, "frontdesk.local.");
  EXPECT_TRUE(back.additional[0].cacheFlush);
  EXPECT_EQ(back.additional[1].txt, (std::vector<std::string>{"v=1", "path=/", "id=abc"}));
  EXPECT_EQ(back.additional[2].ipv4, "10.0.0.5");
  EXPECT_EQ(back.additional[3].ipv4, "192.168.1.9");
  EXPECT_EQ(back.additional[3].ttl, 120u);
  EXPECT_TRUE(back.isResponse());
}

TEST(MdnsPacket, CompressedNamesPointingBackAreRead) {
  // Question "a.local" then an answer whose name points to it (offset 12).
  std::string p = header(1, 1) + bytes({1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 1, 0, 1}) +
                  bytes({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 1, 2, 3});
  // The question takes 13 bytes (9 for the name, 4 for type and class), so the answer starts at
  // offset 25 and its pointer to 12 leads backwards, as name() demands.
  Message m = decode(p);
  EXPECT_EQ(m.questions[0].name, "a.local.");
  EXPECT_EQ(m.answers[0].name, "a.local.");
  EXPECT_EQ(m.answers[0].ipv4, "10.1.2.3");
}

TEST(MdnsPacket, MalformedPacketsAreRefused) {
  std::string longName;
  // Each round adds 64 bytes, so the running length reaches 256 at the fourth label and the name
  // is refused there.
  for (int i = 0; i < 5; ++i) longName += bytes({63}) + std::string(63, 'x');  // 320 bytes
  struct Case {
    const char* what;
    std::string packet;
  } cases[] = {
      {"empty", ""},
      {"header cut short", bytes({0, 0, 0x84, 0})},
      {"question count with no question", header(1, 0)},
      {"name cut inside a label", header(1, 0) + bytes({5, 'a', 'b'})},
      {"name without its end", header(1, 0) + bytes({1, 'a'})},
      {"question without type and class", header(1, 0) + bytes({1, 'a', 0, 0})},
      {"pointer to itself", header(1, 0) + bytes({0xC0, 12, 0, 1, 0, 1})},
      {"loop of two pointers", header(1, 0) + bytes({1, 'a', 0xC0, 14, 0xC0, 12, 0, 1, 0, 1})},
      {"pointer forward", header(1, 0) + bytes({0xC0, 20, 0, 1, 0, 1, 0, 0, 1, 'a', 0})},
      {"pointer past the end", header(1, 0) + bytes({0xC0, 0xFF, 0, 1, 0, 1})},
      {"pointer cut in half", header(1, 0) + bytes({0xC0})},
      {"reserved label type", header(1, 0) + bytes({0x40, 'a', 0, 0, 1, 0, 1})},
      {"name over 255 bytes", header(1, 0) + longName + bytes({0, 0, 1, 0, 1})},
      {"record count over the cap", header(0, 200) + std::string(200 * 11, '\0')},
      {"record count larger than the packet", header(0, 100) + bytes({0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0})},
      {"record data past the end", header(0, 1) + bytes({0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 9, 1, 2})},
      {"A record of 3 bytes", header(0, 1) + bytes({0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3})},
      {"SRV too short", header(0, 1) + bytes({0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0})},
      {"TXT string past its record",
       header(0, 1) + bytes({0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'a', 0, 0, 0, 0, 0, 0})},
      {"PTR name past its record",
       header(0, 1) + bytes({0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 3, 'a', 'b', 'c', 0})},
  };
  // The padding in some packets decides which check is reached. In the TXT case the zeros after
  // the record supply enough bytes for a 5-byte string, so only the comparison with the record's
  // end refuses it. The PTR name is likewise read whole, five bytes where the record declares two,
  // and refused afterwards.
  for (const auto& c : cases) EXPECT_THROW(decode(c.packet), ParseError) << c.what;
}

TEST(MdnsPacket, NamesThatCannotBeSentAreRefused) {
  Message m;
  m.questions.push_back({.name = std::string(64, 'a') + ".local.", .type = kTypeA});
  EXPECT_THROW(encode(m), ParseError);
  // Two dots in a row make splitName return an empty label, which putName refuses because a zero
  // length byte would end the name early.
  m.questions[0].name = "a..local.";
  EXPECT_THROW(encode(m), ParseError);
}

struct NetnsFixture : ::testing::Test {
  void SetUp() override {
    REQUIRE_TEST_NETNS();
    testing::addDummy("mdt0", {"10.77.0.1/24"});
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp was skipped or failed, so the namespace is checked
    // again before a link is deleted.
    if (::tovrel::testing::netnsProblem().empty()) (void)std::system("ip link del mdt0 >/dev/null 2>&1");
  }
};

TEST_F(NetnsFixture, BrowserFindsTheResponderAndItsGoodbyeIsSent) {
  unsigned idx = ::if_nametoindex("mdt0");
  ASSERT_NE(idx, 0u);
  ServiceInfo info{.instance = "Tovrel Hotel", .type = "_tovrel._tcp", .host = "desk", .port = 8787,
                   .txt = {"v=1", "path=/", "id=one", "id=two"}, .interfaces = {{idx, {"10.77.0.1"}}}};
  // Opened before the responder so that it is already in the group when the goodbye goes out. It
  // also queues the earlier announcements, which the last loop has to read past.
  McastSocket watcher(kPort, {idx});
  auto responder = std::make_unique<Responder>(info);
  auto found = browse({.type = "_tovrel._tcp", .timeout = 1500ms});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].instance, "Tovrel Hotel");
  EXPECT_EQ(found[0].host, "desk.local.");
  EXPECT_EQ(found[0].port, 8787);
  EXPECT_EQ(found[0].ipv4, std::vector<std::string>{"10.77.0.1"});
  EXPECT_EQ(found[0].txt.back(), "id=two");

  // A one-shot question from another port is answered to that port. (Sent to
  // the group: a datagram sent to port 5353 itself would go to just one of the
  // sockets sharing the port, here perhaps the watcher.)
  McastSocket asker(0, {});
  Message q;
  // A nonzero ID, because a reply that did not echo it would carry the default 0.
  q.id = 77;
  q.questions.push_back({.name = "_tovrel._tcp.local.", .type = kTypePTR});
  ASSERT_TRUE(asker.sendGroup(idx, encode(q)));
  bool answered = false;
  for (auto until = std::chrono::steady_clock::now() + 2s; !answered && std::chrono::steady_clock::now() < until;) {
    if (auto pk = asker.receive(100ms)) {
      Message r = decode(pk->data);
      // The ID and the single question show that the reply took the one-shot path in
      // Responder::State::run, since a group reply carries neither.
      answered = r.isResponse() && r.id == 77 && r.questions.size() == 1 && !r.answers.empty();
    }
  }
  EXPECT_TRUE(answered);

  // Stop joins the thread, so the goodbye has been handed to the socket by the time it returns and
  // the loop below only has to drain the queue.
  responder->Stop();
  bool goodbye = false;
  for (auto until = std::chrono::steady_clock::now() + 2s; !goodbye && std::chrono::steady_clock::now() < until;) {
    if (auto pk = watcher.receive(100ms)) {
      try {
        Message r = decode(pk->data);
        // Only the TTL tells a goodbye from the announcements queued before it, which carry 120.
        goodbye = r.isResponse() && !r.answers.empty() && r.answers[0].ttl == 0;
      } catch (const ParseError&) {
      }
    }
  }
  EXPECT_TRUE(goodbye);
}

}  // namespace
}  // namespace tovrel::lan::mdns
