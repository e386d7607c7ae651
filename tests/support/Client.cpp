#include "support/Client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

using Clock = std::chrono::steady_clock;

Client::Client(int fd) : fd_(fd) {}

Client Client::Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "connect to " << port;
  return Client(fd);
}

std::optional<Client> Client::TryConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  return Client(fd);
}

Client Client::ConnectWithSmallReceiveBuffer(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The size must be set before connecting: it decides the window the client offers.
  const int small = 1;
  EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  // Small segments keep the server's send buffer towards it small too: with loopback's 64 KB
  // segments the kernel grows it to megabytes.
  const int segment = 536;
  EXPECT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "connect to " << port;
  return Client(fd);
}

Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), closed_(other.closed_), pending_(std::move(other.pending_)) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    closed_ = other.closed_;
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Client::~Client() { Close(); }

void Client::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void Client::Reset() {
  if (fd_ < 0) return;
  const linger abort{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

void Client::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "send failed after " << sent << " bytes";
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

bool Client::ReceiveSome(std::chrono::milliseconds limit) {
  if (closed_ || fd_ < 0) return false;
  pollfd entry{fd_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string Client::ReadUntil(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto at = pending_.find(text);
    if (at != std::string::npos) {
      std::string head = pending_.substr(0, at + text.size());
      pending_.erase(0, at + text.size());
      return head;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || closed_) break;
    ReceiveSome(left);
  }
  ADD_FAILURE() << "did not receive \"" << text << "\"; received instead: \"" << pending_ << "\"";
  return "";
}

std::string Client::ReadAvailable(std::chrono::milliseconds quiet) {
  while (ReceiveSome(quiet)) {
  }
  return std::exchange(pending_, std::string());
}

bool Client::WaitForClose(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!closed_ && Clock::now() < deadline) {
    if (!ReceiveSome(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
      if (closed_) break;
    }
  }
  return closed_;
}

std::string Client::Say(const std::string& line) {
  SendLine(line);
  return ReadUntil("% ");
}

void Client::LogIn() {
  ReadUntil("works): ");
  SendLine("tulip");
  ReadUntil("% ");
}
