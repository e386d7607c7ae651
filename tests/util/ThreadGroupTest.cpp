// ThreadGroup: a thread's work lets go of what it captured as soon as it ends, and JoinAll waits
// for the threads still running, those they start meanwhile included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "harness/Client.h"
#include "util/ThreadGroup.h"

using namespace std::chrono_literals;

// A thread that serves a client holds its connection; it must let go when its work ends, not when
// the server stops.
TEST(ThreadGroupTest, WhatAThreadsWorkCapturedGoesWhenTheWorkEnds) {
  ThreadGroup threads;
  auto held = std::make_shared<int>(1);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(threads.Start([held] {}));
  EXPECT_TRUE(harness::WaitUntil([&] { return held.use_count() == 1; }, 5s))
      << held.use_count() - 1 << " ended threads still hold what their work captured";
}

// Threads are made outside the group's lock, so work that ends at once often ends before the Start
// that made it has returned; several starters at once, as the accepting and the logging-in threads.
TEST(ThreadGroupTest, ThreadsThatEndBeforeTheirStartReturnsAreEachJoinedOnce) {
  std::atomic<int> ran{0};
  {
    ThreadGroup threads;
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i) {
      starters.emplace_back([&] {
        for (int j = 0; j < 200; ++j) EXPECT_TRUE(threads.Start([&ran] { ++ran; }));
      });
    }
    for (std::thread& starter : starters) starter.join();
  }
  EXPECT_EQ(ran, 800);
}

TEST(ThreadGroupTest, JoinAllWaitsForEveryThreadAndThoseTheyStart) {
  auto threads = std::make_unique<ThreadGroup>();
  std::atomic<bool> release{false};
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads->Start([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      // A thread that starts another while the group is joined: that one is waited for too.
      EXPECT_TRUE(threads->Start([&] {
        std::this_thread::sleep_for(20ms);
        ++ended;
      }));
      ++ended;
    }));
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  threads->JoinAll();
  EXPECT_EQ(ended, 6);
  releaser.join();
  // The group starts threads again after it was joined.
  std::atomic<bool> again{false};
  ASSERT_TRUE(threads->Start([&again] { again = true; }));
  threads.reset();
  EXPECT_TRUE(again);
}
