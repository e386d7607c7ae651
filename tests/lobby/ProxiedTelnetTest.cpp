// Telnet behind a trusted proxy: each connection from it must begin with a PROXY header, of either
// version, which names the client that the limit per address and the log count by; one without a
// valid header in time is closed with a log line while others are served. From any other peer a
// PROXY header is only the first line a client types.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/Texts.h"
#include "support/ProxyHeaders.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kProxy = "127.0.0.1";  // where the tests' own connections come from

std::string TextHeader(const std::string& client) {
  return "PROXY TCP4 " + client + " 127.0.0.1 56324 23\r\n";
}

class ProxiedTelnetTest : public testing::Test {
 public:
  static Config Trusting(Config config = ShortTimes()) {
    std::string error;
    config.trustedProxies = {*AddressRange::Parse(kProxy, error)};
    config.mostPerAddress = 1;
    config.proxyHeaderWait = 500ms;
    return config;
  }

 protected:
  explicit ProxiedTelnetTest(Config config = Trusting()) : server_(std::move(config)) {}

  // A client of the proxy, named by `header`.
  Client Proxied(const std::string& header) {
    Client client = server_.Connect();
    client.Send(header);
    return client;
  }

  TestServer server_;
};

}  // namespace

TEST_F(ProxiedTelnetTest, EachProxiedClientIsCountedByTheAddressItsHeaderNames) {
  const struct {
    const char* what;
    std::string first;   // the header of a client that logs in
    std::string second;  // that of a client counted with it, refused
    std::string other;   // and one counted apart, served
    const char* refused;
  } cases[] = {
      {"version 1", TextHeader("192.0.2.7"), TextHeader("192.0.2.7"), TextHeader("192.0.2.8"), "192.0.2.7"},
      {"version 2 over IPv4", BinaryProxyHeaderFor(*IpAddress::Parse("198.51.100.7")),
       BinaryProxyHeaderFor(*IpAddress::Parse("198.51.100.7")),
       BinaryProxyHeaderFor(*IpAddress::Parse("198.51.100.8")), "198.51.100.7"},
      {"version 2 over IPv6, one /64", BinaryProxyHeaderFor(*IpAddress::Parse("2001:db8:1:2::7")),
       BinaryProxyHeaderFor(*IpAddress::Parse("2001:db8:1:2::8")),
       BinaryProxyHeaderFor(*IpAddress::Parse("2001:db8:1:3::7")), "2001:db8:1:2::8"},
  };
  std::vector<Client> held;
  for (const auto& c : cases) {
    held.push_back(Proxied(c.first));
    EXPECT_TRUE(held.back().LogIn()) << c.what;
    Client refused = Proxied(c.second);
    EXPECT_TRUE(refused.WaitForClose()) << c.what;
    EXPECT_EQ(refused.unread(), "") << c.what << ": refused before the login prompt";
    EXPECT_TRUE(server_.WaitForLogCount(std::string("Too many connections from ") + c.refused, 1)) << c.what;
    held.push_back(Proxied(c.other));
    EXPECT_TRUE(held.back().LogIn()) << c.what;
  }
  EXPECT_EQ(server_.CountLog("Too many connections from 127.0.0.1"), 0u)
      << "the proxy's own is never counted";
}

TEST_F(ProxiedTelnetTest, TheBytesAfterTheHeaderAreTheClientsOwn) {
  for (const std::string& header :
       {TextHeader("192.0.2.7"), BinaryProxyHeaderFor(*IpAddress::Parse("::1"))}) {
    Client client = Proxied(header + "tul");
    client.Send("ip\r\n");
    EXPECT_EQ(client.ReadUntil(harness::kWelcome),
              std::string(harness::kLoginPrompt) + "tulip\r\n" + std::string(harness::kWelcome));
  }
}

TEST(ProxiedTelnetOwnTest, AProxysOwnConnectionCountsAsTheProxy) {
  for (const std::string& header : {std::string("PROXY UNKNOWN\r\n"), BinaryProxyHeader(0x20, 0x00, "")}) {
    TestServer server(ProxiedTelnetTest::Trusting());
    Client own = server.Connect();
    own.Send(header);
    EXPECT_TRUE(own.LogIn());
    Client second = server.Connect();
    second.Send(header);
    EXPECT_TRUE(second.WaitForClose());
    EXPECT_TRUE(server.WaitForLogCount("Too many connections from 127.0.0.1", 1));
  }
}

