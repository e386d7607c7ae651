// The server process end to end: the banner, stopping from the console or by its end, a port
// that is already taken, running without a console until SIGTERM or SIGINT, and what fails the
// test on the harness's side: a sanitizer report, a server that ended unseen or stopped badly.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "harness/Network.h"
#include "support/ServerProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBannerEnd = "Ctrl+c exits server";
const std::string kLoginPrompt = "Enter your login name (only \"tulip\" works): ";

// Checks every line of the banner for a server on `port`, whose port line is `portLine`, and
// returns what the server wrote after the banner's last line (which has no line end).
std::string AfterBanner(const std::string& output, const std::string& portLine, int port) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (int i = 0; i < 9; ++i) {
    const size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the banner is cut short:\n" << output;
      return output;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_FALSE(lines[0].empty()) << "title line";
  EXPECT_FALSE(lines[1].empty()) << "contact line";
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Demonstrates an object oriented server that can handle");
  EXPECT_EQ(lines[4], "any number of chess games with 2 players and any number of");
  EXPECT_EQ(lines[5], "watchers per game.");
  EXPECT_EQ(lines[6], "");
  const std::string example = "telnet localhost " + std::to_string(port);
  const size_t at = lines[7].find(example);
  EXPECT_NE(at, std::string::npos) << "usage line: " << lines[7];
  if (at != std::string::npos && at + example.size() < lines[7].size()) {
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(lines[7][at + example.size()])))
        << "usage line names another port: " << lines[7];
  }
  EXPECT_EQ(lines[8], portLine);
  const std::string rest = output.substr(start);
  EXPECT_EQ(rest.substr(0, std::string(kBannerEnd).size()), kBannerEnd);
  return rest.substr(std::min(rest.size(), std::string(kBannerEnd).size()));
}

std::string AfterBanner(ServerProcess& server) {
  return AfterBanner(server.Output(), "Server uses port " + std::to_string(server.port()) + ".",
                     server.port());
}

// Waits until a connect to `port` is refused; false when it is still accepted at the deadline.
bool WaitUntilRefused(int port) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Client::TryConnect(port)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A server that answers a new client with the login prompt.
void ExpectServing(const ServerProcess& server) {
  Client client = server.Connect();
  EXPECT_EQ(client.ReadUntil(kLoginPrompt), kLoginPrompt);
}

// A port that a socket of the test listens on, on every interface, for as long as it lives.
struct TakenPort {
  TakenPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  ~TakenPort() { close(fd); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
};

}  // namespace

TEST(ServerTest, BannerNamesThePortAndEndsWithoutLineEnd) {
  ServerProcess server;
  EXPECT_EQ(AfterBanner(server), "");
  server.Console("0\n");
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(AfterBanner(server), "") << "a stop writes nothing";
}

TEST(ServerTest, BannerOfTheDefaultPortNamesTelnetsPort) {
  // Port 23 may be taken or need privileges: then "Bind" follows the banner, and "Close" the stop.
  ServerProcess server(std::vector<std::string>{});
  server.WaitForOutput(kBannerEnd);
  server.Console("0\n");
  const int status = server.WaitForExit();
  const std::string rest = AfterBanner(server.Output(), "Server uses port 23 (telnet default).", 23);
  if (rest.empty()) {
    EXPECT_EQ(status, 0);
  } else {
    EXPECT_EQ(rest, "Bind\nClose\n");
  }
}

TEST(ServerTest, BlankConsoleLinesDoNotStopTheServer) {
  ServerProcess server;
  server.Console("\n");
  server.Console("   \n\t \n\n");
  EXPECT_EQ(server.WaitForExit(500ms), -1) << "blank lines stopped the server";
  ExpectServing(server);
  server.Console("x\n");
  EXPECT_EQ(server.WaitForExit(), 0);
}

class ConsoleStopTest : public testing::TestWithParam<const char*> {};

TEST_P(ConsoleStopTest, NonBlankLineStopsTheServer) {
  ServerProcess server;
  server.Console(GetParam());
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(AfterBanner(server), "");
  EXPECT_FALSE(Client::TryConnect(server.port())) << "still listening after the stop";
}

INSTANTIATE_TEST_SUITE_P(Lines, ConsoleStopTest,
                         testing::Values("0\n", "7\n", "-3\n", "2147483647\n", "q\n", "x\n", "stop\n",
                                         "  42  \n", "\n\n\t5\n", "5x\n", "%n\n"));

TEST(ServerTest, EndOfConsoleClosesTheListeningSocketAndStops) {
  ServerProcess server;
  ExpectServing(server);
  server.CloseConsole();
  EXPECT_TRUE(WaitUntilRefused(server.port()));
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerTest, ConsoleAtItsEndFromTheStartStopsRightAway) {
  ServerProcess server({"--port", std::to_string(harness::FreePort())});
  server.CloseConsole();
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(AfterBanner(server), "");
}

