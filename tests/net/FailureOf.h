// What a call into the network layer raised: the log text of its Failure.
#pragma once

#include <string>

#include "net/Failure.h"

// The text of the Failure that `call` threw, or "" when it returned.
template <typename Call>
std::string FailureOf(Call&& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.Text();
  }
  return "";
}