// All connections together, here one descriptor's worth, as the client that a header names counts
// them: past it a proxied client is told so in one line, as one that connects directly is.
TEST(ProxiedTelnetCapTest, PastTheCapAProxiedClientIsToldTheServerIsFull) {
  Config config = ProxiedTelnetTest::Trusting();
  config.mostConnections = 1;
  TestServer server(config);
  Client held = server.Connect();
  held.Send(TextHeader("192.0.2.7"));
  EXPECT_TRUE(held.LogIn());
  Client refused = server.Connect();
  refused.Send(TextHeader("192.0.2.8"));
  EXPECT_TRUE(refused.WaitForClose(2s));
  EXPECT_EQ(refused.unread(), "Server full, try again later\r\n");
  EXPECT_TRUE(server.WaitForLogCount("Server full: refused 192.0.2.8", 1));
}

TEST_F(ProxiedTelnetTest, AConnectionWithoutAValidHeaderIsClosedWithALogLineWhileOthersAreServed) {
  const struct {
    const char* what;
    std::string sent;
    const char* line;
  } cases[] = {
      {"telnet input", "tulip\r\n", "no PROXY header"},
      {"a malformed line", "PROXY TCP4 192.0.2.7 nowhere 1 23\r\n", "PROXY header line malformed"},
      {"an unknown version", BinaryProxyHeader(0x31, 0x11, std::string(12, '\0')),
       "PROXY header of an unknown version or command"},
      {"nothing", "", "PROXY header not in time"},
      {"half a header", "PROXY TCP4 192.0.2.7 ", "PROXY header not in time"},
  };
  int servedClients = 0;
  for (const auto& c : cases) {
    Client waiting = Proxied(c.sent);
    server_.Connect().Close();  // the accept goes on meanwhile
    // A client of its own each time: the last one's place is given back a moment after its close.
    Client served = Proxied(TextHeader("192.0.2." + std::to_string(50 + servedClients++)));
    EXPECT_TRUE(served.LogIn()) << c.what;
    served.Close();
    EXPECT_TRUE(waiting.WaitForClose(2s)) << c.what;
    EXPECT_EQ(waiting.unread(), "") << c.what << ": closed before the login prompt";
    EXPECT_TRUE(
        server_.WaitForLogCount(std::string("Connection from trusted proxy 127.0.0.1 closed: ") + c.line, 1))
        << c.what << "\n"
        << server_.Output();
  }
}

TEST_F(ProxiedTelnetTest, AnotherPeersHeaderIsOnlyItsFirstLineAndItIsCountedAsItself) {
  Client direct = Client::ConnectFrom("127.0.0.2", server_.port());
  direct.ReadUntil(harness::kLoginPrompt);
  direct.Send(TextHeader("192.0.2.7"));
  EXPECT_EQ(direct.ReadUntil(harness::kRefused), TextHeader("192.0.2.7") + std::string(harness::kRefused))
      << "echoed and refused as a login name";
  // The refused connection's place is given back a moment after its close.
  EXPECT_TRUE(direct.WaitForClose());
  std::optional<Client> held;
  for (const auto deadline = Clock::now() + 2s; !held && Clock::now() < deadline;) {
    Client next = Client::ConnectFrom("127.0.0.2", server_.port());
    if (next.ReadUntilFirstOf({harness::kLoginPrompt}, 1s) == 0) held = std::move(next);
  }
  ASSERT_TRUE(held) << "no place for 127.0.0.2 once its refused connection had gone";
  Client again = Client::ConnectFrom("127.0.0.2", server_.port());
  EXPECT_TRUE(again.WaitForClose());
  EXPECT_TRUE(server_.WaitForLogCount("Too many connections from 127.0.0.2", 1));
}

// The server's own wait for a header, as it runs by default.
class ProxiedTelnetStopTest : public ProxiedTelnetTest {
 protected:
  ProxiedTelnetStopTest() : ProxiedTelnetTest(LongHeaderWait()) {}

  static Config LongHeaderWait() {
    Config config = Trusting();
    config.proxyHeaderWait = Config().proxyHeaderWait;
    return config;
  }
};

TEST_F(ProxiedTelnetStopTest, TheStopDoesNotWaitForAHeader) {
  Client waiting = Proxied("");
  std::this_thread::sleep_for(100ms);  // into its wait for the header
  EXPECT_EQ(server_.Stop(1s), 0);
  EXPECT_TRUE(waiting.WaitForClose());
}
