// What a call into the network layer raised: its failures are thrown as the name of the step.
#pragma once

#include <string>

// The text that `call` threw, or "" when it returned.
template <typename Call>
std::string FailureOf(Call&& call) {
  try {
    call();
  } catch (const char* text) {
    return text;
  }
  return "";
}
