// One accepted client: time-limited sends, a line writer, and a line reader that echoes every
// byte it receives. One thread at a time reads (the admission thread, the user's lobby thread,
// then the game's loop), and its SendAll and WriteLine may wait for the client; other threads
// Deliver, which never waits. Each goes out whole. Failures are thrown as a Failure (Send
// timeout, ...).
//
// Ownership: once more than one thread can reach a Connection it is owned through
// ConnectionPtr, a std::shared_ptr, by everyone who may still use it (the thread that serves it,
// the lobby, a game's players and viewers, the lobby's HangUps), and nothing deletes
// it by hand. Shutdown() cuts the client off at once, from any thread and any number of times;
// only the lobby's one end of a connection calls it. The descriptor is closed when the last
// reference goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/AddressLimit.h"
#include "net/Failure.h"
#include "net/Outbox.h"
#include "net/ProxyHeader.h"
#include "net/Socket.h"
#include "net/Telnet.h"
#include "util/Config.h"

// Who is at the other end: a telnet client, or the web page's bridge, which takes the server's
// events in the byte stream beside the text (see EventBytes) and cuts them out.
enum class ClientKind { kTelnet, kWebPage };

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // `slot` is the client's place among the connections from its address, given up with the
  // Connection; `writer` sends what others hand over; sends wait for room `config.sendWait` each.
  Connection(Socket socket, OutboxWriter& writer, const Config& config, AddressSlot slot = AddressSlot(),
             ClientKind kind = ClientKind::kTelnet);
  ~Connection();
  // Takes over the socket and the buffered bytes; `other` is left holding neither.
  // Only a Connection that no other thread can reach yet may be moved.
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;

  // All of `bytes`; a Failure when the socket fails or has no room for a whole send wait.
  void SendAll(std::string_view bytes);
  // `text` and CR LF.
  void WriteLine(std::string_view text);
  // Hands bytes for the client over without waiting, in order behind what others handed over;
  // see Outbox. For every line that the client's reader does not write: chat, and the board
  // drawn for a watcher.
  void Deliver(std::string_view bytes) { outbox_.Deliver(bytes); }

  // One line without its line end (CR LF, CR NUL or a lone LF), cut to lineSize - 3 characters
  // (lineSize is at least 3). More of it must come within `wait` of the last data byte (telnet
  // commands alone do not count), and the whole line by `deadline`, however the client spreads it
  // out: a wait that runs out raises "Receive timeout".
  std::string ReadLine(std::size_t lineSize, Clock::duration wait,
                       Clock::time_point deadline = Clock::time_point::max());
  // The same line, but only if it is all there without waiting: buffered, or completed by bytes
  // that have already arrived (echoed as usual). Nothing when it is not.
  std::optional<std::string> ReadLineIfThere(std::size_t lineSize);
  // True when a line is buffered or bytes have come that no read has taken yet.
  bool IsInputWaiting() const;
  // Drops what the client sent, without waiting; false once the client has closed its end or
  // the connection has failed.
  bool DiscardInput();

  // The PROXY header that a trusted proxy sends ahead of its client's bytes, taken off the socket
  // before the first read and waited for until `deadline`; see ProxyHeader.h.
  ProxyHeader TakeProxyHeader(Clock::time_point deadline) const {
    return ReadProxyHeader(socket_.handle(), deadline);
  }
  // Tells a client that is refused why, without waiting for it; see SendRefusal.
  void Refuse(std::string_view text) const { SendRefusal(socket_.handle(), text); }
  // The client's place among its address's connections, taken once a proxy has named the client;
  // given up with the Connection. Only the thread that serves it, before the login.
  void HoldPlace(AddressSlot slot) { addressSlot_ = std::move(slot); }

  // Cuts the client off from any thread: what is queued is dropped, further sends fail at once
  // and the reader's next read fails. True for the call that shut it down, false when it had been
  // shut down already.
  bool Shutdown();
  // The same for a client that stopped reading: what the kernel holds for it is dropped when the
  // descriptor is closed, and the client is reset.
  bool Abort();
  bool HasEnded() const { return ended_; }
  // Whether the server's events go to this client; a telnet client never gets one.
  bool TakesEvents() const { return kind_ == ClientKind::kWebPage; }

 private:
  // Waits on the socket, for the lobby's HangUps.
  friend class Poller;

  // Sends once what the socket takes of `length` bytes, waiting for room at most the send wait.
  std::size_t Send(const char* data, std::size_t length);
  // Waits until `deadline` for the socket to be ready for `events`; false when it runs out.
  bool WaitReady(short events, Clock::time_point deadline) const;
  // Receives once into the buffer, waiting until `deadline`, and echoes what came.
  void ReceiveIntoBuffer(Clock::time_point deadline);
  // How many more bytes the buffer takes: the bytes of an unended telnet command count as held.
  std::size_t Room() const;

  struct LineEnd {
    std::size_t text;   // bytes of the line before its end
    std::size_t taken;  // bytes through its end
  };
  // The end of the first buffered line, given that none ended within the first `searched` bytes:
  // CR LF, CR NUL and a lone LF each end a line. Nothing when none has come.
  std::optional<LineEnd> FindLineEnd(std::size_t searched = 0) const;
  // Receives until a line has come; its end.
  LineEnd ReceiveLine(Clock::duration wait, Clock::time_point deadline);
  // Hands out the first buffered line as at most lineSize - 3 characters.
  std::string TakeLine(std::size_t lineSize, LineEnd end);

  Socket socket_;
  const Config& config_;
  const ClientKind kind_;
  std::unique_ptr<char[]> buffer_;
  std::size_t fill_ = 0;
  TelnetFilter telnet_;
  AddressSlot addressSlot_;
  std::mutex sendLock_;  // one owner's write at a time
  std::atomic<bool> ended_{false};
  Outbox outbox_;
};

using ConnectionPtr = std::shared_ptr<Connection>;
