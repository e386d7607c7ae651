// The one exception of the server's own failures: what failed in the socket layer, and the
// errno where the system gave one. Text() is the log text of each kind; two kinds may share one.
// It is no std::exception, on purpose: the undefined-behaviour sanitizer checks an object with
// virtual functions through a descriptor of its own, and an Accept fails when none are left.
#pragma once

class Failure {
 public:
  enum class Kind {
    kCreate,
    kBind,
    kListen,
    kAccept,
    kClose,
    kSend,
    kSendTimeout,  // the socket stayed full for a whole send time-out
    kChatBacklog,  // what was queued for a client passed its limit, or did not go out in time
    kReceive,
    kReceiveTimeout,
    kPeerClosed,  // a line read received nothing: the client has gone
    kEcho,        // a line read could not send back what it received
  };

  explicit Failure(Kind failed, int errorNumber = 0) : kind(failed), error(errorNumber) {}

  const char* Text() const;

  Kind kind;
  int error;  // errno of the failed call; 0 where there is none
};

// Logs the exception being handled by a thread's top, which then ends its own user or game: the
// text of a Failure, the what() of any other std::exception, or that it was of no known type.
void LogCaughtException();
