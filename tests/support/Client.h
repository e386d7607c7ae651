// A test's side of a TCP conversation: connect, send bytes, and wait for expected text.
#pragma once

#include <chrono>
#include <optional>
#include <string>

class Client {
 public:
  // A client for an already connected descriptor, which it closes when destroyed.
  explicit Client(int fd);
  // Connects to 127.0.0.1:port.
  static Client Connect(int port);
  // Connects to 127.0.0.1:port; nothing when the connection is refused or fails otherwise.
  static std::optional<Client> TryConnect(int port);
  // Connects to 127.0.0.1:port with a receive buffer and segments as small as the kernel allows,
  // so that once the client stops reading, the kernel buffers towards it fill after some 40 KB.
  static Client ConnectWithSmallReceiveBuffer(int port);
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  ~Client();

  void Send(const std::string& bytes);
  void SendLine(const std::string& text) { Send(text + "\r\n"); }
  // Types a line in the lobby and returns what comes back up to the next prompt: the echo and
  // any answer.
  std::string Say(const std::string& line);

  // Waits until `text` has arrived; returns everything received up to and including it, and
  // keeps the rest for the next call. Fails the test (and returns "") when it does not come.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Everything that arrives within `quiet` of silence, or until the peer closes.
  std::string ReadAvailable(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
  // True once the peer has closed the connection (waits at most `limit`).
  bool WaitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Logs in with the accepted name and reads through the first lobby prompt.
  void LogIn();

  void Close();
  // Closes with a reset (SO_LINGER 0) instead of an orderly end.
  void Reset();
  int fd() const { return fd_; }

 private:
  // Receives what comes within `limit`; false when nothing came (time-out or close).
  bool ReceiveSome(std::chrono::milliseconds limit);

  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;
};
