// One accepted client: time-limited sends, a line writer, and a line reader that echoes every
// byte it receives. Only the owning thread reads. The owner's SendAll and WriteLine may wait for
// the client; other threads Deliver, which never waits. Each goes out whole. Failures are thrown as constant
// texts ("Send timeout", ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "net/Outbox.h"
#include "net/Socket.h"
#include "net/Telnet.h"

class Connection : public Socket {
 public:
  static constexpr uint16_t kLoggedIn = 1;

  Connection();
  // Takes over the socket and the buffered bytes; `other` is left holding neither.
  // Only a Connection that no other thread can reach yet may be moved.
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;

  int Send(const char* data, int length, int timeoutSeconds);
  int Receive(char* destination, int length, int timeoutSeconds);
  int SendAll(const char* data, int length, int timeoutSeconds);
  int WriteLine(const char* text);
  // Hands bytes for the client over without waiting, in order behind what others handed over;
  // see Outbox. For every line that the client's own thread does not write: chat, and the board
  // drawn for a watcher.
  void Deliver(std::string_view bytes) { outbox_.Deliver(bytes); }
  // One line without its CR LF, cut to lineSize - 3 characters, NUL-ended in `line`.
  void ReadHeaderLine(char* line, int lineSize, int timeoutSeconds);
  // The same line, but only if it is all there without waiting: buffered, or completed by
  // bytes that have already arrived (echoed as usual). False when it is not.
  bool ReadLineIfThere(char* line, int lineSize);

  // Ends the client's connection from any thread: further sends fail at once and the
  // owner's next read fails, so the owner ends it through its own failure path. True for the
  // call that shut it down, false when it had been shut down already.
  bool Shutdown() { return outbox_.Shutdown(); }
  bool HasFailed() const { return outbox_.HasFailed(); }

  // A thread that may still use a Connection it does not own holds it; the owner waits for
  // every hold to be released before destroying it.
  void Hold() { ++holds_; }
  void Release();
  void WaitUntilReleased();

  uint16_t flags = 0;
  std::unique_ptr<char[]> buffer;
  int32_t fill = 0;

 private:
  bool WaitReady(short events, int timeoutSeconds) const;
  void ReceiveIntoBuffer(int timeoutSeconds);
  // Bytes up to and including the first line feed at or after `from`, or 0 when none has come.
  int LineLength(int from) const;
  // Hands out the first `taken` buffered bytes as a line.
  void TakeLine(char* line, int lineSize, int taken);

  std::mutex sendLock_;  // one owner's write at a time
  Outbox outbox_{handle};
  TelnetFilter telnet_;
  // The number of holds, with kAwaited set once the owner waits for them to end.
  static constexpr int kAwaited = 1 << 30;
  std::atomic<int> holds_{0};
};
