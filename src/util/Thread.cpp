#include "util/Thread.h"

#include <exception>
#include <thread>

bool StartThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::exception&) {  // no thread to be had, or no memory for its start
    return false;
  }
}
