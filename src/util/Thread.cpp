#include "util/Thread.h"

#include <system_error>
#include <thread>

bool StartThread(ThreadProc proc, void* argument) {
  try {
    std::thread(proc, argument).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