TEST(ServerTest, TakenPortGivesBindThenCloseAtTheStop) {
  const TakenPort taken;
  ServerProcess server({"--port", std::to_string(taken.port)});
  server.WaitForOutput(std::string(kBannerEnd) + "Bind\n");
  EXPECT_EQ(server.WaitForExit(300ms), -1) << "the server must idle until the operator stops it";
  EXPECT_EQ(AfterBanner(server), "Bind\n");
  server.Console("0\n");
  EXPECT_EQ(server.WaitForExit(), 1);
  EXPECT_EQ(AfterBanner(server), "Bind\nClose\n");
}

TEST(ServerTest, TakenPortEndsAServiceAtOnceWithStatusOne) {
  const TakenPort taken;
  ServerProcess server({"--port", std::to_string(taken.port), "--no-console"});
  EXPECT_EQ(server.WaitForExit(), 1) << "a service manager must see the failure";
  EXPECT_EQ(AfterBanner(server), "Bind\n");
}

class SignalStopTest : public testing::TestWithParam<int> {};

TEST_P(SignalStopTest, WithoutConsoleOnlyTheSignalStopsTheServer) {
  ServerProcess server({"--port", std::to_string(harness::FreePort()), "--no-console"});
  server.WaitForOutput(kBannerEnd);
  ASSERT_TRUE(server.WaitForListening());
  server.Console("0\n");
  server.CloseConsole();
  EXPECT_EQ(server.WaitForExit(500ms), -1) << "the console was read";
  ExpectServing(server);
  server.WaitForOutput("ReadHeaderLine\n");
  const std::string before = AfterBanner(server);
  EXPECT_EQ(before, "Connection accepted\nReadHeaderLine\n");

  ASSERT_EQ(kill(server.pid(), GetParam()), 0);
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(AfterBanner(server), before) << "a signal stop writes what a console stop writes: nothing";
  EXPECT_FALSE(Client::TryConnect(server.port()));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalStopTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& test) {
                           return std::string(test.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(ServerTest, ConsoleStopAndSignalStopWriteTheSameOutput) {
  ServerProcess console;
  ServerProcess signalled({"--port", std::to_string(harness::FreePort()), "--no-console"});
  signalled.WaitForOutput(kBannerEnd);
  ASSERT_TRUE(signalled.WaitForListening());
  for (ServerProcess* server : {&console, &signalled}) {
    server->ConnectAndLogIn().Close();
    server->WaitForOutput("TalkProc end\n");
  }
  console.Console("q\n");
  ASSERT_EQ(kill(signalled.pid(), SIGTERM), 0);
  EXPECT_EQ(console.WaitForExit(), 0);
  EXPECT_EQ(signalled.WaitForExit(), 0);
  EXPECT_EQ(AfterBanner(console), AfterBanner(signalled));
}

// The server echoes an unknown argument on standard error, which stands in here for a report that
// a sanitizer writes there while the server runs.
TEST(ServerTest, ErrorsAreKeptApartFromTheOutput) {
  ServerProcess server({"--bogus"});
  EXPECT_EQ(server.WaitForExit(), 2);
  EXPECT_EQ(server.Output(), "");
  EXPECT_EQ(server.Errors(), "clubhouse: unknown argument: --bogus (try --help)\n");
}

TEST(ServerTest, SanitizerReportOnStandardErrorFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        ServerProcess server({"==1==ERROR: AddressSanitizer"});
        server.WaitForExit();
      },
      "the server reported faults on standard error");
  EXPECT_NONFATAL_FAILURE(
      {
        ServerProcess server({"x.cpp:1:2: runtime error: overflow"});
        server.WaitForExit();
      },
      "runtime error: overflow");
}

// A server that dies while no client is looking, or that does not stop cleanly at the end of the
// test, fails the test in every build, not only where a sanitizer would have spoken.
TEST(ServerTest, ServerThatEndsUnseenOrStopsBadlyFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        ServerProcess server;
        // Killed outright, as a crash ends it, but with no sanitizer's report in any build.
        ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
        // Waits for the end without taking the exit status, which the test would then have seen.
        siginfo_t ended{};
        waitid(P_PID, static_cast<id_t>(server.pid()), &ended, WEXITED | WNOWAIT);
      },
      "the server ended during the test, unseen, with status 137");
  // A server whose port is taken stops with status 1 when its operator stops it.
  const TakenPort taken;
  EXPECT_NONFATAL_FAILURE(
      {
        ServerProcess server({"--port", std::to_string(taken.port)});
        server.WaitForOutput("Bind\n");
      },
      "the server did not stop cleanly");
}
