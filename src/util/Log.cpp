#include "util/Log.h"

#include <poll.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "util/Limits.h"
#include "util/Metrics.h"
#include "util/Text.h"
#include "util/Thread.h"

namespace {

// Under a service manager or a test harness standard output is a pipe; the log must be live, so
// every line goes out at once.
void WriteOutput(const std::string& text) {
  const std::string line = text + '\n';
  for (size_t written = 0; written < line.size();) {
    const ssize_t n = write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a log that cannot be written is not the server's failure
    written += static_cast<size_t>(n);
  }
}

// Whether a short line written to standard output now goes out without a wait: a pipe, socket or
// terminal that nobody reads, or a terminal paused with Ctrl+S, has no room.
bool OutputHasRoom() {
  pollfd entry{STDOUT_FILENO, POLLOUT, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
}

// Each line goes to standard output at once while it has room, so that the log reads as things
// happen, and to syslog, which may stall as well, through one thread that writes the queue in
// order. Once standard output has no room, its lines wait in the queue too; a full queue drops
// what comes and says how many it dropped where they would have been.
class LogQueue {
 public:
  // The lines of one event go in together: no other thread's line comes between them.
  void Add(std::vector<std::string> lines) {
    std::unique_lock lock(lock_);
    if (!IsWriting()) {
      lock.unlock();
      // No thread for the writer to be had: the caller writes.
      for (const std::string& text : lines) {
        WriteOutput(text);
        syslog(LOG_DEBUG, "%s", text.c_str());
      }
      return;
    }
    for (std::string& text : lines) {
      if (lines_.size() >= static_cast<size_t>(limits::kLogQueueLines)) {
        ++dropped_;
        continue;
      }
      if (dropped_ > 0) AddDroppedNotice();
      const bool written = unwritten_ == 0 && OutputHasRoom();
      if (written) WriteOutput(text);
      Queue(std::move(text), written);
    }
  }

 private:
  struct Line {
    std::string text;
    bool written;  // to standard output already
  };

  void Write() {
    std::vector<Line> batch;
    for (;;) {
      std::unique_lock lock(lock_);
      queued_.wait(lock, [&] { return !lines_.empty() || dropped_ > 0; });
      // Lines are dropped only while the queue is full: once it is written, the notice follows.
      if (lines_.empty()) AddDroppedNotice();
      batch.swap(lines_);
      lock.unlock();
      int unwritten = 0;
      for (const Line& line : batch) {
        if (!line.written) {
          WriteOutput(line.text);
          ++unwritten;
        }
        syslog(LOG_DEBUG, "%s", line.text.c_str());
      }
      batch.clear();
      lock.lock();
      unwritten_ -= unwritten;
    }
  }

  void Queue(std::string text, bool written) {
    lines_.push_back(Line{std::move(text), written});
    if (!written) ++unwritten_;
    queued_.notify_one();
  }

  void AddDroppedNotice() { Queue(std::to_string(std::exchange(dropped_, 0)) + " log lines dropped", false); }

  // Starts the writer on first use, and again after a start that failed for want of resources.
  bool IsWriting() {
    if (!writing_) writing_ = StartThread([this] { Write(); });
    return writing_;
  }

  std::mutex lock_;
  std::condition_variable queued_;
  std::vector<Line> lines_;  // guarded by lock_, like everything below
  // Lines queued or being written that standard output has not had yet: while there are any,
  // later lines wait for them.
  int unwritten_ = 0;
  uint64_t dropped_ = 0;  // lines dropped since the last notice
  bool writing_ = false;
};

// Never destroyed: threads may still log while the process ends.
LogQueue& Queue() {
  static LogQueue& queue = *new LogQueue;
  return queue;
}

// A user's text in the log (a game name) must not work the operator's terminal.
void Add(std::vector<std::string> lines) {
  for (std::string& line : lines) line = ReplaceControlCharacters(line);
  Queue().Add(std::move(lines));
}

}  // namespace

void Log(const char* text) {
  metrics::CountLogLine(text);
  try {
    Add({text});
  } catch (const std::bad_alloc&) {
    // The failure of an allocation is logged too, with no memory of its own.
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
}

void Log(const std::vector<std::string>& lines) { Add(lines); }
