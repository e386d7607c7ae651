// Takes telnet command sequences out of a client's input, so that clients which negotiate
// options on connect still type plain lines. A sequence may be split across receives.
#pragma once

#include <string>
#include <string_view>

class TelnetFilter {
 public:
  // Filters `count` received bytes in place and returns how many data bytes remain at the start.
  // The bytes to echo go to `echo` (room for count + 1) and their number to `echoCount`:
  // the data as it came, with IAC IAC for a data byte 255 and no command sequence.
  int Filter(char* bytes, int count, char* echo, int& echoCount);
  // The bytes of a command sequence that has begun and not ended yet, a subnegotiation above
  // all: they take room in the line as data would, so that a subnegotiation without its end
  // cannot swallow input for ever.
  int UnfinishedBytes() const { return unfinished_; }

 private:
  enum class State { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationCommand };
  State state_ = State::kData;
  int unfinished_ = 0;
};

// `data` as telnet sends it: a data byte 255, the command prefix, goes out doubled.
std::string EscapeIac(std::string_view data);
