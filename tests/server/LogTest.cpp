// The log while nobody reads the server's standard output: the server goes on serving, stops
// as asked within a second, and once its output is read again it says how many lines it dropped
// where it dropped them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/Client.h"
#include "support/ServerProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPendingGames = 40;
constexpr int kLookUps = 250;  // each logs kPendingGames + 1 lines: together more than the queue holds

// This environment, but that ThreadSanitizer does not pause for a second before the process
// exits, as it does by default: the stop is timed.
std::vector<std::string> EnvironmentWithoutExitPause() {
  std::vector<std::string> environment;
  std::string sanitizer = "TSAN_OPTIONS=";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.starts_with(sanitizer)) {
      sanitizer = entry + ":";
    } else {
      environment.push_back(entry);
    }
  }
  environment.push_back(sanitizer + "atexit_sleep_ms=0");
  return environment;
}

// The strings as a null-terminated array for exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The server with its standard output in a pipe of one page, which the test reads only when it
// says so.
class UnreadOutputServer {
 public:
  explicit UnreadOutputServer(bool console) : port_(harness::FreePort()) {
    int input[2];
    int output[2];
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    EXPECT_GT(fcntl(output[1], F_SETPIPE_SZ, 4096), 0);
    std::vector<std::string> arguments = {CLUBHOUSE_BINARY, "--port", std::to_string(port_),
                                          "--max-per-address", "0"};
    if (!console) arguments.push_back("--no-console");
    std::vector<std::string> environment = EnvironmentWithoutExitPause();
    const auto argv = Pointers(arguments);
    const auto envp = Pointers(environment);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    console_ = input[1];
    output_ = output[0];
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    const auto deadline = Clock::now() + 5s;
    while (!harness::IsListening(port_) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  }

  ~UnreadOutputServer() {
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(console_);
    close(output_);
  }
  UnreadOutputServer(const UnreadOutputServer&) = delete;
  UnreadOutputServer& operator=(const UnreadOutputServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void Console(const std::string& text) {
    EXPECT_EQ(write(console_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads what the pipe holds now.
  std::string Read() {
    char chunk[65536];
    for (ssize_t n; (n = read(output_, chunk, sizeof chunk)) > 0;)
      read_.append(chunk, static_cast<size_t>(n));
    return read_;
  }

  // Reads until the output holds `text` `count` times; false when it does not within 5 s.
  bool ReadUntil(const std::string& text, size_t count) {
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
      if (Occurrences(Read(), text) >= count) return true;
      pollfd entry{output_, POLLIN, 0};
      poll(&entry, 1, 10);
    }
    return false;
  }

  // Whether the pipe is full to the last line: nobody reads it and the server can write no more.
  bool IsOutputFull() const {
    int held = 0;
    return ioctl(output_, FIONREAD, &held) == 0 && held > 4096 - 64;
  }

  // The exit status once the server has ended, or -1 when it has not within `limit`.
  int WaitForExit(std::chrono::milliseconds limit) {
    for (const auto deadline = Clock::now() + limit; status_ < 0;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (Clock::now() > deadline) {
        break;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return status_;
  }

  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
      ++count;
    return count;
  }

 private:
  int port_;
  pid_t pid_ = -1;
  int console_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string read_;
};

// The log of the pending games: the creators, who must stay.
struct PendingGames {
  std::vector<Client> creators;
  int lookUps = 0;  // look-ups of a game that listed them all
};

// Creates kPendingGames games while the output is read, so that each look-up of a game logs
// many lines; then stops reading and has `looker` look a game up until the output is full, and
// kLookUps times more. Every look-up must be answered as ever.
PendingGames FillTheLogWhileNobodyReads(UnreadOutputServer& server, Client& looker) {
  PendingGames games;
  for (int i = 0; i < kPendingGames; ++i) {
    games.creators.push_back(Client::Connect(server.port()));
    games.creators.back().LogIn();
    games.creators.back().SendLine("create chess g" + std::to_string(i));
    games.creators.back().ReadUntil("You must now wait till someone joins your game\r\n");
    EXPECT_TRUE(server.ReadUntil("TalkProc end\n", static_cast<size_t>(i) + 1));
  }
  server.ReadUntil("TalkProc start\n", kPendingGames + 1);  // the looker's
  auto lookUp = [&] {
    if (looker.Say("join nothing").find("No game found") == std::string::npos) {
      ADD_FAILURE() << "look-up " << games.lookUps << " was not answered";
      return false;
    }
    ++games.lookUps;
    return true;
  };
  for (const auto deadline = Clock::now() + 10s; !server.IsOutputFull();) {
    if (!lookUp() || Clock::now() > deadline) {
      ADD_FAILURE() << "the output did not fill";
      return games;
    }
  }
  for (int i = 0; i < kLookUps && lookUp(); ++i) {
  }
  return games;
}

class BlockedOutputStopTest : public testing::TestWithParam<bool> {};

}  // namespace

TEST_P(BlockedOutputStopTest, ServerServesAndStopsWithinASecond) {
  const bool console = GetParam();
  UnreadOutputServer server(console);
  Client looker = Client::Connect(server.port());
  looker.LogIn();
  const PendingGames games = FillTheLogWhileNobodyReads(server, looker);
  Client newcomer = Client::Connect(server.port());
  newcomer.LogIn();
  EXPECT_EQ(newcomer.Say("hello"), "hello\r\n% ");

  const auto asked = Clock::now();
  if (console) {
    server.Console("0\n");
  } else {
    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
  }
  EXPECT_EQ(server.WaitForExit(5s), 0);
  EXPECT_LT(Clock::now() - asked, 1s) << "the stop waited for the log";
}

INSTANTIATE_TEST_SUITE_P(Stops, BlockedOutputStopTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& test) {
                           return std::string(test.param ? "FromTheConsole" : "BySigterm");
                         });

TEST(BlockedOutputTest, DroppedLinesAreCountedWhereTheyWereDropped) {
  UnreadOutputServer server(true);
  Client looker = Client::Connect(server.port());
  looker.LogIn();
  const PendingGames games = FillTheLogWhileNobodyReads(server, looker);
  ASSERT_TRUE(server.ReadUntil(" log lines dropped\n", 1)) << "nothing was dropped";
  looker.SendLine("quit");
  ASSERT_TRUE(server.ReadUntil("TalkProc end\n", kPendingGames + 1));

  // The look-ups' lines, in order, with each run of dropped lines in between standing as one
  // line that counts them.
  std::string log = server.Read();
  log.erase(0, log.find("Find pending game\n"));
  std::vector<std::string> expected;
  for (int i = 0; i < games.lookUps; ++i) {
    expected.push_back("Find pending game");
    for (int game = 0; game < kPendingGames; ++game) expected.push_back("g" + std::to_string(game));
  }
  expected.push_back("TalkProc end");
  size_t next = 0;
  int notices = 0;
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end - start);
    size_t dropped = 0;
    if (std::sscanf(line.c_str(), "%zu log lines dropped", &dropped) == 1) {
      ++notices;
      next += dropped;
      continue;
    }
    ASSERT_LT(next, expected.size()) << "a line more than was logged: " << line;
    ASSERT_EQ(line, expected[next]) << "line " << next << " of the look-ups";
    ++next;
  }
  EXPECT_EQ(next, expected.size()) << "lines lost without a count";
  EXPECT_GE(notices, 1);
}
