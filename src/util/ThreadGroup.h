// Threads that run pieces of work to their end, every one of them joined: each thread that ends
// is joined by the next one to end, so that ended threads never pile up, and JoinAll waits for
// those still running.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `work` on a thread of the group. False when no thread could be started: the work is then
  // dropped with everything it captured, so a caller that must go on without the thread keeps its
  // own references and hands them on itself.
  bool Start(std::function<void()> work);
  // Waits until every thread of the group has ended, those started meanwhile included. Whoever
  // calls it must first make their work end.
  void JoinAll();

 private:
  using Threads = std::list<std::thread>;

  // The end of the thread `self`: it joins the thread that ended before it and waits to be joined.
  void Ended(Threads::iterator self);

  std::mutex lock_;
  std::condition_variable startDone_;  // a Start has stored its thread, or given up
  Threads running_;                    // guarded by lock_; empty while its Start is under way
  Threads ended_;                      // at most one, not joined yet; guarded by lock_
  int starting_ = 0;                   // Starts under way; guarded by lock_
  bool joining_ = false;               // JoinAll holds the threads; guarded by lock_
};
