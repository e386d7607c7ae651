// The output side of one client's socket. Other users' threads hand bytes over without ever
// waiting: what the socket takes at once goes out at once, the rest is queued and sent by one
// writer thread for every client as room comes. The owner's own writes first send what is
// queued, so the client gets one ordered stream and no line is ever split.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/Failure.h"

// Starts the one writer thread ahead of need, so that its descriptor is one of the server's own
// from the start; false when it could not be started (it is tried again when first needed).
bool StartOutboxWriter();

class Outbox {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Outbox(const std::atomic<int>& handle) : handle_(handle) {}
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Never waits. A client whose queue passes its limit, does not drain within one send
  // time-out, or whose socket fails, has failed: it is logged once and shut down.
  void Deliver(std::string_view bytes);

  // The owner's turn to write: sends what the socket takes of the queue, and once nothing is
  // queued keeps everybody else's bytes queued until EndOwnWrite. False while bytes are still
  // queued (the caller waits for room and tries again). Throws a Failure when the socket fails.
  bool BeginOwnWrite();
  void EndOwnWrite();

  // Ends the client's connection from any thread; true for the call that ended it.
  bool Shutdown();
  bool HasFailed() const { return failed_; }
  // Before its socket is closed: the writer lets go of this outbox for good.
  void Close();

 private:
  friend class OutboxWriter;

  // With lock_ held: sends what the socket takes of the queue; false when the socket failed.
  bool SendQueued();
  // With lock_ held: drops the queue and shuts the socket down; true the first time.
  bool End();
  // After lock_ is let go: ends the client on a failure (logged by the call that ended it), or
  // hands a queue that was just marked watched to the writer.
  void Settle(const std::optional<Failure>& failure, bool watch);

  const std::atomic<int>& handle_;
  std::mutex lock_;
  std::string queued_;               // guarded by lock_
  Clock::time_point queuedSince_;    // when queued_ last became non-empty; guarded by lock_
  bool ownerWriting_ = false;        // guarded by lock_
  bool watched_ = false;             // the writer sends queued_; guarded by lock_
  std::atomic<bool> failed_{false};  // set under lock_
  long slot_ = -1;                   // place among the writer's outboxes; guarded by the writer's lock
};
