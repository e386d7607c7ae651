#include "util/Thread.h"

#include <exception>
#include <thread>

bool StartThread(ThreadProc proc, void* argument) {
  try {
    std::thread(proc, argument).detach();
    return true;
  } catch (const std::exception&) {  // no thread to be had, or no memory for its start
    return false;
  }
}
