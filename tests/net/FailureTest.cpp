// What a thread's top logs for whatever it caught: the log text of a Failure (both kinds of a
// send that did not go out log "Send timeout"), what() of any other exception, or that it was
// of no known type.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "net/Failure.h"

namespace {

template <typename Throw>
std::string LoggedFor(Throw&& raise) {
  testing::internal::CaptureStdout();
  try {
    raise();
  } catch (...) {
    LogCaughtException();
  }
  return testing::internal::GetCapturedStdout();
}

TEST(LogCaughtExceptionTest, LogsOneLineForWhateverWasThrown) {
  EXPECT_EQ(LoggedFor([] { throw Failure(Failure::Kind::kSendTimeout); }), "Send timeout\n");
  EXPECT_EQ(LoggedFor([] { throw Failure(Failure::Kind::kChatBacklog); }), "Send timeout\n");
  EXPECT_EQ(LoggedFor([] { throw Failure(Failure::Kind::kEcho, 32); }), "ReadHeaderLine::write\n");
  EXPECT_EQ(LoggedFor([] { throw std::bad_alloc(); }), "std::bad_alloc\n");
  EXPECT_EQ(LoggedFor([] { throw 42; }), "Unknown exception\n");
}

}  // namespace
