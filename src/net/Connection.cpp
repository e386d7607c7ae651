#include "net/Connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "util/Limits.h"

using limits::kInputBufferSize;
using Clock = std::chrono::steady_clock;

Connection::Connection() : buffer(new char[kInputBufferSize]) {}

Connection::~Connection() {
  // The writer must be done with the socket before its number can be reused.
  outbox_.Close();
  CloseIfOpen();
}

Connection::Connection(Connection&& other) noexcept
    : Socket(other.handle.exchange(kNoSocket)),
      flags(other.flags),
      buffer(std::move(other.buffer)),
      fill(other.fill),
      addressSlot(std::move(other.addressSlot)),
      telnet_(other.telnet_) {
  other.flags = 0;
  other.fill = 0;
}

bool Connection::WaitReady(short events, int timeoutSeconds) const {
  return WaitReadyUntil(events, Clock::now() + std::chrono::seconds(timeoutSeconds));
}

bool Connection::WaitReadyUntil(short events, Clock::time_point deadline) const {
  pollfd entry{handle, events, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // A wait that fails for any reason but a signal goes on to the transfer, whose own error tells.
    if (errno != EINTR) return true;
  }
}

int Connection::Send(const char* data, int length, int timeoutSeconds) {
  // MSG_DONTWAIT: a blocking send would wait for room for the whole block, past the time-out.
  // A socket with room takes the bytes at once; only a full one is waited for.
  ssize_t sent = send(handle, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!WaitReady(POLLOUT, timeoutSeconds)) throw Failure(Failure::Kind::kSendTimeout);
    sent = send(handle, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  if (sent >= 0) return static_cast<int>(sent);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  throw Failure(Failure::Kind::kSend, errno);
}

int Connection::Receive(char* destination, int length, Clock::time_point deadline) {
  if (!WaitReadyUntil(POLLIN, deadline)) throw Failure(Failure::Kind::kReceiveTimeout);
  for (;;) {
    const ssize_t received = recv(handle, destination, static_cast<size_t>(length), 0);
    if (received >= 0) return static_cast<int>(received);
    if (errno != EINTR) throw Failure(Failure::Kind::kReceive, errno);
  }
}

namespace {

// Lets others' bytes go out again once an owner's write is done, however it ends.
class OwnWrite {
 public:
  explicit OwnWrite(Outbox& outbox) : outbox_(outbox) {}
  ~OwnWrite() { outbox_.EndOwnWrite(); }
  OwnWrite(const OwnWrite&) = delete;
  OwnWrite& operator=(const OwnWrite&) = delete;

 private:
  Outbox& outbox_;
};

}  // namespace

int Connection::SendAll(const char* data, int length, int timeoutSeconds) {
  std::lock_guard lock(sendLock_);
  // What others handed over goes out first, whole, waiting only for this client.
  while (!outbox_.BeginOwnWrite()) {
    if (!WaitReady(POLLOUT, timeoutSeconds)) throw Failure(Failure::Kind::kSendTimeout);
  }
  const OwnWrite turn(outbox_);
  int total = 0;
  while (total < length) total += Send(data + total, length - total, timeoutSeconds);
  return total;
}

int Connection::WriteLine(const char* text) {
  std::string line(text);
  line += "\r\n";
  return SendAll(line.data(), static_cast<int>(line.size()), limits::kSendTimeoutSeconds);
}

void Connection::ReceiveIntoBuffer(Clock::time_point deadline) {
  char* freeSpace = buffer.get() + fill;
  const int received = Receive(freeSpace, Room(), deadline);
  if (received == 0) throw Failure(Failure::Kind::kPeerClosed);
  char echo[kInputBufferSize + 1];
  int echoCount = 0;
  const int kept = telnet_.Filter(freeSpace, received, echo, echoCount);
  if (echoCount > 0) {
    try {
      SendAll(echo, echoCount, limits::kSendTimeoutSeconds);
    } catch (const Failure& failure) {
      throw Failure(Failure::Kind::kEcho, failure.error);
    }
  }
  fill += kept;
}

int Connection::Room() const { return kInputBufferSize - fill - telnet_.UnfinishedBytes(); }

int Connection::LineLength(int from) const {
  const void* lineFeed = std::memchr(buffer.get() + from, '\n', static_cast<size_t>(fill - from));
  return lineFeed == nullptr ? 0 : static_cast<int>(static_cast<const char*>(lineFeed) - buffer.get()) + 1;
}

void Connection::ReadHeaderLine(char* line, int lineSize, int timeoutSeconds) {
  ReadHeaderLine(line, lineSize, timeoutSeconds, Clock::time_point::max());
}

void Connection::ReadHeaderLine(char* line, int lineSize, int timeoutSeconds, Clock::time_point deadline) {
  int taken = LineLength(0);
  while (taken == 0) {
    // Only the bytes that arrive now can hold the line feed.
    const int searched = fill;
    ReceiveIntoBuffer(std::min(Clock::now() + std::chrono::seconds(timeoutSeconds), deadline));
    taken = LineLength(searched);
  }
  TakeLine(line, lineSize, taken);
}

bool Connection::ReadLineIfThere(char* line, int lineSize) {
  int taken = LineLength(0);
  while (taken == 0 && Room() > 0 && WaitReady(POLLIN, 0)) {
    const int searched = fill;
    ReceiveIntoBuffer(Clock::now());
    taken = LineLength(searched);
  }
  if (taken == 0) return false;
  TakeLine(line, lineSize, taken);
  return true;
}

bool Connection::IsInputWaiting() const { return LineLength(0) > 0 || WaitReady(POLLIN, 0); }

void Connection::TakeLine(char* line, int lineSize, int taken) {
  const int copied = taken < lineSize ? taken : lineSize - 1;
  std::memcpy(line, buffer.get(), static_cast<size_t>(copied));
  fill -= taken;
  std::memmove(buffer.get(), buffer.get() + taken, static_cast<size_t>(fill));
  // The two bytes before the line feed are taken for CR LF; a lone line feed gives the empty text.
  line[copied >= 2 ? copied - 2 : 0] = '\0';
}
