// The one exception of the server's own failures: what failed in the socket layer, and the
// errno where the system gave one. what() is the log text of each kind; two kinds may share one.
#pragma once

#include <exception>

class Failure : public std::exception {
 public:
  enum class Kind {
    kCreate,
    kBind,
    kListen,
    kAccept,
    kClose,
    kSend,
    kSendTimeout,  // the socket stayed full for a whole send time-out
    kChatBacklog,  // chat queued for a client passed its limit, or did not go out in time
    kReceive,
    kReceiveTimeout,
    kPeerClosed,  // a line read received nothing: the client has gone
    kEcho,        // a line read could not send back what it received
  };

  explicit Failure(Kind failed, int errorNumber = 0) : kind(failed), error(errorNumber) {}

  const char* what() const noexcept override;

  Kind kind;
  int error;  // errno of the failed call; 0 where there is none
};
