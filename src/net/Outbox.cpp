#include "net/Outbox.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "util/Limits.h"
#include "util/Log.h"
#include "util/Thread.h"

namespace {

constexpr auto kDrainTime = std::chrono::seconds(limits::kSendTimeoutSeconds);

// What the socket takes of the bytes now, without waiting; -1 (errno set) when it has failed.
ssize_t SendWithoutWaiting(int fd, const char* data, size_t size) {
  const ssize_t sent = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent >= 0) return sent;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

Failure SendFailed() { return Failure(Failure::Kind::kSend, errno); }

}  // namespace

// The one thread that sends queued bytes: it waits for room on every socket with a queue, and
// ends the clients whose queue does not drain in time. It touches an Outbox only under its own
// lock and only while the Outbox is among its own, so an Outbox that it has forgotten may go.
class OutboxWriter {
 public:
  // Never destroyed: its thread runs for the rest of the process.
  static OutboxWriter& Instance() {
    static auto& writer = *new OutboxWriter;
    return writer;
  }

  // Takes over an outbox that was marked watched with bytes queued.
  void Watch(Outbox& outbox) {
    bool ended = false;
    {
      std::lock_guard lock(lock_);
      std::lock_guard own(outbox.lock_);
      if (outbox.failed_ || !outbox.watched_ || outbox.slot_ >= 0) return;
      if (!IsRunning()) {
        ended = outbox.End();
      } else {
        outbox.slot_ = static_cast<long>(watched_.size());
        watched_.push_back(&outbox);
      }
    }
    if (ended) {
      // Nothing would ever send what is queued for this client.
      Log("Unable to start the writer");
      return;
    }
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

  bool Start() {
    std::lock_guard lock(lock_);
    return IsRunning();
  }

  void Forget(Outbox& outbox) {
    std::lock_guard lock(lock_);
    if (outbox.slot_ < 0) return;
    Outbox* last = watched_.back();
    watched_[static_cast<size_t>(outbox.slot_)] = last;
    last->slot_ = outbox.slot_;
    watched_.pop_back();
    outbox.slot_ = -1;
    std::lock_guard own(outbox.lock_);
    outbox.watched_ = false;
  }

 private:
  OutboxWriter() = default;

  // Starts the thread on first use, and again after a start that failed for want of resources.
  bool IsRunning() {
    if (running_) return true;
    if (wake_ < 0) wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    running_ = wake_ >= 0 && StartThread([this] { SendAsRoomComes(); });
    return running_;
  }

  void SendAsRoomComes() {
    std::vector<pollfd> polls;
    std::vector<const Outbox*> polled;
    std::unordered_set<const Outbox*> ready;
    std::vector<Failure> failures;
    for (;;) {
      // A round that fails (no memory) is logged and the next one tries again: this thread
      // carries every client's queue.
      try {
        const int waitMs = Snapshot(polls, polled);
        if (poll(polls.data(), polls.size(), waitMs) < 0) continue;
        if (polls[0].revents != 0) {
          uint64_t wakes = 0;
          (void)!read(wake_, &wakes, sizeof wakes);
        }
        ready.clear();
        for (size_t i = 0; i < polled.size(); ++i) {
          if (polls[i + 1].revents != 0) ready.insert(polled[i]);
        }
        SendReadyAndEndOverdue(ready, failures);
        for (const Failure& failure : failures) Log(failure.Text());
      } catch (...) {
        LogCaughtException();
      }
      failures.clear();
    }
  }

  // The sockets to wait on, and how long until the first queue is overdue (-1: no queue).
  int Snapshot(std::vector<pollfd>& polls, std::vector<const Outbox*>& polled) {
    std::lock_guard lock(lock_);
    polls.assign(1, pollfd{wake_, POLLIN, 0});
    polled.clear();
    auto firstDue = Outbox::Clock::time_point::max();
    for (Outbox* outbox : watched_) {
      polls.push_back(pollfd{outbox->handle_, POLLOUT, 0});
      polled.push_back(outbox);
      std::lock_guard own(outbox->lock_);
      if (!outbox->queued_.empty()) firstDue = std::min(firstDue, outbox->queuedSince_ + kDrainTime);
    }
    if (firstDue == Outbox::Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(firstDue - Outbox::Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, limits::kSendTimeoutSeconds * 1000));
  }

  // Sends each ready queue in one send, ends the clients that failed or are overdue, and lets go
  // of every outbox that has nothing left to send or whose owner is writing (it hands the rest
  // back when done).
  void SendReadyAndEndOverdue(const std::unordered_set<const Outbox*>& ready,
                              std::vector<Failure>& failures) {
    std::lock_guard lock(lock_);
    const auto now = Outbox::Clock::now();
    size_t kept = 0;
    for (Outbox* outbox : watched_) {
      std::lock_guard own(outbox->lock_);
      std::optional<Failure> failure;
      if (ready.count(outbox) != 0 && !outbox->SendQueued()) {
        failure = SendFailed();
      } else if (!outbox->ownerWriting_ && !outbox->queued_.empty() &&
                 now >= outbox->queuedSince_ + kDrainTime) {
        failure = Failure(Failure::Kind::kChatBacklog);
      }
      if (failure && outbox->End()) failures.push_back(*failure);
      if (outbox->failed_ || outbox->ownerWriting_ || outbox->queued_.empty()) {
        outbox->watched_ = false;
        outbox->slot_ = -1;
        continue;
      }
      outbox->slot_ = static_cast<long>(kept);
      watched_[kept++] = outbox;
    }
    watched_.resize(kept);
  }

  std::mutex lock_;
  std::vector<Outbox*> watched_;  // guarded by lock_, as is each one's slot_
  int wake_ = -1;                 // an eventfd; set under lock_ before the thread starts
  bool running_ = false;          // guarded by lock_
};

bool StartOutboxWriter() { return OutboxWriter::Instance().Start(); }

void Outbox::Deliver(std::string_view bytes) {
  std::optional<Failure> failure;
  bool watch = false;
  {
    std::lock_guard lock(lock_);
    if (failed_) return;
    if (queued_.empty() && !ownerWriting_) {
      const ssize_t sent = SendWithoutWaiting(handle_, bytes.data(), bytes.size());
      if (sent < 0) {
        failure = SendFailed();
      } else {
        bytes.remove_prefix(static_cast<size_t>(sent));
      }
    }
    if (!failure && !bytes.empty()) {
      if (queued_.empty()) queuedSince_ = Clock::now();
      queued_ += bytes;
      if (queued_.size() > static_cast<size_t>(limits::kQueueBytes)) {
        failure = Failure(Failure::Kind::kChatBacklog);
      } else if (!watched_ && !ownerWriting_) {
        watch = watched_ = true;
      }
    }
  }
  Settle(failure, watch);
}

bool Outbox::BeginOwnWrite() {
  std::lock_guard lock(lock_);
  if (!SendQueued()) throw SendFailed();
  if (!queued_.empty()) return false;
  ownerWriting_ = true;
  return true;
}

void Outbox::EndOwnWrite() {
  std::optional<Failure> failure;
  bool watch = false;
  {
    std::lock_guard lock(lock_);
    ownerWriting_ = false;
    if (!SendQueued()) {
      failure = SendFailed();
    } else if (!queued_.empty() && !watched_) {
      watch = watched_ = true;
    }
  }
  Settle(failure, watch);
}

bool Outbox::Shutdown() {
  bool ended = false;
  {
    std::lock_guard lock(lock_);
    ended = End();
  }
  OutboxWriter::Instance().Forget(*this);
  return ended;
}

void Outbox::Close() {
  {
    std::lock_guard lock(lock_);
    if (!watched_) return;
  }
  OutboxWriter::Instance().Forget(*this);
}

bool Outbox::SendQueued() {
  if (queued_.empty() || ownerWriting_ || failed_) return true;
  const ssize_t sent = SendWithoutWaiting(handle_, queued_.data(), queued_.size());
  if (sent < 0) return false;
  queued_.erase(0, static_cast<size_t>(sent));
  // A queue that once held much gives its memory back.
  if (queued_.empty()) std::string().swap(queued_);
  return true;
}

bool Outbox::End() {
  if (failed_) return false;
  failed_ = true;
  std::string().swap(queued_);
  shutdown(handle_, SHUT_RDWR);
  return true;
}

void Outbox::Settle(const std::optional<Failure>& failure, bool watch) {
  if (failure) {
    if (Shutdown()) Log(failure->Text());
  } else if (watch) {
    OutboxWriter::Instance().Watch(*this);
  }
}
