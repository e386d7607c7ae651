#include "support/ServerProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kBannerEnd = "Ctrl+c exits server";

}  // namespace

ServerProcess::ServerProcess() {
  port_ = FreePort();
  Start({"--port", std::to_string(port_)});
  WaitForOutput(kBannerEnd);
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
  EXPECT_EQ(pipe2(console, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(console[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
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
  consoleFd_ = console[1];
  outputFd_ = output[0];
  reader_ = std::thread([this] { ReadOutput(); });
}

ServerProcess::~ServerProcess() {
  if (IsRunning()) {
    kill(pid_, SIGKILL);
    WaitForExit();
  }
  if (consoleFd_ >= 0) close(consoleFd_);
  if (reader_.joinable()) reader_.join();
  close(outputFd_);
}

void ServerProcess::ReadOutput() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(outputFd_, chunk, sizeof chunk);
    if (n <= 0) return;
    std::lock_guard lock(outputLock_);
    output_.append(chunk, static_cast<size_t>(n));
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
  return output_;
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

int ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (exitStatus_ >= 0) return exitStatus_;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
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

int ServerProcess::FreePort() {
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
