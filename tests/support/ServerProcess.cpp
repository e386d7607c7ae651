#include "support/ServerProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kBannerEnd = "Ctrl+c exits server";

}  // namespace

ServerProcess::ServerProcess() {
  port_ = FreePort();
  Start({"--port", std::to_string(port_)});
  WaitForOutput(kBannerEnd);
  // The banner comes before the listening socket; a test may connect as soon as this returns.
  WaitForListening();
}

ServerProcess::ServerProcess(std::vector<std::string> arguments) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--port") port_ = std::atoi(arguments[i + 1].c_str());
  }
  Start(std::move(arguments));
}

void ServerProcess::Start(std::vector<std::string> arguments) {
  int console[2];
  int output[2];
  int errors[2];
  EXPECT_EQ(pipe2(console, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errors, O_CLOEXEC), 0);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(console[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    std::vector<char*> argv;
    std::string program = CLUBHOUSE_BINARY;
    argv.push_back(program.data());
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(console[0]);
  close(output[1]);
  close(errors[1]);
  consoleFd_ = console[1];
  outputFd_ = output[0];
  errorFd_ = errors[0];
  // Non-blocking, so that Output() can take what is in the pipe without waiting for the reader.
  fcntl(outputFd_, F_SETFL, fcntl(outputFd_, F_GETFL) | O_NONBLOCK);
  fcntl(errorFd_, F_SETFL, fcntl(errorFd_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { ReadOutput(); });
}

ServerProcess::~ServerProcess() {
  if (IsRunning()) {
    // A stop as the operator's, so that a sanitizer's checks at the exit (leaks) run too; a
    // server that does not stop in time is killed.
    kill(pid_, SIGTERM);
    if (WaitForExit(std::chrono::seconds(3)) < 0) {
      kill(pid_, SIGKILL);
      WaitForExit();
    }
  }
  if (consoleFd_ >= 0) close(consoleFd_);
  // The reader ends when both pipes are at their end, so errors_ then holds all the server wrote.
  if (reader_.joinable()) reader_.join();
  CheckErrors();
  close(outputFd_);
  close(errorFd_);
}

void ServerProcess::ReadOutput() {
  pollfd entries[2] = {{outputFd_, POLLIN, 0}, {errorFd_, POLLIN, 0}};
  std::string* buffers[2] = {&output_, &errors_};
  int open = 2;
  while (open > 0) {
    if (poll(entries, 2, -1) < 0 && errno != EINTR) return;
    std::lock_guard lock(outputLock_);
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      if (!DrainPipe(entries[i].fd, *buffers[i])) {
        entries[i].fd = -1;  // poll skips it from now on; the destructor closes it
        --open;
      }
    }
  }
}

bool ServerProcess::DrainPipe(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // the server's end is closed
  }
}

Client ServerProcess::ConnectAndLogIn() const {
  Client client = Connect();
  client.LogIn();
  return client;
}

void ServerProcess::Console(const std::string& text) {
  EXPECT_EQ(write(consoleFd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void ServerProcess::CloseConsole() {
  close(consoleFd_);
  consoleFd_ = -1;
}

std::string ServerProcess::Output() {
  std::lock_guard lock(outputLock_);
  // Every read of the pipe happens under the lock, so what the server wrote before this call is
  // either read here or already in output_.
  DrainPipe(outputFd_, output_);
  return output_;
}

std::string ServerProcess::Errors() {
  std::lock_guard lock(outputLock_);
  DrainPipe(errorFd_, errors_);
  return errors_;
}

void ServerProcess::CheckErrors() {
  if (errorsChecked_) return;
  const std::string errors = Errors();
  // The marks of AddressSanitizer, LeakSanitizer and ThreadSanitizer reports, and of
  // UndefinedBehaviorSanitizer's.
  if (errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos) {
    errorsChecked_ = true;
    ADD_FAILURE() << "the server reported faults on standard error:\n" << errors;
  }
}

size_t ServerProcess::WaitForOutput(const std::string& text, size_t from, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const std::string now = Output();
    const size_t at = now.find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "server did not write \"" << text << "\"; its output:\n" << now;
      return std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> ServerProcess::LogLines() {
  std::string log = Output();
  const size_t end = log.find(kBannerEnd);
  log = end == std::string::npos ? std::string() : log.substr(end + std::string(kBannerEnd).size());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = log.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(log.substr(start, at - start));
  }
  return lines;
}

size_t ServerProcess::CountLog(const std::string& line) {
  const auto lines = LogLines();
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

bool ServerProcess::WaitForLogCount(const std::string& line, size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (CountLog(line) < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (exitStatus_ >= 0) return exitStatus_;
  const auto deadline = Clock::now() + limit;
  for (;;) {  // looks at least once, so that a limit of 0 still finds a process that has ended
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The process is gone, so all it wrote to standard error is in the pipe now.
      CheckErrors();
      return exitStatus_;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ServerProcess::IsRunning() { return exitStatus_ < 0 && WaitForExit(std::chrono::milliseconds(0)) < 0; }

int ServerProcess::OpenDescriptors() const {
  const std::string path = "/proc/" + std::to_string(pid_) + "/fd";
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

bool ServerProcess::WaitForListening(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (IsListening(port_)) return true;
    // A failure text right after the banner means it never will.
    const std::string output = Output();
    const size_t end = output.find(kBannerEnd);
    if (end != std::string::npos && end + std::string(kBannerEnd).size() < output.size()) {
      const std::string next = output.substr(end + std::string(kBannerEnd).size());
      if (next.starts_with("Create\n") || next.starts_with("Bind\n") || next.starts_with("Listen\n"))
        return false;
    }
    if (!IsRunning() || Clock::now() > deadline) {
      ADD_FAILURE() << "server does not listen on " << port_ << "; its output:\n" << output;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool ServerProcess::IsListening(int port) {
  // The kernel's table of IPv4 TCP sockets: "sl local_address rem_address st ...", with the
  // local port in hex after the colon and state 0A for a listening socket.
  FILE* table = std::fopen("/proc/net/tcp", "r");
  if (table == nullptr) return false;
  char line[512];
  bool listening = false;
  while (!listening && std::fgets(line, sizeof line, table) != nullptr) {
    unsigned localPort = 0;
    unsigned state = 0;
    if (std::sscanf(line, " %*d: %*x:%x %*x:%*x %x", &localPort, &state) == 2) {
      listening = static_cast<int>(localPort) == port && state == 0x0A;
    }
  }
  std::fclose(table);
  return listening;
}

namespace {

// Whether a server could bind `port` on every interface now.
bool IsFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool unused = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return unused;
}

// The lowest port of the kernel's range for the local ends of outgoing connections.
int EphemeralLow() {
  int low = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &low) != 1) low = 32768;
    std::fclose(range);
  }
  return low;
}

// Tests run as parallel processes, each picking ports at random: a lock on a file per port keeps
// two of them off one port. The lock is held, on purpose, until this process ends.
bool IsReservedForThisProcess(int port) {
  const std::string folder = "/tmp/clubhouse-test-ports";
  mkdir(folder.c_str(), 0777);
  const std::string path = folder + "/" + std::to_string(port);
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  close(fd);
  return false;
}

}  // namespace

int ServerProcess::FreePort() {
  // Chosen below the kernel's range for the local ends of outgoing connections: a port from that
  // range could be taken by any test's client socket before the server binds it.
  constexpr int kFirst = 10000;
  const int last = EphemeralLow() - 1;
  if (last - kFirst >= 1000) {
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(kFirst, last);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int port = pick(random);
      if (IsReservedForThisProcess(port) && IsFree(port)) return port;
    }
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}
