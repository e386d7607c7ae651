#include "net/Failure.h"

#include <exception>

#include "util/Log.h"

const char* Failure::Text() const {
  switch (kind) {
    case Kind::kCreate:
      return "Create";
    case Kind::kBind:
      return "Bind";
    case Kind::kListen:
      return "Listen";
    case Kind::kAccept:
      return "Accept";
    case Kind::kClose:
      return "Close";
    case Kind::kSend:
      return "Send";
    case Kind::kSendTimeout:
    case Kind::kChatBacklog:
      return "Send timeout";
    case Kind::kReceive:
      return "Receive";
    case Kind::kReceiveTimeout:
      return "Receive timeout";
    case Kind::kPeerClosed:
      return "ReadHeaderLine";
    case Kind::kEcho:
      return "ReadHeaderLine::write";
  }
  return "Unknown failure";
}

void LogCaughtException() {
  try {
    throw;
  } catch (const Failure& failure) {
    Log(failure.Text());
  } catch (const std::exception& other) {
    Log(other.what());
  } catch (...) {
    Log("Unknown exception");
  }
}
