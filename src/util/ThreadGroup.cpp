#include "util/ThreadGroup.h"

#include <exception>

bool ThreadGroup::Start(std::function<void()> work) {
  Threads::iterator self;
  try {
    std::lock_guard lock(lock_);
    self = running_.emplace(running_.end());
    ++starting_;
  } catch (const std::exception&) {
    return false;
  }
  // Made outside the lock, which every thread takes as it ends: with thousands of threads a start
  // takes long enough to hold up the others' starts and ends.
  std::thread thread;
  try {
    thread = std::thread([this, self, work = std::move(work)]() mutable {
      work();
      // What the work captured goes before the thread counts as ended.
      work = nullptr;
      Ended(self);
    });
  } catch (const std::exception&) {  // no thread to be had, or no memory for its start
  }
  const bool started = thread.joinable();
  std::lock_guard lock(lock_);
  --starting_;
  if (started) {
    *self = std::move(thread);
  } else {
    running_.erase(self);
  }
  // Under the lock: once JoinAll may return, nothing of the group is touched here.
  startDone_.notify_all();
  return started;
}

void ThreadGroup::Ended(Threads::iterator self) {
  Threads earlier;
  {
    std::unique_lock lock(lock_);
    // A thread can end before the Start that made it has stored it.
    startDone_.wait(lock, [&] { return self->joinable(); });
    if (joining_) return;
    earlier.swap(ended_);
    ended_.splice(ended_.end(), running_, self);
  }
  for (std::thread& thread : earlier) thread.join();
}

void ThreadGroup::JoinAll() {
  for (;;) {
    Threads taken;
    {
      std::unique_lock lock(lock_);
      startDone_.wait(lock, [&] { return starting_ == 0; });
      taken.splice(taken.end(), ended_);
      taken.splice(taken.end(), running_);
      joining_ = !taken.empty();
      if (taken.empty()) return;
    }
    for (std::thread& thread : taken) thread.join();
  }
}
