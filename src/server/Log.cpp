#include "server/Log.h"

#include <syslog.h>

#include <cstdio>

#include "util/Metrics.h"

void Log(const char* text) {
  metrics::CountLogLine(text);
  std::printf("%s\n", text);
  // Under a service manager or a test harness standard output is a pipe; the log must be live.
  std::fflush(stdout);
  syslog(LOG_DEBUG, "%s", text);
}
