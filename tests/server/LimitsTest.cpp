// The server under exhaustion: started with a low descriptor limit, or left few threads, it
// admits nobody new while it is full, keeps serving who it has, never crashes, and admits again
// once clients leave.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Client.h"
#include "support/ServerProcess.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct StartLimits {
  rlim_t softDescriptors = RLIM_INFINITY;  // RLIM_INFINITY: as the test has them
  rlim_t hardDescriptors = RLIM_INFINITY;
  rlim_t threads = RLIM_INFINITY;  // threads of its own user, which only it has
};

// The uid of the user of its own that a server with a thread limit runs as.
uid_t UserOfItsOwn() { return 0x7ffe0000u + static_cast<uid_t>(getpid() % 0xffff); }

bool CanRunAsAUserOfItsOwn() {
  if (geteuid() != 0) return false;
  const uid_t user = UserOfItsOwn();
  const pid_t child = fork();
  if (child == 0) _exit(setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The server binary started under resource limits, its log going to a file.
class LimitedServer {
 public:
  explicit LimitedServer(StartLimits limits) : port_(ServerProcess::FreePort()) {
    char path[] = "/tmp/clubhouse-limits-XXXXXX";
    const int log = mkostemp(path, O_CLOEXEC);
    EXPECT_GE(log, 0);
    logPath_ = path;
    int console[2];
    EXPECT_EQ(pipe2(console, O_CLOEXEC), 0);
    const std::string program = CLUBHOUSE_BINARY;
    const std::string port = std::to_string(port_);
    const uid_t user = UserOfItsOwn();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(console[0], STDIN_FILENO);
      dup2(log, STDOUT_FILENO);
      if (limits.softDescriptors != RLIM_INFINITY) {
        const rlimit descriptors{limits.softDescriptors, limits.hardDescriptors};
        if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) _exit(126);
      }
      if (limits.threads != RLIM_INFINITY) {
        // A thread limit binds only a user without privileges; this one has no other process.
        const rlimit threads{limits.threads, limits.threads};
        if (setrlimit(RLIMIT_NPROC, &threads) != 0 || setgroups(0, nullptr) != 0 || setgid(user) != 0 ||
            setuid(user) != 0) {
          _exit(126);
        }
      }
      // All its clients come from one address.
      execl(program.c_str(), program.c_str(), "--port", port.c_str(), "--max-per-address", "0",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(console[0]);
    close(log);
    console_ = console[1];
    EXPECT_NE(WaitForLog("Ctrl+c exits server", 0), std::string::npos);
    // The banner comes before the listening socket opens.
    const auto deadline = Clock::now() + 5s;
    while (!ServerProcess::IsListening(port_) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  }

  ~LimitedServer() {
    if (exitStatus_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (console_ >= 0) close(console_);
    unlink(logPath_.c_str());
  }
  LimitedServer(const LimitedServer&) = delete;
  LimitedServer& operator=(const LimitedServer&) = delete;

  int port() const { return port_; }

  std::string Log() const {
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The position behind `text` in the log after `from`; npos (and a failure) if it does not come.
  size_t WaitForLog(const std::string& text, size_t from) const {
    const auto deadline = Clock::now() + 5s;
    for (;;) {
      const std::string log = Log();
      const size_t at = log.find(text, from);
      if (at != std::string::npos) return at + text.size();
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "the server did not log \"" << text << "\"; its log:\n" << log.substr(from);
        return std::string::npos;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  bool IsRunning() {
    if (exitStatus_ >= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  // Stops the server from its console; its exit status, or -1 when it did not end in time.
  int Stop() {
    EXPECT_EQ(write(console_, "0\n", 2), 2);
    const auto deadline = Clock::now() + 10s;
    while (IsRunning() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return exitStatus_;
  }

  // Open descriptors numbered below `limit`: a limit of open files bounds the numbers, and the
  // process may have inherited one far above it.
  int DescriptorsBelow(int limit) const {
    std::error_code error;
    int count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
      if (std::stoi(entry.path().filename().string()) < limit) ++count;
    }
    return count;
  }

  // The soft and hard limit of open files that the server runs with.
  std::string DescriptorLimits() const {
    std::ifstream limits("/proc/" + std::to_string(pid_) + "/limits");
    for (std::string line; std::getline(limits, line);) {
      if (line.rfind("Max open files", 0) == 0) {
        std::istringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
      }
    }
    return "";
  }

 private:
  int port_;
  pid_t pid_ = -1;
  int console_ = -1;
  int exitStatus_ = -1;
  std::string logPath_;
};

// Starts a connection to the server and returns at once, as many clients at the same moment do.
Client ConnectWithoutWaiting(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  EXPECT_TRUE(result == 0 || errno == EINPROGRESS) << std::strerror(errno);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return Client(fd);
}

void Quit(Client& client) {
  client.SendLine("quit");
  client.ReadUntil("Good bye\r\n");
  EXPECT_TRUE(client.WaitForClose());
}

// What a client got before `text` arrived, before the server closed it, or before the deadline.
struct Arrival {
  std::string received;
  bool found = false;
  bool closed = false;
};

Arrival ReadUntilOrClosed(int fd, const std::string& text, std::string& pending,
                          Clock::time_point deadline = Clock::now() + 5s) {
  Arrival arrival;
  while (pending.find(text) == std::string::npos && Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      arrival.closed = true;
      break;
    }
    pending.append(chunk, static_cast<size_t>(n));
  }
  const size_t at = pending.find(text);
  arrival.found = at != std::string::npos;
  const size_t end = arrival.found ? at + text.size() : pending.size();
  arrival.received = pending.substr(0, end);
  pending.erase(0, end);
  return arrival;
}

// Connects and logs in: the lobby client, or nothing when the server turned the client away.
// A client that the server turns away must not first have been welcomed.
std::optional<Client> TryToEnter(int port) {
  Client client = Client::Connect(port);
  std::string pending;
  const Arrival prompt = ReadUntilOrClosed(client.fd(), "works): ", pending);
  if (!prompt.found) {
    EXPECT_TRUE(prompt.closed) << "neither prompted nor turned away: " << prompt.received;
    return std::nullopt;
  }
  client.SendLine("tulip");
  const Arrival lobby = ReadUntilOrClosed(client.fd(), "% ", pending);
  if (!lobby.found) {
    EXPECT_EQ(lobby.received.find("Welcome to the club."), std::string::npos)
        << "welcomed, and then turned away without a word: " << lobby.received;
    EXPECT_TRUE(lobby.closed) << "prompted, then neither let in nor turned away: " << lobby.received;
    return std::nullopt;
  }
  return client;
}

}  // namespace

// The kernel queues only as many connections as the listening socket's backlog allows. A client
// that connects while that queue is full may believe itself connected while the server never
// sees it (so it is with SYN cookies); since a telnet client waits for the server to speak first,
// it would wait for ever.
TEST(LimitsTest, EveryClientOfABurstGetsTheLoginPrompt) {
  // The whole burst comes from one address.
  ServerProcess server({"--port", std::to_string(ServerProcess::FreePort()), "--max-per-address", "0"});
  ASSERT_TRUE(server.WaitForListening());
  constexpr int kBurst = 200;
  std::vector<Client> clients;
  for (int i = 0; i < kBurst; ++i) clients.push_back(ConnectWithoutWaiting(server.port()));
  int prompted = 0;
  const auto deadline = Clock::now() + 10s;
  for (Client& client : clients) {
    std::string received;
    if (ReadUntilOrClosed(client.fd(), "works): ", received, deadline).found) ++prompted;
  }
  EXPECT_EQ(prompted, kBurst) << "clients of a burst that never got the login prompt";
  EXPECT_TRUE(server.IsRunning());
}

TEST(LimitsTest, OutOfDescriptorsItAdmitsNobodyNewAndAdmitsAgainWhenUsersLeave) {
  constexpr int kHardLimit = 64;
  LimitedServer server({.softDescriptors = 32, .hardDescriptors = kHardLimit});
  // It raised its soft limit to the hard one at start.
  EXPECT_EQ(server.DescriptorLimits(), "64 64");
  {
    // A first user, so that whatever the server opens once on its first login is open already.
    Client first = Client::Connect(server.port());
    first.LogIn();
    Quit(first);
  }
  // Every user holds one descriptor: this many fill the server, more than its soft limit at start
  // would have let in. (A log line may hold a descriptor for a moment: the fewest of a few looks.)
  int open = kHardLimit;
  for (int look = 0; look < 10; ++look) {
    open = std::min(open, server.DescriptorsBelow(kHardLimit));
    std::this_thread::sleep_for(30ms);
  }
  const int room = kHardLimit - open;
  std::vector<Client> users;
  for (int i = 0; i < room; ++i) {
    users.push_back(Client::Connect(server.port()));
    users.back().LogIn();
  }

  // Full: the next clients are left waiting, unanswered, while the server tries again.
  size_t mark = server.Log().size();
  std::vector<Client> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(Client::Connect(server.port()));
  server.WaitForLog("\nAccept\n", mark);
  for (Client& client : waiting) EXPECT_EQ(client.ReadAvailable(100ms), "");
  // Those it has are served as before.
  users[0].SendLine("still here");
  users[1].ReadUntil("still here\r\n");

  // Two leave: the first two waiting clients are let in, in the order they came; the third waits.
  Quit(users[0]);
  Quit(users[1]);
  waiting[0].LogIn();
  waiting[1].LogIn();
  mark = server.Log().size();
  server.WaitForLog("\nAccept\n", mark);
  EXPECT_EQ(waiting[2].ReadAvailable(100ms), "");
  Quit(users[2]);
  waiting[2].LogIn();

  EXPECT_TRUE(server.IsRunning());
  users.clear();
  waiting.clear();
  Client last = Client::Connect(server.port());
  last.LogIn();
  Quit(last);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(LimitsTest, OutOfThreadsItAdmitsNobodyNewAndAdmitsAgainWhenUsersLeave) {
  if (!CanRunAsAUserOfItsOwn()) {
    GTEST_SKIP() << "a thread limit binds only a server run as a user of its own; starting one needs root";
  }
  // Six threads: the main thread, the console reader and the one waiting for the next client
  // leave room for very few users (fewer under a sanitizer that runs a thread of its own).
  LimitedServer server({.threads = 6});
  std::vector<Client> users;
  // Lets users in until one is turned away; false when ten got in.
  auto fillUp = [&] {
    while (users.size() < 10) {
      auto user = TryToEnter(server.port());
      if (!user) return true;
      users.push_back(std::move(*user));
    }
    return false;
  };
  ASSERT_TRUE(fillUp()) << "ten users were let in with room for six threads";
  // An admission thread that has just handed its user over still counts until it has ended, so
  // the first refusal may come a moment early: once those threads are gone, fill up again.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(fillUp()) << "ten users were let in with room for six threads";
  ASSERT_FALSE(users.empty());
  // Full: whoever comes now is turned away, and those it has are served as before.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(TryToEnter(server.port()).has_value());
  if (users.size() >= 2) {
    users[0].SendLine("still here");
    users[1].ReadUntil("still here\r\n");
  }
  EXPECT_TRUE(server.IsRunning());

  // A user leaves; a new client gets in once that user's thread is gone.
  Quit(users.back());
  users.pop_back();
  std::optional<Client> newcomer;
  for (const auto deadline = Clock::now() + 5s; !newcomer && Clock::now() < deadline;) {
    newcomer = TryToEnter(server.port());
  }
  EXPECT_TRUE(newcomer.has_value()) << "nobody was let in after a user left";
  EXPECT_TRUE(server.IsRunning());
  // Everybody leaves first: the end of the process may want a thread too (a leak check).
  if (newcomer) Quit(*newcomer);
  for (Client& user : users) Quit(user);
  EXPECT_EQ(server.Stop(), 0);
}
