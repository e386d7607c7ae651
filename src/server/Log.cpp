#include "server/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/Text.h"
#include "util/Thread.h"

namespace {

constexpr size_t kMostQueuedLines = 8192;
// How long a line waits to be written before its caller goes on: in the ordinary case the log
// reads as things happen, and a standard output that nobody reads holds up nobody.
constexpr auto kPatience = std::chrono::milliseconds(100);

// Under a service manager or a test harness standard output is a pipe; the log must be live, so
// every line goes out at once.
void WriteLine(const std::string& text) {
  const std::string line = text + '\n';
  for (size_t written = 0; written < line.size();) {
    const ssize_t n = write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a log that cannot be written is not the server's failure
    written += static_cast<size_t>(n);
  }
  syslog(LOG_DEBUG, "%s", text.c_str());
}

// Lines wait here for the one thread that writes them, in the order they came. A full queue
// drops what comes and says how many it dropped where they would have been.
class LogQueue {
 public:
  void Add(std::string text) {
    std::unique_lock lock(lock_);
    if (!IsWriting()) {
      lock.unlock();
      WriteLine(text);  // no thread for the writer to be had: the caller writes
      return;
    }
    if (lines_.size() >= kMostQueuedLines) {
      ++dropped_;
      return;
    }
    lines_.push_back(std::move(text));
    const uint64_t mine = ++added_;
    queued_.notify_one();
    if (behind_) return;
    if (!written_.wait_for(lock, kPatience, [&] { return done_ >= mine; })) behind_ = true;
  }

 private:
  static void Run(void* self) { static_cast<LogQueue*>(self)->Write(); }

  void Write() {
    std::vector<std::string> batch;
    for (;;) {
      std::unique_lock lock(lock_);
      queued_.wait(lock, [&] { return !lines_.empty(); });
      batch.swap(lines_);
      // Lines are dropped only while the queue is full, so all of those came after this batch.
      const uint64_t dropped = std::exchange(dropped_, 0);
      lock.unlock();
      for (const std::string& line : batch) WriteLine(line);
      if (dropped > 0) WriteLine(std::to_string(dropped) + " log lines dropped");
      const size_t written = batch.size();
      batch.clear();
      lock.lock();
      done_ += written;
      if (lines_.empty()) behind_ = false;
      written_.notify_all();
    }
  }

  // Starts the writer on first use, and again after a start that failed for want of resources.
  bool IsWriting() {
    if (!writing_) writing_ = StartThread(Run, this);
    return writing_;
  }

  std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable written_;
  std::vector<std::string> lines_;  // guarded by lock_, like everything below
  uint64_t added_ = 0;              // lines queued since the start
  uint64_t done_ = 0;               // lines written since the start
  uint64_t dropped_ = 0;            // lines dropped since the writer last took the queue
  bool behind_ = false;             // a line outwaited its patience: nobody waits until the queue is empty
  bool writing_ = false;
};

}  // namespace

void Log(const char* text) {
  // Never destroyed: threads may still log while the process ends.
  static LogQueue& queue = *new LogQueue;
  // A user's text in the log (a game name) must not work the operator's terminal.
  queue.Add(ReplaceControlCharacters(text));
}
