#include "server/Log.h"

#include <syslog.h>

#include <cstdio>

void Log(const char* text) {
  std::printf("%s\n", text);
  // Under a service manager or a test harness standard output is a pipe; the log must be live.
  std::fflush(stdout);
  syslog(LOG_DEBUG, "%s", text);
}
