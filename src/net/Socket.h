// A TCP socket handle and its life: create, bind, listen, accept, close.
// Failures are thrown as a Failure (Create, Bind, ...); nothing here logs or retries.
#pragma once

#include <netinet/in.h>

#include <atomic>

class Socket {
 public:
  // Descriptor 0 is a valid one on POSIX (standard input), so "no socket" is -1.
  static constexpr int kNoSocket = -1;

  Socket() = default;
  explicit Socket(int fd) : handle(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void Create(int type);
  void Bind(const sockaddr_in& address);
  void Listen();
  // Waits for the next client; false once another thread has closed this socket.
  bool Accept(Socket& client, sockaddr_in& peer);
  void Close();
  void CloseIfOpen();

  // Atomic because the main thread closes the listening socket while another waits on it.
  std::atomic<int> handle{kNoSocket};
};
