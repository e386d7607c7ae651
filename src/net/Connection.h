// One accepted client: time-limited sends, a line writer, and a line reader that echoes every
// byte it receives. One thread at a time reads (the user's lobby thread, then the game's loop),
// and its SendAll and WriteLine may wait for the client; other threads Deliver, which never
// waits. Each goes out whole. Failures are thrown as a Failure (Send timeout, ...).
//
// Ownership: once more than one thread can reach a Connection it is owned through
// ConnectionPtr, a std::shared_ptr, by everyone who may still use it (the user's lobby thread,
// the lobby's list of users, a game's players and viewers, the watch of ended games), and
// nothing deletes it by hand. Shutdown() is its one end: it cuts the client off at once, from
// any thread and any number of times; the descriptor is closed when the last reference goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "net/AddressLimit.h"
#include "net/Failure.h"
#include "net/Outbox.h"
#include "net/Socket.h"
#include "net/Telnet.h"

class Connection : public Socket {
 public:
  static constexpr uint16_t kLoggedIn = 1;

  Connection();
  ~Connection();
  // Takes over the socket and the buffered bytes; `other` is left holding neither.
  // Only a Connection that no other thread can reach yet may be moved.
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;

  int Send(const char* data, int length, int timeoutSeconds);
  // Waits until `deadline` for bytes to read, then receives once.
  int Receive(char* destination, int length, std::chrono::steady_clock::time_point deadline);
  int SendAll(const char* data, int length, int timeoutSeconds);
  int WriteLine(const char* text);
  // Hands bytes for the client over without waiting, in order behind what others handed over;
  // see Outbox. For every line that the client's reader does not write: chat, and the board
  // drawn for a watcher.
  void Deliver(std::string_view bytes) { outbox_.Deliver(bytes); }
  // One line without its CR LF, cut to lineSize - 3 characters, NUL-ended in `line`.
  void ReadHeaderLine(char* line, int lineSize, int timeoutSeconds);
  // The same, but the whole line must have come by `deadline`, however the client spreads it
  // out: a wait that reaches the deadline raises "Receive timeout".
  void ReadHeaderLine(char* line, int lineSize, int timeoutSeconds,
                      std::chrono::steady_clock::time_point deadline);
  // The same line, but only if it is all there without waiting: buffered, or completed by
  // bytes that have already arrived (echoed as usual). False when it is not.
  bool ReadLineIfThere(char* line, int lineSize);
  // True when a line is buffered or bytes have come that no read has taken yet.
  bool IsInputWaiting() const;

  // Ends the client's connection from any thread: further sends fail at once and the
  // reader's next read fails, so the reader ends it through its own failure path. True for the
  // call that shut it down, false when it had been shut down already.
  bool Shutdown() { return outbox_.Shutdown(); }
  bool HasFailed() const { return outbox_.HasFailed(); }

  uint16_t flags = 0;
  std::unique_ptr<char[]> buffer;
  int32_t fill = 0;
  // The client's place among the connections from its address, given up with this Connection.
  AddressSlot addressSlot;

 private:
  bool WaitReady(short events, int timeoutSeconds) const;
  bool WaitReadyUntil(short events, std::chrono::steady_clock::time_point deadline) const;
  void ReceiveIntoBuffer(std::chrono::steady_clock::time_point deadline);
  // How many more bytes the buffer takes: the bytes of an unended telnet command count as held.
  int Room() const;
  // Bytes up to and including the first line feed at or after `from`, or 0 when none has come.
  int LineLength(int from) const;
  // Hands out the first `taken` buffered bytes as a line.
  void TakeLine(char* line, int lineSize, int taken);

  std::mutex sendLock_;  // one owner's write at a time
  Outbox outbox_{handle};
  TelnetFilter telnet_;
};

using ConnectionPtr = std::shared_ptr<Connection>;
